#include "parts/logs/enginereports.h"

namespace zyn::tamsel::pelk_davix {

EngineReports::EngineReports(WatcherSornPartContainer* container)
    : SornPart(container, part_name::EngineReports), mInner(getActiveObject()) {
    PELK_TRACE(2, "%s", getPartName().c_str());
}

EngineReports::~EngineReports() = default;

void EngineReports::generateEngineReports(const Callback& success, const Callback& failure) {
    if (!onActiveObject(&EngineReports::generateEngineReports, success, failure)) {
        return;
    }
    PELK_TRACE(1, "Start generating engine reports");
    const auto& startup = getEngineStartup();
    // Expected before the connect phase or after the disconnect phase.
    if (!startup) {
        PELK_TRACE(1, "No engine session; request failed");
        failure();
        return;
    }
    mInner.get().pending.push_back({success, failure});
    startup->generateEngineReports();
}

void EngineReports::onEngineReportsGenerated(bool generated) {
    reportsGenerated(generated);
}

void EngineReports::reportsGenerated(bool generated) {
    if (!onActiveObject(&EngineReports::reportsGenerated, generated)) {
        return;
    }
    auto& pending = mInner.get().pending;
    // Expected: an answer repeated by the engine, or one after the requests were failed.
    if (pending.empty()) {
        PELK_TRACE(1, "Engine reports generated [%d] with no request waiting, ignored",
                   generated ? 1 : 0);
        return;
    }
    const Pending request = std::move(pending.front());
    pending.pop_front();
    PELK_TRACE(2, "Engine reports generated [%d]", generated ? 1 : 0);
    (generated ? request.success : request.failure)();
}

void EngineReports::onSessionClosing() {
    std::deque<Pending> pending;
    pending.swap(mInner.get().pending);
    for (const Pending& request : pending) {
        PELK_TRACE(1, "Engine session closing; engine reports request failed");
        request.failure();
    }
}

}  // namespace zyn::tamsel::pelk_davix
