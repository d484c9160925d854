#include "tools/publish.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "files/IO_UTILS.h"
#include "files/chunk_index.h"
#include "files/sha256.h"
#include "files/xmap.h"
#include "manifest/directory.h"
#include "manifest/release_list.h"
#include "manifest/release_sig.h"
#include "manifest/sim_info.h"
#include "manifest/zip_member.h"
#include "platform/plat_errors.h"
#include "platform/plat_files.h"
#include "platform/plat_folders.h"
#include "tools/chunk_store.h"
#include "tools/archive_reuse.h"
#include "tools/release_sign.h"
#include "tools/zip_writer.h"

namespace fs = std::filesystem;

namespace {

// The installer reads a manifest path of 500 characters or more as a fatal error.
constexpr size_t max_manifest_path = 499;

struct release_file {
    std::string rel;  // relative to the release folder, "/" separators
    std::string full; // where it is now
    unsigned mode = 0;
    uint64_t size = 0;
    uint64_t zip_size = 0;
    std::string sig;
    std::string sha256; // when signing
    bool in_history = false;
    bool chunked = false;    // its chunks are in the store, its index still to write
    bool same_index = false; // unchanged: the previous release's index is its index
    chunked_file chunks;
    // The previous release's archive of this path and the signature of its current line, when
    // it has one (not GONE): taken in place of a new archive when the file is the same.
    std::string prev_archive;
    std::string prev_sig;
    bool reused = false; // the archive is the previous release's
};

bool is_sep(char c) {
    return c == ':' || c == '/' || c == '\\';
}

// A name that may stand for a folder on the servers and on the user's disk.
bool folder_name_ok(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.front() == ' ' || name.front() == '\t') return false;
    for (char c : name)
        if (is_sep(c) || c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Why a file cannot be described by a manifest line, or "" when it can.
std::string why_not_travel(const std::string& rel, const std::string& top) {
    for (char c : rel) {
        if (c == '\r' || c == '\n' || c == '\0') return "its name holds a line end";
        if (c == ':' || c == '\\')
            return "its name holds \":\" or \"\\\", which the installer reads as separators";
    }
    if (top.size() + 1 + rel.size() > max_manifest_path)
        return "its path is too long for a manifest line";
    return std::string();
}

// The path under the destination of an entry the installer's reader gave (system separators),
// in the manifest's form: "/" between names, the same on every system.
std::string manifest_rel(const std::string& path) {
    std::string rel = dest_relative(path);
    std::replace(rel.begin(), rel.end(), plat_sep, '/');
    return rel;
}

long long kilobytes(uint64_t bytes) {
    return static_cast<long long>((bytes + 999) / 1000);
}

int rule_use(const std::vector<publish_rule>& rules, const std::string& rel, int* os_type) {
    for (const publish_rule& r : rules) {
        if (publish_pattern_match(r.pattern, rel)) {
            *os_type = r.os_type;
            return r.use_type;
        }
    }
    *os_type = 0;
    return 0;
}

void file_line(std::ostream& m, int use_type, int os_type, int version, long long down,
               long long disk, const std::string& sig, const std::string& path) {
    m << "FILE " << use_type << ' ' << os_type << ' ' << version << ' ' << down << ' ' << disk
      << ' ' << sig << ' ' << path << '\n';
}

// The sizes of a previous manifest's lines as written, per path in line order. The reader
// keeps them as floats, which hold whole kilobytes exactly only up to 2^24 (about 16.8 GB): lines
// written again must take them from here.
using exact_sizes = std::map<std::string, std::deque<std::pair<long long, long long>>>;

void read_exact_sizes(xmap_class& map, exact_sizes& sizes) {
    std::string prefix;
    while (map.mCrt < map.mEnd) {
        if (map.TXT_str_scan_match("DIR", 0)) {
            map.TXT_str_scan_eoln(&prefix);
            to_os_path(prefix);
        } else if (map.TXT_str_scan_match("FILE", 0)) {
            for (int k = 0; k < 3; ++k) // install option, system, release number
                (void)map.TXT_int_scan();
            const long long down = map.TXT_int_scan();
            const long long disk = map.TXT_int_scan();
            std::string sig, file_path;
            map.TXT_str_scan_space(&sig);
            map.TXT_str_scan_eoln(&file_path);
            to_os_path(file_path);
            sizes[prefix + file_path].emplace_back(down, disk);
        } else {
            map.TXT_str_scan_eoln(nullptr);
        }
    }
}

bool read_previous(const std::string& path, sim_info_struct& prev, exact_sizes& sizes,
                   std::ostream& err) {
    std::string text_path = path;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".zip") == 0) {
        const std::string& tmp = plat_temp_folder();
        if (tmp.empty()) {
            err << "publish: no temporary folder to unpack " << path << "\n";
            return false;
        }
        text_path = tmp + "previous directory.txt";
        if (const int e = zip_to_file(path, text_path); e != 0) {
            err << "publish: cannot unpack " << path << " (error " << e << ")\n";
            return false;
        }
    }
    if (text_path.size() >= 500) {
        err << "publish: the path of the previous manifest is too long\n";
        return false;
    }
    xmap_class map(text_path);
    if (!check_manifest_header(map)) {
        err << "publish: " << path << " is not a manifest this installer reads\n";
        return false;
    }
    const char* body = map.mCrt;
    read_manifest_body(map, 0, prev);
    map.mCrt = body;
    read_exact_sizes(map, sizes);
    return true;
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream f(plat_stream_path(path), std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    return !f.fail();
}

// Makes `folder` with the folders above it that are missing; a failure shows when the file in it
// cannot be made. (std::filesystem::create_directories climbs to the drive, which it cannot
// test in the Windows long form "\\?\C:".)
void make_folders(const std::string& folder) {
    if (plat_is_folder(folder.c_str())) return;
    for (size_t k = 1; k <= folder.size(); ++k)
        if (k == folder.size() || folder[k] == '/' || folder[k] == plat_sep)
            (void)plat_mkdir(folder.substr(0, k).c_str()); // fails where a folder is already
}

bool parse_int(const char* s, int* out) {
    const char* end = s + std::char_traits<char>::length(s);
    auto [p, ec] = std::from_chars(s, end, *out);
    return ec == std::errc() && p == end && p != s;
}

// Writes `file`.sig: the statement `st` (release, number and expiry set) with the file's name,
// size and SHA-256, signed with `secret`.
bool write_signature(const std::string& file, release_statement st, const std::string& secret,
                     std::ostream& err) {
    const std::string why = describe_signed_file(file, &st);
    if (!why.empty() || !write_text(file + ".sig", sign_release_statement(st, secret))) {
        err << "publish: cannot sign " << file << (why.empty() ? "" : ": " + why) << "\n";
        return false;
    }
    return true;
}

// Writes `file`.sig for release `name` number `number`, its statement also covering the file
// `covered` (its list line), signed with `secret`.
bool write_signature_covering(const std::string& file, const std::string& covered,
                              const std::string& name, int number, const std::string& secret,
                              std::ostream& err) {
    release_statement st;
    st.release = name;
    st.number = number;
    if (!describe_signed_file(covered, &st).empty()) {
        err << "publish: cannot read " << covered << "\n";
        return false;
    }
    st.list_file = st.file;
    st.list_size = st.size;
    st.list_sha256 = st.sha256;
    return write_signature(file, st, secret, err);
}

} // namespace

