// Engine reports: asks the engine, on the part's start-up channel, to generate its reports, and
// answers each request once when the engine says it did (success) or could not (failure).
#pragma once

#include <deque>
#include <functional>

#include "active_object.h"
#include "frame/part_names.h"
#include "frame/watchersornpart.h"

namespace zyn::tamsel::pelk_davix {

class EngineReports final : public SornPart<EngineReports> {
public:
    static constexpr const std::string& NAME = part_name::EngineReports;
    using Callback = std::function<void()>;

    explicit EngineReports(WatcherSornPartContainer* container);
    ~EngineReports();

    // Any thread: posts the request. One of the two is called once, on the active object.
    void generateEngineReports(const Callback& success, const Callback& failure);

    // The engine's answer, on the session library's thread: answers the oldest request.
    void onEngineReportsGenerated(bool generated) override;
    void onSessionOpened() override {}
    // Requests still waiting then get no answer from the engine: they are answered as failed.
    void onSessionClosing() override;

private:
    struct Pending {
        Callback success;
        Callback failure;
    };
    struct InnerData {
        // The requests sent and not yet answered, oldest first; the engine answers in order.
        std::deque<Pending> pending;
    };

    void reportsGenerated(bool generated);

    ao::Inner<InnerData> mInner;
};

}  // namespace zyn::tamsel::pelk_davix
