// A chunk list as the installer has it after cutting its own copy of a file: each chunk's
// length and hash, nothing of where a pack holds it.
#pragma once

#include <vector>

#include "files/chunk_index.h"

inline std::vector<chunk_entry> as_cut(const chunk_index& x) {
    std::vector<chunk_entry> out;
    for (const chunk_entry& c : x.chunks) {
        chunk_entry e;
        e.length = c.length;
        e.hash = c.hash;
        out.push_back(e);
    }
    return out;
}
