#include "net/down.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "gui/hl_log.h"
#include "net/http.h"
#include "platform/plat_system.h"

long long net_stall_limit_ms = net_stall_default_ms;

namespace {
// One receive buffer for every stream: all of them run on the main thread, and each step
// consumes what it received before it returns.
constexpr int32_t read_chunk_size = 65536;
unsigned char readChunk[read_chunk_size];

// The request target: every byte outside the unreserved characters of a URI and "/" goes as
// %XX, so that a name holding "?", "#", "%", a space or a non-ASCII byte names the file itself
// and not a query, a fragment or a broken escape.
std::string escape_path(const char* path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = path; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          c == '/';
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
} // namespace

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
    : mLastActivityMs(plat_time_ms()) {
    if (dest_file) mDestFileName = dest_file;
    if (!host) host = "";
    if (!path) path = "";

    const bool proxied = UseProxy(host, port);
    const uint32_t addr = VoskSocket::LookupAddress(proxied ? http.ProxyHost.c_str() : host);
    if (addr == 0) {
        // The address bytes in memory order, which is network order.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&addr);
        xer << "Translated server " << host << " to IP addy: " << int(b[0]) << "." << int(b[1])
            << "." << int(b[2]) << "." << int(b[3]) << " and port = " << port << "\n";
        mFileErr = down_err_no_server;
        return;
    }
    mResponseNum = -1;
    mSocket = std::make_unique<VoskSocket>(0, false);
    mSocket->Connect(addr, proxied ? static_cast<uint16_t>(http.ProxyPort) : port);

    // A proxy needs the absolute form of the target to know where to forward the request;
    // squid and tinyproxy answer the bare path with 400.
    std::string target;
    if (proxied) {
        target = "http://" + std::string(host);
        if (port != 80) target += ":" + std::to_string(port);
    }
    target += escape_path(path);

    mOutBuf = (post ? "POST " : "GET ") + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : fields)
        mOutBuf += name + ": " + value + "\r\n";
    if (body) mOutBuf += "Content-Length: " + std::to_string(body_len) + "\r\n";
    mOutBuf += "\r\n";
    if (body && body_len > 0) mOutBuf.append(reinterpret_cast<const char*>(body), body_len);
}

down_class::~down_class() {
    CloseFile();
}

// stdio holds the last bytes until the flush: on a full disk they are lost there, so the
// flush and the close are checked like every write.
void down_class::CloseFile() {
    if (!mDestFile) return;
    FILE* f = mDestFile;
    mDestFile = nullptr;
    int32_t e = 0;
    errno = 0;
    if (std::fflush(f) != 0) e = errno != 0 ? errno : down_err_short_write;
    errno = 0;
    if (std::fclose(f) != 0 && e == 0) e = errno != 0 ? errno : down_err_short_write;
    if (e != 0) FileFailed(e);
}

void down_class::FileFailed(int32_t code) {
    if (mLocalError == 0) mLocalError = code;
    Fail(code);
}

void down_class::Fail(int32_t code) {
    if (mFileErr == 0) mFileErr = code;
    CloseFile();
    if (mSocket) mSocket->Disconnect();
    mInBuf.clear();
}

void down_class::DoProcessing() {
    if (!mSocket) return;
    const VOSK_Status was = mSocket->mSocketStatus;
    const VOSK_Status st = mSocket->GetStatus();
    const long long now = plat_time_ms();
    bool progress = (st == voskstatus_Connected && was != voskstatus_Connected);

    if (st == voskstatus_Connected) {
        if (!mOutBuf.empty()) {
            int32_t n = mSocket->WriteData(mOutBuf.data(), static_cast<int32_t>(mOutBuf.size()));
            if (n > 0) {
                mOutBuf.erase(0, static_cast<size_t>(n));
                progress = true;
            }
        }
        if (mSocket->mSocketStatus == voskstatus_Connected) {
            int32_t n = mSocket->ReadData(readChunk, read_chunk_size);
            if (n > 0) {
                progress = true;
                TakeBytes(readChunk, static_cast<size_t>(n));
            } else if (n == 0 && mSocket->mReceivedRelease) {
                // The peer has closed and everything it sent has been taken: nothing more
                // can arrive, so the transfer ends, complete or not.
                mSocket->Disconnect();
            }
        }
    } else if (st == voskstatus_Disconnected || st == voskstatus_Error) {
        CloseFile();
        return;
    }

    if (progress) {
        mLastActivityMs = now;
    } else if (now - mLastActivityMs >= net_stall_limit_ms) {
        const VOSK_Status cur = mSocket->mSocketStatus;
        if (cur == voskstatus_Connecting || cur == voskstatus_Connected) Fail(ETIMEDOUT);
    }
}

