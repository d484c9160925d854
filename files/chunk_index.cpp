/*
 * Writes and reads a compact binary index of a file cut into chunks, each stored in a named pack
 * under a store folder, and a delta that rebuilds a newer index from an older one. Encoders append
 * varints and raw bytes to a string. Decoders use a bounds-checked reader and test every count,
 * length and name against limits before allocating, returning a sentence on failure and an empty
 * string on success. chunk_delta_make compares two indexes by chunk hash and length,
 * chunk_delta_encode and chunk_delta_decode carry the result, and chunk_delta_apply joins it with
 * the base chunk list, which it checks by chunk_list_hash.
 */
#include "files/chunk_index.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "files/sha256.h"

namespace {

// The first four bytes of an encoded index; read_head refuses any other.
constexpr char magic[4] = {'C', 'V', 'C', 'I'};
// The first four bytes of an encoded delta, kept apart so neither decoder accepts the other's
// data.
constexpr char delta_magic[4] = {'C', 'V', 'C', 'D'};
// The fewest hash bytes read_head accepts, so chunk_key_hash's eight bytes are always real hash
// bytes.
constexpr unsigned chunk_hash_min = 8;
// Names are file names on a web server; a store is a few of them.
constexpr size_t max_name_bytes = 255;
constexpr size_t max_store_bytes = 1024;

// Base-128, low seven bits first, the high bit set on every byte but the last: 300 becomes 0xAC,
// 0x02.
void put_varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

void put_bytes(std::string& out, const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
}

// A length varint, then the bytes; reader::text reads it back.
void put_text(std::string& out, const std::string& text) {
    put_varint(out, text.size());
    out += text;
}

// Letters, digits, ".", "_" and "-", and neither "." nor "..": a name that stays in its folder.
bool name_ok(const std::string& name) {
    // Bytes of 0x80 and above fail the checks below too, so only plain ASCII names pass.
    if (name.empty() || name.size() > max_name_bytes || name == "." || name == "..") return false;
    for (char c : name) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

// Names ending in "/", each followed by one "/", the first ones possibly "..".
bool store_ok(const std::string& store) {
    // The trailing "/" means find always meets a slash below, and "//" yields an empty part that
    // name_ok refuses.
    if (store.empty() || store.back() != '/') return false;
    // ".." parts count only at the front: "../../packs/" passes, "packs/../" fails, and "../"
    // alone passes.
    bool climbing = true;
    for (size_t start = 0; start < store.size();) {
        const size_t slash = store.find('/', start);
        const std::string part = store.substr(start, slash - start);
        if (part == ".." && climbing) {
            start = slash + 1;
            continue;
        }
        climbing = false;
        if (!name_ok(part)) return false;
        start = slash + 1;
    }
    return true;
}

// The bytes of an index, read front to back; every read fails rather than pass the end.
struct reader {
    // The next unread byte; `end` is one past the last, and `at` never moves beyond it.
    const unsigned char* at;
    const unsigned char* end;

    size_t left() const { return static_cast<size_t>(end - at); }

    // Refuses a number of more than 64 bits and one spelt with more bytes than it needs (every
    // index has a single encoding).
    bool varint(uint64_t* v) {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at == end) return false;
            const unsigned char b = *at++;
            // At shift 63 only one bit is left in 64, so a larger last byte would overflow.
            if (shift == 63 && b > 1) return false;
            value |= uint64_t{b & 0x7fu} << shift;
            if ((b & 0x80) == 0) {
                // A zero last byte after others adds nothing: 0x80 0x00 is a longer spelling of 0
                // and is refused.
                if (b == 0 && shift != 0) return false;
                *v = value;
                return true;
            }
        }
        // Ten bytes, all with the continue bit set.
        return false;
    }

    bool varint32(uint32_t* v) {
        uint64_t w = 0;
        if (!varint(&w) || w > UINT32_MAX) return false;
        *v = static_cast<uint32_t>(w);
        return true;
    }

    bool bytes(void* out, size_t n) {
        if (left() < n) return false;
        std::memcpy(out, at, n);
        at += n;
        return true;
    }

    bool text(std::string* out, size_t cap) {
        uint64_t n = 0;
        // The length is checked against the cap and the bytes left before assign, so a claimed
        // huge length allocates nothing.
        if (!varint(&n) || n > cap || n > left()) return false;
        out->assign(reinterpret_cast<const char*>(at), static_cast<size_t>(n));
        at += n;
        return true;
    }
};

