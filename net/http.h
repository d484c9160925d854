// The download slots and the proxy setting: the installer's whole interface to the network.
// One global object, `http`, holds the proxy settings and six slots; a caller starts a
// transfer on a free slot and polls it with net_check once per pass until it has a verdict.
// A slot follows redirects, keeps its connection for its next transfer to the same server,
// and can resume a transfer that stopped part-way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/down.h"

// What a poll of a slot says about its transfer. The slot is free again after the last two.
enum net_verdict : int32_t {
    net_running = 0, // not done yet: poll again on a later pass
    net_arrived = 1, // the whole file is in the destination file
    net_failed = 2,  // failed, logged, the reason in fail_cause
};

// Slots 0 and 1 fetch the server list and the manifest; 2 to 5 are the download streams.
constexpr int32_t http_slot_count = 6;

// Caps on the bodies of the two small fetches: a broken or hostile mirror that sends more,
// or announces more, fails the transfer instead of filling the disk.
constexpr int64_t net_server_list_cap = int64_t{1} << 20; // serverlist.txt
constexpr int64_t net_manifest_cap = int64_t{256} << 20;  // directory.txt.zip

// Pipelining: on a kept connection, at most this many requests go out behind the transfer
// whose answer is arriving.
constexpr int net_pipeline_depth = 6;

// A server that ends a connection with requests sent ahead on it, after fewer whole answers
// than this on that connection, is asked one request at a time for the rest of the run; one
// that ends it later (a cap on requests per connection) is simply asked on a new connection.
constexpr int net_pipeline_trust_answers = 20;

// A file a download slot will be asked for after its current one.
struct net_next_file {
    std::string path;      // as net_check's `path`
    std::string dest_file; // as net_check's `dest_file`
};

class http_class {
  public:
    std::string ProxyHost; // host name or dotted address; empty when no proxy is set
    int32_t ProxyPort = 0; // 0 when no proxy is set
    // Null when free. The stream's mReceivedPayload and mIncomingLength (-1 until announced)
    // show the progress of a running transfer.
    down_class* down[http_slot_count] = {};
    // Per slot, the errno of the destination file (create, write, flush or close) that failed
    // its last transfer; 0 after a success or a failure of another kind. Set with net_failed.
    int32_t local_error[http_slot_count] = {};
    // Per slot, the HTTP status of the final answer of its last transfer, so that a caller can
    // tell a file the server does not have (404) from a fault on the way; 0 when no whole
    // answer header came. Set with net_arrived and net_failed.
    int32_t answer_status[http_slot_count] = {};
    // Per slot, why its last transfer failed, as a clause for a sentence ("the connection to
    // the server was refused", "the server answered 404 Not Found", "TLS failure: certificate
    // not accepted: …", "the answer would take … bytes, more than the … allowed"), and where:
    // the address of the hop that failed, its port always named. Set with net_failed, cleared
    // with net_arrived; the log line of the failure says the same.
    std::string fail_cause[http_slot_count];
    std::string fail_url[http_slot_count];
    // Per slot, the body of its last transfer when that had no destination file (an empty
    // `dest_file`); set with net_arrived, and the caller's to move out.
    std::string body[http_slot_count];
    // Per slot, whether its last arrival came by a request sent ahead (pipelined). Set with
    // net_arrived.
    bool arrived_ahead[http_slot_count] = {};

    // The files `slot` will be asked for next, in order, from `server` (as net_check's),
    // after the transfer it runs now (or starts next). While the slot's connection shows that
    // the server keeps it, their requests go out ahead on it (up to net_pipeline_depth), and
    // the slot's next transfer takes its answer from there when net_check asks for the first
    // of them. Never through a proxy, behind a redirect or a resumed transfer, nor for a file
    // that is there in part (it is resumed in a transfer of its own), nor to a server that
    // pipelining is off for. A plan may change at any call: requests already out that it no
    // longer starts with wait unread, and go with their connection when the slot's next
    // transfer is for another file.
    void net_plan(int32_t slot, const std::string& server, std::vector<net_next_file> files);
    // Whether the request for `path` (as net_check's) has gone out ahead on `slot`'s
    // connection: its answer is on its way there.
    bool net_sent_ahead(int32_t slot, const std::string& path) const;
    // Whether requests go out ahead to `server`: no proxy for it, and not turned off.
    bool net_pipelines(const std::string& server) const;
    // Turns pipelining off for `server` for the rest of the run, with a log line saying why
    // (once per server).
    void net_pipeline_off(const std::string& server, const std::string& why);

