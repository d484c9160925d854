// The texts the installer shows about sizes and progress: the size format used on every
// screen, the percentage and the time left of an install pass.
#pragma once

#include <string>

// Writes a size given in kilobytes (of 1000 bytes) into out, replacing it: "2.5 Meg", and
// from a thousand megabytes on "1.2 Gig". One decimal, truncated.
void set_size_str(float kb, std::string* out);

// Writes `kb` into out in the unit set_size_str chooses for `scale_kb`: the sizes of one line,
// each given the line's largest as its scale, share one unit ("950.3 Meg of 1200.0 Meg", not
// "950.3 Meg of 1.2 Gig").
void set_size_str_in(float kb, float scale_kb, std::string* out);

// The overall percentage: truncated integer part with at least two digits, a full stop and
// the truncated first decimal ("05.2", "100.0"). `ratio` is 0..1.
std::string percent_text(float ratio);

// "About 59 seconds", "About 1 minutes", "About 2 hours" for a number of seconds left.
std::string time_left_text(float seconds_left);
