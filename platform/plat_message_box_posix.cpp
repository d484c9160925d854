// The message box on Linux: SDL's own, which needs a display.
#include "platform/plat_os.h"

#include <SDL.h> // SDL_ShowSimpleMessageBox

bool plat_os_message_box(const std::string& caption, const std::string& text) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption.c_str(), text.c_str(),
                                    nullptr) == 0;
}