bool publish_pattern_match(const std::string& pattern, const std::string& text) {
    // Iterative glob: remembers the last "*" to retry it one character further.
    size_t p = 0, t = 0, star = std::string::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_t = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {
bool port_ok(const std::string& digits) {
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long port = std::stol(digits);
    return port >= 1 && port <= 65535;
}

// A download server as the installer takes it: "host", "host:port", "[IPv6]" or
// "[IPv6]:port", optionally after "https://" (fetched over TLS) or "http://".
bool server_host_ok(std::string host) {
    for (const char* scheme : {"https://", "http://"}) {
        const size_t n = std::char_traits<char>::length(scheme);
        std::string head = host.substr(0, n);
        for (char& c : head)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == scheme) {
            host.erase(0, n);
            break;
        }
    }
    if (host.empty() || host.find_first_of("/\\\r\n \t") != std::string::npos) return false;
    if (host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos || close == 1 ||
            host.find_first_not_of("0123456789abcdefABCDEF:.", 1) != close)
            return false;
        return close + 1 == host.size() ||
               (host[close + 1] == ':' && port_ok(host.substr(close + 2)));
    }
    const size_t colon = host.find(':');
    return colon == std::string::npos || (colon > 0 && port_ok(host.substr(colon + 1)));
}
} // namespace

