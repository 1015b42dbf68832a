// Fuzz target: the reply handlers shared by the parts and the reply-word reader. The first byte
// picks a handler (a table: a later part adds its handlers as entries), the rest is the reply's
// payload; the handler must read within the payload, call exactly one of its outcomes (or stop
// with a designed fatal) and never anything else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/enginesetting.h"
#include "frame/sornresulthelpers.h"
#include "fuzz_support.h"
#include "parts/identity/engineinfo.h"
#include "parts/pnp/sorn_pnp.h"
#include "parts/service/sorn_service.h"
#include "parts/settings/settingsupport.h"
#include "sorni/message.h"

namespace {

namespace pd = zyn::tamsel::pelk_davix;
namespace sorni = zyn::iface::sorni;

// A reply as the session library delivers it; its claimed size may exceed what its elements
// hold (ReplyWords must not trust it).
using Reply = zyn::iface::sorni::sim::TestMessage;

// A session that keeps the result of the request sent and answers nothing else.
class CapturingSession : public sorni::ISession {
public:
    void sendMessage(std::uint16_t, std::uint16_t, std::uint32_t, const sorni::Payload&,
                     std::shared_ptr<sorni::IMessageResult> result) override {
        FUZZ_CHECK(!mResult, "a second request");
        mResult = std::move(result);
    }
    void sendConfidentialMessage(std::uint16_t c, std::uint16_t i, std::uint32_t s,
                                 const sorni::Payload& p,
                                 std::shared_ptr<sorni::IMessageResult> r) override {
        sendMessage(c, i, s, p, std::move(r));
    }
    std::string getProductName() override { return "X740"; }
    sorni::SpeedInfo getSpeedInfo() override { return {}; }
    void subscribe(std::shared_ptr<sorni::IEventClient>, std::uint32_t) override {}
    void unsubscribeAll() override {}
    std::shared_ptr<sorni::IEngineStartup> subscribeEngineStartup(
        std::shared_ptr<sorni::IEngineStartupEventClient>, const std::string&) override {
        return nullptr;
    }
    void close() override {}

