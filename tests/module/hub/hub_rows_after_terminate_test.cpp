// Every row of both hubs, called on hubs the controller side kept after the module terminated:
// each is dropped with one level-1 trace that names it, a row with a completion completes it as
// failed on the active object, and nothing reaches the engine or the connector. The table is
// checked against the rows the interfaces declare, so that a new row without an entry fails.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "connector/testing.h"
#include "hox2/testing.h"
#include "hub/printerstatus.h"
#include "hub/scannerstatus.h"
#include "module/sornmodule.h"
#include "module_fixture.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace hox2t = zyn::iface::hox2::testing;

// What the callers of the rows hear, each entry marked when it arrived off the active object.
class Heard {
public:
    explicit Heard(std::shared_ptr<ao::IActiveObject> activeObject)
        : mActiveObject(std::move(activeObject)) {}
    void add(const std::string& what) {
        const bool onActiveObject = mActiveObject && mActiveObject->isActiveObjectThread();
        mLog.add(onActiveObject ? what : what + " (off the active object)");
    }
    std::vector<std::string> entries() const { return mLog.entries(); }
    void clear() { mLog.clear(); }

private:
    std::shared_ptr<ao::IActiveObject> mActiveObject;
    EventLog mLog;
};

class TonerResult : public pelki::IAsyncResult {
public:
    explicit TonerResult(Heard& heard) : mHeard(heard) {}
    void complete(bool success) override {
        mHeard.add(success ? "toner cover: true" : "toner cover: false");
    }

private:
    Heard& mHeard;
};

class WaitingInitialization : public IPrinterInitializationClient {
public:
    explicit WaitingInitialization(Heard& heard) : mHeard(heard) {}
    void unconfigurationComplete() override { mHeard.add("unconfigurationComplete"); }
    void initializationComplete() override { mHeard.add("initializationComplete"); }

private:
    Heard& mHeard;
};

struct PrinterClient : IPrinterStatusClient {};
struct ScannerClient : IScannerStatusClient {};
struct RebootServer : IRebootServer {
    void rebootEngine() override { ADD_FAILURE() << "reboot after terminate"; }
    void shutdownEngine() override { ADD_FAILURE() << "shutdown after terminate"; }
    void nextOrCurrentShutdownIsAForcedShutdown() override { ADD_FAILURE() << "forced shutdown"; }
};

// One row of a hub and what its caller hears when the hub is kept after terminate.
struct Row {
    const char* hub;
    const char* name;
    std::function<void(IPrinterStatus&, IScannerStatus&, Heard&)> call;
    std::vector<std::string> heard;
    bool refused = false;  // fatal whenever it is called: the controller side must not
};

