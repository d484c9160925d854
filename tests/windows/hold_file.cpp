// hold-file FILE FOLDER: holds FILE open the way a running program holds its files (no
// sharing at all), writes FOLDER\holding once it does, and lets go when FOLDER\release
// appears (at most two minutes). A test's stand-in for the running simulator.
#include <string>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    HANDLE held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    const std::wstring folder = argv[2];
    HANDLE mark = CreateFileW((folder + L"\\holding").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    const std::wstring release = folder + L"\\release";
    for (int i = 0; i < 1200 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES;
         ++i)
        Sleep(100);
    CloseHandle(held);
    return 0;
}
