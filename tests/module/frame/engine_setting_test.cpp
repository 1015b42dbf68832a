// Setting request layouts, reply decoding and the event and timer carriers.
#include "frame/enginesetting.h"
#include "frame/sornresulthelpers.h"
#include "module_fixture.h"
#include "time_notify.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies raw memory, so the bytes come out in layout order only where the lowest byte of an
// element is stored first. The count must not exceed four times the number of elements, because
// memcpy checks nothing.
Bytes bytesOf(const sorni::Payload& payload, std::size_t count) {
    Bytes out(count);
    std::memcpy(out.data(), payload.data(), count);
    return out;
}

// Spells out expected bytes as 16-bit words, low byte first: le({0xFFFD, 2}) gives FD FF 02 00.
Bytes le(std::initializer_list<std::uint16_t> words) {
    Bytes out;
    for (auto w : words) {
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
}

// The first argument is taken by value, so it can be extended and returned without touching the
// caller's bytes.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The "pointed value" case stores this array's address as an integer in its descriptor. The array
// must therefore stay alive until the update has been built; at namespace scope it does.
const std::uint8_t kSixBytes[6] = {1, 2, 3, 4, 5, 6};

// The size is in bytes and the elements are 32-bit, so the element count is the size divided by
// four and rounded up: 26 bytes need 7 elements, 30 bytes need 8.
struct LayoutCase {
    const char* what;
    EngineSettingDescriptor descriptor;
    bool update;
    std::uint16_t id;
    std::uint32_t size;
    std::size_t elements;
    Bytes bytes;
};

// The second descriptor field moves the message id up by one, 0x2F0 to 0x2F1 and 0x3F0 to 0x3F1.
// The fourth counts the address words, and the layout holds it doubled, as bytes. Unused address
// words stay zero up to six. The last field holds the value itself for sizes 2 and 4, and a
// pointer to it for size 6.
TEST(RequestLayoutTest, InquiriesAndUpdatesFromDescriptors) {
    const std::vector<LayoutCase> cases = {
        {"inquiry, one address word",
         {"ONE", false, 0, 1, {0x0A01}, 2, 0},
         false,
         0x2F0,
         20,
         5,
         le({0xFFFD, 2, 0x0A01, 0, 0, 0, 0, 0, 0xFFFF, 2})},
        {"inquiry, three words, flag",
         {"THREE", true, 1, 3, {1, 2, 3}, 4, 0},
         false,
         0x2F1,
         20,
         5,
         le({0xFFFD, 6, 1, 2, 3, 0, 0, 0, 0xFFFF, 4})},
        {"inquiry, four words",
         {"FOUR", false, 0, 4, {9, 8, 7, 6}, 0, 0},
         false,
         0x2F0,
         20,
         5,
         le({0xFFFD, 8, 9, 8, 7, 6, 0, 0, 0xFFFF, 0})},
        {"update, 2-byte value",
         {"TWO", false, 0, 2, {0x10, 0x20}, 2, 0xBEEF},
         true,
         0x3F0,
         26,
         7,
         cat(le({0xFFFD, 4, 0x10, 0x20, 0, 0, 0, 0, 0xFFFE, 2, 0, 0}), {0xEF, 0xBE})},
        {"update, 4-byte value, flag",
         {"FOURB", true, 0, 1, {5}, 4, 0x04030201},
         true,
         0x3F1,
         28,
         7,
         cat(le({0xFFFD, 2, 5, 0, 0, 0, 0, 0, 0xFFFE, 4, 0, 0}), {1, 2, 3, 4})},
        {"update, pointed value",
         {"SIX", false, 0, 1, {5}, 6, reinterpret_cast<std::uintptr_t>(kSixBytes)},
         true,
         0x3F0,
         30,
         8,
         cat(le({0xFFFD, 2, 5, 0, 0, 0, 0, 0, 0xFFFE, 6, 0, 0}), {1, 2, 3, 4, 5, 6})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An inquiry is 20 bytes whatever value size it asks for. An update grows with its value:
        // a head of 24 bytes plus 2 gives 26.
        const std::uint32_t size =
            c.update ? kSettingUpdateHeadSize + c.descriptor.size : kSettingInquirySize;
        auto payload = makePayload(size);
        if (c.update) {
            buildSettingUpdate(c.descriptor, payload);
        } else {
            buildSettingInquiry(c.descriptor, payload);
        }
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(payload.size(), c.elements);
        EXPECT_EQ(c.update ? updateId(c.descriptor) : inquiryId(c.descriptor), c.id);
        EXPECT_EQ(bytesOf(payload, size), c.bytes);
        // Bytes past the layout, in the last element, stay zero.
        const Bytes all = bytesOf(payload, payload.size() * 4);
        // A 26-byte update occupies 28 bytes of elements, so bytes 26 and 27 are checked here.
        // When the size is a multiple of four the loop has nothing to do.
        for (std::size_t i = size; i < all.size(); ++i) {
            EXPECT_EQ(all[i], 0) << "byte " << i;
        }
    }
}

// The head is the first 16 bytes: marker, address byte count and six address words. The operation
// marker and the value size, bytes 16 to 19, must still be zero afterwards, since the caller fills
// them in.
TEST(RequestLayoutTest, HeadAloneLeavesTheRestToTheCaller) {
    const EngineSettingDescriptor d{"HEAD", false, 0, 3, {7, 8, 9}, 0, 0};
    auto payload = makePayload(kSettingInquirySize);
    buildSettingRequest(d, payload);
    EXPECT_EQ(bytesOf(payload, 20), cat(le({0xFFFD, 6, 7, 8, 9, 0, 0, 0}), le({0, 0})));
}

// 16 bytes hold the head but not the operation marker and size that follow it, so building the
// 20-byte inquiry must stop the process.
TEST(RequestLayoutDeathTest, PayloadTooSmallForTheLayoutIsFatal) {
    const EngineSettingDescriptor d{"TWO", false, 0, 1, {1}, 2, 0};
    auto payload = makePayload(16);
    EXPECT_DEATH(buildSettingInquiry(d, payload), "11504.*Payload too small");
}

// Five bytes make two whole words and one odd byte. The count rounds down, so the odd 0x34 shows
// up in the byte size but is never offered as a word.
TEST(ReplyWordsTest, ReadsOnlyWhatTheReplyHolds) {
    auto reply = message(0x2F0, {0xFF, 0xFF, 0x02, 0x00, 0x34});
    const ReplyWords words(*reply);
    EXPECT_EQ(words.sizeBytes(), 5u);
    EXPECT_EQ(words.count(), 2u);
    EXPECT_EQ(words[0], 0xFFFF);
    EXPECT_EQ(words[1], 2);
    EXPECT_FALSE(words.has(2));
}

// A single word is present, so index 1 is the first one past the end.
TEST(ReplyWordsDeathTest, ReadingPastTheEndIsFatal) {
    auto reply = message(0x2F0, le({0xFFFF}));
    const ReplyWords words(*reply);
    EXPECT_DEATH(words[1], "11504.*read past the end");
}

// Which function of a service-start reply handler ran.
struct Outcome {
    int started = 0;
    int alternative = 0;
    int failed = 0;
};

// The functions are passed in the order started, alternative, failed. They hold a reference to the
// outcome, which must outlive the helper.
std::shared_ptr<SornServiceStartResultHelper> serviceStartHelper(Outcome& o) {
    return std::make_shared<SornServiceStartResultHelper>(
        [&o] { ++o.started; }, [&o] { ++o.alternative; }, [&o] { ++o.failed; });
}

class ServiceStartReplyTest : public PlatformTest {};

TEST_F(ServiceStartReplyTest, ReplyWordsChooseTheFunction) {
    struct Case {
        Bytes reply;
        int started, alternative, failed;
        const char* trace;
    };
    // The first word selects the format. After 0xFFFF come a byte length of 2 and a status, where
    // 0 means started, 1 the alternative, and the other values tried here fail. After 0xFFF1 comes
    // one result word, of which 1 means started and 2 and 3 fail. A lone 0xFFF0 is a failure, even
    // with an odd byte behind it.
    const std::vector<Case> cases = {
        {le({0xFFFF, 2, 0}), 1, 0, 0, nullptr},
        {le({0xFFFF, 2, 1}), 0, 1, 0, nullptr},
        {le({0xFFFF, 2, 2}), 0, 0, 1, "Service mode failure reported"},
        {le({0xFFFF, 2, 7}), 0, 0, 1, "Unexpected service mode status"},
        {le({0xFFF1, 1}), 1, 0, 0, nullptr},
        {le({0xFFF1, 2}), 0, 0, 1, "Service mode failed to start"},
        {le({0xFFF1, 3}), 0, 0, 1, "Service mode failed to start"},
        // The engine's bare error marker: a refused request, not a malformed reply.
        {le({0xFFF0}), 0, 0, 1, "Service mode request refused by the engine"},
        {Bytes{0xF0, 0xFF, 0x00}, 0, 0, 1, "Service mode request refused by the engine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.reply));
        // Two neighbouring cases expect the same text, "Service mode failed to start". Without
        // clearing, the second would find two traces instead of one.
        capture->clear();
        Outcome o;
        serviceStartHelper(o)->replyReceived(message(0xF0, c.reply));
        EXPECT_EQ(o.started, c.started);
        EXPECT_EQ(o.alternative, c.alternative);
        EXPECT_EQ(o.failed, c.failed);
        if (c.trace) {
            EXPECT_EQ(capture->tracesContaining(c.trace).size(), 1u);
        }
    }
}

// A request that failed outright has no reply to read, so the failed function is the only possible
// choice.
TEST_F(ServiceStartReplyTest, FailedRequestChoosesFailed) {
    Outcome o;
    serviceStartHelper(o)->messageFailed();
    EXPECT_EQ(o.failed, 1);
}

// Status 0 picks the started function, which is empty here. The exception is the std one, whereas
// the message result helper further down raises boost's, so a handler for one does not catch the
// other.
TEST_F(ServiceStartReplyTest, EmptyChosenFunctionRaisesTheStandardEmptyFunctionError) {
    SornServiceStartResultHelper helper(nullptr, nullptr, nullptr);
    EXPECT_THROW(helper.replyReceived(message(0xF0, le({0xFFFF, 2, 0}))), std::bad_function_call);
    EXPECT_THROW(helper.messageFailed(), std::bad_function_call);
}

using ServiceStartReplyDeathTest = ServiceStartReplyTest;

// Each death statement runs in a child process, so the same helper can be used again for the next
// reply.
TEST_F(ServiceStartReplyDeathTest, MalformedRepliesAreFatalWithoutACallback) {
    Outcome o;
    auto helper = serviceStartHelper(o);
    EXPECT_DEATH(helper->replyReceived(message(0xF0, {0xFF, 0xFF})),
                 "11535.*SORN Error: Reply message too small");
    // The marker 0xFFF1 is complete, but the odd byte after it is only half of the result word.
    EXPECT_DEATH(helper->replyReceived(message(0xF0, {0xF1, 0xFF, 0x01})),
                 "11535.*SORN Error: Reply message too small");
    // One byte is not even a whole marker word.
    EXPECT_DEATH(helper->replyReceived(message(0xF0, {0xF0})),
                 "11535.*SORN Error: Reply message too small");
    EXPECT_DEATH(helper->replyReceived(message(0xF0, {})),
                 "11535.*SORN Error: Reply message too small");
    // The length word must match the two-byte status, so 3 is refused although a status word
    // follows.
    EXPECT_DEATH(helper->replyReceived(message(0xF0, le({0xFFFF, 3, 0}))),
                 "11535.*SORN Error: Reply status message data size mismatch");
    // The length word says 2 but the status word is missing.
    EXPECT_DEATH(helper->replyReceived(message(0xF0, le({0xFFFF, 2}))),
                 "11535.*SORN Error: Reply status message data size mismatch");
    // Only a bare 0xFFF0 counts as a refusal. A second whole word makes the reply unexpected,
    // while the single extra byte in the table above does not.
    EXPECT_DEATH(helper->replyReceived(message(0xF0, le({0xFFF0, 0}))),
                 "11535.*SORN Error: Unexpected ReturnMarker in reply");
}

// The two functions are used up separately: after a failure the reply function can still run once.
TEST(MessageResultHelperTest, EachFunctionRunsAtMostOnce) {
    int replies = 0;
    int failures = 0;
    SornMessageResultHelper helper([&](std::shared_ptr<sorni::IMessage>) { ++replies; },
                                   [&] { ++failures; });
    helper.messageFailed();
    // The repeated failure is silently ignored, so the count stays at one.
    helper.messageFailed();
    EXPECT_EQ(failures, 1);
    helper.replyReceived(message(1, le({0xFFFF, 0})));
    EXPECT_EQ(replies, 1);
    // A second reply differs from a second failure: the used function is now empty, and calling it
    // throws.
    EXPECT_THROW(helper.replyReceived(message(1, le({0xFFFF, 0}))), boost::bad_function_call);
}

// The two functions differ in what they tolerate: an empty failure function is skipped, an empty
// reply function throws.
TEST(MessageResultHelperTest, EmptyFailureFunctionDoesNothing) {
    using ReplyFunction = boost::function<void(std::shared_ptr<sorni::IMessage>)>;
    SornMessageResultHelper helper([](std::shared_ptr<sorni::IMessage>) {},
                                   boost::function<void()>());
    helper.messageFailed();
    SornMessageResultHelper noReply{ReplyFunction(), boost::function<void()>()};
    EXPECT_THROW(noReply.replyReceived(message(1, {})), boost::bad_function_call);
}

// Unlike the message result helper, the event carrier keeps its function after a call, so a
// subscription can deliver any number of events.
TEST(SornEventTest, PassesEachEventToTheHandler) {
    std::vector<std::uint32_t> ids;
    SornEvent event([&](std::shared_ptr<sorni::IMessage> m) { ids.push_back(m->getId()); });
    event.eventOccurred(message(0x231, {}));
    event.eventOccurred(message(0x232, {}));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x231, 0x232}));
    SornEvent empty{boost::function<void(std::shared_ptr<sorni::IMessage>)>()};
    EXPECT_THROW(empty.eventOccurred(message(1, {})), boost::bad_function_call);
}

