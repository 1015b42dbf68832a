// End-to-end runs of the host program: its output for the scenario files, what plug and play does
// in them, its report of what a module does with the engine, its checks of scenario files and
// command lines, and its phase time-out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_runner.h"
#include "leak_forms.h"
#include "uqi/testing.h"

namespace {

namespace fs = std::filesystem;
using host_test::HostRun;
using host_test::lines;
using host_test::readFile;
using host_test::writeFile;

// Takes the first match in each line and keeps one capture group of it; group 0 is the whole
// matched part, which may be shorter than the line. Lines without a match are left out. The match
// refers to characters of `line`, so the group is stored as a string of its own before the loop
// moves on.
std::vector<std::string> linesMatching(const std::string& text, const std::regex& pattern,
                                       int group) {
    std::vector<std::string> found;
    std::smatch match;
    for (const std::string& line : lines(text)) {
        if (std::regex_search(line, match, pattern)) {
            found.push_back(match[group]);
        }
    }
    return found;
}

// Each test gets its own folder for scenario files and captured standard error.
class HostTest : public ::testing::Test {
protected:
    // Runs the host with `args` (module library first unless given), capturing both outputs.
    HostRun run(const std::vector<std::string>& args, const std::string& library = MODULE_LIBRARY) {
        // The runs of one test share mDir, so a later run overwrites the stderr.txt of an earlier
        // one; each HostRun holds its own copy of the text. An empty `library` would leave the
        // --module-library option out.
        return host_test::runHost(args, library, mDir);
    }

    // Writes a scenario into the test's folder and returns the path to hand to --scenario. A name
    // used again replaces the earlier file, which is fine as long as the run that reads it has
    // ended, as it has when run returns.
    std::string scenario(const std::string& name, const std::string& text) {
        const fs::path path = mDir / name;
        writeFile(path, text);
        return path.string();
    }

