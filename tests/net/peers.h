// Real HTTP peers for the network tests: nginx as the origin server and squid as the proxy,
// each started by the test on a free loopback port with a minimal configuration in a
// temporary folder, and stopped (with nothing left running) when the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

// A loopback port nothing listens on right now (it may be taken again by the time it is used).
uint16_t free_loopback_port();

// True once something accepts connections on host:port (127.0.0.1 or ::1), false after
// `timeout_ms`.
bool wait_for_port(uint16_t port, int timeout_ms, const std::string& host = "127.0.0.1");

// A child process that dies with the test program, stopped by stop() or the destructor.
class child_process {
  public:
    child_process() = default;
    ~child_process() { stop(); }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Runs argv[0] (a full path) with its output in `output_file`; false when it cannot.
    bool start(const std::vector<std::string>& argv, const std::string& output_file);
    bool running();
    void stop(); // SIGTERM, then SIGKILL after a short wait; reaps the child

  private:
    pid_t pid_ = -1;
};

// What an nginx_peer serves beyond the plain files.
struct nginx_options {
    std::string listen = "127.0.0.1"; // or "[::1]"
    std::string cert, key;            // PEM files: HTTPS instead of HTTP
    std::string server_lines;         // more of the server block; "PORT" stands for its port
    // Each request as a line of access.log: "$connection $connection_requests $status
    // $http_range $request_uri".
    bool access_log = false;
};

// nginx serving `root` (no daemon, one process, every path of its own under `work`).
class nginx_peer {
  public:
    // Empty error() when it answers on port().
    nginx_peer(const std::string& root, const std::string& work, const nginx_options& o = {});
    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

  private:
    child_process proc_;
    uint16_t port_ = 0;
    std::string error_;
};

// squid as a forwarding proxy for 127.0.0.1 only, without a disk cache. Its files sit in a
// folder of its own (a path without spaces, which its configuration cannot quote) that its
// unprivileged user can write, since squid started as root drops to that user. It runs under
// a service name of its own: squid names its shared-memory segments after the service, and
// segments of another squid on this machine (running, or killed and left behind, possibly of
// another user) would stop it from starting.
class squid_peer {
  public:
    squid_peer();
    ~squid_peer();
    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

  private:
    std::string work_;
    std::string service_;
    child_process proc_;
    uint16_t port_ = 0;
    std::string error_;
};

// Writes `size` bytes in which every 8-byte word holds its own offset, so a lost, repeated
// or reordered piece shows in a byte comparison.
void write_pattern_file(const std::string& path, int64_t size);

// `data` in gzip (window_bits 31, as the gzip program writes it), the zlib format (15) or
// bare deflate (-15).
std::string deflated_bytes(const std::string& data, int window_bits = 31);

// Makes a file of `size` bytes without writing them (a hole that reads as zeros).
void write_sparse_file(const std::string& path, int64_t size);

// True when both files can be read and hold the same bytes; `why` says what differs.
bool same_file_bytes(const std::string& a, const std::string& b, std::string* why);

// A CA and two server certificates signed by it, made with the openssl command in `dir`:
// ca.pem; localhost.pem / localhost.key (names localhost, 127.0.0.1, ::1); other.pem /
// other.key (only other.example). Empty on success, else what failed.
std::string make_test_certificates(const std::string& dir);
