// The window's Windows side: the browser through the shell. The display-lost hook is kept but
// never called: a Windows desktop does not go away under a running program the way an X
// server's connection can, so there is nothing to watch.
#include "platform/plat_os.h"
#include "platform/plat_win.h"
#include "platform/plat_window.h"

#include <windows.h>
#include <objbase.h>  // CoInitializeEx: the shell may hand the address to a COM extension
#include <shellapi.h> // ShellExecuteW

namespace {

void (*g_display_lost_hook)() = nullptr; // kept for the interface; nothing calls it here

// True for an http or https address. The shell's "open" would also start a program or a
// document named by a path, which an address must never become.
bool is_web_address(const std::string& url) {
    std::string scheme = url.substr(0, url.find(':') + 1);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return (scheme == "http:" || scheme == "https:") && url.compare(scheme.size(), 2, "//") == 0;
}

} // namespace

void plat_set_display_lost_hook(void (*hook)()) {
    g_display_lost_hook = hook;
}

void plat_os_watch_display(const char*) {}

void plat_os_open_url(const std::string& url) {
    if (!is_web_address(url)) return;
    // COM on this thread for the call; S_FALSE (already on) must be balanced as well, a
    // thread already in another apartment (RPC_E_CHANGED_MODE) is used as it is.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Returns once the browser is asked to open the address; the browser is not waited for.
    ShellExecuteW(nullptr, L"open", plat_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
}