    // Must stay declared before mDir: members are initialised in the order of their declaration,
    // and mDir is copied from this folder's path. The folder is removed when the fixture object
    // goes, after the test body.
    const host_test::TemporaryFolder mFolder;
    const fs::path mDir = mFolder.path();
};

// The phase and confirmation lines of a run, in order.
std::vector<std::string> phaseLines(const std::string& out) {
    // Group 1 is the whole line; the inner group serves only the choice between the two words. A
    // time-out line such as "phase connect NOT confirmed within 300 ms" matches too, so it would
    // show up as an extra entry in a comparison with kAllPhases.
    return linesMatching(out, std::regex("^((phase|confirmed) .*)$"), 1);
}

// The tests compare this list as a whole, so a phase that is missing, repeated, out of order or
// started before the previous one is confirmed makes them fail.
const std::vector<std::string> kAllPhases = {
    "phase init",      "confirmed init",     "phase register",   "confirmed register",
    "phase connect",   "confirmed connect",  "phase prepare",    "confirmed prepare",
    "phase stop",      "confirmed stop",     "phase disconnect", "confirmed disconnect",
    "phase terminate", "confirmed terminate"};

using zyn::test_support::leakForms;

// Runs the host at its highest trace level and with --bytes, where it writes the most, then
// searches both outputs for the password. First it proves that the password was really used, since
// an absence alone would say little.
TEST_F(HostTest, ProxyScenarioAtTheHighestTraceLevel_ShowsNoFormOfThePassword) {
    // Has to change together with the scenario file: the searches below look for the forms of this
    // text, and for any other password they would find nothing and pass.
    const std::string password = "Pr0xyS3cret!";  // as scenarios/initialization.json gives it
    const HostRun result = run({"--scenario", std::string(SCENARIO_DIR) + "/initialization.json",
                                "--trace-level", "3", "--bytes"});
    ASSERT_EQ(result.exitCode(), 0) << result.err;
    // The password did go to the engine, confidentially, and the traces were written.
    EXPECT_NE(result.out.find("request PelkProxySettings: update ProxyAuthPasswd (0xc01 0x7 0x12 "
                              "0x7) = <confidential>\n"
                              "  bytes: class 0x100 id 0x3f0 size 52: <confidential>\n"),
              std::string::npos)
        << result.out;
    // Together with the request above this shows that the run reached the point where the password
    // could leak. A run that wrote no traces would pass the searches below just as well.
    EXPECT_NE(result.err.find("Sending update ProxyAuthPasswd = *****"), std::string::npos);
    std::vector<std::string> forms = leakForms(password);
    // What leakForms gives for the transformed password is searched for as well, so printing the
    // transformed text instead of the plain one is also caught.
    for (const std::string& form :
         leakForms(zyn::iface::uqi::testing::expectedTransform(password))) {
        forms.push_back(form);
    }
    for (const std::string& form : forms) {
        EXPECT_EQ(result.out.find(form), std::string::npos) << form;
        EXPECT_EQ(result.err.find(form), std::string::npos) << form;
    }
}

// Without --scenario the host plays the copy of the default scenario it carries itself. Once
// default.json and that copy differ in a way that reaches the output, the two runs no longer print
// the same.
TEST_F(HostTest, DefaultScenario_BundledCopyIsTheSourceFile) {
    const HostRun bundled = run({});
    ASSERT_EQ(bundled.exitCode(), 0) << bundled.err;
    const HostRun fromFile = run({"--scenario", std::string(SCENARIO_DIR) + "/default.json"});
    ASSERT_EQ(fromFile.exitCode(), 0) << fromFile.err;
    EXPECT_EQ(bundled.out, fromFile.out);
}

// rfind with position 0 can only match at the very start of the line, so a prefix that turns up
// later in the line does not count. The lines come back whole and in their order, which lets
// callers compare both content and number.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines(text)) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// What plug and play must have done in the default run, whatever else the expected file holds.
TEST_F(HostTest, DefaultScenario_ConfiguresTheEngineAndCompletesTheInitialization) {
    const HostRun result = run({});
    ASSERT_EQ(result.exitCode(), 0) << result.err;
    // The connection's read first, then the engine's identity.
    const std::vector<std::string> identity = {
        "config: setExpandingMediaCapability(true)", "config: setProductName(28 \"QRN L80\")",
        "config: setConfigType(QRNL80)", "config: setSerialNumber(A1B2C3D4)",
        "config: setLongSheetsSupported(true)"};
    // Holds every configuration call of the run in the order printed; only the first five have a
    // fixed content here, and the later ones are free.
    const auto configLines = linesStartingWith(result.out, "config: ");
    // Ends the test when there are fewer than five lines, because begin() + 5 below would then run
    // past the end of the list.
    ASSERT_GE(configLines.size(), identity.size());
    EXPECT_EQ(std::vector<std::string>(configLines.begin(), configLines.begin() + 5), identity);
    // An exact count: a change to the module or the default scenario that sets one option more or
    // less has to change this number too.
    EXPECT_EQ(linesStartingWith(result.out, "config: setOptionPresent(").size(), 33u);
    EXPECT_EQ(linesStartingWith(result.out, "connector: setLongSheetsSupported(true)").size(), 1u);
    // The three output-tray writes, each answered by the settings store.
    const auto updates = linesMatching(
        result.out, std::regex("^request PelkSornPnP: update OUTPUT_TRAY_SETTING \\(0x1 0x7 "), 0);
    // Three requests are expected, and the pattern ends inside the address, so the check leaves
    // the written values to the expected file. Group 0 is enough because only the number of
    // matches is used.
    EXPECT_EQ(updates.size(), 3u);
    EXPECT_EQ(linesStartingWith(result.out, "initialization complete").size(), 1u);
    // The summary ends the output, so its last line tells the state of the initialization. Calling
    // back() needs at least one line, which the assertion on the configuration lines has already
    // secured.
    EXPECT_EQ(lines(result.out).back(), "  initialization: completed");
    EXPECT_TRUE(linesStartingWith(result.out, "device management error").empty());
    EXPECT_TRUE(linesStartingWith(result.out, "system log: ").empty());
}

// A healthy engine: it holds every setting the module reads, so every request of the default
// run is answered and accepted, nothing needs writing back, and no warning is written.
TEST_F(HostTest, DefaultScenario_EveryRequestAcceptedAndNoWarning) {
    const HostRun result = run({});
    ASSERT_EQ(result.exitCode(), 0) << result.err;
    // At the default trace level nothing at all may be written to standard error here, so a new
    // warning or an additional trace makes this fail.
    EXPECT_EQ(result.err, "");
    // The two leading blanks tie the pattern to the outcome lines, which stand indented below
    // their request; group 1 leaves the blanks out. "pending" and "failed" are collected on
    // purpose, so that the loop below can refuse them.
    const auto outcomes =
        linesMatching(result.out, std::regex("^  (answered.*|pending|failed)$"), 1);
    // Without this the loop would pass on an empty list, for example after a change in the wording
    // of the outcome lines.
    ASSERT_FALSE(outcomes.empty());
    for (const std::string& outcome : outcomes) {
        // Accepts the bare "ok" or "ok: " followed by further text. An answer given by a reply
        // rule, "answered by rule: ...", is refused, since here the settings store has to answer
        // everything.
        EXPECT_TRUE(outcome == "answered from settings: ok" ||
                    outcome.rfind("answered from settings: ok: ", 0) == 0)
            << outcome;
    }
    // Read, compared and found equal: the static settings write nothing back.
    EXPECT_EQ(linesStartingWith(result.out, "request PelkPrinterStatus: inquiry ").size(), 54u);
    EXPECT_TRUE(linesStartingWith(result.out, "request PelkPrinterStatus: update ").empty());
    EXPECT_EQ(linesStartingWith(result.out, "  settings written: ").size(), 1u);
}

// The error is reported, yet the host still exits with 0: what the module finds wrong with the
// configuration does not make the run fail. It shows only in the log line, the error line and an
// initialization that never completes.
TEST_F(HostTest, TrimmerWithoutSaddleStitcher_ReportsAndLeavesTheInitializationWaiting) {
    const HostRun result = run({"--scenario", std::string(SCENARIO_DIR) + "/trimmer.json"});
    ASSERT_EQ(result.exitCode(), 0) << result.err;
    // Comparing the whole list and not searching for one line also proves that nothing else was
    // logged. The same holds for the device management error below.
    EXPECT_EQ(linesStartingWith(result.out, "system log: "),
              std::vector<std::string>{"system log: Trimmer configured without saddle stitcher"});
    EXPECT_EQ(linesStartingWith(result.out, "device management error"),
              std::vector<std::string>{
                  "device management error from SornPnpX740: type 2 at /controller code 11561"});
    EXPECT_TRUE(linesStartingWith(result.out, "initialization complete").empty());
    EXPECT_EQ(lines(result.out).back(), "  initialization: asked for, not completed");
}

// A controller clock that cannot be read: the initialization completes without a clock update.
TEST_F(HostTest, FailingClock_InitializationCompletesWithoutTheDateAndTime) {
    // Takes the bundled service scenario and replaces only its clock entry, so the clock is the
    // one difference from a scenario that otherwise runs normally.
    const std::string text = readFile(fs::path(SCENARIO_DIR) / "service.json");
    const std::string marker = "\"clock\": \"2026-12-19 13:45:07\"";
    const std::size_t at = text.find(marker);
    // The marker has to match the file character for character, blanks included. If the clock
    // entry of service.json is edited, find returns npos, and the positions computed from it below
    // would be meaningless, so the test ends here.
    ASSERT_NE(at, std::string::npos);
    const std::string file =
        scenario("failing_clock.json",
                 text.substr(0, at) + "\"clock\": \"fails\"" + text.substr(at + marker.size()));
    const HostRun result = run({"--scenario", file});
    ASSERT_EQ(result.exitCode(), 0) << result.err;
    // The prefix names only the start of the request, so a SetDateTime update with any value at
    // all would fail the check.
    EXPECT_TRUE(
        linesStartingWith(result.out, "request PelkSornService: update SetDateTime").empty());
    EXPECT_EQ(lines(result.out).back(), "  initialization: completed");
}

// What the wait conditions must have done in their scenario, whatever else the expected file
// holds: the toner event of step 3 waits for the initialization, the start states come at
// prepare and again after the connection loss, the connection reads reach connector and
// configuration.
TEST_F(HostTest, WaitConditionsScenario_HoldsTheTonerEventAndReportsStartStatesTwice) {
    const HostRun result = run({"--scenario", std::string(SCENARIO_DIR) + "/waitconditions.json"});
    ASSERT_EQ(result.exitCode(), 0) << result.err;
    const std::vector<std::string> all = lines(result.out);
    // Gives the index of the first line equal to `line`, or the number of lines when there is
    // none. Absent lines thus sort behind every real one: if the toner line is missing, it cannot
    // come before step 6 and the second comparison below fails.
    const auto at = [&all](const std::string& line) {
        return std::find(all.begin(), all.end(), line) - all.begin();
    };
    const std::string heldToner =
        "status: consumableStateChanged(, 4, {state 3, level 90, used -, replaceable true})";
    // The event was played in step 3, but its line must stand between the lines of step 5 and step
    // 6: not before the initialization was asked for, and not only after the next event arrived.
    EXPECT_GT(at(heldToner), at("step 5: initialize"));
    EXPECT_LT(at(heldToner), at("step 6: event sub-unit 0x234: 5a 00 64 00 00 00 00 00"));
    EXPECT_EQ(
        linesStartingWith(result.out, "status: wasteContainerStatusChanged(X740_toner, 0)").size(),
        2u);
    EXPECT_EQ(linesStartingWith(result.out, "connector: setTonerReplacementLevel(").size(), 4u);
    // Expected once, although the start states checked above are reported twice: the connection
    // loss must not repeat this call.
    EXPECT_EQ(linesStartingWith(result.out, "config: setExpandingMediaCapability(true)").size(),
              1u);
    EXPECT_EQ(lines(result.out).back(), "  initialization: completed");
}

// A module without a printer-status hub: the step says so and the run goes on.
TEST_F(HostTest, InitializeWithoutHub_SaysSoAndRunsEveryPhase) {
    // The step comes after prepare, so the module is connected and prepared when the host finds
    // that it has nothing to initialize.
    const std::string file =
        scenario("initialize.json", R"({"timeline": [{"after": "prepare", "do": "initialize"}]})");
    const HostRun result = run({"--scenario", file}, PROBE_MODULE_LIBRARY);
    ASSERT_EQ(result.exitCode(), 0) << result.err;
    EXPECT_EQ(phaseLines(result.out), kAllPhases);
    // Searching for both lines as one text proves that the message stands directly below its step
    // and not somewhere else in the output.
    EXPECT_NE(result.out.find("step 0: initialize\n"
                              "  no printer-status hub registered: nothing to initialize\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(lines(result.out).back(), "  initialization: asked for, not completed");
}

// The parts whose sessions the connect phase opens, in the order it opens them.
std::vector<std::string> sessionsOpened(const std::string& out) {
    std::vector<std::string> parts;
    // Cut off each line, so that the bare part names remain and can be compared with the lists of
    // the test below.
    const std::string prefix = "session opened: ";
    for (const std::string& line : lines(out)) {
        if (line.rfind(prefix, 0) == 0) {
            parts.push_back(line.substr(prefix.size()));
        }
    }
    return parts;
}

// Compares the order of the opened sessions with a fixed list for each module. Adding, removing or
// moving a part means changing the list here, and for a new number of parts also the setPartCount
// texts below.
TEST_F(HostTest, BothModules_HoldTheirPartsInTheFixedOrder) {
    const std::vector<std::string> production = {"PelkPrinterStatus",
                                                 "PelkScannerStatus",
                                                 "PelkFtpEngineLogging",
                                                 "PelkEngineInfo",
                                                 "PelkEngineReports",
                                                 "PelkEngineReports_RequestTransfer",
                                                 "EngineBXT4Logging",
                                                 "PelkDFDSettings",
                                                 "PelkFtpServer",
                                                 "PelkSornService",
                                                 "PelkSornCounters",
                                                 "PelkSornPnP",
                                                 "PelkSornScannerSizeDetection",
                                                 "PelkSornWaitConditions",
                                                 "PelkDeviceSettings",
                                                 "PelkProxySettings",
                                                 "PelkLogClient",
                                                 "PelkSornCcd"};
    // The test module's list is the production list without two parts, 18 - 2 = 16, so the order
    // of the others is written down only once. Both names must be in the production list: erase
    // needs an element that exists, and find returns end() for an unknown name.
    std::vector<std::string> testModule = production;
    for (const char* only : {"PelkFtpServer", "PelkSornCcd"}) {
        testModule.erase(std::find(testModule.begin(), testModule.end(), only));
    }
    const HostRun productionRun = run({});
    ASSERT_EQ(productionRun.exitCode(), 0) << productionRun.err;
    EXPECT_EQ(sessionsOpened(productionRun.out), production);
    // The count runs from 0 up to the number of parts, so there is one call more than there are
    // parts: 0 to 18 makes 19 calls. The text also fixes that they all fall between the start and
    // the confirmation of init.
    EXPECT_NE(productionRun.out.find("phase init\n"
                                     "connector: setPartCount(0) to setPartCount(18): 19 calls "
                                     "counting up\nconfirmed init\n"),
              std::string::npos);
    const HostRun testRun = run({"--test-module"});
    ASSERT_EQ(testRun.exitCode(), 0) << testRun.err;
    EXPECT_EQ(sessionsOpened(testRun.out), testModule);
    // The same rule with 16 parts: 0 to 16 makes 17 calls.
    EXPECT_NE(testRun.out.find("phase init\n"
                               "connector: setPartCount(0) to setPartCount(16): 17 calls "
                               "counting up\nconfirmed init\n"),
              std::string::npos);
}

TEST_F(HostTest, TestModule_RunsEveryPhase) {
    const HostRun result = run({"--test-module"});
    ASSERT_EQ(result.exitCode(), 0) << result.err;
    // Guards the index 1 below. The first line of the output names the scenario and the second one
    // the module.
    ASSERT_GE(lines(result.out).size(), 2u);
    EXPECT_EQ(lines(result.out)[1], "module Pelk_X740SornWatcher Test Module");
    EXPECT_EQ(phaseLines(result.out), kAllPhases);
}

// The probe module sends setting inquiries and updates, other requests, and subscribes; the
// timeline answers and fails what waits.
const char* const kProbeScenario = R"({
  "engine": {"productName": "X740", "autoAnswer": true},
  "settings": [{"address": ["0x1234", 1], "value": [1, 0]}, {"address": ["0x3001"], "value": [2]}],
  "timeline": [
    {"after": "connect", "do": "connected", "mode": "Service"},
    {"after": "connect", "do": "event", "subUnit": "0x231", "payload": [1, 2, 3]},
    {"after": "connect", "do": "event", "subUnit": 562},
    {"after": "connect", "do": "versionsAvailable", "available": false},
    {"after": "connect", "do": "answerPending", "reply": [255, 255]},
    {"after": "prepare", "do": "serviceModeActive"},
    {"after": "prepare", "do": "failPending"}
  ]
})";

// Compares three views of one run: the expected file for the whole report, the bytes the host says
// it answered against those the probe module received, and the notifications that reached the
// module. The host's report is read from standard output, the module's [PROBE] lines from standard
// error.
TEST_F(HostTest, ProbeModule_ReportMatchesExpectedAndWhatTheEngineDelivered) {
    const HostRun result =
        run({"--scenario", scenario("probe.json", kProbeScenario), "--trace-level", "2", "--bytes"},
            PROBE_MODULE_LIBRARY);
    ASSERT_EQ(result.exitCode(), 0) << result.err;
    // The golden tests know probe.txt only through the name in their own list, so renaming it
    // means changing both places. With UPDATE_EXPECTED=1 this call rewrites the file when the
    // output differs, while the checks below still apply.
    host_test::expectMatchesFile(fs::path(EXPECTED_DIR) / "probe.txt", result.out);

    // What the host says the settings store answered is what reached the module.
    std::vector<std::string> printed;
    const std::vector<std::string> out = lines(result.out);
    // Looks at pairs of neighbouring lines: an answer from the settings store and the reply bytes
    // printed right below it. The bound is written as i + 1 < size because size() - 1 would wrap
    // round to a huge number for an empty output.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        const std::string bytes = "  reply bytes: ";
        if (out[i].rfind("  answered from settings: ", 0) == 0 && out[i + 1].rfind(bytes, 0) == 0) {
            printed.push_back(out[i + 1].substr(bytes.size()));
        }
    }
    // Group 1 tells inquiry from update, and group 2 holds the bytes, which are all that is
    // compared. The order counts as well: the module must receive the answers in the order in
    // which the host printed them.
    const auto delivered =
        linesMatching(result.err, std::regex("\\[PROBE\\] reply to (inquiry|update): (.*)$"), 2);
    // Two empty lists would be equal too, so the number of answers is checked on its own.
    EXPECT_EQ(printed.size(), 5u);
    EXPECT_EQ(printed, delivered);

