#include "tools/chunk_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <zstd.h>

#include "files/sha256.h"
#include "platform/plat_errors.h"
#include "platform/plat_files.h"

namespace {

// The file is read in pieces of this size; a chunk never spans the end of what is read.
constexpr size_t read_piece = size_t{8} << 20;
// A pack is written in pieces of about this size.
constexpr size_t write_piece = size_t{4} << 20;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct cctx_freer {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

} // namespace

size_t chunk_store::key_hash::operator()(const key& k) const {
    // The hash is a SHA-256: any of its bytes are as good as a hash table's.
    uint64_t h = 0;
    std::memcpy(&h, k.hash.data(), sizeof(h));
    return static_cast<size_t>(h ^ k.length);
}

// The pack of one file: written to a temporary name in the store, then renamed to the
// SHA-256 of its bytes.
class chunk_store::pack_writer {
  public:
    explicit pack_writer(std::string temp) : temp_(std::move(temp)) {}
    ~pack_writer() {
        if (file_) {
            file_.reset();
            plat_unlink(temp_.c_str());
        }
    }

    uint64_t size() const { return written_ + pending_.size(); }

    std::string append(const void* data, size_t size) {
        if (!file_) {
            file_.reset(plat_fopen(temp_.c_str(), "wb"));
            if (!file_) return "cannot create " + temp_;
            pending_.reserve(write_piece);
        }
        pending_.append(static_cast<const char*>(data), size);
        return pending_.size() >= write_piece ? flush() : std::string();
    }

    // Names the pack in `folder`; "" when it holds nothing.
    std::string finish(const std::string& folder, std::string* name) {
        name->clear();
        if (!file_) return std::string();
        if (std::string why = flush(); !why.empty()) return why;
        const bool failed = std::fclose(file_.release()) != 0;
        if (failed) {
            plat_unlink(temp_.c_str());
            return "cannot write " + temp_;
        }
        *name = hash_.hex() + ".pack";
        const std::string path = folder + *name;
        const int e = plat_rename(temp_.c_str(), path.c_str());
        if (e == plat_err_exists) {
            plat_unlink(temp_.c_str()); // the same bytes: its name is their hash
        } else if (e != 0) {
            plat_unlink(temp_.c_str());
            return "cannot name " + path;
        }
        return std::string();
    }

  private:
    std::string flush() {
        if (pending_.empty()) return std::string();
        hash_.update(pending_.data(), pending_.size());
        if (std::fwrite(pending_.data(), 1, pending_.size(), file_.get()) != pending_.size())
            return "cannot write " + temp_;
        written_ += pending_.size();
        pending_.clear();
        return std::string();
    }

    const std::string temp_;
    file_ptr file_;
    std::string pending_;
    uint64_t written_ = 0;
    sha256_class hash_;
};

chunk_store::chunk_store(std::string folder, cdc_params params, unsigned hash_bytes)
    : folder_(std::move(folder)), params_(params), hash_bytes_(hash_bytes) {}

bool chunk_store::holds(const chunk_index& index) const {
    std::vector<int64_t> size(index.packs.size(), -1);
    for (size_t k = 0; k < index.packs.size(); ++k)
        if (plat_file_size((folder_ + index.packs[k]).c_str(), &size[k]) != 0) return false;
    for (const chunk_entry& c : index.chunks)
        if (c.offset + c.stored_length > static_cast<uint64_t>(size[c.pack])) return false;
    return true;
}

size_t chunk_store::add_known(const chunk_index& index) {
    // A shorter hash than ours cannot be compared with ours; a longer one is cut to ours.
    if (index.hash_bytes < hash_bytes_) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> number(index.packs.size());
    std::vector<int64_t> size(index.packs.size(), -1);
    for (size_t k = 0; k < index.packs.size(); ++k) {
        const std::string& name = index.packs[k];
        if (plat_file_size((folder_ + name).c_str(), &size[k]) != 0) {
            size[k] = -1;
            continue;
        }
        const auto [it, added] = known_packs_.emplace(name, static_cast<uint32_t>(packs_.size()));
        if (added) packs_.push_back(name);
        number[k] = it->second;
    }
    size_t taken = 0;
    for (const chunk_entry& c : index.chunks) {
        if (size[c.pack] < 0 || c.offset + c.stored_length > static_cast<uint64_t>(size[c.pack]))
            continue;
        key k{c.hash, c.length};
        std::fill(k.hash.begin() + hash_bytes_, k.hash.end(), uint8_t{0});
        if (catalogue_.emplace(k, place{number[c.pack], c.stored_length, c.offset, c.raw}).second)
            ++taken;
    }
    return taken;
}

bool chunk_store::find(const key& k, place* at) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = catalogue_.find(k);
    if (it == catalogue_.end()) return false;
    *at = it->second;
    return true;
}

