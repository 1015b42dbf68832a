// The controller services and the access service: proxy notifications on the services' own
// thread, the snapshot, clients connected and released, and the password transformer.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tavi/tavi.h"
#include "tavi/testing.h"
#include "uqi/testing.h"
#include "uqi/uqi.h"

namespace {

namespace tavi = zyn::iface::tavi;
namespace uqi = zyn::iface::uqi;

class Subscriber : public tavi::IProxySettingsNotifications {
public:
    explicit Subscriber(std::string name, std::vector<std::string>* log, std::mutex* mutex)
        : mName(std::move(name)), mLog(log), mMutex(mutex) {}
    void onProxySettingsChanged(std::shared_ptr<tavi::IProxyConfiguration> c) override {
        std::lock_guard<std::mutex> lock(*mMutex);
        mLog->push_back(mName + " " + c->getAuthenticationUser() +
                        (tavi::testing::isServiceThread() ? " (service thread)" : " (elsewhere)"));
    }

private:
    std::string mName;
    std::vector<std::string>* mLog;
    std::mutex* mMutex;
};

class TaviTest : public ::testing::Test {
protected:
    void SetUp() override { tavi::testing::reset(); }
    void TearDown() override { tavi::testing::reset(); }

    std::shared_ptr<Subscriber> subscriber(const std::string& name) {
        return std::make_shared<Subscriber>(name, &log, &mutex);
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }

    std::mutex mutex;
    std::vector<std::string> log;
};

TEST_F(TaviTest, ChangesReachSubscribersOnTheServiceThreadUntilTheirClientDisconnects) {
    auto first = tavi::ITav::Connect()->connectClient("first");
    auto second = tavi::ITav::Connect()->connectClient("second");
    first->getProxySettingsNotifier()->subscribe(subscriber("a"));
    second->getProxySettingsNotifier()->subscribe(subscriber("b"));
    EXPECT_EQ(
        tavi::testing::changeProxySettings(tavi::testing::makeProxyConfiguration(true, "u1", "p1")),
        2);
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"a u1 (service thread)", "b u1 (service thread)"}));
    EXPECT_FALSE(tavi::testing::isServiceThread());

    first->disconnect();
    first->disconnect();
    // A disconnected client's later subscription has no effect either.
    first->getProxySettingsNotifier()->subscribe(subscriber("late"));
    EXPECT_EQ(tavi::testing::proxySubscriberCount(), 1);
    tavi::testing::changeProxySettings(tavi::testing::makeProxyConfiguration(false, "u2", ""));
    EXPECT_EQ(entries().back(), "b u2 (service thread)");
    EXPECT_EQ(entries().size(), 3u);
    const auto clients = tavi::testing::clients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].name, "first");
    EXPECT_FALSE(clients[0].connected);
    EXPECT_TRUE(clients[1].connected);
}

TEST_F(TaviTest, ProviderReturnsTheSnapshotSetAndResetEmptiesIt) {
    auto provider = tavi::ITav::Connect()->connectClient("c")->getProxySettingsProvider();
    tavi::ControllerProxySettings settings;
    settings.setIpv6Address("fe80::1");
    settings.setTcpPortNumber(3128);
    tavi::testing::setControllerProxySettings(settings);
    const auto got = provider->getControllerProxySettings();
    EXPECT_FALSE(got.hasIpv4Address());
    EXPECT_TRUE(got.hasIpv6Address());
    EXPECT_EQ(got.getIpv6Address(), "fe80::1");
    EXPECT_EQ(got.getTcpPortNumber(), 3128);
    tavi::testing::reset();
    EXPECT_FALSE(provider->getControllerProxySettings().hasIpv6Address());
}

class Observer : public tavi::IServiceObserver {
public:
    explicit Observer(std::vector<std::string>* log, std::mutex* mutex)
        : mLog(log), mMutex(mutex) {}
    void serviceStarted() override { add("started"); }
    void serviceStopped() override { add("stopped"); }

private:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(*mMutex);
        mLog->push_back(what +
                        (tavi::testing::isServiceThread() ? " (service thread)" : " (elsewhere)"));
    }
    std::vector<std::string>* mLog;
    std::mutex* mMutex;
};

TEST_F(TaviTest, ServiceReportsReachItsObserversOnTheServiceThread_AtOnceOrWhenTold) {
    auto client = tavi::ITav::Connect()->connectClient("c");
    auto manager = client->getServiceManager();
    auto service = manager->getService("S", std::make_shared<Observer>(&log, &mutex));
    service->start();  // auto-confirm: reported before start returns
    EXPECT_EQ(entries(), std::vector<std::string>{"started (service thread)"});
    tavi::testing::setServiceAutoConfirm(false);
    service->stop();
    EXPECT_EQ(entries().size(), 1u) << "waits to be told";
    EXPECT_EQ(tavi::testing::reportServiceStopped("S"), 1);
    EXPECT_EQ(tavi::testing::reportServiceStarted("other"), 0);
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"started (service thread)", "stopped (service thread)"}));
    service.reset();
    client->disconnect();
    EXPECT_EQ(tavi::testing::reportServiceStarted("S"), 0) << "the observer was dropped";
    EXPECT_EQ(tavi::testing::serviceCalls(),
              (std::vector<std::string>{"c: getService S", "c: start S", "S: started", "c: stop S",
                                        "S: stopped", "other: started",
                                        "c: disconnect, service objects held: 1", "S: started"}))
        << "the manager was still held at disconnect";
}

TEST_F(TaviTest, EventSubscriptionsAreKeptOncePerNumberUntilUnsubscribedOrDisconnected) {
    auto client = tavi::ITav::Connect()->connectClient("c");
    auto subscriber = client->getEventSubscriber();
    subscriber->subscribe(124);
    subscriber->subscribe(123);
    subscriber->subscribe(124);
    EXPECT_EQ(tavi::testing::subscribedEvents("c"), (std::vector<int>{124, 123}));
    subscriber->unsubscribe(124);
    EXPECT_EQ(tavi::testing::subscribedEvents("c"), std::vector<int>{123});
    client->disconnect();
    EXPECT_TRUE(tavi::testing::subscribedEvents("c").empty());
    subscriber->subscribe(1);
    EXPECT_TRUE(tavi::testing::subscribedEvents("c").empty());
}

TEST(UqiTest, TransformerIsDeterministicAndChangesEveryLetterAndDigit) {
    uqi::testing::reset();
    auto client = uqi::IUQService::Connect()->connectClient("c");
    auto transformer = client->getPasswordTransformer();
    const std::string password = "Secret2024";
    const std::string once = transformer->transform(password);
    EXPECT_EQ(once, "5797greprF");
    EXPECT_EQ(client->getPasswordTransformer()->transform(password), once);
    EXPECT_EQ(uqi::testing::expectedTransform(password), once);
    ASSERT_EQ(once.size(), password.size());
    for (std::size_t i = 0; i < once.size(); ++i) {
        EXPECT_NE(once[i], password[i]) << i;
    }
    EXPECT_EQ(uqi::testing::transformCount(), 2);
    client->disconnect();
    const auto clients = uqi::testing::clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].name, "c");
    EXPECT_FALSE(clients[0].connected);
    uqi::testing::reset();
    EXPECT_TRUE(uqi::testing::clients().empty());
}

}  // namespace
