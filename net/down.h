// One HTTP/1.1 transfer: resolve the server, send one request, read the response header and
// stream the body into a local file. It never waits (except for the name lookup when it is
// made); the owner calls DoProcessing once per pass and reads the state through the queries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "files/IO_UTILS.h" // the error codes GetOSErr returns
#include "net/VoskSocket.h"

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

// A transfer that receives no byte for this long fails (ETIMEDOUT). Tests shorten it.
constexpr long long net_stall_default_ms = 60000;
extern long long net_stall_limit_ms;

// Header bytes of one response (interim headers included) beyond this fail the transfer
// (EMSGSIZE): a server that never ends its header cannot make us hold more.
constexpr size_t net_header_cap = 65536;

class down_class {
  public:
    // Does all of its work at once: the lookup (of the proxy when UseProxy says so), the
    // socket, the start of the connect and the request text. `body` null: no body and no
    // Content-Length field. `dest_file` null or empty: the body is kept in mInBuf.
    down_class(const char* host, uint16_t port, const char* path, bool post,
               const std::map<std::string, std::string>& fields, const unsigned char* body,
               int32_t body_len, const char* dest_file);
    ~down_class();
    down_class(const down_class&) = delete;
    down_class& operator=(const down_class&) = delete;

    // One step: at most one send and one receive of up to 65,536 bytes.
    void DoProcessing();

    // The receive half of a step: takes `n` received bytes, reads the header from them and
    // writes body bytes to the file. DoProcessing feeds it; so can a test or fuzzer.
    void TakeBytes(const unsigned char* data, size_t n);

    std::string GetResponseName() const { return mResponseName; }

    // These poll the socket.
    DOWN_Status GetStat();
    bool IsDone() { return GetStat() == downstatus_Done; }
    // The whole announced body has been handed to the file (false while no length is known).
    bool IsComplete() const { return mIncomingLength == mReceivedPayload; }
    bool IsErr();
    int32_t GetOSErr(); // mFileErr, else the socket's code; down_err_no_connection without one

    std::unique_ptr<VoskSocket> mSocket; // null when the server name did not resolve
    std::string mOutBuf;                 // request bytes the socket has not taken yet
    std::string mInBuf;                  // received bytes not consumed yet
    bool mGotWholeHeader = false;        // a final (status >= 200) header is read
    int32_t mResponseNum = 0;            // 0 before a lookup succeeds, -1 until a status line
    std::string mResponseName;           // the reason phrase
    std::map<std::string, std::string> mFields; // of the final header; names case-exact
    FILE* mDestFile = nullptr;                  // open while the body is being received
    std::string mDestFileName;                  // empty: the body is not stored
    int32_t mFileErr = 0;                       // errno value or one of the codes above
    int32_t mLocalError = 0;      // errno of a failed create, write, flush or close of the file
    int64_t mMaxBody = 0;         // body bytes beyond this fail the transfer (EFBIG); 0: no cap
    int64_t mIncomingLength = -1; // the announced body length; -1 until announced
    int64_t mReceivedPayload = 0; // body bytes handed to the file

  private:
    void ScanHeader();
    void StartBody(); // a final header is in: the cap on its length, then the file
    void TakeBody();
    void LogCap(int64_t bytes);    // logs and fails a body that passes mMaxBody
    void Fail(int32_t code);       // ends the transfer with `code` (the first error is kept)
    void FileFailed(int32_t code); // the same, for a fault of the destination file
    void CloseFile();              // flushes and closes; a failure fails the transfer

    size_t mScanPos = 0;       // where the search for the next line end resumes
    size_t mHeaderBytes = 0;   // header bytes consumed so far
    long long mLastActivityMs; // last connect, send or receive
};

// The body length a "Content-Length" value announces: digits, optionally surrounded by
// spaces or tabs, that fit in 63 bits; -1 for anything else (negative, non-numeric, empty).
int64_t down_parse_length(const std::string& value);
