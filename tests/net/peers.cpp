/*
 * Runs real nginx and squid servers as child processes on loopback ports and builds fixture data
 * for network tests. Each peer writes a config into a work directory, then start_on_free_port
 * picks a port, launches the program through child_process and polls with wait_for_port until the
 * port accepts connections, retrying on a new port if not. child_process holds one pid at a time:
 * start stops any earlier child, and stop moves from SIGTERM to SIGKILL before reaping. The
 * helpers also make deflate streams, patterned, sparse and compared files, and a small certificate
 * authority with two leaf certificates through the openssl command line.
 */
#include "tests/net/peers.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h> // PR_SET_PDEATHSIG: a peer never outlives a crashed test
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

namespace {
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // False when the file could not be opened or the write failed, which the callers treat as a
    // failed start.
    return static_cast<bool>(out);
}

// Replaces every PORT with the decimal port, e.g. "listen PORT" with 8080 becomes "listen 8080";
// the search restarts from the front each time and ends because the inserted digits never form
// PORT.
std::string port_in(std::string text, uint16_t port) {
    for (size_t at; (at = text.find("PORT")) != std::string::npos;)
        text.replace(at, 4, std::to_string(port));
    return text;
}

// Up to three tries on fresh ports: another program may take a port between the choice
// and the server's bind.
template <class Start>
uint16_t start_on_free_port(child_process& proc, Start start, std::string& error,
                            const std::string& wait_host = "127.0.0.1") {
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint16_t port = free_loopback_port();
        // A failed start (config write or fork) is not retried, since another port would not help.
        if (!start(port)) {
            error = "cannot start the program";
            return 0;
        }
        // Both checks are needed: another program may answer on the port while our child has
        // already exited, so running() confirms the child is still alive.
        if (wait_for_port(port, 10000, wait_host) && proc.running()) {
            error.clear();
            return port;
        }
        // Reaps the child before the next try; after three failures the last port's message stays
        // in error and 0 is returned.
        proc.stop();
        error = "no answer on port " + std::to_string(port);
    }
    return 0;
}
} // namespace

// Asks the kernel for an unused port by binding to port 0 and reading back the assigned number.
// The socket is closed at once, so the port is only likely to stay free. Returns 0 on any failure.
uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