    // Each step reached the module as the step line says, and only the subscribed event did.
    const auto probeLines = linesMatching(result.err, std::regex("\\[PROBE\\] (.*)$"), 1);
    // In timeline order, with the bytes in hexadecimal: the payload 1, 2, 3 reads "01 02 03" and
    // the reply 255, 255 reads "ff ff". The second event, sub-unit 562 or 0x232, is missing on
    // purpose, because the probe module subscribes only to 0x231.
    const std::vector<std::string> notifications = {"connected 1",
                                                    "event 0x231: 01 02 03",
                                                    "versionsAvailable false",
                                                    "reply to service start: ff ff",
                                                    "serviceModeActive true",
                                                    "failed concurrent start"};
    std::vector<std::string> seen;
    for (const std::string& line : probeLines) {
        // The replies to inquiries and updates were compared with the host's report above. Leaving
        // them out here keeps only what the timeline's steps caused.
        if (line.rfind("reply to inquiry", 0) != 0 && line.rfind("reply to update", 0) != 0) {
            seen.push_back(line);
        }
    }
    EXPECT_EQ(seen, notifications);
}

struct BrokenScenario {
    // Labels the case in a failure message and is also the stem of its scenario file, so it must
    // be usable as a file name.
    const char* name;
    // A string and not a literal pointer, because one case builds its document with settingOfBytes
    // and the table has to own the result.
    std::string text;
    const char* place;  // what stderr must name besides the file
};

