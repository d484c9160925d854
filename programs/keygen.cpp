// keygen KEYFILE: makes the maker's Ed25519 key pair for signing releases. The secret key goes
// into KEYFILE (mode 0600), the public key, 64 hex digits, into KEYFILE.pub: the value of
// CORVALE_RELEASE_PUBLIC_KEY for the installer's build.
#include <iostream>
#include <string>
#include <vector>

#include "platform/plat_process.h" // the arguments in UTF-8
#include "tools/release_sign.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = plat_command_line(argc, argv);
    const std::string a = args.size() == 2 ? args[1] : "";
    if (args.size() != 2 || a == "--help" || a == "-h" || a.empty() || a[0] == '-') {
        std::cerr << "usage: keygen KEYFILE\n"
                     "Writes a new secret release key to KEYFILE (readable by you only) and its\n"
                     "public key to KEYFILE.pub. Keep KEYFILE secret; build the installer with\n"
                     "-DCORVALE_RELEASE_PUBLIC_KEY=$(cat KEYFILE.pub).\n";
        return args.size() == 2 && (a == "--help" || a == "-h") ? 0 : 2;
    }
    if (const std::string why = write_key_pair(a); !why.empty()) {
        std::cerr << "keygen: " << why << "\n";
        return 1;
    }
    std::cout << "secret key: " << a << "\npublic key: " << a << ".pub\n";
    return 0;
}
