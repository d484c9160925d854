// What the portable units of this layer ask of the system underneath: each is defined once
// per system, in the unit's _posix.cpp or _win.cpp. Not for the layers above.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/plat_socket.h"

// Shows a modal information box with no owner window; false when none could be shown.
bool plat_os_message_box(const std::string& caption, const std::string& text);

// Called once the window exists, with the name of SDL's video driver: watches the display
// connection where the system can lose it, calling the display-lost hook.
void plat_os_watch_display(const char* video_driver);

// Opens a web address in the user's browser, without waiting for it.
void plat_os_open_url(const std::string& url);

// Adds the socket address of `len` bytes at `addr` (one the resolver gave) to `out` unless it
// is there already or too long to hold. Portable: both sides' resolvers share it.
void plat_add_address(std::vector<plat_sockaddr>* out, const void* addr, size_t len);
