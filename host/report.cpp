#include "report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

#include "connector/testing.h"
#include "describe.h"
#include "pelki/testing.h"
#include "systemconfig/testing.h"
#include "tavi/testing.h"
#include "timeservice/testing.h"
#include "uqi/testing.h"
#include "wexi/testing.h"
#include "zeti/testing.h"

namespace sornhost {
namespace {

namespace ct = zyn::tamsel::pelk_davix::connector_testing;

const char* stateName(sim::RequestState state) {
    switch (state) {
        case sim::RequestState::Pending:
            return "pending";
        case sim::RequestState::Answered:
            return "answered";
        case sim::RequestState::Failed:
            return "failed";
    }
    return "?";
}

std::string requestHead(const sim::Request& request) {
    return "request " + request.session + ": " + describeRequest(request);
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

namespace {

// Ids in lines of 16: the first line is `head` and its ids, the others are continuation lines.
void printIds(std::ostream& out, const std::string& head, const std::vector<std::uint32_t>& ids) {
    const std::size_t kPerLine = 16;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i == 0) {
            out << head << " ";
        } else if (i % kPerLine == 0) {
            out << "\n   ";
        } else {
            out << " ";
        }
        out << hexNumber(ids[i]);
    }
    if (!ids.empty()) {
        out << "\n";
    }
}

}  // namespace

Reporter::Reporter(std::ostream& out, bool bytes) : mOut(out), mBytes(bytes) {
    sim::Engine::instance().setRequestListener(
        [sends = mDeliverySends](const sim::Request& request) {
            if (sim::Engine::instance().isDeliveryThread()) {
                std::lock_guard<std::mutex> lock(sends->mutex);
                sends->seqs.insert(request.seq);
            }
        });
}

Reporter::~Reporter() {
    sim::Engine::instance().setRequestListener({});
}

void Reporter::report() {
    reportSessions();
    reportRequests();
    reportStartupRequests();
    reportTimers();
    reportConnector();
    reportNew("config: ", zyn::iface::systemconfig::testing::writes(), mConfigWrites);
    reportNew("controller services: ", zyn::iface::tavi::testing::serviceCalls(), mServiceCalls);
    reportDeviceManagement();
    reportServices();
    reportServiceClients();
    reportLines("system log: ", mSystemLog.take());
    reportLines("event ", mSystemLog.takeEvents());
    reportLines("", mStatus->take());
    reportLines("", mScanner->take());
    reportLines("", mInitialization->take());
    reportLines("", mAsyncResult->take());
    reportLines("", mCompletions->take());
    reportLines("", mRebootServer->take());
    mOut.flush();
}

void Reporter::reportServices() {
    const std::vector<std::uint64_t> done = zyn::iface::wexi::testing::doneOrder();
    for (std::size_t i = mLoggingDone; i < done.size(); ++i) {
        mOut << "logging request " << done[i] << ": done\n";
    }
    mLoggingDone = done.size();
    const auto listeners = zyn::iface::Zeti::testing::listeners();
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        const int before = i < mAcknowledged.size() ? mAcknowledged[i] : 0;
        for (int n = before; n < listeners[i].acknowledged; ++n) {
            mOut << "power control: acknowledged by " << listeners[i].name << "\n";
        }
    }
    mAcknowledged.clear();
    for (const auto& listener : listeners) {
        mAcknowledged.push_back(listener.acknowledged);
    }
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
        std::vector<std::uint32_t> added;
        for (std::uint32_t subUnit : now.subUnits) {
            auto it = std::find(gone.begin(), gone.end(), subUnit);
            if (it != gone.end()) {
                gone.erase(it);
            } else {
                added.push_back(subUnit);
            }
        }
        // Below its "session opened" line a session's name goes without saying.
        printIds(mOut, isNew ? indent + "subscribed:" : "subscribed " + now.name + ":", added);
        // Closing a session ends its subscriptions; only the close is worth a line then.
        if (now.open) {
            printIds(mOut, "unsubscribed " + now.name + ":", gone);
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

namespace {

// The order in which one report prints its requests. The module sends on two threads at once:
// the active object, and the session library's thread when a reply leads to the next request.
// What does not change from run to run is the order in which each thread sends, and on the
// session library's thread the order within each session. The report therefore prints first the
// requests of other threads (the active object), in the order sent, and then those the session
// library's thread sent, by session (in the order the sessions were opened) and in the order sent.
std::vector<sim::Request> inReportOrder(std::vector<sim::Request> requests,
                                        const std::vector<sim::SessionInfo>& sessions,
                                        const std::set<std::uint64_t>& sentOnDeliveryThread) {
    std::map<std::string, std::size_t> sessionRank;
    for (const sim::SessionInfo& session : sessions) {
        sessionRank.emplace(session.name, sessionRank.size());
    }
    const auto rank = [&](const sim::Request& r) {
        if (sentOnDeliveryThread.count(r.seq) == 0) {
            return std::make_tuple(0, std::size_t{0}, r.seq);
        }
        const auto session = sessionRank.find(r.session);
        return std::make_tuple(
            1, session == sessionRank.end() ? sessionRank.size() : session->second, r.seq);
    };
    std::sort(requests.begin(), requests.end(),
              [&](const sim::Request& a, const sim::Request& b) { return rank(a) < rank(b); });
    return requests;
}

}  // namespace

void Reporter::reportRequests() {
    std::vector<sim::Request> changed;
    for (const sim::Request& request : sim::Engine::instance().requests()) {
        auto printed = mRequests.find(request.seq);
        if (printed == mRequests.end() || printed->second != request.state) {
            changed.push_back(request);
        }
    }
    std::set<std::uint64_t> sentOnDeliveryThread;
    {
        std::lock_guard<std::mutex> lock(mDeliverySends->mutex);
        sentOnDeliveryThread = mDeliverySends->seqs;
    }
    for (const sim::Request& request : inReportOrder(
             std::move(changed), sim::Engine::instance().sessions(), sentOnDeliveryThread)) {
        auto printed = mRequests.find(request.seq);
        if (printed != mRequests.end()) {
            mOut << requestHead(request) << ": now " << stateName(request.state);
            printReply(request, ": ");
            printed->second = request.state;
            continue;
        }
        mOut << requestHead(request) << "\n";
        if (mBytes) {
            mOut << "  bytes: " << requestBytes(request) << "\n";
        }
        if (request.state == sim::RequestState::Answered && request.autoAnswered) {
            mOut << "  answered from settings";
        } else if (request.scripted) {
            mOut << "  " << stateName(request.state) << " by rule";
        } else {
            mOut << "  " << stateName(request.state);
        }
        printReply(request, ": ");
        mRequests[request.seq] = request.state;
    }
}

// The end of an outcome line: the reply, when there is one, and its bytes below.
void Reporter::printReply(const sim::Request& request, const char* separator) {
    if (request.state != sim::RequestState::Answered) {
        mOut << "\n";
        return;
    }
    mOut << separator << describeReply(request) << "\n";
    if (mBytes) {
        mOut << "  reply bytes: " << hexBytes(request.reply) << "\n";
    }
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

// A timer that expired and the one its expiry started are both printed: the ended first.
void Reporter::reportTimers() {
    std::map<std::uint32_t, std::string> now;
    for (const auto& timer : zyn::iface::timeservice::testing::pendingTimers()) {
        now[timer.id] = timer.name;
    }
    for (const auto& [id, name] : mTimers) {
        if (now.count(id) == 0) {
            mOut << "timer ended: " << name << "\n";
        }
    }
    for (const auto& timer : zyn::iface::timeservice::testing::pendingTimers()) {
        if (mTimers.count(timer.id) == 0) {
            mOut << "timer armed: " << timer.name << " (" << timer.milliseconds << " ms)\n";
        }
    }
    mTimers = std::move(now);
}

void Reporter::reportNew(const char* prefix, const std::vector<std::string>& all,
                         std::size_t& printed) {
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(printed, all.size())),
                                   all.end());
    for (std::string& line : fresh) {
        line = withValueNames(line);
    }
    for (const std::string& line : foldCountingRuns(fresh)) {
        mOut << prefix << line << "\n";
    }
    printed = all.size();
}

void Reporter::reportConnector() {
    const std::vector<std::string> kept = ct::calls();
    const std::uint64_t count = ct::callCount();
    const std::uint64_t fresh = count - std::min(mConnectorCalls, count);
    const std::uint64_t shown = std::min<std::uint64_t>(fresh, kept.size());
    if (fresh > shown) {
        mOut << "connector: " << fresh - shown << " calls not kept by the record\n";
    }
    std::size_t printed = kept.size() - static_cast<std::size_t>(shown);
    reportNew("connector: ", kept, printed);
    mConnectorCalls = count;
}

void Reporter::reportDeviceManagement() {
    namespace pt = zyn::iface::pelki::testing;
    const std::vector<pt::ReportedError> errors = pt::reportedErrors();
    for (std::size_t i = mDeviceErrors; i < errors.size(); ++i) {
        const zyn::iface::pelki::Error& error = errors[i].error;
        mOut << "device management error from " << errors[i].source << ": type " << error.getType()
             << " at " << error.getMri() << " code " << error.getCode() << "\n";
    }
    mDeviceErrors = errors.size();
}

namespace {

// Each client of a service as it connects and disconnects; `printed` is what was printed so far.
template <typename ClientInfo>
void reportClients(std::ostream& out, const char* service, const std::vector<ClientInfo>& clients,
                   std::vector<bool>& printed) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (i >= printed.size()) {
            out << service << " client connected: " << clients[i].name << "\n";
            printed.push_back(true);
        }
        if (printed[i] && !clients[i].connected) {
            out << service << " client disconnected: " << clients[i].name << "\n";
            printed[i] = false;
        }
    }
}

}  // namespace

void Reporter::reportServiceClients() {
    reportClients(mOut, "controller services", zyn::iface::tavi::testing::clients(), mTavClients);
    reportClients(mOut, "access service", zyn::iface::uqi::testing::clients(), mUqClients);
}

void Reporter::reportLines(const char* prefix, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        mOut << prefix << line << "\n";
    }
}

}  // namespace sornhost
