// The stream bookkeeping of an install pass: how many streams run as entries finish.
#include <gtest/gtest.h>

#include "driver/next.h"
#include "driver/retry_pace.h"
#include "hooks/hooks.h"
#include "state/stg.h"

namespace {

// The time test_clock hands back through hooks.next_clock; tests move the pass's clock by writing
// it.
float g_now = 0.0f;
float test_clock() {
    return g_now;
}

class Streams : public testing::Test {
  protected:
    // The clock hook and g_now are set before next.reset(), so reset reads 100 as the pass's start
    // time; ResetStartsTwoWaitingStreamsAndKeepsDirDone checks that star_time comes out as 100. A
    // stream_count of 0 is the automatic case that AutomaticCountFollowsTheRate relies on.
    void SetUp() override {
        hooks.next_clock = test_clock;
        g_now = 100.0f;
        stg.stream_count = 0;
        next.reset();
    }
    // Zeroes the stream count again so a manual count set in a test does not reach the next one.
    void TearDown() override { stg.stream_count = 0; }
    // The rate ret_k_sec_down reports, given 10 s into the pass.
    void rate(float kb_per_s) {
        // With 10 s elapsed and no file bytes, ret_k_sec_down is comp_down / 10, so comp_down is
        // the rate times ten: 50.5 kB/s becomes 505.
        g_now = next.star_time + 10.0f;
        next.comp_down = kb_per_s * 10.0f;
        next.file_down = 0.0f;
    }
};

} // namespace

// reset zeroes di, the per-stream di, comp_down and the start time, but leaves dir_done as it was.
// Afterwards streams 0 and 1 are active and waiting, and streams 2 and 3 are off.
TEST_F(Streams, ResetStartsTwoWaitingStreamsAndKeepsDirDone) {
    next.dir_done = 1;
    next.di = 7;
    next.stream_di[3] = 5;
    next.comp_down = 12.0f;
    next.reset();
    EXPECT_EQ(next.di, 0);
    EXPECT_EQ(next.dir_done, 1);
    EXPECT_EQ(next.active_streams(), 2);
    EXPECT_TRUE(next.stream_waiting[0] && next.stream_waiting[1]);
    EXPECT_FALSE(next.stream_active[2] || next.stream_active[3]);
    EXPECT_EQ(next.stream_di[3], 0);
    EXPECT_EQ(next.comp_down, 0.0f);
    EXPECT_EQ(next.star_time, 100.0f);
}

// The rate is (comp_down + file_down) divided by the elapsed time, but never by less than one
// second. At 0.2 s the rate is 40 / 1 = 40, and at 4 s it is 40 / 4 = 10.
TEST_F(Streams, RateUsesAtLeastOneSecond) {
    next.comp_down = 30.0f;
    next.file_down = 10.0f;
    g_now = next.star_time + 0.2f;
    EXPECT_FLOAT_EQ(next.ret_k_sec_down(), 40.0f);
    g_now = next.star_time + 4.0f;
    EXPECT_FLOAT_EQ(next.ret_k_sec_down(), 10.0f);
}

// A nonzero stg.stream_count is a fixed target. With 1, the stream whose entry finishes retires.
// With 3, finishing entry 1 starts stream 2 and puts stream 1 back to waiting; once three run,
// further finishes add nothing.
TEST_F(Streams, ManualCountRetiresOrAddsAsEntriesFinish) {
    stg.stream_count = 1;
    next.after_entry(0);
    EXPECT_FALSE(next.stream_active[0]) << "the first stream to finish retires";
    EXPECT_EQ(next.active_streams(), 1);

    next.reset();
    stg.stream_count = 3;
    next.after_entry(1);
    EXPECT_TRUE(next.stream_active[2]) << "a third stream starts after the first entry";
    EXPECT_TRUE(next.stream_waiting[2]);
    EXPECT_TRUE(next.stream_waiting[1]);
    next.after_entry(0);
    EXPECT_EQ(next.active_streams(), 3);
}

TEST_F(Streams, AutomaticCountFollowsTheRate) {
    struct Case {
        float rate;
        int wanted;
    } cases[] = {{0.0f, 2}, {50.0f, 2}, {50.5f, 4}, {101.0f, 6}, {151.0f, 8}, {201.0f, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        rate(c.rate);
        EXPECT_EQ(next.wanted_streams(), c.wanted);
    }

    // Above 50 kB/s one stream is added per finished entry until all four run...
    rate(80.0f);
    next.after_entry(0);
    EXPECT_EQ(next.active_streams(), 3);
    next.after_entry(1);
    EXPECT_EQ(next.active_streams(), 4);
    // The count stays at four here, the number of stream slots.
    next.after_entry(2);
    EXPECT_EQ(next.active_streams(), 4);
    // ...and at 50 or below the surplus retires one by one as entries finish, down to two.
    rate(20.0f);
    // The stream that is retired is the one whose entry just finished: entry 3 finishing turns
    // stream 3 off.
    next.after_entry(3);
    EXPECT_EQ(next.active_streams(), 3);
    EXPECT_FALSE(next.stream_active[3]);
    next.after_entry(0);
    EXPECT_EQ(next.active_streams(), 2);
    // Once only two streams run, the finishing stream is kept and goes back to waiting.
    next.after_entry(1);
    EXPECT_EQ(next.active_streams(), 2);
    EXPECT_TRUE(next.stream_waiting[1]);
}

// Each failure doubles the pause from 1 s, and the pause is held at 30: 16 doubled would be 32.
// may_start is false until failure time plus pause. A success clears the pause, so the next
// failure starts again at 1.
TEST(RetryPace, PauseDoublesUpToItsLimitAndSuccessEndsIt) {
    retry_pace pace;
    EXPECT_TRUE(pace.may_start(0.0));
    const double expected[] = {1, 2, 4, 8, 16, 30, 30};
    double now = 10.0;
    for (double p : expected) {
        pace.failed(now);
        EXPECT_EQ(pace.pause(), p);
        EXPECT_FALSE(pace.may_start(now + p - 0.01));
        EXPECT_TRUE(pace.may_start(now + p));
        // Each failure is recorded at the moment the previous pause ends.
        now += p;
    }
    pace.succeeded();
    EXPECT_TRUE(pace.may_start(now));
    pace.failed(now);
    EXPECT_EQ(pace.pause(), 1.0);
}