// A setting whose value holds `bytes` bytes.
std::string settingOfBytes(std::size_t bytes) {
    // Builds a JSON list of zeros, "0,0,0" for three bytes and an empty list for none. For 65536
    // bytes that makes 65536 zeros and 65535 commas, 131071 characters, far below the size limit
    // for scenario files, so it is the length of the value that gets refused.
    std::string value;
    for (std::size_t i = 0; i < bytes; ++i) {
        value += i == 0 ? "0" : ",0";
    }
    return R"({"settings": [{"address": [1], "value": [)" + value + "]}]}";
}

// The last text of an entry only has to occur in the error line, so it may be just a path or a
// path with its message. Paths count from 0: /timeline/1/do is the second step's "do". Byte
// positions count from 1: in the syntax error case the brace after the surplus comma is the 35th
// character. Some numbers sit right at a limit: 0x10000 is 65536, the first value too large for an
// address word, and 256 the first too large for a byte.
const BrokenScenario kBrokenScenarios[] = {
    {"zynroot_not_temporary", R"({"zynroot": "/"})", "/zynroot: expected \"temporary\""},
    {"engine_files_climb",
     R"({"timeline": [{"after": "connect", "do": "engineFiles", "answering":
         "MakeEngineReportsAvailable", "directory": "log/esw", "files": {"../../x": "y"}}]})",
     "/timeline/0/files: expected a relative path below ZYNROOT, found \"../../x\""},
    {"engine_files_absolute",
     R"({"timeline": [{"after": "connect", "do": "listFiles", "directory": "/etc"}]})",
     "/timeline/0/directory: expected a relative path below ZYNROOT"},
    {"syntax_error", "{\"engine\": {\"productName\": \"X740\",}}", "syntax error at byte 35"},
    {"not_an_object", "[1, 2]", "expected the document to be an object"},
    {"reply_with_fail_rule",
     R"({"timeline": [{"after": "connect", "do": "replyRule", "class": 256, "id": 3,
                       "answer": "fail", "reply": [0]}]})",
     "/timeline/0/reply: a reply belongs to the answer \"reply\""},
    {"unknown_state_source",
     R"({"timeline": [{"after": "connect", "do": "engineState", "of": "stacker", "state": 2}]})",
     "/timeline/0/of: unknown value \"stacker\""},
    {"unknown_top_key", R"({"engin": {}})", "/engin: unknown key"},
    {"unknown_engine_key", R"({"engine": {"productNmae": "X740"}})", "/engine/productNmae"},
    {"unknown_speed", R"({"engine": {"speeds": {"simplexBw": 80}}})", "/engine/speeds/simplexBw"},
    {"wrong_type_bool", R"({"engine": {"autoAnswer": "yes"}})", "/engine/autoAnswer"},
    {"wrong_type_array", R"({"settings": {"address": [1]}})", "/settings: expected an array"},
    {"fractional_number", R"({"timeline": [{"after": "connect", "do": "event", "subUnit": 1.5}]})",
     "/timeline/0/subUnit"},
    {"address_too_long", R"({"settings": [{"address": [1, 2, 3, 4, 5], "value": []}]})",
     "/settings/0/address: expected 1 to 4 address words, found 5"},
    {"address_empty", R"({"settings": [{"address": [], "value": []}]})",
     "/settings/0/address: expected 1 to 4"},
    {"address_word_too_big", R"({"settings": [{"address": ["0x10000"], "value": []}]})",
     "/settings/0/address/0: value 65536 out of range"},
    {"byte_too_big", R"({"settings": [{"address": [1], "value": [1, 256]}]})",
     "/settings/0/value/1"},
    {"negative_byte", R"({"settings": [{"address": [1], "value": [-1]}]})", "/settings/0/value/0"},
    {"bad_hex", R"({"settings": [{"address": ["0x12G4"], "value": []}]})", "/settings/0/address/0"},
    {"missing_value", R"({"settings": [{"address": [1]}]})", "/settings/0/value: required"},
    {"unknown_step_kind",
     R"({"timeline": [{"after": "connect", "do": "connected", "mode": "Normal"},
                      {"after": "connect", "do": "explode"}]})",
     "/timeline/1/do: unknown step kind"},
    {"unknown_after", R"({"timeline": [{"after": "stop", "do": "disconnected"}]})",
     "/timeline/0/after"},
    {"unknown_mode", R"({"timeline": [{"after": "connect", "do": "connected", "mode": "Turbo"}]})",
     "/timeline/0/mode"},
    {"missing_sub_unit", R"({"timeline": [{"after": "prepare", "do": "event"}]})",
     "/timeline/0/subUnit: required"},
    {"key_of_another_kind",
     R"({"timeline": [{"after": "connect", "do": "disconnected", "payload": []}]})",
     "/timeline/0/payload: unknown key"},
    {"initialize_with_a_key",
     R"({"timeline": [{"after": "connect", "do": "initialize", "client": "x"}]})",
     "/timeline/0/client: unknown key"},
    {"systemconfig_not_an_object", R"({"systemconfig": ["X740"]})",
     "/systemconfig: expected an object"},
    {"systemconfig_unknown_key", R"({"systemconfig": {"option": ["X740"]}})",
     "/systemconfig/option: unknown key"},
    {"systemconfig_option_not_a_string", R"({"systemconfig": {"options": ["X740", 5]}})",
     "/systemconfig/options/1: expected a string or an object"},
    {"systemconfig_option_without_name", R"({"systemconfig": {"options": [{"kind": 0}]}})",
     "/systemconfig/options/0/name: required"},
    {"systemconfig_consumable_wrong_type",
     R"({"systemconfig": {"options": [{"name": "X740", "consumables": ["toner"]}]}})",
     "/systemconfig/options/0/consumables/0"},
    {"systemconfig_tray_unknown_key",
     R"({"systemconfig": {"outputTrays": [{"name": "CopyTray_Tray", "size": 5}]}})",
     "/systemconfig/outputTrays/0/size: unknown key"},
    {"systemconfig_memory_size_wrong_type", R"({"systemconfig": {"memorySize": true}})",
     "/systemconfig/memorySize: expected an integer"},
    {"systemconfig_negative_tray_selection", R"({"systemconfig": {"traySelection": -1}})",
     "/systemconfig/traySelection: value -1 out of range"},
    {"number_too_large_for_json", R"({"engine": {"speeds": {"simplexBW": 1e400}}})",
     "JSON number out of range"},
    {"number_too_large_for_json_in_bytes", R"({"settings": [{"address": [1], "value": [-1e400]}]})",
     "JSON number out of range"},
    {"large_number_out_of_range", R"({"engine": {"speeds": {"simplexBW": 1e300}}})",
     "/engine/speeds/simplexBW: expected an integer"},
    {"huge_integer_out_of_range",
     R"({"timeline": [{"after": "connect", "do": "event", "subUnit": 18446744073709551615}]})",
     "/timeline/0/subUnit: value 18446744073709551615 out of range"},
    {"setting_value_too_long", settingOfBytes(65536),
     "/settings/0/value: expected at most 65535 bytes, found 65536"},
    {"language_out_of_range", R"({"systemconfig": {"language": 19}})",
     "/systemconfig/language: value 19 out of range"},
    {"clock_not_a_time", R"({"clock": "2026-13-01 00:00:00"})", "/clock: \"2026-13-01 00:00:00\""},
    {"clock_trailing_text", R"({"clock": "2026-12-19 13:45:07x"})", "/clock"},
    {"bootrom_without_text", R"({"timeline": [{"after": "connect", "do": "bootrom"}]})",
     "/timeline/0/text: required"},
    // A key twice in one object: JSON would keep the last one silently.
    {"duplicate_top_key", R"({"timeline": [{"after": "connect", "do": "initialize"}],
                              "timeline": []})",
     "/timeline: duplicate key \"timeline\""},
    {"duplicate_step_key",
     R"({"timeline": [{"after": "connect", "do": "connected", "mode": "Normal"},
                      {"after": "connect", "do": "event", "subUnit": 1, "subUnit": 2}]})",
     "/timeline/1/subUnit: duplicate key \"subUnit\""},
    {"duplicate_option_key",
     R"({"systemconfig": {"options": ["X740", {"name": "A", "kind": 1, "name": "B"}]}})",
     "/systemconfig/options/1/name: duplicate key \"name\""},
    {"duplicate_file_name",
     R"({"timeline": [{"after": "connect", "do": "engineFiles", "answering":
         "MakeEngineReportsAvailable", "directory": "log/esw", "files": {"A": "x", "A": "y"}}]})",
     "/timeline/0/files/A: duplicate key \"A\""},
    {"duplicate_key_with_a_line_break", "{\"a\\nb\": 1, \"a\\nb\": 2}",
     "/a\\u000ab: duplicate key \"a\\nb\""},
    {"toner_colour_out_of_range",
     R"({"timeline": [{"after": "connect", "do": "openTonerBottleCover", "colour": 4}]})",
     "/timeline/0/colour: value 4 out of range"},
};

