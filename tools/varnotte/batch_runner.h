// Runs one piece of work per input on a number of threads and reports the results on the
// calling thread in input order, as soon as each one and all before it are done. While standard
// error is a terminal, a progress line there shows how far the work has come.
#ifndef VARNOTTE_TOOLS_BATCH_RUNNER_H
#define VARNOTTE_TOOLS_BATCH_RUNNER_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace varnotte {

struct BatchOptions {
    unsigned jobs = 1;         // threads that do the work (at least one)
    bool showProgress = false; // draw the progress line on standard error
    const char* verb = "done"; // "verified", "signed": the progress line's word
    // Set by work or report to start no further work; what has begun is still reported.
    std::atomic<bool>* stop = nullptr;
    // Inputs of the same run done before this batch began: the progress line counts them in
    // both its figures, so that it shows the whole run.
    std::size_t doneBefore = 0;
};

// work(i) runs on a worker thread; report(i) on the calling thread, in order of i. Inputs whose
// work never began (after a stop) are not reported. Returns how many were reported.
std::size_t RunBatch(std::size_t count, const BatchOptions& options,
                     const std::function<void(std::size_t)>& work,
                     const std::function<void(std::size_t)>& report);

// True when standard error is a terminal (the progress line is shown only then).
bool StandardErrorIsTerminal();

} // namespace varnotte

#endif // VARNOTTE_TOOLS_BATCH_RUNNER_H
