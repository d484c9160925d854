#include "platform/plat_files.h"

#include "platform/plat_errors.h"
#include "platform/plat_win.h" // UTF-8 <-> UTF-16, the "\\?\" long form, system messages

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h> // _O_APPEND for _open_osfhandle
#include <io.h>    // _open_osfhandle: a CRT descriptor around our own file handle

#include <windows.h>

namespace {

int last_error() {
    return static_cast<int>(GetLastError());
}

// Every share mode: for calls that only look at a file, which must work on files in use.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Our own files are shared for reading (the user may look at a log or a download while it is
// written) and for deletion, never for writing.
constexpr DWORD share_own = FILE_SHARE_READ | FILE_SHARE_DELETE;

// Closes a handle on every way out. CreateFileW fails with INVALID_HANDLE_VALUE, the mapping
// calls with null: both count as no handle.
class handle_guard {
  public:
    explicit handle_guard(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~handle_guard() { reset(); }
    handle_guard(const handle_guard&) = delete;
    handle_guard& operator=(const handle_guard&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (ok()) CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_;
};

// A reparse point (a symbolic link, a junction, a mount point) is what Linux calls a link.
bool is_link(DWORD attrs) {
    return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool is_folder_attr(DWORD attrs) {
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The attributes SetFileAttributesW takes; it refuses the others (folder, reparse point...).
DWORD settable(DWORD attrs) {
    const DWORD mask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    attrs &= mask;
    return attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
}

// Clears the read-only attribute of `wpath`, whose attributes are `attrs`. 0 or the code.
int clear_read_only(const std::wstring& wpath, DWORD attrs) {
    if ((attrs & FILE_ATTRIBUTE_READONLY) == 0) return 0;
    return SetFileAttributesW(wpath.c_str(), settable(attrs & ~FILE_ATTRIBUTE_READONLY))
               ? 0
               : last_error();
}

// Nanoseconds since 1970 of a file time (100-nanosecond ticks since 1601).
int64_t ns_since_1970(uint64_t ticks) {
    const int64_t ticks_1601_to_1970 = 116444736000000000LL;
    return (static_cast<int64_t>(ticks) - ticks_1601_to_1970) * 100;
}
uint64_t ticks_of(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Opens what is at `wpath` only to read its attributes: that access no share mode of another
// program refuses, and a folder opens too (backup semantics).
HANDLE open_to_query(const std::wstring& wpath, bool follow) {
    return CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

// `wfolder` with the name `name` in it (the long form never takes a doubled separator).
std::wstring join(const std::wstring& wfolder, const wchar_t* name) {
    return (!wfolder.empty() && wfolder.back() == L'\\' ? wfolder : wfolder + L'\\') + name;
}

// The folder holding `wpath` (long form, so "\" separates every name).
std::wstring folder_of(const std::wstring& wpath) {
    std::wstring folder = wpath.substr(0, wpath.rfind(L'\\'));
    if (!folder.empty() && folder.back() == L':') folder += L'\\'; // a drive's root
    return folder;
}

// `wpath` without the separators it ends with (a drive's root keeps its own).
std::wstring without_trailing_separator(std::wstring wpath) {
    while (wpath.size() > 1 && wpath.back() == L'\\' && wpath[wpath.size() - 2] != L':')
        wpath.pop_back();
    return wpath;
}

// The path the system resolved for the open handle `h`, or empty when it cannot say.
std::wstring final_path(HANDLE h) {
    const DWORD need = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
    if (need == 0) return std::wstring();
    std::wstring path(need, L'\0');
    const DWORD got = GetFinalPathNameByHandleW(h, path.data(), need, FILE_NAME_NORMALIZED);
    if (got == 0 || got >= need) return std::wstring();
    path.resize(got);
    return path;
}

// The name of the entry at `wpath` as the folder stores it: `wpath` may give its short name
// ("GAMES~1"). A search lists the entry itself, so a link's own name comes back, never its
// target's. The name as given when there is no such entry.
std::wstring stored_name(const std::wstring& wpath) {
    std::wstring name = wpath.substr(wpath.rfind(L'\\') + 1);
    if (name.find(L'~') == std::wstring::npos) return name; // no short name
    WIN32_FIND_DATAW e;
    HANDLE find =
        FindFirstFileExW(wpath.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return name;
    FindClose(find);
    return e.cFileName;
}

// Whether `h`, opened on `wpath` with FILE_FLAG_OPEN_REPARSE_POINT, is the entry that `wpath`
// names rather than what a link there points to. On Windows it always is: a link opens as
// itself and says so by its attributes. Wine opens the target of a Unix symbolic link even
// so, and shows a link to a file as a plain file; only the path it resolved for the handle,
// which is not in the folder, tells. True when the paths cannot be had.
bool is_named_entry(HANDLE h, const std::wstring& wpath) {
    handle_guard folder(open_to_query(folder_of(wpath), true));
    const std::wstring opened = final_path(h);
    const std::wstring folder_path = folder.ok() ? final_path(folder.get()) : std::wstring();
    if (opened.empty() || folder_path.empty()) return true;
    const std::wstring named = join(folder_path, stored_name(wpath).c_str());
    return CompareStringOrdinal(opened.c_str(), -1, named.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Whether `h`, opened on `wpath` with FILE_FLAG_OPEN_REPARSE_POINT and with the attributes
// `info` read through it, is or went through a link at the last name. The handle's answer
// counts on Windows (the name may change meanwhile); the name's attributes and the resolved
// path cover wine, where a folder link shows as one by its name only.
bool opened_link(const std::wstring& wpath, HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    if (is_link(info.dwFileAttributes)) return true;
    const DWORD by_name = GetFileAttributesW(wpath.c_str());
    if (by_name != INVALID_FILE_ATTRIBUTES && is_link(by_name)) return true;
    return !is_named_entry(h, wpath);
}

// An entry opened for deletion through one handle, so that what is checked is what is
// deleted: a link is opened as itself (`link`), never what it points to. `followed`: the open
// went through a link anyway (wine), so the entry must be left alone.
struct doomed_entry {
    handle_guard h;
    BY_HANDLE_FILE_INFORMATION info = {};
    bool link = false;
    bool followed = false;
};

int open_for_deletion(const std::wstring& wpath, doomed_entry* d) {
    // Write access to the attributes clears a read-only one; where the permissions grant
    // deletion alone, the entry is opened without it.
    for (DWORD access :
         {DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, DELETE | FILE_READ_ATTRIBUTES}) {
        d->h.reset(CreateFileW(wpath.c_str(), access, share_all, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (d->h.ok() || GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    if (!d->h.ok()) return last_error();
    if (!GetFileInformationByHandle(d->h.get(), &d->info)) return last_error();
    d->link = is_link(d->info.dwFileAttributes);
    d->followed = !d->link && opened_link(wpath, d->h.get(), d->info);
    return 0;
}

// FileDispositionInfoEx (21) and its flags, which the headers declare only for Windows 10
// builds; older systems refuse the class, and the plain disposition is used instead.
const auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_posix_semantics = 0x2;

// Deletes the entry `d` holds. A read-only one goes too, as on Linux, where only the folder's
// permission counts (the attribute comes back should the deletion fail). 0 or the code.
int delete_opened(doomed_entry& d) {
    HANDLE h = d.h.get();
    const DWORD attrs = d.info.dwFileAttributes;
    FILE_BASIC_INFO basic = {}; // times left at 0: unchanged
    const bool read_only = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only) {
        basic.FileAttributes = settable(attrs & ~FILE_ATTRIBUTE_READONLY);
        if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
            return last_error();
    }
    // With POSIX semantics (Windows 10 on NTFS, as DeleteFileW does there) the name goes at
    // once, even while another program that shares deletion still has the file open;
    // elsewhere it goes when the last handle closes. (The field of FILE_DISPOSITION_INFO is
    // not named: UNICODE makes DeleteFile a macro.)
    const DWORD flags = disposition_delete | disposition_posix_semantics;
    FILE_DISPOSITION_INFO dispose = {TRUE};
    if (SetFileInformationByHandle(h, file_disposition_info_ex, const_cast<DWORD*>(&flags),
                                   sizeof flags) ||
        SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose))
        return 0;
    const int err = last_error();
    if (read_only) {
        basic.FileAttributes = settable(attrs);
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    return err;
}

// Calls `visit` with every entry of the folder `wfolder` (long form), "." and ".." included.
// 0, or the code of the failure.
template <class Visit> int for_each_entry(const std::wstring& wfolder, Visit visit) {
    WIN32_FIND_DATAW e;
    HANDLE find = FindFirstFileExW(join(wfolder, L"*").c_str(), FindExInfoBasic, &e,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const int err = last_error();
        // A drive's root has no "." nor "..": when it is empty, nothing at all matches.
        const DWORD attrs = GetFileAttributesW(wfolder.c_str());
        const bool empty = attrs != INVALID_FILE_ATTRIBUTES && is_folder_attr(attrs);
        return err == ERROR_FILE_NOT_FOUND && empty ? 0 : err;
    }
    do {
        visit(e);
    } while (FindNextFileW(find, &e));
    const int err = GetLastError() == ERROR_NO_MORE_FILES ? 0 : last_error();
    FindClose(find);
    return err;
}

// A replacement refused with "access denied" may be a file that another program holds open
// (without sharing deletion): that case gets its own code, which callers name as in use.
int replace_failure(const std::wstring& wto, int err) {
    if (err != ERROR_ACCESS_DENIED) return err;
    handle_guard probe(CreateFileW(wto.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
    return !probe.ok() && GetLastError() == ERROR_SHARING_VIOLATION ? plat_err_sharing : err;
}

// Renames `wfrom` over `wto` with MoveFileExW's `flags` added to the replacement. A read-only
// `wto` is replaced as on Linux: its attribute is cleared first, and put back on failure.
int move_replacing(const std::wstring& wfrom, const std::wstring& wto, DWORD flags) {
    const DWORD attrs = GetFileAttributesW(wto.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && is_folder_attr(attrs)) return plat_err_is_folder;
    const bool read_only =
        attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only) {
        const int err = clear_read_only(wto, attrs);
        if (err != 0) return err;
    }
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | flags)) return 0;
    const int err = last_error();
    if (read_only) SetFileAttributesW(wto.c_str(), settable(attrs));
    return replace_failure(wto, err);
}

} // namespace

std::FILE* plat_fopen(const char* path, const char* mode) {
    return _wfopen(plat_wide_path(path).c_str(), plat_wide(mode).c_str());
}

std::filesystem::path plat_stream_path(const std::string& path) {
    return std::filesystem::path(plat_wide_path(path));
}

int plat_move_over(const char* from, const char* to) {
    return move_replacing(plat_wide_path(from), plat_wide_path(to), 0);
}

int plat_fseek64(std::FILE* f, int64_t offset, int origin) {
    return _fseeki64(f, offset, origin) == 0 ? 0 : -1;
}

int64_t plat_ftell64(std::FILE* f) {
    return _ftelli64(f);
}

namespace {

// Deletes the entry at `path` itself: a file, or with `folder` an empty folder. A link to
// either is deleted itself, as unlink and rmdir delete a link, never what it points to.
int remove_entry(const char* path, bool folder) {
    doomed_entry d;
    const int err = open_for_deletion(plat_wide_path(path), &d);
    if (err != 0) return err;
    if (d.followed) return plat_err_link;
    const bool is_folder = is_folder_attr(d.info.dwFileAttributes);
    if (folder && !is_folder) return plat_err_not_folder;
    if (!folder && is_folder && !d.link) return plat_err_is_folder;
    return delete_opened(d); // a folder that is not empty: ERROR_DIR_NOT_EMPTY
}

} // namespace

int plat_unlink(const char* path) {
    return remove_entry(path, false);
}

int plat_rmdir(const char* path) {
    return remove_entry(path, true);
}

int plat_rename(const char* from, const char* to) {
    // Never replaces what is already there: renaming the product folder onto an existing one
    // must fail and keep its name. Files and folders answer with different codes: one here.
    if (MoveFileExW(plat_wide_path(from).c_str(), plat_wide_path(to).c_str(), 0)) return 0;
    const int err = last_error();
    return err == plat_err_file_exists ? plat_err_exists : err;
}

int plat_replace_file(const char* from, const char* to) {
    const std::wstring wfrom = plat_wide_path(from);
    {
        // Flushed through a handle of our own: the writer's stream is closed by now, and
        // Windows flushes a file's cached data whichever handle asks (it needs write access).
        handle_guard file(CreateFileW(wfrom.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                      share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.ok()) return last_error();
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(file.get(), &info)) return last_error();
        if (opened_link(wfrom, file.get(), info)) return plat_err_link;
        if (!FlushFileBuffers(file.get())) return last_error();
    }
    // Write-through: the call returns once the rename itself is on the disk, which is what
    // flushing the folder does on Linux.
    return move_replacing(wfrom, plat_wide_path(to), MOVEFILE_WRITE_THROUGH);
}

int plat_mkdir(const char* path) {
    // An existing folder (or file) of the name gives ERROR_ALREADY_EXISTS, as callers expect.
    return CreateDirectoryW(plat_wide_path(path).c_str(), nullptr) ? 0 : last_error();
}

int plat_add_owner_write(const char* path) {
    const std::wstring w = plat_wide_path(path);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_error();
    return clear_read_only(w, attrs);
}

int plat_set_exec_bits(const char* path, unsigned mode) {
    // Windows runs a file by its name, not by a permission bit: there is nothing to add.
    if ((mode & 0111) == 0) return 0;
    return GetFileAttributesW(plat_wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES
               ? 0
               : last_error();
}

int plat_file_size(const char* path, int64_t* size) {
    plat_file_stamp stamp;
    const int err = plat_file_stamp_of(path, &stamp);
    if (err == 0) *size = stamp.size;
    return err;
}

bool plat_is_folder(const char* path) {
    const std::wstring w = plat_wide_path(path);
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && is_link(attrs)) {
        // The link's own attributes say nothing sure of what it points to: ask the target.
        handle_guard target(open_to_query(w, true));
        BY_HANDLE_FILE_INFORMATION info;
        attrs = target.ok() && GetFileInformationByHandle(target.get(), &info)
                    ? info.dwFileAttributes
                    : INVALID_FILE_ATTRIBUTES;
    }
    return attrs != INVALID_FILE_ATTRIBUTES && is_folder_attr(attrs);
}

int plat_file_stamp_of(const char* path, plat_file_stamp* out) {
    // Windows has no stat: the file is opened, but only to read its attributes, which works
    // on files that other programs hold open and never waits.
    handle_guard h(open_to_query(plat_wide_path(path), true));
    if (!h.ok()) return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) return last_error();
    // The change time moves with every write and cannot be set back through the usual calls;
    // a file system without one (FAT) answers 0, and the modification time stands in.
    uint64_t change = ticks_of(info.ftLastWriteTime);
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) &&
        basic.ChangeTime.QuadPart != 0)
        change = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    out->size =
        static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    out->mtime_ns = ns_since_1970(ticks_of(info.ftLastWriteTime));
    out->ctime_ns = ns_since_1970(change);
    // The file index is the inode: a file put in place by a rename has a new one.
    out->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out->regular =
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
        GetFileType(h.get()) == FILE_TYPE_DISK;
    return 0;
}

int64_t plat_file_clock_ns() {
    // The system time, which is what file times are stamped from (at its own coarse tick).
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ns_since_1970(ticks_of(now));
}

int plat_list_folder(const char* folder, std::vector<plat_dir_entry>* out) {
    out->clear();
    return for_each_entry(plat_wide_path(folder), [out](const WIN32_FIND_DATAW& e) {
        plat_dir_entry entry;
        entry.name = plat_utf8(e.cFileName, wcslen(e.cFileName));
        // A link to a folder carries the folder attribute too, as stat would follow it.
        entry.is_folder = is_folder_attr(e.dwFileAttributes);
        out->push_back(std::move(entry));
    });
}

namespace {

int map_file(const char* path, plat_mapping* out, bool* view_failed, bool follow) {
    if (view_failed) *view_failed = false;
    // Backup semantics let a folder open as well, so that it is told apart from a file that
    // may not be read. A named pipe cannot be met: pipes live in a namespace of their own.
    const std::wstring w = plat_wide_path(path);
    handle_guard file(CreateFileW(
        w.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
    if (!file.ok()) return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return last_error();
    if (!follow && opened_link(w, file.get(), info)) return plat_err_link;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
        GetFileType(file.get()) != FILE_TYPE_DISK)
        return plat_err_is_folder;
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // An empty file has nothing to map (CreateFileMappingW refuses it too): it reads as no
    // file at all.
    if (size == 0) return ERROR_FILE_INVALID;
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        if (size > SIZE_MAX) {
            if (view_failed) *view_failed = true;
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    handle_guard mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    const void* view =
        mapping.ok() ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view == nullptr) {
        const int err = last_error();
        if (view_failed) *view_failed = true;
        return err == 0 ? ERROR_NOT_ENOUGH_MEMORY : err;
    }
    // The view holds the mapping and the file by itself: both handles close here, and the
    // file stays open (and cannot be replaced) until the view is unmapped.
    out->data = static_cast<const unsigned char*>(view);
    out->size = static_cast<size_t>(size);
    out->fd = -1;
    return 0;
}

} // namespace

int plat_map_file(const char* path, plat_mapping* out, bool* view_failed) {
    return map_file(path, out, view_failed, true);
}

int plat_map_own_file(const char* path, plat_mapping* out) {
    return map_file(path, out, nullptr, false);
}

void plat_unmap_file(plat_mapping* m) {
    if (m->data != nullptr) UnmapViewOfFile(m->data);
    m->data = nullptr;
    m->size = 0;
    m->fd = -1;
}

std::string plat_error_text(int code) {
    const std::string text = plat_win_message(static_cast<unsigned long>(code));
    return text.empty() ? "Unknown error " + std::to_string(code) : text;
}

plat_kind plat_kind_of(const char* path) {
    // GetFileAttributesW answers for the name itself: a reparse point is not followed.
    const std::wstring w = plat_wide_path(path);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return plat_kind::none;
    if (is_link(attrs)) return plat_kind::link;
    // Wine shows a Unix symbolic link to a file as a plain file; opening it tells.
    handle_guard h(open_to_query(w, false));
    if (h.ok() && !is_named_entry(h.get(), w)) return plat_kind::link;
    if (is_folder_attr(attrs)) return plat_kind::folder;
    if ((attrs & FILE_ATTRIBUTE_DEVICE) != 0) return plat_kind::other;
    return plat_kind::file;
}

int plat_make_own_folder(const char* path) {
    if (!CreateDirectoryW(plat_wide_path(path).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
        return last_error();
    switch (plat_kind_of(path)) {
    case plat_kind::folder:
        return 0;
    case plat_kind::link:
        return plat_err_link;
    case plat_kind::none:
        return plat_err_not_found;
    default:
        return plat_err_not_folder;
    }
}

namespace {

// Opens the folder `wfolder` itself, a link not followed, with `access`, into `*held`. The
// handle does not share deletion: while it is open, no one can rename the folder or swap a
// link into its place. 0, plat_err_link for a link, plat_err_not_folder for anything else.
int hold_own_folder(const std::wstring& wfolder, DWORD access, handle_guard* held) {
    held->reset(); // a handle held before would refuse this one
    held->reset(CreateFileW(wfolder.c_str(), access | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held->ok()) return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(held->get(), &info)) return last_error();
    if (opened_link(wfolder, held->get(), info)) return plat_err_link;
    return is_folder_attr(info.dwFileAttributes) ? 0 : plat_err_not_folder;
}

// Why an own file could not be opened: a link or a folder at its name (CreateFileW answers
// "access denied" for both) gets its own code.
int own_open_failure(const std::wstring& wpath, int err) {
    if (err != ERROR_ACCESS_DENIED) return err;
    const DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return err;
    if (is_link(attrs)) return plat_err_link;
    return is_folder_attr(attrs) ? plat_err_is_folder : err;
}

// A stream for writing on the file handle `h` (taken over: closed on failure). Null with
// *err set on failure.
std::FILE* stream_of(HANDLE h, bool append, int* err) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), append ? _O_APPEND : 0);
    if (fd < 0) {
        CloseHandle(h);
        *err = ERROR_TOO_MANY_OPEN_FILES;
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, append ? "ab" : "wb");
    if (f == nullptr) {
        _close(fd); // closes `h` too
        *err = ERROR_TOO_MANY_OPEN_FILES;
    }
    return f;
}

} // namespace

std::FILE* plat_open_write_nofollow(const char* path, bool append, int* err) {
    const std::wstring w = plat_wide_path(path);
    // The folder is held while the file is opened, so that it cannot become a link meanwhile.
    handle_guard folder;
    *err = hold_own_folder(folder_of(w), 0, &folder);
    if (*err != 0) return nullptr;
    // OPEN_ALWAYS, never CREATE_ALWAYS: the file is emptied by hand, once it is known to be a
    // plain file. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is refused below.
    handle_guard file(CreateFileW(w.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_own,
                                  nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.ok()) {
        *err = own_open_failure(w, last_error());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) {
        *err = last_error();
        return nullptr;
    }
    if (opened_link(w, file.get(), info)) {
        *err = plat_err_link;
        return nullptr;
    }
    // A character device is written as it is; anything else but a plain file is refused.
    const DWORD type = GetFileType(file.get());
    const bool plain = type == FILE_TYPE_DISK && !is_folder_attr(info.dwFileAttributes);
    if (!plain && type != FILE_TYPE_CHAR) {
        *err = plat_err_is_folder;
        return nullptr;
    }
    if (!append && plain && !SetEndOfFile(file.get())) {
        *err = last_error();
        return nullptr;
    }
    return stream_of(file.release(), append, err);
}

std::FILE* plat_create_new_file(const char* path, int* err) {
    const std::wstring w = plat_wide_path(path);
    // CREATE_NEW with the link itself opened: any existing name fails, a link among them.
    HANDLE h =
        CreateFileW(w.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_own, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *err = last_error();
        // An existing folder answers "access denied": for callers it is a name in use too.
        if (*err == plat_err_file_exists ||
            (*err == ERROR_ACCESS_DENIED &&
             GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES))
            *err = plat_err_exists;
        return nullptr;
    }
    return stream_of(h, false, err);
}

namespace {

// What happened to one entry of a folder being emptied.
enum class removal { deleted, gone, not_plain, failed };

// Deletes `wpath` when it is a plain file. *err is set on failure.
removal remove_plain_file(const std::wstring& wpath, int* err) {
    doomed_entry d;
    *err = open_for_deletion(wpath, &d);
    if (*err == ERROR_FILE_NOT_FOUND) return removal::gone;
    if (*err != 0) return removal::failed;
    if (d.link || d.followed ||
        (d.info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
        GetFileType(d.h.get()) != FILE_TYPE_DISK)
        return removal::not_plain;
    *err = delete_opened(d);
    return *err == 0 ? removal::deleted : removal::failed;
}

} // namespace

int plat_remove_own_folder(const char* path, std::vector<std::string>* left) {
    const std::wstring wfolder = without_trailing_separator(plat_wide_path(path));
    // Held while it is emptied, by a handle that does not share deletion: the folder emptied
    // is the one named, never a link swapped in meanwhile.
    handle_guard folder;
    int err = hold_own_folder(wfolder, 0, &folder);
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return 0;
    if (err != 0) return err;
    int failed = 0;
    err = for_each_entry(wfolder, [&](const WIN32_FIND_DATAW& e) {
        const std::wstring name = e.cFileName;
        if (name == L"." || name == L"..") return;
        int e_err = 0;
        switch (remove_plain_file(join(wfolder, name.c_str()), &e_err)) {
        case removal::not_plain:
            left->push_back(plat_utf8(name));
            break;
        case removal::failed:
            if (failed == 0) failed = e_err;
            break;
        default:
            break;
        }
    });
    if (!left->empty()) return plat_err_not_empty;
    if (failed != 0) return failed;
    if (err != 0) return err;
    // Opened again for the deletion itself (a listing may be refused beside a handle with
    // delete access), and checked again: a link put in its place now is refused, not deleted.
    folder.reset();
    doomed_entry d;
    err = open_for_deletion(wfolder, &d);
    if (err != 0) return err;
    if (d.link || d.followed) return plat_err_link;
    return is_folder_attr(d.info.dwFileAttributes) ? delete_opened(d) : plat_err_not_folder;
}

// Windows has no permission bit that keeps a folder's owner from creating, replacing or
// deleting files in it (a folder's read-only attribute does not), so a grant has nothing to
// open and adds nothing; it keeps the folder's name for the messages about it.
plat_folder_write_grant::plat_folder_write_grant(const std::string& folder) : folder_(folder) {
    while (folder_.size() > 1 && (folder_.back() == '/' || folder_.back() == '\\') &&
           folder_[folder_.size() - 2] != ':')
        folder_.pop_back();
    if (folder_.empty()) folder_.push_back('.');
}

plat_folder_write_grant::~plat_folder_write_grant() = default;
