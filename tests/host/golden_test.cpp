// The golden runs: every bundled scenario (and the default one with the test module) played five
// times, each run's output the same as the expected file in expected/. One test per run, so that
// ctest lists one entry per scenario (ctest -R HostScenario). A failure shows only the unified
// diff of what differs; UPDATE_EXPECTED=1 rewrites the expected files instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host_runner.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

constexpr int kRepeatedRuns = 5;

struct GoldenRun {
    std::string name;  // the expected file's stem and the test's name
    std::string scenario;
    bool testModule = false;
};

// Scenarios played with the test module as well; their expected file is <name>_test_module.txt.
const char* const kTestModuleScenarios[] = {"default"};

// The expected file of the probe module's run (host_test.cpp), the one that is no scenario's.
const char* const kProbeExpected = "probe.txt";

std::vector<GoldenRun> goldenRuns() {
    std::vector<GoldenRun> runs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(SCENARIO_DIR, ec)) {
        if (entry.path().extension() == ".json") {
            runs.push_back({entry.path().stem().string(), entry.path().string()});
        }
    }
    std::sort(runs.begin(), runs.end(),
              [](const GoldenRun& a, const GoldenRun& b) { return a.name < b.name; });
    for (const char* name : kTestModuleScenarios) {
        runs.push_back({std::string(name) + "_test_module",
                        (fs::path(SCENARIO_DIR) / (std::string(name) + ".json")).string(), true});
    }
    return runs;
}

// The run's name, for gtest's messages.
void PrintTo(const GoldenRun& golden, std::ostream* out) {
    *out << golden.name;
}

class GoldenRunTest : public ::testing::TestWithParam<GoldenRun> {};

TEST_P(GoldenRunTest, PrintsTheExpectedOutputEveryTime) {
    const GoldenRun& golden = GetParam();
    std::vector<std::string> args = {"--bytes", "--scenario", golden.scenario};
    if (golden.testModule) {
        args.push_back("--test-module");
    }
    const TemporaryFolder folder;
    std::string first;
    for (int i = 1; i <= kRepeatedRuns; ++i) {
        const HostRun result = runHost(args, MODULE_LIBRARY, folder.path());
        ASSERT_EQ(result.exitCode(), 0) << "run " << i << ":\n" << result.err;
        if (i == 1) {
            first = result.out;
            continue;
        }
        // Each later run only against the first: one difference is shown once.
        ASSERT_EQ(result.out, first)
            << "run " << i << " differs from run 1:\n"
            << unifiedDiff(first, "run 1", result.out, "run " + std::to_string(i));
    }
    expectMatchesFile(fs::path(EXPECTED_DIR) / (golden.name + ".txt"), first);
}

INSTANTIATE_TEST_SUITE_P(HostScenario, GoldenRunTest, ::testing::ValuesIn(goldenRuns()),
                         [](const ::testing::TestParamInfo<GoldenRun>& info) {
                             return info.param.name;
                         });

// An expected file that no run compares goes stale unnoticed: each belongs to a run.
TEST(HostScenarioFiles, EachExpectedFileBelongsToARun) {
    std::set<std::string> used = {kProbeExpected};
    for (const GoldenRun& golden : goldenRuns()) {
        used.insert(golden.name + ".txt");
    }
    std::vector<std::string> stale;
    for (const auto& entry : fs::directory_iterator(EXPECTED_DIR)) {
        if (used.count(entry.path().filename().string()) == 0) {
            stale.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(stale, std::vector<std::string>{}) << "expected outputs without a scenario";
    EXPECT_EQ(used.count("default.txt"), 1u) << "the bundled scenarios are not in " << SCENARIO_DIR;
}

}  // namespace
}  // namespace host_test
