/*
 * Doubles the pause on each failure (1, 2, 4, 8, 16, then 30 s) and clears it on success.
 */
#include "driver/retry_pace.h"

#include <algorithm>

void retry_pace::failed(double now) {
    pause_ = pause_ == 0.0 ? first_pause : std::min(pause_ * 2.0, longest_pause);
    next_start_ = now + pause_;
}

void retry_pace::succeeded() {
    pause_ = 0.0;
    next_start_ = 0.0;
}