void down_class::TakeBytes(const unsigned char* data, size_t n) {
    if (n == 0) return;
    mInBuf.append(reinterpret_cast<const char*>(data), n);
    if (!mGotWholeHeader) ScanHeader();
    if (mGotWholeHeader) TakeBody();
}

// Consumes whole header lines (each ended by CR LF) from the front of mInBuf. The status
// line has a fixed layout: "HTTP/x.y NNN reason", code in bytes 9-11, reason from byte 13.
// An empty line ends a header; only one with a final status (>= 200) ends the scan, an
// interim (1xx) header is dropped and the next one read at once.
void down_class::ScanHeader() {
    size_t start = 0; // start of the current line
    while (!mGotWholeHeader) {
        size_t crlf = mInBuf.find("\r\n", std::max(start, mScanPos));
        if (crlf == std::string::npos) {
            mScanPos = mInBuf.size() > start ? mInBuf.size() - 1 : start;
            break;
        }
        const size_t len = crlf - start;
        const char* line = mInBuf.data() + start;
        if (len == 0) {
            if (mResponseNum >= 200) {
                mGotWholeHeader = true;
                auto it = mFields.find("Content-Length");
                if (it != mFields.end()) mIncomingLength = down_parse_length(it->second);
            } else {
                mFields.clear(); // an interim header's fields say nothing of the answer
            }
        } else if (len > 13 && std::memcmp(line, "HTTP/", 5) == 0) {
            mResponseName.assign(line + 13, len - 13);
            mResponseNum = std::atoi(std::string(line + 9, 3).c_str());
        } else {
            const std::string_view text(line, len);
            const size_t sep = text.find(": ");
            if (sep != std::string_view::npos) // the first occurrence of a name wins
                mFields.emplace(std::string(text.substr(0, sep)),
                                std::string(text.substr(sep + 2)));
        }
        start = crlf + 2;
    }
    mHeaderBytes += start;
    mInBuf.erase(0, start);
    mScanPos = mScanPos >= start ? mScanPos - start : 0;
    if (mGotWholeHeader) {
        mScanPos = 0;
        StartBody();
    } else if (mHeaderBytes + mInBuf.size() > net_header_cap) {
        Fail(EMSGSIZE);
    }
}

void down_class::StartBody() {
    if (mMaxBody > 0 && mIncomingLength > mMaxBody) {
        LogCap(mIncomingLength);
        return;
    }
    if (!mDestFileName.empty()) {
        mDestFile = std::fopen(mDestFileName.c_str(), "wb");
        if (!mDestFile) FileFailed(errno);
    }
}

void down_class::LogCap(int64_t bytes) {
    xer << "Transfer stopped: " << (mDestFileName.empty() ? "the answer" : mDestFileName)
        << " would take " << bytes << " bytes, more than the " << mMaxBody << " allowed\n";
    Fail(EFBIG);
}

void down_class::TakeBody() {
    if (mIncomingLength != -1) {
        const int64_t wanted = mIncomingLength - mReceivedPayload;
        // Bytes past the announced length are not part of this body.
        if (static_cast<int64_t>(mInBuf.size()) > wanted)
            mInBuf.resize(static_cast<size_t>(wanted > 0 ? wanted : 0));
        if (static_cast<int64_t>(mInBuf.size()) >= wanted && mSocket) mSocket->Disconnect();
    }
    // Without a file the body piles up in mInBuf, and mReceivedPayload stays 0.
    const int64_t taken = mReceivedPayload + static_cast<int64_t>(mInBuf.size());
    if (mMaxBody > 0 && taken > mMaxBody) {
        LogCap(taken);
        return;
    }
    if (mDestFile) {
        if (!mInBuf.empty()) {
            mReceivedPayload += static_cast<int64_t>(mInBuf.size());
            errno = 0;
            size_t w = std::fwrite(mInBuf.data(), 1, mInBuf.size(), mDestFile);
            if (w < mInBuf.size()) {
                FileFailed(errno != 0 ? errno : down_err_short_write);
                return;
            }
        }
        mInBuf.clear();
        // The owner may give its verdict after this very step: the file must be whole by then.
        if (IsComplete()) CloseFile();
    } else if (!mDestFileName.empty()) {
        mInBuf.clear(); // the file could not be made; the bytes have nowhere to go
    }
}

DOWN_Status down_class::GetStat() {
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
    if (!mOutBuf.empty()) return downstatus_Sending;
    if (mGotWholeHeader) return downstatus_Receiving;
    return downstatus_AwaitingHeader;
}

bool down_class::IsErr() {
    if (mFileErr != 0) return true;
    DOWN_Status s = GetStat();
    return s == downstatus_NoSocket || s == downstatus_Error;
}

int32_t down_class::GetOSErr() {
    if (mFileErr != 0) return mFileErr;
    if (!mSocket) return down_err_no_connection;
    return mSocket->GetOSError();
}