// The longest setting value the engine takes passes the reader and the run.
// The connector's record keeps only its latest calls (4096); a run that makes more than that
// many, one step at a time, still prints each call after the step that made it.
TEST_F(HostTest, LongRun_PrintsEveryConnectorCallBeyondTheRecordsLength) {
    // 104 more than the record holds, so calls would be missing from the output if the host
    // printed the record only at the end of the run.
    const int kEvents = 4200;  // each caution-level event tells the connector of the item
    std::string timeline;
    for (int i = 0; i < kEvents; ++i) {
        // The comma goes before each step but the first, which keeps the list valid JSON. Payloads
        // alternate in their first byte, 2 and then 1, so neighbouring events always differ. A
        // step takes about 81 characters and 4200 of them about 340,000, which stays below the 1
        // MiB limit for scenario files; a much larger kEvents would run into it.
        timeline += std::string(i ? "," : "") +
                    R"({"after": "connect", "do": "event", "subUnit": "0x622", "payload": )" +
                    (i % 2 ? "[1, 0, 1, 0]}" : "[2, 0, 1, 0]}");
    }
    const std::string file = scenario(
        "cautions.json", R"({"description": "many cautions", "timeline": [)" + timeline + "]}");
    const HostRun result = run({"--scenario", file});
    ASSERT_EQ(result.exitCode(), 0) << result.err;
    const std::vector<std::string> out = lines(result.out);
    int steps = 0;
    // Each step line must be followed directly by the connector call it caused. A call that is
    // lost, or printed in a bundle later on, leaves a step line followed by something else, and
    // the message shows both lines.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i].rfind("step ", 0) == 0) {
            ++steps;
            EXPECT_EQ(out[i + 1].rfind(
                          "connector: setMaintenanceItemState(OperatorMaintenanceRequired, ", 0),
                      0u)
                << out[i] << " is followed by " << out[i + 1];
        }
    }
    // Makes sure that the loop really saw every step; with no step lines in the output it would
    // have checked nothing.
    EXPECT_EQ(steps, kEvents);
}

