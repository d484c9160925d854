// The failure value carried from a worker thread back to the main thread: the four lines
// of an alert raised on the worker, and where it was raised.
#pragma once

#include <cstdint>
#include <string>

class XException {
  public:
    XException();
    XException(const std::string& c1, const std::string& c2, const std::string& c3,
               const std::string& c4, const char* file, int32_t line);
    XException(const XException& other);
    XException& operator=(const XException& other);
    virtual ~XException();

    std::string c1_;
    std::string c2_;
    std::string c3_;
    std::string c4_;
    const char* file_; // not copied: callers pass string literals
    int32_t line_;
};
