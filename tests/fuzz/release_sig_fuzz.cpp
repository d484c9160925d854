// Feeds arbitrary bytes to the signature-file reader, and as a signature file on disk to the
// whole check. Any crash, hang or sanitizer report is a fault, as is a statement accepted in
// another form than the one it is written in, or a check passed without the maker's key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "manifest/release_sig.h"
#include "platform/plat_folders.h"

namespace {
std::string g_folder;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_folder.empty()) {
        if (plat_temp_folder().empty()) std::abort();
        g_folder = plat_temp_folder();
        std::ofstream(g_folder + "serverlist.txt", std::ios::binary) << "SERVERS\n";
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    release_statement st;
    std::string signature;
    if (parse_release_sig(bytes, &st, &signature).empty()) {
        if (signature.size() != 64) std::abort();
        if (bytes.substr(0, release_statement_text(st).size()) != release_statement_text(st))
            std::abort();
    }
    {
        std::ofstream out(g_folder + "serverlist.txt.sig", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // No input can be signed by a key nobody holds the secret half of.
    const std::string key(32, '\x5a');
    if (check_release_sig(g_folder + "serverlist.txt.sig", g_folder + "serverlist.txt",
                          "serverlist.txt", key, 0, &st)
            .empty())
        std::abort();
    return 0;
}
