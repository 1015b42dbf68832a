// Original-size detection driven through the simulated engine: the three scan locations, the
// hold-back until plug and play is done, the ADF poll run with its replies, errors and timer, the
// clients' stop and resume, and how a run ends with a reset or the session.
#include <future>
#include <sstream>

#include "ao/testing.h"
#include "hub/printerstatus.h"
#include "hub/scannerstatus.h"
#include "module_fixture.h"
#include "paperformat/testing.h"
#include "parts/identity/engineinfo.h"
#include "parts/pnp/sorn_pnp.h"
#include "parts/scanner/sorn_scannersizedetection.h"
#include "systemconfig/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace ts = zyn::iface::timeservice::testing;
namespace aot = zyn::iface::ao::testing;
using sim::Bytes;

// Address words as an inquiry carries them from word 2 on. This one has three words and the
// slider's has four, so word 1 of the inquiry, the address length in bytes, is 6 for one and 8 for
// the other.
const sim::Address kSmallLargeAddress = {0x1, 0x2, 0x4};
const sim::Address kSliderAddress = {0x2, 0x1, 0x2, 0x0};
const char* const kSession = "PelkSornScannerSizeDetection";
// The leading blank belongs to the name, and adfTimers() compares the whole string.
const char* const kTimerName = " Adf Paper Size Detection";

// Sub-units that send the original-detected events. Their numbers do not follow the reported
// locations: 0x243 is reported as location 1, 0x244 as location 0 and 0x245 as location 2.
constexpr std::uint32_t kPlaten = 0x243;
constexpr std::uint32_t kAdf = 0x244;
constexpr std::uint32_t kSecond = 0x245;

// The value of the small/large setting: byte 0 bit 4 marks a large original.
Bytes smallLargeValue(bool large) {
    // The value is 20 bytes long, which must agree with the length word that smallLargeReply()
    // puts in front of it.
    Bytes value(20, 0);
    value[0] = large ? 0x10 : 0x00;
    return value;
}

Bytes concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Replies as the engine sends them.
Bytes smallLargeReply(bool large) {
    // A good reply is the marker word 0xFFFF, the length of the value in bytes, then the value
    // itself. The part checks both the length word and the bytes that really follow.
    return concat(sim::words({0xFFFF, 20}), smallLargeValue(large));
}
Bytes sliderReply(std::uint16_t position) {
    // The length word counts bytes, so the single position word gives 2.
    return sim::words({0xFFFF, 2, position});
}
// Any test that sends this expects the marker to turn up in the trace as "Got error 0xfff0". No
// value follows, hence length 0.
const Bytes kErrorReply = sim::words({0xFFF0, 0});

std::string text(const pelki::ScanMediaInfo& info) {
    std::ostringstream out;
    out << info;
    return out.str();
}

// Indexed by location. These are the reports for "no original", which carry the full default range
// rather than an empty one.
const std::string kDefaultEmpty[3] = {"{location 0, media false, X 1397-4320, Z 1397-2970}",
                                      "{location 1, media false, X 1397-4320, Z 1397-2970}",
                                      "{location 2, media false, X 1397-4320, Z 1397-2970}"};
// An original lies in the ADF but its size could not be read: the media flag is true while the
// range stays the default.
const std::string kAdfDefaultPresent = "{location 0, media true, X 1397-4320, Z 1397-2970}";

// Records every report, and whether one came off the active-object thread.
class ReportLog : public IScannerStatusClient {
public:
    explicit ReportLog(std::shared_ptr<ao::IActiveObject> activeObject)
        : mActiveObject(std::move(activeObject)) {}
    void scanMediaInfoChanged(pelki::ScanMediaInfo info) override {
        // The suffix makes a report from a wrong thread differ from every expected string, so each
        // comparison of reports checks the thread as well.
        mLog.add(text(info) + (mActiveObject->isActiveObjectThread() ? "" : " OFF THREAD"));
    }
    // Returns the reports since the previous call and empties the log, so an expectation covers
    // just the steps in between. The copy and the clearing are two separate calls, which is why
    // the tests settle first.
    std::vector<std::string> take() {
        auto entries = mLog.entries();
        mLog.clear();
        return entries;
    }

private:
    std::shared_ptr<ao::IActiveObject> mActiveObject;
    EventLog mLog;
};

