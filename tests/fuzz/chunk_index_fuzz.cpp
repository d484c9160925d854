// Feeds arbitrary bytes to the chunk index reader. Any crash, hang or sanitizer report is a
// fault, as is an index accepted that does not read back the same once written again, or whose
// chunks do not add up to its file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/chunk_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    chunk_index index;
    if (!chunk_index_decode(bytes, uint64_t{1} << 40, &index).empty()) return 0;
    uint64_t total = 0;
    for (const chunk_entry& c : index.chunks) {
        if (c.pack >= index.packs.size() || c.stored_length > c.length) std::abort();
        total += c.length;
    }
    if (total != index.file_size) std::abort();
    // Runs may be split where the writer would join them: the second writing is the canonical one.
    const std::string again = chunk_index_encode(index);
    chunk_index second;
    if (!chunk_index_decode(again, uint64_t{1} << 40, &second).empty()) std::abort();
    if (chunk_index_encode(second) != again || again.size() > bytes.size()) std::abort();
    return 0;
}
