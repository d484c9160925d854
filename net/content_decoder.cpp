/*
 * Turns a Content-Encoding value into a zlib inflate stream and feeds that stream in pieces. make
 * picks gzip or deflate. run sets the stream up at its first call and passes bytes to pump, which
 * inflates until the input is taken or the output is full. The first failure is kept in why_, and
 * every later run returns false at once.
 */
#include "net/content_decoder.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <zlib.h>

struct content_decoder::state {
    z_stream s{};
};

namespace {
std::string lower_trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    std::string out(v);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
} // namespace

std::unique_ptr<content_decoder> content_decoder::make(std::string_view field, std::string* why) {
    why->clear();
    std::vector<std::string> codings;
    for (std::string_view rest = field;;) {
        const size_t comma = rest.find(',');
        std::string c = lower_trimmed(rest.substr(0, comma));
        // Empty entries and identity are dropped, so "identity" gives no decoder and no why, and
        // "gzip, identity" decodes as gzip.
        if (!c.empty() && c != "identity") codings.push_back(std::move(c));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (codings.empty()) return nullptr;
    if (codings.size() == 1 && (codings[0] == "gzip" || codings[0] == "x-gzip"))
        return std::unique_ptr<content_decoder>(new content_decoder(true));
    if (codings.size() == 1 && codings[0] == "deflate")
        return std::unique_ptr<content_decoder>(new content_decoder(false));
    *why = std::string(field);
    return nullptr;
}

content_decoder::content_decoder(bool gzip)
    : z_(std::make_unique<state>()), gzip_(gzip), name_(gzip ? "gzip" : "deflate") {}

content_decoder::~content_decoder() {
    if (started_) inflateEnd(&z_->s);
}

bool content_decoder::fail(const std::string& why) {
    if (why_.empty()) why_ = why;
    return false;
}

bool content_decoder::start(int window_bits) {
    if (inflateInit2(&z_->s, window_bits) != Z_OK) return fail("zlib cannot start");
    started_ = true;
    return true;
}

bool content_decoder::whole() const {
    return !any_ || ended_;
}

// Inflates from *in into *out until the input is taken or the output is full; a gzip member
// that ends is followed by the next when more bytes come.
bool content_decoder::pump(const char** in, size_t* n, char** out, size_t* room) {
    z_stream& z = z_->s;
    while (*room > 0) {
        if (ended_) {
            if (*n == 0) break;
            if (!gzip_) return fail("bytes after the end of the deflate data");
            // Another gzip member follows. inflateReset keeps the window bits, so the new member
            // is read as gzip too.
            if (inflateReset(&z) != Z_OK) return fail("zlib cannot go on");
            ended_ = false;
        }
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(*in));
        // avail_in and avail_out are uInt, so each pass offers at most UINT_MAX bytes and later
        // passes take the rest.
        z.avail_in = static_cast<uInt>(std::min<size_t>(*n, UINT_MAX));
        z.next_out = reinterpret_cast<Bytef*>(*out);
        z.avail_out = static_cast<uInt>(std::min<size_t>(*room, UINT_MAX));
        const uInt in_before = z.avail_in, out_before = z.avail_out;
        const int r = inflate(&z, Z_NO_FLUSH);
        const size_t took = in_before - z.avail_in, gave = out_before - z.avail_out;
        *in += took;
        *n -= took;
        *out += gave;
        *room -= gave;
        if (r == Z_STREAM_END) {
            ended_ = true;
            continue;
        }
        // Z_BUF_ERROR only says that no progress was possible. When neither side moved, zlib needs
        // more input than it has, so the loop ends and the stream keeps its state for the next
        // call.
        if (r == Z_OK || r == Z_BUF_ERROR) {
            if (took == 0 && gave == 0) break; // all taken, nothing held back
            continue;
        }
        return fail(z.msg != nullptr ? z.msg : "broken data");
    }
    return true;
}

bool content_decoder::run(const char* in, size_t n, char* out, size_t room, size_t* used,
                          size_t* made) {
    *used = *made = 0;
    if (!why_.empty()) return false;
    if (n > 0) any_ = true;
    if (!started_) {
        if (gzip_) {
            // The value 15 + 16 asks zlib for a gzip header and trailer with the largest window.
            if (!start(15 + 16)) return false;
        } else {
            // Deflate: the first two bytes tell a zlib header from bare deflate data.
            const size_t k = std::min(n, 2 - head_.size());
            head_.append(in, k);
            in += k;
            n -= k;
            *used += k;
            // With only one byte so far, that byte waits in head_ and counts as used; nothing is
            // made until the second byte comes.
            if (head_.size() < 2) return true;
            const unsigned b0 = static_cast<unsigned char>(head_[0]);
            const unsigned b1 = static_cast<unsigned char>(head_[1]);
            // A zlib header has compression method 8 in the low nibble and a window of at most 7
            // in the high nibble, and its two bytes, read big-endian, divide by 31. Example: 0x78
            // 0x9C gives 30876 = 31 × 996, so 15 is used; otherwise -15 reads bare deflate.
            const bool zlib = (b0 & 0x0f) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
            if (!start(zlib ? 15 : -15)) return false;
        }
    }
    char* o = out;
    size_t left = room;
    if (!head_.empty()) {
        // The bytes kept to tell the format go in before the rest.
        const char* p = head_.data();
        size_t pn = head_.size();
        if (!pump(&p, &pn, &o, &left)) return false;
        // Only the bytes that pump left untaken stay in head_. While any remain, the call ends
        // here and the rest of `in` waits for the next call.
        head_.erase(0, head_.size() - pn);
        if (!head_.empty()) {
            *made = room - left;
            return true;
        }
    }
    const char* p = in;
    size_t pn = n;
    const bool ok = pump(&p, &pn, &o, &left);
    *used += n - pn;
    *made = room - left;
    return ok;
}
