#include "jobs/XException.h"

XException::XException() : file_("no exception"), line_(0) {}

XException::XException(const std::string& c1, const std::string& c2, const std::string& c3,
                       const std::string& c4, const char* file, int32_t line)
    : c1_(c1), c2_(c2), c3_(c3), c4_(c4), file_(file), line_(line) {}

XException::XException(const XException& other) = default;
XException& XException::operator=(const XException& other) = default;
XException::~XException() = default;