// The most and the fewest chunks a file of `size` bytes is cut into: all but the last are at
// least min_size long, none is longer than max_size.
uint64_t most_chunks(uint64_t size, const cdc_params& p) {
    // Size 10 and min_size 4 give (9 / 4) + 1 = 3 chunks (4, 4, 2); size 0 gives none.
    return size == 0 ? 0 : (size - 1) / p.min_size + 1;
}

uint64_t fewest_chunks(uint64_t size, const cdc_params& p) {
    // Size 10 and max_size 6 give 1 + 1 = 2 chunks.
    return size / p.max_size + (size % p.max_size != 0 ? 1 : 0);
}

// The start of an index and a delta alike: magic to file_sha256.
void put_head(std::string& out, const char* tag, uint8_t version, const chunk_index& index) {
    // Eight fixed bytes (magic, version, hash length, flags, reserved), then three cut sizes and
    // the file size as varints, then the whole-file hash; read_head reads the same order.
    put_bytes(out, tag, 4);
    out += static_cast<char>(version);
    out += static_cast<char>(index.hash_bytes);
    out += '\0'; // flags
    out += '\0'; // reserved
    put_varint(out, index.params.min_size);
    put_varint(out, index.params.avg_size);
    put_varint(out, index.params.max_size);
    put_varint(out, index.file_size);
    put_bytes(out, index.file_sha256.data(), index.file_sha256.size());
}

void put_packs(std::string& out, const chunk_index& index) {
    put_text(out, index.store);
    put_varint(out, index.packs.size());
    for (const std::string& pack : index.packs)
        put_text(out, pack);
}

// `count` chunks as runs, each of chunks one after the other in one pack.
void put_runs(std::string& out, const chunk_entry* chunks, size_t count, unsigned hash_bytes) {
    // A run grows while the next chunk is in the same pack and starts where the previous one's
    // stored bytes end. Chunks at pack 0 offsets 0 (stored 100) and 100, then at pack 1 offset 0,
    // give runs (0, 0, 2) and (1, 0, 1). Only the first offset is written; read_runs adds stored
    // lengths to find the rest.
    for (size_t first = 0; first < count;) {
        size_t last = first + 1;
        while (last < count && chunks[last].pack == chunks[first].pack &&
               chunks[last].offset == chunks[last - 1].offset + chunks[last - 1].stored_length)
            ++last;
        put_varint(out, chunks[first].pack);
        put_varint(out, chunks[first].offset);
        put_varint(out, last - first);
        for (size_t k = first; k < last; ++k) {
            const chunk_entry& c = chunks[k];
            // Bit 0 marks a raw chunk, whose stored length equals its length and is left out.
            put_varint(out, (uint64_t{c.length} << 1) | (c.raw ? 1u : 0u));
            if (!c.raw) put_varint(out, c.stored_length);
            // Only the first hash_bytes bytes go out; chunk_hash_of zeroes the rest.
            put_bytes(out, c.hash.data(), hash_bytes);
        }
        first = last;
    }
}

std::string read_head(reader& r, const char* tag, uint8_t version, uint64_t max_file_size,
                      chunk_index* out) {
    unsigned char head[8];
    if (!r.bytes(head, sizeof(head)) || std::memcmp(head, tag, 4) != 0)
        return tag == magic ? "not a chunk index" : "not a delta index";
    if (head[4] != version) return "an index of another version";
    out->hash_bytes = head[5];
    if (out->hash_bytes < chunk_hash_min || out->hash_bytes > chunk_hash_max)
        return "a hash length out of range";
    // put_head always writes these two bytes as zero.
    if (head[6] != 0 || head[7] != 0) return "unknown flags";

    cdc_params& p = out->params;
    if (!r.varint32(&p.min_size) || !r.varint32(&p.avg_size) || !r.varint32(&p.max_size))
        return "cut short in its sizes";
    if (!cdc_params_ok(p)) return "cut sizes out of range";
    if (!r.varint(&out->file_size) || !r.bytes(out->file_sha256.data(), out->file_sha256.size()))
        return "cut short in the file's size or hash";
    // The limit comes from the caller.
    if (out->file_size > max_file_size) return "a file larger than allowed";
    return std::string();
}

