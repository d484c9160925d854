// The download streams of an install pass and its counters: which manifest entry each of the
// four streams works on, how many streams run, and the kilobytes downloaded and installed,
// from which the rate, the percentage and the time left are worked out.
#pragma once

#include <deque>

constexpr int stream_total = 4;

class next_class {
  public:
    int di = 0;       // next entry of sim_info.files to hand to a stream
    int dir_done = 0; // a pass has gone through every entry; never cleared in a run
    int stream_active[stream_total] = {};
    int stream_waiting[stream_total] = {};
    int stream_di[stream_total] = {};
    std::deque<int> retry;  // entries whose archive was bad, to be fetched again first
    float star_time = 0.0f; // clock (mnw.real_time) when the pass started
    float file_down = 0.0f; // kilobytes received of the archives downloading right now
    float comp_down = 0.0f; // kilobytes of the archives installed in this pass
    float totl_disk = 0.0f; // kilobytes installed in this pass

    // Download rate of this pass in kilobytes per second (elapsed time at least 1 s).
    float ret_k_sec_down() const;

    // Counters and streams back to the start of a pass: two streams, active and waiting.
    // dir_done is left as it is.
    void reset();

    int active_streams() const;

    // Streams wanted: stg.stream_count when set, else from the rate (2, 4, 6, 8 or 9).
    int wanted_streams() const;

    // Stream i has finished its entry: start one more stream when fewer run than wanted,
    // then retire i when more run than wanted, else let it take the next entry.
    void after_entry(int i);
};

extern next_class next;

// The streams' clock in seconds: the hook next_clock when set, else the event loop's
// (mnw.real_time).
float next_clock();
