// Fuzz target: the reply handlers shared by the parts and the reply-word reader. The first byte
// picks a handler (a table: a later part adds its handlers as entries), the rest is the reply's
// payload; the handler must read within the payload, call exactly one of its outcomes (or stop
// with a designed fatal, which returns here) and never anything else. The committed seeds are
// made by seeds() below (FUZZ_WRITE_SEEDS=DIR writes them).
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
    void add(const std::string& /*taken*/) { ++count; }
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

// A handler under test: it is given the reply and says which outcome it took.
struct Handler {
    const char* name;
    std::string (*feed)(std::shared_ptr<sorni::IMessage> reply);
};

// The handlers under test, by the first input byte. A handler that returns has got past its
// first check (the reply's marker); a designed stop ends the input before.
const Handler kHandlers[] = {
    // SornServiceStartResultHelper: started, alternative or failed, once.
    {"SornServiceStartResultHelper",
     [](std::shared_ptr<sorni::IMessage> reply) {
         Outcomes outcomes;
         std::string taken;
         pd::SornServiceStartResultHelper helper([&] { outcomes.add(taken = "started"); },
                                                 [&] { outcomes.add(taken = "alternative"); },
                                                 [&] { outcomes.add(taken = "failed"); });
         helper.replyReceived(reply);
         outcomes.checkOne("SornServiceStartResultHelper");
         return taken;
     }},
    // SornMessageResultHelper: the reply function once (the library calls exactly one of the
    // two outcomes).
    {"SornMessageResultHelper",
     [](std::shared_ptr<sorni::IMessage> reply) {
         Outcomes outcomes;
         auto helper = std::make_shared<pd::SornMessageResultHelper>(
             [&](std::shared_ptr<sorni::IMessage> r) {
                 FUZZ_CHECK(r == reply, "another reply passed on");
                 outcomes.add("reply");
             },
             [&] { outcomes.add("failed"); });
         helper->replyReceived(reply);
         outcomes.checkOne("SornMessageResultHelper");
         return std::string("reply passed on");
     }},
    // The operator-maintenance inquiry: allowed or not, at most once.
    {"EngineMaintenanceSettingsInquiryResultHelper",
     [](std::shared_ptr<sorni::IMessage> reply) {
         Outcomes outcomes;
         std::string taken = "nothing";
         pd::EngineMaintenanceSettingsInquiryResultHelper helper(
             [&](bool enabled) { outcomes.add(taken = enabled ? "enabled" : "not enabled"); });
         helper.replyReceived(reply);
         outcomes.checkAtMostOne("EngineMaintenanceSettingsInquiryResultHelper");
         return taken;
     }},
    // ServiceReplyHandler (the counter resets): success or failure, once.
    {"ServiceReplyHandler",
     [](std::shared_ptr<sorni::IMessage> reply) {
         Outcomes outcomes;
         std::string taken;
         pd::ServiceReplyHandler handler(
             3, [&](bool success) { outcomes.add(taken = success ? "success" : "failure"); });
         handler.replyReceived(reply);
         outcomes.checkOne("ServiceReplyHandler");
         return taken;
     }},
    // OutputTraySettingReplyHandler: traces only.
    {"OutputTraySettingReplyHandler",
     [](std::shared_ptr<sorni::IMessage> reply) {
         pd::OutputTraySettingReplyHandler handler;
         handler.replyReceived(reply);
         return std::string("traced");
     }},
    // The identity's "Counters" reply: (ok, serial number of 8 characters at most), once.
    {"BillingCounterReply",
     [](std::shared_ptr<sorni::IMessage> reply) {
         Outcomes outcomes;
         std::string taken;
         pd::BillingCounterReply handler([&](bool ok, std::string serial) {
             FUZZ_CHECK(serial.size() <= 8, "serial number of " + std::to_string(serial.size()));
             FUZZ_CHECK(ok || serial.empty(), "a serial number from a failed reply");
             outcomes.add(taken = ok ? "serial number \"" + serial + "\"" : "failed");
         });
         handler.replyReceived(reply);
         outcomes.checkOne("BillingCounterReply");
         return taken;
     }},
    // The identity's "MF-LG-ST" reply, through the engine side that sends the inquiry.
    {"MF-LG-ST reply",
     [](std::shared_ptr<sorni::IMessage> reply) {
         Outcomes outcomes;
         std::string taken;
         auto session = std::make_shared<CapturingSession>();
         pd::EngineInfo_Sorn sorn;
         sorn.setSession(session);
         sorn.getLongSheetsSupported([&](bool ok, bool supported) {
             FUZZ_CHECK(ok || !supported, "supported from a failed reply");
             outcomes.add(taken = !ok ? "failed" : supported ? "supported" : "not supported");
         });
         FUZZ_CHECK(session->result() != nullptr, "no inquiry sent");
         session->result()->replyReceived(reply);
         outcomes.checkOne("MF-LG-ST reply");
         return taken;
     }},
    // The settings parts' update replies: an outcome, or a designed stop.
    {"updateOutcome",
     [](std::shared_ptr<sorni::IMessage> reply) {
         switch (pd::updateOutcome(pd::ReplyWords(*reply))) {
             case pd::UpdateOutcome::Ok:
                 return std::string("ok");
             case pd::UpdateOutcome::Failed:
                 return std::string("failed");
             default:
                 return std::string("malformed");
         }
     }},
    // The settings parts' read-back replies: traced, never dumped past the reply's end.
    {"traceInquiryReply",
     [](std::shared_ptr<sorni::IMessage> reply) {
         pd::traceInquiryReply(pd::ReplyWords(*reply), "fuzz");
         return std::string("traced");
     }},
};
constexpr std::size_t kHandlerCount = sizeof kHandlers / sizeof kHandlers[0];