class TimeNotifyTest : public PlatformTest {};

TEST_F(TimeNotifyTest, ExpiryAndFailureReachTheirFunctions) {
    namespace ts = zyn::iface::timeservice;
    int timeouts = 0;
    int failures = 0;
    auto service = ts::ITimeService::GetTimeService();
    const auto id = service->startTimer("probe", 500,
                                        std::make_shared<zyn::modkits::timeservice::TimeNotify>(
                                            [&] { ++timeouts; }, [&] { ++failures; }),
                                        0);
    // One unit short of the 500 the timer was started with, so nothing may fire yet; the next
    // single step reaches it exactly.
    ts::testing::advance(499);
    EXPECT_EQ(timeouts, 0);
    ts::testing::advance(1);
    EXPECT_EQ(timeouts, 1);
    const auto failing = service->startTimer(
        "failing", 10,
        std::make_shared<zyn::modkits::timeservice::TimeNotify>([] {}, [&] { ++failures; }), 0);
    // The failure has to be delivered before the call returns, because the counter is read
    // straight afterwards.
    EXPECT_TRUE(ts::testing::failTimer(failing));
    EXPECT_EQ(failures, 1);
    // The first timer has already expired here, and its id must still differ from that of the
    // later one.
    EXPECT_NE(id, failing);
}

// Calling failed first shows that an ignored failure does not use up the timeout function, which
// still runs afterwards.
TEST(TimeNotifyPlainTest, WithoutFailureFunctionFailedIsIgnored) {
    int timeouts = 0;
    zyn::modkits::timeservice::TimeNotify notify([&] { ++timeouts; });
    notify.failed();
    notify.timeout();
    EXPECT_EQ(timeouts, 1);
    zyn::modkits::timeservice::TimeNotify empty{boost::function<void()>()};
    EXPECT_THROW(empty.timeout(), boost::bad_function_call);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