std::string read_packs(reader& r, chunk_index* out) {
    if (!r.text(&out->store, max_store_bytes)) return "the store's name cut short or too long";
    if (!store_ok(out->store)) return "a store name that is not a plain relative folder";
    uint64_t pack_count = 0;
    // Every pack takes at least two bytes (its length and one character).
    if (!r.varint(&pack_count) || pack_count > r.left() / 2) return "a pack count out of range";
    out->packs.assign(static_cast<size_t>(pack_count), std::string());
    for (std::string& pack : out->packs) {
        if (!r.text(&pack, max_name_bytes)) return "a pack's name cut short or too long";
        if (!name_ok(pack)) return "a pack name that is not a plain file name";
    }
    // Duplicates are found on a sorted copy, leaving the listed order, which chunks refer to by
    // index, as it was.
    std::vector<std::string> sorted = out->packs;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return "a pack named twice";
    return std::string();
}

// Reads `count` chunks listed as runs into `chunks`, marking the packs they lie in and adding
// their lengths to `total`. `ends_file`: the last of them is the file's last chunk, which alone
// may be shorter than min_size.
std::string read_runs(reader& r, const chunk_index& index, chunk_entry* chunks, size_t count,
                      bool ends_file, std::vector<bool>& pack_used, uint64_t* total) {
    // Each run gives a pack, a start offset and a chunk count; each chunk's offset is the previous
    // offset plus the previous stored length.
    const cdc_params& p = index.params;
    for (size_t k = 0; k < count;) {
        uint64_t pack = 0, offset = 0, run = 0;
        if (!r.varint(&pack) || !r.varint(&offset) || !r.varint(&run))
            return "cut short in a run's head";
        if (pack >= index.packs.size()) return "a run in a pack not listed";
        // `count - k` is the number of chunks not yet read, so runs can never fill past `chunks`.
        if (run == 0 || run > count - k) return "a run of a wrong number of chunks";
        pack_used[static_cast<size_t>(pack)] = true;
        for (uint64_t n = 0; n < run; ++n, ++k) {
            chunk_entry& c = chunks[k];
            uint64_t length_raw = 0;
            if (!r.varint(&length_raw)) return "cut short in a chunk's length";
            if ((length_raw >> 1) > UINT32_MAX) return "a chunk longer than its cut sizes allow";
            c.length = static_cast<uint32_t>(length_raw >> 1);
            c.raw = (length_raw & 1) != 0;
            const bool last = ends_file && k + 1 == count;
            // Only the last chunk of the whole file may be under min_size.
            if (c.length == 0 || c.length > p.max_size || (c.length < p.min_size && !last))
                return "a chunk length its cut sizes do not allow";
            if (c.raw) {
                c.stored_length = c.length;
            } else if (!r.varint32(&c.stored_length) || c.stored_length == 0 ||
                       c.stored_length > c.length) {
                return "a stored length out of range";
            }
            if (!r.bytes(c.hash.data(), index.hash_bytes)) return "cut short in a chunk's hash";
            c.pack = static_cast<uint32_t>(pack);
            c.offset = offset;
            if (offset > UINT64_MAX - c.stored_length) return "a chunk beyond any pack's end";
            offset += c.stored_length;
            *total += c.length; // cannot overflow: at most a count of bytes left * 64 MiB
        }
    }
    return std::string();
}

bool all_used(const std::vector<bool>& pack_used) {
    // Every listed pack must hold at least one chunk, so an encoder lists only packs its chunks
    // use.
    return std::find(pack_used.begin(), pack_used.end(), false) == pack_used.end();
}

// A chunk matches another only when hash and length both agree.
struct chunk_key {
    chunk_hash hash;
    uint32_t length;
    bool operator==(const chunk_key&) const = default;
};

struct chunk_key_hash {
    size_t operator()(const chunk_key& k) const {
        // With at least chunk_hash_min bytes kept, these eight bytes are all hash.
        uint64_t h = 0; // the bytes of a SHA-256 are as good as a hash table's
        std::memcpy(&h, k.hash.data(), sizeof(h));
        return static_cast<size_t>(h ^ k.length);
    }
};

} // namespace

chunk_hash chunk_hash_of(const void* data, size_t size, unsigned hash_bytes) {
    sha256_class h;
    h.update(data, size);
    chunk_hash full{};
    h.digest(full.data());
    // Bytes past hash_bytes are zeroed so that hashes cut to one length compare equal as whole
    // arrays.
    const unsigned keep = std::min(hash_bytes, chunk_hash_max);
    std::fill(full.begin() + keep, full.end(), uint8_t{0});
    return full;
}

