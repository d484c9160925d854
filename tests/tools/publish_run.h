// The publisher's command line run from a test, for the test programs of tools/.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/publish.h"

// Runs `publish ARGS...`; returns its status, with what it said (output, then errors) in `said`.
inline int run_publish(const std::vector<std::string>& args, std::string* said) {
    std::vector<const char*> argv{"publish"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = publish_main(static_cast<int>(argv.size()), argv.data(), out, err);
    *said = out.str() + err.str();
    return status;
}