    std::shared_ptr<sorni::IMessageResult> result() const { return mResult; }

private:
    std::shared_ptr<sorni::IMessageResult> mResult;
};

// Counts a handler's outcomes; exactly one is allowed.
struct Outcomes {
    int count = 0;
    void add() { ++count; }
    void checkOne(const char* handler) const {
        FUZZ_CHECK(count == 1, std::string(handler) + ": " + std::to_string(count) + " outcomes");
    }
    void checkAtMostOne(const char* handler) const {
        FUZZ_CHECK(count <= 1, std::string(handler) + ": " + std::to_string(count) + " outcomes");
    }
};

// Reads every word and byte the reader says the reply holds.
void readAllWords(const sorni::IMessage& message, std::uint32_t heldBytes) {
    const pd::ReplyWords words(message);
    FUZZ_CHECK(words.sizeBytes() <= heldBytes, "ReplyWords trusts a size beyond the payload");
    unsigned sum = 0;
    for (std::size_t i = 0; words.has(i); ++i) {
        sum += words[i];
    }
    for (std::uint32_t i = 0; i < words.sizeBytes(); ++i) {
        sum += words.bytes()[i];
    }
    FUZZ_CHECK(!words.has(words.count()), "has() past count()");
    asm volatile("" : : "r"(sum));  // the reads are kept
}

using Feed = void (*)(std::shared_ptr<sorni::IMessage> reply);

// The handlers under test, by the first input byte.
const Feed kHandlers[] = {
    // SornServiceStartResultHelper: started, alternative or failed, once.
    [](std::shared_ptr<sorni::IMessage> reply) {
        Outcomes outcomes;
        pd::SornServiceStartResultHelper helper([&] { outcomes.add(); }, [&] { outcomes.add(); },
                                                [&] { outcomes.add(); });
        helper.replyReceived(reply);
        outcomes.checkOne("SornServiceStartResultHelper");
    },
    // SornMessageResultHelper: the reply function once (the library calls exactly one of the
    // two outcomes).
    [](std::shared_ptr<sorni::IMessage> reply) {
        Outcomes outcomes;
        auto helper = std::make_shared<pd::SornMessageResultHelper>(
            [&](std::shared_ptr<sorni::IMessage> r) {
                FUZZ_CHECK(r == reply, "another reply passed on");
                outcomes.add();
            },
            [&] { outcomes.add(); });
        helper->replyReceived(reply);
        outcomes.checkOne("SornMessageResultHelper");
    },
    // The operator-maintenance inquiry: allowed or not, at most once.
    [](std::shared_ptr<sorni::IMessage> reply) {
        Outcomes outcomes;
        pd::EngineMaintenanceSettingsInquiryResultHelper helper([&](bool) { outcomes.add(); });
        helper.replyReceived(reply);
        outcomes.checkAtMostOne("EngineMaintenanceSettingsInquiryResultHelper");
    },
    // ServiceReplyHandler (the counter resets): success or failure, once.
    [](std::shared_ptr<sorni::IMessage> reply) {
        Outcomes outcomes;
        pd::ServiceReplyHandler handler(3, [&](bool) { outcomes.add(); });
        handler.replyReceived(reply);
        outcomes.checkOne("ServiceReplyHandler");
    },
    // OutputTraySettingReplyHandler: traces only.
    [](std::shared_ptr<sorni::IMessage> reply) {
        pd::OutputTraySettingReplyHandler handler;
        handler.replyReceived(reply);
    },
    // The identity's "Counters" reply: (ok, serial number of 8 characters at most), once.
    [](std::shared_ptr<sorni::IMessage> reply) {
        Outcomes outcomes;
        pd::BillingCounterReply handler([&](bool ok, std::string serial) {
            FUZZ_CHECK(serial.size() <= 8, "serial number of " + std::to_string(serial.size()));
            FUZZ_CHECK(ok || serial.empty(), "a serial number from a failed reply");
            outcomes.add();
        });
        handler.replyReceived(reply);
        outcomes.checkOne("BillingCounterReply");
    },
    // The identity's "MF-LG-ST" reply, through the engine side that sends the inquiry.
    [](std::shared_ptr<sorni::IMessage> reply) {
        Outcomes outcomes;
        auto session = std::make_shared<CapturingSession>();
        pd::EngineInfo_Sorn sorn;
        sorn.setSession(session);
        sorn.getLongSheetsSupported([&](bool ok, bool supported) {
            FUZZ_CHECK(ok || !supported, "supported from a failed reply");
            outcomes.add();
        });
        FUZZ_CHECK(session->result() != nullptr, "no inquiry sent");
        session->result()->replyReceived(reply);
        outcomes.checkOne("MF-LG-ST reply");
    },
    // The settings parts' update replies: an outcome, or a designed stop.
    [](std::shared_ptr<sorni::IMessage> reply) { pd::updateOutcome(pd::ReplyWords(*reply)); },
    // The settings parts' read-back replies: traced, never dumped past the reply's end.
    [](std::shared_ptr<sorni::IMessage> reply) {
        pd::traceInquiryReply(pd::ReplyWords(*reply), "fuzz");
    },
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::installFatalHandler();
    return 0;
}

// Input: one byte choosing the handler, one byte of size trouble (bit 0: the claimed size
// exceeds the payload by the byte's upper bits), one byte choosing the reply's marker (0 to 2:
// OK, error or service marker written over the payload's first word, otherwise the payload as it
// is), then the payload. Most raw words are no marker at all, which the handlers stop on by
// design; choosing a marker keeps the runs going into what follows it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHandlerCount = sizeof kHandlers / sizeof kHandlers[0];
    constexpr std::uint16_t kMarkers[] = {pd::YEZ_RETURN_MARKER, pd::YEZ_ERROR_MARKER,
                                          pd::YEZ_SERVICE_MARKER};
    // A reply too short for its marker is a designed stop of most handlers, covered by their
    // unit tests; the fuzzer starts from the marker on.
    if (size < 5 || size > 4096) {
        return -1;
    }
    const std::size_t handler = data[0] % kHandlerCount;
    const std::uint8_t trouble = data[1];
    const std::uint8_t markerChoice = data[2] % 4;
    std::vector<std::uint8_t> bytes(data + 3, data + size);
    if (markerChoice < 3 && bytes.size() >= 2) {
        bytes[0] = static_cast<std::uint8_t>(kMarkers[markerChoice] & 0xFF);
        bytes[1] = static_cast<std::uint8_t>(kMarkers[markerChoice] >> 8);
    }
    const std::uint8_t* payload = bytes.data();
    const std::size_t count = bytes.size();
    // The library's size is honest; a lying one (more than the elements hold) only for the
    // reader's own check.
    const std::uint32_t claimed =
        static_cast<std::uint32_t>(count) + ((trouble & 1) ? (trouble >> 1) + 4u : 0u);
    const auto honest =
        std::make_shared<Reply>(0x2F0, payload, count, static_cast<std::uint32_t>(count));
    readAllWords(Reply(0x2F0, payload, count, claimed),
                 static_cast<std::uint32_t>((count + 3) / 4 * 4));
    kHandlers[handler](honest);
    return 0;
}
