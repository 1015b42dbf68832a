// The scanner-status hub: registration and fan-out order, refusals, the ADF controls without a
// size detection, and its place in the register and stop phases.
#include <future>

#include "connector/testing.h"
#include "frame/part_names.h"
#include "hub/scannerstatus.h"
#include "module_fixture.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

// Records every scanner notification with the client's name, and whether it arrived on the
// active-object thread.
class ScannerClient : public IScannerStatusClient {
public:
    // The log is borrowed from the fixture and shared by its clients, which makes the order
    // between different clients visible.
    ScannerClient(std::string name, std::shared_ptr<ao::IActiveObject> activeObject, EventLog* log)
        : mName(std::move(name)), mActiveObject(std::move(activeObject)), mLog(log) {}

    // Appends " OFF" when called on another thread. The expected texts do not contain it, so
    // comparing the log also checks the thread of each call.
    void scanMediaInfoChanged(pelki::ScanMediaInfo info) override {
        std::ostringstream text;
        text << mName << " " << info << (mActiveObject->isActiveObjectThread() ? "" : " OFF");
        mLog->add(text.str());
    }
    void adfCoverStateChanged(pelki::AdfCoverState state) override {
        std::ostringstream text;
        text << mName << " cover " << state
             << (mActiveObject->isActiveObjectThread() ? "" : " OFF");
        mLog->add(text.str());
    }

private:
    std::string mName;
    std::shared_ptr<ao::IActiveObject> mActiveObject;
    EventLog* mLog;
};

// A client that keeps nothing: the interface's empty defaults.
struct SilentClient : IScannerStatusClient {};

class ScannerStatusTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sorn = std::make_shared<TestSorn<ScannerStatus>>();
        hub = std::dynamic_pointer_cast<ScannerStatus>(sorn->get(part_name::ScannerStatus));
        activeObject = sorn->getActiveObject();
    }

    // Creates a new client object on each call. From the test thread the registration may still be
    // pending on return, so tests settle before they send a report.
    void registered(const std::string& name) {
        hub->registerClient(name, std::make_shared<ScannerClient>(name, activeObject, &log));
    }

    void onActiveObject(const std::function<void()>& f) { runOnActiveObject(activeObject, f); }

    // Reports differ just in the location; the rest is fixed and distinct, so a swapped slider
    // limit would show. info(1) is logged as "{location 1, media true, X 1-2, Z 3-4}".
    static pelki::ScanMediaInfo info(int location) {
        pelki::ScanMediaInfo i;
        i.setLocation(pelki::ScanMediaLocation{location});
        i.setMediaPresent(true);
        i.setSliderMinX(1);
        i.setSliderMaxX(2);
        i.setSliderMinZ(3);
        i.setSliderMaxZ(4);
        return i;
    }

    std::shared_ptr<Sorn> sorn;
    std::shared_ptr<ScannerStatus> hub;
    std::shared_ptr<ao::IActiveObject> activeObject;
    EventLog log;
};

TEST_F(ScannerStatusTest, EveryReportReachesEachClientInRegistrationOrderOnTheActiveObject) {
    // Nothing registered yet: a report reaches nobody.
    onActiveObject([&] { hub->scanMediaInfoChanged(info(0)); });
    registered("a");
    registered("b");
    // A second object that logs under the same name "a", so the third entry of each fan-out comes
    // from the third registration and not from the first client being called twice.
    hub->registerClient("a again", std::make_shared<ScannerClient>("a", activeObject, &log));
    hub->registerClient("silent", std::make_shared<SilentClient>());
    settle();
    // Both reports are sent within one job. The log shows a, b, a for the media report before a,
    // b, a for the cover: one fan-out is complete before the next begins.
    onActiveObject([&] {
        hub->scanMediaInfoChanged(info(1));
        hub->adfCoverStateChanged(pelki::AdfCoverState{2});
    });
    const std::string report = "{location 1, media true, X 1-2, Z 3-4}";
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"a " + report, "b " + report, "a " + report,
                                                       "a cover 2", "b cover 2", "a cover 2"}));
    // Four registrations but three log entries per report: the silent client is registered and
    // called like the others, and the empty defaults record nothing.
    EXPECT_EQ(capture->tracesContaining("Client registered: ").size(), 4u);
}

TEST_F(ScannerStatusTest, AnEmptyClientIsIgnoredWithAWarning) {
    hub->registerClient("nobody", nullptr);
    registered("a");
    settle();
    onActiveObject([&] { hub->scanMediaInfoChanged(info(0)); });
    EXPECT_EQ(capture->tracesContaining("Empty scanner client ignored: nobody").size(), 1u);
    // The single trace belongs to "a": the refused client is not reported as registered.
    EXPECT_EQ(capture->tracesContaining("Client registered").size(), 1u);
    EXPECT_EQ(log.entries(), std::vector<std::string>{"a {location 0, media true, X 1-2, Z 3-4}"});
}

// The container holds the hub alone, so there is no size detection to pass the request to. The
// post counter stays the same, which shows that no job is queued for it either.
TEST_F(ScannerStatusTest, AdfControlsWithoutASizeDetectionDoNothing) {
    const std::uint64_t posts = ao::testing::postCount();
    hub->stopAdfSizeDetection("a");
    hub->resumeAdfSizeDetection("a");
    EXPECT_EQ(ao::testing::postCount(), posts);
}

TEST_F(ScannerStatusTest, RegisterHandsTheHubToTheConnectorAndStopDropsEveryClient) {
    sorn->registerModule([] {});
    settle();
    EXPECT_EQ(connector_testing::scannerStatus().get(), static_cast<IScannerStatus*>(hub.get()));
    registered("before");
    settle();
    // Drops "before" from the list. The hub stays usable afterwards: "after" is registered once
    // the stop is done and is the one client that hears the report.
    sorn->stopModule([] {});
    settle();
    registered("after");
    settle();
    onActiveObject([&] { hub->scanMediaInfoChanged(info(2)); });
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{"after {location 2, media true, X 1-2, Z 3-4}"}));
}

using ScannerStatusDeathTest = ScannerStatusTest;

// This hub refuses initialize() and reset() outright, and a report from the test thread ends the
// process instead of being posted. Each EXPECT_DEATH runs in its own child process, so three fatal
// calls fit into one test.
TEST_F(ScannerStatusDeathTest, InitializeResetAndAFanOutOffTheActiveObjectAreFatal) {
    EXPECT_DEATH(hub->initialize(nullptr),
                 "No initialization allowed for scanner connected via Sorn");
    EXPECT_DEATH(hub->reset(), "No initialization allowed for scanner connected via Sorn");
    EXPECT_DEATH(hub->scanMediaInfoChanged(info(0)),
                 "Illegal access: active object thread required");
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
