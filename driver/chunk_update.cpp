#include "driver/chunk_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include <zstd.h>

#include "driver/driver_state.h"
#include "driver/next.h"
#include "files/IO_UTILS.h"
#include "files/chunk_index.h"
#include "files/chunker.h"
#include "jobs/HL_THREAD.h"
#include "log/hl_log.h"
#include "manifest/directory.h"
#include "manifest/manifest_state.h"
#include "manifest/sim_info.h"
#include "net/http.h"
#include "platform/plat_files.h"
#include "platform/plat_system.h"
#include "state/stg.h"

namespace {

// Neighbouring ranges of a pack closer than this are asked for as one: the bytes between cost
// less than another request and its answer's header.
constexpr uint64_t merge_gap = 1024;

// One request's answer is held in memory until its chunks are checked and written out.
constexpr uint64_t max_range_bytes = uint64_t{4} << 20;

// What a request costs beyond its bytes, for weighing chunks against the whole archive.
constexpr uint64_t request_overhead = 400;

// An index larger than this share of its file (plus a little) is refused unread.
uint64_t index_cap(uint64_t file_bytes) {
    return file_bytes / 16 + (uint64_t{64} << 10);
}

// A chunk is known by its hash and its length.
struct chunk_key {
    chunk_hash hash{};
    uint32_t length = 0;
    bool operator==(const chunk_key& o) const { return length == o.length && hash == o.hash; }
};

struct chunk_key_hash {
    size_t operator()(const chunk_key& k) const {
        uint64_t h = 0;
        std::memcpy(&h, k.hash.data(), sizeof h);
        return static_cast<size_t>(h ^ (uint64_t{k.length} * 0x9e3779b97f4a7c15ULL));
    }
};

chunk_key key_of(const chunk_entry& c) {
    return {c.hash, c.length};
}

// Where the new file's chunk comes from when it is put together.
struct chunk_source {
    enum class from : uint8_t { old_file, spill } kind = from::old_file;
    uint32_t spill = 0; // index into g_spills
    uint64_t offset = 0;
};

// The files of fetched chunks of this install: a chunk fetched for one file is taken from
// there by every other file that needs it.
std::vector<std::string> g_spills;
std::unordered_map<chunk_key, chunk_source, chunk_key_hash> g_fetched;
// The chunks a running update has planned to fetch, by entry: another file that needs one
// waits for it instead of asking again.
std::unordered_map<chunk_key, int, chunk_key_hash> g_claimed;

// Cutting the file on disk, on a job: its chunks in order, each with its offset there.
struct scan_work {
    std::string path; // the file on disk, system form
    cdc_params params;
    unsigned hash_bytes = 16;
    std::vector<chunk_entry> chunks; // hash and length; `offset` is where it starts on disk
    int err = 0;
};

int run_scan(intptr_t arg) {
    auto* s = reinterpret_cast<scan_work*>(arg);
    std::FILE* f = plat_fopen(s->path.c_str(), "rb");
    if (f == nullptr) {
        s->err = ENOENT;
        return s->err;
    }
    const size_t keep = s->params.max_size;
    std::vector<unsigned char> buf(std::max<size_t>(size_t{4} << 20, 4 * keep));
    size_t have = 0, at = 0;
    uint64_t file_offset = 0; // of buf[0]
    bool eof = false;
    for (;;) {
        if (!eof && have - at < keep) {
            std::memmove(buf.data(), buf.data() + at, have - at);
            file_offset += at;
            have -= at;
            at = 0;
            const size_t n = std::fread(buf.data() + have, 1, buf.size() - have, f);
            have += n;
            if (n == 0) eof = true;
            continue;
        }
        if (at >= have) break;
        const size_t n = cdc_next_cut(buf.data() + at, have - at, s->params);
        chunk_entry c;
        c.hash = chunk_hash_of(buf.data() + at, n, s->hash_bytes);
        c.length = static_cast<uint32_t>(n);
        c.offset = file_offset + at;
        s->chunks.push_back(c);
        at += n;
    }
    if (std::ferror(f)) s->err = EIO;
    std::fclose(f);
    return s->err;
}

// A range of a pack asked for in one request, and the chunks of the file it holds.
struct fetch_range {
    uint32_t pack = 0;
    uint64_t first = 0, last = 0;
    std::vector<uint32_t> chunks; // indices into the index's chunks
};

struct chunk_job {
    enum class phase { delta, index, scan, plan, fetch, assembling } at = phase::index;
    std::string server;      // where everything of this update comes from
    std::string server_path; // the release's folder there
    std::string index_url;
    // The file on disk is an earlier release's: the index may come as a delta against it.
    std::string delta_url;
    bool by_delta = false;
    chunk_delta delta;
    chunk_index index;
    std::unique_ptr<scan_work> scan;
    int scan_job = 0;
    cdc_params scanned_with{0, 0, 0}; // the cut sizes of `local`; zero before a scan
    unsigned scanned_hash_bytes = 0;
    std::unordered_map<chunk_key, uint64_t, chunk_key_hash> local; // the file on disk's chunks
    std::vector<chunk_source> sources;                             // per chunk of the index
    std::vector<bool> have;                                        // per chunk: its source is known
    std::vector<fetch_range> ranges;
    size_t next_range = 0;
    // The chunks to fetch, each with every chunk of the file that has the same bytes.
    std::unordered_map<chunk_key, std::vector<uint32_t>, chunk_key_hash> waiting;
    std::vector<chunk_key> claimed;       // in g_claimed for this entry
    std::vector<chunk_key> borrowed_keys; // to come from another update's fetch
    std::string spill_path;
    uint32_t spill = 0;
    std::FILE* spill_file = nullptr;
    uint64_t spill_size = 0;
    uint64_t reused = 0, borrowed = 0, fetched = 0, planned = 0;
    float counted_kb = 0.0f; // taken off the total to download when the plan was made
    ~chunk_job() {
        if (spill_file != nullptr) std::fclose(spill_file);
    }
};

std::map<int, std::unique_ptr<chunk_job>> g_jobs;
std::set<int> g_whole;             // entries fetched whole for the rest of the install
std::map<int, float> g_fetched_kb; // entries put together from chunks, and what they cost

const file_version_struct& version_of(int entry) {
    return sim_info.files[entry].versions.back();
}

// "a/b/../c/" without its dot segments; false when it climbs above the root.
bool normalise(std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    path = out.empty() ? "/" : out;
    return true;
}

std::string url_path(std::string path) {
    for (char& c : path)
        if (c == '\\' || c == ':') c = '/';
    return path;
}

// An update that ends lets go of the chunks it was to fetch: whoever waits for one of them
// fetches it itself.
void release_claims(int entry, chunk_job& j) {
    for (const chunk_key& k : j.claimed)
        if (const auto it = g_claimed.find(k); it != g_claimed.end() && it->second == entry)
            g_claimed.erase(it);
    j.claimed.clear();
}

void give_up(int entry, const std::string& why) {
    const auto it = g_jobs.find(entry);
    if (it != g_jobs.end()) {
        chunk_job& j = *it->second;
        if (j.scan_job != 0) {
            while (!THREAD_IsDone(j.scan_job, 1.0f)) {
            }
            THREAD_Cleanup(j.scan_job);
        }
        // The plan had taken the archive off what is left to download: it is back.
        drv.totals.tot_down_req += j.counted_kb;
        release_claims(entry, j);
        g_jobs.erase(it);
    }
    g_whole.insert(entry);
    xer << "Fetching " << dest_relative(version_of(entry).path) << " whole: " << why << "\n";
}

struct wanted_at {
    uint32_t pack;
    uint64_t offset;
    uint32_t chunk;
};

// The ranges of the packs that hold `missing`, neighbours merged.
void add_ranges(chunk_job& j, std::vector<wanted_at> missing) {
    std::sort(missing.begin(), missing.end(), [](const wanted_at& a, const wanted_at& b) {
        return a.pack != b.pack ? a.pack < b.pack : a.offset < b.offset;
    });
    const size_t first_new = j.ranges.size(); // those before may have been fetched already
    for (const wanted_at& m : missing) {
        const chunk_entry& c = j.index.chunks[m.chunk];
        const uint64_t end = m.offset + c.stored_length - 1;
        fetch_range* r = j.ranges.size() == first_new ? nullptr : &j.ranges.back();
        if (r != nullptr && r->pack == m.pack && m.offset <= r->last + 1 + merge_gap &&
            std::max(end, r->last) - r->first + 1 <= max_range_bytes) {
            r->last = std::max(r->last, end);
        } else {
            j.ranges.push_back({m.pack, m.offset, end, {}});
            r = &j.ranges.back();
        }
        r->chunks.push_back(m.chunk);
    }
}

// Works out which chunks come from the file on disk or an earlier fetch of this install, and
// the ranges of the packs to ask for the rest. False when the archive costs less.
bool make_plan(int entry, chunk_job& j) {
    const std::vector<chunk_entry>& chunks = j.index.chunks;
    j.sources.assign(chunks.size(), chunk_source{});
    j.have.assign(chunks.size(), false);
    std::vector<wanted_at> missing;
    for (uint32_t c = 0; c < chunks.size(); ++c) {
        const chunk_key k = key_of(chunks[c]);
        if (const auto at = j.local.find(k); at != j.local.end()) {
            j.sources[c] = {chunk_source::from::old_file, 0, at->second};
            j.have[c] = true;
            j.reused += chunks[c].length;
        } else if (const auto f = g_fetched.find(k); f != g_fetched.end()) {
            j.sources[c] = f->second;
            j.have[c] = true;
            j.borrowed += chunks[c].length;
        } else {
            std::vector<uint32_t>& same = j.waiting[k];
            if (same.empty()) {
                const auto claim = g_claimed.find(k);
                if (claim != g_claimed.end() && claim->second != entry) {
                    j.borrowed_keys.push_back(k); // another update is fetching it
                } else {
                    missing.push_back({chunks[c].pack, chunks[c].offset, c});
                    if (g_claimed.emplace(k, entry).second) j.claimed.push_back(k);
                }
            }
            same.push_back(c);
        }
    }
    add_ranges(j, std::move(missing));
    for (const fetch_range& r : j.ranges)
        j.planned += r.last - r.first + 1 + request_overhead;
    const uint64_t whole = static_cast<uint64_t>(version_of(entry).down_size * 1000.0f);
    return j.planned < whole;
}

// The bytes of one stored chunk, checked against its hash; empty when they are not its.
bool unpack_chunk(const chunk_entry& c, unsigned hash_bytes, const char* data, std::string* out) {
    if (c.raw) {
        out->assign(data, c.length);
    } else {
        const unsigned long long size = ZSTD_getFrameContentSize(data, c.stored_length);
        if (size != c.length) return false;
        out->resize(c.length);
        const size_t got = ZSTD_decompress(out->data(), c.length, data, c.stored_length);
        if (ZSTD_isError(got) || got != c.length) return false;
    }
    return chunk_hash_of(out->data(), out->size(), hash_bytes) == c.hash;
}

// A range has arrived: its chunks are checked and written to the spill. Why not, or "".
std::string take_range(chunk_job& j, const fetch_range& r, const std::string& body) {
    if (body.size() != r.last - r.first + 1) return "a range of its chunks arrived cut short";
    std::string bytes;
    for (uint32_t c : r.chunks) {
        const chunk_entry& e = j.index.chunks[c];
        if (!unpack_chunk(e, j.index.hash_bytes, body.data() + (e.offset - r.first), &bytes))
            return "a chunk arrived damaged";
        if (std::fwrite(bytes.data(), 1, bytes.size(), j.spill_file) != bytes.size())
            return "the fetched chunks cannot be kept (" + std::to_string(errno) + ")";
        const chunk_source at{chunk_source::from::spill, j.spill, j.spill_size};
        j.spill_size += bytes.size();
        g_fetched.emplace(key_of(e), at);
        // Every chunk of the file with these bytes comes from there.
        for (uint32_t d : j.waiting[key_of(e)]) {
            j.sources[d] = at;
            j.have[d] = true;
        }
    }
    return std::string();
}

// Puts the new file together from the file on disk and the spills, in order.
class chunk_reader : public member_reader {
  public:
    chunk_reader(std::string old_path, std::vector<std::string> spills,
                 std::vector<chunk_source> sources, std::vector<uint32_t> lengths, uint64_t size)
        : old_path_(std::move(old_path)), spills_(std::move(spills)), sources_(std::move(sources)),
          lengths_(std::move(lengths)), size_(size), files_(spills_.size() + 1, nullptr),
          positions_(spills_.size() + 1, 0) {}
    ~chunk_reader() override { close(); }

