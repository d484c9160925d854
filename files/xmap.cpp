#include "files/xmap.h"

#include <cstdint>

#include "alert/hl_alert.h"
#include "log/hl_log.h"

namespace {
// Room of the converted path, terminator included. The conversion stays in the call's own
// buffer, so scanners on worker threads never meet the shared path scratch.
constexpr size_t path_room = 500;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_line_end(char c) {
    return c == '\r' || c == '\n' || c == 0;
}
} // namespace

xmap_class::xmap_class(const std::string& path)
    : rev_inf_bin(0), io_opr(0), mBegin(nullptr), mCrt(nullptr), mEnd(nullptr) {
    if (!path.empty()) mBegin = retry(path);
}

xmap_class::~xmap_class() {
    plat_unmap_file(&mFile);
}

const char* xmap_class::retry(const std::string& path) {
    if (path.size() >= path_room) {
        __MACIBM_alert(0, "String too long!", path, "", "", alert_fatal, "xmap", __LINE__);
        return mBegin; // not reached: a fatal alert ends the program, or throws on a worker
    }
    // Every ":", "/" and "\" becomes the system's separator except at index 1, where a drive
    // letter's ":" sits.
    char os_path[path_room];
    for (size_t k = 0; k < path.size(); ++k) {
        char c = path[k];
        os_path[k] = (k != 1 && (c == ':' || c == '/' || c == '\\')) ? plat_sep : c;
    }
    os_path[path.size()] = 0;

    plat_unmap_file(&mFile);
    mBegin = mCrt = mEnd = nullptr;

    bool view_failed = false;
    int err = plat_map_file(os_path, &mFile, &view_failed);
    if (err != 0) {
        // A file that cannot be opened (missing, empty, a folder, no access) leaves the
        // scanner empty without a word; only a failed view is worth telling.
        if (view_failed) {
            __MACIBM_alert(0, "Xmapped file ran out of memory", "", "", "", alert_logged, "xmap",
                           __LINE__);
            xer << "Mem file error.  Err=" << err << ", file=" << os_path << "\n";
        }
        return mBegin;
    }
    mBegin = reinterpret_cast<const char*>(mFile.data);
    mEnd = mBegin + mFile.size;
    mCrt = mBegin;
    return mBegin;
}

int xmap_class::check_file(int type, const int* versions, const char* word, std::string* rest) {
    if (type != file_binary && type != file_text) {
        __MACIBM_alert(0, "Bad check_file type!", crt_path, "", "", alert_fatal, "xmap", __LINE__);
        return 0;
    }
    if (mBegin == nullptr || mEnd == mBegin) return 0;
    mCrt = mBegin;

    const char first = mCrt < mEnd ? *mCrt++ : 0;
    int version = 0;
    if (type == file_binary) {
        if (first != 'a' && first != 'i') return 0;
        rev_inf_bin = first == 'a' ? 1 : 0;
        if (mEnd - mCrt >= 4) {
            // Stored least significant byte first; "a" files were written the other way round.
            const auto* b = reinterpret_cast<const unsigned char*>(mCrt);
            uint32_t v = rev_inf_bin ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 |
                                        uint32_t{b[2]} << 8 | uint32_t{b[3]})
                                     : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 |
                                        uint32_t{b[1]} << 8 | uint32_t{b[0]});
            version = static_cast<int32_t>(v);
            mCrt += 4;
        }
    } else {
        TXT_str_scan_eoln(nullptr);
        if (first != 'A' && first != 'I') return 0;
        version = TXT_int_scan();
        TXT_str_scan_eoln(rest);
    }

    bool known = false;
    for (const int* v = versions; v != nullptr && *v != 0; ++v)
        if (*v == version) known = true;
    if (!known) return 0;

    if (word != nullptr) {
        if (!TXT_str_scan_match(word, 1)) return 0;
        TXT_str_scan_eoln(nullptr);
    }
    return version;
}

void xmap_class::TXT_str_scan_eoln(std::string* out) {
    while (mCrt < mEnd && is_blank(*mCrt))
        ++mCrt;
    const char* start = mCrt;
    while (mCrt < mEnd && !is_line_end(*mCrt))
        ++mCrt;
    if (out != nullptr) out->assign(start, static_cast<size_t>(mCrt - start));
    while (mCrt < mEnd && (is_line_end(*mCrt) || is_blank(*mCrt)))
        ++mCrt;
}

void xmap_class::TXT_str_scan_space(std::string* out) {
    while (mCrt < mEnd && is_blank(*mCrt))
        ++mCrt;
    const char* start = mCrt;
    while (mCrt < mEnd && !is_blank(*mCrt) && !is_line_end(*mCrt))
        ++mCrt;
    if (out != nullptr) out->assign(start, static_cast<size_t>(mCrt - start));
}

int xmap_class::TXT_str_scan_match(const char* word, int eol_ok) {
    while (mCrt < mEnd && is_blank(*mCrt))
        ++mCrt;
    const char* mark = mCrt;
    if (word == nullptr) return 0;

    const char* w = word;
    while (*w != 0 && mCrt < mEnd && *mCrt == *w) {
        ++mCrt;
        ++w;
    }
    if (*w == 0) {
        // The end of the data counts as a line end.
        const bool at_line_end = mCrt == mEnd || is_line_end(*mCrt);
        if ((mCrt < mEnd && is_blank(*mCrt)) || (eol_ok == 1 && at_line_end)) return 1;
    }
    mCrt = mark;
    return 0;
}

int xmap_class::TXT_int_scan() {
    while (mCrt < mEnd && is_blank(*mCrt))
        ++mCrt;
    bool negative = false;
    if (mCrt < mEnd && *mCrt == '-') {
        negative = true;
        ++mCrt;
    }
    if (mCrt < mEnd && *mCrt == '+') {
        negative = false;
        ++mCrt;
    }
    // Every byte of the token counts as a digit, whatever it is; bytes are signed, as they
    // were where the data files come from, and the sum wraps in 32 bits.
    uint32_t value = 0;
    while (mCrt < mEnd && !is_blank(*mCrt) && !is_line_end(*mCrt)) {
        const int digit = static_cast<signed char>(*mCrt) - 48;
        value = value * 10u + static_cast<uint32_t>(digit);
        ++mCrt;
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}