std::string chunk_index_encode(const chunk_index& index) {
    std::string out;
    // An estimate of the size only; the string grows if it is short.
    out.reserve(64 + index.store.size() + index.packs.size() * 72 +
                index.chunks.size() * (6 + index.hash_bytes));
    put_head(out, magic, chunk_index_version, index);
    put_packs(out, index);
    put_varint(out, index.chunks.size());
    put_runs(out, index.chunks.data(), index.chunks.size(), index.hash_bytes);
    return out;
}

std::string chunk_index_decode(const std::string& bytes, uint64_t max_file_size, chunk_index* out) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    reader r{data, data + bytes.size()};
    if (std::string why = read_head(r, magic, chunk_index_version, max_file_size, out);
        !why.empty())
        return why;
    if (std::string why = read_packs(r, out); !why.empty()) return why;

    uint64_t chunk_count = 0;
    if (!r.varint(&chunk_count)) return "cut short in the chunk count";
    // Each chunk takes at least one byte and its hash in the index.
    if (chunk_count > most_chunks(out->file_size, out->params) ||
        chunk_count < fewest_chunks(out->file_size, out->params) ||
        chunk_count > r.left() / (1 + out->hash_bytes))
        return "a chunk count the file cannot hold";
    out->chunks.assign(static_cast<size_t>(chunk_count), chunk_entry{});

    std::vector<bool> pack_used(out->packs.size(), false);
    uint64_t total = 0;
    if (std::string why =
            read_runs(r, *out, out->chunks.data(), out->chunks.size(), true, pack_used, &total);
        !why.empty())
        return why;
    // Checked after all chunks are read; read_runs only adds up the lengths.
    if (total != out->file_size) return "chunk lengths that do not add up to the file's size";
    if (!all_used(pack_used)) return "a pack no chunk lies in";
    // Bytes after the last chunk are refused, so each index has one accepted encoding.
    if (r.left() != 0) return "trailing bytes";
    return std::string();
}

// Covers each chunk's first hash bytes and its length as four little-endian bytes, but not its
// pack or offset, so a base list held locally hashes the same as the one in its index.
std::array<uint8_t, 32> chunk_list_hash(const std::vector<chunk_entry>& chunks,
                                        unsigned hash_bytes) {
    const unsigned n = std::min(hash_bytes, chunk_hash_max);
    sha256_class h;
    for (const chunk_entry& c : chunks) {
        const uint8_t length[4] = {
            static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8),
            static_cast<uint8_t>(c.length >> 16), static_cast<uint8_t>(c.length >> 24)};
        h.update(c.hash.data(), n);
        h.update(length, sizeof(length));
    }
    std::array<uint8_t, 32> out{};
    h.digest(out.data());
    return out;
}

// An op head of count << 1 is a copy, followed by its first base chunk; (count << 1) | 1 is a list
// of fresh chunks, followed by its runs. Copying 3 chunks from base chunk 5 writes 6, 5.
std::string chunk_delta_encode(const chunk_delta& delta) {
    const chunk_index& head = delta.head;
    std::string out;
    put_head(out, delta_magic, chunk_delta_version, head);
    put_varint(out, delta.base_size);
    put_varint(out, delta.base_chunks);
    put_bytes(out, delta.base_list_hash.data(), delta.base_list_hash.size());
    put_packs(out, head);
    put_varint(out, delta.ops.size());
    for (const chunk_delta::op& op : delta.ops) {
        if (op.copy_count != 0) {
            put_varint(out, uint64_t{op.copy_count} << 1);
            put_varint(out, op.copy_from);
        } else {
            put_varint(out, (uint64_t{op.fresh.size()} << 1) | 1);
            put_runs(out, op.fresh.data(), op.fresh.size(), head.hash_bytes);
        }
    }
    return out;
}

