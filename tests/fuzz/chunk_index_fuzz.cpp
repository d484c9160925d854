// Feeds arbitrary bytes to the chunk index reader and the delta index reader. Any crash, hang or
// sanitizer report is a fault, as is an index accepted that does not read back the same once
// written again, or whose chunks do not add up to its file, or a delta accepted that does not
// read back the same or copies chunks its base does not have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/chunk_index.h"

namespace {

void check_delta(const std::string& bytes) {
    chunk_delta delta;
    if (!chunk_delta_decode(bytes, uint64_t{1} << 40, &delta).empty()) return;
    if (delta.ops.empty()) std::abort();
    for (const chunk_delta::op& op : delta.ops) {
        if ((op.copy_count == 0) == op.fresh.empty()) std::abort();
        if (op.copy_from + uint64_t{op.copy_count} > delta.base_chunks) std::abort();
        for (const chunk_entry& c : op.fresh)
            if (c.pack >= delta.head.packs.size() || c.stored_length > c.length) std::abort();
    }
    const std::string again = chunk_delta_encode(delta);
    chunk_delta second;
    if (!chunk_delta_decode(again, uint64_t{1} << 40, &second).empty()) std::abort();
    if (chunk_delta_encode(second) != again || again.size() > bytes.size()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check_delta(bytes);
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