namespace {

// What the steps of a publication hand on to each other.
struct publication {
    std::string top;                 // first component of every manifest path
    std::string server_dir;          // the path on the servers, "/" at both ends
    std::string release_root;        // the release's folder in the mirror, "/" at its end
    std::string secret;              // the key to sign with; empty: the release goes out unsigned
    sim_info_struct prev;            // the previous release's manifest; empty without one
    exact_sizes prev_sizes;          // its sizes as written
    std::string prev_folder;         // the folder of the previous manifest, separator at its end
    int version = 0;                 // the release number of new lines
    std::vector<release_file> files; // in byte order of their paths
    // With chunking: the mirror's chunk store, the options it needs, and the previous
    // release's indexes by path in the release.
    std::unique_ptr<chunk_store> store;
    uint64_t chunk_min_file = 0;
    struct previous_index {
        chunk_index index;
        std::string sig; // the MD5 of the file it describes, from the previous manifest
    };
    std::map<std::string, previous_index> prev_indexes;
};

// What the histories give: the manifest, the lists a signature covers, and the counts.
struct release_texts {
    std::string manifest; // directory.txt
    std::string list;     // the SHA-256 of every current version (release_list_line)
    std::string exec;     // the executable ones among them (release_exec_line)
    int kept = 0, changed = 0, gone = 0, added = 0;
};

// Checks the options before anything is written, and works out the names and folders of the
// publication and the signing key.
bool validate_options(const publish_options& o, publication* p, std::ostream& err) {
    p->top = o.top.empty() ? o.name : o.top;
    if (!folder_name_ok(o.name)) {
        err << "publish: the release name \"" << o.name << "\" cannot name a folder\n";
        return false;
    }
    if (!folder_name_ok(p->top)) {
        err << "publish: the top folder name \"" << p->top << "\" cannot name a folder\n";
        return false;
    }
    std::string& server_dir = p->server_dir;
    server_dir = o.path;
    if (server_dir.empty() || server_dir.front() != '/') {
        err << "publish: the server path must begin with \"/\"\n";
        return false;
    }
    if (server_dir.back() != '/') server_dir += '/';
    for (size_t k = 1, start = 1; k <= server_dir.size(); ++k) {
        if (k == server_dir.size() || server_dir[k] == '/') {
            const std::string part = server_dir.substr(start, k - start);
            if (part == ".." || part.find_first_of(":\\\r\n") != std::string::npos) {
                err << "publish: the server path \"" << o.path << "\" cannot be a folder\n";
                return false;
            }
            start = k + 1;
        }
    }
    p->release_root = o.out_dir + server_dir + o.name + "/";
    for (const publish_server& s : o.servers) {
        // The reader skips blank lines: a blank description would take the next line.
        if (s.desc.find_first_not_of(" \t") == std::string::npos) {
            err << "publish: the server \"" << s.host
                << "\" needs a description that is not blank (the line beside its button)\n";
            return false;
        }
        if (!server_host_ok(s.host) || s.desc.find_first_of("\r\n") != std::string::npos) {
            err << "publish: the server \"" << s.host << "\" cannot go into a server list\n";
            return false;
        }
    }
    if (!o.sign_key.empty()) {
        if (const std::string why = load_secret_key(o.sign_key, &p->secret); !why.empty()) {
            err << "publish: " << why << "\n";
            return false;
        }
        if (o.valid_days < 1) {
            err << "publish: the server list must stay valid for at least one day\n";
            return false;
        }
    }
    std::error_code ec;
    if (!fs::is_directory(plat_stream_path(o.release_dir), ec)) {
        err << "publish: " << o.release_dir << " is not a folder\n";
        return false;
    }
    return true;
}

// Reads the previous manifest, when there is one, and works out the release number.
bool read_previous_release(const publish_options& o, publication* p, std::ostream& err) {
    if (!o.previous.empty() && !read_previous(o.previous, p->prev, p->prev_sizes, err))
        return false;
    const size_t sep = o.previous.find_last_of(plat_sep == '/' ? "/" : "/\\");
    if (sep != std::string::npos) p->prev_folder = o.previous.substr(0, sep + 1);
    p->version = o.version;
    if (p->version == 0) {
        p->version = 1;
        for (const file_history_struct& h : p->prev.files)
            for (const file_version_struct& v : h.versions)
                p->version = std::max(p->version, v.version_num + 1);
    }
    return true;
}

// The files of the release, in byte order of their paths; those that cannot travel are named
// on `out` and left out. A folder that may not be read is passed over, and a link to a folder is
// not followed (it may lead back up the tree). The folders are listed by the platform layer:
// std::filesystem's directory iterator, on MinGW, lists the working folder in place of one whose
// path is 260 characters or longer.
bool collect_files(const publish_options& o, publication* p, std::ostream& out, std::ostream& err) {
    // The folders still to list: where each is, and its path in the release ("" or ending
    // in "/", the manifest's separator on every system).
    std::vector<std::pair<std::string, std::string>> folders{{o.release_dir, ""}};
    std::vector<plat_dir_entry> entries;
    while (!folders.empty()) {
        const auto [folder, folder_rel] = std::move(folders.back());
        folders.pop_back();
        if (const int e = plat_list_folder(folder.c_str(), &entries); e != 0) {
            if (e == plat_err_access && !folder_rel.empty()) continue;
            err << "publish: cannot list " << folder << ": " << plat_error_text(e) << "\n";
            return false;
        }
        const bool ends_in_sep =
            !folder.empty() && (folder.back() == '/' || folder.back() == plat_sep);
        const std::string base = ends_in_sep ? folder : folder + plat_sep;
        for (const plat_dir_entry& entry : entries) {
            if (entry.name == "." || entry.name == "..") continue;
            const std::string full = base + entry.name;
            const std::string rel = folder_rel + entry.name;
            if (entry.is_folder) {
                if (plat_kind_of(full.c_str()) != plat_kind::link)
                    folders.emplace_back(full, rel + "/");
                continue;
            }
            const fs::path path = plat_stream_path(full);
            std::error_code ec;
            const fs::file_status status = fs::status(path, ec);
            if (!fs::is_regular_file(status)) {
                out << "left out: " << rel << " (not a regular file)\n";
                continue;
            }
            release_file f;
            f.rel = rel;
            f.full = full;
            f.size = fs::file_size(path, ec);
            f.mode = static_cast<unsigned>(status.permissions()) & 07777;
            if (f.size == 0) {
                out << "left out: " << rel
                    << " (empty: an empty file has no signature and no archive to unpack)\n";
                continue;
            }
            if (const std::string why = why_not_travel(rel, p->top); !why.empty()) {
                out << "left out: " << rel << " (" << why << ")\n";
                continue;
            }
            p->files.push_back(std::move(f));
        }
    }
    std::sort(p->files.begin(), p->files.end(),
              [](const release_file& a, const release_file& b) { return a.rel < b.rel; });
    return true;
}

// The chunk store's folder, beside the release folders of the mirror; the indexes name it
// relative to the release's folder.
constexpr const char* chunk_store_name = "chunks";
constexpr const char* chunk_store_field = "../chunks/";
// An index read back is refused beyond these; they pass any index the publisher writes.
constexpr uint64_t max_indexed_file = uint64_t{1} << 40;
constexpr uint64_t max_index_bytes = uint64_t{1} << 30;

// Where the index of `f` lies: beside its archive.
std::string index_path(const publication& p, const release_file& f) {
    return p.release_root + p.top + "/" + f.rel + ".cidx";
}

// Where the delta index of `f` against the version of MD5 `base_sig` lies: beside its index.
// An installer holding that version knows its name from the manifests.
constexpr const char* delta_suffix = ".cidd";
std::string delta_path(const publication& p, const release_file& f, const std::string& base_sig) {
    return p.release_root + p.top + "/" + f.rel + "." + base_sig + delta_suffix;
}

// 32 lowercase hexadecimal digits, as the publisher writes an MD5.
bool md5_hex_ok(const std::string& sig) {
    return sig.size() == 32 && std::all_of(sig.begin(), sig.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Reads the file at `path` into `text` when it is at most `cap` bytes; false when not.
bool read_small_file(const std::string& path, uint64_t cap, std::string* text) {
    int64_t size = 0;
    if (plat_file_size(path.c_str(), &size) != 0 || static_cast<uint64_t>(size) > cap) return false;
    std::ifstream f(plat_stream_path(path), std::ios::binary);
    text->assign(static_cast<size_t>(size), '\0');
    f.read(text->data(), size);
    return !f.fail();
}

// Opens the mirror's chunk store, when chunking, and takes into it the chunks of the previous
// release's indexes, found beside its archives when the previous manifest given lies in its
// release's folder of the same mirror.
bool open_chunk_store(const publish_options& o, publication* p, std::ostream& err) {
    if (!o.chunks) return true;
    std::string lower = o.name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == chunk_store_name) {
        err << "publish: a release named \"" << o.name
            << "\" would share its folder with the chunk store; choose another name, or publish "
               "with --no-chunks\n";
        return false;
    }
    if (!cdc_params_ok(o.chunk_sizes)) {
        err << "publish: the chunk sizes " << o.chunk_sizes.min_size << ","
            << o.chunk_sizes.avg_size << "," << o.chunk_sizes.max_size << " cannot be used\n";
        return false;
    }
    const std::string folder = o.out_dir + p->server_dir + chunk_store_name;
    make_folders(folder);
    if (!plat_is_folder(folder.c_str())) {
        err << "publish: cannot make the chunk store " << folder << "\n";
        return false;
    }
    p->store = std::make_unique<chunk_store>(folder + "/", o.chunk_sizes, o.chunk_hash_bytes);
    p->chunk_min_file = o.chunk_min_file;
    for (const file_history_struct& h : p->prev.files) {
        const file_version_struct& last = h.versions.back();
        if (last.sig_want == "GONE") continue;
        std::string path = last.path;
        std::replace(path.begin(), path.end(), plat_sep, '/');
        std::string bytes;
        chunk_index index;
        if (!read_small_file(p->prev_folder + path + ".cidx", max_index_bytes, &bytes) ||
            !chunk_index_decode(bytes, max_indexed_file, &index).empty())
            continue; // that file goes out whole to the installers that hold it
        p->store->add_known(index);
        p->prev_indexes[manifest_rel(last.path)] = {std::move(index), last.sig_want};
    }
    return true;
}

// Stores the chunks of `f` when chunking and it is large enough; removes an index of an earlier
// publication beside its archive, which no longer describes it. Only `f` and the store (which
// is safe from several threads) change: files may be chunked at the same time.
std::string chunk_file(const publication& p, release_file& f) {
    const std::string index = index_path(p, f);
    if (const int e = plat_unlink(index.c_str());
        e != 0 && e != plat_err_not_found && e != plat_err_path_not_found)
        return "cannot remove " + index + ": " + plat_error_text(e);
    if (!p.store || f.size < p.chunk_min_file) return std::string();
    // A file the previous release had as it is, cut the same way, keeps that release's index
    // when its chunks are in the store: cutting it again would give the same index.
    if (const auto prev = p.prev_indexes.find(f.rel);
        f.reused && prev != p.prev_indexes.end() && prev->second.sig == f.sig &&
        prev->second.index.file_size == f.size &&
        prev->second.index.hash_bytes == p.store->hash_bytes() &&
        prev->second.index.params.min_size == p.store->params().min_size &&
        prev->second.index.params.avg_size == p.store->params().avg_size &&
        prev->second.index.params.max_size == p.store->params().max_size &&
        prev->second.index.store == chunk_store_field && p.store->holds(prev->second.index)) {
        f.same_index = true;
        return std::string();
    }
    f.chunked = true;
    return p.store->add_file(f.full, &f.chunks);
}

// Removes the delta indexes an earlier publication of this release left beside the archives of
// its files ("<file>.<MD5>.cidd"): they may be against another base than this publication's
// previous release, or for a file that has no index any more.
bool remove_old_deltas(const publication& p, std::ostream& err) {
    std::map<std::string, std::set<std::string>> names; // by folder
    for (const release_file& f : p.files) {
        const std::string path = p.release_root + p.top + "/" + f.rel;
        const size_t slash = path.rfind('/');
        names[path.substr(0, slash + 1)].insert(path.substr(slash + 1));
    }
    const size_t tail = 1 + 32 + std::char_traits<char>::length(delta_suffix); // ".<MD5>.cidd"
    for (const auto& [folder, files] : names) {
        std::vector<plat_dir_entry> entries;
        if (const int e = plat_list_folder(folder.c_str(), &entries); e != 0) {
            err << "publish: cannot list " << folder << ": " << plat_error_text(e) << "\n";
            return false;
        }
        for (const plat_dir_entry& e : entries) {
            const std::string& n = e.name;
            if (e.is_folder || n.size() <= tail || n[n.size() - tail] != '.' ||
                n.compare(n.size() - tail + 33, std::string::npos, delta_suffix) != 0 ||
                !md5_hex_ok(n.substr(n.size() - tail + 1, 32)) ||
                files.count(n.substr(0, n.size() - tail)) == 0)
                continue;
            const std::string path = folder + n;
            if (const int why = plat_unlink(path.c_str());
                why != 0 && why != plat_err_not_found && why != plat_err_path_not_found) {
                err << "publish: cannot remove " << path << ": " << plat_error_text(why) << "\n";
                return false;
            }
        }
    }
    return true;
}

// What an installer holding the previous version of a file fetches to update it by chunks.
struct chunk_update {
    uint64_t whole = 0; // the file's archive
    uint64_t bytes = 0; // the index or delta index, and the chunks not in the previous version
    uint64_t fresh = 0, chunks = 0;
    void add(const chunk_update& u) {
        whole += u.whole;
        bytes += u.bytes;
        fresh += u.fresh;
        chunks += u.chunks;
    }
};

chunk_update update_from(const chunk_index& prev, const chunk_index& now, uint64_t index_bytes) {
    const unsigned n = std::min(prev.hash_bytes, now.hash_bytes);
    auto key = [n](const chunk_entry& c) {
        chunk_hash h = c.hash;
        std::fill(h.begin() + n, h.end(), uint8_t{0});
        return std::pair{h, c.length};
    };
    std::set<std::pair<chunk_hash, uint32_t>> held;
    for (const chunk_entry& c : prev.chunks)
        held.insert(key(c));
    chunk_update u;
    u.bytes = index_bytes;
    u.chunks = now.chunks.size();
    std::set<std::pair<chunk_hash, uint32_t>> fetched;
    for (const chunk_entry& c : now.chunks) {
        if (held.count(key(c)) != 0) continue;
        ++u.fresh;
        if (fetched.insert(key(c)).second) u.bytes += c.stored_length; // fetched once
    }
    return u;
}

// Writes the index of every chunked file, now that every pack is finished, and for each changed
// since the previous release, its delta index against the previous version when that was cut
// the same way; tells what an update by chunks would take.
bool write_chunk_indexes(const publication& p, std::ostream& out, std::ostream& err) {
    if (!p.store) return true;
    chunk_update total;
    uint64_t indexed = 0, new_chunks = 0, new_bytes = 0;
    std::set<std::string> packs;
    for (const release_file& f : p.files) {
        if (f.same_index) {
            const std::string path = index_path(p, f);
            if (!write_text(path, chunk_index_encode(p.prev_indexes.at(f.rel).index))) {
                err << "publish: " << f.rel << ": cannot write " << path << "\n";
                return false;
            }
            ++indexed;
            continue;
        }
        if (!f.chunked) continue;
        if (f.chunks.size != f.size) {
            err << "publish: " << f.full << " changed while it was published\n";
            return false;
        }
        chunk_index index;
        const std::string path = index_path(p, f);
        std::string why = p.store->index_of(f.chunks, chunk_store_field, &index);
        const std::string bytes = why.empty() ? chunk_index_encode(index) : std::string();
        if (why.empty() && !write_text(path, bytes)) why = "cannot write " + path;
        if (!why.empty()) {
            err << "publish: " << f.rel << ": " << why << "\n";
            return false;
        }
        ++indexed;
        new_chunks += f.chunks.new_chunks;
        new_bytes += f.chunks.new_bytes;
        if (!f.chunks.pack.empty()) packs.insert(f.chunks.pack);
        const auto prev = p.prev_indexes.find(f.rel);
        if (prev == p.prev_indexes.end() || prev->second.index.file_sha256 == index.file_sha256)
            continue;
        const chunk_index& base = prev->second.index;
        uint64_t index_bytes = bytes.size();
        // The installer cuts its copy of the previous version with the sizes of the new index
        // and must find the base's chunks again.
        if (base.params.min_size == index.params.min_size &&
            base.params.avg_size == index.params.avg_size &&
            base.params.max_size == index.params.max_size && base.hash_bytes == index.hash_bytes &&
            md5_hex_ok(prev->second.sig) && !index.chunks.empty()) {
            const std::string delta = chunk_delta_encode(chunk_delta_make(base, index));
            const std::string dpath = delta_path(p, f, prev->second.sig);
            if (!write_text(dpath, delta)) {
                err << "publish: " << f.rel << ": cannot write " << dpath << "\n";
                return false;
            }
            index_bytes = delta.size();
        }
        chunk_update u = update_from(base, index, index_bytes);
        u.whole = f.zip_size;
        total.add(u);
        out << "chunks: " << f.rel << ": whole file " << u.whole << " bytes, chunk update "
            << u.bytes << " bytes (" << u.fresh << " of " << u.chunks << " chunks new) pack "
            << (f.chunks.pack.empty() ? "-" : f.chunks.pack) << "\n";
    }
    if (!p.prev_indexes.empty())
        out << "chunks: total: whole files " << total.whole << " bytes, chunk updates "
            << total.bytes << " bytes (" << total.fresh << " of " << total.chunks
            << " chunks new)\n";
    out << "chunks: " << indexed << " files indexed, new chunks " << new_chunks << " (" << new_bytes
        << " bytes), new packs " << packs.size() << "\n";
    return true;
}

// Names for each file the previous release's archive of its path: where a mirror folder
// holds the previous manifest, `<that folder>/<path in the manifest>.zip`. The current line of
// a path is the last of the last history that carries it, as the histories carry on below.
void find_previous_archives(publication* p) {
    std::map<std::string, const file_version_struct*> current;
    for (const file_history_struct& h : p->prev.files)
        current[manifest_rel(h.versions.front().path)] = &h.versions.back();
    for (release_file& f : p->files) {
        const auto found = current.find(f.rel);
        if (found == current.end() || found->second->sig_want == "GONE") continue;
        f.prev_archive = p->prev_folder + found->second->path + ".zip";
        f.prev_sig = found->second->sig_want;
    }
}

// Takes the previous release's archive of `f` when the file is what that release published
// (the same MD5 as its current line) and the archive is its own: one member of the file's
// name, size, CRC and mode. True when taken, with `f`'s digests filled; any doubt leaves the
// archive to be made anew.
bool reuse_archive(const publication& p, release_file& f, const std::string& zip_path,
                   const std::string& member) {
    zip_member_record prev;
    if (!read_only_member(f.prev_archive, &prev) || prev.name != member || prev.size != f.size ||
        !prev.made_on_unix || prev.mode != f.mode)
        return false;
    file_digests d;
    uint32_t crc = 0;
    if (!digest_file(f.full, !p.secret.empty(), &d, &crc).empty() || d.md5 != f.prev_sig ||
        d.size != prev.size || crc != prev.crc || !take_archive(f.prev_archive, zip_path).empty())
        return false;
    f.sig = d.md5;
    f.sha256 = d.sha256;
    f.reused = true;
    return true;
}

// Puts the archive of `f` into the mirror, the previous release's or a new one, taking the
// file's signature and sizes (and its SHA-256 when signing) on the way. Runs on any thread:
// changes `f` only. Empty string on success, else what failed.
std::string put_archive(const publication& p, release_file& f) {
    const std::string zip_path = p.release_root + p.top + "/" + f.rel + ".zip";
    const std::string member = f.rel.substr(f.rel.rfind('/') + 1); // the file's own name
    if (f.prev_archive.empty() || !reuse_archive(p, f, zip_path, member)) {
        file_digests d;
        const std::string failure =
            zip_one_file(zip_path, f.full, member, f.mode, !p.secret.empty(), &d);
        if (!failure.empty()) return failure;
        f.size = d.size;
        f.sig = d.md5;
        f.sha256 = d.sha256;
    }
    std::error_code ec;
    f.zip_size = fs::file_size(plat_stream_path(zip_path), ec);
    return std::string();
}

// Runs `work(k)` for every k below `count` on `threads` threads (at least one), each taking the
// next k as it is free.
template <typename Work> void run_on_threads(size_t count, unsigned threads, const Work& work) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t k = next++; k < count; k = next++)
            work(k);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::min<size_t>(std::max(threads, 1u), count); ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool)
        t.join();
}

