/*
 * Moves a download's bytes to disk on a thread of its own. put fills mBlock, and each full block
 * goes into mQueue under mMutex. The thread, started by the first full block, writes the blocks in
 * order and keeps up to two of them in mSpare for reuse. After finish sets mFinishing, the thread
 * empties the queue, then flushes, closes the file and signals mClosed.
 */
#include "net/body_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/plat_system.h"

body_writer::body_writer(FILE* file) : mFile(file) {
    mBlock.reserve(block_size);
}

// mFinishCalled makes finish run only once, so after an explicit finish this only joins the
// thread, if one was started.
body_writer::~body_writer() {
    finish();
    if (mThread.joinable()) mThread.join();
}

int body_writer::errno_or_short() {
    return errno != 0 ? errno : -1;
}

void body_writer::put(const char* p, size_t n) {
    while (n > 0) {
        // Example: with 400 KiB in mBlock and 200 KiB given, 112 KiB fills the block and it is
        // handed over; the other 88 KiB start the next block.
        const size_t k = std::min(n, block_size - mBlock.size());
        mBlock.insert(mBlock.end(), p, p + k);
        p += k;
        n -= k;
        if (mBlock.size() == block_size) hand_over();
    }
}

void body_writer::hand_over() {
    std::vector<char> next;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mErr.load() != 0) {
            mBlock.clear(); // nothing more reaches a file that has failed
            return;
        }
        // The backlog grows under the lock before the thread can see the block, so the decrement
        // in run never takes it below zero.
        mBacklog += mBlock.size();
        mQueue.push_back(std::move(mBlock));
        if (!mSpare.empty()) {
            next = std::move(mSpare.back());
            mSpare.pop_back();
        }
    }
    next.clear();
    next.reserve(block_size);
    mBlock = std::move(next);
    if (!mThread.joinable())
        mThread = std::thread([this] { run(); });
    else
        mWake.notify_one();
}

size_t body_writer::backlog() const {
    return mBacklog.load(std::memory_order_relaxed);
}

void body_writer::finish() {
    if (mFinishCalled) return;
    mFinishCalled = true;
    if (!mThread.joinable()) {
        // A body that fits one block is written here: starting a thread would cost more.
        write_out(mBlock);
        mBlock.clear();
        close_file();
        return;
    }
    if (!mBlock.empty()) hand_over();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFinishing = true;
    }
    mWake.notify_one();
}

// A wait_us of 0 only looks. mDone is read under the same lock that close_file sets it under.
bool body_writer::closed(long long wait_us, int* err) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (wait_us < 0)
        mClosed.wait(lock, [this] { return mDone; });
    else if (wait_us > 0)
        mClosed.wait_for(lock, std::chrono::microseconds(wait_us), [this] { return mDone; });
    *err = mErr.load();
    return mDone;
}

int body_writer::error() const {
    return mErr.load();
}

void body_writer::fail(int e) {
    int none = 0;
    mErr.compare_exchange_strong(none, e);
}

void body_writer::write_out(const std::vector<char>& block) {
    if (mErr.load() != 0 || block.empty()) return;
    // errno is cleared first so that a short write which sets no errno shows as -1 from
    // errno_or_short.
    errno = 0;
    if (std::fwrite(block.data(), 1, block.size(), mFile) < block.size()) fail(errno_or_short());
}

// stdio holds the last bytes until the flush: on a full disk they are lost there, so the
// flush and the close are checked like every write.
void body_writer::close_file() {
    int e = 0;
    errno = 0;
    if (std::fflush(mFile) != 0) e = errno_or_short();
    errno = 0;
    if (std::fclose(mFile) != 0 && e == 0) e = errno_or_short();
    mFile = nullptr;
    if (e != 0) fail(e);
    std::lock_guard<std::mutex> lock(mMutex);
    mDone = true;
    mClosed.notify_all();
}

void body_writer::run() {
    plat_background_thread(); // the window and the network come first
    for (;;) {
        std::vector<char> block;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWake.wait(lock, [this] { return !mQueue.empty() || mFinishing; });
            if (mQueue.empty()) break; // finishing, and everything is written
            block = std::move(mQueue.front());
            mQueue.pop_front();
        }
        write_out(block);
        // The count drops even for a block that failed or was skipped after a failure, so the
        // backlog still returns to 0 and the transfer does not wait on a dead file.
        mBacklog -= block.size();
        std::lock_guard<std::mutex> lock(mMutex);
        if (mSpare.size() < 2) mSpare.push_back(std::move(block));
    }
    close_file();
}