    int read(char* to, unsigned room) override {
        unsigned given = 0;
        while (given < room && chunk_ < sources_.size()) {
            const chunk_source& s = sources_[chunk_];
            const size_t k = s.kind == chunk_source::from::old_file ? 0 : s.spill + 1;
            std::FILE* f = file(k);
            if (f == nullptr) return -1;
            const uint64_t left = lengths_[chunk_] - in_chunk_;
            const unsigned n = static_cast<unsigned>(std::min<uint64_t>(left, room - given));
            // Chunks mostly follow each other in their file: a seek would drop the buffer.
            const uint64_t at = s.offset + in_chunk_;
            if (at != positions_[k] && plat_fseek64(f, static_cast<int64_t>(at), SEEK_SET) != 0)
                return -1;
            if (std::fread(to + given, 1, n, f) != n) return -1;
            positions_[k] = at + n;
            given += n;
            in_chunk_ += n;
            if (in_chunk_ == lengths_[chunk_]) {
                ++chunk_;
                in_chunk_ = 0;
            }
        }
        return static_cast<int>(given);
    }
    // The old file is closed before the new one takes its place (a system may refuse to
    // replace an open file).
    int finish() override {
        close();
        return 0;
    }
    uint64_t size() const override { return size_; }

  private:
    std::FILE* file(size_t k) {
        if (files_[k] == nullptr) {
            files_[k] = plat_fopen(k == 0 ? old_path_.c_str() : spills_[k - 1].c_str(), "rb");
            if (files_[k] != nullptr) std::setvbuf(files_[k], nullptr, _IOFBF, 256 * 1024);
            positions_[k] = 0;
        }
        return files_[k];
    }
    void close() {
        for (std::FILE*& f : files_)
            if (f != nullptr) std::fclose(f), f = nullptr;
    }
    std::string old_path_;
    std::vector<std::string> spills_;
    std::vector<chunk_source> sources_;
    std::vector<uint32_t> lengths_;
    uint64_t size_;
    std::vector<std::FILE*> files_;
    std::vector<uint64_t> positions_; // where each file stands
    size_t chunk_ = 0;
    uint64_t in_chunk_ = 0;
};

std::string os_path(std::string path) {
    to_os_path(path);
    return path;
}

// Whether the store and packs an index names stay on the server. Why not, or "".
std::string check_store(const chunk_job& j, const chunk_index& head) {
    for (const std::string& pack : head.packs) {
        std::string p = url_path(j.server_path) + head.store + pack;
        if (!normalise(p)) return "its chunk index names a store above the server's root";
    }
    return std::string();
}

uint64_t disk_bytes_of(const file_version_struct& v) {
    return static_cast<uint64_t>(std::max(v.disk_size, 0.0f) * 1000.0f) + 1000;
}

// Hands the file on disk to a job, to be cut as `head` says.
void start_scan(int entry, chunk_job& j, const chunk_index& head) {
    j.scan = std::make_unique<scan_work>();
    j.scan->path = os_path(io.paths.dest_dir_path + dest_relative(version_of(entry).path));
    j.scan->params = head.params;
    j.scan->hash_bytes = head.hash_bytes;
    j.scan_job = THREAD_RunAsync(run_scan, reinterpret_cast<intptr_t>(j.scan.get()), 1);
    j.at = chunk_job::phase::scan;
}

bool scanned_as(const chunk_job& j, const chunk_index& head) {
    return j.scanned_hash_bytes == head.hash_bytes &&
           j.scanned_with.min_size == head.params.min_size &&
           j.scanned_with.avg_size == head.params.avg_size &&
           j.scanned_with.max_size == head.params.max_size;
}

// The full index has arrived (in `bytes`): it is read, and the file on disk cut unless it
// was already. Why not, or "".
std::string take_index(int entry, chunk_job& j, const std::string& bytes) {
    const std::string why = chunk_index_decode(bytes, disk_bytes_of(version_of(entry)), &j.index);
    if (!why.empty()) return "its chunk index is unusable (" + why + ")";
    if (std::string bad = check_store(j, j.index); !bad.empty()) return bad;
    if (scanned_as(j, j.index))
        j.at = chunk_job::phase::plan;
    else
        start_scan(entry, j, j.index);
    return std::string();
}

// The file on disk has been cut: its chunks are noted, and a delta becomes the full index.
// Why not, or "" (then the plan may be made).
std::string take_scan(chunk_job& j) {
    if (j.scan->err != 0)
        return "the file on disk could not be read (" + std::to_string(j.scan->err) + ")";
    j.local.clear();
    for (const chunk_entry& c : j.scan->chunks)
        j.local.emplace(key_of(c), c.offset);
    j.scanned_with = j.scan->params;
    j.scanned_hash_bytes = j.scan->hash_bytes;
    if (j.by_delta) {
        const std::string why = chunk_delta_apply(j.delta, j.scan->chunks, &j.index);
        j.by_delta = false;
        if (!why.empty()) return "delta:" + why;
    }
    j.scan.reset();
    j.at = chunk_job::phase::plan;
    return std::string();
}

std::string pack_url(const chunk_job& j, uint32_t pack) {
    std::string p = url_path(j.server_path) + j.index.store + j.index.packs[pack];
    normalise(p);
    return p;
}

// Whether the file on disk is an earlier release's version of the entry, unchanged: the
// publisher may have written a delta index against it.
bool earlier_release(int entry) {
    const std::vector<file_version_struct>& versions = sim_info.files[entry].versions;
    const std::string& have = versions.back().sig_have;
    if (have.size() != 32 || have.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    for (size_t k = 0; k + 1 < versions.size(); ++k)
        if (versions[k].sig_want == have) return true;
    return false;
}

} // namespace

bool chunk_update_begun(int entry) {
    return g_jobs.count(entry) != 0;
}

bool chunk_update_wanted(int entry) {
    const file_version_struct& v = version_of(entry);
    return v.want_to_grab_it && !v.want_to_nuke_it && v.sig_have != "NONE" && !v.sig_have.empty() &&
           v.disk_size * 1000.0f >= static_cast<float>(chunk_update_min_bytes) &&
           g_whole.count(entry) == 0;
}

chunk_turn chunk_update_turn(int k, int entry, std::unique_ptr<unpack_work>& work,
                             const std::string& spill) {
    const int slot = k + 2;
    auto it = g_jobs.find(entry);
    if (it == g_jobs.end()) {
        auto j = std::make_unique<chunk_job>();
        j->server = servers.server_name[stg.sel_server];
        j->server_path = servers.server_path[stg.sel_server];
        j->index_url = j->server_path + version_of(entry).path + ".cidx";
        j->spill_path = spill;
        if (earlier_release(entry)) {
            j->delta_url = j->server_path + version_of(entry).path + "." +
                           version_of(entry).sig_have + ".cidd";
            j->at = chunk_job::phase::delta;
        }
        it = g_jobs.emplace(entry, std::move(j)).first;
    }
    chunk_job& j = *it->second;
    const file_version_struct& v = version_of(entry);
    stg.crnt_file_rat = 0.0f;

    const int64_t cap = static_cast<int64_t>(index_cap(disk_bytes_of(v)));
    if (j.at == chunk_job::phase::delta) {
        const net_verdict r = http.net_check(slot, j.server, j.delta_url, std::string(), cap);
        if (r == net_running) return chunk_turn::running;
        if (r == net_arrived) {
            j.fetched += http.body[slot].size();
            if (chunk_delta_decode(http.body[slot], disk_bytes_of(v), &j.delta).empty() &&
                check_store(j, j.delta.head).empty()) {
                j.by_delta = true;
                start_scan(entry, j, j.delta.head);
            }
        }
        std::string().swap(http.body[slot]);
        // No delta against this version (an older mirror, a file further behind, a delta not
        // fit to use): the full index.
        if (!j.by_delta) j.at = chunk_job::phase::index;
    }

    if (j.at == chunk_job::phase::index) {
        const net_verdict r = http.net_check(slot, j.server, j.index_url, std::string(), cap);
        if (r == net_running) return chunk_turn::running;
        if (r == net_failed) {
            give_up(entry,
                    http.answer_status[slot] == 404
                        ? "the server has no chunk index of it"
                        : "its chunk index could not be fetched (" + http.fail_cause[slot] + ")");
            return chunk_turn::whole;
        }
        j.fetched += http.body[slot].size();
        const std::string why = take_index(entry, j, http.body[slot]);
        std::string().swap(http.body[slot]);
        if (!why.empty()) {
            give_up(entry, why);
            return chunk_turn::whole;
        }
    }

    if (j.at == chunk_job::phase::scan) {
        if (!THREAD_IsDone(j.scan_job, 0.0f)) return chunk_turn::running;
        THREAD_Cleanup(j.scan_job);
        j.scan_job = 0;
        const std::string why = take_scan(j);
        if (why.rfind("delta:", 0) == 0) {
            xer << "The delta index of " << dest_relative(v.path)
                << " does not fit the file on disk (" << why.substr(6)
                << "): taking its full index\n";
            j.scan.reset();
            j.at = chunk_job::phase::index;
            return chunk_turn::running;
        }
        if (!why.empty()) {
            give_up(entry, why);
            return chunk_turn::whole;
        }
    }

    if (j.at == chunk_job::phase::plan) {
        if (!make_plan(entry, j)) {
            give_up(entry, "its changed chunks would cost " + std::to_string(j.planned) +
                               " bytes, the archive less");
            return chunk_turn::whole;
        }
        int err = 0;
        j.spill_file = plat_open_write_nofollow(j.spill_path.c_str(), false, &err);
        if (j.spill_file == nullptr) {
            give_up(entry, "the fetched chunks cannot be kept (" + std::to_string(err) + ")");
            return chunk_turn::whole;
        }
        j.spill = static_cast<uint32_t>(g_spills.size());
        g_spills.push_back(j.spill_path);
        // From now on the progress counts the bytes this update fetches, not the archive's.
        j.counted_kb = v.down_size - static_cast<float>(j.planned + j.fetched) / 1000.0f;
        drv.totals.tot_down_req -= j.counted_kb;
        j.at = chunk_job::phase::fetch;
    }

    if (j.at == chunk_job::phase::fetch) {
        for (;;) {
            while (j.next_range < j.ranges.size()) {
                const fetch_range& r = j.ranges[j.next_range];
                const net_verdict got = http.net_check_range(slot, j.server, pack_url(j, r.pack),
                                                             static_cast<int64_t>(r.first),
                                                             static_cast<int64_t>(r.last));
                if (got == net_running) {
                    const down_class* d = http.down[slot];
                    const float part =
                        d != nullptr ? static_cast<float>(d->mReceivedPayload) : 0.0f;
                    next.file_down += (static_cast<float>(j.fetched) + part) / 1000.0f;
                    return chunk_turn::running;
                }
                if (got == net_failed) {
                    give_up(entry, "a range of its chunks could not be fetched (" +
                                       http.fail_cause[slot] + ")");
                    return chunk_turn::whole;
                }
                j.fetched += http.body[slot].size();
                std::string why = take_range(j, r, http.body[slot]);
                std::string().swap(http.body[slot]);
                // Other updates may take these chunks from the spill before this one ends.
                if (why.empty() && std::fflush(j.spill_file) != 0)
                    why = "the fetched chunks cannot be kept";
                if (!why.empty()) {
                    give_up(entry, why);
                    return chunk_turn::whole;
                }
                ++j.next_range;
            }

            // What other updates were fetching: taken once they have it, fetched here when
            // they gave up.
            std::vector<wanted_at> orphans;
            bool waiting = false;
            for (auto k = j.borrowed_keys.begin(); k != j.borrowed_keys.end();) {
                if (const auto f = g_fetched.find(*k); f != g_fetched.end()) {
                    for (uint32_t d : j.waiting[*k]) {
                        j.sources[d] = f->second;
                        j.have[d] = true;
                        j.borrowed += j.index.chunks[d].length;
                    }
                } else if (g_claimed.count(*k) != 0) {
                    waiting = true;
                    ++k;
                    continue;
                } else {
                    const uint32_t c = j.waiting[*k].front();
                    orphans.push_back({j.index.chunks[c].pack, j.index.chunks[c].offset, c});
                    g_claimed.emplace(*k, entry);
                    j.claimed.push_back(*k);
                }
                k = j.borrowed_keys.erase(k);
            }
            if (!orphans.empty()) {
                add_ranges(j, std::move(orphans));
                continue;
            }
            if (waiting) return chunk_turn::running;
            break;
        }
        if (std::fclose(j.spill_file) != 0) {
            j.spill_file = nullptr;
            give_up(entry, "the fetched chunks cannot be kept");
            return chunk_turn::whole;
        }
        j.spill_file = nullptr;
        for (bool h : j.have)
            if (!h) {
                give_up(entry, "a chunk of it is in none of the ranges fetched");
                return chunk_turn::whole;
            }
        std::vector<uint32_t> lengths;
        lengths.reserve(j.index.chunks.size());
        for (const chunk_entry& c : j.index.chunks)
            lengths.push_back(c.length);
        std::vector<std::string> spills;
        for (const std::string& s : g_spills)
            spills.push_back(s);
        work->reader = std::make_unique<chunk_reader>(os_path(work->dest), std::move(spills),
                                                      std::move(j.sources), std::move(lengths),
                                                      j.index.file_size);
        work->zip = j.index_url;
        work->by_chunks = true;
        g_fetched_kb[entry] = static_cast<float>(j.fetched) / 1000.0f;
        j.at = chunk_job::phase::assembling;
        stg.crnt_file_rat = 1.0f;
        unpack_start(std::move(work));
        return chunk_turn::assembling;
    }
    return chunk_turn::running; // assembling: the job's end decides
}

void chunk_update_done(int entry, int code) {
    const auto it = g_jobs.find(entry);
    if (it == g_jobs.end()) return;
    chunk_job& j = *it->second;
    const std::string rel = dest_relative(version_of(entry).path);
    release_claims(entry, j);
    if (code == 0) {
        xer << "Updated " << rel << " by its chunks: " << j.reused
            << " bytes reused from the file on disk, " << j.borrowed
            << " from chunks fetched for other files, " << j.fetched << " bytes fetched in "
            << j.ranges.size() + 1 << " requests\n";
        g_jobs.erase(it);
        return;
    }
    g_fetched_kb.erase(entry);
    give_up(entry, "the file put together from its chunks is not the release's (" +
                       std::to_string(code) + ")");
}

float chunk_update_kb(int entry, float whole_kb) {
    const auto it = g_fetched_kb.find(entry);
    return it == g_fetched_kb.end() ? whole_kb : it->second;
}

void chunk_update_reset() {
    for (auto& [entry, j] : g_jobs)
        if (j->scan_job != 0) {
            while (!THREAD_IsDone(j->scan_job, 1.0f)) {
            }
            THREAD_Cleanup(j->scan_job);
        }
    g_jobs.clear();
    g_whole.clear();
    g_fetched_kb.clear();
    g_fetched.clear();
    g_spills.clear();
}

int64_t chunk_update_estimate(int entry) {
    if (!chunk_update_wanted(entry)) return -1;
    const int slot = 2;
    const file_version_struct& v = version_of(entry);
    chunk_job j;
    j.server = servers.server_name[stg.sel_server];
    j.server_path = servers.server_path[stg.sel_server];
    const int64_t cap = static_cast<int64_t>(index_cap(disk_bytes_of(v)));
    // The body of `path`, or false.
    auto fetch = [&](const std::string& path, std::string* body) {
        net_verdict r;
        while ((r = http.net_check(slot, j.server, path, std::string(), cap)) == net_running)
            http.net_wait(5);
        if (r != net_arrived) return false;
        *body = std::move(http.body[slot]);
        j.fetched += body->size();
        return true;
    };
    auto scan = [&](const chunk_index& head) {
        start_scan(entry, j, head);
        while (!THREAD_IsDone(j.scan_job, 1.0f)) {
        }
        THREAD_Cleanup(j.scan_job);
        j.scan_job = 0;
        return take_scan(j);
    };
    std::string bytes;
    bool have_index = false;
    if (earlier_release(entry) &&
        fetch(j.server_path + v.path + "." + v.sig_have + ".cidd", &bytes) &&
        chunk_delta_decode(bytes, disk_bytes_of(v), &j.delta).empty() &&
        check_store(j, j.delta.head).empty()) {
        j.by_delta = true;
        have_index = scan(j.delta.head).empty();
    }
    if (!have_index) {
        if (!fetch(j.server_path + v.path + ".cidx", &bytes) ||
            !chunk_index_decode(bytes, disk_bytes_of(v), &j.index).empty() ||
            !check_store(j, j.index).empty())
            return -1;
        if (!scanned_as(j, j.index) && !scan(j.index).empty()) return -1;
    }
    const bool planned = make_plan(entry, j);
    release_claims(entry, j);
    return planned ? static_cast<int64_t>(j.fetched + j.planned) : -1;
}