// Puts every file's archive into the mirror, the files spread over the threads asked for (by
// default one per processor). Nothing written depends on the order in which they finish; a
// failure is reported for the first failing file in path order, as when the files were taken
// one after the other, and once it has failed no file after it is started.
bool archive_files(const publish_options& o, publication* p, std::ostream& err) {
    find_previous_archives(p);
    std::string made;
    for (const release_file& f : p->files) {
        const std::string zip_path = p->release_root + p->top + "/" + f.rel + ".zip";
        const std::string folder = zip_path.substr(0, zip_path.rfind('/'));
        if (folder != made) make_folders(folder);
        made = folder;
    }
    std::vector<std::string> failures(p->files.size());
    std::atomic<size_t> first_failed{p->files.size()};
    const unsigned threads =
        o.threads > 0 ? static_cast<unsigned>(o.threads) : std::thread::hardware_concurrency();
    run_on_threads(p->files.size(), threads, [&](size_t k) {
        if (k > first_failed) return;
        failures[k] = put_archive(*p, p->files[k]);
        if (failures[k].empty()) failures[k] = chunk_file(*p, p->files[k]);
        if (failures[k].empty()) return;
        size_t seen = first_failed; // lowered to k unless a lower one failed
        while (k < seen && !first_failed.compare_exchange_weak(seen, k)) {
        }
    });
    if (first_failed < p->files.size()) {
        err << "publish: " << failures[first_failed] << "\n";
        return false;
    }
    return true;
}

