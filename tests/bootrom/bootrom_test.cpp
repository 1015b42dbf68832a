/*
 * Checks how boot-ROM text is taken out of a message, how console lines are classified and how
 * types are named. Most tests walk a table of inputs and expected results, with the input printed
 * on a mismatch. The trace tests raise the level to 2 first, since the module logs nothing below
 * it, and then read what the capture collected. The fatal paths run as death tests because they
 * abort the process.
 */
#include "bootrom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kel/testing.h"
#include "module_fixture.h"

namespace zyn::tamsel::sorn {
namespace {

using pelk_davix::test::message;

// A boot-ROM message whose byte count is `count`, followed by `text`.
std::shared_ptr<pelk_davix::test::FakeMessage> bootromMessage(std::uint32_t count,
                                                              const std::string& text) {
    // Low byte first, the order in which getBootromString puts the count together. The count is
    // not derived from the text, so a case can make the two disagree.
    std::vector<std::uint8_t> bytes = {
        static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
        static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return message(Bootrom::kSubUnit, bytes);
}

TEST(BootromString, TakesTheCountedBytesWithoutLineBreaks) {
    struct Case {
        std::uint32_t count;
        std::string text;
        std::string expected;
    };
    // The counts include the line breaks that the result lacks: 22 is 9 + 2 for the first line and
    // 10 + 1 for the second. With a count of 3 the rest of "abcdef" is ignored.
    const Case cases[] = {
        {12, "DLM,REBOOT\r\n", "DLM,REBOOT"},
        {22, "DLM,first\r\nEXT,second\n", "DLM,firstEXT,second"},
        {0, "ignored", ""},
        {3, "abcdef", "abc"},
        // A count beyond the payload yields the bytes that are there.
        {200, "short\n", "short"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bootrom::getBootromString(bootromMessage(c.count, c.text)), c.expected) << c.text;
    }
}

TEST(BootromString, TracesTheText) {
    kel::testing::setTraceLevel(2);
    kel::testing::Capture capture;
    Bootrom::getBootromString(bootromMessage(5, "DLM,x"));
    const auto traces = capture.traces();
    // An assertion rather than an expectation, because the next lines index the first trace.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].text, "[getBootromString=DLM,x]");
    EXPECT_EQ(traces[0].component, "PELK_DAVIX");
}

TEST(BootromStringDeathTest, OtherSubUnitOrMissingCountIsFatal) {
    // Four zero bytes would be a valid count of 0, so here only the sub-unit can cause the abort.
    // The two cases below have the right sub-unit but fewer than the four bytes of the count.
    EXPECT_DEATH(Bootrom::getBootromString(message(0x5701, {0, 0, 0, 0})), "Not a bootrom message");
    EXPECT_DEATH(Bootrom::getBootromString(message(Bootrom::kSubUnit, {1, 0, 0})),
                 "Invalid size for bootrom message");
    EXPECT_DEATH(Bootrom::getBootromString(message(Bootrom::kSubUnit, {})),
                 "Invalid size for bootrom message");
}

// One message a line should yield. Where a line yields several, they are listed in the order of
// the pattern table, which is the order the classifier adds them in.
struct Expected {
    MessageType type;
    std::vector<std::string> submatches;
    bool success;
    bool failed;
};

TEST(BootromParse, ClassifiesEachLineByEveryMatchingPattern) {
    struct Case {
        std::string line;
        std::vector<Expected> messages;
    };
    // The status rows separate the outcome rules: "NOK" must not pass as "OK", and "NG after
    // Upgrading complete" sets both flags. The last rows yield nothing: text after a deep-sleep
    // line, text before the prefix, an unknown prefix and an empty line.
    const Case cases[] = {
        {"ECODE,E123,45 trailing", {{MessageType_BootromError, {"123", "45"}, false, false}}},
        {"DLM,---- Download Mode ----", {{MessageType_DownloadModeOrange, {}, false, false}}},
        {"EXT,Download Mode Version 1.2", {{MessageType_DownloadMode, {}, false, false}}},
        {"DLM,<<<<<<<<<< download-shell >>>>>>>>>>",
         {{MessageType_DownloadShell, {}, false, false}}},
        // The writing line also has the form of a file progress line.
        {"DLM,[BOOTROM] Writing... Don't cut power!",
         {{MessageType_WritingBootrom, {}, false, false},
          {MessageType_FileProgress, {"BOOTROM", "Writing... Don't cut power!"}, false, false}}},
        {"DLM,///Upload 'fw.bin'. Do not cut power.///",
         {{MessageType_UploadingFile, {"fw.bin"}, false, false}}},
        // The bracket holds a slash: no file progress.
        {"EXT,[fw.bin /Upload] NG!",
         {{MessageType_UploadingFileFailed, {"fw.bin", "NG"}, false, true}}},
        {"DLM,[fw.bin] Upgrading complete",
         {{MessageType_FileProgress, {"fw.bin", "Upgrading complete"}, true, false}}},
        {"DLM,[fw.bin] NOK", {{MessageType_FileProgress, {"fw.bin", "NOK"}, false, true}}},
        {"DLM,[fw.bin] OK", {{MessageType_FileProgress, {"fw.bin", "OK"}, true, false}}},
        {"DLM,[fw.bin] write error",
         {{MessageType_FileProgress, {"fw.bin", "write error"}, false, true}}},
        {"DLM,[fw.bin] NG after Upgrading complete",
         {{MessageType_FileProgress, {"fw.bin", "NG after Upgrading complete"}, true, true}}},
        {"DLM,+++ REBOOT +++", {{MessageType_Rebooting, {}, false, false}}},
        {"EXT,--- Please hit Reset Key to start shutdown. ---",
         {{MessageType_RequestRebootViaResetKey, {}, false, false}}},
        {"DLM,+++ Switch OFF the power then ON. +++",
         {{MessageType_RequestRebootViaPowerSwitch, {}, false, false}}},
        {"DLM,DEEPSLEEP IN", {{MessageType_DeepSleepEnter, {}, false, false}}},
        {"EXT,DEEPSLEEP OUT", {{MessageType_DeepSleepLeave, {}, false, false}}},
        // No trailing wildcard on the deep-sleep patterns; the whole line must match.
        {"DLM,DEEPSLEEP IN now", {}},
        {"xDLM,DEEPSLEEP IN", {}},
        {"FOO,[a] b", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const auto found = Bootrom::parse(c.line);
        // Stops the test on a different number of messages, since the loop below advances
        // `expected` once per found message and would otherwise run past its end.
        ASSERT_EQ(found.size(), c.messages.size()) << c.line;
        auto expected = c.messages.begin();
        for (const BootromMessage& m : found) {
            EXPECT_EQ(m.type, expected->type) << c.line;
            EXPECT_EQ(m.submatches, expected->submatches) << c.line;
            EXPECT_EQ(m.success, expected->success) << c.line;
            EXPECT_EQ(m.failed, expected->failed) << c.line;
            ++expected;
        }
    }
}

TEST(BootromParse, SplitsAtLineFeedsAndKeepsTheOrder) {
    // Three lines but two messages: "noise" matches no pattern and leaves no placeholder.
    const auto found = Bootrom::parse("DLM,+++ REBOOT +++\nnoise\nDLM,DEEPSLEEP OUT");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.front().type, MessageType_Rebooting);
    EXPECT_EQ(found.back().type, MessageType_DeepSleepLeave);
}

TEST(BootromParse, TracesTypeAndSubmatchesUnderItsOwnComponent) {
    kel::testing::setTraceLevel(2);
    kel::testing::Capture capture;
    Bootrom::parse("ECODE,E7,8");
    std::vector<std::string> texts;
    for (const auto& t : capture.traces()) {
        EXPECT_EQ(t.component, "DAVIX");
        texts.push_back(t.text);
    }
    // The whole text is traced first, then the type of the matching row, then its groups counted
    // from 1. The rows that do not match leave no trace.
    EXPECT_EQ(texts, (std::vector<std::string>{"[message=ECODE,E7,8]",
                                               "[MessageType=MessageType_BootromError]",
                                               "[Submatch[1]=7]", "[Submatch[2]=8]"}));
}

TEST(BootromParse, TypeNames) {
    EXPECT_STREQ(Bootrom::typeName(MessageType_Other), "MessageType_Other");
    // No row of the name table has the value 4, so the lookup falls through to its default.
    EXPECT_STREQ(Bootrom::typeName(static_cast<MessageType>(4)), "UNKNOWN");
}

}  // namespace
}  // namespace zyn::tamsel::sorn