    // Starts (on a free slot) or advances (on a busy one) the download of `path` from
    // `server` into `dest_file` (into `body` when it is empty; `resume` is then ignored);
    // while the slot is busy the three are ignored.
    // `server`: host name, dotted address or IPv6 address in brackets, optionally with
    // ":port", no separator at its end; "https://" in front fetches over TLS (port 443
    // unless given), "http://" or nothing over plain HTTP (port 80 unless given).
    // `path`: begins with a separator ("\", ":" or "/", all sent as "/"). Returns the verdict
    // of this poll. A bad slot, or a server or path with a separator at the wrong end, is a
    // programming error: a fatal alert; a host with characters no host name may hold (see
    // net_host_name_ok) fails at once.
    // The request asks for the file as it is (Accept-Encoding: identity); a 2xx body sent in
    // gzip or deflate anyway is decoded into the file, any other content coding fails.
    // Redirects (301, 302, 303, 307, 308) are followed to any host, port and scheme but one:
    // from https to plain http is refused. Each hop is logged; a sixth hop, a loop, a redirect
    // without Location or to a host no host name may be fails the transfer.
    // `max_bytes` (read when the transfer starts; 0: none) caps the body: a longer announced
    // length, or more bytes received, fails the transfer with EFBIG and a log line. A coded
    // body is held to it once decoded, and to coded_cap(max_bytes) as it comes.
    //
    // `resume` (read when the transfer starts) keeps what arrived of a failed transfer:
    // - `dest_file` + ".validator" holds the ETag (a strong one) or else the Last-Modified
    //   of the answer that began the file; it is written when a new body starts.
    // - A transfer that starts while `dest_file` has N > 0 bytes and the validator file is
    //   there asks for "Range: bytes=N-" with "If-Range: <validator>". A 206 from byte N
    //   appends; a 200 writes the file anew (and a new validator); a 416, or a 206 from
    //   another byte, deletes both files and asks again without a range, within the same
    //   transfer.
    // - An answer outside 200-299 leaves both files as they were; so does a failure of the
    //   connection (drop, reset, stall): the next call after net_failed resumes.
    // - A body in a content coding writes no validator (its range would count coded bytes),
    //   so a cut one starts again at byte 0; a 206 in a content coding starts the file again.
    // - A fault of the destination file or a body past `max_bytes` deletes the validator, so
    //   the next attempt starts at byte 0. On net_arrived the validator is deleted and
    //   `dest_file` is whole. Removing or checking the files is otherwise the caller's.
    // Without `resume` a failed transfer may leave the file partly written or holding the
    // server's error page, as before.
    net_verdict net_check(int32_t slot, std::string server, std::string path,
                          const std::string& dest_file, int64_t max_bytes = 0, bool resume = false);

    // net_check of the bytes `first` to `last` (counted from 0, both included) of `path`, into
    // `body`: "Range: bytes=first-last" is asked, and only a 206 answer from byte `first`,
    // at most last - first + 1 bytes long, arrives; a server that answers 200 (it sends no
    // parts) or sends other bytes fails the transfer. Never resumed, never sent ahead.
    net_verdict net_check_range(int32_t slot, std::string server, std::string path,
                                int64_t first, int64_t last);

    // Waits until a busy slot's connection can move (its connect has ended, its request can
    // be sent, answer bytes have come) or `max_ms` has passed, so that a caller that has
    // nothing else to do starts its next pass as soon as there is something to read. Slots
    // that wait on something other than their socket (a name lookup, a file being closed, a
    // TLS layer's own buffer) are met after `max_ms` at most.
    void net_wait(int max_ms);

  private:
    net_verdict check(int32_t slot, std::string server, std::string path,
                      const std::string& dest_file, int64_t max_bytes, bool resume,
                      int64_t range_first, int64_t range_last);
};

extern http_class http;

// Whether the preferences' proxy applies to `host`: a proxy host and port are set and the
// host does not end with an entry of netio.proxy.gProxyExclude. The port is not consulted. A
// transfer's proxy is decided by net_proxy_for (net/proxy.h), which this run's settings may
// outrank.
bool UseProxy(const char* host, uint16_t port);

// Splits a trailing ":port" (digits only, 1 to 65535) off `server`. Returns the port, or 0
// when there is none and `server` is left as it was.
uint16_t http_take_port(std::string& server);

// A server name split up: "[https://|http://]host[:port]", the host a name, a dotted
// address or an IPv6 address in brackets (kept).
struct net_server {
    bool tls = false;
    std::string host;
    uint16_t port = 0; // 0: none given
};
net_server net_parse_server(std::string name);

// Whether `host` may stand in a request's Host line: letters, digits, "-" and "." (a name or
// a dotted address), or an IPv6 address in brackets; 255 bytes at most.
bool net_host_name_ok(const std::string& host);

// The file beside a resumable download that names the version of its bytes.
std::string net_validator_file(const std::string& dest_file);

// Forgets every plan, every request sent ahead and the servers pipelining is off for (a new
// run, or a test).
void net_pipeline_forget();