// Carries the previous histories forward into the manifest: an unchanged file keeps its lines,
// a changed one gets a new line after them, one no longer in the release a GONE line; files
// without a history follow. A signed release must have every current version in the release.
bool carry_histories(const publish_options& o, publication* p, release_texts* t,
                     std::ostream& err) {
    const std::string& top = p->top;
    std::vector<release_file>& files = p->files;
    // Histories carry on by the path under the destination, whatever the old top folder.
    std::map<std::string, size_t> by_rel;
    for (size_t k = 0; k < files.size(); ++k)
        by_rel[files[k].rel] = k;
    std::map<std::string, size_t> last_history;
    for (size_t k = 0; k < p->prev.files.size(); ++k)
        last_history[manifest_rel(p->prev.files[k].versions.front().path)] = k;

    std::ostringstream m;
    m << "I\n810 version\nINSTALLER\n";
    // The per-file list follows the histories as the installer reads them: one line for the
    // current version of each, unless it is GONE. The flag list names those of them that are
    // executable, in the same order.
    std::ostringstream list_text, exec_text;
    std::string unlisted;
    auto list_current = [&](const std::string& sig, const std::string& path,
                            const std::string& rel) {
        if (sig == "GONE") return;
        const auto found = by_rel.find(rel);
        if (found == by_rel.end() || files[found->second].sig != sig) {
            unlisted = path;
            return;
        }
        list_text << release_list_line(files[found->second].sha256, sig, path);
        if ((files[found->second].mode & 0111) != 0) exec_text << release_exec_line(path);
    };
    for (size_t k = 0; k < p->prev.files.size(); ++k) {
        const file_history_struct& h = p->prev.files[k];
        const std::string rel = manifest_rel(h.versions.front().path);
        const std::string path = top + "/" + rel;
        for (const file_version_struct& v : h.versions) {
            // Every line the reader kept was counted under its path, in the same order.
            std::deque<std::pair<long long, long long>>& q = p->prev_sizes[v.path];
            long long down = static_cast<long long>(v.down_size);
            long long disk = static_cast<long long>(v.disk_size);
            if (!q.empty()) {
                std::tie(down, disk) = q.front();
                q.pop_front();
            }
            file_line(m, v.use_type, v.os_type, v.version_num, down, disk, v.sig_want, path);
        }
        const file_version_struct& last = h.versions.back();
        if (last_history[rel] != k) {
            list_current(last.sig_want, path, rel);
            continue;
        }
        const auto found = by_rel.find(rel);
        if (found != by_rel.end()) {
            release_file& f = files[found->second];
            f.in_history = true;
            list_current(f.sig, path, rel);
            if (f.sig == last.sig_want) {
                ++t->kept;
                continue;
            }
            int os_type = 0;
            const int use_type = rule_use(o.rules, rel, &os_type);
            file_line(m, use_type, os_type, p->version, kilobytes(f.zip_size), kilobytes(f.size),
                      f.sig, path);
            ++t->changed;
        } else if (last.sig_want != "GONE") {
            file_line(m, last.use_type, last.os_type, p->version, 0, 0, "GONE", path);
            ++t->gone;
        }
    }
    for (const release_file& f : files) {
        if (f.in_history) continue;
        int os_type = 0;
        const int use_type = rule_use(o.rules, f.rel, &os_type);
        file_line(m, use_type, os_type, p->version, kilobytes(f.zip_size), kilobytes(f.size), f.sig,
                  top + "/" + f.rel);
        list_current(f.sig, top + "/" + f.rel, f.rel);
        ++t->added;
    }
    if (!p->secret.empty() && !unlisted.empty()) {
        err << "publish: cannot sign: the previous manifest leaves " << unlisted
            << " at a version that is not in the release\n";
        return false;
    }
    t->manifest = m.str();
    t->list = list_text.str();
    t->exec = exec_text.str();
    return true;
}

