#include "net/tls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/plat_files.h"  // the CA file, read by its UTF-8 name
#include "platform/plat_system.h" // the certificates the system trusts

namespace {
SSL_CTX* shared_ctx = nullptr; // made at the first session, again after net_set_ca_file
std::string extra_ca_file;

// A bundle of CA certificates is a few hundred kilobytes; anything far larger is no bundle.
constexpr size_t ca_file_cap = 16 * 1024 * 1024;

// Adds the certificates of the PEM file `path` to `store`. Read here rather than by
// OpenSSL, which opens a name in the ANSI code page on Windows. False when the file cannot be
// read or holds no certificate, with the reason in *why.
bool load_ca_file(X509_STORE* store, const std::string& path, std::string* why) {
    std::FILE* f = plat_fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    std::string text;
    char buf[65536];
    size_t n = 0;
    while (text.size() <= ca_file_cap && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    if (text.size() > ca_file_cap) {
        *why = "too large for a file of certificates";
        return false;
    }
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) {
        *why = "out of memory";
        return false;
    }
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    int added = 0;
    for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    if (added == 0) *why = "no certificate found";
    return added > 0;
}

// The system's own trusted certificates (Windows' "ROOT" store), beside OpenSSL's defaults.
void add_system_roots(X509_STORE* store) {
    for (const std::vector<unsigned char>& der : plat_system_root_certificates()) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (x == nullptr) continue;
        X509_STORE_add_cert(store, x); // a certificate already there is no failure
        X509_free(x);
    }
    ERR_clear_error();
}

SSL_CTX* make_ctx() {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    (void)SSL_CTX_set_default_verify_paths(c);
    add_system_roots(SSL_CTX_get_cert_store(c));
    std::string why; // checked when the option was given
    if (!extra_ca_file.empty()) (void)load_ca_file(SSL_CTX_get_cert_store(c), extra_ca_file, &why);
    // The request stays in the stream's buffer while the socket takes it in pieces.
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return c;
}

std::string openssl_reason() {
    const unsigned long e = ERR_peek_last_error();
    const char* r = e != 0 ? ERR_reason_error_string(e) : nullptr;
    return r != nullptr ? r : "TLS failure";
}
} // namespace

bool net_ca_file_usable(const std::string& path, std::string* why) {
    SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
    ERR_clear_error();
    std::string reason = probe == nullptr ? openssl_reason() : std::string();
    const bool ok = probe != nullptr && load_ca_file(SSL_CTX_get_cert_store(probe), path, &reason);
    if (!ok && why) *why = path + ": " + reason;
    SSL_CTX_free(probe);
    ERR_clear_error();
    return ok;
}

bool net_set_ca_file(const std::string& path, std::string* why) {
    if (!path.empty() && !net_ca_file_usable(path, why)) return false;
    extra_ca_file = path;
    // Sessions hold their own reference; the next one gets a context with the new CAs.
    SSL_CTX_free(shared_ctx);
    shared_ctx = nullptr;
    return true;
}

net_tls::net_tls(const std::string& host) : host_(host) {
    if (shared_ctx == nullptr) shared_ctx = make_ctx();
    if (shared_ctx == nullptr || (ssl_ = SSL_new(shared_ctx)) == nullptr) {
        error_ = "cannot start TLS: " + openssl_reason();
        return;
    }
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (in_ == nullptr || out_ == nullptr) {
        BIO_free(in_);
        BIO_free(out_);
        in_ = out_ = nullptr;
        error_ = "cannot start TLS: out of memory";
        return;
    }
    BIO_set_mem_eof_return(in_, -1); // an empty buffer means "more later", not the end
    SSL_set_bio(ssl_, in_, out_);    // the session owns both from here
    SSL_set_connect_state(ssl_);
    // An address is checked against the certificate's address entries, a name against its
    // names; only a name goes out as the server name indication.
    // A session whose certificate could not be checked against the name must not start:
    // it would take any certificate the CAs signed.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (host.empty() || host.find('\0') != std::string::npos ||
            SSL_set1_host(ssl_, host.c_str()) != 1)
            error_ =
                "cannot check the certificate against the name " + host + ": " + openssl_reason();
        else if (SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1)
            error_ =
                "cannot send the name " + host + " (server name indication): " + openssl_reason();
    }
    ERR_clear_error();
}

net_tls::~net_tls() {
    SSL_free(ssl_); // frees both buffers
}

bool net_tls::Flush(VoskSocket& s) {
    char tmp[16384];
    for (;;) {
        if (pending_.empty()) {
            const int n = BIO_read(out_, tmp, sizeof tmp);
            if (n <= 0) return true;
            pending_.assign(tmp, static_cast<size_t>(n));
        }
        const int32_t w = s.WriteData(pending_.data(), static_cast<int32_t>(pending_.size()));
        if (w < 0) return false;
        if (w == 0) return true;
        pending_.erase(0, static_cast<size_t>(w));
    }
}

bool net_tls::Pull(VoskSocket& s) {
    static char tmp[65536]; // main thread only, consumed before return
    const int32_t n = s.ReadData(tmp, sizeof tmp);
    if (n > 0) {
        BIO_write(in_, tmp, n);
        return true;
    }
    if (n == 0 && !s.mReceivedRelease) return false;
    // The socket is over: no close notice can come any more.
    cut_ = true;
    if (!handshake_done_ && error_.empty()) error_ = "the connection ended during the handshake";
    return false;
}

int32_t net_tls::Failed(int ret) {
    switch (SSL_get_error(ssl_, ret)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return 0;
    case SSL_ERROR_ZERO_RETURN:
        closed_ = true;
        return -1;
    default: {
        const long v = SSL_get_verify_result(ssl_);
        if (v != X509_V_OK)
            error_ = std::string("certificate not accepted: ") + X509_verify_cert_error_string(v);
        else
            error_ = (handshake_done_ ? "" : "handshake failed: ") + openssl_reason();
        ERR_clear_error();
        return -1;
    }
    }
}

int32_t net_tls::Write(VoskSocket& s, const void* data, int32_t size) {
    if (ssl_ == nullptr || closed_ || cut_ || !error_.empty()) return -1;
    if (!Flush(s)) {
        cut_ = true;
        return -1;
    }
    if (!pending_.empty() || size <= 0) return 0;
    ERR_clear_error();
    const int n = SSL_write(ssl_, data, size);
    handshake_done_ = handshake_done_ || SSL_is_init_finished(ssl_);
    const bool sent = Flush(s);
    if (n > 0) return n;
    if (Failed(n) < 0) return -1;
    if (!sent) {
        cut_ = true;
        return -1;
    }
    // The handshake waits for the server: take what it has sent.
    if (SSL_want_read(ssl_) && !Pull(s) && cut_) return -1;
    return 0;
}

int32_t net_tls::Read(VoskSocket& s, void* buffer, int32_t size) {
    if (ssl_ == nullptr || closed_ || !error_.empty()) return -1;
    // Bounded: each round either returns or has moved socket bytes into the session.
    for (int round = 0; round < 64; ++round) {
        ERR_clear_error();
        const int n = SSL_read(ssl_, buffer, size);
        handshake_done_ = handshake_done_ || SSL_is_init_finished(ssl_);
        if (!Flush(s)) cut_ = true;
        if (n > 0) return n;
        if (Failed(n) < 0) return -1;
        if (!SSL_want_read(ssl_)) return 0;
        if (cut_) return -1;
        if (!Pull(s)) return cut_ ? -1 : 0;
    }
    return 0;
}
