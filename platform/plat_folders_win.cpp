#include "platform/plat_folders.h"

#include "platform/plat_errors.h"
#include "platform/plat_files.h"  // listing and removing our own files, links never followed
#include "platform/plat_system.h" // the profile folder from the environment
#include "platform/plat_win.h"    // UTF-8 <-> UTF-16 and the "\\?\" long form

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include <windows.h>

namespace {

const char* const temp_prefix = "corvale-installer.";
const size_t temp_suffix_size = 6;
const char* const temp_lock_name = ".lock";

std::string g_program_folder_override;
std::string g_temp_folder;
std::once_flag g_temp_once;
HANDLE g_temp_lock = INVALID_HANDLE_VALUE;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The folder `wfolder` (from the system, with a trailing "\") in UTF-8 with its long names:
// the system's temporary folder often comes in the short form ("C:\Users\ZOE~1\...").
std::string long_folder(const std::wstring& wfolder) {
    const DWORD need = GetLongPathNameW(wfolder.c_str(), nullptr, 0);
    std::wstring full(need, L'\0');
    const DWORD got = need == 0 ? 0 : GetLongPathNameW(wfolder.c_str(), full.data(), need);
    if (got == 0 || got >= need) return plat_utf8(wfolder);
    full.resize(got);
    return plat_utf8(full);
}

// Where the temporary folder may go, first choice first: the system's temporary folder (from
// TMP or TEMP), then the profile's usual one, for a TMP that is missing or cannot be written.
std::vector<std::string> temp_bases() {
    std::vector<std::string> bases;
    auto add = [&bases](std::wstring folder) {
        if (folder.empty()) return;
        if (folder.back() != L'\\') folder += L'\\';
        const std::string base = long_folder(folder);
        for (const std::string& b : bases)
            if (CompareStringOrdinal(plat_wide(b).c_str(), -1, plat_wide(base).c_str(), -1, TRUE) ==
                CSTR_EQUAL)
                return;
        // A relative TMP would put the files wherever the program happens to be started.
        if (plat_is_absolute(base.c_str())) bases.push_back(base);
    };
    wchar_t buf[MAX_PATH + 2] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n > 0 && n <= MAX_PATH + 1) add(std::wstring(buf, n));
    wchar_t local[MAX_PATH + 1] = {};
    const DWORD m = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH + 1);
    if (m > 0 && m <= MAX_PATH) add(std::wstring(local, m) + L"\\Temp\\");
    return bases;
}

// Six random letters and digits for a new folder's name (lower case: names differ by case
// nowhere here). Only a name: a taken one is refused by the system and another drawn.
std::string random_suffix(std::mt19937_64& rng) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof digits - 2);
    std::string suffix;
    for (size_t i = 0; i < temp_suffix_size; ++i)
        suffix += digits[pick(rng)];
    return suffix;
}

// Makes a new folder of our name in `base`; its path with a trailing "\", or empty.
std::string make_temp_folder(const std::string& base) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    std::mt19937_64 rng(std::random_device{}() ^ static_cast<uint64_t>(counter.QuadPart) ^
                        (static_cast<uint64_t>(GetCurrentProcessId()) << 32));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string folder = base + temp_prefix + random_suffix(rng);
        // A name that exists in any form (a folder, a file, a link) is refused: the folder is
        // always one this run made. It inherits the user's temporary folder's permissions,
        // which let no other user in.
        const int err = plat_mkdir(folder.c_str());
        if (err == 0) return folder + "\\";
        if (err != plat_err_exists) return std::string();
    }
    return std::string();
}

