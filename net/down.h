// One HTTP/1.1 transfer: resolve the server, send one request, read the response header and
// stream the body into a local file. It never waits (except for the name lookup when it is
// made); the owner calls DoProcessing once per pass and reads the state through the queries.
// Bodies come by length, in chunks, or up to the server's close; over plain TCP or TLS
// (through a proxy's tunnel when one is set); on a connection of its own or one kept from the
// transfer before. A body of a 2xx answer sent in gzip or deflate although none was asked for
// is decoded on its way to the file; any other content coding fails the transfer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/IO_UTILS.h" // the error codes GetOSErr returns
#include "net/VoskSocket.h"
#include "net/body_writer.h"
#include "net/content_decoder.h"
#include "net/net_state.h" // the stall limit and the poll deadline
#include "net/tls.h"

// The stream's summary state, tested in this order. The numbers appear in the log.
enum DOWN_Status {
    downstatus_NoSocket = 0, // the server name did not resolve
    downstatus_Connecting = 1,
    downstatus_Error = 2,     // a platform call failed
    downstatus_Done = 3,      // the connection is over (ours released, or the peer's)
    downstatus_Sending = 4,   // request bytes still waiting
    downstatus_Receiving = 5, // the final header is in; body bytes flow
    downstatus_AwaitingHeader = 6,
};

// Header bytes of one response (interim headers included) beyond this fail the transfer
// (EMSGSIZE): a server that never ends its header cannot make us hold more.
constexpr size_t net_header_cap = 65536;

// A chunk-size line (with its extensions) longer than this fails the transfer (EPROTO).
constexpr size_t net_chunk_line_cap = 4096;

// Per poll, a stream takes what its socket has ready until it would block, for at most this
// long or this many bytes, so that the window is drawn again soon; past
// netio.timing.poll_deadline, for one read only.
constexpr long long net_poll_budget_us = 2000;
constexpr size_t net_poll_budget_bytes = size_t{4} << 20;

// Field names compare without regard to case: servers send them in any.
struct down_name_less {
    bool operator()(const std::string& a, const std::string& b) const;
};
using down_fields = std::map<std::string, std::string, down_name_less>;

// An open connection a finished transfer leaves for the next one to the same place. With
// requests sent ahead on it (pipelining), it also carries what belongs to them: request bytes
// the socket has not taken yet, and the bytes of their answers that came with the last body.
struct down_conn {
    std::string key; // where it leads: scheme, host, port, and the proxy when there is one
    std::unique_ptr<VoskSocket> socket;
    std::unique_ptr<net_tls> tls; // null on plain HTTP
    std::string out;              // request bytes still to send, in order
    std::string in;               // received bytes past the last answer
    int answers = 0;              // whole answers this connection has carried
};

// What a transfer needs beyond the plain request.
struct down_options {
    bool tls = false;              // https: TLS to the server, through a CONNECT tunnel via a proxy
    bool escaped_path = false;     // the path is a request target already (from a Location)
    bool keep_alive = false;       // leave the connection open after a whole body when allowed
    bool follow_redirects = false; // a 3xx answer's body is read and dropped, never stored
    // Resume: with a validator, ask for the bytes from `resume_from` on (Range) when the
    // file is still the one `validator` names (If-Range). The answer decides: 206 appends to
    // the file, 200 writes it anew, 416 sets mRestart. With `resume` set, an answer outside
    // 200-299 leaves the file as it was, and the validator of a new body is written to
    // `validator_file`.
    bool resume = false;
    int64_t resume_from = 0;
    std::string validator;
    std::string validator_file;
    // A part of the file, into memory or a file of its own: "Range: bytes=first-last" is
    // asked, and only a 206 from byte `range_first` is taken (a server that answers 200, or
    // with other bytes, fails the transfer). -1: the whole file.
    int64_t range_first = -1;
    int64_t range_last = -1;
    std::string key;                  // where this transfer's connection leads (down_conn::key)
    std::unique_ptr<down_conn> reuse; // a kept connection to the same place, or null
    // The request went out ahead on `reuse`, behind the transfer before: it is not sent again,
    // and the next answer there is its own.
    bool sent = false;
};

// The text of a GET or POST request as down_class sends it: the target escaped (absolute
// through a plain HTTP proxy), the fields, Range and If-Range for a resume.
std::string down_request_text(const std::string& host, uint16_t port, const char* path, bool post,
                              const std::map<std::string, std::string>& fields,
                              const unsigned char* body, int32_t body_len,
                              const down_options& options);

