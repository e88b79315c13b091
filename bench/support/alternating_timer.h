// A timing harness that needs nothing but the standard library, so that the same benchmark
// program builds for Linux and for 32-bit Windows (where there is no Google Benchmark) and runs
// under Wine. Rows of one group are timed in turn, round after round, so that a slow moment of
// the machine falls on every row alike; a row's figure is the median of its rounds.
#ifndef VARNOTTE_BENCH_SUPPORT_ALTERNATING_TIMER_H
#define VARNOTTE_BENCH_SUPPORT_ALTERNATING_TIMER_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace varnotte_bench {

// Keeps a result alive, so that the compiler cannot drop the work that made it.
inline volatile std::size_t g_sink = 0;
inline void Keep(std::size_t value) { g_sink = g_sink + value; }

class CAlternatingTimer {
  public:
    // rounds: samples per row; sampleSeconds: the least time one sample runs its row.
    CAlternatingTimer(int rounds, double sampleSeconds)
        : rounds_(rounds), sampleSeconds_(sampleSeconds) {}

    // Only the rows named in a comma-separated list are timed (empty: all).
    void Select(std::string names) { selected_ = "," + names + ","; }

    void Add(std::string group, std::string name, std::function<void()> run) {
        if (selected_.size() > 2 && selected_.find("," + name + ",") == std::string::npos) {
            return;
        }
        rows_.push_back(Row{std::move(group), std::move(name), std::move(run), 1, {}});
    }

    // Times every group's rows in alternation and prints "group<TAB>row<TAB>median ns<TAB>
    // least ns<TAB>most ns" per row.
    void Run(std::FILE* out) {
        for (Row& row : rows_) {
            Calibrate(row);
        }
        for (int round = 0; round < rounds_; ++round) {
            for (Row& row : rows_) {
                row.samples.push_back(Sample(row));
            }
        }
        for (Row& row : rows_) {
            std::vector<double> sorted = row.samples;
            std::sort(sorted.begin(), sorted.end());
            std::fprintf(out, "%s\t%s\t%.1f\t%.1f\t%.1f\n", row.group.c_str(), row.name.c_str(),
                         sorted[sorted.size() / 2], sorted.front(), sorted.back());
        }
    }

  private:
    struct Row {
        std::string group;
        std::string name;
        std::function<void()> run;
        long iterations;             // per sample
        std::vector<double> samples; // ns per iteration
    };
    using Clock = std::chrono::steady_clock;

    static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

    // Nanoseconds per run of one sample.
    static double Sample(Row& row) {
        const Clock::time_point start = Clock::now();
        for (long i = 0; i < row.iterations; ++i) {
            row.run();
        }
        return Seconds(Clock::now() - start) * 1e9 / static_cast<double>(row.iterations);
    }

    // Doubles the iterations until one sample lasts sampleSeconds_ (warming caches and the heap
    // on the way).
    void Calibrate(Row& row) const {
        for (;;) {
            const Clock::time_point start = Clock::now();
            for (long i = 0; i < row.iterations; ++i) {
                row.run();
            }
            const double seconds = Seconds(Clock::now() - start);
            if (seconds >= sampleSeconds_ || row.iterations >= (1L << 30)) {
                return;
            }
            const double factor = seconds > 0 ? sampleSeconds_ / seconds : 16.0;
            row.iterations = static_cast<long>(static_cast<double>(row.iterations) *
                                               std::min(16.0, std::max(2.0, factor * 1.1)));
        }
    }

    int rounds_;
    double sampleSeconds_;
    std::vector<Row> rows_;
    std::string selected_;
};

} // namespace varnotte_bench

#endif // VARNOTTE_BENCH_SUPPORT_ALTERNATING_TIMER_H
