/*
 * Runs the streams of an install pass: reset restarts the clock and counters with two streams, and
 * after_entry, called as each stream finishes an entry, steers the number running toward
 * wanted_streams, which follows the pass's download rate unless a stream count is set.
 */
#include "driver/next.h"

#include <algorithm>

#include "gui/hl_mnw.h"
#include "hooks/hooks.h" // next_clock
#include "state/stg.h"

next_class next;

float next_clock() {
    return hooks.next_clock != nullptr ? hooks.next_clock() : mnw.real_time;
}

float next_class::ret_k_sec_down() const {
    // Dividing by at least 1 s keeps the rate finite just after reset; 300 kB after 0.5 s gives
    // 300 kB/s.
    return (comp_down + file_down) / std::max(next_clock() - star_time, 1.0f);
}

void next_class::reset() {
    di = 0;
    retry.clear();
    for (int i = 0; i < stream_total; ++i) {
        stream_active[i] = i < 2 ? 1 : 0;
        stream_waiting[i] = i < 2 ? 1 : 0;
        stream_di[i] = 0;
    }
    star_time = next_clock();
    file_down = 0.0f;
    comp_down = 0.0f;
    totl_disk = 0.0f;
}

int next_class::active_streams() const {
    int n = 0;
    for (int i = 0; i < stream_total; ++i)
        n += stream_active[i] ? 1 : 0;
    return n;
}

int next_class::wanted_streams() const {
    if (stg.stream_count != 0) return stg.stream_count;
    float r = ret_k_sec_down();
    if (r > 200.0f) return 9;
    if (r > 150.0f) return 8;
    if (r > 100.0f) return 6;
    if (r > 50.0f) return 4;
    return 2;
}

void next_class::after_entry(int i) {
    int wanted = wanted_streams();
    if (active_streams() < wanted) {
        for (int k = 0; k < stream_total; ++k) {
            if (!stream_active[k]) {
                stream_active[k] = 1;
                stream_waiting[k] = 1;
                break;
            }
        }
    }
    // Counted again after any start above, so one call adds at most one stream and retires only
    // stream i.
    if (active_streams() > wanted) {
        stream_active[i] = 0;
        stream_waiting[i] = 0;
    } else {
        stream_waiting[i] = 1;
    }
}
