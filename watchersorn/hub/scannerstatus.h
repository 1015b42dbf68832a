// The scanner-status hub: the scanner object the controller side talks to, and the fan-out of
// scanner notifications from the size detection to the controller's scanner clients.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "active_object.h"
#include "controller/iscannerstatus.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"

namespace zyn::tamsel::pelk_davix {

class SornScannerSizeDetection;

class ScannerStatus final : public IScannerStatus,
                            public IScannerStatusClient,
                            public SornPart<ScannerStatus> {
public:
    static constexpr const std::string& NAME = part_name::ScannerStatus;

    explicit ScannerStatus(WatcherSornPartContainer* container);
    ~ScannerStatus() override;

    // IScannerStatus. On a hub kept after the module terminated, every row but the refusals is
    // dropped with a level-1 trace that names it.
    // Posted: the client joins the list in its own job (a client may stand twice); an empty
    // client is ignored.
    void registerClient(const std::string& clientName,
                        std::shared_ptr<IScannerStatusClient> client) override;
    // Refused: fatal.
    void initialize(std::shared_ptr<iface::IReference> initializationClient) override;
    void reset() override;
    // Passed to the size detection on the caller's thread, when the module has one.
    void resumeAdfSizeDetection(const std::string& clientName) override;
    void stopAdfSizeDetection(const std::string& clientName) override;

    // IScannerStatusClient: active-object thread only; every client hears the call, in
    // registration order, before it returns.
    void scanMediaInfoChanged(pelki::ScanMediaInfo info) override;
    void adfCoverStateChanged(pelki::AdfCoverState state) override;

    // WatcherSornPart.
    // Hands the hub to the connector, which calls its IScannerStatus operations from then on.
    void hox2_register(const Completion& completion) override;
    // Any thread, when the module terminates: the connector no longer holds the hub.
    void withdrawFromConnector();
    void hox2_prepare(const Completion& completion) override;
    // Drops every client.
    void hox2_stop(const Completion& completion) override;
    void onSessionOpened() override;
    void onSessionClosing() override;

private:
    struct InnerData {
        std::vector<std::shared_ptr<IScannerStatusClient>> mClients;  // registration order
    };

    template <typename Notify>
    void forEachClient(Notify notify);
    void toSizeDetection(const char* row,
                         void (SornScannerSizeDetection::*operation)(const std::string&),
                         const std::string& clientName);

    ao::Inner<InnerData> mInner;
    std::atomic<bool> mHandedToConnector{false};
};

}  // namespace zyn::tamsel::pelk_davix