std::string chunk_delta_decode(const std::string& bytes, uint64_t max_file_size, chunk_delta* out) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    reader r{data, data + bytes.size()};
    chunk_index& head = out->head;
    // A delta's head carries packs but no chunk list.
    head.chunks.clear();
    if (std::string why = read_head(r, delta_magic, chunk_delta_version, max_file_size, &head);
        !why.empty())
        return why;
    const cdc_params& p = head.params;
    if (!r.varint(&out->base_size) || !r.varint32(&out->base_chunks) ||
        !r.bytes(out->base_list_hash.data(), out->base_list_hash.size()))
        return "cut short in the base";
    if (out->base_size > max_file_size) return "a base larger than allowed";
    // The base's chunk count must fit its size under the same cut sizes.
    if (out->base_chunks > most_chunks(out->base_size, p) ||
        out->base_chunks < fewest_chunks(out->base_size, p))
        return "a base chunk count the base cannot hold";
    if (std::string why = read_packs(r, &head); !why.empty()) return why;

    uint64_t op_count = 0;
    // Every op takes at least two bytes.
    if (!r.varint(&op_count) || op_count == 0 || op_count > r.left() / 2)
        return "an op count out of range";
    out->ops.assign(static_cast<size_t>(op_count), chunk_delta::op{});
    const uint64_t most = most_chunks(head.file_size, p);
    uint64_t chunks = 0, fresh_bytes = 0;
    std::vector<bool> pack_used(head.packs.size(), false);
    for (size_t k = 0; k < out->ops.size(); ++k) {
        chunk_delta::op& op = out->ops[k];
        const chunk_delta::op* before = k == 0 ? nullptr : &out->ops[k - 1];
        uint64_t op_head = 0;
        if (!r.varint(&op_head)) return "cut short in an op";
        const uint64_t count = op_head >> 1;
        // `most - chunks` cannot underflow: the running total never exceeds most.
        if (count == 0 || count > most - chunks) return "an op of a wrong number of chunks";
        chunks += count;
        if ((op_head & 1) != 0) {
            // Two fresh ops in a row are refused, as chunk_delta_make puts consecutive fresh
            // chunks in one op.
            if (before && before->copy_count == 0) return "new chunks split into two ops";
            // Each chunk takes at least one byte and its hash.
            if (count > r.left() / (1 + head.hash_bytes))
                return "an op of a wrong number of chunks";
            op.fresh.assign(static_cast<size_t>(count), chunk_entry{});
            if (std::string why = read_runs(r, head, op.fresh.data(), op.fresh.size(),
                                            k + 1 == out->ops.size(), pack_used, &fresh_bytes);
                !why.empty())
                return why;
        } else {
            if (!r.varint32(&op.copy_from)) return "cut short in a copy";
            // Written to avoid underflow: with 10 base chunks and a count of 4, copy_from may be
            // at most 6.
            if (count > out->base_chunks || op.copy_from > out->base_chunks - count)
                return "a copy beyond the base's chunks";
            op.copy_count = static_cast<uint32_t>(count);
            // A copy starting where the previous one ends is refused, since chunk_delta_make would
            // have extended that run.
            if (before && before->copy_count != 0 &&
                before->copy_from + before->copy_count == op.copy_from)
                return "a copy run split into two ops";
        }
    }
    if (chunks < fewest_chunks(head.file_size, p)) return "a chunk count the file cannot hold";
    // Copied lengths are unknown without the base, so the exact total is checked in
    // chunk_delta_apply.
    if (fresh_bytes > head.file_size) return "chunk lengths over the file's size";
    if (!all_used(pack_used)) return "a pack no chunk lies in";
    if (r.left() != 0) return "trailing bytes";
    return std::string();
}

