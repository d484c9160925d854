// trust-root CERT.der: adds the certificate to this user's "ROOT" store, as an administrator
// or a company's policy adds a CA to a real machine. A test's way to give the installer a
// server whose certificate only the system's store vouches for.
#include <cstdio>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    FILE* f = _wfopen(argv[1], L"rb");
    if (f == nullptr) return 1;
    std::vector<unsigned char> der;
    unsigned char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        der.insert(der.end(), buf, buf + n);
    fclose(f);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (store == nullptr) return 1;
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added ? 0 : 1;
}
