// Feeds arbitrary bytes to the HTTP response reader of a download stream, in pieces of a
// size taken from the first byte, as a server could send them. Any crash, sanitizer report
// or broken invariant (a final header below 200, header bytes past the cap, body bytes kept
// past the announced length) is a fault.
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

    for (size_t at = 0; at < size; at += piece) {
        d.TakeBytes(data + at, size - at < piece ? size - at : piece);
        if (d.mGotWholeHeader && d.mResponseNum < 200) std::abort();
        if (!d.mGotWholeHeader && d.mInBuf.size() > net_header_cap) std::abort();
        if (d.mIncomingLength < -1) std::abort();
        if (d.mIncomingLength >= 0 && static_cast<int64_t>(d.mInBuf.size()) > d.mIncomingLength)
            std::abort();
    }
    return 0;
}