using ScannerSorn =
    TestSorn<PrinterStatus, ScannerStatus, EngineInfo, SornPnP, SornScannerSizeDetection>;

// Runs the part together with the real hub and plug and play parts against the simulated engine. A
// test injects events or answers inquiries, calls settle() to let the work finish, then looks at
// the reports, the requests sent and the pending timers.
class ScannerSizeTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The recorded size lookups outlive a single test, so they are cleared here and again in
        // TearDown().
        zyn::iface::davix::testing::reset();
        sim::Engine& engine = sim::Engine::instance();
        engine.setProductName("QRN L99");  // not in the product tables: no identity inquiries
        // These two settings are the baseline for automatic answers: a large original with the
        // slider at 2000 is reported as X 3040-4320, Z 1980-2020.
        setOriginal(true);
        setSlider(2000);
        sorn = std::make_shared<ScannerSorn>();
        hub = std::dynamic_pointer_cast<ScannerStatus>(sorn->get(ScannerStatus::NAME));
        pnp = std::dynamic_pointer_cast<SornPnP>(sorn->get(SornPnP::NAME));
        detection = std::dynamic_pointer_cast<SornScannerSizeDetection>(
            sorn->get(SornScannerSizeDetection::NAME));
        activeObject = sorn->getActiveObject();
        reports = std::make_shared<ReportLog>(activeObject);
        // Registered before any phase runs, so the log also holds what the part reports while it
        // is being prepared.
        hub->registerClient("test", reports);
    }

    void TearDown() override {
        // Some tests never connect and one closes the session itself; the flag keeps the
        // disconnect phase from running without a session.
        if (connected) {
            disconnectPhase(*sorn);
        }
        // A stop that is still blocked here would mean that the end of a run failed to wake it.
        EXPECT_EQ(aot::waitingThreads(activeObject), 0u);
        PlatformTest::TearDown();
        zyn::iface::davix::testing::reset();
    }

    static void setOriginal(bool large) {
        // Changes what the engine will answer from now on. A running poll notices it at its next
        // inquiry, so tests follow this with nextCycle().
        sim::Engine::instance().setSetting(kSmallLargeAddress, smallLargeValue(large));
    }
    static void setSlider(std::uint16_t position) {
        sim::Engine::instance().setSetting(kSliderAddress, sim::words({position}));
    }

    void connect() {
        connectPhase(*sorn);
        connected = true;
    }
    // The engine's complete status and the hub's configure request let plug and play finish.
    void finishPlugAndPlay() {
        sim::Engine::instance().injectEvent(0x20, sim::words({1, 0}));
        // Needs connect() first. Until both this request and the status event above have arrived,
        // original-detected events are held back.
        pnp->configureEngine([] {});
        settle();
    }
    void ready() {
        connect();
        finishPlugAndPlay();
        // Discards whatever was reported on the way, so that a test starts with an empty log.
        reports->take();
    }

    static void orgsize(std::uint32_t suid, std::uint16_t present, std::uint16_t code = 0,
                        std::uint16_t orientation = 0) {
        // The payload is four words: presence, size code, orientation and a last word left at 0.
        // ADF tests leave out code and orientation because the size there comes from the
        // inquiries.
        sim::Engine::instance().injectEvent(suid, sim::words({present, code, orientation, 0}));
    }

    // The requests the part sent, in order.
    static std::vector<sim::Request> adfRequests() {
        std::vector<sim::Request> found;
        // Other parts talk to the same engine, so the session name picks out this part's requests.
        // The list is cumulative, also across a reconnect: a full cycle adds two entries.
        for (const auto& request : sim::Engine::instance().requests()) {
            if (request.session == kSession) {
                found.push_back(request);
            }
        }
        return found;
    }
    static std::vector<sim::Request> pendingAdfRequests() {
        std::vector<sim::Request> found;
        for (const auto& request : adfRequests()) {
            if (request.state == sim::RequestState::Pending) {
                found.push_back(request);
            }
        }
        return found;
    }
    // Answers the one pending request, which must be of `address`.
    void answerPending(const sim::Address& address, const Bytes& reply) {
        const auto pending = pendingAdfRequests();
        // A fatal assertion leaves just this helper, not the calling test, which then carries on
        // without the reply having been sent.
        ASSERT_EQ(pending.size(), 1u);
        for (std::size_t i = 0; i < address.size(); ++i) {
            // Words 0 and 1 of the inquiry are a fixed word and the address length; the address
            // starts at word 2. The check makes sure that a reply is not given to the wrong one of
            // the two inquiries.
            ASSERT_EQ(sim::wordAt(pending[0].bytes, 2 + i), address[i]);
        }
        sim::Engine::instance().answer(pending[0].seq, reply);
        settle();
    }

    // A run whose first inquiry waits for an answer by hand, with client A resumed.
    void inquiringRun() {
        ready();
        // Switched off after ready() and before the event, so that the run starts normally but its
        // small/large inquiry stays pending.
        sim::Engine::instance().setAutoAnswer(false);
        detection->resumeAdfSizeDetection("A");
        orgsize(kAdf, 1);
        settle();
    }
    // Client A's stop on a thread of its own, once it waits on the active object.
    std::future<void> stopWaitingInBackground() {
        // The stop blocks until the cycle ends, and the cycle ends when the test answers, so both
        // cannot happen on one thread. The caller has to keep the future: the destructor of a
        // future from std::async waits for the task.
        auto stopped =
            std::async(std::launch::async, [this] { detection->stopAdfSizeDetection("A"); });
        // Without this wait the test could answer or resume before the stop has begun to block,
        // and would then check a different case.
        EXPECT_TRUE(aot::waitUntilWaiting(activeObject, 1));
        return stopped;
    }
    // Answers the cycle's two inquiries.
    void finishCycle() {
        // The order is fixed: the slider inquiry is sent after the small/large reply has been
        // accepted, so it does not exist before the first call returns.
        answerPending(kSmallLargeAddress, smallLargeReply(true));
        answerPending(kSliderAddress, sliderReply(2000));
    }

    static std::size_t adfTimers() {
        std::size_t count = 0;
        for (const auto& timer : ts::pendingTimers()) {
            count += timer.name == kTimerName ? 1 : 0;
        }
        return count;
    }
    void nextCycle() {
        // Moves the simulated clock by exactly one poll interval, which fires the timer; settle()
        // then lets the inquiries it causes go out, and be answered if automatic answers are on.
        ts::advance(SornScannerSizeDetection::kAdfPollMilliseconds);
        settle();
    }

    std::shared_ptr<ScannerSorn> sorn;
    std::shared_ptr<ScannerStatus> hub;
    std::shared_ptr<SornPnP> pnp;
    std::shared_ptr<SornScannerSizeDetection> detection;
    std::shared_ptr<ao::IActiveObject> activeObject;
    std::shared_ptr<ReportLog> reports;
    // Read by TearDown(). A test that closes the session itself must set it back to false.
    bool connected = false;
};