std::vector<Row> rows() {
    const char* const printer = "PelkPrinterStatus";
    const char* const scanner = "PelkScannerStatus";
    using P = IPrinterStatus;
    using S = IScannerStatus;
    auto completion = [](Heard& heard, std::string text) {
        return [&heard, text] { heard.add(text); };
    };
    return {
        {printer,
         "registerClient",
         [](P& p, S&, Heard&) { p.registerClient("late", std::make_shared<PrinterClient>()); },
         {}},
        {printer,
         "setRebootServer",
         [](P& p, S&, Heard&) { p.setRebootServer(std::make_shared<RebootServer>()); },
         {}},
        {printer, "rebootEngine", [](P& p, S&, Heard&) { p.rebootEngine(); }, {}},
        {printer, "shutdownEngine", [](P& p, S&, Heard&) { p.shutdownEngine(); }, {}},
        {printer,
         "nextOrCurrentShutdownIsAForcedShutdown",
         [](P& p, S&, Heard&) { p.nextOrCurrentShutdownIsAForcedShutdown(); },
         {}},
        {printer,
         "initialize",
         [](P& p, S&, Heard& h) { p.initialize(std::make_shared<WaitingInitialization>(h)); },
         {}},
        {printer,
         "reset",
         [](P& p, S&, Heard& h) { p.reset(std::make_shared<WaitingInitialization>(h)); },
         {}},
        {printer, "pingFailed", [](P& p, S&, Heard&) { p.pingFailed(); }, {}},
        {printer,
         "openTonerBottleCover",
         [](P& p, S&, Heard& h) {
             p.openTonerBottleCover(pelki::Cmyk(1), std::make_shared<TonerResult>(h));
         },
         {"toner cover: false"}},
        {printer,
         "resetWasteTonerCounter",
         [](P& p, S&, Heard&) { p.resetWasteTonerCounter(); },
         {}},
        {printer,
         "resetBXT4FlipRingCounter",
         [](P& p, S&, Heard& h) {
             p.resetBXT4FlipRingCounter(
                 [&h](bool ok) { h.add(ok ? "flip rings: true" : "flip rings: false"); }, 7);
         },
         {"flip rings: false"}},
        {printer,
         "resetKalyxLubricationCounter",
         [](P& p, S&, Heard&) { p.resetKalyxLubricationCounter(); },
         {}},
        {printer,
         "resetPrimaryCleaningWebCounter",
         [](P& p, S&, Heard&) { p.resetPrimaryCleaningWebCounter(); },
         {}},
        {printer,
         "resetSecondaryCleaningWebCounter",
         [](P& p, S&, Heard&) { p.resetSecondaryCleaningWebCounter(); },
         {}},
        {printer, "gotoDownloadMode", [](P& p, S&, Heard&) { p.gotoDownloadMode(); }, {}},
        {printer,
         "flushEngineLogging",
         [completion](P& p, S&, Heard& h) { p.flushEngineLogging(completion(h, "flushed")); },
         {"flushed"}},
        {printer,
         "sendShadingCorrectionStart",
         [](P& p, S&, Heard&) { p.sendShadingCorrectionStart(); },
         {}},
        {printer,
         "sendShadingCorrectionPrintMeasurementChart",
         [](P& p, S&, Heard&) { p.sendShadingCorrectionPrintMeasurementChart(); },
         {}},
        {printer,
         "sendShadingCorrectionCommit",
         [](P& p, S&, Heard&) { p.sendShadingCorrectionCommit(); },
         {}},
        {printer,
         "sendShadingCorrectionEnd",
         [](P& p, S&, Heard&) { p.sendShadingCorrectionEnd(); },
         {}},
        {printer, "forceTremoLogout", [](P& p, S&, Heard&) { p.forceTremoLogout(); }, {}},
        {printer, "setTremoPassword", [](P& p, S&, Heard&) { p.setTremoPassword(1234); }, {}},
        {printer,
         "generateEngineReports",
         [completion](P& p, S&, Heard& h) {
             p.generateEngineReports(completion(h, "reports: success"),
                                     completion(h, "reports: failure"));
         },
         {"reports: failure"}},
        {printer,
         "generateEngineReports_RequestTransfer",
         [completion](P& p, S&, Heard& h) {
             p.generateEngineReports_RequestTransfer(completion(h, "transfer: success"),
                                                     completion(h, "transfer: failure"));
         },
         {"transfer: failure"}},
        {printer, "setPartState", [](P& p, S&, Heard&) { p.setPartState(1, 2); }, {}},
        {printer,
         "requestFixingUnitInformation",
         [](P& p, S&, Heard&) { p.requestFixingUnitInformation(); },
         {}},
        {printer, "getVersions", [](P& p, S&, Heard&) { p.getVersions(); }, {}},
        {scanner,
         "registerClient",
         [](P&, S& s, Heard&) { s.registerClient("late", std::make_shared<ScannerClient>()); },
         {}},
        {scanner, "initialize", [](P&, S& s, Heard&) { s.initialize(nullptr); }, {}, true},
        {scanner, "reset", [](P&, S& s, Heard&) { s.reset(); }, {}, true},
        {scanner,
         "resumeAdfSizeDetection",
         [](P&, S& s, Heard&) { s.resumeAdfSizeDetection("client"); },
         {}},
        {scanner,
         "stopAdfSizeDetection",
         [](P&, S& s, Heard&) { s.stopAdfSizeDetection("client"); },
         {}},
    };
}