// Writes the zipped manifest and the server list.
bool write_mirror(const publish_options& o, const publication& p, const release_texts& t,
                  std::ostream& out, std::ostream& err) {
    zip_entry manifest;
    manifest.name = "directory.txt";
    manifest.data = t.manifest;
    if (const std::string failure = write_zip(p.release_root + "directory.txt.zip", {manifest});
        !failure.empty()) {
        err << "publish: " << failure << "\n";
        return false;
    }

    std::ostringstream list;
    list << "I\n820 version\nSERVERS\nBETA " << o.name << "\nFINAL " << o.name << "\n";
    for (const publish_server& s : o.servers)
        list << "SERVER " << s.host << "\n" << p.server_dir << "\n" << s.desc << "\n";
    list << "ENDOFLIST\n";
    if (!write_text(o.out_dir + "/serverlist.txt", list.str())) {
        err << "publish: cannot write " << o.out_dir << "/serverlist.txt\n";
        return false;
    }
    if (o.servers.empty()) out << "note: the server list names no server\n";
    return true;
}

// Signs the manifest, the lists and the server list; unsigned, removes the signatures of an
// earlier signed publication, which no longer match the files just written.
bool sign_mirror(const publish_options& o, const publication& p, const release_texts& t,
                 std::ostream& out, std::ostream& err) {
    const std::string& release_root = p.release_root;
    if (p.secret.empty()) {
        std::error_code ec;
        for (const std::string& old :
             {o.out_dir + "/serverlist.txt.sig", release_root + "directory.txt.zip.sig",
              release_root + release_list_name, release_root + release_exec_name,
              release_root + release_exec_sig_name})
            if (fs::remove(plat_stream_path(old), ec))
                out << "removed " << old << ", which no longer matches\n";
        return true;
    }
    const std::string manifest_path = release_root + "directory.txt.zip";
    const std::string list_path = release_root + release_list_name;
    const std::string exec_path = release_root + release_exec_name;
    for (const auto& [path, text] : {std::pair{list_path, t.list}, std::pair{exec_path, t.exec}}) {
        if (!write_text(path, text)) {
            err << "publish: cannot write " << path << "\n";
            return false;
        }
    }
    // The manifest's statement covers the per-file list. The flag list has a signature file of
    // its own, which installers that know no flag list never fetch; its statement covers the
    // manifest it belongs to.
    if (!write_signature_covering(manifest_path, list_path, o.name, p.version, p.secret, err) ||
        !write_signature_covering(exec_path, manifest_path, o.name, p.version, p.secret, err))
        return false;
    release_statement list_st;
    list_st.release = o.name;
    list_st.number = p.version;
    const int64_t now = o.sign_time != 0 ? o.sign_time : release_clock_now();
    list_st.expires = now + int64_t{86400} * o.valid_days;
    if (!write_signature(o.out_dir + "/serverlist.txt", list_st, p.secret, err)) return false;
    out << "signed with " << o.sign_key << "; the server list's signature expires on "
        << release_time_text(list_st.expires) << "\n";
    return true;
}

} // namespace

