// The download slots and the proxy setting: the installer's whole interface to the network.
// One global object, `http`, holds the proxy settings and six slots; a caller starts a
// transfer on a free slot and polls it with net_check once per pass until it has a verdict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/down.h"

// Slots 0 and 1 fetch the server list and the manifest; 2 to 5 are the download streams.
constexpr int32_t http_slot_count = 6;

// Caps on the bodies of the two small fetches: a broken or hostile mirror that sends more,
// or announces more, fails the transfer instead of filling the disk.
constexpr int64_t net_server_list_cap = int64_t{1} << 20; // serverlist.txt
constexpr int64_t net_manifest_cap = int64_t{256} << 20;  // directory.txt.zip

class http_class {
  public:
    std::string ProxyHost; // host name or dotted address; empty when no proxy is set
    int32_t ProxyPort = 0; // 0 when no proxy is set
    // Null when free. The stream's mReceivedPayload and mIncomingLength (-1 until announced)
    // show the progress of a running transfer.
    down_class* down[http_slot_count] = {};
    // Per slot, the errno of the destination file (create, write, flush or close) that failed
    // its last transfer; 0 after a success or a failure of another kind. Set with verdict 2.
    int32_t local_error[http_slot_count] = {};

    // Starts (on a free slot) or advances (on a busy one) the download of `path` from
    // `server` into `dest_file`; while the slot is busy the three are ignored.
    // `server`: host name or dotted address, optionally with ":port" (else port 80), no
    // separator at its end. `path`: begins with a separator ("\", ":" or "/", all sent as
    // "/"). Returns 0 while running, 1 on success, 2 on failure (logged); the slot is free
    // again after 1 or 2. A bad slot, server or path is a programming error: a fatal alert.
    // `max_bytes` (read when the transfer starts; 0: none) caps the body: a longer announced
    // length, or more bytes received, fails the transfer with EFBIG and a log line.
    int32_t net_check(int32_t slot, std::string server, std::string path,
                      const std::string& dest_file, int64_t max_bytes = 0);
};

extern http_class http;

// Host-name endings for which the proxy is bypassed (byte-exact). Empty in the installer.
extern std::vector<std::string> gProxyExclude;

// Whether a transfer to `host` goes through the proxy: a proxy host and port are set and
// the host does not end with an entry of gProxyExclude. The port is not consulted.
bool UseProxy(const char* host, uint16_t port);

// Splits a trailing ":port" (digits only, 1 to 65535) off `server`. Returns the port, or 0
// when there is none and `server` is left as it was.
uint16_t http_take_port(std::string& server);