uint32_t chunk_store::new_pack() {
    std::lock_guard<std::mutex> lock(mutex_);
    packs_.emplace_back();
    return static_cast<uint32_t>(packs_.size() - 1);
}

std::string chunk_store::add_file(const std::string& path, chunked_file* out) {
    *out = chunked_file();
    file_ptr in(plat_fopen(path.c_str(), "rb"));
    if (!in) return "cannot read " + path;

    std::string temp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        temp = folder_ + ".corvale-pack-" + std::to_string(++temp_count_) + ".tmp";
    }
    pack_writer pack(temp);
    uint32_t pack_number = 0;
    bool pack_started = false;

    std::unique_ptr<ZSTD_CCtx, cctx_freer> cctx(ZSTD_createCCtx());
    if (!cctx) return "out of memory";
    // A frame names its content size (the installer allocates by it) and carries no checksum of
    // its own: the index's hash of the chunk is checked.
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, chunk_zstd_level);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1);
    std::vector<char> frame(ZSTD_compressBound(params_.max_size));
    uint64_t raw_run = 0; // new chunks in a row that compression did not make smaller

    sha256_class whole;
    std::vector<unsigned char> buf(std::max<size_t>(read_piece, 2 * size_t{params_.max_size}));
    size_t have = 0, at = 0;
    bool at_end = false;
    while (true) {
        // Keep at least a longest chunk ahead, so that every cut is made on whole data.
        if (!at_end && have - at < params_.max_size) {
            std::memmove(buf.data(), buf.data() + at, have - at);
            have -= at;
            at = 0;
            while (!at_end && have < buf.size()) {
                const size_t n = std::fread(buf.data() + have, 1, buf.size() - have, in.get());
                if (n == 0) {
                    if (std::ferror(in.get())) return "cannot read " + path;
                    at_end = true;
                }
                whole.update(buf.data() + have, n);
                have += n;
            }
        }
        if (at == have) break;
        const unsigned char* data = buf.data() + at;
        const size_t length = cdc_next_cut(data, have - at, params_);
        at += length;
        out->size += length;

        chunk_entry c;
        c.length = static_cast<uint32_t>(length);
        const key k{chunk_hash_of(data, length, hash_bytes_), c.length};
        c.hash = k.hash;
        place p{};
        if (!find(k, &p)) {
            // Compressed outside the lock; another file may store the same chunk meanwhile, and
            // then its copy is the one kept.
            // Packed data does not compress: after a run of chunks that did not, only every
            // 16th is tried, until one does again.
            const bool trial = raw_run < 8 || raw_run % 16 == 0;
            const size_t z = trial ? ZSTD_compress2(cctx.get(), frame.data(), frame.size(), data,
                                                    length)
                                   : length;
            const bool raw = ZSTD_isError(z) || z >= length;
            raw_run = raw ? raw_run + 1 : 0;
            const void* stored = raw ? static_cast<const void*>(data) : frame.data();
            const size_t stored_length = raw ? length : z;
            if (!pack_started) {
                pack_number = new_pack();
                pack_started = true;
            }
            bool claimed = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto [it, added] = catalogue_.emplace(
                    k, place{pack_number, static_cast<uint32_t>(stored_length), pack.size(), raw});
                p = it->second;
                claimed = added;
            }
            if (claimed) {
                if (std::string why = pack.append(stored, stored_length); !why.empty()) return why;
                ++out->new_chunks;
                out->new_bytes += stored_length;
            }
        }
        c.pack = p.pack;
        c.offset = p.offset;
        c.stored_length = p.stored_length;
        c.raw = p.raw;
        out->chunks.push_back(c);
    }
    whole.digest(out->sha256.data());

    if (std::string why = pack.finish(folder_, &out->pack); !why.empty()) return why;
    if (pack_started) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A file whose every new chunk another file claimed first wrote nothing: its number
        // stays without a name, and no chunk names it.
        packs_[pack_number] = out->pack;
    }
    return std::string();
}

std::string chunk_store::index_of(const chunked_file& file, const std::string& store,
                                  chunk_index* out) const {
    *out = chunk_index();
    out->params = params_;
    out->hash_bytes = hash_bytes_;
    out->file_size = file.size;
    out->file_sha256 = file.sha256;
    out->store = store;
    out->chunks = file.chunks;
    // The index lists each pack once, by name, in the order its chunks first appear.
    std::unordered_map<std::string, uint32_t> listed;
    std::lock_guard<std::mutex> lock(mutex_);
    for (chunk_entry& c : out->chunks) {
        const std::string& name = packs_[c.pack];
        if (name.empty()) return "a chunk in a pack that was never finished";
        const auto [it, added] = listed.emplace(name, static_cast<uint32_t>(out->packs.size()));
        if (added) out->packs.push_back(name);
        c.pack = it->second;
    }
    return std::string();
}
