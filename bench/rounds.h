// Runs a benchmark program's comparisons in interleaved rounds and prints the spread of each.
//
// One run of one benchmark says little on a shared machine: the neighbours' load moves from
// second to second. So each round runs the two sides of every ratio back to back, the side that
// goes first alternating from round to round, and takes their quotient; after the last round
// each ratio is printed as min / median / max over the rounds, with its target, which applies to
// the median. A single measure (a time with an upper bound) is treated the same way. The program
// takes --rounds=N (default 5) besides Google Benchmark's own flags, and prints the machine's core
// count, the load average before and after and the date, so that a figure can be quoted with
// the conditions it was taken under. With --benchmark_filter the selected benchmarks simply run
// once each, with Google Benchmark's own report.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// numerator / denominator: its median at most `limit` (at least, when `atLeast`); a limit of 0
// is no target (the ratio is shown beside the others).
struct Ratio {
    std::string label;
    std::string numerator;  // benchmark names as registered, with their arguments: "BM_X/1000"
    std::string denominator;
    double limit;
    bool atLeast;
};

// One benchmark's real time per iteration: its median below `limitMs` milliseconds.
struct Measure {
    std::string label;
    std::string name;
    double limitMs;
};

namespace detail {

// Keeps the real time per iteration, in seconds, of every run, and prints one line per run.
class RoundReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name +
                                     (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (run.error_occurred) {
                std::printf("    %-52s error: %s\n", name.c_str(), run.error_message.c_str());
                mSeconds.erase(name);
                continue;
            }
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            mSeconds[name] = seconds;
            std::printf("    %-52s %12.3f us  (%lld iterations)\n", name.c_str(), seconds * 1e6,
                        static_cast<long long>(run.iterations));
        }
        std::fflush(stdout);
    }

    // The last time measured for `name`; negative when there is none.
    double take(const std::string& name) {
        const auto it = mSeconds.find(name);
        if (it == mSeconds.end()) {
            return -1;
        }
        const double seconds = it->second;
        mSeconds.erase(it);
        return seconds;
    }

private:
    std::map<std::string, double> mSeconds;
};

// Runs the benchmark registered as `name` (with its arguments) once; its time, or negative.
inline double runOne(RoundReporter& reporter, const std::string& name) {
    // The registered name may carry a suffix such as "/real_time" after the arguments.
    benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "(/|$)");
    return reporter.take(name);
}

struct Spread {
    double min;
    double median;
    double max;
};

// Of the rounds that measured something; none when no round did.
inline bool spreadOf(std::vector<double> values, Spread& spread) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
                 values.end());
    if (values.empty()) {
        return false;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread = {values.front(), median, values.back()};
    return true;
}

inline void printConditions(const char* when) {
    double load[3] = {0, 0, 0};
    const int got = getloadavg(load, 3);
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("%s: %s, %u cores, load average %s%.2f %.2f %.2f\n", when, date,
                std::thread::hardware_concurrency(), got == 3 ? "" : "(unknown) ", load[0], load[1],
                load[2]);
}

// Takes --rounds=N out of the arguments; 5 when absent, at least 1.
inline int takeRounds(int& argc, char** argv) {
    int rounds = 5;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return rounds;
}

}  // namespace detail

// Exit status 0 whatever the figures (1 for a bad command line): the program reports, it does
// not judge.
inline int runInRounds(int argc, char** argv, const std::vector<Ratio>& ratios,
                       const std::vector<Measure>& measures = {}) {
    const int rounds = detail::takeRounds(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (!filter.empty() && filter != ".") {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    detail::printConditions("start");
    detail::RoundReporter reporter;
    std::vector<std::vector<double>> ratioValues(ratios.size());
    std::vector<std::vector<double>> measureValues(measures.size());
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d of %d\n", round, rounds);
        for (std::size_t i = 0; i < ratios.size(); ++i) {
            const Ratio& r = ratios[i];
            const bool numeratorFirst = round % 2 == 1;
            const std::string& first = numeratorFirst ? r.numerator : r.denominator;
            const std::string& second = numeratorFirst ? r.denominator : r.numerator;
            const double a = detail::runOne(reporter, first);
            const double b = detail::runOne(reporter, second);
            const double numerator = numeratorFirst ? a : b;
            const double denominator = numeratorFirst ? b : a;
            ratioValues[i].push_back(numerator > 0 && denominator > 0 ? numerator / denominator
                                                                      : -1);
        }
        for (std::size_t i = 0; i < measures.size(); ++i) {
            measureValues[i].push_back(detail::runOne(reporter, measures[i].name));
        }
    }
    benchmark::Shutdown();

    if (!ratios.empty()) {
        std::printf("\nRatios of real time per iteration over %d rounds (min / median / max):\n",
                    rounds);
    }
    for (std::size_t i = 0; i < ratios.size(); ++i) {
        const Ratio& r = ratios[i];
        detail::Spread s{};
        if (!detail::spreadOf(ratioValues[i], s)) {
            std::printf("  %-62s not measured\n", r.label.c_str());
            continue;
        }
        std::printf("  %-62s %5.2f / %5.2f / %5.2f", r.label.c_str(), s.min, s.median, s.max);
        if (r.limit > 0) {
            const bool met = r.atLeast ? s.median >= r.limit : s.median <= r.limit;
            std::printf("  (target median %s %.1f: %s)", r.atLeast ? ">=" : "<=", r.limit,
                        met ? "met" : "MISSED");
        }
        std::printf("\n");
    }
    if (!measures.empty()) {
        std::printf("\nTimes over %d rounds (min / median / max):\n", rounds);
    }
    for (std::size_t i = 0; i < measures.size(); ++i) {
        const Measure& m = measures[i];
        detail::Spread s{};
        if (!detail::spreadOf(measureValues[i], s)) {
            std::printf("  %-62s not measured\n", m.label.c_str());
            continue;
        }
        std::printf("  %-62s %5.2f / %5.2f / %5.2f ms  (target median < %.1f ms: %s)\n",
                    m.label.c_str(), s.min * 1e3, s.median * 1e3, s.max * 1e3, m.limitMs,
                    s.median * 1e3 < m.limitMs ? "met" : "MISSED");
    }
    detail::printConditions("end");
    std::fflush(stdout);
    return 0;
}

}  // namespace bench
