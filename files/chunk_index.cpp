#include "files/chunk_index.h"

#include <algorithm>
#include <cstring>

#include "files/sha256.h"

namespace {

constexpr char magic[4] = {'C', 'V', 'C', 'I'};
constexpr unsigned chunk_hash_min = 8;
// Names are file names on a web server; a store is a few of them.
constexpr size_t max_name_bytes = 255;
constexpr size_t max_store_bytes = 1024;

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

void put_text(std::string& out, const std::string& text) {
    put_varint(out, text.size());
    out += text;
}

// Letters, digits, ".", "_" and "-", and neither "." nor "..": a name that stays in its folder.
bool name_ok(const std::string& name) {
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
    if (store.empty() || store.back() != '/') return false;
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
            if (shift == 63 && b > 1) return false;
            value |= uint64_t{b & 0x7fu} << shift;
            if ((b & 0x80) == 0) {
                if (b == 0 && shift != 0) return false;
                *v = value;
                return true;
            }
        }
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
        if (!varint(&n) || n > cap || n > left()) return false;
        out->assign(reinterpret_cast<const char*>(at), static_cast<size_t>(n));
        at += n;
        return true;
    }
};

} // namespace

chunk_hash chunk_hash_of(const void* data, size_t size, unsigned hash_bytes) {
    sha256_class h;
    h.update(data, size);
    chunk_hash full{};
    h.digest(full.data());
    const unsigned keep = std::min(hash_bytes, chunk_hash_max);
    std::fill(full.begin() + keep, full.end(), uint8_t{0});
    return full;
}

std::string chunk_index_encode(const chunk_index& index) {
    std::string out;
    out.reserve(64 + index.store.size() + index.packs.size() * 72 +
                index.chunks.size() * (6 + index.hash_bytes));
    put_bytes(out, magic, sizeof(magic));
    out += static_cast<char>(chunk_index_version);
    out += static_cast<char>(index.hash_bytes);
    out += '\0'; // flags
    out += '\0'; // reserved
    put_varint(out, index.params.min_size);
    put_varint(out, index.params.avg_size);
    put_varint(out, index.params.max_size);
    put_varint(out, index.file_size);
    put_bytes(out, index.file_sha256.data(), index.file_sha256.size());
    put_text(out, index.store);
    put_varint(out, index.packs.size());
    for (const std::string& pack : index.packs)
        put_text(out, pack);
    put_varint(out, index.chunks.size());
    const std::vector<chunk_entry>& chunks = index.chunks;
    for (size_t first = 0; first < chunks.size();) {
        // A run goes on while each chunk starts where the one before ends, in the same pack.
        size_t last = first + 1;
        while (last < chunks.size() && chunks[last].pack == chunks[first].pack &&
               chunks[last].offset == chunks[last - 1].offset + chunks[last - 1].stored_length)
            ++last;
        put_varint(out, chunks[first].pack);
        put_varint(out, chunks[first].offset);
        put_varint(out, last - first);
        for (size_t k = first; k < last; ++k) {
            const chunk_entry& c = chunks[k];
            put_varint(out, (uint64_t{c.length} << 1) | (c.raw ? 1u : 0u));
            if (!c.raw) put_varint(out, c.stored_length);
            put_bytes(out, c.hash.data(), index.hash_bytes);
        }
        first = last;
    }
    return out;
}

std::string chunk_index_decode(const std::string& bytes, uint64_t max_file_size, chunk_index* out) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    reader r{data, data + bytes.size()};
    unsigned char head[8];
    if (!r.bytes(head, sizeof(head)) || std::memcmp(head, magic, sizeof(magic)) != 0)
        return "not a chunk index";
    if (head[4] != chunk_index_version) return "an index of another version";
    out->hash_bytes = head[5];
    if (out->hash_bytes < chunk_hash_min || out->hash_bytes > chunk_hash_max)
        return "a hash length out of range";
    if (head[6] != 0 || head[7] != 0) return "unknown flags";

    cdc_params& p = out->params;
    if (!r.varint32(&p.min_size) || !r.varint32(&p.avg_size) || !r.varint32(&p.max_size))
        return "cut short in its sizes";
    if (!cdc_params_ok(p)) return "cut sizes out of range";
    if (!r.varint(&out->file_size) || !r.bytes(out->file_sha256.data(), out->file_sha256.size()))
        return "cut short in the file's size or hash";
    if (out->file_size > max_file_size) return "a file larger than allowed";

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
    {
        std::vector<std::string> sorted = out->packs;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return "a pack named twice";
    }

    uint64_t chunk_count = 0;
    if (!r.varint(&chunk_count)) return "cut short in the chunk count";
    // All chunks but the last are at least min_size long, none longer than max_size, and each
    // takes at least one byte and its hash in the index.
    const uint64_t most = out->file_size == 0 ? 0 : (out->file_size - 1) / p.min_size + 1;
    const uint64_t least = (out->file_size + p.max_size - 1) / p.max_size;
    if (chunk_count > most || chunk_count < least || chunk_count > r.left() / (1 + out->hash_bytes))
        return "a chunk count the file cannot hold";
    out->chunks.assign(static_cast<size_t>(chunk_count), chunk_entry{});

    std::vector<bool> pack_used(out->packs.size(), false);
    uint64_t total = 0;
    for (size_t k = 0; k < out->chunks.size();) {
        uint64_t pack = 0, offset = 0, run = 0;
        if (!r.varint(&pack) || !r.varint(&offset) || !r.varint(&run))
            return "cut short in a run's head";
        if (pack >= out->packs.size()) return "a run in a pack not listed";
        if (run == 0 || run > out->chunks.size() - k) return "a run of a wrong number of chunks";
        pack_used[static_cast<size_t>(pack)] = true;
        for (uint64_t n = 0; n < run; ++n, ++k) {
            chunk_entry& c = out->chunks[k];
            uint64_t length_raw = 0;
            if (!r.varint(&length_raw)) return "cut short in a chunk's length";
            if ((length_raw >> 1) > UINT32_MAX) return "a chunk longer than its cut sizes allow";
            c.length = static_cast<uint32_t>(length_raw >> 1);
            c.raw = (length_raw & 1) != 0;
            const bool last = k + 1 == out->chunks.size();
            if (c.length == 0 || c.length > p.max_size || (c.length < p.min_size && !last))
                return "a chunk length its cut sizes do not allow";
            if (c.raw) {
                c.stored_length = c.length;
            } else if (!r.varint32(&c.stored_length) || c.stored_length == 0 ||
                       c.stored_length > c.length) {
                return "a stored length out of range";
            }
            if (!r.bytes(c.hash.data(), out->hash_bytes)) return "cut short in a chunk's hash";
            c.pack = static_cast<uint32_t>(pack);
            c.offset = offset;
            if (offset > UINT64_MAX - c.stored_length) return "a chunk beyond any pack's end";
            offset += c.stored_length;
            total += c.length; // cannot overflow: at most chunk_count * 64 MiB
        }
    }
    if (total != out->file_size) return "chunk lengths that do not add up to the file's size";
    if (std::find(pack_used.begin(), pack_used.end(), false) != pack_used.end())
        return "a pack no chunk lies in";
    if (r.left() != 0) return "trailing bytes";
    return std::string();
}