TEST_F(ScannerSizeTest, PrepareReportsLocationsTwoZeroAndOneEmptyWithTheDefaultRange) {
    settle();
    sorn->prepareModule([] {});
    settle();
    // The log has been filling since SetUp(), so the exact match also shows that nothing was
    // reported before the prepare phase.
    EXPECT_EQ(reports->take(),
              (std::vector<std::string>{kDefaultEmpty[2], kDefaultEmpty[0], kDefaultEmpty[1]}));
}

TEST_F(ScannerSizeTest, EventsBeforePlugAndPlayIsDoneRunInOrderWhenItCompletes) {
    connect();
    orgsize(kPlaten, 1, 0x02, 0);
    orgsize(kSecond, 0);
    settle();
    EXPECT_TRUE(reports->take().empty());
    finishPlugAndPlay();
    // Both events come out once each and in the order of arrival, location 1 before location 2.
    EXPECT_EQ(reports->take(),
              (std::vector<std::string>{"{location 1, media true, X 2100-2100, Z 2970-2970}",
                                        kDefaultEmpty[2]}));
}

TEST_F(ScannerSizeTest, EventsHeldBackAreDroppedByAReset) {
    connect();
    orgsize(kPlaten, 1, 0x02, 0);
    settle();
    // The reset comes while the event is still held back. Finishing plug and play afterwards would
    // release it if the reset had not discarded it.
    pnp->unconfigureEngine([] {});
    finishPlugAndPlay();
    EXPECT_TRUE(reports->take().empty());
}

