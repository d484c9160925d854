/*
 * Reads and checks detached release signature files. statement_of walks a file line by line with
 * sig_lines, fills a release_statement, requires the bytes to equal release_statement_text of what
 * it read, and decodes the 128 hex digits of the signature into 64 bytes. check_release_sig maps
 * the signature file and runs statement_of. It then verifies the Ed25519 signature over the
 * statement bytes alone with libsodium, and only after that compares the named file, its size and
 * SHA-256, and the expiry. The key comes from release_public_key, which set_release_public_key can
 * replace for the rest of the run.
 */
#include "manifest/release_sig.h"

#include <chrono>
#include <cstdio>

#include <sodium.h>

#include "files/sha256.h"
#include "platform/plat_files.h"

namespace {

constexpr std::string_view sig_magic = "corvale-release-signature 1";
constexpr size_t sig_line_cap = 1024;
// Two to the 53rd; sizes and expiry times above it are refused as out of range.
constexpr int64_t largest_size = int64_t{1} << 53;
constexpr int64_t largest_number = 2147483647; // the manifest keeps release numbers as int

// Only lower-case digits count, so the statement's hashes and signature have one spelling;
// release_key_from_hex lowers its input before calling this.
bool is_hex(std::string_view s, size_t digits) {
    if (s.size() != digits) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A file name without folders, as the statement names files: no separator, space or control.
bool plain_name(std::string_view s) {
    // A name of only dots, "." or "..", names a folder rather than a file and is refused along
    // with the empty one.
    if (s.empty() || s.size() > 255 || s == "." || s == "..") return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

// Unlike plain_name, spaces and separators pass here; only control bytes and DEL are refused,
// since the release name is the whole rest of its line.
bool release_name_ok(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < ' ' || u == 0x7f) return false;
    }
    return true;
}

// A whole number in its one written form (no sign, no leading zero) from 0 to `largest`.
bool parse_count(std::string_view s, int64_t largest, int64_t* out) {
    // Eighteen digits at most keep v * 10 + digit within int64_t. Leading zeros are refused so
    // each number has one text, which the written-form comparison in statement_of depends on. For
    // example "0" passes, while "007" and "-1" fail.
    if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > largest) return false;
    *out = v;
    return true;
}

// The lines of a signature file one at a time, each without its "\n".
class sig_lines {
  public:
    explicit sig_lines(std::string_view bytes) : bytes_(bytes) {}

    // False with `why` set when no whole line is left or the line is too long.
    bool next(std::string_view* line, std::string* why) {
        // The count rises before the line is looked at, so a failure message names the line that
        // failed rather than the last one read.
        ++number_;
        const std::string_view rest = bytes_.substr(at_);
        // Only the first sig_line_cap + 1 bytes are searched, so a line of exactly 1024 bytes and
        // its "\n" pass while a longer one fails as too long. A shorter rest without "\n" means
        // the file ends mid-line, which includes a last line missing its line end.
        const size_t end = rest.substr(0, sig_line_cap + 1).find('\n');
        if (end == std::string_view::npos) {
            *why = rest.size() > sig_line_cap ? "line " + std::to_string(number_) + " is too long"
                                              : "it ends before line " + std::to_string(number_);
            return false;
        }
        *line = rest.substr(0, end);
        at_ += end + 1;
        return true;
    }
    // Takes the next line, which must begin with `key` and a space; its value in `value`.
    bool field(std::string_view key, std::string_view* value, std::string* why) {
        std::string_view line;
        if (!next(&line, why)) return false;
        // The line must be longer than the key, so "size" alone fails here, while "size " passes
        // with an empty value that the caller's own check then refuses.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
            line[key.size()] != ' ') {
            *why = bad(key);
            return false;
        }
        *value = line.substr(key.size() + 1);
        return true;
    }
    std::string bad(std::string_view key) const {
        return "line " + std::to_string(number_) + " is not a valid \"" + std::string(key) +
               "\" line";
    }
    size_t at() const { return at_; }
    int number() const { return number_; }

  private:
    std::string_view bytes_;
    size_t at_ = 0;
    int number_ = 0;
};

