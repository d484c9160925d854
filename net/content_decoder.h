// The content codings a server may send a body in although it was asked for none
// ("Accept-Encoding: identity"; nginx's `gzip_static always` sends the .gz file anyway): gzip
// (also named x-gzip), and deflate, which is the zlib format or, as some servers send it,
// bare deflate data. The decoder works in pieces of the caller's choosing, so that the caller
// can stop when its file is behind and go on at its next step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class content_decoder {
  public:
    // The decoder for a Content-Encoding value ("identity" entries dropped): null with `*why`
    // empty when the value names no coding at all (the body is as it is), null with `*why`
    // naming the value when this program cannot read it (br, compress, zstd, two codings).
    static std::unique_ptr<content_decoder> make(std::string_view field, std::string* why);
    ~content_decoder();
    content_decoder(const content_decoder&) = delete;
    content_decoder& operator=(const content_decoder&) = delete;

    // Decodes from in[0..n) into out[0..room): `*used` bytes taken, `*made` bytes given.
    // Either may be 0 while the other is not; when `*made` < `room` every byte of `in` was
    // taken. False when the data is broken (why() says how); nothing more is decoded then.
    bool run(const char* in, size_t n, char* out, size_t room, size_t* used, size_t* made);
    // The data so far ends where a whole stream ends (for gzip: after a whole member), or no
    // byte has come at all.
    bool whole() const;
    const std::string& why() const { return why_; }
    const std::string& name() const { return name_; } // "gzip" or "deflate"

  private:
    explicit content_decoder(bool gzip);
    bool start(int window_bits); // the zlib stream; false when zlib cannot start
    bool fail(const std::string& why);
    bool pump(const char** in, size_t* n, char** out, size_t* room);

    struct state;
    std::unique_ptr<state> z_;
    bool gzip_;
    std::string name_;
    std::string head_;     // deflate: the first bytes, until the format is known
    bool started_ = false; // the zlib stream is set up
    bool ended_ = false;   // the last stream (member) has ended, nothing after it yet
    bool any_ = false;     // a byte has come
    std::string why_;
};