class down_class {
  public:
    // Does all of its work at once: the lookup (of the proxy when UseProxy says so), the
    // socket, the start of the connect and the request text. `body` null: no body and no
    // Content-Length field. `dest_file` null or empty: the body is kept in mInBuf.
    down_class(const char* host, uint16_t port, const char* path, bool post,
               const std::map<std::string, std::string>& fields, const unsigned char* body,
               int32_t body_len, const char* dest_file);
    // The same with TLS, resume, a kept connection. `host` may be an IPv6 address in
    // brackets.
    down_class(const char* host, uint16_t port, const char* path, bool post,
               const std::map<std::string, std::string>& fields, const unsigned char* body,
               int32_t body_len, const char* dest_file, down_options options);
    ~down_class();
    down_class(const down_class&) = delete;
    down_class& operator=(const down_class&) = delete;

    // One step: what the socket takes of the request, then what it has ready of the answer
    // (within the poll budget).
    void DoProcessing();

    // The receive half of a step: takes `n` received bytes, reads the header from them and
    // writes body bytes to the file. DoProcessing feeds it; so can a test or fuzzer.
    void TakeBytes(const unsigned char* data, size_t n);

    std::string GetResponseName() const { return mResponseName; }

    // These poll the socket.
    DOWN_Status GetStat();
    bool IsDone() { return GetStat() == downstatus_Done; }
    // The whole announced body is in the file and the file is closed (false while no length
    // is known).
    bool IsComplete() const { return mIncomingLength == mReceivedPayload && !mDestFile; }
    bool IsErr();
    int32_t GetOSErr(); // mFileErr, else the socket's code; down_err_no_connection without one
    // Why a transfer that has ended without its whole body failed, as a clause for a sentence:
    // "the connection was refused", "the server answered 404 Not Found", "TLS failure:
    // certificate not accepted: hostname mismatch", … Meant for a transfer that has failed.
    std::string Cause();
    // The body is being decoded from a content coding (gzip, deflate).
    bool Decoding() const { return mDecoder != nullptr; }

    // The connection, when the transfer is whole and the server lets it stay open (HTTP/1.1
    // without "Connection: close", a body that ended by its length or its last chunk, not a
    // byte more); null otherwise. The stream is done with it after this.
    std::unique_ptr<down_conn> TakeConnection();

    // Pipelining. Whether another request may go out on this connection now, before this
    // answer has ended: the server has shown it keeps the connection (this answer's header
    // says so and frames its body, or the connection has carried an answer already).
    bool CanSendAhead() const;
    // Queues `request` behind this one on the connection. Its answer follows this one; the
    // bytes of it that arrive with this body are kept for the transfer that takes the
    // connection (TakeConnection), instead of ending the connection as stray bytes.
    void SendAhead(const std::string& request);
    int32_t mAhead = 0;      // requests queued behind this one on the connection
    bool mAheadLost = false; // sent ahead, the connection ended before any byte of its answer
    int mLostAfter = 0;      // then: the whole answers that connection had carried
    int mConnAnswers = 0;    // whole answers the connection carried before this one

    std::unique_ptr<VoskSocket> mSocket; // null when the server name did not resolve
    std::string mOutBuf;                 // request bytes the socket has not taken yet
    std::string mInBuf;                  // received bytes not consumed yet
    bool mGotWholeHeader = false;        // a final (status >= 200) header is read
    int32_t mResponseNum = 0;            // 0 before a lookup succeeds, -1 until a status line
    std::string mResponseName;           // the reason phrase
    std::string mBody;   // the body, when there is no destination file and it is not dropped
    down_fields mFields; // of the final header; the first of a name wins
    // Open while the body is being received and until its writer has closed the file.
    std::unique_ptr<body_writer> mDestFile;
    std::string mDestFileName; // empty: the body is not stored
    int32_t mFileErr = 0;      // errno value or one of the codes above
    int32_t mLocalError = 0;   // errno of a failed create, write, flush or close of the file
    // Body bytes beyond this fail the transfer (EFBIG); 0: no cap. A body in a content coding
    // is held to it twice: its decoded bytes, and the bytes received with a little room for
    // the coding's own overhead (coded_cap).
    int64_t mMaxBody = 0;
    int64_t mIncomingLength = -1; // the announced body length; -1 until announced
    int64_t mReceivedPayload = 0; // body bytes handed to the file
    // With a 206 answer both count from the start of the file: the part kept from before
    // is in them. A chunked or close-delimited body gets its length when it has ended. Both
    // count the bytes as they came (the progress); in a content coding the file gets
    // mDecodedBytes.
    int64_t mDecodedBytes = 0;
    bool mChunked = false;     // the body comes in chunks
    bool mRestart = false;     // a resumed transfer must start again from byte 0 (416, bad range)
    bool mServerKeeps = false; // the server leaves the connection open after this answer
    std::string mProblem;      // why the transfer stopped, when the log should say more

