/*
 * Runs RunBatch with small callbacks that record what happens, and checks the order of the
 * reports, the effect of a stop and the empty batch. The first callback does the work for an index
 * and may run on several threads at once, while the second reports that index. The tests keep the
 * reported indexes in a plain vector, so they count on reports not overlapping.
 */
#include "batch_runner.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace varnotte {
namespace {

TEST(BatchRunnerTest, ReportsEveryInputInOrderWhateverFinishesFirst) {
    // One job, a few, and more than the four slow inputs can occupy.
    for (unsigned jobs : {1u, 3u, 16u}) {
        const std::size_t count = 40;
        // Sized before the start so that each input writes its own slot and the workers need no
        // lock.
        std::vector<int> results(count, 0);
        std::vector<std::size_t> order;
        BatchOptions options;
        options.jobs = jobs;
        std::size_t reported = RunBatch(
            count, options,
            [&](std::size_t i) {
                // Early inputs take longest, so that later ones finish first.
                std::this_thread::sleep_for(std::chrono::milliseconds(i < 4 ? 20 : 0));
                results[i] = static_cast<int>(i) * 2;
            },
            [&](std::size_t i) {
                EXPECT_EQ(results[i], static_cast<int>(i) * 2); // done before reported
                order.push_back(i);
            });
        EXPECT_EQ(reported, count);
        // Stops here on a wrong length, since the loop below indexes order up to count.
        ASSERT_EQ(order.size(), count) << jobs;
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(order[i], i);
        }
    }
}

TEST(BatchRunnerTest, AStopStartsNoFurtherWorkButReportsWhatBegan) {
    std::atomic<bool> stop{false};
    // Atomic because both workers increment it.
    std::atomic<int> started{0};
    std::vector<std::size_t> order;
    BatchOptions options;
    options.jobs = 2;
    options.stop = &stop;
    RunBatch(
        100, options,
        [&](std::size_t) {
            ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&](std::size_t i) {
            order.push_back(i);
            if (i == 5) {
                stop = true;
            }
        });
    // Work that had begun when the stop came must still be reported, so the two counts agree.
    // Together with the loop below this makes the reports an unbroken run from 0.
    EXPECT_EQ(static_cast<int>(order.size()), started.load());
    EXPECT_LT(started.load(), 100);
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(BatchRunnerTest, NoInputsIsNoWork) {
    BatchOptions options;
    options.jobs = 4;
    EXPECT_EQ(RunBatch(
                  0, options, [](std::size_t) { FAIL(); }, [](std::size_t) { FAIL(); }),
              0u);
}

} // namespace
} // namespace varnotte