TEST_F(ScannerSizeTest, LocationsOneAndTwoReportEachEventAsItComes) {
    struct Case {
        std::uint32_t suid;
        std::uint16_t present, code, orientation;
        std::string report;
        std::size_t lookups;
    };
    // Code 0x02 gives 2100 by 2970, and orientation 1 swaps the two. Code 0x7F yields no fixed
    // size, so the default range is reported with the media flag still true.
    const Case cases[] = {
        {kPlaten, 1, 0x02, 0, "{location 1, media true, X 2100-2100, Z 2970-2970}", 1},
        {kPlaten, 1, 0x02, 1, "{location 1, media true, X 2970-2970, Z 2100-2100}", 1},
        {kPlaten, 1, 0x7F, 0, "{location 1, media true, X 1397-4320, Z 1397-2970}", 1},
        // No original: neither the code nor the orientation is read.
        {kPlaten, 0, 0x02, 7, kDefaultEmpty[1], 0},
        // The looked-up size does not matter at location 2.
        {kSecond, 1, 0x02, 0, "{location 2, media true, X 1397-4320, Z 1397-2970}", 1},
        {kSecond, 0, 0, 0, kDefaultEmpty[2], 0},
    };
    ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        // Clears the lookups of the previous row, so the count below belongs to this event alone.
        zyn::iface::davix::testing::reset();
        orgsize(c.suid, c.present, c.code, c.orientation);
        settle();
        EXPECT_EQ(reports->take(), std::vector<std::string>{c.report});
        const auto lookups = zyn::iface::davix::testing::lookups();
        // Fatal on a mismatch, because lookups[0] is read next.
        ASSERT_EQ(lookups.size(), c.lookups);
        if (c.lookups == 1) {
            EXPECT_EQ(lookups[0].size,
                      zyn::iface::davix::DavixSize(c.code, c.orientation == 0, false, false, true));
        }
    }
    // Originals at locations 1 and 2 are reported straight from the event; polling is for the ADF
    // alone.
    EXPECT_TRUE(adfRequests().empty());
}

TEST_F(ScannerSizeTest, AnOriginalInTheAdfIsPolledAndOnlyChangesAboveTheThresholdAreReported) {
    ready();
    orgsize(kAdf, 1);
    settle();
    const auto first = adfRequests();
    // One cycle is two inquiries, small/large first and slider second. The later counts of 4 and 8
    // are two and four cycles.
    ASSERT_EQ(first.size(), 2u);
    for (const auto& request : first) {
        EXPECT_EQ(request.messageClass, 0x100);
        EXPECT_EQ(request.messageId, 0x2F1);
        EXPECT_EQ(request.size, 20u);
    }
    // Ten little-endian words: 0xFFFD, the address length 6, the address 1, 2, 4, zeros up to word
    // 7, 0xFFFF, and last the expected value length of 20 bytes, the same number the reply must
    // carry.
    EXPECT_EQ(first[0].bytes, (Bytes{0xFD, 0xFF, 0x06, 0, 0x01, 0, 0x02, 0,    0x04, 0,
                                     0,    0,    0,    0, 0,    0, 0xFF, 0xFF, 20,   0}));
    EXPECT_EQ(first[1].bytes, (Bytes{0xFD, 0xFF, 0x08, 0, 0x02, 0, 0x01, 0,    0x02, 0,
                                     0,    0,    0,    0, 0,    0, 0xFF, 0xFF, 2,    0}));
    // The large original selects X 3040-4320, and the slider at 2000 gives Z as 20 to either side:
    // 1980-2020.
    EXPECT_EQ(reports->take(),
              std::vector<std::string>{"{location 0, media true, X 3040-4320, Z 1980-2020}"});
    const auto timers = ts::pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].name, kTimerName);
    EXPECT_EQ(timers[0].milliseconds, 500u);
    EXPECT_TRUE(pnp->isAdfPollingActive());

    // A move of exactly 10 is no change; 11 is.
    setSlider(2010);
    nextCycle();
    EXPECT_EQ(adfRequests().size(), 4u);
    EXPECT_TRUE(reports->take().empty());
    // The comparison is with the last reported range, not the last measured one: 1991 is 11 above
    // the reported 1980, though just 1 above the 1990 of the silent cycle before.
    setSlider(2011);
    nextCycle();
    EXPECT_EQ(reports->take(),
              std::vector<std::string>{"{location 0, media true, X 3040-4320, Z 1991-2031}"});
    // Any change of X counts.
    setOriginal(false);
    nextCycle();
    EXPECT_EQ(reports->take(),
              std::vector<std::string>{"{location 0, media true, X 1397-3100, Z 1991-2031}"});

    // An original reported again while one lies there starts no second run.
    orgsize(kAdf, 1);
    settle();
    // Four cycles have run, so 8 requests; a second run would have added its own inquiries and a
    // second timer.
    EXPECT_EQ(adfRequests().size(), 8u);
    EXPECT_EQ(adfTimers(), 1u);
}