// Opens ".lock" in the new folder for the life of the run, sharing neither writing nor
// deletion: a cleaner that cannot delete it knows the run is alive. The file is made and
// opened in one call, so it never exists unheld, and the handle is not inherited: programs
// that the installer starts do not keep a dead run's folder alive.
void hold_temp_lock(const std::string& folder) {
    g_temp_lock =
        CreateFileW(plat_wide_path(folder + temp_lock_name).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Deletes `folder` (UTF-8, no trailing separator) with everything in it. A link in it is
// deleted itself, never followed: plat_remove_own_folder deletes only plain files and names
// the rest, and a folder that has become a link meanwhile is refused by it. True when the
// folder is gone.
bool remove_tree(const std::string& folder) {
    std::vector<std::string> left;
    const int err = plat_remove_own_folder(folder.c_str(), &left);
    if (err != plat_err_not_empty) return err == 0;
    for (const std::string& name : left) {
        const std::string path = folder + "\\" + name;
        if (plat_kind_of(path.c_str()) == plat_kind::folder)
            remove_tree(path);
        else
            plat_unlink(path.c_str()); // a link itself, or a device's name
    }
    left.clear();
    return plat_remove_own_folder(folder.c_str(), &left) == 0;
}

// Removes `folder` (no trailing separator), the temporary folder of a run that has ended.
// When something in it cannot go (a file that another program, or this one at its exit,
// holds open), a lock file that no one holds is put back, so that a later run knows the
// folder as a dead run's and tries again. True when the folder is gone.
bool remove_ended_run_folder(const std::string& folder) {
    if (remove_tree(folder)) return true;
    int err = 0;
    if (std::FILE* f = plat_create_new_file((folder + "\\" + temp_lock_name).c_str(), &err))
        std::fclose(f);
    return false;
}

bool is_temp_folder_name(const std::string& name) {
    const std::string prefix = temp_prefix;
    return name.size() == prefix.size() + temp_suffix_size &&
           name.compare(0, prefix.size(), prefix) == 0;
}

// True when `folder` (no trailing separator) is a real folder whose ".lock" no run holds.
// A live run's handle shares no deletion, so deleting the lock file is the test; a folder
// without one is left alone, as its owner cannot be told.
bool owner_is_gone(const std::string& folder) {
    if (plat_kind_of(folder.c_str()) != plat_kind::folder) return false;
    const std::string lock = folder + "\\" + temp_lock_name;
    return plat_kind_of(lock.c_str()) == plat_kind::file && plat_unlink(lock.c_str()) == 0;
}

} // namespace

std::string plat_program_folder() {
    if (!g_program_folder_override.empty()) return g_program_folder_override;
    // The path may be longer than MAX_PATH: the buffer grows until the name fits.
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) return std::string();
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        if (exe.size() > 32768) return std::string();
        exe.resize(exe.size() * 2);
    }
    const size_t sep = exe.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return std::string();
    return plat_utf8(exe.substr(0, sep + 1));
}

void plat_set_program_folder(const std::string& folder) {
    g_program_folder_override = folder;
    if (!folder.empty() && !is_separator(folder.back())) g_program_folder_override += '\\';
}

std::string plat_working_folder() {
    // No trailing separator, but for a drive's root ("C:\"), which needs it.
    const DWORD need = GetCurrentDirectoryW(0, nullptr);
    if (need == 0) return std::string();
    std::wstring cwd(need, L'\0');
    const DWORD got = GetCurrentDirectoryW(need, cwd.data());
    if (got == 0 || got >= need) return std::string();
    cwd.resize(got);
    return plat_utf8(cwd);
}

const std::string& plat_temp_folder() {
    std::call_once(g_temp_once, [] {
        // When nothing can be made in any of the places the answer is empty, never the
        // working folder.
        for (const std::string& base : temp_bases()) {
            const std::string folder = make_temp_folder(base);
            if (folder.empty()) continue;
            g_temp_folder = folder;
            hold_temp_lock(g_temp_folder);
            std::atexit(plat_remove_temp_folder);
            return;
        }
    });
    return g_temp_folder;
}

void plat_remove_temp_folder() {
    if (g_temp_folder.empty()) return;
    // Our own hold on ".lock" shares no deletion: it ends first.
    if (g_temp_lock != INVALID_HANDLE_VALUE) {
        CloseHandle(g_temp_lock);
        g_temp_lock = INVALID_HANDLE_VALUE;
    }
    remove_ended_run_folder(g_temp_folder.substr(0, g_temp_folder.size() - 1));
}

int plat_remove_stale_temp_folders() {
    int removed = 0;
    for (const std::string& base : temp_bases()) {
        std::vector<plat_dir_entry> entries;
        if (plat_list_folder(base.c_str(), &entries) != 0) continue;
        for (const plat_dir_entry& e : entries) {
            if (!e.is_folder || !is_temp_folder_name(e.name)) continue;
            const std::string folder = base + e.name;
            if (folder + "\\" == g_temp_folder) continue;
            if (owner_is_gone(folder) && remove_ended_run_folder(folder)) ++removed;
        }
    }
    return removed;
}

int64_t plat_free_space(const std::string& folder) {
    std::wstring path = plat_wide_path(folder.empty() ? std::string(".") : folder);
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    for (;;) {
        ULARGE_INTEGER available;
        // The call wants a folder with its trailing separator (a share's root needs one).
        if (GetDiskFreeSpaceExW((path + L"\\").c_str(), &available, nullptr, nullptr))
            return static_cast<int64_t>(available.QuadPart);
        // Step up to the nearest parent, never into the "\\?\" that opens the long form.
        const size_t sep = path.rfind(L'\\');
        if (sep == std::wstring::npos || sep < 4) return -1;
        path.resize(sep);
    }
}

std::string plat_home_folder() {
    const std::string profile = plat_env("USERPROFILE");
    return plat_is_absolute(profile.c_str()) ? profile : "";
}
