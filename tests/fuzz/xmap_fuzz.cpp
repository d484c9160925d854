// Arbitrary bytes as a data file for the mapped text scanner: both header checks, then the
// TXT_ operations in an order the input chooses, until the end of the data. The walk runs on
// the mapped file, and again on the fuzzer's own exact-size copy of the input, where the
// address sanitizer sees a read even one byte past the end (the mapping's page hides that).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h> // mkstemp for the scratch file

#include "files/xmap.h"

namespace {

const int kVersions[] = {810, 900, 1000, 0};

const std::string& scratch_path() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string p = std::string(base && *base ? base : "/tmp") + "/xmap_fuzz.XXXXXX";
        const int fd = mkstemp(p.data());
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(scratch_path().c_str()); });
        return p;
    }();
    return path;
}

void check_cursor(const xmap_class& x) {
    if (x.mCrt < x.mBegin || x.mCrt > x.mEnd) std::abort();
}

void walk(xmap_class& x, const uint8_t* data, size_t size) {
    std::string rest;
    x.check_file(10000, kVersions, "DIR", nullptr);
    check_cursor(x);
    x.check_file(10001, kVersions, nullptr, nullptr);
    check_cursor(x);
    x.check_file(10001, kVersions, "DIRECTORY", &rest);
    check_cursor(x);
    if (x.mBegin == nullptr) return;

    std::string out;
    size_t k = 0;
    while (x.mCrt < x.mEnd) {
        const char* before = x.mCrt;
        switch (data[k++ % size] % 6) {
        case 0:
            x.TXT_str_scan_eoln(&out);
            break;
        case 1:
            x.TXT_str_scan_space(&out);
            break;
        case 2:
            x.TXT_str_scan_match("FILE", 0);
            break;
        case 3:
            x.TXT_str_scan_match("DIR", 1);
            break;
        case 4:
            x.TXT_int_scan();
            break;
        default:
            x.TXT_str_scan_eoln(nullptr);
            break;
        }
        check_cursor(x);
        // Some operations stand still on a line end; this one always moves while data remains.
        if (x.mCrt == before) x.TXT_str_scan_eoln(nullptr);
    }
    // Every operation once more at the end of the data.
    x.TXT_str_scan_eoln(&out);
    x.TXT_str_scan_space(&out);
    x.TXT_str_scan_match("FILE", 0);
    x.TXT_str_scan_match("DIR", 1);
    x.TXT_int_scan();
    if (x.mCrt != x.mEnd) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(scratch_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    xmap_class mapped(scratch_path());
    if ((mapped.mBegin == nullptr) != (size == 0)) std::abort();
    walk(mapped, data, size);

    if (size != 0) {
        xmap_class copy("");
        copy.mBegin = copy.mCrt = reinterpret_cast<const char*>(data);
        copy.mEnd = copy.mBegin + size;
        walk(copy, data, size);
    }
    return 0;
}
