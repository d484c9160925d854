// A loopback HTTP server of the tests' own, for what a real server will not do on demand:
// it reads each request and then plays a fixed script on the connection (bytes whole or one
// at a time, pauses, a reset, an orderly close, or silence until the server is destroyed).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct script_step {
    enum kind_t {
        send,
        trickle,
        pause,
        reset,
        hold,
        next_request,
        no_request,
        endless
    } kind = send;
    std::string bytes; // send, trickle
    int ms = 0;        // pause; trickle: the pause after each byte
};

inline script_step send_bytes(std::string b) {
    return {script_step::send, std::move(b), 0};
}
// One byte per segment: the client sees the bytes split across many reads.
inline script_step trickle_bytes(std::string b, int ms = 1) {
    return {script_step::trickle, std::move(b), ms};
}
inline script_step pause_ms(int ms) {
    return {script_step::pause, "", ms};
}
inline script_step reset_connection() {
    return {script_step::reset, "", 0};
}
// `block` sent again and again for as long as the client takes it (a body without end): until
// the client closes, stops reading for two seconds, or the server is destroyed.
inline script_step endless_bytes(std::string block) {
    return {script_step::endless, std::move(block), 0};
}

// Silence with the connection open, until the server is destroyed.
inline script_step hold_connection() {
    return {script_step::hold, "", 0};
}

// Reads the client's next request on the same connection (a kept connection); the script
// goes on once it is in, and ends when the client closes instead.
inline script_step await_request() {
    return {script_step::next_request, "", 0};
}

// As the first step: the script starts at once, without waiting for a request (a TLS
// client's first bytes hold no empty line).
inline script_step without_request() {
    return {script_step::no_request, "", 0};
}

class script_server {
  public:
    // Listens on a free loopback port at once. Each connection gets the whole script; a
    // script that ends without a reset or hold ends with an orderly close.
    explicit script_server(std::vector<script_step> script);
    // Connection k gets script k; the last one serves every later connection.
    explicit script_server(std::vector<std::vector<script_step>> scripts);
    ~script_server();
    script_server(const script_server&) = delete;
    script_server& operator=(const script_server&) = delete;

    uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // The requests read so far, oldest first: header and body bytes as received.
    std::vector<std::string> requests();
    // The connections accepted so far.
    int connections();
    // The bytes sent by endless steps so far.
    int64_t endless_sent() const { return endless_sent_; }

  private:
    void run();
    void serve(int fd, const std::vector<script_step>& script);
    bool read_request(int fd);
    bool sleep_unless_stopped(int ms);

    std::vector<std::vector<script_step>> scripts_;
    int connections_ = 0;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> endless_sent_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A response header of the given status line and fields, then the empty line.
std::string http_head(const std::string& status_line, const std::string& fields = "");
