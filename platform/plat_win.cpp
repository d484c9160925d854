/*
 * Converts text between UTF-8 and UTF-16 and turns paths into the extended "\\?\" form, each using
 * the two-call Win32 pattern: the first call measures, the second fills a buffer of exactly that
 * size. System error codes become trimmed UTF-8 text.
 */
#include "platform/plat_win.h"

#include <vector>

#include <windows.h>

std::wstring plat_wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    // A null buffer with size 0 makes the call return the UTF-16 units needed; the explicit input
    // length means no terminating zero is counted or written, and a failed call yields 0 and so an
    // empty result.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string plat_utf8(const wchar_t* text, size_t length) {
    if (length == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string plat_utf8(const std::wstring& text) {
    return plat_utf8(text.data(), text.size());
}

std::wstring plat_wide_path(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    std::wstring p = plat_wide(utf8);
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    if (p.rfind(L"\\\\?\\", 0) == 0) return p; // already in the long form
    // GetFullPathNameW resolves "." and "..", merges separators and makes a relative path
    // absolute; it is not bound by the 260-character limit.
    const DWORD need = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
    if (need == 0) return p;
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(p.c_str(), need, full.data(), nullptr);
    // Any failing call, or a path that grew between the two calls (got >= need), returns the
    // slash-converted path as it is rather than a partly filled buffer.
    if (got == 0 || got >= need) return p;
    full.resize(got);
    // Example: "\\server\share\a" becomes "\\?\UNC\server\share\a", while "C:\a" becomes
    // "\\?\C:\a".
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2); // \\server\share
    return L"\\\\?\\" + full;
}

std::string plat_win_message(unsigned long code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string out = n > 0 && buf ? plat_utf8(buf, n) : std::string();
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate buf, which must go back through
    // LocalFree.
    if (buf) LocalFree(buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}
