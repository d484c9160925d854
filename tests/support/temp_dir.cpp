/*
 * Makes a folder with a unique, random name that only its owner can use for each TempDir, and
 * removes it with everything inside when the TempDir is destroyed. The constructor draws
 * six-character suffixes under the temporary base until create_directory makes a new folder. file
 * and write build paths under that folder with the system separator. The destructor first gives
 * back write permission, then removes the folder. read_file_bytes, random_bytes and set_env are
 * free helpers for the same tests.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/plat_files.h" // the stream path for a UTF-8 name, the separator

namespace {

// The folder for temporary folders: $TMPDIR when set, else the system's own.
std::string temp_base() {
    const char* base = std::getenv("TMPDIR");
    if (base && *base) return base;
    std::error_code ec;
    const std::filesystem::path sys = std::filesystem::temp_directory_path(ec);
    // When the system cannot name a temporary folder, /tmp is used.
    if (ec) return "/tmp";
    const std::u8string u8 = sys.u8string();
    std::string out(u8.begin(), u8.end());
    // Trailing separators are stripped so that the plat_sep added by the constructor is never
    // doubled; at least one character stays, so a root such as "/" survives.
    while (out.size() > 1 && (out.back() == '/' || out.back() == '\\'))
        out.pop_back();
    return out;
}

} // namespace

TempDir::TempDir(const std::string& name_part) {
    const std::string base = temp_base() + plat_sep + "corvale " + name_part + ".";
    std::random_device seed;
    std::mt19937 gen(seed());
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base;
        for (int i = 0; i < 6; ++i)
            name += letters[gen() % (sizeof letters - 1)];
        std::error_code ec;
        // create_directory is false when the name exists: another folder's, so draw again.
        if (std::filesystem::create_directory(plat_stream_path(name), ec)) {
            // Access is narrowed to the owner alone; a failure here is ignored through ec.
            std::filesystem::permissions(plat_stream_path(name), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            // path_ ends in the separator, so file() only has to append.
            path_ = name + plat_sep;
            return;
        }
    }
    // Reached only after 100 draws all named existing entries or failed to be created.
    throw std::runtime_error("cannot make a temporary folder under " + temp_base());
}

TempDir::~TempDir() {
    std::error_code ec;
    const std::filesystem::path root = plat_stream_path(path_);
    // Give back write permission first, so a test that locked a file does not leave it behind.
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // Every error goes into ec, so the destructor never throws, even when removal is incomplete.
    std::filesystem::remove_all(root, ec);
}

std::string TempDir::file(const std::string& rel) const {
    std::string tail = rel;
    // For example, "sub/b.dat" becomes "sub\b.dat" where plat_sep is a backslash.
    std::replace(tail.begin(), tail.end(), '/', plat_sep);
    return path_ + tail;
}

std::string TempDir::write(const std::string& rel, const std::string& bytes) const {
    std::string full = file(rel);
    // This overload takes no error_code, so a failure to make the parent folders throws.
    std::filesystem::create_directories(plat_stream_path(full).parent_path());
    std::ofstream out(plat_stream_path(full), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
}

std::string read_file_bytes(const std::string& path) {
    std::ifstream in(plat_stream_path(path), std::ios::binary);
    if (!in) return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string random_bytes(size_t n, unsigned seed) {
    // The same seed gives the same bytes. Each byte is the low 8 bits of one 32-bit draw.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    // The final 1 replaces any value already set.
    setenv(name, value.c_str(), 1);
#endif
}