std::string chunk_delta_apply(const chunk_delta& delta, const std::vector<chunk_entry>& base,
                              chunk_index* out) {
    const chunk_index& head = delta.head;
    // The delta may come from elsewhere than chunk_delta_decode, so its copy ranges are checked
    // here too.
    if (base.size() != delta.base_chunks) return "a base cut into another number of chunks";
    if (chunk_list_hash(base, head.hash_bytes) != delta.base_list_hash)
        return "a base of other chunks";
    // The sizes first, so that nothing is made of a delta that does not add up.
    std::vector<uint64_t> start(base.size() + 1, 0); // where each base chunk starts
    // Lengths 4, 6, 3 give start 0, 4, 10, 13; copying 2 chunks from 1 adds start[3] - start[1] =
    // 9.
    for (size_t k = 0; k < base.size(); ++k)
        start[k + 1] = start[k] + base[k].length;
    uint64_t total = 0, count = 0;
    for (const chunk_delta::op& op : delta.ops) {
        if (op.copy_count != 0) {
            if (op.copy_from > base.size() || op.copy_count > base.size() - op.copy_from)
                return "a copy beyond the base's chunks";
            total += start[op.copy_from + op.copy_count] - start[op.copy_from];
            count += op.copy_count;
        } else {
            for (const chunk_entry& c : op.fresh)
                total += c.length;
            count += op.fresh.size();
        }
        // Checked after each op, so a bad delta stops before its sums grow further.
        if (total > head.file_size || count > most_chunks(head.file_size, head.params))
            return "chunk lengths that do not add up to the file's size";
    }
    if (total != head.file_size) return "chunk lengths that do not add up to the file's size";

    // `out` is written from here on, even if the length check below then fails.
    out->params = head.params;
    out->hash_bytes = head.hash_bytes;
    out->file_size = head.file_size;
    out->file_sha256 = head.file_sha256;
    out->store = head.store;
    out->packs = head.packs;
    out->chunks.clear();
    out->chunks.reserve(static_cast<size_t>(count));
    for (const chunk_delta::op& op : delta.ops) {
        for (uint32_t k = op.copy_from; k < op.copy_from + op.copy_count; ++k) {
            chunk_entry c;
            c.length = base[k].length;
            c.hash = base[k].hash;
            // Copied chunks are marked local: their bytes come from the base, not from a listed
            // pack.
            c.pack = chunk_pack_local;
            out->chunks.push_back(c);
        }
        out->chunks.insert(out->chunks.end(), op.fresh.begin(), op.fresh.end());
    }
    const cdc_params& p = head.params;
    // Checked on the joined list, since a copied base last chunk under min_size may now sit
    // mid-file.
    for (size_t k = 0; k < out->chunks.size(); ++k) {
        const uint32_t length = out->chunks[k].length;
        if (length == 0 || length > p.max_size ||
            (length < p.min_size && k + 1 != out->chunks.size()))
            return "a chunk length its cut sizes do not allow";
    }
    return std::string();
}

chunk_delta chunk_delta_make(const chunk_index& base, const chunk_index& now) {
    chunk_delta d;
    // The head keeps `now`'s sizes, hash and store; its packs are rebuilt below with only those
    // fresh chunks use.
    d.head = now;
    d.head.chunks.clear();
    d.head.packs.clear();
    d.base_size = base.file_size;
    d.base_chunks = static_cast<uint32_t>(base.chunks.size());
    // Hashed with now's hash length, which chunk_delta_apply uses for the base list too.
    d.base_list_hash = chunk_list_hash(base.chunks, now.hash_bytes);

    std::unordered_map<chunk_key, uint32_t, chunk_key_hash> first;
    first.reserve(base.chunks.size());
    for (size_t k = 0; k < base.chunks.size(); ++k)
        first.emplace(chunk_key{base.chunks[k].hash, base.chunks[k].length},
                      static_cast<uint32_t>(k));
    // Maps now's pack numbers to the delta's; chunk_pack_local marks a pack not yet numbered.
    std::vector<uint32_t> pack_number(now.packs.size(), chunk_pack_local);
    for (const chunk_entry& c : now.chunks) {
        // Extending the current copy run first keeps copies of neighbouring base chunks in one op.
        if (!d.ops.empty() && d.ops.back().copy_count != 0) {
            chunk_delta::op& run = d.ops.back();
            const size_t next = size_t{run.copy_from} + run.copy_count;
            if (next < base.chunks.size() && base.chunks[next].length == c.length &&
                base.chunks[next].hash == c.hash) {
                ++run.copy_count;
                continue;
            }
        }
        // Base A B C and now A B X C give copy(0, 2), fresh [X], copy(2, 1).
        if (const auto found = first.find(chunk_key{c.hash, c.length}); found != first.end()) {
            chunk_delta::op op;
            op.copy_from = found->second;
            op.copy_count = 1;
            d.ops.push_back(std::move(op));
            continue;
        }
        // Consecutive fresh chunks share one op, as chunk_delta_decode requires.
        if (d.ops.empty() || d.ops.back().copy_count != 0) d.ops.emplace_back();
        chunk_entry e = c;
        if (pack_number[c.pack] == chunk_pack_local) {
            // Packs are numbered in the order fresh chunks first use them, so each listed pack is
            // used.
            pack_number[c.pack] = static_cast<uint32_t>(d.head.packs.size());
            d.head.packs.push_back(now.packs[c.pack]);
        }
        e.pack = pack_number[c.pack];
        d.ops.back().fresh.push_back(e);
    }
    return d;
}