// Reads the three parts of "list NAME SIZE SHA256".
bool parse_list_value(std::string_view v, release_statement* st) {
    // The hash is everything after the second space, so a fourth part makes it longer than 64
    // digits and fails is_hex.
    const size_t a = v.find(' ');
    if (a == std::string_view::npos) return false;
    const size_t b = v.find(' ', a + 1);
    if (b == std::string_view::npos) return false;
    const std::string_view name = v.substr(0, a), size = v.substr(a + 1, b - a - 1),
                           sha = v.substr(b + 1);
    if (!plain_name(name) || !parse_count(size, largest_size, &st->list_size) || !is_hex(sha, 64))
        return false;
    st->list_file = name;
    st->list_sha256 = sha;
    return true;
}

std::string statement_of(std::string_view bytes, release_statement* st, size_t* statement_end,
                         std::string* signature) {
    // Checked here as well because parse_release_sig takes bytes from any source, not only from a
    // file already measured.
    if (static_cast<int64_t>(bytes.size()) > release_sig_cap)
        return "it is over " + std::to_string(release_sig_cap) + " bytes";
    sig_lines in(bytes);
    std::string why;
    std::string_view line, v;
    if (!in.next(&line, &why)) return why;
    if (line != sig_magic) return "line 1 is not \"" + std::string(sig_magic) + "\"";
    if (!in.field("file", &v, &why)) return why;
    if (!plain_name(v)) return in.bad("file");
    st->file = v;
    if (!in.field("size", &v, &why)) return why;
    if (!parse_count(v, largest_size, &st->size)) return in.bad("size");
    if (!in.field("sha256", &v, &why)) return why;
    if (!is_hex(v, 64)) return in.bad("sha256");
    st->sha256 = v;
    if (!in.field("release", &v, &why)) return why;
    if (!release_name_ok(v)) return in.bad("release");
    st->release = v;
    if (!in.field("number", &v, &why)) return why;
    if (!parse_count(v, largest_number, &st->number) || st->number < 1) return in.bad("number");
    if (!in.field("expires", &v, &why)) return why;
    // "never" is stored as 0, which release_statement_text writes back as "never"; a written 0 is
    // refused so that 0 has one spelling.
    if (v == "never")
        st->expires = 0;
    else if (!parse_count(v, largest_size, &st->expires) || st->expires < 1)
        return in.bad("expires");
    // end marks where the signed statement stops: before the signature line, and moved past the
    // list line when there is one.
    size_t end = in.at();
    if (!in.next(&line, &why)) return why;
    // The list line is optional; without it, the line just read must be the signature.
    if (line.substr(0, 5) == "list ") {
        if (!parse_list_value(line.substr(5), st)) return in.bad("list");
        end = in.at();
        if (!in.next(&line, &why)) return why;
    }
    // 128 lower-case hex digits make the 64 bytes of an Ed25519 signature.
    if (line.substr(0, 10) != "signature " || !is_hex(line.substr(10), 128))
        return in.bad("signature");
    // Nothing may follow the signature's line end, not even an empty line.
    if (in.at() != bytes.size()) return "bytes follow the signature";
    // Rebuilding the text from the fields and comparing ties the values handed back to exactly the
    // bytes that are signed; any other spelling of the same values is refused.
    if (release_statement_text(*st) != bytes.substr(0, end))
        return "the statement is not in its written form";
    // Each pair of digits makes one byte, and digit handles only 0-9 and a-f, which is_hex
    // guaranteed above. For example "a0" becomes 10 * 16 + 0 = 160.
    signature->resize(64);
    for (size_t k = 0; k < 64; ++k) {
        const std::string_view pair = line.substr(10 + 2 * k, 2);
        auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        (*signature)[k] = static_cast<char>(digit(pair[0]) * 16 + digit(pair[1]));
    }
    *statement_end = end;
    return std::string();
}

// Set by set_release_public_key and kept for the rest of the run; an empty override leaves
// check_release_sig without a usable key.
std::string g_key_override;
bool g_key_overridden = false;

} // namespace

std::string release_statement_text(const release_statement& st) {
    std::string t(sig_magic);
    t += "\nfile " + st.file + "\nsize " + std::to_string(st.size) + "\nsha256 " + st.sha256 +
         "\nrelease " + st.release + "\nnumber " + std::to_string(st.number) + "\nexpires " +
         (st.expires == 0 ? std::string("never") : std::to_string(st.expires)) + "\n";
    // The list line is written only for a named list, which matches statement_of reading it only
    // when present.
    if (!st.list_file.empty())
        t += "list " + st.list_file + " " + std::to_string(st.list_size) + " " + st.list_sha256 +
             "\n";
    return t;
}

