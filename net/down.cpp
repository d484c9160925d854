#include "net/down.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "log/hl_log.h"
#include "net/http.h"
#include "net/net_state.h"
#include "net/proxy.h"
#include "platform/plat_errors.h"
#include "platform/plat_files.h" // the body's file, opened without following a link
#include "platform/plat_system.h"

netio_struct netio;

namespace {
// One receive buffer for every stream: all of them run on the main thread, and each step
// consumes what it received before it returns.
constexpr int32_t read_chunk_size = 65536;
unsigned char readChunk[read_chunk_size];
// The same for the decoded bytes of a body in a content coding, a piece at a time.
char decodeChunk[65536];

// With more addresses to try, one that has not answered after this long gives way to the
// next (an IPv6 route that swallows packets, say).
constexpr long long connect_try_ms = 10000;

// At the end of a body, how long a step waits for its file to close before it lets the
// window go on (a small file closes well within it).
constexpr long long close_wait_us = 2000;

int32_t file_error(int e) {
    return e > 0 ? e : down_err_short_write;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

// The comma-separated tokens of a field value, trimmed.
std::vector<std::string_view> tokens(std::string_view v) {
    std::vector<std::string_view> out;
    while (!v.empty()) {
        const size_t comma = v.find(',');
        const std::string_view t = trim(v.substr(0, comma));
        if (!t.empty()) out.push_back(t);
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
    return out;
}

// The request target: every byte outside the unreserved characters of a URI and "/" goes as
// %XX, so that a name holding "?", "#", "%", a space or a non-ASCII byte names the file itself
// and not a query, a fragment or a broken escape. A target taken from a Location is already
// escaped: only bytes that cannot stand in a request line are escaped there.
std::string escape_path(const char* path, bool escaped) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = path; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool keep = escaped ? (c > 0x20 && c < 0x7F)
                                  : (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                        (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                                        c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// "HTTP/d.d NNN[ reason]": the status code, -1 when the line is no status line.
int parse_status_line(std::string_view line, bool* http11, std::string* reason) {
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || line[6] != '.' || line[8] != ' ')
        return -1;
    if (line[5] < '0' || line[5] > '9' || line[7] < '0' || line[7] > '9') return -1;
    int code = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        code = code * 10 + (line[i] - '0');
    }
    if (line.size() > 12 && line[12] != ' ') return -1;
    *http11 = line[5] > '1' || (line[5] == '1' && line[7] >= '1');
    reason->assign(line.size() > 13 ? line.substr(13) : std::string_view());
    return code;
}

// The first byte offset of "bytes F-L/T", -1 when the value has another form.
int64_t content_range_first(const std::string& value) {
    std::string_view v = trim(value);
    if (v.size() < 6 || !same_text(v.substr(0, 6), "bytes ")) return -1;
    v = trim(v.substr(6));
    const size_t dash = v.find('-');
    if (dash == std::string_view::npos) return -1;
    return down_parse_length(std::string(v.substr(0, dash)));
}

std::string bare_host(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}
} // namespace

bool down_name_less::operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = lower(a[i]), y = lower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

int64_t down_parse_length(const std::string& value) {
    size_t i = 0, n = value.size();
    while (i < n && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    const size_t first_digit = i;
    int64_t v = 0;
    for (; i < n && value[i] >= '0' && value[i] <= '9'; ++i) {
        int d = value[i] - '0';
        if (v > (INT64_MAX - d) / 10) return -1;
        v = v * 10 + d;
    }
    if (i == first_digit) return -1;
    while (i < n && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    return i == n ? v : -1;
}

down_class::down_class(const char* host, uint16_t port, const char* path, bool post,
                       const std::map<std::string, std::string>& fields, const unsigned char* body,
                       int32_t body_len, const char* dest_file)
    : down_class(host, port, path, post, fields, body, body_len, dest_file, down_options{}) {}

down_class::down_class(const char* host, uint16_t port, const char* path, bool post,
                       const std::map<std::string, std::string>& fields, const unsigned char* body,
                       int32_t body_len, const char* dest_file, down_options options)
    : mLastActivityMs(plat_time_ms()), mOpt(std::move(options)) {
    if (dest_file) mDestFileName = dest_file;
    Start(host ? host : "", port, path ? path : "", post, fields, body, body_len);
}

std::string down_request_text(const std::string& host, uint16_t port, const char* path, bool post,
                              const std::map<std::string, std::string>& fields,
                              const unsigned char* body, int32_t body_len,
                              const down_options& options) {
    const bool proxied = net_proxy_for(host, options.tls).port != 0;

    // A proxy needs the absolute form of the target to know where to forward the request;
    // squid and tinyproxy answer the bare path with 400. Through a tunnel the proxy sees
    // nothing of the request.
    std::string target;
    if (proxied && !options.tls) {
        target = "http://" + host;
        if (port != 80) target += ":" + std::to_string(port);
    }
    target += escape_path(path, options.escaped_path);

    std::map<std::string, std::string> all = fields;
    if (options.resume && options.resume_from > 0 && !options.validator.empty()) {
        all["Range"] = "bytes=" + std::to_string(options.resume_from) + "-";
        all["If-Range"] = options.validator;
    } else if (options.range_first >= 0) {
        all["Range"] = "bytes=" + std::to_string(options.range_first) + "-" +
                       std::to_string(options.range_last);
    }
    std::string request = (post ? "POST " : "GET ") + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : all)
        request += name + ": " + value + "\r\n";
    if (body) request += "Content-Length: " + std::to_string(body_len) + "\r\n";
    request += "\r\n";
    if (body && body_len > 0) request.append(reinterpret_cast<const char*>(body), body_len);
    return request;
}

void down_class::Start(const char* host, uint16_t port, const char* path, bool post,
                       const std::map<std::string, std::string>& fields, const unsigned char* body,
                       int32_t body_len) {
    mHost = host;
    mPort = port;
    mRequest = down_request_text(mHost, port, path, post, fields, body, body_len, mOpt);

    if (mOpt.reuse && mOpt.reuse->socket) {
        mSocket = std::move(mOpt.reuse->socket);
        mTls = std::move(mOpt.reuse->tls);
        mReused = true;
        mEverConnected = true;
        mResponseNum = -1;
        // Requests sent ahead that the socket has not taken yet go first; a request of ours
        // that went ahead is among them or out already, and its answer may be in part here.
        mOutBuf = std::move(mOpt.reuse->out);
        if (!mOpt.sent) mOutBuf += mRequest;
        mCarried = std::move(mOpt.reuse->in);
        mConnAnswers = mOpt.reuse->answers;
        mOpt.reuse.reset();
        return;
    }
    mOpt.reuse.reset();
    mOpt.sent = false;
    Open();
}

// Looks the server (or the proxy) up and starts the connect to its first address.
void down_class::Open() {
    const net_proxy_address proxy = net_proxy_for(mHost, mOpt.tls);
    const bool proxied = proxy.port != 0;
    mAddrs = VoskSocket::LookupAddresses(proxied ? proxy.host.c_str() : mHost.c_str(),
                                         proxied ? proxy.port : mPort);
    if (mAddrs.empty()) {
        xer << "Translated server " << mHost << " to IP addy: 0.0.0.0 and port = " << mPort << "\n";
        mFileErr = down_err_no_server;
        mSocket.reset();
        return;
    }
    mResponseNum = -1;
    mSocket = std::make_unique<VoskSocket>();
    if (mOpt.tls && proxied) {
        const std::string authority = mHost + ":" + std::to_string(mPort);
        mTunnelPending = true;
        mOutBuf = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    } else {
        if (mOpt.tls) mTls = std::make_unique<net_tls>(bare_host(mHost));
        mOutBuf = mRequest;
    }
    mAddrIndex = 0;
    ConnectNext();
}

bool down_class::ConnectNext() {
    if (mAddrIndex >= mAddrs.size()) return false;
    mSocket->Connect(mAddrs[mAddrIndex]);
    mConnectStartMs = plat_time_ms();
    mLastActivityMs = mConnectStartMs;
    return true;
}

// A kept connection the server closed while it was idle: the request is sent again on a
// new one, once. A GET may be repeated.
void down_class::Reconnect() {
    // The requests queued behind ours went down with the connection; so did ours, when it
    // went ahead before the server closed.
    if (mOpt.sent) {
        mAheadLost = true;
        mLostAfter = mConnAnswers;
    }
    mOpt.sent = false;
    mAhead = 0;
    mConnAnswers = 0;
    mCarried.clear();
    mLeftover.clear();
    mReused = false;
    mGotByte = false;
    mEverConnected = false;
    mTls.reset();
    mInBuf.clear();
    mScanPos = 0;
    mHeaderBytes = 0;
    Open();
}

down_class::~down_class() {
    CloseFile();
}

// Waits for the writer (the flush and the close are checked like every write): on the way
// out of a transfer, or when it fails.
void down_class::CloseFile() {
    if (!mDestFile) return;
    std::unique_ptr<body_writer> w = std::move(mDestFile);
    w->finish();
    int e = 0;
    w->closed(-1, &e);
    w.reset();
    if (e != 0 && mFileErr == 0) FileFailed(file_error(e));
}

// The body has ended and its last bytes went to the writer: the file is whole once the
// writer has closed it, which a later step sees when it takes longer than `wait_us`.
bool down_class::FileSettled(long long wait_us) {
    if (!mDestFile) return true;
    int e = 0;
    if (!mDestFile->closed(wait_us, &e)) return false;
    mDestFile.reset();
    if (e != 0) FileFailed(file_error(e));
    return true;
}

void down_class::FileFailed(int32_t code) {
    if (mLocalError == 0) mLocalError = code;
    // What was written is not known to be whole: a resume must not build on it.
    if (!mOpt.validator_file.empty()) std::remove(mOpt.validator_file.c_str());
    Fail(code);
}

void down_class::Fail(int32_t code) {
    if (mFileErr == 0) mFileErr = code;
    CloseFile();
    if (mSocket) mSocket->Disconnect();
    mInBuf.clear();
}

void down_class::Stop(int32_t code, const std::string& why) {
    if (mFileErr != 0) return;
    xer << "Transfer stopped: " << (mDestFileName.empty() ? "the answer" : mDestFileName)
        << " from " << mHost << ":" << mPort << ": " << why << "\n";
    mProblem = why;
    Fail(code);
}

int32_t down_class::Send() {
    if (mOutBuf.empty()) {
        if (mTls && !mTunnelPending) mTls->Flush(*mSocket);
        return 0;
    }
    const int32_t size = static_cast<int32_t>(std::min<size_t>(mOutBuf.size(), 1 << 30));
    const int32_t n = (mTls && !mTunnelPending) ? mTls->Write(*mSocket, mOutBuf.data(), size)
                                                : mSocket->WriteData(mOutBuf.data(), size);
    if (n > 0) mOutBuf.erase(0, static_cast<size_t>(n));
    if (n < 0 && mTls && !mTls->error().empty())
        Stop(plat_err_protocol, "TLS failure: " + mTls->error());
    return n;
}

int32_t down_class::Receive(unsigned char* buf, int32_t size) {
    if (mTls && !mTunnelPending) return mTls->Read(*mSocket, buf, size);
    return mSocket->ReadData(buf, size);
}

void down_class::PeerEnded() {
    if (mReused && !mGotByte && mFileErr == 0) {
        Reconnect();
        return;
    }
    if (mTls && !mTls->error().empty()) {
        Stop(plat_err_protocol, "TLS failure: " + mTls->error());
        return;
    }
    const bool orderly = mTls ? mTls->closed() : mSocket->mReceivedRelease;
    if (mGotWholeHeader && !mBodyDone && mFileErr == 0 && !mChunked && mIncomingLength == -1) {
        // A body without a length ends with the connection; the archive's own checks tell a
        // whole one from a cut one. Over TLS only the close notice proves it is not cut.
        if (orderly)
            EndBody();
        else if (mTls)
            xer << "The answer for " << mDestFileName << " from " << mHost << ":" << mPort
                << " ended without a TLS close notice\n";
    }
    if (mSocket) mSocket->Disconnect();
}

void down_class::DoProcessing() {
    if (mBodyDone && mDestFile && (!mDecoder || mDecoded) && FileSettled(0))
        mLastActivityMs = plat_time_ms();
    if (mDestFile && mFileErr == 0)
        if (const int e = mDestFile->error(); e != 0) FileFailed(file_error(e));
    // Coded bytes left over when the file fell behind go on first.
    if (mDecoder && !mDecoded && mFileErr == 0 && (mCodedAt < mCoded.size() || mBodyDone)) Decode();
    if (!mSocket) return;
    const long long now = plat_time_ms();
    // The part of the answer that came with the answer before it, on a kept connection.
    if (!mCarried.empty() && mFileErr == 0) {
        // Requests still waiting go out first: this answer may end the transfer at once.
        if (mSocket->mSocketStatus == voskstatus_Connected) Send();
        std::string carried;
        carried.swap(mCarried);
        mGotByte = true;
        mLastActivityMs = now;
        TakeBytes(reinterpret_cast<const unsigned char*>(carried.data()), carried.size());
    }
    const VOSK_Status was = mSocket->mSocketStatus;
    VOSK_Status st = mSocket->GetStatus();

    if (!mEverConnected) {
        const bool failed = st == voskstatus_Disconnected || st == voskstatus_Error;
        const bool slow = st == voskstatus_Connecting && now - mConnectStartMs >= connect_try_ms;
        if ((failed || slow) && mAddrIndex + 1 < mAddrs.size()) {
            xer << "Cannot connect to " << mHost << " at " << plat_sockaddr_text(mAddrs[mAddrIndex])
                << ", trying the next address\n";
            ++mAddrIndex;
            ConnectNext();
            return;
        }
        if (st == voskstatus_Connected) mEverConnected = true;
    }
    bool progress = (st == voskstatus_Connected && was != voskstatus_Connected);

    if (st == voskstatus_Connected && !mBodyDone) {
        if (Send() > 0) progress = true;
        // Take what has arrived until the socket would block, within the budget.
        const double start = plat_time_sec();
        size_t taken = 0;
        while (mSocket && mSocket->mSocketStatus == voskstatus_Connected && !mBodyDone &&
               mFileErr == 0) {
            // The disk is behind: what the socket holds waits there until the file catches up.
            if ((mDestFile && mDestFile->backlog() >= body_writer::backlog_cap) ||
                mCodedAt < mCoded.size()) {
                progress = true;
                break;
            }
            const int32_t n = Receive(readChunk, read_chunk_size);
            if (n > 0) {
                progress = true;
                mGotByte = true;
                TakeBytes(readChunk, static_cast<size_t>(n));
                taken += static_cast<size_t>(n);
                // A short read has emptied the socket: asking again would only say so. (TLS
                // hands out one record at a time, so there it says nothing.)
                const bool drained = n < read_chunk_size && !(mTls && !mTunnelPending);
                const double t = plat_time_sec();
                if (drained || taken >= net_poll_budget_bytes ||
                    (t - start) * 1e6 >= static_cast<double>(net_poll_budget_us) ||
                    (netio.timing.poll_deadline > 0.0 && t >= netio.timing.poll_deadline))
                    break;
                continue;
            }
            // The peer has closed and everything it sent has been taken: nothing more can
            // arrive, so the transfer ends, complete or not.
            if (n < 0 || mSocket->mReceivedRelease || (mTls && !mTunnelPending && mTls->cut()))
                PeerEnded();
            break;
        }
        if (!mSocket) return;
    } else if (st == voskstatus_Disconnected || st == voskstatus_Error) {
        if (mReused && !mGotByte && mFileErr == 0) {
            Reconnect();
            return;
        }
        if (!mBodyDone) CloseFile(); // a whole body's file closes by itself
        return;
    }

    if (progress || mBodyDone) {
        mLastActivityMs = now;
    } else if (now - mLastActivityMs >= netio.timing.stall_limit_ms) {
        const VOSK_Status cur = mSocket->mSocketStatus;
        if (cur == voskstatus_Connecting || cur == voskstatus_Connected) Fail(plat_err_timed_out);
    }
}

void down_class::TakeBytes(const unsigned char* data, size_t n) {
    if (n == 0 || mFileErr != 0) return;
    const char* p = reinterpret_cast<const char*>(data);
    if (mBodyDone) {
        Extra(p, n);
        return;
    }
    if (mGotWholeHeader) {
        TakeBody(p, n);
        return;
    }
    mInBuf.append(p, n);
    ScanHeader();
    if (!mGotWholeHeader || mFileErr != 0 || mInBuf.empty()) return;
    std::string rest;
    rest.swap(mInBuf);
    TakeBody(rest.data(), rest.size());
}

// Consumes whole header lines from the front of mInBuf; a line ends with LF, a CR before it
// is dropped. An empty line ends a header; only one with a final status (>= 200) ends the
// scan, an interim (1xx) header is dropped and the next one read at once.
void down_class::ScanHeader() {
    size_t start = 0; // start of the current line
    while (!mGotWholeHeader) {
        const size_t lf = mInBuf.find('\n', std::max(start, mScanPos));
        if (lf == std::string::npos) {
            mScanPos = mInBuf.size();
            break;
        }
        size_t len = lf - start;
        if (len > 0 && mInBuf[lf - 1] == '\r') --len;
        const std::string_view line(mInBuf.data() + start, len);
        if (len == 0) {
            if (mResponseNum >= 200) {
                mGotWholeHeader = true;
            } else {
                mFields.clear(); // an interim header's fields say nothing of the answer
            }
        } else if (line.substr(0, 5) == "HTTP/") {
            std::string reason;
            bool http11 = false;
            const int code = parse_status_line(line, &http11, &reason);
            if (code >= 0) {
                mResponseNum = code;
                mResponseName = reason;
                mServerKeeps = http11;
            }
        } else if (line[0] != ' ' && line[0] != '\t') { // a folded line adds nothing we use
            const size_t colon = line.find(':');
            const std::string_view name = line.substr(0, colon);
            if (colon != std::string_view::npos && colon > 0 &&
                name.find_first_of(" \t") == std::string_view::npos) // the first of a name wins
                mFields.emplace(std::string(name), std::string(trim(line.substr(colon + 1))));
        }
        start = lf + 1;
    }
    mHeaderBytes += start;
    mInBuf.erase(0, start);
    mScanPos = mScanPos >= start ? mScanPos - start : 0;
    if (mGotWholeHeader) {
        mScanPos = 0;
        StartBody();
    } else if (mHeaderBytes + mInBuf.size() > net_header_cap) {
        Fail(plat_err_message_size);
    }
}

void down_class::TunnelOpen() {
    const std::string authority = mHost + ":" + std::to_string(mPort);
    if (mResponseNum < 200 || mResponseNum > 299) {
        Stop(plat_err_refused, "the proxy refused the tunnel to " + authority + ": " +
                                   std::to_string(mResponseNum) + " " + mResponseName);
        return;
    }
    if (!mInBuf.empty()) {
        Stop(plat_err_protocol, "the proxy sent bytes of its own into the tunnel to " + authority);
        return;
    }
    mTunnelPending = false;
    mGotWholeHeader = false;
    mFields.clear();
    mResponseNum = -1;
    mResponseName.clear();
    mHeaderBytes = 0;
    mServerKeeps = false;
    mTls = std::make_unique<net_tls>(bare_host(mHost));
    mOutBuf = mRequest;
}

void down_class::StartBody() {
    if (mTunnelPending) {
        TunnelOpen();
        return;
    }
    // How the body is framed: chunks win over a length; without either it runs to the close.
    auto te = mFields.find("Transfer-Encoding");
    if (te != mFields.end()) {
        const std::vector<std::string_view> codings = tokens(te->second);
        for (size_t i = 0; i < codings.size(); ++i) {
            const bool last = i + 1 == codings.size();
            if (same_text(codings[i], "chunked") && last)
                mChunked = true;
            else if (!same_text(codings[i], "identity")) {
                Stop(plat_err_protocol,
                     "the answer comes in a transfer coding this program cannot read: " +
                         te->second);
                return;
            }
        }
    } else if (auto it = mFields.find("Content-Length"); it != mFields.end()) {
        mIncomingLength = down_parse_length(it->second);
    }
    if (mResponseNum == 204 || mResponseNum == 304) {
        mChunked = false;
        mIncomingLength = 0;
    }
    if (auto c = mFields.find("Connection"); c != mFields.end())
        for (std::string_view t : tokens(c->second))
            if (same_text(t, "close")) mServerKeeps = false;

    const int s = mResponseNum;
    const bool ok = s >= 200 && s <= 299;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    const char* mode = "wb";
    // A body sent in a content coding although none was asked for is decoded on its way to
    // the file; one this program cannot read fails. An error page stays as it came.
    if (auto ce = mFields.find("Content-Encoding"); ok && ce != mFields.end()) {
        std::string why;
        mDecoder = content_decoder::make(ce->second, &why);
        if (!mDecoder && !why.empty()) {
            Stop(plat_err_protocol,
                 "the answer comes in a content coding this program cannot read: " + why);
            return;
        }
        if (mDecoder) {
            static std::set<std::string> said; // once per server: every file of it comes so
            if (said.insert(mHost + ":" + std::to_string(mPort)).second)
                xer << "The server " << mHost << ":" << mPort << " sends its files in "
                    << mDecoder->name() << " although asked for none: decoding them\n";
        }
    }
    if (mOpt.follow_redirects && redirect) {
        mDiscard = true;
    } else if (mOpt.range_first >= 0 && ok) {
        const auto cr = mFields.find("Content-Range");
        const int64_t first = cr == mFields.end() ? -1 : content_range_first(cr->second);
        if (s != 206) {
            Stop(plat_err_protocol, "the server sends no parts of files (it answered " +
                                        std::to_string(s) + " to a range)");
            return;
        }
        if (mDecoder || first != mOpt.range_first) {
            Stop(plat_err_protocol, "the server sent other bytes than the range asked for");
            return;
        }
    } else if (mOpt.resume) {
        if (s == 416) {
            mRestart = true;
        } else if (s == 206 && mDecoder) {
            // The range counts coded bytes, the file holds decoded ones: they do not meet.
            xer << "The server sent " << mDestFileName << " in " << mDecoder->name()
                << " from byte " << mOpt.resume_from << ": starting it again\n";
            mRestart = true;
        } else if (s == 206) {
            const auto cr = mFields.find("Content-Range");
            const int64_t first = cr == mFields.end() ? -1 : content_range_first(cr->second);
            if (mOpt.resume_from <= 0 || first != mOpt.resume_from) {
                xer << "The server sent " << mDestFileName << " from byte " << first << ", not "
                    << mOpt.resume_from << ": starting it again\n";
                mRestart = true;
            } else {
                mode = "ab";
                mReceivedPayload = mOpt.resume_from;
                if (!mChunked && mIncomingLength >= 0) mIncomingLength += mOpt.resume_from;
            }
        } else if (!ok) {
            mDiscard = true; // an error page must not replace the part kept from before
        }
        if (mRestart) {
            Fail(plat_err_cancelled); // the owner starts again without a range
            return;
        }
    }
    if (mMaxBody > 0 && mIncomingLength > WireCap()) {
        LogCap(mIncomingLength);
        return;
    }
    if (!mDiscard && !mDestFileName.empty()) {
        // Never through a link: the file may lie in a folder that others can write to.
        int err = 0;
        FILE* f = plat_open_write_nofollow(mDestFileName.c_str(), mode[0] == 'a', &err);
        if (!f) {
            FileFailed(err);
            return;
        }
        mDestFile = std::make_unique<body_writer>(f);
        // A coded body is not continued by a range (which would count coded bytes): a cut
        // one starts again.
        if (mOpt.resume && mode[0] == 'w') {
            if (mDecoder)
                std::remove(mOpt.validator_file.c_str());
            else
                SaveValidator();
        }
    }
    if (!mChunked && mIncomingLength >= 0 && mReceivedPayload >= mIncomingLength) EndBody();
}

// What If-Range will name at the next attempt: a strong ETag, else the modification date.
void down_class::SaveValidator() {
    if (mOpt.validator_file.empty()) return;
    std::string v;
    if (auto e = mFields.find("ETag"); e != mFields.end() && e->second.rfind("W/", 0) != 0)
        v = e->second;
    else if (auto m = mFields.find("Last-Modified"); m != mFields.end())
        v = m->second;
    if (v.empty() || v.size() > 1024) {
        std::remove(mOpt.validator_file.c_str());
        return;
    }
    int err = 0;
    if (FILE* f = plat_open_write_nofollow(mOpt.validator_file.c_str(), false, &err)) {
        const bool ok = std::fwrite(v.data(), 1, v.size(), f) == v.size();
        if (std::fclose(f) != 0 || !ok) std::remove(mOpt.validator_file.c_str());
    }
}

void down_class::LogCap(int64_t bytes, bool decoded) {
    const int64_t cap = decoded ? mMaxBody : WireCap();
    mProblem = "the answer would take " + std::to_string(bytes) + " bytes" +
               (decoded ? " once decoded" : "") + ", more than the " + std::to_string(cap) +
               " allowed";
    xer << "Transfer stopped: " << (mDestFileName.empty() ? "the answer" : mDestFileName)
        << " from " << mHost << ":" << mPort << " would take " << bytes << " bytes"
        << (decoded ? " once decoded" : "") << ", more than the " << cap << " allowed\n";
    if (!mOpt.validator_file.empty()) std::remove(mOpt.validator_file.c_str());
    Fail(plat_err_too_big);
}

int64_t coded_cap(int64_t decoded_cap) {
    return decoded_cap + decoded_cap / 256 + 65536;
}

int64_t down_class::WireCap() const {
    return mDecoder && mMaxBody > 0 ? coded_cap(mMaxBody) : mMaxBody;
}

void down_class::TakeBody(const char* p, size_t n) {
    if (mChunked)
        DecodeChunks(p, n);
    else
        PutBody(p, n);
}

void down_class::PutBody(const char* p, size_t n) {
    if (n == 0 || mFileErr != 0) return;
    if (mBodyDone) {
        Extra(p, n);
        return;
    }
    if (!mChunked && mIncomingLength >= 0) {
        // Bytes past the announced length are not part of this body.
        const int64_t wanted = mIncomingLength - mReceivedPayload;
        if (static_cast<int64_t>(n) > wanted) {
            const size_t keep = static_cast<size_t>(std::max<int64_t>(wanted, 0));
            Extra(p + keep, n - keep);
            n = keep;
        }
    }
    const int64_t taken = mReceivedPayload + static_cast<int64_t>(n);
    if (mMaxBody > 0 && taken > WireCap()) {
        LogCap(taken);
        return;
    }
    if (!mDestFile && !mDestFileName.empty() && !mDiscard)
        return; // the file could not be made; the bytes have nowhere to go
    if (mDecoder && !mDiscard) {
        mCoded.append(p, n);
        Decode();
        if (mFileErr != 0) return;
    } else {
        Sink(p, n);
    }
    mReceivedPayload = taken;
    // The owner may give its verdict after this very step: the file must be whole by then.
    if (!mChunked && mIncomingLength >= 0 && mReceivedPayload >= mIncomingLength) EndBody();
}

// Chunked framing: a line "SIZE[;extensions]" (hex), SIZE bytes and a line end, again and
// again; a chunk of size 0 ends the data, then trailer lines up to an empty one.
void down_class::DecodeChunks(const char* p, size_t n) {
    // Collects one line into mChunkLine; true once its LF is in (the LF and a CR dropped).
    auto take_line = [&](size_t cap) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
        const size_t part = lf ? static_cast<size_t>(lf - p) : n;
        if (mChunkLine.size() + part > cap) return false;
        mChunkLine.append(p, part);
        p += part + (lf ? 1 : 0);
        n -= part + (lf ? 1 : 0);
        if (!lf) return false;
        if (!mChunkLine.empty() && mChunkLine.back() == '\r') mChunkLine.pop_back();
        return true;
    };
    while (n > 0 && mFileErr == 0 && !mBodyDone) {
        switch (mChunkAt) {
        case chunk_at::size_line: {
            const size_t before = mChunkLine.size();
            if (!take_line(net_chunk_line_cap)) {
                if (mChunkLine.size() == before && n > 0)
                    Stop(plat_err_protocol, "a chunk-size line longer than " +
                                                std::to_string(net_chunk_line_cap) + " bytes");
                break;
            }
            std::string_view line = mChunkLine;
            size_t i = 0;
            uint64_t digits = 0; // 16 hex digits fit; more than 15 are refused below
            for (; i < line.size() && i < 16; ++i) {
                const char c = lower(line[i]);
                const int d = (c >= '0' && c <= '9')   ? c - '0'
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                       : -1;
                if (d < 0) break;
                digits = digits * 16 + static_cast<uint64_t>(d);
            }
            const std::string_view rest = trim(line.substr(i));
            if (i == 0 || i > 15 || (!rest.empty() && rest[0] != ';')) {
                Stop(plat_err_protocol,
                     "a broken chunk size \"" + std::string(line.substr(0, 40)) + "\"");
                break;
            }
            const auto size = static_cast<int64_t>(digits);
            mChunkLine.clear();
            if (size == 0) {
                mChunkAt = chunk_at::trailer;
            } else {
                if (mMaxBody > 0 && mReceivedPayload + size > WireCap()) {
                    LogCap(mReceivedPayload + size);
                    break;
                }
                mChunkLeft = size;
                mChunkAt = chunk_at::data;
            }
            break;
        }
        case chunk_at::data: {
            const size_t m =
                static_cast<size_t>(std::min<int64_t>(mChunkLeft, static_cast<int64_t>(n)));
            PutBody(p, m);
            p += m;
            n -= m;
            mChunkLeft -= static_cast<int64_t>(m);
            if (mChunkLeft == 0) mChunkAt = chunk_at::data_end;
            break;
        }
        case chunk_at::data_end:
            if (!take_line(2)) {
                if (n > 0 || mChunkLine.size() > 1)
                    Stop(plat_err_protocol, "a chunk longer than its size");
                break;
            }
            if (!mChunkLine.empty()) {
                Stop(plat_err_protocol, "a chunk longer than its size");
                break;
            }
            mChunkAt = chunk_at::size_line;
            break;
        case chunk_at::trailer: {
            const size_t before = n;
            const bool whole = take_line(net_header_cap);
            mTrailerBytes += before - n;
            if (mTrailerBytes > net_header_cap) {
                Fail(plat_err_message_size);
                break;
            }
            if (!whole) {
                if (n > 0) Fail(plat_err_message_size);
                break;
            }
            const bool end = mChunkLine.empty();
            mChunkLine.clear();
            if (end) {
                mChunkAt = chunk_at::done;
                EndBody();
            }
            break;
        }
        case chunk_at::done:
            break;
        }
    }
    if (mBodyDone && n > 0) Extra(p, n);
}

// Bytes past the end of the body: the answers to the requests sent ahead, when there are
// any; else bytes nobody asked for, and the connection is not used again.
void down_class::Extra(const char* p, size_t n) {
    if (n == 0) return;
    if (mAhead > 0)
        mLeftover.append(p, n);
    else
        mExtraBytes = true;
}

void down_class::EndBody() {
    if (mBodyDone) return;
    mBodyDone = true;
    if (mChunked || mIncomingLength < 0) mIncomingLength = mReceivedPayload;
    if (mDecoder && !mDiscard)
        Decode(); // finishes the file once the last coded byte is decoded
    else
        FinishFile();
    if (mFileErr != 0) return;
    if (mSocket && (!mOpt.keep_alive || !mServerKeeps || mExtraBytes)) mSocket->Disconnect();
}

void down_class::FinishFile() {
    if (mDestFile) {
        mDestFile->finish();
        FileSettled(close_wait_us);
    }
}

// Bytes for the file as it is to hold them.
void down_class::Sink(const char* p, size_t n) {
    if (mDestFile)
        mDestFile->put(p, n);
    else if (mDestFileName.empty() && !mDiscard)
        mBody.append(p, n);
}

// Decodes the coded bytes waiting, a piece at a time, as long as the file's writer keeps up
// (at its backlog cap the rest waits for a later step, as the socket's bytes do). Once the
// body has ended and its last byte is decoded, the coded data must be whole, and the file
// is finished.
void down_class::Decode() {
    if (!mDecoder || mDecoded) return;
    while (mFileErr == 0) {
        if (mDestFile && mDestFile->backlog() >= body_writer::backlog_cap) return;
        size_t used = 0, made = 0;
        const bool ok = mDecoder->run(mCoded.data() + mCodedAt, mCoded.size() - mCodedAt,
                                      decodeChunk, sizeof decodeChunk, &used, &made);
        mCodedAt += used;
        if (!ok) {
            Stop(plat_err_protocol,
                 "the answer's " + mDecoder->name() + " data is broken: " + mDecoder->why());
            return;
        }
        if (made > 0) {
            const int64_t decoded = mDecodedBytes + static_cast<int64_t>(made);
            if (mMaxBody > 0 && decoded > mMaxBody) {
                LogCap(decoded, true);
                return;
            }
            Sink(decodeChunk, made);
            mDecodedBytes = decoded;
        }
        if (made < sizeof decodeChunk) break; // every coded byte is taken
    }
    if (mFileErr != 0) return;
    mCoded.clear();
    mCodedAt = 0;
    if (!mBodyDone) return;
    if (!mDecoder->whole()) {
        Stop(plat_err_protocol, "the answer's " + mDecoder->name() + " data is cut short");
        return;
    }
    mDecoded = true;
    FinishFile();
}

std::unique_ptr<down_conn> down_class::TakeConnection() {
    if (!mBodyDone || mFileErr != 0 || !mServerKeeps || mExtraBytes || !mOpt.keep_alive ||
        !mSocket || mSocket->mSocketStatus != voskstatus_Connected || mTunnelPending)
        return nullptr;
    auto c = std::make_unique<down_conn>();
    c->key = mOpt.key;
    c->socket = std::move(mSocket);
    c->tls = std::move(mTls);
    c->out = std::move(mOutBuf);
    c->in = std::move(mLeftover);
    c->answers = mConnAnswers + 1;
    mOutBuf.clear();
    mLeftover.clear();
    mAhead = 0;
    return c;
}

bool down_class::CanSendAhead() const {
    if (!mSocket || mFileErr != 0 || mTunnelPending || !mOpt.keep_alive || mExtraBytes ||
        !mEverConnected || mRestart || mSocket->mSocketStatus != voskstatus_Connected ||
        mSocket->mReceivedRelease)
        return false;
    if (mGotWholeHeader) return mServerKeeps && (mChunked || mIncomingLength >= 0);
    return mConnAnswers > 0;
}

void down_class::SendAhead(const std::string& request) {
    mOutBuf += request;
    ++mAhead;
    // A whole answer is not put at risk by a failed write: after it, the bytes wait for the
    // transfer that takes the connection.
    if (!mBodyDone) Send();
}

DOWN_Status down_class::GetStat() {
    // A whole body counts as received once its file is closed.
    if (mBodyDone && mDestFile && mFileErr == 0) return downstatus_Receiving;
    if (!mSocket) return downstatus_NoSocket;
    switch (mSocket->GetStatus()) {
    case voskstatus_Connecting:
        return downstatus_Connecting;
    case voskstatus_Error:
        return downstatus_Error;
    case voskstatus_Disconnected:
        return downstatus_Done;
    default:
        break;
    }
    if (mBodyDone) return downstatus_Done;
    if (!mOutBuf.empty()) return downstatus_Sending;
    if (mGotWholeHeader) return downstatus_Receiving;
    return downstatus_AwaitingHeader;
}

bool down_class::IsErr() {
    if (mFileErr != 0) return true;
    DOWN_Status s = GetStat();
    return s == downstatus_NoSocket || s == downstatus_Error;
}

namespace {
std::string seconds_text(long long ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    return std::to_string(ms) + " ms";
}
} // namespace

std::string down_class::Cause() {
    if (mLocalError != 0)
        return "the file " + mDestFileName + " could not be written: " + error_str(mLocalError);
    if (!mProblem.empty()) return mProblem;
    // The proxy this transfer went through, as Open chose it.
    const net_proxy_address proxy = net_proxy_for(mHost, mOpt.tls);
    const bool proxied = proxy.port != 0;
    const std::string peer =
        proxied ? "the proxy " + proxy.host + ":" + std::to_string(proxy.port) : "the server";
    if (mFileErr == down_err_no_server)
        return "the name " + (proxied ? proxy.host + " (the proxy)" : mHost) + " was not found";
    if (mFileErr == plat_err_timed_out)
        return mEverConnected ? "nothing came from " + peer + " for " +
                                    seconds_text(netio.timing.stall_limit_ms)
                              : "no connection to " + peer + " within " +
                                    seconds_text(netio.timing.stall_limit_ms);
    if (mFileErr == plat_err_message_size)
        return "the answer's header is longer than this program takes";
    if (mGotWholeHeader && !mTunnelPending && (mResponseNum < 200 || mResponseNum > 299))
        return "the server answered " + std::to_string(mResponseNum) +
               (mResponseName.empty() ? "" : " " + mResponseName);
    if (mFileErr != 0 && mFileErr != plat_err_protocol)
        return "the transfer failed: " + error_str(mFileErr);
    const int32_t e = mSocket ? mSocket->mEndError : 0;
    if (!mEverConnected) {
        if (e == plat_err_refused) return "the connection to " + peer + " was refused";
        if (e != 0) return "no connection to " + peer + ": " + error_str(e);
        return "no connection to " + peer;
    }
    if (e == plat_err_reset) return "the connection was reset";
    if (mSocket && mSocket->mSocketError != 0)
        return "the connection failed: " + error_str(mSocket->mSocketError);
    if (mResponseNum < 0 || !mGotWholeHeader) return "the connection ended before an answer came";
    if (mIncomingLength >= 0)
        return "the connection ended after " + std::to_string(mReceivedPayload) + " of " +
               std::to_string(mIncomingLength) + " bytes";
    return "the connection ended before the end of the answer";
}

int32_t down_class::GetOSErr() {
    if (mFileErr != 0) return mFileErr;
    if (!mSocket) return down_err_no_connection;
    return mSocket->GetOSError();
}
