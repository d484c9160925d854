// The message box on Windows: the system's own, which needs no window of the program's.
#include "platform/plat_os.h"
#include "platform/plat_win.h"

#include <windows.h>

bool plat_os_message_box(const std::string& caption, const std::string& text) {
    // MB_SETFOREGROUND: with no owner window the box could open behind other programs.
    return MessageBoxW(nullptr, plat_wide(text).c_str(), plat_wide(caption).c_str(),
                       MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND) != 0;
}