// Exactly one byte less than the setting_value_too_long case, which is refused at 65536. Together
// the two tests fix the limit from both sides.
TEST_F(HostTest, LongestSettingValue_IsTaken) {
    const std::string file = scenario("longest_value.json", settingOfBytes(65535));
    const HostRun result = run({"--scenario", file});
    // Checked before the exit code because exitCode gives -1 for a run ended by a signal, which
    // alone would not say what happened.
    ASSERT_TRUE(result.exited()) << "ended by a signal";
    EXPECT_EQ(result.exitCode(), 0) << result.err;
}

// Only a regular file of at most 1 MiB is read: a device, a FIFO without a writer, a folder or a
// larger file is refused at once, in one line naming the file, with exit code 2.
TEST_F(HostTest, ScenarioNotARegularFileOrTooLarge_RefusedWithExitCode2) {
    // Opening a FIFO to read normally blocks until a writer appears, and none ever does here. The
    // host therefore has to look at the kind of file first; otherwise this test would hang instead
    // of failing.
    const std::string fifo = (mDir / "fifo.json").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = (mDir / "huge.json").string();
    // Creates an empty file and then stretches it to 1048577 bytes, one more than the limit,
    // without having to write its content.
    fs::resize_file(scenario("huge.json", ""), 1024 * 1024 + 1);
    // Two characters of JSON and 1048574 blanks make exactly 1048576 bytes. Blanks after the
    // document are allowed in JSON, so the size is the only special thing about this file.
    const std::string atLimit = scenario("at_limit.json", "{}" + std::string(1024 * 1024 - 2, ' '));
    struct Case {
        std::string file;
        const char* text;
    };
    // /dev/zero never ends, so a host that simply read up to the end of the file would not come
    // back.
    const Case cases[] = {{"/dev/zero", "not a regular file"},
                          {fifo, "not a regular file"},
                          {mDir.string(), "not a regular file"},
                          {huge, "larger than 1048576 bytes"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const HostRun result = run({"--scenario", c.file});
        ASSERT_TRUE(result.exited()) << "ended by a signal";
        EXPECT_EQ(result.exitCode(), 2);
        // A refused scenario leaves standard output empty: the check comes before the first line
        // of the report, so whoever reads that output never gets half a report.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find(c.file + ": "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.text), std::string::npos) << result.err;
    }
    // A file of exactly the limit is read.
    const HostRun result = run({"--scenario", atLimit});
    // With the one-byte-larger file refused above, this fixes the limit as inclusive.
    EXPECT_EQ(result.exitCode(), 0) << result.err;
}

TEST_F(HostTest, BrokenScenario_OneLineNamingFileAndPlace_ExitCode2) {
    for (const BrokenScenario& broken : kBrokenScenarios) {
        SCOPED_TRACE(broken.name);
        // The file is named after the case, so the error line, which has to name the file, differs
        // from case to case.
        const std::string file = scenario(std::string(broken.name) + ".json", broken.text);
        const HostRun result = run({"--scenario", file});
        ASSERT_TRUE(result.exited()) << "ended by a signal";
        EXPECT_EQ(result.exitCode(), 2);
        EXPECT_EQ(result.out, "");
        // One line even when the text at fault holds a line break: in the case with such a key the
        // message must show it escaped, as the expected place does, or the count would be two.
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
        // The path as it was given, followed by a colon, and then the place within the document,
        // which the next check looks for.
        EXPECT_NE(result.err.find(file + ": "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(broken.place), std::string::npos) << result.err;
    }
}

TEST_F(HostTest, UnreadableScenario_ExitCode2) {
    // The folder is new for this test and nothing has been written under this name, so the file is
    // certain not to exist.
    const std::string missing = (mDir / "missing.json").string();
    const HostRun result = run({"--scenario", missing});
    EXPECT_EQ(result.exitCode(), 2);
    EXPECT_NE(result.err.find(missing + ": cannot read"), std::string::npos) << result.err;
}

// A bad command line: one line naming the option and what it needs, exit code 2.
TEST_F(HostTest, CommandLineErrors_OneLineAndExitCode2) {
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    // Both spellings of a wrong value, "--trace-level 7" and "--trace-level=7", have to give the
    // same message. With "--scenario=" the option is accepted and its empty value is taken as the
    // file name, so the complaint is about reading the file and not about a missing value.
    const Case cases[] = {
        {{"--fast"}, "unknown option \"--fast\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"--phase-timeout-ms"}, "--phase-timeout-ms needs a value"},
        {{"--trace-level", "7"}, "--trace-level needs a whole number from 0 to 3, not \"7\""},
        {{"--trace-level=7"}, "--trace-level needs a whole number from 0 to 3, not \"7\""},
        {{"--test-module=yes"}, "--test-module takes no value"},
        {{"--bytes=1"}, "--bytes takes no value"},
        {{"--scenario="}, ": cannot read the file"},
    };
    for (const Case& c : cases) {
        // Names the case by its first argument, so every case needs at least one.
        SCOPED_TRACE(c.args.front());
        // run still puts the module library first, so the arguments of the case are the only thing
        // wrong with the command line.
        const HostRun result = run(c.args);
        EXPECT_EQ(result.exitCode(), 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find(c.text), std::string::npos) << result.err;
    }
}

// --help and -h list every option and the exit codes and point to the reference.
TEST_F(HostTest, Help_ListsOptionsExitCodesAndTheReference) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const HostRun help = run({option});
        EXPECT_EQ(help.exitCode(), 0);
        for (const char* text : {"--scenario FILE", "--bytes", "--test-module", "docs/scenarios.md",
                                 "4 the module stopped", "5 the host itself"}) {
            // The help has to be on standard output, since it was asked for; the error lines of
            // the test above go to standard error.
            EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
        }
    }
}

// --option=value means what "--option value" means.
TEST_F(HostTest, OptionWithEquals_IsTheOptionWithItsValue) {
    const std::string file = std::string(SCENARIO_DIR) + "/trimmer.json";
    const HostRun spaced = run({"--scenario", file, "--trace-level", "2"});
    // The same two options joined by an equals sign; equal output on its own would not show that
    // the trace level was taken, so the last two checks look at the traces.
    const HostRun joined = run({"--scenario=" + file, "--trace-level=2"});
    ASSERT_EQ(spaced.exitCode(), 0) << spaced.err;
    ASSERT_EQ(joined.exitCode(), 0) << joined.err;
    EXPECT_EQ(joined.out, spaced.out);
    // The first line names the scenario by its file name without the folder.
    EXPECT_NE(lines(joined.out).front().find("scenario trimmer.json: "), std::string::npos);
    // Level-2 traces were written.
    EXPECT_NE(joined.err.find("[PELK_DAVIX]"), std::string::npos);
    // Compares with a run that gives no trace level. More lines show that the value 2 took effect
    // and that the traces are not simply what the host writes anyway.
    EXPECT_GT(lines(joined.err).size(), lines(run({"--scenario=" + file}).err).size());
}

// Two ways to have no module: the library file does not exist, or it loads but holds no module of
// the wanted name. Both exit with 1, apart from the 2 for wrong input.
TEST_F(HostTest, ModuleCannotBeLoaded_ExitCode1) {
    const HostRun noLibrary = run({}, (mDir / "missing.so").string());
    EXPECT_EQ(noLibrary.exitCode(), 1);
    EXPECT_NE(noLibrary.err.find("cannot load the module library"), std::string::npos);

    // The stuck module library holds only the production module.
    const HostRun noModule = run({"--test-module"}, STUCK_MODULE_LIBRARY);
    EXPECT_EQ(noModule.exitCode(), 1);
    EXPECT_NE(noModule.err.find("no module named \"Pelk_X740SornWatcher Test Module\""),
              std::string::npos)
        << noModule.err;
}

TEST_F(HostTest, PhaseNotConfirmed_StopsWithExitCode3) {
    // The stuck module confirms init and register but not connect. The 300 ms also have to be
    // enough for the two confirmed phases on a busy machine, and they keep the test short.
    const HostRun result = run({"--phase-timeout-ms", "300"}, STUCK_MODULE_LIBRARY);
    ASSERT_TRUE(result.exited()) << "ended by a signal";
    EXPECT_EQ(result.exitCode(), 3);
    // The same text is expected twice, in the report on standard output and in the message on
    // standard error.
    const std::string line = "phase connect NOT confirmed within 300 ms";
    const std::vector<std::string> expected = {"module Pelk_X740SornWatcher Module",
                                               "phase init",
                                               "confirmed init",
                                               "phase register",
                                               "confirmed register",
                                               "phase connect",
                                               line,
                                               "summary: what the controller knows now"};
    std::vector<std::string> out = lines(result.out);
    // The eight expected lines and the scenario line before them, nine in all. Without this many
    // lines the copy of the range below would run past the end.
    ASSERT_GE(out.size(), expected.size() + 1) << result.out;
    EXPECT_EQ(out.front().rfind("scenario default.json: The main job", 0), 0u) << out.front();
    // The scenario line was checked only by its beginning, because it goes on with the scenario's
    // description; once it is gone, the rest can be compared exactly.
    out.erase(out.begin());
    // The run stops at the time-out; the summary still ends the output.
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + expected.size()), expected);
    EXPECT_EQ(out.back(), "  initialization: asked for, not completed");
    EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
}

