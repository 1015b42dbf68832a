/*
 * Drives the connector from two sides: the calls that modules make on its interfaces, and the test
 * controls in connector_testing that read back the stored objects and the recorded calls. The
 * connector is one shared instance, so objects, values and the record outlive a test unless they
 * are reset. Recorded calls are plain text with formatted arguments, which lets the tests compare
 * whole sequences at once. The later tests cover the bound of the record, the release of
 * registered objects and recording from several threads.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connector/connector.h"
#include "connector/testing.h"

// The connector only stores these module interfaces; the tests give them a body of their own to
// have objects to register.
namespace zyn::tamsel::pelk_davix {
struct IPrinterStatus {
    virtual ~IPrinterStatus() = default;
};
struct IScannerStatus {
    virtual ~IScannerStatus() = default;
};
struct IRemAccessDynamicDeviceSettingsClient {
    virtual ~IRemAccessDynamicDeviceSettingsClient() = default;
};
struct IRemAccessDFDSettingsClient {
    virtual ~IRemAccessDFDSettingsClient() = default;
};
struct IEngineStateListener {
    virtual ~IEngineStateListener() = default;
};
}  // namespace zyn::tamsel::pelk_davix

namespace {

namespace pd = zyn::tamsel::pelk_davix;
namespace ct = zyn::tamsel::pelk_davix::connector_testing;
using zyn::iface::pelki::Consumable;
using Calls = std::vector<std::string>;

class ConnectorTest : public ::testing::Test {
protected:
    // Resetting on both sides keeps a test independent of what ran before it, and stops objects it
    // registered from living on in the shared connector.
    void SetUp() override { ct::reset(); }
    void TearDown() override { ct::reset(); }

    std::shared_ptr<pd::IPelkDavixConnector> connector() {
        return pd::IPelkDavixConnector::getConnector();
    }
};

TEST_F(ConnectorTest, Getters_ReturnTheSameLiveObjects) {
    auto c = connector();
    ASSERT_TRUE(c);
    EXPECT_EQ(c, connector());
    ASSERT_TRUE(c->getRemAccess());
    ASSERT_TRUE(c->getServicePrintStatus());
    ASSERT_TRUE(c->getEngineStateSource());
    EXPECT_EQ(c->getRemAccess(), connector()->getRemAccess());
    EXPECT_EQ(c->getServicePrintStatus(), connector()->getServicePrintStatus());
    EXPECT_EQ(c->getEngineStateSource(), connector()->getEngineStateSource());
    // Getters are not calls to record.
    c->getPartCount();
    // getPartCount leaves no entry, unlike isEngineLogRetrievalEnabled and
    // getTonerReplacementLevel, which the query test expects in the record.
    EXPECT_TRUE(ct::calls().empty());
}

TEST_F(ConnectorTest, OneWayCalls_AreRecordedWithTheirArgumentsInOrder) {
    auto c = connector();
    auto rem = c->getRemAccess();
    auto print = c->getServicePrintStatus();
    auto source = c->getEngineStateSource();
    auto listener = std::make_shared<pd::IEngineStateListener>();

    c->setPartCount(3);
    c->setPrinterStatus(std::make_shared<pd::IPrinterStatus>());
    // A null pointer is accepted and recorded as "empty", any other as "set". The address never
    // enters the text, so the expected strings stay the same from run to run.
    c->setScannerStatus(nullptr);
    rem->setMaintenanceItemState(L"FlipRing", 1);
    rem->setCounterValue(L"Stacker", L"Sheets", 12);
    rem->setCounterValue(L"F\u00e4ch", L"\u20ac", -1);  // non-ASCII texts arrive as UTF-8
    rem->setTonerReplacementLevel(Consumable{2}, 10);
    rem->setLongSheetsSupported(true);
    rem->setLongSheetsSupported(false);
    rem->setDynamicDeviceSettingsClient(
        std::make_shared<pd::IRemAccessDynamicDeviceSettingsClient>());
    rem->setDFDSettingsClient(nullptr);
    rem->engineInitialized();
    rem->scannerNotPresent();
    rem->engineInitializationFinished();
    print->ready();
    print->outOfPaper();
    print->finished();
    source->addListener(listener);
    source->removeListener(listener);

    // The literal for the non-ASCII location is split after \xA4 on purpose. A hex escape takes as
    // many hex digits as follow, and the "c" of "ch" is one, so an unsplit literal would be read
    // as the escape \xA4c. Adjacent literals are joined only after their escapes have been
    // converted.
    EXPECT_EQ(ct::calls(),
              (Calls{"setPartCount(3)", "setPrinterStatus(set)", "setScannerStatus(empty)",
                     "setMaintenanceItemState(FlipRing, 1)", "setCounterValue(Stacker, Sheets, 12)",
                     "setCounterValue(F\xC3\xA4"
                     "ch, \xE2\x82\xAC, -1)",
                     "setTonerReplacementLevel(2, 10)", "setLongSheetsSupported(true)",
                     "setLongSheetsSupported(false)", "setDynamicDeviceSettingsClient(set)",
                     "setDFDSettingsClient(empty)", "engineInitialized()", "scannerNotPresent()",
                     "engineInitializationFinished()", "ready()", "outOfPaper()", "finished()",
                     "addListener(set)", "removeListener(set)"}));
    // The filter keeps the order of the record. Ending the prefix with the parenthesis limits it
    // to this one method name.
    EXPECT_EQ(ct::callsStartingWith("setCounterValue("),
              (Calls{"setCounterValue(Stacker, Sheets, 12)",
                     "setCounterValue(F\xC3\xA4"
                     "ch, \xE2\x82\xAC, -1)"}));
    // A prefix that matches nothing gives an empty list, not an error.
    EXPECT_TRUE(ct::callsStartingWith("nothing").empty());
}

TEST_F(ConnectorTest, Queries_AnswerWhatWasSetAndAreRecorded) {
    auto rem = connector()->getRemAccess();
    EXPECT_FALSE(rem->isEngineLogRetrievalEnabled());
    ct::setEngineLogRetrievalEnabled(true);
    EXPECT_TRUE(rem->isEngineLogRetrievalEnabled());

    // A level that nobody has set reads as 0, and the query itself is still recorded.
    EXPECT_EQ(rem->getTonerReplacementLevel(Consumable{2}), 0);
    // This sets the level from the test's side and leaves no entry. The next line sets one through
    // the module interface and does, which is why the expected list below holds (3, 40) but not
    // (2, 25).
    ct::setTonerReplacementLevel(Consumable{2}, 25);
    rem->setTonerReplacementLevel(Consumable{3}, 40);
    EXPECT_EQ(rem->getTonerReplacementLevel(Consumable{2}), 25);
    EXPECT_EQ(rem->getTonerReplacementLevel(Consumable{3}), 40);
    // The last setter wins, whichever side set it.
    rem->setTonerReplacementLevel(Consumable{2}, 5);
    EXPECT_EQ(rem->getTonerReplacementLevel(Consumable{2}), 5);

    EXPECT_EQ(ct::calls(),
              (Calls{"isEngineLogRetrievalEnabled()", "isEngineLogRetrievalEnabled()",
                     "getTonerReplacementLevel(2)", "setTonerReplacementLevel(3, 40)",
                     "getTonerReplacementLevel(2)", "getTonerReplacementLevel(3)",
                     "setTonerReplacementLevel(2, 5)", "getTonerReplacementLevel(2)"}));
}

// The record keeps the latest calls only, so that a long run does not grow it; every call is
// counted all the same.
TEST_F(ConnectorTest, Record_KeepsTheLatestCallsInOrderAndCountsThemAll) {
    auto rem = connector()->getRemAccess();
    // The loop makes three calls more than the record holds and setPartCount adds a fourth, so
    // exactly the four oldest calls must drop out.
    const std::size_t total = ct::kKeptCalls + 3;
    for (std::size_t i = 0; i < total; ++i) {
        // The argument cycles through 2, 3, 4, 5, so neighbouring entries differ and a lost or
        // swapped call shows up as a wrong number.
        rem->getTonerReplacementLevel(Consumable{static_cast<int>(i % 4) + 2});
    }
    connector()->setPartCount(7);
    const Calls kept = ct::calls();
    ASSERT_EQ(kept.size(), ct::kKeptCalls);
    // The count covers the dropped calls as well, so it exceeds the size of the record by four.
    EXPECT_EQ(ct::callCount(), total + 1);
    // The oldest kept call is the fifth one made, the newest the part count.
    EXPECT_EQ(kept.front(), "getTonerReplacementLevel(2)");
    // This is the loop's last call, with i = kKeptCalls + 2. It gives 4 only if kKeptCalls is a
    // multiple of 4, since then (0 + 2) % 4 + 2 = 4. Changing that constant to another kind of
    // number means changing this expectation too.
    EXPECT_EQ(kept[kept.size() - 2], "getTonerReplacementLevel(4)");
    EXPECT_EQ(kept.back(), "setPartCount(7)");
    // Entry i of the record is call i + 4 of the loop, because four were dropped. The bound leaves
    // out the last entry, which is the part count. Writing i + 1 < size instead of i < size - 1
    // avoids unsigned wrap-around for an empty record.
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        ASSERT_EQ(kept[i], "getTonerReplacementLevel(" + std::to_string((i + 4) % 4 + 2) + ")")
            << i;
    }

    ct::reset();
    EXPECT_TRUE(ct::calls().empty());
    EXPECT_EQ(ct::callCount(), 0u);
}

TEST_F(ConnectorTest, PartCount_IsWhatWasLastSet) {
    auto c = connector();
    EXPECT_EQ(c->getPartCount(), 0);
    c->setPartCount(14);
    // Reads the stored value and writes it back one higher, 14 to 15, which shows that a set
    // replaces the value and does not add to it.
    c->setPartCount(c->getPartCount() + 1);
    EXPECT_EQ(c->getPartCount(), 15);
}

TEST_F(ConnectorTest, RegisteredObjects_AreReadableAndListenersRemovable) {
    auto c = connector();
    auto printer = std::make_shared<pd::IPrinterStatus>();
    auto scanner = std::make_shared<pd::IScannerStatus>();
    auto dynamicClient = std::make_shared<pd::IRemAccessDynamicDeviceSettingsClient>();
    auto dfdClient = std::make_shared<pd::IRemAccessDFDSettingsClient>();
    auto first = std::make_shared<pd::IEngineStateListener>();
    auto second = std::make_shared<pd::IEngineStateListener>();

    // Before any registration the control returns an empty pointer, so the later match must come
    // from setPrinterStatus.
    EXPECT_FALSE(ct::printerStatus());
    c->setPrinterStatus(printer);
    c->setScannerStatus(scanner);
    c->getRemAccess()->setDynamicDeviceSettingsClient(dynamicClient);
    c->getRemAccess()->setDFDSettingsClient(dfdClient);
    c->getEngineStateSource()->addListener(first);
    c->getEngineStateSource()->addListener(second);
    EXPECT_EQ(ct::printerStatus(), printer);
    EXPECT_EQ(ct::scannerStatus(), scanner);
    EXPECT_EQ(ct::dynamicDeviceSettingsClient(), dynamicClient);
    EXPECT_EQ(ct::dfdSettingsClient(), dfdClient);
    // Comparing shared_ptrs compares addresses, so this checks for the very same objects, in the
    // order in which they were added.
    EXPECT_EQ(ct::engineStateListeners(),
              (std::vector<std::shared_ptr<pd::IEngineStateListener>>{first, second}));

    // Removal takes out the given listener and leaves the other registered.
    c->getEngineStateSource()->removeListener(first);
    EXPECT_EQ(ct::engineStateListeners(),
              (std::vector<std::shared_ptr<pd::IEngineStateListener>>{second}));
    // An empty registration unregisters.
    c->getRemAccess()->setDFDSettingsClient(nullptr);
    EXPECT_FALSE(ct::dfdSettingsClient());
}

TEST_F(ConnectorTest, Reset_ForgetsEverythingAndReleasesModuleObjects) {
    auto c = connector();
    auto rem = c->getRemAccess();
    auto printer = std::make_shared<pd::IPrinterStatus>();
    auto scanner = std::make_shared<pd::IScannerStatus>();
    auto dynamicClient = std::make_shared<pd::IRemAccessDynamicDeviceSettingsClient>();
    auto dfdClient = std::make_shared<pd::IRemAccessDFDSettingsClient>();
    auto listener = std::make_shared<pd::IEngineStateListener>();
    // The weak pointers watch the objects without owning them. Together with the moves below,
    // which give up the test's own references, they make the connector's references the ones that
    // decide how long the objects live.
    std::weak_ptr<pd::IPrinterStatus> wPrinter = printer;
    std::weak_ptr<pd::IScannerStatus> wScanner = scanner;
    std::weak_ptr<pd::IRemAccessDynamicDeviceSettingsClient> wDynamic = dynamicClient;
    std::weak_ptr<pd::IRemAccessDFDSettingsClient> wDfd = dfdClient;
    std::weak_ptr<pd::IEngineStateListener> wListener = listener;

    c->setPrinterStatus(std::move(printer));
    c->setScannerStatus(std::move(scanner));
    rem->setDynamicDeviceSettingsClient(std::move(dynamicClient));
    rem->setDFDSettingsClient(std::move(dfdClient));
    c->getEngineStateSource()->addListener(std::move(listener));
    c->setPartCount(7);
    rem->setTonerReplacementLevel(Consumable{1}, 30);
    ct::setEngineLogRetrievalEnabled(true);
    // Without this check the test could pass for the wrong reason: a connector that never stored
    // the printer object would also leave the weak pointer expired after the reset.
    EXPECT_FALSE(wPrinter.expired());

    ct::reset();

    EXPECT_TRUE(wPrinter.expired());
    EXPECT_TRUE(wScanner.expired());
    EXPECT_TRUE(wDynamic.expired());
    EXPECT_TRUE(wDfd.expired());
    EXPECT_TRUE(wListener.expired());
    EXPECT_TRUE(ct::calls().empty());
    EXPECT_TRUE(ct::engineStateListeners().empty());
    // The connector and remote-access pointers fetched before the reset stay usable and now answer
    // with the initial values.
    EXPECT_EQ(c->getPartCount(), 0);
    EXPECT_FALSE(rem->isEngineLogRetrievalEnabled());
    EXPECT_EQ(rem->getTonerReplacementLevel(Consumable{1}), 0);
    // The connector's own objects stay the same.
    EXPECT_EQ(c->getRemAccess(), rem);
}

TEST_F(ConnectorTest, CallsFromSeveralThreads_AreAllRecordedInEachThreadsOrder) {
    // The 6 * 300 = 1800 calls must fit into the record. If they exceeded kKeptCalls, the oldest
    // would be dropped and the size checks below would fail.
    constexpr int kThreads = 6;
    constexpr int kCallsPerThread = 300;
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate covers a thread that gets here after notify_all: it sees started
                // already true and does not sleep. It also sends a spuriously woken thread back to
                // waiting.
                go.wait(lock, [&] { return started; });
            }
            const std::wstring location = L"T" + std::to_wstring(t);
            for (int i = 0; i < kCallsPerThread; ++i) {
                // Each thread fetches the connector afresh, as callers do.
                pd::IPelkDavixConnector::getConnector()->getRemAccess()->setCounterValue(location,
                                                                                         L"n", i);
            }
        });
    }
    {
        // The flag is changed under the mutex that the waiters hold while testing it, so no thread
        // can miss the wake-up between its test and its sleep.
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    // Joining before the record is read ensures that all calls have been made, and that no thread
    // still uses the locals it captured by reference.
    for (auto& thread : threads) {
        thread.join();
    }

    const Calls all = ct::calls();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kCallsPerThread));
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        // The comma after the number ends the location, so T1 would not also match T10 if the
        // number of threads grew.
        const Calls mine = ct::callsStartingWith("setCounterValue(T" + std::to_string(t) + ",");
        ASSERT_EQ(mine.size(), static_cast<std::size_t>(kCallsPerThread));
        for (int i = 0; i < kCallsPerThread; ++i) {
            // Position i must hold value i, which fixes the order within one thread. How the
            // threads interleave is left open.
            ASSERT_EQ(mine[i],
                      "setCounterValue(T" + std::to_string(t) + ", n, " + std::to_string(i) + ")");
        }
    }
}

}  // namespace