  private:
    void Start(const char* host, uint16_t port, const char* path, bool post,
               const std::map<std::string, std::string>& fields, const unsigned char* body,
               int32_t body_len);
    void Open();        // lookup, then the connect to the first address
    bool ConnectNext(); // the address mAddrIndex of mAddrs; false when none is left
    void Reconnect();   // a kept connection went stale before any answer: a fresh one
    int32_t Send();     // request bytes into the socket or TLS; -1 when over
    int32_t Receive(unsigned char* buf, int32_t size); // from the socket or TLS
    void PeerEnded();                                  // nothing more can arrive
    void ScanHeader();
    void TunnelOpen(); // the proxy's answer to CONNECT is in
    void StartBody();  // a final header is in: the cap on its length, then the file
    void TakeBody(const char* p, size_t n);
    void PutBody(const char* p, size_t n); // body bytes, the chunk framing taken off
    void Sink(const char* p, size_t n);    // bytes for the file (or mBody), decoded
    void Decode();                         // what waits in mCoded, while the file keeps up
    void FinishFile();                     // the body is whole: the file closes
    int64_t WireCap() const;               // the cap on the bytes as they come
    void DecodeChunks(const char* p, size_t n);
    void EndBody(); // the body has ended by its length, its last chunk or the close
    void Stop(int32_t code, const std::string& why); // logs why, then Fail
    void SaveValidator();
    void LogCap(int64_t bytes, bool decoded = false); // logs and fails a body past its cap
    void Fail(int32_t code);       // ends the transfer with `code` (the first error is kept)
    void FileFailed(int32_t code); // the same, for a fault of the destination file
    void CloseFile();              // waits for the file to close; a failure fails the transfer
    bool FileSettled(long long wait_us); // after the body: whether the file has closed yet

    size_t mScanPos = 0;       // where the search for the next line end resumes
    size_t mHeaderBytes = 0;   // header bytes consumed so far
    long long mLastActivityMs; // last connect, send or receive

    down_options mOpt;
    std::string mHost; // as given (brackets kept), for the log and TLS
    uint16_t mPort = 0;
    std::string mRequest;              // the whole request, sent again on a fresh connection
    std::vector<plat_sockaddr> mAddrs; // of the server, or of the proxy
    size_t mAddrIndex = 0;
    long long mConnectStartMs = 0;
    bool mEverConnected = false;
    bool mReused = false;        // on a kept connection, no byte of the answer yet
    bool mGotByte = false;       // a byte of the answer has arrived on this connection
    bool mTunnelPending = false; // waiting for the proxy's answer to CONNECT
    std::unique_ptr<net_tls> mTls;
    bool mBodyDone = false;   // the body has ended by its own framing
    bool mExtraBytes = false; // bytes came past the end of the body
    bool mDiscard = false;    // the body is read and dropped
    enum class chunk_at { size_line, data, data_end, trailer, done } mChunkAt = chunk_at::size_line;
    int64_t mChunkLeft = 0;
    std::string mChunkLine; // a size or trailer line not ended yet
    size_t mTrailerBytes = 0;
    std::unique_ptr<content_decoder> mDecoder; // the body's content coding; null: none
    std::string mCoded; // received bytes of a coded body not decoded yet, from mCodedAt
    size_t mCodedAt = 0;
    bool mDecoded = false;               // a coded body is decoded to its end and its file finished
    std::string mCarried;                // bytes of this answer that came with the answer before it
    std::string mLeftover;               // bytes past this body: the answers of requests sent ahead
    void Extra(const char* p, size_t n); // bytes past the end of the body
};

// The most bytes a body of at most `decoded_cap` bytes may take in gzip or deflate: the
// coding's overhead on data it cannot compress is far below this.
int64_t coded_cap(int64_t decoded_cap);

// The body length a "Content-Length" value announces: digits, optionally surrounded by
// spaces or tabs, that fit in 63 bits; -1 for anything else (negative, non-numeric, empty).
int64_t down_parse_length(const std::string& value);