bool wait_for_port(uint16_t port, int timeout_ms, const std::string& host) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const bool v6 = host == "::1";
    while (std::chrono::steady_clock::now() < end) {
        int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        a6.sin6_port = htons(port);
        // Each try opens and closes its own socket; a successful connect is enough and nothing is
        // sent.
        bool ok = fd >= 0 && (v6 ? ::connect(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6)
                                 : ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) == 0;
        if (fd >= 0) ::close(fd);
        if (ok) return true;
        // Polls every 20 ms, so a 10000 ms timeout allows about 500 tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// argv[0] must be a full path because execv does no PATH search. The char pointers point into
// argv's strings, which the child still has after fork.
bool child_process::start(const std::vector<std::string>& argv, const std::string& output_file) {
    stop();
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect the death signal would never arrive, so the
        // child checks that its parent is still the one that forked it and quits with 127
        // otherwise.
        if (::getppid() != parent) ::_exit(127);
        // stdout and stderr both go to output_file, truncated on each start; if it cannot be
        // opened the child keeps the parent's streams.
        int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // A failed exec is not seen here: the child exits with 127 and running() later reports it
    // gone.
    pid_ = pid;
    return true;
}

bool child_process::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG reaps an exited child without blocking; the pid is then cleared so later calls never
    // wait on it again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void child_process::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Gives the child up to 50 × 10 ms = 500 ms to exit on SIGTERM before SIGKILL and a blocking
    // wait.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Writes nginx.conf into work, which must end in a slash since file names are appended directly,
// and runs nginx in the foreground as one process so child_process tracks the server itself. On
// failure port_ stays 0 and error_ holds the reason.
nginx_peer::nginx_peer(const std::string& root, const std::string& work, const nginx_options& o) {
    // A listen value of [::1] makes the readiness probe use IPv6; everything else is probed on
    // 127.0.0.1.
    port_ = start_on_free_port(
        proc_,
        [&](uint16_t port) {
            const std::string q = "\"" + work; // nginx takes quoted paths with spaces
            // With o.cert set the listener gets ssl and the key pair is added; o.server_lines is
            // spliced into the server block with PORT replaced by the chosen port.
            std::string conf =
                "daemon off;\n"
                "master_process off;\n"
                "worker_processes 1;\n"
                "pid " +
                q +
                "nginx.pid\";\n"
                "error_log " +
                q +
                "error.log\";\n"
                "events { worker_connections 64; }\n"
                "http {\n" +
                (o.access_log ? "  log_format plain '$connection $connection_requests "
                                "$status $http_range $request_uri';\n  access_log " +
                                    q + "access.log\" plain;\n"
                              : std::string("  access_log off;\n")) +
                "  sendfile on;\n"
                "  client_body_temp_path " +
                q +
                "tmp-body\";\n"
                "  proxy_temp_path " +
                q +
                "tmp-proxy\";\n"
                "  fastcgi_temp_path " +
                q +
                "tmp-fastcgi\";\n"
                "  uwsgi_temp_path " +
                q +
                "tmp-uwsgi\";\n"
                "  scgi_temp_path " +
                q +
                "tmp-scgi\";\n"
                "  server {\n"
                "    listen " +
                o.listen + ":" + std::to_string(port) + (o.cert.empty() ? "" : " ssl") +
                ";\n"
                "    root \"" +
                root + "\";\n" +
                (o.cert.empty() ? ""
                                : "    ssl_certificate \"" + o.cert +
                                      "\";\n    ssl_certificate_key \"" + o.key + "\";\n") +
                port_in(o.server_lines, port) +
                "  }\n"
                "}\n";
            if (!write_text(work + "nginx.conf", conf)) return false;
            // -p sets the prefix so relative paths resolve in work, and -e sends startup errors to
            // the same error.log.
            return proc_.start({"/usr/sbin/nginx", "-p", work, "-c", work + "nginx.conf", "-e",
                                work + "error.log"},
                               work + "nginx.out");
        },
        error_, o.listen == "[::1]" ? "::1" : "127.0.0.1");
}

// Creates a private temporary directory under TMPDIR, or /tmp when unset or empty, for squid's
// config, pid, log and core files; the destructor removes it.
squid_peer::squid_peer() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvale-squid.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = "mkdtemp failed";
        return;
    }
    // work_ ends in a slash because file names are appended directly.
    work_ = pattern + "/";
    // Letters and digits only, as squid requires of a service name.
    service_ = "corvale" + pattern.substr(pattern.size() - 6);
    ::chmod(work_.c_str(), 0755);
    // As root, squid runs as the proxy user named by cache_effective_user, which must own the
    // directory to write into it.
    if (::geteuid() == 0) {
        if (const passwd* pw = ::getpwnam("proxy")) {
            if (::chown(work_.c_str(), pw->pw_uid, pw->pw_gid) != 0) error_ = "chown failed";
        }
    }
    port_ = start_on_free_port(
        proc_,
        [&](uint16_t port) {
            std::string conf = "http_port 127.0.0.1:" + std::to_string(port) +
                               "\n"
                               "acl test_client src 127.0.0.1/32\n"
                               "http_access allow test_client\n"
                               "http_access deny all\n"
                               "cache deny all\n"
                               "cache_mem 0 MB\n"
                               "pid_filename " +
                               work_ +
                               "squid.pid\n"
                               "cache_log " +
                               work_ +
                               "cache.log\n"
                               "access_log none\n"
                               "cache_store_log none\n"
                               "coredump_dir " +
                               work_ +
                               "\n"
                               "netdb_filename none\n"
                               "pinger_enable off\n"
                               "cache_effective_user proxy\n"
                               "visible_hostname localhost\n"
                               "shutdown_lifetime 0 seconds\n";
            if (!write_text(work_ + "squid.conf", conf)) return false;
            // -N keeps squid in the foreground so the tracked pid is the server; -n gives each
            // instance its own service name so parallel instances stay apart.
            return proc_.start(
                {"/usr/sbin/squid", "-N", "-n", service_, "-f", work_ + "squid.conf"},
                work_ + "squid.out");
        },
        error_);
}

