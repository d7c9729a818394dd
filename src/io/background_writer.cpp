/*
 * Hands jobs from a producing thread to one writing thread through a deque guarded by m_. post()
 * queues a job, and run() takes jobs from the front and writes each with the mutex released.
 * stop() only raises a flag, so queued jobs are still written before the thread ends, unless a
 * write has failed.
 */
#include "io/background_writer.hpp"

#include <utility>

#include "io/interrupt.hpp"

namespace olg::io {

BackgroundWriter::BackgroundWriter(std::function<void(int)> write)
    : write_(std::move(write)), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void BackgroundWriter::post(int job) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (ended_) return;  // ended by a failure, which finish() reports
        // Counted before the job becomes visible to run(), so the matching end can't come first
        // and take the count below zero.
        begin_background_write();
        jobs_.push_back(job);
    }
    cv_.notify_one();
}

bool BackgroundWriter::failed() {
    std::lock_guard<std::mutex> lock(m_);
    return error_ != nullptr;
}

void BackgroundWriter::finish() {
    stop();
    if (thread_.joinable()) thread_.join();
    // Read without the mutex: after the join, the thread that sets error_ is gone.
    if (error_) std::rethrow_exception(error_);
}

void BackgroundWriter::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopped_) return;
        stopped_ = true;
    }
    cv_.notify_one();
}

void BackgroundWriter::run() {
    keep_interrupts_off_this_thread();
    for (;;) {
        int job = 0;
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return !jobs_.empty() || stopped_; });
            if (jobs_.empty() || error_) {
                // After a failure the rest is not written: no longer pending.
                for (size_t k = 0; k < jobs_.size(); ++k) end_background_write();
                jobs_.clear();
                ended_ = true;
                return;
            }
            job = jobs_.front();
            jobs_.pop_front();
        }
        try {
            write_(job);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_);
            error_ = std::current_exception();
        }
        // Reached after a failed write too, so the failed job doesn't stay pending.
        end_background_write();
    }
}

}  // namespace olg::io
