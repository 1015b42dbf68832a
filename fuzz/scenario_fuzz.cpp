// Fuzz target: the host's scenario reader. Any text is either a scenario or a ScenarioError;
// any other exception, fatal or sanitizer report is a failure. The error must be one line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "scenario.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::installFatalHandler(fuzzsupport::StopMode::ReturnToTarget, *argc, *argv);
    fuzzsupport::formEveryTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The host reads at most this much of a file.
    if (size > sornhost::kMaxScenarioBytes) {
        return -1;
    }
    fuzzsupport::beginInput(size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const sornhost::Scenario scenario = sornhost::parseScenario(text);
        for (const sornhost::Setting& setting : scenario.settings) {
            FUZZ_CHECK(!setting.address.empty() && setting.address.size() <= 4, "address words");
            FUZZ_CHECK(setting.value.size() <= zyn::iface::sorni::sim::kMaxSettingValueBytes,
                       "a setting value the engine does not take");
        }
        for (const sornhost::Step& step : scenario.timeline) {
            FUZZ_CHECK(step.after == "connect" || step.after == "prepare called" ||
                           step.after == "prepare" || step.after == "stop called",
                       step.after);
            FUZZ_CHECK(static_cast<bool>(step.perform), "a step without an action");
        }
        fuzzsupport::passedFirstCheck("a scenario of " + std::to_string(scenario.settings.size()) +
                                      " settings and " + std::to_string(scenario.timeline.size()) +
                                      " steps");
    } catch (const sornhost::ScenarioError& e) {
        const std::string line = e.pointer() + ": " + e.what();
        FUZZ_CHECK(line.find('\n') == std::string::npos,
                   "the error takes more than one line: " + line);
    }
    fuzzsupport::endInput();
    return 0;
}
