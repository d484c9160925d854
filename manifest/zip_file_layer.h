// minizip's file layer over plat_fopen, for reading and writing archives by their UTF-8 names
// on every system: minizip's own layer hands the name to fopen, which on Windows reads it in
// the ANSI code page.
#pragma once

#include <string>

#include <ioapi.h> // zlib_filefunc64_def

// The layer's calls, for unzOpen2_64 and zipOpen2_64.
zlib_filefunc64_def zip_utf8_file_layer();

// A read-only layer over an archive held in memory: unzOpen2_64 with it reads `bytes` (the
// name it is given is not used). `bytes` must outlive every archive opened through it.
zlib_filefunc64_def zip_memory_layer(const std::string* bytes);
