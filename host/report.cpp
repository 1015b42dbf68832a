#include "report.h"

#include <algorithm>
#include <cstdio>

#include "connector/testing.h"

namespace sornhost {
namespace {

namespace ct = zyn::tamsel::pelk_davix::connector_testing;

// The setting request format the engine's store answers (only inquiries and updates of the
// setting class are ever answered from it).
constexpr std::uint16_t kInquiryId = 0x2F0;  // and 0x2F1; updates are 0x3F0 and 0x3F1
constexpr std::uint16_t kRequestMarker = 0xFFFD;
constexpr std::uint16_t kInquiryMarker = 0xFFFF;
constexpr std::uint16_t kUpdateMarker = 0xFFFE;
constexpr std::uint16_t kOkMarker = 0xFFFF;
constexpr std::uint16_t kErrorMarker = 0xFFF0;
constexpr std::size_t kSettingHeadSize = 20;
constexpr std::size_t kUpdateValueOffset = 24;

const char* stateName(sim::RequestState state) {
    switch (state) {
        case sim::RequestState::Pending: return "pending";
        case sim::RequestState::Answered: return "answered";
        case sim::RequestState::Failed: return "failed";
    }
    return "?";
}

std::string requestHead(const sim::Request& request) {
    return "request " + request.session + " class " + hexNumber(request.messageClass) + " id " +
           hexNumber(request.messageId);
}

}  // namespace

std::string hexNumber(std::uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(number));
    return text;
}

std::string hexBytes(const sim::Bytes& bytes) {
    if (bytes.empty()) {
        return "(none)";
    }
    std::string text;
    for (std::uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(byte));
        text += (text.empty() ? "" : " ") + std::string(digits);
    }
    return text;
}

Reporter::Reporter(std::ostream& out, const std::vector<Setting>& settings) : mOut(out) {
    for (const Setting& setting : settings) {
        mSettings[setting.address] = setting.value;
    }
}

void Reporter::report() {
    reportSessions();
    reportRequests();
    reportStartupRequests();
    reportConnector();
    mOut.flush();
}

void Reporter::reportSessions() {
    const std::vector<sim::SessionInfo> sessions = sim::Engine::instance().sessions();
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const sim::SessionInfo& now = sessions[i];
        const bool isNew = i >= mSessions.size();
        const sim::SessionInfo before =
            isNew ? sim::SessionInfo{now.name, true, false, "", {}} : mSessions[i];
        // Lines about a session just opened are indented below its "session opened" line.
        const std::string indent = isNew ? "  " : "";
        if (isNew) {
            mOut << "session opened: " << now.name << "\n";
        }
        std::vector<std::uint32_t> gone = before.subUnits;
        for (std::uint32_t subUnit : now.subUnits) {
            auto it = std::find(gone.begin(), gone.end(), subUnit);
            if (it != gone.end()) {
                gone.erase(it);
            } else {
                mOut << indent << "subscribed " << now.name << ": " << hexNumber(subUnit) << "\n";
            }
        }
        for (std::uint32_t subUnit : gone) {
            mOut << "unsubscribed " << now.name << ": " << hexNumber(subUnit) << "\n";
        }
        if (now.startupSubscribed && !before.startupSubscribed) {
            mOut << indent << "start-up channel: " << now.startupName << "\n";
        }
        if (!now.open && before.open) {
            mOut << "session closed: " << now.name << "\n";
        }
    }
    mSessions = sessions;
}

void Reporter::reportRequests() {
    for (const sim::Request& request : sim::Engine::instance().requests()) {
        auto printed = mRequests.find(request.seq);
        if (printed != mRequests.end()) {
            if (printed->second != request.state) {
                mOut << requestHead(request) << ": now " << stateName(request.state) << "\n";
                printed->second = request.state;
            }
            continue;
        }
        mOut << requestHead(request) << " size " << request.size << ": "
             << (request.confidential ? "<confidential>" : hexBytes(request.bytes)) << "\n";
        if (request.state == sim::RequestState::Answered && request.autoAnswered) {
            mOut << "  answered from settings: " << hexBytes(settingsReply(request)) << "\n";
        } else {
            mOut << "  " << stateName(request.state) << "\n";
        }
        mRequests[request.seq] = request.state;
    }
}

sim::Bytes Reporter::settingsReply(const sim::Request& request) {
    // The engine's rules (sorni/engine.h), applied to the host's copy of the store in the order
    // the requests were sent: a malformed setting request gets the error marker, an inquiry the
    // stored value, an update writes its value.
    const sim::Bytes& b = request.bytes;
    const sim::Bytes error = sim::words({kErrorMarker});
    const bool inquiry = (request.messageId & ~1u) == kInquiryId;
    const std::uint16_t addressBytes = sim::wordAt(b, 1);
    const std::size_t count = addressBytes / 2;
    if (b.size() < kSettingHeadSize || sim::wordAt(b, 0) != kRequestMarker ||
        addressBytes % 2 != 0 || count < 1 || count > 4 ||
        sim::wordAt(b, 8) != (inquiry ? kInquiryMarker : kUpdateMarker)) {
        return error;
    }
    sim::Address address;
    for (std::size_t i = 0; i < count; ++i) {
        address.push_back(sim::wordAt(b, 2 + i));
    }
    if (inquiry) {
        auto stored = mSettings.find(address);
        if (stored == mSettings.end()) {
            return error;
        }
        sim::Bytes reply =
            sim::words({kOkMarker, static_cast<std::uint16_t>(stored->second.size())});
        reply.insert(reply.end(), stored->second.begin(), stored->second.end());
        return reply;
    }
    const std::size_t size = sim::wordAt(b, 9);
    if (b.size() < kUpdateValueOffset + size) {
        return error;
    }
    mSettings[address] = sim::Bytes(b.begin() + kUpdateValueOffset,
                                    b.begin() + kUpdateValueOffset + size);
    return sim::words({kOkMarker, 0});
}

void Reporter::reportStartupRequests() {
    for (const sim::StartupRequest& request : sim::Engine::instance().startupRequests()) {
        const std::string head =
            "start-up request " + request.subscription + ": " + sim::toString(request.kind);
        auto printed = mStartupRequests.find(request.seq);
        if (printed == mStartupRequests.end()) {
            mOut << head << "\n" << (request.answered ? "  answered" : "  pending") << "\n";
            mStartupRequests[request.seq] = request.answered;
        } else if (printed->second != request.answered) {
            mOut << head << ": now answered\n";
            printed->second = request.answered;
        }
    }
}

void Reporter::reportConnector() {
    const std::vector<std::string> calls = ct::calls();
    for (std::size_t i = mConnectorCalls; i < calls.size(); ++i) {
        mOut << "connector: " << calls[i] << "\n";
    }
    mConnectorCalls = calls.size();
}

}  // namespace sornhost
