#include "manifest/zip_file_layer.h"

#include <cstdint>
#include <cstdio>

#include "platform/plat_files.h"

namespace {

// The modes are those of minizip's own layer.
voidpf ZCALLBACK zip_open(voidpf, const void* name, int mode) {
    const char* how = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        how = "rb";
    else if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0)
        how = "r+b";
    else if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0)
        how = "wb";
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

} // namespace

zlib_filefunc64_def zip_utf8_file_layer() {
    return zlib_filefunc64_def{zip_open, zip_read,  zip_write, zip_tell,
                               zip_seek, zip_close, zip_error, nullptr};
}