int publish_release(const publish_options& o, std::ostream& out, std::ostream& err) {
    publication p;
    release_texts t;
    if (!validate_options(o, &p, err) || !read_previous_release(o, &p, err) ||
        !open_chunk_store(o, &p, err) || !collect_files(o, &p, out, err) ||
        !archive_files(o, &p, err) || !remove_old_deltas(p, err) ||
        !write_chunk_indexes(p, out, err) || !carry_histories(o, &p, &t, err) ||
        !write_mirror(o, p, t, out, err) || !sign_mirror(o, p, t, out, err))
        return 1;
    out << "published " << o.name << " (release number " << p.version << "): " << p.files.size()
        << " files, " << t.added << " new, " << t.changed << " changed, " << t.kept
        << " unchanged, " << t.gone << " gone\n";
    const auto reused = std::count_if(p.files.begin(), p.files.end(),
                                      [](const release_file& f) { return f.reused; });
    if (reused > 0)
        out << reused << " unchanged files' archives taken from " << p.prev_folder << "\n";
    return 0;
}

std::string publish_usage() {
    return R"(usage: publish [options] RELEASE_DIR NAME OUT_DIR

Publishes the release in RELEASE_DIR under the name NAME as a mirror folder OUT_DIR that any
web server can serve, both as the server-list host and as a download server:

  OUT_DIR/serverlist.txt                     the release name and the download servers
  OUT_DIR<PATH>NAME/directory.txt.zip        the manifest, zipped
  OUT_DIR<PATH>NAME/<TOP>/<file>.zip         one archive per file, the file as its only
                                             member with its Unix mode (execute bits) kept
  OUT_DIR<PATH>NAME/<TOP>/<file>.cidx        the chunk index of a file of 1 MiB or more:
                                             where it is cut into chunks, and where each
                                             chunk lies in the chunk store
  OUT_DIR<PATH>NAME/<TOP>/<file>.<MD5>.cidd  its delta index against the previous release's
                                             version of the file, of MD5 <MD5>
  OUT_DIR<PATH>chunks/<SHA-256>.pack         the chunk store, shared by the releases of the
                                             mirror: each chunk once, compressed on its own

Every file gets a manifest line with its install option, target system, release number,
zipped and installed size in kilobytes (of 1000 bytes) and MD5 signature. Given the previous
release's manifest, histories carry on: an unchanged file keeps its lines, a changed file gets
a new line after its old ones, and a file no longer in the release gets a GONE line, so that
the installer deletes it and recognises the copies it installed earlier.

An installer holding an earlier version of a large file fetches its index and only the chunks
it lacks. With --previous naming the directory.txt(.zip) in the previous release's folder of
the same mirror, the chunks of that release are not stored again, each changed file whose
previous version has an index cut the same way gets a delta index against that version (much
smaller than the index for a few edits; an installer holding exactly that version fetches it
in place of the index), and the output tells, for every changed file, what an update by chunks
takes ("chunks: PATH: whole file W bytes, chunk update C bytes (N of M chunks new) pack NAME",
C counting the delta index, or the index when there is none), then the totals.

A file that deflating would hardly shrink (packed or already compressed data) is stored in
its archive as it is, which every unzip reads, and costs little more than its reading.

Empty files are left out (an empty file has no signature on disk and an archive without data
cannot be unpacked), as are files whose names hold ":" or "\" (separators to the installer)
or a line end; each is named on the output.

options:
  --previous FILE        the previous release's directory.txt or directory.txt.zip; when
                         FILE lies in that release's mirror folder, the archive of a file
                         that has not changed is taken from there (a hard link, else a
                         copy) instead of being zipped again
  --server HOST DESC     a download server for the server list (repeatable); HOST is
                         host, host:port or [IPv6]:port, with https:// in front for a
                         server reached over TLS; DESC is the line shown beside its button
                         (not blank)
  --path PATH            path on every server under which releases lie (default "/")
  --top NAME             first component of every manifest path (default: the release name)
  --version N            release number of the new lines (default: the previous highest
                         plus one, else 1)
  --rule PATTERN USE OS  files whose path in the release matches PATTERN ("*" any run of
                         characters, "?" one) get install option USE (0-6; 0 base, 1 world
                         scenery by sector, 5 internet) and system OS (0 every system,
                         1 Macintosh, 2 Windows, 3 Linux); first match wins, default 0 0
  --sign-key KEYFILE     signs the release with the secret key KEYFILE (tools/keygen):
                         writes serverlist.txt.sig, NAME/directory.txt.zip.sig and the
                         per-file SHA-256 list NAME/directory.sha256 it covers, and the
                         list of executable files NAME/directory.exec with its own
                         NAME/directory.exec.sig. The statements carry the release number
                         above, which installers keep per folder: never publish a lower one
                         than the last release's
  --valid-days N         the server list's signature expires N days from now (default 30):
                         publish again before then, or installers refuse the list
  --no-chunks            publish every file only as its archive: no chunk index, no store
                         (indexes of an earlier publication of this release are removed)
  --chunk-sizes MIN,AVG,MAX
                         the sizes chunks are cut to (default 512,2048,8192): AVG a power
                         of two from 256, MIN at least 64 and below AVG, MAX above AVG and at
                         most 67108864
  --chunk-min-file BYTES files of at least BYTES bytes get a chunk index (default 1048576)
  --chunk-hash-bytes N   how much of each chunk's SHA-256 an index keeps, 8 to 32 (default
                         8): less makes indexes smaller, which updates fetch first
  --threads N            files zipped at once (default: one per processor)
  --help                 this text

