// Shared by the Windows sides of this layer (never included above it): text between the
// program's UTF-8 and the system's UTF-16, and paths in the form that has no length limit.
#pragma once

#include <string>

// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring plat_wide(const std::string& utf8);
std::string plat_utf8(const wchar_t* text, size_t length);
std::string plat_utf8(const std::wstring& text);

// The UTF-16 path for a Win32 call. An absolute path ("C:\…", "C:/…", "\\server\share\…")
// becomes the "\\?\" form, which lifts the 260-character limit: "/" turned into "\", "." and
// ".." names resolved, repeated separators merged (the form passes names through as they are).
// A relative path is made absolute against the working folder first. An empty path stays
// empty.
std::wstring plat_wide_path(const std::string& utf8);

// The system's message for a Windows error code, in UTF-8 without the trailing line break;
// empty when the system has none.
std::string plat_win_message(unsigned long code);
