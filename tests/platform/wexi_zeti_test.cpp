// The logging service and the engine power control stand-ins: who is told, on which thread,
// and what the test sees of the answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "wexi/testing.h"
#include "wexi/wexi.h"
#include "zeti/testing.h"
#include "zeti/zeti.h"

namespace {

namespace wexi = zyn::iface::wexi;
namespace Zeti = zyn::iface::Zeti;

struct KeepingClient : wexi::ILoggingClient {
    void loggingToDiskRequested(std::shared_ptr<wexi::ILoggingToDiskReplyHandler> h) override {
        thread = std::this_thread::get_id();
        handlers.push_back(std::move(h));
    }
    std::thread::id thread;
    std::vector<std::shared_ptr<wexi::ILoggingToDiskReplyHandler>> handlers;
};

TEST(WexiTest, RequestsReachRegisteredClientsOnTheServiceThreadAndCountTheirAnswers) {
    wexi::testing::reset();
    EXPECT_TRUE(wexi::testing::requestLoggingToDisk().empty());
    auto connection = wexi::ILog::Connect()->connectClient("logger");
    auto client = std::make_shared<KeepingClient>();
    connection->registerLoggingClient(client);

    const auto first = wexi::testing::requestLoggingToDisk();
    const auto second = wexi::testing::requestLoggingToDisk();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(client->handlers.size(), 2u);
    EXPECT_NE(client->thread, std::this_thread::get_id());
    client->handlers[1]->done();
    client->handlers[0]->done();
    EXPECT_EQ(wexi::testing::doneCount(first[0]), 1);
    EXPECT_EQ(wexi::testing::doneOrder(), (std::vector<std::uint64_t>{second[0], first[0]}));

    connection->disconnect();
    EXPECT_TRUE(wexi::testing::requestLoggingToDisk().empty());
    ASSERT_EQ(wexi::testing::clients().size(), 1u);
    EXPECT_TRUE(wexi::testing::clients()[0].disconnected);
    EXPECT_FALSE(wexi::testing::clients()[0].registered);
}

struct PowerListener : Zeti::IEnginePowerListenerClient {
    void powerStateChanged(std::uint32_t, std::uint32_t) override { ++changes; }
    void powerStateCleared() override { ++clears; }
    void acknowledgementRequested() override {
        onServiceThread = std::this_thread::get_id() != caller;
        ++requests;
    }
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> changes{0}, clears{0}, requests{0};
    bool onServiceThread = false;
};

TEST(ZetiTest, ListenersHearTheControlUntilTheyUnregister) {
    Zeti::testing::reset();
    auto listener = std::make_shared<PowerListener>();
    auto registration =
        Zeti::IEnginePowerControlManager::Connect()->registerListener("l", listener);
    EXPECT_EQ(Zeti::testing::requestAcknowledgement(), 1);
    EXPECT_EQ(Zeti::testing::firePowerStateChanged(1, 2), 1);
    EXPECT_EQ(Zeti::testing::firePowerStateCleared(), 1);
    EXPECT_TRUE(listener->onServiceThread);
    EXPECT_EQ(listener->requests + listener->changes + listener->clears, 3);
    registration->acknowledge();
    EXPECT_EQ(Zeti::testing::listeners()[0].acknowledged, 1);

    registration->unregister();
    EXPECT_EQ(Zeti::testing::requestAcknowledgement(), 0);
    EXPECT_FALSE(Zeti::testing::listeners()[0].registered);
}

}  // namespace
