// Mapped text scanner: maps a whole file read-only and walks a cursor over its bytes.
// Reads the line-oriented text formats token by token with the TXT_ operations, and gives
// the signature code the raw bytes. Never reads before mBegin or past mEnd.
// Blank = space or tab; line end = CR, LF or the byte 0; the end of data counts as a line end.
#pragma once

#include <string>

#include "platform/plat_files.h"

// The kinds of file with a header: check_file reads them, ouf_open (files/IO_UTILS.h) writes
// them. Any other number is a programming error.
enum file_kind : int {
    file_binary = 10000, // "i" or "a" (the byte order), then the version as four bytes
    file_text = 10001,   // "I" or "A", then the version on the next line
};

class xmap_class {
  public:
    explicit xmap_class(const std::string& path);
    ~xmap_class();
    xmap_class(const xmap_class&) = delete;
    xmap_class& operator=(const xmap_class&) = delete;

    // (Re)maps the file; returns mBegin, null for a missing, empty or unreadable file. A path of
    // 500 characters or more is fatal; a view that cannot be mapped is alerted and logged.
    const char* retry(const std::string& path);

    // Header check: type a file_kind; versions ends with 0; word (optional) must follow on the
    // next line; rest (optional) receives the rest of the version line.
    // Returns the accepted version, or 0.
    int check_file(int type, const int* versions, const char* word, std::string* rest);

    void TXT_str_scan_eoln(std::string* out);  // rest of the line; cursor to the next visible char
    void TXT_str_scan_space(std::string* out); // one word; cursor stays on the delimiter
    int TXT_str_scan_match(const char* word, int eol_ok); // 1 and consumed, or 0 and unmoved
    int TXT_int_scan(); // signed decimal; every byte of the token counts as a digit, unchecked

    int rev_inf_bin;
    std::string crt_path;
    int io_opr;
    const char* mBegin;
    const char* mCrt;
    const char* mEnd;
    plat_mapping mFile; // the open file and its mapping
};
