/*
 * Tests the job runner. THREAD_RunAsync hands back a job number, THREAD_IsDone waits up to a time
 * limit for that job, THREAD_DoneValue reads its result, and THREAD_Cleanup(job) forgets it.
 * THREAD_Init and THREAD_Cleanup() start and stop the workers, whose number comes from
 * plat_set_cpu_count. Before init, and on one processor unless the job is forced, jobs run on the
 * calling thread. An alert raised inside a job comes back as an XException on the thread that
 * asks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "alert/hl_alert.h"
#include "jobs/HL_THREAD.h"
#include "platform/plat_message_box.h"
#include "platform/plat_system.h"

namespace {

int times_two(intptr_t x) {
    return static_cast<int>(x) * 2;
}

// Atomic because a worker writes it while the test thread reads it.
std::atomic<std::thread::id> g_ran_on;
int record_thread(intptr_t x) {
    g_ran_on = std::this_thread::get_id();
    return static_cast<int>(x);
}

int raise_alert(intptr_t) {
    // The four lines, file and line given here are what the XException caught later must carry.
    __MACIBM_alert(0, "line one", "line two", "line three", "line four", alert_message, "loader",
                   77);
    return 5;
}

int sleep_ms(intptr_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 1;
}

// Starts the runner for one test with `cpus` workers and stops it afterwards.
struct Runner {
    // The processor count is set before THREAD_Init so init sees it. The destructor stops the
    // runner first, then sets the count back to 0.
    explicit Runner(int cpus) {
        plat_set_cpu_count(cpus);
        THREAD_Init();
    }
    ~Runner() {
        THREAD_Cleanup();
        plat_set_cpu_count(0);
    }
};

} // namespace

TEST(JobRunner, NumbersStartAtOneAndGrowByOne) {
    // A fresh process, so the counter has not been touched by other tests.
    EXPECT_EXIT(
        {
            int a = THREAD_RunAsync(times_two, 1, 0);
            int b = THREAD_RunAsync(times_two, 2, 0);
            std::_Exit(a == 1 && b == 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(JobRunner, RunsInlineBeforeInit) {
    ASSERT_EQ(THREAD_IsInited(), 0);
    g_ran_on = std::thread::id();
    // Before init even a forced job runs on the calling thread and is finished when RunAsync
    // returns.
    int job = THREAD_RunAsync(record_thread, 21, 1);
    EXPECT_EQ(g_ran_on.load(), std::this_thread::get_id());
    EXPECT_EQ(THREAD_IsDone(job, 0), 1);
    EXPECT_EQ(THREAD_DoneValue(job), 21);
    THREAD_Cleanup(job);
}

TEST(JobRunner, OneProcessorRunsInlineUnlessForced) {
    Runner runner(1);
    g_ran_on = std::thread::id();
    int inline_job = THREAD_RunAsync(record_thread, 3, 0);
    EXPECT_EQ(g_ran_on.load(), std::this_thread::get_id()) << "force 0 on one processor";
    EXPECT_EQ(THREAD_IsDone(inline_job, 0), 1);

    int forced = THREAD_RunAsync(record_thread, 4, 1);
    // A wait of up to 10 s gives the worker time to pick the job up.
    ASSERT_EQ(THREAD_IsDone(forced, 10.0f), 1);
    EXPECT_NE(g_ran_on.load(), std::this_thread::get_id()) << "force 1 goes to the worker";
    EXPECT_EQ(THREAD_DoneValue(forced), 4);
    THREAD_Cleanup(inline_job);
    THREAD_Cleanup(forced);
}

TEST(JobRunner, WorkersReturnResultsAndMainThreadRule) {
    Runner runner(2);
    EXPECT_EQ(THREAD_IsInited(), 1);
    EXPECT_EQ(THREAD_IsMainThread(), 1);
    int jobs[20];
    for (int i = 0; i < 20; ++i)
        jobs[i] = THREAD_RunAsync(times_two, i, 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(THREAD_IsDone(jobs[i], 10.0f), 1) << "job " << i;
        EXPECT_EQ(THREAD_DoneValue(jobs[i]), 2 * i);
        THREAD_Cleanup(jobs[i]);
    }
    // After THREAD_Cleanup(job), DoneValue reads 0 for that number.
    EXPECT_EQ(THREAD_DoneValue(jobs[0]), 0) << "a forgotten job has no value";

    std::atomic<int> on_main{-1};
    // Asked from any other thread, THREAD_IsMainThread answers 0.
    std::thread other([&] { on_main = THREAD_IsMainThread(); });
    other.join();
    EXPECT_EQ(on_main.load(), 0);
}

TEST(JobRunner, AlertInJobComesBackAsExceptionOnAskingThread) {
    Runner runner(2);
    plat_recorded_message_boxes().clear();
    int job = THREAD_RunAsync(raise_alert, 0, 1);
    bool caught = false;
    try {
        // Asked until it answers: the exception is reported before the finished flag.
        for (int i = 0; i < 1000 && !THREAD_IsDone(job, 0.01f); ++i) {
        }
    } catch (const XException& e) {
        caught = true;
        EXPECT_EQ(e.c1_, "line one");
        EXPECT_EQ(e.c2_, "line two");
        EXPECT_EQ(e.c3_, "line three");
        EXPECT_EQ(e.c4_, "line four");
        EXPECT_STREQ(e.file_, "loader");
        EXPECT_EQ(e.line_, 77);
    }
    EXPECT_TRUE(caught);
    EXPECT_TRUE(plat_recorded_message_boxes().empty()) << "an alert on a worker never shows";

    // Forgetting the job drops the stored exception without raising it.
    THREAD_Cleanup(job);
    EXPECT_NO_THROW(THREAD_IsDone(job, 0));
}

TEST(JobRunner, WaitIsBoundedByItsTimeLimit) {
    Runner runner(2);
    int slow = THREAD_RunAsync(sleep_ms, 1500, 0);
    int quick = THREAD_RunAsync(times_two, 1, 0);
    // The slow job sleeps 1.5 s and the wait on it is limited to 0.5 s. The bounds check that the
    // wait neither returns early because of the earlier wake-up nor runs until the job finishes.
    ASSERT_EQ(THREAD_IsDone(quick, 5.0f), 1); // leaves the runner's wake-up set

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(THREAD_IsDone(slow, 0.5f), 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.45);
    EXPECT_LT(waited, 1.4);

    EXPECT_EQ(THREAD_IsDone(slow, 10.0f), 1);
    THREAD_Cleanup(slow);
    THREAD_Cleanup(quick);
}

TEST(JobRunner, QueuedJobsRunBeforeTheWorkersStop) {
    plat_set_cpu_count(2);
    THREAD_Init();
    int jobs[6];
    for (int i = 0; i < 6; ++i)
        jobs[i] = THREAD_RunAsync(sleep_ms, 20, 0);
    // THREAD_Cleanup() is called while jobs may still be queued. Each job then reports done
    // without any wait, so stopping the runner ran all six before it returned.
    THREAD_Cleanup();
    plat_set_cpu_count(0);
    EXPECT_EQ(THREAD_IsInited(), 0);
    for (int job : jobs) {
        EXPECT_EQ(THREAD_IsDone(job, 0), 1);
        THREAD_Cleanup(job);
    }
}
