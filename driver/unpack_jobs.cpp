#include "driver/unpack_jobs.h"

#include <cstdint>
#include <vector>

#include "alert/hl_alert.h"
#include "files/IO_UTILS.h"
#include "jobs/HL_THREAD.h"
#include "log/hl_log.h"
#include "platform/plat_system.h"

namespace {

struct pending_job {
    int job = 0;
    std::unique_ptr<unpack_work> work;
};

std::vector<pending_job> g_pending;

// Runs on a worker thread: touches only its own work record and the files it names.
int run_unpack(intptr_t arg) {
    auto* w = reinterpret_cast<unpack_work*>(arg);
    // Unpacking waits for the window and the transfers, never the other way round.
    static thread_local bool backgrounded = false;
    if (!backgrounded && !THREAD_IsMainThread()) {
        plat_background_thread();
        backgrounded = true;
    }
    unlock_file(w->dest);
    if (w->reader) {
        w->code = file_from_reader(*w->reader, w->zip, w->dest, w->expect, &w->log_line);
        w->reader.reset(); // its files are closed now
        return w->code;
    }
    w->code = zip_unpack_from(w->zip, w->in_memory ? &w->zip_bytes : nullptr, w->dest, w->expect,
                              &w->log_line);
    if (w->in_memory)
        std::string().swap(w->zip_bytes); // its memory goes back now, not when collected
    else if (w->delete_zip)
        delete_file(w->zip);
    return w->code;
}

// THREAD_IsDone for one of our jobs. An alert raised inside the job (only a fatal one can be:
// a path too long for the system) is raised again here, on the main thread.
int job_done(int job, float seconds) {
    try {
        return THREAD_IsDone(job, seconds);
    } catch (const XException& e) {
        __MACIBM_alert(0, e.c1_, e.c2_, e.c3_, e.c4_, alert_fatal,
                       e.file_ != nullptr ? e.file_ : "unpack", e.line_);
        return 1;
    }
}

} // namespace

void unpack_start(std::unique_ptr<unpack_work> work) {
    pending_job p;
    p.work = std::move(work);
    p.job = THREAD_RunAsync(run_unpack, reinterpret_cast<intptr_t>(p.work.get()), 1);
    g_pending.push_back(std::move(p));
}

int unpack_pending() {
    return static_cast<int>(g_pending.size());
}

std::vector<int> unpack_entries() {
    std::vector<int> entries;
    for (const pending_job& p : g_pending)
        entries.push_back(p.work->entry);
    return entries;
}

void unpack_collect(const std::function<void(unpack_work&)>& done) {
    for (size_t k = 0; k < g_pending.size();) {
        pending_job& p = g_pending[k];
        if (!job_done(p.job, 0.0f)) {
            ++k;
            continue;
        }
        THREAD_Cleanup(p.job);
        std::unique_ptr<unpack_work> w = std::move(p.work);
        g_pending.erase(g_pending.begin() + static_cast<std::ptrdiff_t>(k));
        if (!w->log_line.empty()) xer << w->log_line;
        done(*w);
    }
}

void unpack_wait_all() {
    for (pending_job& p : g_pending) {
        while (!job_done(p.job, 1.0f)) {
        }
        THREAD_Cleanup(p.job);
        if (!p.work->log_line.empty()) xer << p.work->log_line;
    }
    g_pending.clear();
}
