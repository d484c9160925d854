// TLS for a download stream: one client session over a VoskSocket, through memory buffers, so
// that every byte still goes through the socket wrapper and nothing here waits. The
// certificate chain is checked against the system's CA store (plus the file given to
// net_set_ca_file) and the certificate's names against the server's name.
#pragma once

#include <cstdint>
#include <string>

#include "net/VoskSocket.h"

// Adds the CAs of the PEM file `path` to those trusted for every later session (a private
// mirror, the tests). Empty: none added. Returns false, with the reason in `why`, when the
// file cannot be read as PEM certificates; the earlier setting stays then.
bool net_set_ca_file(const std::string& path, std::string* why = nullptr);
// Whether `path` can be read as PEM certificates, without changing anything; `why` says
// what is wrong when not.
bool net_ca_file_usable(const std::string& path, std::string* why = nullptr);

class net_tls {
  public:
    // A client session for `host` (a name or an address, without brackets): the name sent
    // and the one the certificate must carry. error() is not empty when it cannot be made.
    explicit net_tls(const std::string& host);
    ~net_tls();
    net_tls(const net_tls&) = delete;
    net_tls& operator=(const net_tls&) = delete;

    // Plain bytes for the peer: how many were taken (0: try again later), -1 when the
    // session is over or failed. The handshake runs inside the first calls.
    int32_t Write(VoskSocket& s, const void* data, int32_t size);
    // Plain bytes from the peer (> 0); 0 when nothing is waiting; -1 when the session has
    // ended: closed() after the peer's close notice, else cut() or error().
    int32_t Read(VoskSocket& s, void* buffer, int32_t size);
    // Sends what the session still holds for the peer; false once the socket failed.
    bool Flush(VoskSocket& s);

    bool handshake_done() const { return handshake_done_; }
    bool closed() const { return closed_; } // the peer ended the session properly
    bool cut() const { return cut_; }       // the connection ended without a close notice
    const std::string& error() const { return error_; } // the failure, for the log

  private:
    bool Pull(VoskSocket& s); // socket bytes into the session; false when the socket ended
    int32_t Failed(int ret);  // sorts a failed call: 0 to retry, -1 over

    struct ssl_st* ssl_ = nullptr;
    struct bio_st* in_ = nullptr;  // bytes from the peer, read by the session
    struct bio_st* out_ = nullptr; // bytes for the peer, written by the session
    std::string pending_;          // taken from out_, not yet taken by the socket
    std::string host_;
    bool handshake_done_ = false;
    bool closed_ = false;
    bool cut_ = false;
    std::string error_;
};