exit status: 0 published, 1 failed, 2 bad command line
)";
}

int publish_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    publish_options o;
    std::vector<std::string> positional;
    auto bad = [&](const std::string& why) {
        err << "publish: " << why << "\n(publish --help explains the options)\n";
        return 2;
    };
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        const int left = argc - 1 - k;
        if (a == "--help" || a == "-h") {
            out << publish_usage();
            return 0;
        } else if (a == "--previous" || a == "--path" || a == "--top" || a == "--version" ||
                   a == "--sign-key" || a == "--valid-days" || a == "--threads") {
            if (left < 1) return bad(a + " needs a value");
            const char* value = argv[++k];
            if (a == "--previous") o.previous = value;
            if (a == "--path") o.path = value;
            if (a == "--top") o.top = value;
            if (a == "--version" && (!parse_int(value, &o.version) || o.version < 1))
                return bad("--version needs a whole number from 1");
            if (a == "--sign-key") o.sign_key = value;
            if (a == "--valid-days" &&
                (!parse_int(value, &o.valid_days) || o.valid_days < 1 || o.valid_days > 3650))
                return bad("--valid-days needs a whole number from 1 to 3650");
            if (a == "--threads" &&
                (!parse_int(value, &o.threads) || o.threads < 1 || o.threads > 1024))
                return bad("--threads needs a whole number from 1 to 1024");
        } else if (a == "--no-chunks") {
            o.chunks = false;
        } else if (a == "--chunk-sizes") {
            if (left < 1) return bad(a + " needs a value");
            const std::string v = argv[++k];
            cdc_params c;
            const char* at = v.data();
            const char* end = v.data() + v.size();
            bool ok = true;
            for (uint32_t* n : {&c.min_size, &c.avg_size, &c.max_size}) {
                const auto [next, ec] = std::from_chars(at, end, *n);
                ok = ok && ec == std::errc() && next != at;
                at = next;
                if (n != &c.max_size) ok = ok && at != end && *at++ == ',';
            }
            if (!ok || at != end || !cdc_params_ok(c))
                return bad("--chunk-sizes needs MIN,AVG,MAX: AVG a power of two from 256, MIN "
                           "from 64 and below AVG, MAX above AVG and at most 67108864");
            o.chunk_sizes = c;
        } else if (a == "--chunk-min-file") {
            if (left < 1) return bad(a + " needs a value");
            const std::string v = argv[++k];
            const auto [next, ec] =
                std::from_chars(v.data(), v.data() + v.size(), o.chunk_min_file);
            if (ec != std::errc() || next != v.data() + v.size() || v.empty())
                return bad("--chunk-min-file needs a number of bytes");
        } else if (a == "--chunk-hash-bytes") {
            if (left < 1) return bad(a + " needs a value");
            int n = 0;
            if (!parse_int(argv[++k], &n) || n < 8 || n > static_cast<int>(chunk_hash_max))
                return bad("--chunk-hash-bytes needs a whole number from 8 to 32");
            o.chunk_hash_bytes = static_cast<unsigned>(n);
        } else if (a == "--server") {
            if (left < 2) return bad("--server needs HOST and DESC");
            o.servers.push_back({argv[k + 1], argv[k + 2]});
            k += 2;
        } else if (a == "--rule") {
            if (left < 3) return bad("--rule needs PATTERN, USE and OS");
            publish_rule r;
            r.pattern = argv[k + 1];
            if (!parse_int(argv[k + 2], &r.use_type) || r.use_type < 0 || r.use_type > 6)
                return bad("the install option of --rule is 0 to 6");
            if (!parse_int(argv[k + 3], &r.os_type) || r.os_type < 0 || r.os_type > 3)
                return bad("the system of --rule is 0 to 3");
            o.rules.push_back(r);
            k += 3;
        } else if (a.size() > 1 && a[0] == '-') {
            return bad("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 3) return bad("RELEASE_DIR, NAME and OUT_DIR are needed");
    o.release_dir = positional[0];
    o.name = positional[1];
    o.out_dir = positional[2];
    return publish_release(o, out, err);
}
