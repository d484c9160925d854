#include "driver/progress_text.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A count of tenths truncated toward zero. The value is nudged away from zero by a few
// float steps first: a size or ratio that is an exact decimal (1200 kB, 1.0 %) comes out of
// float arithmetic a hair below itself and would otherwise lose a tenth.
long long whole_tenths(double tenths) {
    return static_cast<long long>(tenths + tenths * 1e-6);
}

// "whole.tenth" of a count of tenths; the sign, if any, stays on the whole part.
std::string tenths_text(long long tenths) {
    return std::to_string(tenths / 10) + "." + std::to_string(std::llabs(tenths % 10));
}

} // namespace

void set_size_str(float kb, std::string* out) {
    set_size_str_in(kb, kb, out);
}

void set_size_str_in(float kb, float scale_kb, std::string* out) {
    // A scale that reaches 1000.0 Meg once truncated is shown in Gig.
    if (whole_tenths(scale_kb / 100.0) < 10000)
        *out = tenths_text(whole_tenths(kb / 100.0)) + " Meg";
    else
        *out = tenths_text(whole_tenths(kb / 100000.0)) + " Gig";
}

std::string percent_text(float ratio) {
    const long long tenths = whole_tenths(ratio * 1000.0);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%02lld.%lld", tenths / 10, std::llabs(tenths % 10));
    return buf;
}

std::string time_left_text(float seconds_left) {
    std::string text = "About ";
    if (seconds_left < 60.0f)
        return text + std::to_string(static_cast<long long>(seconds_left)) + " seconds";
    if (seconds_left < 3600.0f)
        return text + std::to_string(static_cast<long long>(seconds_left / 60.0f)) + " minutes";
    return text + std::to_string(static_cast<long long>(seconds_left / 3600.0f)) + " hours";
}