// The rows an interface declares: the names of its pure virtual operations, read from the
// header the controller side shares.
std::vector<std::string> declaredRows(const std::string& header, const std::string& interface) {
    const std::string here = __FILE__;
    const std::size_t tests = here.rfind("/tests/module/");
    EXPECT_NE(tests, std::string::npos) << "cannot find the source tree from " << here;
    std::ifstream file(here.substr(0, tests) + "/watchersorn/controller/" + header);
    EXPECT_TRUE(file) << header;
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    const std::size_t begin = all.find("struct " + interface + " ");
    EXPECT_NE(begin, std::string::npos) << interface;
    const std::string body = all.substr(begin, all.find("\n};", begin) - begin);
    std::vector<std::string> names;
    static const std::regex kPure(R"(virtual[^;]*?(\w+)\s*\([^;]*\)\s*=\s*0\s*;)");
    for (std::sregex_iterator it(body.begin(), body.end(), kPure), end; it != end; ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

// Stand-ins that only say which row was called, to check that each entry calls its own row.
class PrinterRows final : public IPrinterStatus {
public:
    std::vector<std::string> called;
    void registerClient(const std::string&, std::shared_ptr<IPrinterStatusClient>) override {
        called.push_back("registerClient");
    }
    void setRebootServer(std::shared_ptr<IRebootServer>) override {
        called.push_back("setRebootServer");
    }
    void rebootEngine() override { called.push_back("rebootEngine"); }
    void shutdownEngine() override { called.push_back("shutdownEngine"); }
    void nextOrCurrentShutdownIsAForcedShutdown() override {
        called.push_back("nextOrCurrentShutdownIsAForcedShutdown");
    }
    void initialize(std::shared_ptr<IPrinterInitializationClient>) override {
        called.push_back("initialize");
    }
    void reset(std::shared_ptr<IPrinterInitializationClient>) override {
        called.push_back("reset");
    }
    void pingFailed() override { called.push_back("pingFailed"); }
    void openTonerBottleCover(pelki::Cmyk, std::shared_ptr<pelki::IAsyncResult>) override {
        called.push_back("openTonerBottleCover");
    }
    void resetWasteTonerCounter() override { called.push_back("resetWasteTonerCounter"); }
    void resetBXT4FlipRingCounter(const std::function<void(bool)>&, int) override {
        called.push_back("resetBXT4FlipRingCounter");
    }
    void resetKalyxLubricationCounter() override {
        called.push_back("resetKalyxLubricationCounter");
    }
    void resetPrimaryCleaningWebCounter() override {
        called.push_back("resetPrimaryCleaningWebCounter");
    }
    void resetSecondaryCleaningWebCounter() override {
        called.push_back("resetSecondaryCleaningWebCounter");
    }
    void gotoDownloadMode() override { called.push_back("gotoDownloadMode"); }
    void flushEngineLogging(const std::function<void()>&) override {
        called.push_back("flushEngineLogging");
    }
    void sendShadingCorrectionStart() override { called.push_back("sendShadingCorrectionStart"); }
    void sendShadingCorrectionPrintMeasurementChart() override {
        called.push_back("sendShadingCorrectionPrintMeasurementChart");
    }
    void sendShadingCorrectionCommit() override { called.push_back("sendShadingCorrectionCommit"); }
    void sendShadingCorrectionEnd() override { called.push_back("sendShadingCorrectionEnd"); }
    void forceTremoLogout() override { called.push_back("forceTremoLogout"); }
    void setTremoPassword(std::uint32_t) override { called.push_back("setTremoPassword"); }
    void generateEngineReports(const std::function<void()>&,
                               const std::function<void()>&) override {
        called.push_back("generateEngineReports");
    }
    void generateEngineReports_RequestTransfer(const std::function<void()>&,
                                               const std::function<void()>&) override {
        called.push_back("generateEngineReports_RequestTransfer");
    }
    void setPartState(std::uint32_t, std::uint32_t) override { called.push_back("setPartState"); }
    void requestFixingUnitInformation() override {
        called.push_back("requestFixingUnitInformation");
    }
    void getVersions() override { called.push_back("getVersions"); }
};

class ScannerRows final : public IScannerStatus {
public:
    std::vector<std::string> called;
    void registerClient(const std::string&, std::shared_ptr<IScannerStatusClient>) override {
        called.push_back("registerClient");
    }
    void initialize(std::shared_ptr<iface::IReference>) override { called.push_back("initialize"); }
    void reset() override { called.push_back("reset"); }
    void resumeAdfSizeDetection(const std::string&) override {
        called.push_back("resumeAdfSizeDetection");
    }
    void stopAdfSizeDetection(const std::string&) override {
        called.push_back("stopAdfSizeDetection");
    }
};

TEST(HubRowTable, NamesEveryDeclaredRowOnceAndEachEntryCallsItsRow) {
    std::map<std::string, std::multiset<std::string>> inTable;
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(row.hub) + " " + row.name);
        inTable[row.hub].insert(row.name);
        PrinterRows printer;
        ScannerRows scanner;
        Heard heard(nullptr);
        row.call(printer, scanner, heard);
        const bool onPrinter = std::string(row.hub) == "PelkPrinterStatus";
        EXPECT_EQ(onPrinter ? printer.called : scanner.called, std::vector<std::string>{row.name});
        EXPECT_TRUE((onPrinter ? scanner.called : printer.called).empty());
        EXPECT_TRUE(heard.entries().empty());
    }
    const auto printerRows = declaredRows("iprinterstatus.h", "IPrinterStatus");
    const auto scannerRows = declaredRows("iscannerstatus.h", "IScannerStatus");
    EXPECT_EQ(printerRows.size(), 27u);
    EXPECT_EQ(scannerRows.size(), 5u);
    EXPECT_EQ(inTable["PelkPrinterStatus"],
              std::multiset<std::string>(printerRows.begin(), printerRows.end()));
    EXPECT_EQ(inTable["PelkScannerStatus"],
              std::multiset<std::string>(scannerRows.begin(), scannerRows.end()));
}

