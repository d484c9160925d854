// A download's file, written by a thread of its own: the transfer hands its bytes over and
// goes back to the network, so neither the window nor the other streams wait for the disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class body_writer {
  public:
    // Bytes are handed to the thread in blocks of this size; past `backlog_cap` bytes waiting
    // to be written, the transfer should stop reading until the disk catches up.
    static constexpr size_t block_size = size_t{512} << 10;
    static constexpr size_t backlog_cap = size_t{4} << 20;

    // Takes over an open file.
    explicit body_writer(FILE* file);
    // Waits for the thread: every byte handed over is written (or has failed) and the file is
    // closed.
    ~body_writer();
    body_writer(const body_writer&) = delete;
    body_writer& operator=(const body_writer&) = delete;

    // Copies the bytes; a full block goes to the thread.
    void put(const char* p, size_t n);
    // Bytes handed over and not yet written.
    size_t backlog() const;
    // The rest goes to the thread, which then flushes and closes the file; a body that never
    // filled a block is written and closed here. No put after this.
    void finish();
    // After finish: whether the file is closed, waiting at most `wait_us` for it (a negative
    // value waits for as long as it takes). `*err` gets
    // the first failure of a write, the flush or the close (an errno value, or -1 for a short
    // write that gave none), else 0.
    bool closed(long long wait_us, int* err);
    // The first failure so far, 0 while every write has worked.
    int error() const;

  private:
    void hand_over(); // the current block to the queue, starting the thread when needed
    void run();       // the thread: writes blocks in order, then flushes and closes
    void write_out(const std::vector<char>& block); // unless a write has failed already
    void close_file();                              // flushes and closes; the file is done
    void fail(int e); // keeps the first failure; later blocks are dropped
    static int errno_or_short();

    FILE* mFile;
    std::vector<char> mBlock; // being filled by put
    bool mFinishCalled = false;
    mutable std::mutex mMutex;
    std::condition_variable mWake;   // work for the thread
    std::condition_variable mClosed; // the thread has closed the file
    std::deque<std::vector<char>> mQueue;
    std::vector<std::vector<char>> mSpare; // written blocks, for reuse
    // Read by the transfer at every poll without the lock: the writer holding it may be
    // waiting for a processor, and the transfer must not wait for the writer.
    std::atomic<size_t> mBacklog{0};
    bool mFinishing = false; // the queue holds the last block: the thread closes after it
    bool mDone = false;
    std::atomic<int> mErr{0};
    std::thread mThread;
};
