/*
 * Runs numbered jobs on a pool of threads and reports them on the calling thread in the order of
 * their numbers. Workers take the next number and record its state under one mutex; the caller
 * waits for each number in turn, reports it and redraws a progress line on standard error. Once
 * the stop flag is set, jobs not yet started are skipped, while running ones finish and are still
 * reported.
 */
#include "batch_runner.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace varnotte {

namespace {

// A job goes from pending to running to done, or straight from pending to skipped; changes are
// made under the mutex in RunBatch.
enum : char { kPending = 0, kRunning = 1, kDone = 2, kSkipped = 3 };

class CProgressLine {
  public:
    CProgressLine(bool isShown, const char* verb, std::size_t total)
        : isShown_(isShown), verb_(verb), total_(total) {}

    void Show(std::size_t done) {
        if (!isShown_) {
            return;
        }
        auto now = std::chrono::steady_clock::now();
        // hasDrawn_ outlives Clear, unlike isDrawn_, so the limit of one redraw in 100 ms also
        // holds across reports.
        if (hasDrawn_ && now - lastDrawn_ < std::chrono::milliseconds(100)) {
            return; // a few redraws a second are enough, whatever prints between them
        }
        hasDrawn_ = true;
        lastDrawn_ = now;
        std::fprintf(stderr, "\r%s %zu of %zu", verb_, done, total_);
        std::fflush(stderr);
        isDrawn_ = true;
    }

    // Before a report prints: the line goes, so that no report is written into it.
    void Clear() {
        if (isDrawn_) {
            std::fprintf(stderr, "\r%*s\r", 60, "");
            std::fflush(stderr);
            isDrawn_ = false;
        }
    }

  private:
    bool isShown_;
    const char* verb_;
    std::size_t total_;
    bool isDrawn_ = false;
    bool hasDrawn_ = false;
    std::chrono::steady_clock::time_point lastDrawn_;
};

} // namespace

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

std::size_t RunBatch(std::size_t count, const BatchOptions& options,
                     const std::function<void(std::size_t)>& work,
                     const std::function<void(std::size_t)>& report) {
    std::vector<char> state(count, kPending);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    auto stopped = [&] { return options.stop != nullptr && options.stop->load(); };

    auto worker = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (next >= count) {
                    return;
                }
                i = next++;
                if (stopped()) {
                    // The worker goes on to mark the remaining jobs too: the caller waits for each
                    // number to be done or skipped and would otherwise not get past this one.
                    state[i] = kSkipped;
                    changed.notify_all();
                    continue;
                }
                state[i] = kRunning;
            }
            work(i);
            {
                std::lock_guard<std::mutex> lock(mutex);
                state[i] = kDone;
            }
            changed.notify_all();
        }
    };

    unsigned threads = options.jobs == 0 ? 1 : options.jobs;
    if (threads > count) {
        // No more threads than jobs: 8 threads for 3 jobs become 3. An empty batch still gets one,
        // which returns at once.
        threads = static_cast<unsigned>(count == 0 ? 1 : count);
    }
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back(worker);
    }

    CProgressLine progress(options.showProgress, options.verb, count + options.doneBefore);
    std::size_t reported = 0;
    std::size_t i = 0;
    while (i < count) {
        char s = kPending;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The timeout lets the progress line be redrawn during a long job; i then stays the
            // same. Jobs finished out of order wait: with job 0 running, job 1 is neither reported
            // nor counted.
            changed.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return state[i] == kDone || state[i] == kSkipped; });
            s = state[i];
        }
        if (s == kDone) {
            progress.Clear();
            report(i);
            ++reported;
        }
        if (s == kDone || s == kSkipped) {
            ++i;
        }
        progress.Show(i + options.doneBefore);
    }
    progress.Clear();
    for (std::thread& t : pool) {
        t.join();
    }
    return reported;
}

} // namespace varnotte