// The input format: one byte choosing the handler, one byte of size trouble (bit 0: the claimed
// size exceeds the payload by the byte's upper bits), one byte choosing the reply's marker (0 to
// 2: OK, error or service marker written over the payload's first word, otherwise the payload as
// it is), then the payload.
constexpr std::size_t kHeadBytes = 3;
const std::uint16_t kMarkers[] = {pd::YEZ_RETURN_MARKER, pd::YEZ_ERROR_MARKER,
                                  pd::YEZ_SERVICE_MARKER};
constexpr std::uint8_t kPayloadAsItIs = 3;

// Each seed is one reply that its handler accepts, made in the format above.
fuzzsupport::Seed seed(const char* name, std::uint8_t handler, std::uint8_t marker,
                       std::initializer_list<std::uint16_t> words, const std::string& tail = "") {
    std::string bytes{static_cast<char>(handler), 0, static_cast<char>(marker)};
    for (std::uint16_t word : words) {
        bytes += static_cast<char>(word & 0xFF);
        bytes += static_cast<char>(word >> 8);
    }
    return {name, bytes + tail};
}

std::vector<fuzzsupport::Seed> seeds() {
    constexpr std::uint8_t ok = 0, error = 1, service = 2;
    return {
        seed("service_start_started", 0, service, {0, 1}),
        seed("service_start_status_alternative", 0, ok, {0, 2, 1}),
        seed("message_result", 1, ok, {0, 2, 7}),
        seed("maintenance_enabled", 2, ok, {0, 2, 1}),
        seed("maintenance_refused", 2, error, {0, 0}),
        seed("counter_reset_completed", 3, service, {0, 3}),
        seed("counter_reset_refused", 3, error, {0, 0}),
        seed("output_tray_ok", 4, ok, {0, 0}),
        seed("output_tray_refused", 4, error, {0, 0}),
        seed("counters_serial_number", 5, ok, {0, 160, 0}, "A1B2C3D4"),
        seed("long_sheets_supported", 6, ok, {0, 2, 1}),
        seed("update_ok", 7, ok, {0, 0}),
        seed("inquiry_value", 8, ok, {0, 2, 0x0102}),
        seed("inquiry_service_status", 8, service, {0, 3}),
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::writeSeedsIfAsked(seeds());
    fuzzsupport::installFatalHandler(fuzzsupport::StopMode::ReturnToTarget, *argc, *argv);
    fuzzsupport::formEveryTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeadBytes || size > 4096) {
        return -1;
    }
    fuzzsupport::beginInput(size);
    // The reply is the input's: any marker, any length.
    fuzzsupport::sent(fuzzsupport::Sent::MalformedReply);
    const Handler& handler = kHandlers[data[0] % kHandlerCount];
    const std::uint8_t trouble = data[1];
    const std::uint8_t markerChoice = data[2] % (kPayloadAsItIs + 1);
    std::vector<std::uint8_t> bytes(data + kHeadBytes, data + size);
    if (markerChoice < kPayloadAsItIs && bytes.size() >= 2) {
        bytes[0] = static_cast<std::uint8_t>(kMarkers[markerChoice] & 0xFF);
        bytes[1] = static_cast<std::uint8_t>(kMarkers[markerChoice] >> 8);
    }
    const std::uint8_t* payload = bytes.data();
    const std::size_t count = bytes.size();
    // The library's size is honest; a lying one (more than the elements hold) only for the
    // reader's own check.
    const std::uint32_t claimed =
        static_cast<std::uint32_t>(count) + ((trouble & 1) ? (trouble >> 1) + 4u : 0u);
    readAllWords(Reply(0x2F0, payload, count, claimed),
                 static_cast<std::uint32_t>((count + 3) / 4 * 4));
    const auto honest =
        std::make_shared<Reply>(0x2F0, payload, count, static_cast<std::uint32_t>(count));
    try {
        const std::string taken = handler.feed(honest);
        fuzzsupport::passedFirstCheck(std::string(handler.name) + ": " + taken);
    } catch (const fuzzsupport::DesignedStopReached&) {
        // A protocol violation the handler stops on by design: the input ends here.
    }
    fuzzsupport::endInput();
    return 0;
}
