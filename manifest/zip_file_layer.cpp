/*
 * Supplies minizip with two sets of file callbacks. One works over stdio streams opened by UTF-8
 * name through plat_fopen; the other reads an archive held in a string. Each open returns the
 * handle that minizip passes back to read, write, tell, seek, close and error. The memory layer
 * receives its string through the opaque pointer, allocates a cursor on open and frees it on
 * close.
 */
#include "manifest/zip_file_layer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <algorithm>

#include "platform/plat_files.h"

namespace {

// The modes are those of minizip's own layer.
voidpf ZCALLBACK zip_open(voidpf, const void* name, int mode) {
    const char* how = nullptr;
    // A read-only mode opens "rb", an existing file "r+b" without truncating it, and a created one
    // "wb", which truncates.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        how = "rb";
    else if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0)
        how = "r+b";
    else if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0)
        how = "wb";
    // A null name or a mode matching none of the three fails the open with null.
    if (name == nullptr || how == nullptr) return nullptr;
    return plat_fopen(static_cast<const char*>(name), how);
}
uLong ZCALLBACK zip_read(voidpf, voidpf f, void* buf, uLong size) {
    return static_cast<uLong>(std::fread(buf, 1, size, static_cast<std::FILE*>(f)));
}
uLong ZCALLBACK zip_write(voidpf, voidpf f, const void* buf, uLong size) {
    return static_cast<uLong>(std::fwrite(buf, 1, size, static_cast<std::FILE*>(f)));
}
ZPOS64_T ZCALLBACK zip_tell(voidpf, voidpf f) {
    return static_cast<ZPOS64_T>(plat_ftell64(static_cast<std::FILE*>(f)));
}
long ZCALLBACK zip_seek(voidpf, voidpf f, ZPOS64_T offset, int origin) {
    // minizip's origins equal stdio's, so they pass through unchanged; the build stops if they
    // ever differ.
    static_assert(ZLIB_FILEFUNC_SEEK_SET == SEEK_SET && ZLIB_FILEFUNC_SEEK_CUR == SEEK_CUR &&
                  ZLIB_FILEFUNC_SEEK_END == SEEK_END);
    return plat_fseek64(static_cast<std::FILE*>(f), static_cast<int64_t>(offset), origin);
}
int ZCALLBACK zip_close(voidpf, voidpf f) {
    return std::fclose(static_cast<std::FILE*>(f));
}
int ZCALLBACK zip_error(voidpf, voidpf f) {
    return std::ferror(static_cast<std::FILE*>(f));
}

// An archive in memory: the bytes and where the next read starts.
struct memory_file {
    // Not owned: the string must outlive the handle.
    const std::string* bytes;
    ZPOS64_T at = 0;
};

voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    // Write modes are refused. The cursor starts at 0, and a failed allocation gives null, which
    // fails the open.
    return new (std::nothrow) memory_file{static_cast<const std::string*>(opaque)};
}
uLong ZCALLBACK memory_read(voidpf, voidpf f, void* buf, uLong size) {
    auto* m = static_cast<memory_file*>(f);
    // Left is clamped to 0 when the cursor is past the end. With 100 bytes, the cursor at 90 and
    // 64 asked, 10 are copied and the cursor ends at 100.
    const ZPOS64_T left = m->bytes->size() - std::min<ZPOS64_T>(m->at, m->bytes->size());
    const uLong n = static_cast<uLong>(std::min<ZPOS64_T>(size, left));
    if (n > 0) std::memcpy(buf, m->bytes->data() + m->at, n);
    m->at += n;
    return n;
}
uLong ZCALLBACK memory_write(voidpf, voidpf, const void*, uLong) {
    // Writes always report 0 bytes written.
    return 0;
}
ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf f) {
    return static_cast<memory_file*>(f)->at;
}
long ZCALLBACK memory_seek(voidpf, voidpf f, ZPOS64_T offset, int origin) {
    auto* m = static_cast<memory_file*>(f);
    ZPOS64_T base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = m->at;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = m->bytes->size();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // The offset is unsigned: one meant backwards wraps round, and lands inside the archive
    // or past its end, which fails.
    const ZPOS64_T to = base + offset;
    // Seeking exactly to the end is allowed; only beyond it fails, leaving the cursor where it
    // was.
    if (to > m->bytes->size()) return -1;
    m->at = to;
    return 0;
}
int ZCALLBACK memory_close(voidpf, voidpf f) {
    delete static_cast<memory_file*>(f);
    return 0;
}
int ZCALLBACK memory_error(voidpf, voidpf) {
    // The memory layer never reports a stream error.
    return 0;
}

} // namespace

zlib_filefunc64_def zip_memory_layer(const std::string* bytes) {
    return zlib_filefunc64_def{memory_open,  memory_read,  memory_write, memory_tell,
                               memory_seek,  memory_close, memory_error,
                               const_cast<std::string*>(bytes)};
}

zlib_filefunc64_def zip_utf8_file_layer() {
    // The file callbacks ignore the opaque value.
    return zlib_filefunc64_def{zip_open, zip_read,  zip_write, zip_tell,
                               zip_seek, zip_close, zip_error, nullptr};
}
