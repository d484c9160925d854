#include "jobs/HL_THREAD.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hooks/hooks.h" // thread_fatal_alert
#include "log/hl_log.h"
#include "platform/plat_system.h"

namespace {

// A queued call. All three zero is the stop marker; job numbers start at 1.
struct triple {
    intptr_t one = 0;
    thread_func two = nullptr;
    intptr_t three = 0;
};

// NOTE: not std::counting_semaphore: in the Windows build's standard library (GCC 12) a release
// made as a worker starts to wait can be lost, leaving the job queued for ever.
struct xqueue {
    std::deque<triple> items;
    std::mutex lock;               // guards items
    std::condition_variable ready; // notified for every item queued
};

// Set after every finished job: only a wake-up hint for THREAD_IsDone, whose answers come
// from the tables under gLock. It counts the jobs finished, so a waiter sleeps until one
// more finishes instead of spinning on an event that stays set.
class done_event {
  public:
    void set() {
        {
            std::lock_guard<std::mutex> g(m_);
            ++generation_;
        }
        cv_.notify_all();
    }
    unsigned long generation() {
        std::lock_guard<std::mutex> g(m_);
        return generation_;
    }
    // Waits at most `ms` for a job to finish after `seen` was read.
    void wait_ms(long long ms, unsigned long seen) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return generation_ != seen; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    unsigned long generation_ = 0;
};

// A worker, with what it needs to be waited for with a time limit at shut-down.
struct worker {
    std::thread thread;
    std::shared_ptr<std::promise<void>> ended;
    std::future<void> ended_future;
};

std::atomic<int> gInited{0};
std::thread::id gMainThread;
int gCPUCount = 0;
std::vector<worker> gWorkerThreads;
xqueue* gCallQueue = nullptr;
std::mutex gLock; // guards the per-job tables below
done_event* gDoneEvent = nullptr;
int gCallCounter = 1;
std::unordered_map<int, int> gFinished;
std::unordered_map<int, int> gResults;
std::unordered_map<int, int> gHasException;
std::unordered_map<int, XException> gExceptions;

void raise_fatal(const std::string& message, const char* file, int line) {
    if (hooks.thread_fatal_alert != nullptr) {
        hooks.thread_fatal_alert(message, file, line);
        return;
    }
    xer << message << "\n(" << file << " line " << line << ")\n";
    xer.flush();
    std::_Exit(3);
}

void RunOneCall(int job, thread_func func, intptr_t arg) {
    int value = 0;
    try {
        value = func(arg);
    } catch (const XException& e) {
        std::lock_guard<std::mutex> g(gLock);
        gHasException[job] = 1;
        gExceptions[job] = e;
    }
    std::lock_guard<std::mutex> g(gLock);
    gFinished[job] = 1;
    gResults[job] = value;
}

void XTaskProc(xqueue* queue, done_event* done) {
    for (;;) {
        triple item;
        {
            std::unique_lock<std::mutex> g(queue->lock);
            queue->ready.wait(g, [queue] { return !queue->items.empty(); });
            item = queue->items.front();
            queue->items.pop_front();
        }
        if (item.one == 0 && item.two == nullptr && item.three == 0) return;
        RunOneCall(static_cast<int>(item.one), item.two, item.three);
        done->set();
    }
}

} // namespace

void THREAD_Init() {
    gMainThread = std::this_thread::get_id();
    gCPUCount = plat_cpu_count();
    gDoneEvent = new done_event;
    xer << "Number of CPUs: " << gCPUCount << "\n";
    gCallQueue = new xqueue;
    for (int i = 0; i < gCPUCount; ++i) {
        worker w;
        w.ended = std::make_shared<std::promise<void>>();
        w.ended_future = w.ended->get_future();
        try {
            auto ended = w.ended;
            xqueue* queue = gCallQueue;
            done_event* done = gDoneEvent;
            w.thread = std::thread([ended, queue, done] {
                XTaskProc(queue, done);
                ended->set_value();
            });
        } catch (const std::system_error&) {
            raise_fatal("CreateThread failed.", "HL_THREAD", 586);
        }
        gWorkerThreads.push_back(std::move(w));
    }
    gInited = 1;
}

void THREAD_Cleanup() {
    if (gCallQueue == nullptr) return;
    gInited = 0;
    for (size_t i = 0; i < gWorkerThreads.size(); ++i) {
        {
            std::lock_guard<std::mutex> g(gCallQueue->lock);
            gCallQueue->items.push_back(triple{});
        }
        gCallQueue->ready.notify_one();
    }
    bool all_ended = true;
    for (auto& w : gWorkerThreads) {
        if (w.ended_future.wait_for(std::chrono::milliseconds(1000)) == std::future_status::ready) {
            w.thread.join();
        } else {
            // NOTE: a worker stuck in a job is left running; it still holds the queue and
            // the event, so those are kept alive rather than freed under it.
            w.thread.detach();
            all_ended = false;
        }
    }
    gWorkerThreads.clear();
    if (all_ended) {
        delete gCallQueue;
        delete gDoneEvent;
    }
    gCallQueue = nullptr;
    gDoneEvent = nullptr;
    gCPUCount = 0;
}

int THREAD_RunAsync(thread_func func, intptr_t arg, int force) {
    int job;
    {
        std::lock_guard<std::mutex> g(gLock);
        job = gCallCounter++;
        gFinished[job] = 0;
        gResults[job] = 0;
        gHasException[job] = 0;
    }
    if (gCPUCount == 0 || gCallQueue == nullptr || (gCPUCount == 1 && force == 0)) {
        RunOneCall(job, func, arg);
        return job;
    }
    {
        std::lock_guard<std::mutex> g(gCallQueue->lock);
        gCallQueue->items.push_back(triple{job, func, arg});
    }
    gCallQueue->ready.notify_one();
    return job;
}

int THREAD_IsDone(int job, float seconds) {
    long long remaining = static_cast<long long>(seconds * 1000.0f);
    long long ms1 = plat_time_ms();
    for (;;) {
        unsigned long seen = gDoneEvent ? gDoneEvent->generation() : 0;
        {
            std::lock_guard<std::mutex> g(gLock);
            auto ex = gHasException.find(job);
            if (ex != gHasException.end() && ex->second) {
                XException copy = gExceptions[job];
                throw copy;
            }
            auto fin = gFinished.find(job);
            if (fin != gFinished.end() && fin->second) return 1;
        }
        if (remaining <= 0 || gDoneEvent == nullptr) {
            if (remaining <= 0) return 0;
            // No runner: nothing can finish the job while we wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
            remaining = 0;
            continue;
        }
        gDoneEvent->wait_ms(remaining, seen);
        long long now = plat_time_ms();
        remaining -= now - ms1;
        ms1 = now;
        if (remaining < 0) remaining = 0;
    }
}

int THREAD_DoneValue(int job) {
    std::lock_guard<std::mutex> g(gLock);
    auto it = gResults.find(job);
    return it == gResults.end() ? 0 : it->second;
}

void THREAD_Cleanup(int job) {
    std::lock_guard<std::mutex> g(gLock);
    gFinished.erase(job);
    gResults.erase(job);
    gHasException.erase(job);
    gExceptions.erase(job);
}

int THREAD_IsMainThread() {
    return std::this_thread::get_id() == gMainThread ? 1 : 0;
}

int THREAD_IsInited() {
    return gInited.load();
}