TEST_F(ScannerSizeTest, ErrorRepliesAndFailedInquiriesKeepPollingAndReportTheDefaultRange) {
    ready();
    sim::Engine::instance().setAutoAnswer(false);
    orgsize(kAdf, 1);
    settle();
    struct Case {
        const char* name;
        Bytes smallLarge;  // empty: the inquiry fails
        Bytes slider;      // empty: no slider inquiry follows
        const char* trace;
        std::vector<std::string> reports;
    };
    // Each row is one cycle of the same run. For the slider at 0 the reply itself is well formed,
    // so the trace shows its good marker 0xffff. A failed inquiry reports nothing, unlike an error
    // reply, which reports the default range.
    const Case cases[] = {
        {"error marker on small/large", kErrorReply, {}, "Got error 0xfff0", {kAdfDefaultPresent}},
        {"error marker on the slider",
         smallLargeReply(true),
         kErrorReply,
         "Got error 0xfff0",
         {kAdfDefaultPresent}},
        {"slider at 0",
         smallLargeReply(true),
         sliderReply(0),
         "Got error 0xffff",
         {kAdfDefaultPresent}},
        {"failed inquiry", {}, {}, "SornScannerSizeDetection::adfMessageFailed()", {}},
        {"a good cycle after them",
         smallLargeReply(false),
         sliderReply(1500),
         nullptr,
         {"{location 0, media true, X 1397-3100, Z 1480-1520}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows expect the same trace text, so a line left from an earlier row must not satisfy
        // a later one.
        capture->clear();
        if (c.smallLarge.empty()) {
            const auto pending = pendingAdfRequests();
            ASSERT_EQ(pending.size(), 1u);
            sim::Engine::instance().fail(pending[0].seq);
            settle();
        } else {
            answerPending(kSmallLargeAddress, c.smallLarge);
        }
        if (!c.slider.empty()) {
            answerPending(kSliderAddress, c.slider);
        }
        EXPECT_TRUE(pendingAdfRequests().empty()) << "no slider inquiry after a small/large error";
        EXPECT_EQ(reports->take(), c.reports);
        if (c.trace != nullptr) {
            bool warned = false;
            for (const auto& line : capture->traces()) {
                warned = warned || line.text == c.trace;
            }
            EXPECT_TRUE(warned) << c.trace;
        }
        // Whatever way the cycle ended, one timer is pending; without it a single error would end
        // the polling.
        EXPECT_EQ(adfTimers(), 1u);
        nextCycle();
        EXPECT_EQ(pendingAdfRequests().size(), 1u);
    }
    sim::Engine::instance().setAutoAnswer(true);
    // The last nextCycle() left an inquiry open. It is failed here so that none is outstanding
    // when the test ends.
    sim::Engine::instance().fail(pendingAdfRequests()[0].seq);
    settle();
}

// The default range that an error reports is not the last reported range: the next slider
// result is compared with the range reported before the error.
TEST_F(ScannerSizeTest, AnErrorReportLeavesTheLastReportedRangeUntouched) {
    ready();
    sim::Engine::instance().setAutoAnswer(false);
    orgsize(kAdf, 1);
    settle();
    finishCycle();  // slider 2000
    EXPECT_EQ(reports->take(),
              std::vector<std::string>{"{location 0, media true, X 3040-4320, Z 1980-2020}"});
    struct Step {
        const char* name;
        Bytes smallLarge;
        Bytes slider;  // empty: no slider inquiry follows
        std::vector<std::string> reports;
    };
    // The reported Z stays 1980-2020 through all the errors. Slider 2005 gives 1985 and 1995 gives
    // 1975, both 5 away and silent; 2011 gives 1991, 11 away. Had the default range been recorded
    // instead, slider 2005 would have counted as a change of X.
    const Step steps[] = {
        {"error on small/large", kErrorReply, {}, {kAdfDefaultPresent}},
        // Within 10 of the range before the error: no change.
        {"slider 2005", smallLargeReply(true), sliderReply(2005), {}},
        {"slider at 0", smallLargeReply(true), sliderReply(0), {kAdfDefaultPresent}},
        {"error on the slider", smallLargeReply(true), kErrorReply, {kAdfDefaultPresent}},
        {"slider 1995", smallLargeReply(true), sliderReply(1995), {}},
        {"slider 2011",
         smallLargeReply(true),
         sliderReply(2011),
         {"{location 0, media true, X 3040-4320, Z 1991-2031}"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        nextCycle();
        answerPending(kSmallLargeAddress, step.smallLarge);
        if (!step.slider.empty()) {
            answerPending(kSliderAddress, step.slider);
        }
        EXPECT_EQ(reports->take(), step.reports);
    }
    sim::Engine::instance().setAutoAnswer(true);
}

TEST_F(ScannerSizeTest, TheOriginalRemovedEndsTheRunAtTheNextPollStep) {
    ready();
    orgsize(kAdf, 1);
    settle();
    reports->take();
    orgsize(kAdf, 0);
    settle();
    // The removal event is merely noted. The pending timer stays, and the empty location is
    // reported when it fires.
    EXPECT_TRUE(reports->take().empty());
    EXPECT_EQ(adfTimers(), 1u);
    nextCycle();
    EXPECT_EQ(reports->take(), std::vector<std::string>{kDefaultEmpty[0]});
    EXPECT_EQ(adfTimers(), 0u);
    EXPECT_FALSE(pnp->isAdfPollingActive());
}

TEST_F(ScannerSizeTest, StoppedClientsEndTheRunAndTheirResumeStartsANewOneThatReportsAgain) {
    ready();
    detection->resumeAdfSizeDetection("A");
    detection->resumeAdfSizeDetection("B");
    orgsize(kAdf, 1);
    settle();
    const std::string first = "{location 0, media true, X 3040-4320, Z 1980-2020}";
    EXPECT_EQ(reports->take(), std::vector<std::string>{first});

    // The run only waits for its timer: the stop ends it at once.
    detection->stopAdfSizeDetection("A");
    // Checked before settle(): the stop itself has ended the run by the time it returns.
    EXPECT_FALSE(pnp->isAdfPollingActive());
    settle();
    EXPECT_EQ(adfTimers(), 0u);

    // A new client while A is stopped starts nothing.
    detection->resumeAdfSizeDetection("C");
    settle();
    // One stopped client is enough to block polling, however many others are resumed.
    EXPECT_EQ(adfRequests().size(), 2u);

    // Every client resumed: a new run, whose first result is reported though unchanged.
    detection->resumeAdfSizeDetection("A");
    settle();
    EXPECT_EQ(adfRequests().size(), 4u);
    EXPECT_EQ(reports->take(), std::vector<std::string>{first});
    EXPECT_EQ(adfTimers(), 1u);
}

TEST_F(ScannerSizeTest, AStopWaitsUntilTheRunningCycleHasEnded) {
    inquiringRun();
    auto stopped = stopWaitingInBackground();
    answerPending(kSmallLargeAddress, smallLargeReply(true));
    // Still waiting: the cycle's slider inquiry is outstanding.
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(aot::waitingThreads(activeObject), 1u);
    answerPending(kSliderAddress, sliderReply(2000));
    stopped.get();
    // The cycle reported once more, then found a client stopped: no timer, no run.
    EXPECT_EQ(reports->take(),
              std::vector<std::string>{"{location 0, media true, X 3040-4320, Z 1980-2020}"});
    EXPECT_EQ(adfTimers(), 0u);
    EXPECT_FALSE(pnp->isAdfPollingActive());
}

TEST_F(ScannerSizeTest, AStopReturnsAtOnceWhenIdleAndNeverWaitsOnTheActiveObjectThread) {
    detection->stopAdfSizeDetection("A");  // idle: returns
    EXPECT_EQ(aot::waitingThreads(activeObject), 0u);
    inquiringRun();

    // On the active-object thread the stop only marks the client: the job ends.
    activeObject->post([&] { detection->stopAdfSizeDetection("A"); });
    settle();
    EXPECT_EQ(aot::waitingThreads(activeObject), 0u);
    // The mark set by the stop takes effect at the end of the cycle: no new timer is started.
    finishCycle();
    EXPECT_EQ(adfTimers(), 0u);
    EXPECT_FALSE(pnp->isAdfPollingActive());
}

TEST_F(ScannerSizeTest, AStopGivesUpAfterItsBoundWithAWarning) {
    inquiringRun();
    auto stopped = stopWaitingInBackground();
    // Makes the bounded wait time out at once, so the test does not spend the real 5000 ms.
    aot::expireWaits(activeObject);
    stopped.get();
    EXPECT_EQ(capture->tracesContaining("ADF poll cycle did not end within 5000 ms").size(), 1u);
    // The cycle still ends as a stopped client's cycle does.
    finishCycle();
    EXPECT_EQ(adfTimers(), 0u);
}

TEST_F(ScannerSizeTest, AResumeDuringAnEndingCycleKeepsOneChain) {
    inquiringRun();
    auto stopped = stopWaitingInBackground();
    // Comes while the small/large inquiry is open and the stop still waits. Starting a run now
    // would leave two chains, each with its own timer.
    detection->resumeAdfSizeDetection("A");
    settle();
    EXPECT_EQ(adfRequests().size(), 1u) << "the resume started no second chain";

    finishCycle();
    stopped.get();  // the cycle has ended; the run goes on for the resumed client
    EXPECT_EQ(adfTimers(), 1u);
    nextCycle();
    EXPECT_EQ(pendingAdfRequests().size(), 1u);
    finishCycle();
    // Two cycles of two inquiries; a second chain would have raised this count and left another
    // timer.
    EXPECT_EQ(adfRequests().size(), 4u);
    EXPECT_EQ(adfTimers(), 1u);
}

TEST_F(ScannerSizeTest, PlugAndPlaysResetEndsARunWakesAStopAndDropsTheLateReply) {
    inquiringRun();
    auto stopped = stopWaitingInBackground();
    pnp->unconfigureEngine([] {});
    // No reply has been given yet, so it is the reset that wakes the stop, not the end of the
    // cycle.
    stopped.get();
    settle();
    EXPECT_FALSE(pnp->isAdfPollingActive());

    // The engine still holds the inquiry of the ended run as pending. Its reply must neither
    // continue the cycle nor produce a report.
    answerPending(kSmallLargeAddress, smallLargeReply(true));
    EXPECT_TRUE(pendingAdfRequests().empty()) << "the ended run sent no slider inquiry";
    EXPECT_EQ(capture->tracesContaining("Result of an ended ADF poll run dropped").size(), 1u);
    EXPECT_TRUE(reports->take().empty());
    EXPECT_EQ(adfTimers(), 0u);
}

TEST_F(ScannerSizeTest, TheSessionCloseEndsARunAndTheNextSessionPollsAfresh) {
    ready();
    orgsize(kAdf, 1);
    settle();
    EXPECT_EQ(adfTimers(), 1u);
    disconnectPhase(*sorn);
    // Keeps TearDown() from disconnecting a second time; connect() below sets it again.
    connected = false;
    EXPECT_EQ(adfTimers(), 0u);
    EXPECT_FALSE(pnp->isAdfPollingActive());

    // No session: a resume that would start a run sends nothing.
    detection->stopAdfSizeDetection("A");
    detection->resumeAdfSizeDetection("A");
    settle();
    EXPECT_EQ(adfRequests().size(), 2u);

    connect();
    finishPlugAndPlay();
    reports->take();
    orgsize(kAdf, 1);
    settle();
    // Two requests from the first session and two from this one. The range equals the one reported
    // before the close, yet it is reported again.
    EXPECT_EQ(adfRequests().size(), 4u);
    EXPECT_EQ(reports->take(),
              std::vector<std::string>{"{location 0, media true, X 3040-4320, Z 1980-2020}"});
}

using ScannerSizeDeathTest = ScannerSizeTest;

// GoogleTest runs suites whose name ends in DeathTest before the others. Each statement dies in a
// child process, so every row starts from the state SetUp() left, and has to call ready() itself.
TEST_F(ScannerSizeDeathTest, MalformedEventsAreProtocolViolations) {
    struct Case {
        std::uint32_t suid;
        Bytes payload;
        const char* fatal;
    };
    // The payload must be exactly four words, so both three and five are tried. Presence allows 0
    // and 1, and so does orientation when an original is present.
    const Case cases[] = {
        {kPlaten, sim::words({1, 2, 0}), "Invalid size for YS_ORGSIZE"},
        {kAdf, sim::words({0, 0, 0, 0, 0}), "Invalid size for YS_ORGSIZE"},
        {kPlaten, sim::words({2, 2, 0, 0}), "Unexpected original detected status"},
        {kSecond, sim::words({1, 2, 2, 0}), "Unknown orientation value"},
        {0x246, sim::words({0, 0, 0, 0}), "Unknown SUID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fatal);
        EXPECT_DEATH(
            {
                ready();
                // The part serves only its three sub-units: an unknown one is handed to it
                // directly.
                detection->eventOriginalsDetected(message(c.suid, c.payload));
                settle();
            },
            c.fatal);
    }
}

TEST_F(ScannerSizeDeathTest, AdfRepliesOfAnotherLengthAreProtocolViolations) {
    struct Case {
        const char* name;
        Bytes smallLarge;
        Bytes slider;  // empty: the small/large reply is the bad one
    };
    // The length word and the bytes that follow must both be right: 19 with 19 bytes is consistent
    // but not the expected 20, while 20 followed by a single word promises more than it brings.
    const Case cases[] = {
        {"small/large length 19", concat(sim::words({0xFFFF, 19}), Bytes(19, 0)), {}},
        {"small/large shorter than its length", sim::words({0xFFFF, 20, 0x10}), {}},
        {"small/large without its length", sim::words({0xFFFF}), {}},
        {"empty reply", Bytes{}, {}},
        {"slider length 4", smallLargeReply(true), sim::words({0xFFFF, 4, 2000, 0})},
        {"slider without its word", smallLargeReply(true), sim::words({0xFFFF, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                inquiringRun();
                answerPending(kSmallLargeAddress, c.smallLarge);
                if (!c.slider.empty()) {
                    // Reached when the small/large reply was good; it is then the slider reply
                    // that must end the process.
                    answerPending(kSliderAddress, c.slider);
                }
            },
            "Unexpected data length received");
    }
}

TEST(ScannerSizeRangeTest, ChangeTestCountsAnyXChangeAndZMovesAboveTen) {
    using scanner_size::rangeChanged;
    using scanner_size::sliderRange;
    // Z is 1980-2020 here. Positions 2010 and 1990 move it by exactly 10, 2011 and 1989 by 11, so
    // the limit is tested on both sides.
    const pelki::ScanMediaInfo last = sliderRange(true, 2000);
    EXPECT_FALSE(rangeChanged(last, sliderRange(true, 2000)));
    EXPECT_FALSE(rangeChanged(last, sliderRange(true, 2010)));
    EXPECT_FALSE(rangeChanged(last, sliderRange(true, 1990)));
    EXPECT_TRUE(rangeChanged(last, sliderRange(true, 2011)));
    EXPECT_TRUE(rangeChanged(last, sliderRange(true, 1989)));
    EXPECT_TRUE(rangeChanged(last, sliderRange(false, 2000)));
    // After a run starts its record is zeroed: the first result always counts.
    pelki::ScanMediaInfo zeroed = last;
    zeroed.setSliderMinX(0);
    zeroed.setSliderMaxX(0);
    zeroed.setSliderMinZ(0);
    zeroed.setSliderMaxZ(0);
    // Real results have an X minimum of 1397 or 3040, so a record of zeros differs in X from
    // either, wherever the slider stands.
    EXPECT_TRUE(rangeChanged(zeroed, last));
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
