// The process on Windows: its id, the wide command line in UTF-8, the parent's console for a
// window program, and the per-user lock as a named mutex.
#include "platform/plat_process.h"
#include "platform/plat_win.h"

#include <cstdio>
#include <cstdlib>

#include <io.h> // _fileno, _get_osfhandle: the console handles freopen opened
#include <windows.h>
#include <shellapi.h> // CommandLineToArgvW

namespace {

// The console's output code page before plat_attach_console set UTF-8; 0 when unchanged.
UINT g_console_output_cp = 0;

void restore_console_output_cp() {
    if (g_console_output_cp != 0) SetConsoleOutputCP(g_console_output_cp);
}

// True when the standard handle leads nowhere: the process was started without one, as a
// window program is unless its parent passed a file, pipe or console down.
bool std_handle_unset(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
}

// Points `stream` at the console device `device` and makes the matching standard handle the
// same, so that both the C library and the system's handle see the console.
void reopen_on_console(FILE* stream, const char* device, const char* mode, DWORD which) {
    if (!std::freopen(device, mode, stream)) return;
    const intptr_t h = _get_osfhandle(_fileno(stream));
    if (h != -1) SetStdHandle(which, reinterpret_cast<HANDLE>(h));
}

} // namespace

int plat_process_id() {
    return static_cast<int>(GetCurrentProcessId());
}

user_lock plat_take_user_lock(const std::string& name, std::string* why) {
    // "Local\" puts the name in this logon session's namespace, so other users' installers,
    // each in a session of their own, do not count.
    const std::wstring wide = L"Local\\" + plat_wide(name);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    const DWORD code = GetLastError();
    if (mutex == nullptr) {
        // The name exists but its owner (an installer run as administrator, say) does not let
        // this process open it: another installer holds it all the same.
        if (code == ERROR_ACCESS_DENIED) return user_lock::busy;
        *why = "Local\\" + name + ": " + plat_win_message(code);
        return user_lock::failed;
    }
    if (code == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return user_lock::busy;
    }
    // The open handle is the lock: it is never closed, and the system drops it, and with it
    // the name, when the process ends however it ends.
    return user_lock::held;
}

bool plat_stdout_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::vector<std::string> plat_command_line(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(plat_utf8(std::wstring(wide[i])));
    LocalFree(wide);
    return out;
}

void plat_attach_console() {
    const bool in = std_handle_unset(STD_INPUT_HANDLE);
    const bool out = std_handle_unset(STD_OUTPUT_HANDLE);
    const bool err = std_handle_unset(STD_ERROR_HANDLE);
    // Streams already sent to a file or pipe (a script's redirection, a test) stay there.
    if (!in && !out && !err) return;
    // Fails when the parent has no console (started from the desktop): then there is nowhere
    // better to write. ERROR_ACCESS_DENIED: a console is attached already (the parent made one
    // for the program, or wine attached it to its own), which serves as well.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
    if (out) reopen_on_console(stdout, "CONOUT$", "w", STD_OUTPUT_HANDLE);
    if (err) reopen_on_console(stderr, "CONOUT$", "w", STD_ERROR_HANDLE);
    if (in) reopen_on_console(stdin, "CONIN$", "r", STD_INPUT_HANDLE);
    // The program writes UTF-8 (paths with any letters); the console's own code page would
    // show it garbled. Its previous page is put back on the way out, for the shell's sake.
    const UINT previous = GetConsoleOutputCP();
    if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        g_console_output_cp = previous;
        std::atexit(restore_console_output_cp);
    }
}
