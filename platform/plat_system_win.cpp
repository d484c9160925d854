// The clock and processors' Windows side: a thread's priority, the environment and the
// system's trusted certificates.
#include "platform/plat_system.h"

#include <windows.h>
#include <wincrypt.h> // CertOpenSystemStoreW: the "ROOT" store

#include "platform/plat_win.h"

void plat_background_thread() {
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

std::string plat_env(const char* name) {
    // The wide call: the C library's getenv gives the value in the ANSI code page, which
    // cannot hold every character of a user's folder names.
    const std::wstring wide_name = plat_wide(name ? name : "");
    if (wide_name.empty()) return "";
    std::wstring value(64, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                static_cast<DWORD>(value.size()));
        if (n == 0) return ""; // unset, or set and empty
        if (n < value.size()) {
            value.resize(n);
            return plat_utf8(value);
        }
        value.resize(n); // too small: n is the size needed, with the terminating zero
    }
}

std::vector<std::vector<unsigned char>> plat_system_root_certificates() {
    std::vector<std::vector<unsigned char>> out;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return out;
    // Each call frees the context it is given and returns the next one.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c)) {
        if (c->pbCertEncoded != nullptr && c->cbCertEncoded != 0)
            out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    }
    CertCloseStore(store, 0);
    return out;
}