std::string parse_release_sig(std::string_view bytes, release_statement* st,
                              std::string* signature) {
    // Callers of this function have no use for the statement's end offset, so it is dropped.
    size_t end = 0;
    return statement_of(bytes, st, &end, signature);
}

std::string check_signed_file(const std::string& path, int64_t size, const std::string& sha256) {
    int64_t have = 0;
    // The size is compared before hashing, so a file of the wrong length is refused without being
    // read whole.
    if (plat_file_size(path.c_str(), &have) != 0) return "it cannot be read";
    if (have != size)
        return "it is " + std::to_string(have) + " bytes where its signature says " +
               std::to_string(size);
    std::string digest;
    if (sha256_of_file(path, &digest) != 0) return "it cannot be read";
    if (digest != sha256) return "its SHA-256 is not the one its signature gives";
    return std::string();
}

std::string check_release_sig(const std::string& sig_path, const std::string& file_path,
                              const std::string& name, const std::string& key, int64_t now,
                              release_statement* st) {
    int64_t size = 0;
    // The size is checked before mapping, so an oversized file is refused unread.
    if (plat_file_size(sig_path.c_str(), &size) != 0) return "its signature file cannot be read";
    if (size > release_sig_cap)
        return "its signature file is " + std::to_string(size) + " bytes, over the " +
               std::to_string(release_sig_cap) + " a signature file may have";
    if (size == 0) return "its signature file is empty";
    plat_mapping m;
    if (plat_map_file(sig_path.c_str(), &m) != 0) return "its signature file cannot be read";
    // The bytes are copied so the mapping can be released at once; every later step works on the
    // copy.
    const std::string bytes(reinterpret_cast<const char*>(m.data), m.size);
    plat_unmap_file(&m);

    release_statement read;
    std::string signature;
    size_t end = 0;
    if (const std::string why = statement_of(bytes, &read, &end, &signature); !why.empty())
        return "its signature file does not parse: " + why;
    // A wrong key length, an empty key included, stops here before any verification.
    if (key.size() != crypto_sign_PUBLICKEYBYTES) return "no release key is built in";
    if (sodium_init() < 0) return "the signature library cannot start";
    // Only the first end bytes, the statement, are verified; the signature line is not part of
    // what is signed.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(bytes.data()), end,
                                    reinterpret_cast<const unsigned char*>(key.data())) != 0)
        return "its signature is not made with the key built into this installer";
    // The statement's fields are relied on only from here on, after the signature has verified.
    if (read.file != name)
        return "its signature file is for \"" + read.file + "\", not for \"" + name + "\"";
    if (const std::string why = check_signed_file(file_path, read.size, read.sha256); !why.empty())
        return why;
    // Expiry is inclusive: when now equals expires, the statement is already refused.
    if (read.expires != 0 && now >= read.expires)
        return "its signature expired on " + release_time_text(read.expires);
    *st = read;
    return std::string();
}

const std::string& release_public_key() {
    // Decoded once, on the first call. Hex text that does not decode leaves the key empty, so
    // releases then fail the key-length check.
    static const std::string built_in = [] {
        std::string key;
        release_key_from_hex(release_public_key_hex, &key);
        return key;
    }();
    return g_key_overridden ? g_key_override : built_in;
}

void set_release_public_key(const std::string& key) {
    g_key_override = key;
    g_key_overridden = true;
}

bool release_key_from_hex(std::string_view hex, std::string* key) {
    // Upper-case hex is accepted by lowering a copy, since is_hex takes only lower case; `key` is
    // touched only after the check passes.
    std::string lower(hex);
    for (char& c : lower)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!is_hex(lower, 64)) return false;
    key->resize(32);
    for (size_t k = 0; k < 32; ++k)
        (*key)[k] = static_cast<char>(std::stoi(lower.substr(2 * k, 2), nullptr, 16));
    return true;
}

int64_t release_clock_now() {
    using namespace std::chrono;
    // system_clock counts from the Unix epoch, so this is on the same scale as expires.
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string release_time_text(int64_t t) {
    using namespace std::chrono;
    const sys_seconds s{seconds{t}};
    // floor is used rather than a cast, so times before 1970 land on the right day. For example t
    // = 86399 gives day 0 and 23:59:59, written "1970-01-01 23:59 UTC"; seconds are dropped, not
    // rounded.
    const sys_days day = floor<days>(s);
    const year_month_day ymd{day};
    const hh_mm_ss hms{s - day};
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02u %02d:%02d UTC", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
    return text;
}
