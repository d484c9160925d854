/*
 * Copies the address into a fixed slot and appends it only if no stored entry has the same length
 * and bytes, keeping first-seen order.
 */
#include "platform/plat_os.h"

#include <cstring>

void plat_add_address(std::vector<plat_sockaddr>* out, const void* addr, size_t len) {
    if (len == 0 || len > sizeof(plat_sockaddr::bytes)) return;
    plat_sockaddr a;
    std::memcpy(a.bytes, addr, len);
    a.len = static_cast<uint32_t>(len);
    for (const plat_sockaddr& b : *out)
        if (b.len == a.len && std::memcmp(b.bytes, a.bytes, a.len) == 0) return;
    out->push_back(a);
}
