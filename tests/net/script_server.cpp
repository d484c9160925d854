/*
 * A scripted loopback HTTP server for tests. The constructor binds a listener and starts one
 * thread in run(), which accepts connections one at a time and serves each to its end before
 * accepting the next. Connection k plays script k, clamped to the last script. serve() reads the
 * first request unless the script opens with no_request, plays the steps, then closes. The request
 * log and connection count are shared with the test thread under mutex_; the destructor's stop_
 * flag is checked by every loop and sleep at least every 10 ms.
 */
#include "tests/net/script_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The body length a request announces, 0 when it announces none.
size_t request_body_length(const std::string& head) {
    // The key begins with a line break and is matched case-sensitively, so only a field named
    // exactly this, after the first line, counts; strtoul reads the digits after it.
    const char* key = "\r\nContent-Length: ";
    size_t at = head.find(key);
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + strlen(key), nullptr, 10);
}
} // namespace

// Each field must already end in CRLF: ("HTTP/1.1 200 OK", "Content-Length: 3\r\n") gives the
// status line, that field, then the empty line.
std::string http_head(const std::string& status_line, const std::string& fields) {
    return status_line + "\r\n" + fields + "\r\n";
}

script_server::script_server(std::vector<script_step> script)
    : script_server(std::vector<std::vector<script_step>>{std::move(script)}) {}

script_server::script_server(std::vector<std::vector<script_step>> scripts)
    : scripts_(std::move(scripts)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 in the address lets the system pick a free port, read back by getsockname; if any
    // call fails, port_ stays 0.
    if (listen_fd_ >= 0 && ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listen_fd_, 16) == 0 &&
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
    // Started last, because run() reads scripts_ and listen_fd_.
    thread_ = std::thread([this] { run(); });
}

script_server::~script_server() {
    stop_ = true;
    // Joined before the listener is closed, so run() never polls a closed descriptor.
    thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::vector<std::string> script_server::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int script_server::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool script_server::sleep_unless_stopped(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_) {
        auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
    }
    // False when stop_ cut the sleep short; trickle uses this to abandon its remaining bytes.
    return false;
}

void script_server::run() {
    while (!stop_ && listen_fd_ >= 0) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        size_t k;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // With three scripts, a fourth connection gets k = 3 and so scripts_[2].
            k = static_cast<size_t>(connections_++);
        }
        // serve() runs on this thread, so a later connection waits in the listen backlog until
        // this one is closed.
        serve(fd, scripts_.empty() ? std::vector<script_step>{}
                                   : scripts_[std::min(k, scripts_.size() - 1)]);
    }
}

// The request: its header, then as many body bytes as it announces. False when the client
// closed before sending one.
bool script_server::read_request(int fd) {
    std::string req;
    char buf[4096];
    size_t head_end = std::string::npos;
    bool closed = false;
    while (!stop_) {
        // Done once the header and the announced body are in: head_end 40 and Content-Length 5
        // stop at 45 bytes. Everything one recv returns is kept here, so a request that arrived in
        // the same read is recorded with this one.
        if (head_end != std::string::npos && req.size() >= head_end + request_body_length(req))
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            closed = true;
            break;
        }
        req.append(buf, static_cast<size_t>(n));
        if (head_end == std::string::npos) {
            size_t at = req.find("\r\n\r\n");
            if (at != std::string::npos) head_end = at + 4;
        }
    }
    // Partial bytes before a close are still recorded and return true; a stop with nothing read
    // records an empty request.
    if (closed && req.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(req);
    return true;
}

void script_server::serve(int fd, const std::vector<script_step>& script) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{2, 0}; // a client that stops reading cannot hold the server for ever
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    char buf[4096];
    // An empty script still reads one request, then closes.
    if (script.empty() || script[0].kind != script_step::no_request) read_request(fd);

    auto send_all = [fd](const char* p, size_t n) {
        while (n > 0) {
            ssize_t s = ::send(fd, p, n, MSG_NOSIGNAL);
            // Fails when the peer is gone (MSG_NOSIGNAL turns that into an error rather than
            // SIGPIPE) or after the two-second send timeout.
            if (s <= 0) return false;
            p += s;
            n -= static_cast<size_t>(s);
        }
        return true;
    };
    bool open = true;
    for (const script_step& step : script) {
        if (!open || stop_) break;
        switch (step.kind) {
        case script_step::send:
            open = send_all(step.bytes.data(), step.bytes.size());
            break;
        case script_step::trickle:
            for (char c : step.bytes) {
                if (!(open = send_all(&c, 1)) || !sleep_unless_stopped(step.ms)) break;
            }
            break;
        case script_step::pause:
            sleep_unless_stopped(step.ms);
            break;
        case script_step::reset: {
            linger l{1, 0}; // close with a reset instead of a release
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(fd);
            // Returns here so the orderly close below never runs.
            return;
        }
        case script_step::endless:
            while (open && !stop_) {
                open = send_all(step.bytes.data(), step.bytes.size());
                // Only whole blocks are counted.
                if (open) endless_sent_ += static_cast<int64_t>(step.bytes.size());
            }
            break;
        case script_step::hold:
            while (!stop_)
                sleep_unless_stopped(5);
            break;
        case script_step::next_request:
            open = read_request(fd);
            break;
        case script_step::no_request:
            break;
        }
    }
    // Orderly close: release our half, then wait for the client to close its own, so that no
    // unread bytes turn the close into a reset.
    ::shutdown(fd, SHUT_WR);
    // Waits at most five seconds for the client to close its half.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    ::close(fd);
}
