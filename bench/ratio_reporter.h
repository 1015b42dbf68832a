// A console reporter that also keeps the median real time of each benchmark, and prints chosen
// ratios of them after the run, each with its target.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // One ratio: numerator / denominator, to be at most `limit` (or at least, when `atLeast`).
    struct Ratio {
        std::string label;
        std::string numerator;
        std::string denominator;
        double limit;
        bool atLeast;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string key = run.run_name.function_name +
                                    (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            // The median over repetitions when there are any, else the single run.
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    mTimes[key] = run.GetAdjustedRealTime();
                    mFromMedian[key] = true;
                }
            } else if (!mFromMedian[key]) {
                mTimes[key] = run.GetAdjustedRealTime();
            }
        }
    }

    // Prints every ratio; returns the number of ratios off their target (or not measured).
    int printRatios(const std::vector<Ratio>& ratios) const {
        int missed = 0;
        std::printf("\nRatios (median real time per iteration):\n");
        for (const Ratio& r : ratios) {
            const auto n = mTimes.find(r.numerator);
            const auto d = mTimes.find(r.denominator);
            if (n == mTimes.end() || d == mTimes.end() || d->second <= 0) {
                std::printf("  %-58s not measured\n", r.label.c_str());
                ++missed;
                continue;
            }
            const double ratio = n->second / d->second;
            const bool met = r.atLeast ? ratio >= r.limit : ratio <= r.limit;
            missed += met ? 0 : 1;
            std::printf("  %-58s %6.2fx  (target %s %.1fx: %s)\n", r.label.c_str(), ratio,
                        r.atLeast ? ">=" : "<=", r.limit, met ? "met" : "MISSED");
        }
        std::fflush(stdout);
        return missed;
    }

private:
    std::map<std::string, double> mTimes;
    std::map<std::string, bool> mFromMedian;
};

// Runs the benchmarks selected on the command line and prints `ratios`. Exit status 0 whatever
// the ratios: the benchmark reports, it does not judge.
inline int runWithRatios(int argc, char** argv, const std::vector<RatioReporter::Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printRatios(ratios);
    return 0;
}

}  // namespace bench
