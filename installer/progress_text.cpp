/*
 * Formats the figures the screens show: sizes in Meg or Gig, a ratio as a percent, and seconds as
 * a rough time left, always truncating rather than rounding.
 */
#include "installer/progress_text.h"

#include <cmath>
#include <cstdio>

namespace {

// The whole part and the first decimal, both truncated toward zero.
std::string one_decimal(double value) {
    long long whole = static_cast<long long>(value);
    int tenth = static_cast<int>(std::fabs(value - static_cast<double>(whole)) * 10.0);
    return std::to_string(whole) + "." + std::to_string(tenth);
}

} // namespace

void set_size_str(float kb, std::string* out) {
    // Kilobytes of 1000 bytes become megabytes, and from 1000 Meg the unit is Gig, so 1,234,000 kb
    // reads "1.2 Gig".
    double m = kb * 0.001;
    if (m < 1000.0)
        *out = one_decimal(m) + " Meg";
    else
        *out = one_decimal(m * 0.001) + " Gig";
}

std::string percent_text(float ratio) {
    double p = ratio * 100.0;
    long long whole = static_cast<long long>(p);
    int tenth = static_cast<int>(std::fabs(p - static_cast<double>(whole)) * 10.0);
    char buf[64];
    // The whole part is padded to two digits, so a ratio of 0.05 gives "05.0".
    std::snprintf(buf, sizeof(buf), "%02lld.%d", whole, tenth);
    return buf;
}

std::string time_left_text(float seconds_left) {
    std::string text = "About ";
    // Each unit is truncated, so 90 seconds reads "About 1 minutes".
    if (seconds_left < 60.0f)
        return text + std::to_string(static_cast<long long>(seconds_left)) + " seconds";
    if (seconds_left < 3600.0f)
        return text + std::to_string(static_cast<long long>(seconds_left / 60.0f)) + " minutes";
    return text + std::to_string(static_cast<long long>(seconds_left / 3600.0f)) + " hours";
}
