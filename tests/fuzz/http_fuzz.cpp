// Feeds arbitrary bytes to the HTTP response reader of a download stream, in pieces of a
// size taken from the first byte, as a server could send them: status lines, fields in any
// case, line ends with or without CR, lengths, and chunked bodies with their size lines,
// extensions and trailers, and bodies in gzip or deflate. Any crash, sanitizer report or broken
// invariant (a final header below 200, header bytes or a chunk-size line past its cap, body bytes
// kept past the announced length, a whole chunked body whose length is not what was kept) is a
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "net/down.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64 * (data[0] >= 128 ? 1024 : 1);
    ++data;
    --size;

    // No host: no lookup, no socket. Set up as a stream whose connection is open.
    down_class d("", 80, "/", false, std::map<std::string, std::string>{}, nullptr, 0, nullptr);
    d.mFileErr = 0;
    d.mResponseNum = -1;
    d.mMaxBody = 1 << 20; // a decoded body may not pass it, however small the coded one

    for (size_t at = 0; at < size; at += piece) {
        d.TakeBytes(data + at, size - at < piece ? size - at : piece);
        if (d.mGotWholeHeader && d.mResponseNum < 200) std::abort();
        if (!d.mGotWholeHeader && d.mInBuf.size() > net_header_cap) std::abort();
        if (d.mIncomingLength < -1) std::abort();
        // A body in a content coding keeps its decoded bytes; the counts are of coded ones.
        const int64_t kept = d.Decoding() ? d.mDecodedBytes : d.mReceivedPayload;
        if (!d.Decoding() && d.mIncomingLength >= 0 &&
            static_cast<int64_t>(d.mBody.size()) > d.mIncomingLength)
            std::abort();
        if (kept != static_cast<int64_t>(d.mBody.size())) std::abort();
        if (d.mMaxBody > 0 && kept > d.mMaxBody) std::abort();
        if (d.mChunked && !d.mGotWholeHeader) std::abort();
        if (d.mChunked && d.mIncomingLength >= 0 && d.mIncomingLength != d.mReceivedPayload)
            std::abort();
    }
    return 0;
}