// Stops the process before deleting the directory it writes into.
squid_peer::~squid_peer() {
    proc_.stop();
    std::error_code ec;
    // Nothing was created when mkdtemp failed.
    if (work_.empty()) return;
    std::filesystem::remove_all(work_, ec);
    // A squid killed before its shutdown finished leaves its segments behind.
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(service_ + "-", 0) == 0)
            std::filesystem::remove(e.path(), ec);
}

// Compresses data at level 9 in one Z_FINISH call; window_bits picks the format as in
// deflateInit2, e.g. 15 for zlib, -15 for raw, 31 for gzip. Returns empty on init failure or if
// the stream did not finish.
std::string deflated_bytes(const std::string& data, int window_bits) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound gives the worst-case size, plus 64 spare bytes, so one call can finish; the
    // result is trimmed to total_out.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(r == Z_STREAM_END ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}

// Each 8-byte word holds its own byte offset in host order, e.g. bytes 16 to 23 hold 16, so
// misplaced data shows by value. Written in 512 KiB blocks of 65536 words; the last block is cut
// to size, which may split a word.
void write_pattern_file(const std::string& path, int64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> block(1 << 16);
    for (int64_t off = 0; off < size;) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint64_t>(off) + i * 8;
        int64_t bytes = std::min<int64_t>(size - off, static_cast<int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), bytes);
        off += bytes;
    }
}

// Sets the length without writing data; the file reads back as zeros and, where the file system
// supports holes, takes little space.
void write_sparse_file(const std::string& path, int64_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
}

// Reads both files in 1 MiB chunks and puts the first differing byte offset, or where the shorter
// file ends, in *why.
bool same_file_bytes(const std::string& a, const std::string& b, std::string* why) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) {
        *why = "cannot read " + std::string(!fa ? a : b);
        return false;
    }
    std::vector<char> ba(1 << 20), bb(1 << 20);
    int64_t off = 0;
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        std::streamsize na = fa.gcount(), nb = fb.gcount();
        std::streamsize n = std::min(na, nb);
        // Only the n bytes both reads returned are compared; the scan below stops inside them
        // because memcmp found a difference there.
        if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(n)) != 0) {
            std::streamsize i = 0;
            while (ba[i] == bb[i])
                ++i;
            *why = "first difference at byte " + std::to_string(off + i);
            return false;
        }
        // Equal prefixes but unequal counts mean one file ended first, e.g. files of 100 and 150
        // bytes report byte 100.
        if (na != nb) {
            *why = "sizes differ (one ends at byte " + std::to_string(off + n) + ")";
            return false;
        }
        // Both reached end of file together with every byte equal, which includes two empty files.
        if (na == 0) return true;
        off += na;
    }
}

std::string make_test_certificates(const std::string& dir) {
    // dir is single-quoted for the shell so it may contain spaces.
    const std::string d = "'" + dir + "'/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::vector<std::string> steps = {
        "openssl req -x509" + ec + " -keyout " + d + "ca.key -out " + d +
            "ca.pem -days 2 -subj '/CN=Corvale Test CA' -addext "
            "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
    };
    for (const char* name : {"localhost", "other"}) {
        const std::string n = name;
        const std::string san =
            n == "localhost" ? "DNS:localhost,IP:127.0.0.1,IP:::1" : "DNS:other.example";
        // The subjectAltName goes in an extension file that the signing step reads.
        if (!write_text(dir + n + ".ext", "subjectAltName=" + san + "\n")) return "cannot write";
        steps.push_back("openssl req" + ec + " -keyout " + d + n + ".key -out " + d + n +
                        ".csr -subj '/CN=" + n + "'");
        // -CAcreateserial creates the CA serial file on the first signing.
        steps.push_back("openssl x509 -req -in " + d + n + ".csr -CA " + d + "ca.pem -CAkey " + d +
                        "ca.key -CAcreateserial -days 2 -out " + d + n + ".pem -extfile " + d + n +
                        ".ext");
    }
    // Steps run in order and stop at the first failure, since each leaf needs the CA files and its
    // own key and request.
    for (const std::string& step : steps)
        if (std::system((step + " >/dev/null 2>&1").c_str()) != 0) return "failed: " + step;
    return "";
}