// The production module, registered and connected, then terminated while the controller side
// keeps both hubs.
class HubRowsAfterTerminateTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        const std::string name = "Pelk_X740SornWatcher Module";
        auto* module = registeredModule(name);
        module->connectModule();
        ASSERT_TRUE(
            hox2t::waitForConfirmation(name, hox2t::Phase::Connect, 1, std::chrono::seconds(10)));
        settle();
        printer = connector_testing::printerStatus();
        scanner = connector_testing::scannerStatus();
        ASSERT_TRUE(printer && scanner);
        heard = std::make_unique<Heard>(
            std::dynamic_pointer_cast<PrinterStatus>(printer)->getActiveObject());
        module->terminateModule();
        settle();
        // Only warnings from here on: each row's trace is a level-1 trace.
        kel::testing::setTraceLevel(1);
        capture->clear();
    }

    void TearDown() override {
        printer.reset();
        scanner.reset();
        PlatformTest::TearDown();
        sim::Engine::instance().reset();  // closes the sessions terminate left open
    }

    std::shared_ptr<IPrinterStatus> printer;
    std::shared_ptr<IScannerStatus> scanner;
    std::unique_ptr<Heard> heard;
};

TEST_F(HubRowsAfterTerminateTest, EveryRowIsDroppedWithItsTraceAndACompletionHearsItFailed) {
    sim::Engine& engine = sim::Engine::instance();
    const std::size_t requests = engine.requests().size();
    const std::size_t startupRequests = engine.startupRequests().size();
    const std::size_t connectorCalls = connector_testing::calls().size();
    for (const Row& row : rows()) {
        if (row.refused) {
            continue;
        }
        SCOPED_TRACE(std::string(row.hub) + " " + row.name);
        capture->clear();
        heard->clear();
        row.call(*printer, *scanner, *heard);
        settle();
        std::vector<std::string> traces;
        for (const auto& line : capture->traces()) {
            traces.push_back(line.text);
        }
        EXPECT_EQ(traces,
                  std::vector<std::string>{std::string(row.hub) + ": the container is gone, " +
                                           row.name + " dropped"});
        EXPECT_EQ(heard->entries(), row.heard);
    }
    EXPECT_EQ(engine.requests().size(), requests);
    EXPECT_EQ(engine.startupRequests().size(), startupRequests);
    EXPECT_EQ(connector_testing::calls().size(), connectorCalls);
}

using HubRowsAfterTerminateDeathTest = HubRowsAfterTerminateTest;

// The scanner reached through the engine protocol is never initialized or reset by the
// controller: the refusal holds whether or not the module still runs.
TEST_F(HubRowsAfterTerminateDeathTest, RefusedRowsStayFatal) {
    for (const Row& row : rows()) {
        if (row.refused) {
            SCOPED_TRACE(std::string(row.hub) + " " + row.name);
            EXPECT_DEATH(row.call(*printer, *scanner, *heard),
                         "No initialization allowed for scanner connected via Sorn");
        }
    }
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