// A module that stops is an outcome like any other: standard output holds what the module did
// up to the stop (nothing is lost), the stop's code and text after the step that caused it, and
// the summary; no later step runs and the host exits with 4, not by a signal. The stop may come
// on the engine library's thread, on the host's own thread inside a call of the module, or as
// an exception nobody caught; a temporary ZYNROOT is removed all the same.
TEST_F(HostTest, ModuleStop_ReportedAfterItsStep_ExitCode4) {
    struct Case {
        const char* name;
        std::string scenario;
        // The last entry is the summary's heading and the one before it the line of the stop; the
        // check of standard error counts on this order and picks the entry at size - 2.
        std::vector<std::string> lines;  // consecutive lines of standard output
        // Cases that name no library run with the production module.
        std::string library = MODULE_LIBRARY;
    };
    // Every timeline ends with a "connecting" step after the one that stops the module, so a host
    // that went on would show it. In the first case the reply bytes 0x34 0x12 turn up in the
    // message as 0x1234: the module reads the low byte first.
    const Case cases[] = {
        {"reply on the library thread",
         R"({"zynroot": "temporary", "timeline": [
              {"after": "connect", "do": "replyRule", "class": "0x100", "id": "0xC0F1",
               "answer": "reply", "reply": ["0x34", "0x12", 3, 0]},
              {"after": "connect", "do": "resetWasteTonerCounter"},
              {"after": "connect", "do": "connecting", "status": "Searching"}]})",
         {"step 1: resetWasteTonerCounter",
          "request PelkSornService: counter reset W-TN-CLR (0x1 0x4 0xc 0x20)",
          "  answered by rule: no known marker: 34 12 03 00",
          "fatal 11504 in sorn_service.cpp: Unexpected return marker 0x1234",
          "summary: what the controller knows now"}},
        {"event on the library thread",
         R"({"timeline": [{"after": "connect", "do": "event", "subUnit": "0x622", "payload": [1]},
                          {"after": "connect", "do": "connecting", "status": "Searching"}]})",
         {"step 0: event sub-unit 0x622: 01",
          "fatal 11504 in sorn_service.cpp: Invalid size for YS_OPMNT_CAUTION_INFO",
          "summary: what the controller knows now"}},
        {"call on the host's thread",
         R"({"timeline": [{"after": "connect", "do": "deviceSetting", "entry": 7, "value": 99},
                          {"after": "connect", "do": "connecting", "status": "Searching"}]})",
         {"step 0: remote access: device setting 7 = 99",
          "fatal 11504 in devicesettings.cpp: Invalid RemLowTemperatureEnvironmentModeEnum",
          "summary: what the controller knows now"}},
        {"exception on the library thread",
         R"({"timeline": [{"after": "connect", "do": "event", "subUnit": "0x231",
                           "payload": ["0xEE"]},
                          {"after": "connect", "do": "connecting", "status": "Searching"}]})",
         {"step 0: event sub-unit 0x231: ee",
          "fatal: uncaught exception: probe event asked for an exception",
          "summary: what the controller knows now"},
         PROBE_MODULE_LIBRARY},
    };
    // A folder of its own, apart from the scenario and error files in mDir, so that anything found
    // in it afterwards was left there by the host.
    const fs::path tmp = mDir / "tmp";
    fs::create_directory(tmp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls runHost directly because run has no way to pass environment variables. TMPDIR
        // points the host's temporary files to the folder that is checked after each run.
        const HostRun result = host_test::runHost({"--scenario", scenario("stop.json", c.scenario)},
                                                  c.library, mDir, {"TMPDIR=" + tmp.string()});
        ASSERT_TRUE(result.exited()) << "ended by a signal";
        EXPECT_EQ(result.exitCode(), 4) << result.err;
        const std::vector<std::string> out = lines(result.out);
        // Looks for the case's lines as one unbroken block, so the stop must come right after the
        // output of its step and the summary right after the stop, with nothing in between.
        const auto at = std::search(out.begin(), out.end(), c.lines.begin(), c.lines.end());
        EXPECT_NE(at, out.end()) << result.out;
        // The "connecting" step is number 1 or 2, depending on the case, so both are looked for.
        // The prepare phase must not start either, since the stop ended the run during connect.
        EXPECT_TRUE(linesStartingWith(result.out, "step 1: connecting").empty() &&
                    linesStartingWith(result.out, "step 2: connecting").empty() &&
                    linesStartingWith(result.out, "phase prepare").empty())
            << result.out;
        // Only the start is compared, because the state of the initialization does not matter for
        // these cases, only that the summary was written to its last line.
        EXPECT_EQ(out.back().rfind("  initialization: ", 0), 0u) << result.out;
        // Standard error names it too, after the trace library's own record of a fatal.
        EXPECT_NE(result.err.find("sorn_host: " + c.lines[c.lines.size() - 2]), std::string::npos)
            << result.err;
        // Checked after each case, as they all share the folder: a leftover is reported under the
        // case that caused it, and again under those that follow.
        EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary ZYNROOT was left behind";
    }
}

}  // namespace
