// Background job runner: one worker thread per processor runs queued calls; the main thread
// asks by job number whether a call has finished, what it returned, and whether it failed.
// An alert raised inside a job becomes an XException that THREAD_IsDone raises again on the
// asking thread.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/XException.h"

// A job: called with its argument (wide enough for a pointer), returns an int.
using thread_func = int (*)(intptr_t);

void THREAD_Init();    // main thread, once: starts plat_cpu_count() workers
void THREAD_Cleanup(); // main thread, at exit: stops the workers (waits up to 1 s each)

// Queues `func(arg)` and returns its job number (from 1, never reused). Before THREAD_Init,
// or on one processor without `force`, the job runs at once on the calling thread.
int THREAD_RunAsync(thread_func func, intptr_t arg, int force);

// 1 when the job has finished, 0 when not yet, after waiting at most `seconds`.
// Raises the job's XException, if it ended with one, on the calling thread.
int THREAD_IsDone(int job, float seconds);

int THREAD_DoneValue(int job); // the job's return value; 0 for an unknown job
void THREAD_Cleanup(int job);  // forgets the job; a stored exception is dropped unraised
int THREAD_IsMainThread();     // 1 on the thread that called THREAD_Init
int THREAD_IsInited();         // 1 between THREAD_Init and THREAD_Cleanup
