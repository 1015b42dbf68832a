// Proxy settings: what the seven updates carry, when they are sent, their read-back, the
// confidential password, and the part's connection to the controller and access services.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ao/testing.h"
#include "leak_forms.h"
#include "module_fixture.h"
#include "parts/settings/proxysettings.h"
#include "tavi/testing.h"
#include "uqi/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace tt = zyn::iface::tavi::testing;
namespace ut = zyn::iface::uqi::testing;
namespace aot = zyn::iface::ao::testing;

const std::string kPassword = "Secret2024";

tavi::ControllerProxySettings snapshot(const std::string& ipv4, const std::string& ipv6,
                                       std::uint16_t port) {
    tavi::ControllerProxySettings s;
    s.setIpv4Address(ipv4);
    s.setIpv6Address(ipv6);
    s.setTcpPortNumber(port);
    return s;
}

// The update of the setting with last address word `number`: head, 0xFFFE, size, four zero
// bytes, then the value.
sim::Bytes update(std::uint16_t number, const sim::Bytes& value) {
    sim::Bytes bytes = sim::words({0xFFFD, 8, 0xC01, 0x7, 0x12, number, 0, 0, 0xFFFE,
                                   static_cast<std::uint16_t>(value.size()), 0, 0});
    bytes.insert(bytes.end(), value.begin(), value.end());
    return bytes;
}

sim::Bytes padded(const std::string& text, std::size_t size) {
    sim::Bytes bytes(size, 0);
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

using zyn::test_support::leakForms;

class ProxySettingsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        tt::setControllerProxySettings(snapshot("10.0.0.8", "fe80::8", 3128));
        sorn = std::make_shared<TestSorn<ProxySettings>>();
        part = std::dynamic_pointer_cast<ProxySettings>(sorn->get(part_name::ProxySettings));
        activeObject = sorn->getActiveObject();
    }

    void TearDown() override {
        if (connected) {
            disconnectPhase(*sorn);
        }
        PlatformTest::TearDown();
    }

    void connect() {
        connectPhase(*sorn);
        connected = true;
    }

    void change(bool use, const std::string& user, const std::string& password) {
        tt::changeProxySettings(tt::makeProxyConfiguration(use, user, password));
    }

    // The updates sent so far, in order.
    std::vector<sim::Request> updates() const {
        std::vector<sim::Request> found;
        for (const auto& r : sim::Engine::instance().requests()) {
            if (r.messageId == 0x3F0) {
                found.push_back(r);
            }
        }
        return found;
    }

    // The last address word of every read-back inquiry, in order.
    std::vector<std::uint16_t> readBacks() const {
        std::vector<std::uint16_t> found;
        for (const auto& r : sim::Engine::instance().requests()) {
            if (r.messageId == 0x2F0) {
                EXPECT_EQ(r.size, 20u);
                found.push_back(sim::wordAt(r.bytes, 5));
            }
        }
        return found;
    }

    std::shared_ptr<TestSorn<ProxySettings>> sorn;
    std::shared_ptr<ProxySettings> part;
    std::shared_ptr<ao::IActiveObject> activeObject;
    bool connected = false;
};

TEST_F(ProxySettingsTest, TheSevenUpdatesCarryTheSnapshotAndTheLastConfiguration) {
    connect();
    change(true, "proxyuser", kPassword);
    part->scheduleSendAll();
    settle();
    const auto sent = updates();
    ASSERT_EQ(sent.size(), 7u);
    const std::vector<sim::Bytes> expected = {
        update(1, sim::words({1})),
        update(2, padded("10.0.0.8", 132)),
        update(3, sim::Bytes{0x38, 0x0C, 0, 0}),
        update(4, sim::words({0})),
        update(5, sim::words({1})),
        update(6, padded("proxyuser", 28)),
        update(7, padded(ut::expectedTransform(kPassword), 28)),
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].messageClass, 0x100);
        EXPECT_EQ(sent[i].size, expected[i].size());
        EXPECT_EQ(sent[i].bytes, expected[i]);
        EXPECT_EQ(sent[i].confidential, i == 6);
    }
    // Every setting but the password is read back.
    EXPECT_EQ(readBacks(), (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(
        capture->tracesContaining("Sending update ProxyAuthPasswd = *****, payloadSize=52").size(),
        1u);
    EXPECT_EQ(capture->tracesContaining("Sending update ProxyPort = 3128, payloadSize=28").size(),
              1u);
    EXPECT_EQ(capture->tracesContaining("Inquiry 'ProxyAuthUse' result:  received:  (2 bytes) 0100")
                  .size(),
              1u);
}

TEST_F(ProxySettingsTest, AddressFallsBackToIpv6AndIsEmptyWithoutEither) {
    const struct {
        const char* name;
        tavi::ControllerProxySettings settings;
        std::string sent;
    } cases[] = {
        {"both", snapshot("192.168.1.1", "fe80::1", 8080), "192.168.1.1"},
        {"IPv6 only", snapshot("", "fe80::1", 8080), "fe80::1"},
        {"none", snapshot("", "", 0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Engine::instance().reset();
        tt::setControllerProxySettings(c.settings);
        sorn = std::make_shared<TestSorn<ProxySettings>>();
        part = std::dynamic_pointer_cast<ProxySettings>(sorn->get(part_name::ProxySettings));
        connect();
        change(false, "", "");
        part->scheduleSendAll();
        settle();
        const auto sent = updates();
        ASSERT_EQ(sent.size(), 7u);
        EXPECT_EQ(sent[1].bytes, update(2, padded(c.sent, 132)));
        EXPECT_EQ(sent[4].bytes, update(5, sim::words({0})));
        disconnectPhase(*sorn);
        connected = false;
    }
}

TEST_F(ProxySettingsTest, LongUserAndPasswordAreCutToTheirFieldWithATraceWithoutTheText) {
    const std::string user(40, 'u');
    const std::string password = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    connect();
    change(true, user, password);
    part->scheduleSendAll();
    settle();
    const auto sent = updates();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[5].bytes, update(6, padded(user.substr(0, 27), 28)));
    EXPECT_EQ(sent[6].bytes, update(7, padded(ut::expectedTransform(password).substr(0, 27), 28)));
    EXPECT_EQ(
        capture->tracesContaining("ProxyAuthUser is longer than its 27 characters: cut").size(),
        1u);
    EXPECT_EQ(
        capture->tracesContaining("ProxyAuthPasswd is longer than its 27 characters: cut").size(),
        1u);
    for (const auto& text : capture->tracesContaining("longer than")) {
        EXPECT_EQ(text.find("uuu"), std::string::npos) << text;
    }
    EXPECT_TRUE(capture->tracesContaining(ut::expectedTransform(password).substr(0, 8)).empty());
}

TEST_F(ProxySettingsTest, PasswordNeverReachesATraceInAnyForm) {
    ASSERT_EQ(kel::testing::traceLevel(), 3);
    connect();
    change(true, "proxyuser", kPassword);
    part->scheduleSendAll();
    change(true, "proxyuser", kPassword);
    settle();
    ASSERT_EQ(updates().size(), 14u);
    std::vector<std::string> forms = leakForms(kPassword);
    for (const auto& form : leakForms(ut::expectedTransform(kPassword))) {
        forms.push_back(form);
    }
    for (const auto& line : capture->traces()) {
        for (const auto& form : forms) {
            EXPECT_EQ(line.text.find(form), std::string::npos) << line.text;
        }
    }
    EXPECT_EQ(ut::transformCount(), 2);
}

TEST_F(ProxySettingsTest, NothingIsSentBeforeBothTheHubAndANotificationHaveComeIn) {
    connect();
    // A send-all without any notification sends nothing, but makes the part ready.
    part->scheduleSendAll();
    settle();
    EXPECT_TRUE(updates().empty());
    change(true, "first", "pw");
    settle();
    ASSERT_EQ(updates().size(), 7u);
    EXPECT_EQ(updates()[5].bytes, update(6, padded("first", 28)));
}

TEST_F(ProxySettingsTest, NotificationBeforeTheHubIsOnlyKeptForItsSendAll) {
    connect();
    change(true, "early", "pw");
    settle();
    EXPECT_TRUE(updates().empty());
    part->scheduleSendAll();
    settle();
    ASSERT_EQ(updates().size(), 7u);
    EXPECT_EQ(updates()[5].bytes, update(6, padded("early", 28)));
}

TEST_F(ProxySettingsTest, BurstOfNotificationsLeadsToOneSendAllWithTheLatest) {
    connect();
    change(true, "first", "pw");
    part->scheduleSendAll();
    settle();
    ASSERT_EQ(updates().size(), 7u);
    {
        aot::Hold hold(activeObject);
        change(true, "second", "pw");
        change(true, "third", "pw");
        change(false, "fourth", "pw");
    }
    settle();
    const auto sent = updates();
    ASSERT_EQ(sent.size(), 14u);
    EXPECT_EQ(sent[12].bytes, update(6, padded("fourth", 28)));
    EXPECT_EQ(sent[11].bytes, update(5, sim::words({0})));
}

TEST_F(ProxySettingsTest, RefusedUpdateIsTracedAndStillReadBack) {
    sim::Engine::instance().setSettingRule({0xC01, 0x7, 0x12, 0x6}, sim::SettingRule::Refuse);
    sim::Engine::instance().setSettingRule({0xC01, 0x7, 0x12, 0x7}, sim::SettingRule::Refuse);
    connect();
    change(true, "user", "pw");
    part->scheduleSendAll();
    settle();
    EXPECT_EQ(capture->tracesContaining(": FAILED").size(), 2u);
    EXPECT_EQ(readBacks(), (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
    // Unknown to the store: the read-backs get the error marker.
    EXPECT_EQ(capture->tracesContaining("Inquiry 'ProxyAuthUser' (ERROR)").size(), 1u);
}

// An update's reply is decided on its marker alone; a read-back that ends early is never read
// past its end.
TEST_F(ProxySettingsTest, UpdateReplyIsDecidedOnItsMarker_ShortReadBacksAreNotDumped) {
    sim::Engine::instance().setAutoAnswer(false);
    connect();
    change(true, "user", "pw");
    part->scheduleSendAll();
    settle();
    auto& engine = sim::Engine::instance();
    const auto sent = engine.pendingRequests();
    ASSERT_EQ(sent.size(), 7u);
    // An update reply without its size word: OK, read back.
    engine.answer(sent[0].seq, sim::words({0xFFFF}));
    engine.answer(sent[5].seq, sim::words({0xFFFF, 0}));
    settle();
    EXPECT_EQ(readBacks(), (std::vector<std::uint16_t>{1, 6}));
    EXPECT_EQ(capture->tracesContaining("Set result: Marker=0xffff size=0: OK").size(), 2u);
    std::map<std::uint16_t, std::uint64_t> readBack;  // last address word → request
    for (const auto& r : engine.pendingRequests()) {
        if (r.messageId == 0x2F0) {
            readBack[sim::wordAt(r.bytes, 5)] = r.seq;
        }
    }
    ASSERT_EQ(readBack.size(), 2u);
    // A read-back without its size word, and one whose value is cut short: neither is dumped.
    engine.answer(readBack[1], sim::words({0xFFFF}));
    engine.answer(readBack[6], sim::Bytes{0xFF, 0xFF, 28, 0, 'u', 's'});
    for (const auto& r : engine.pendingRequests()) {
        engine.fail(r.seq);
    }
    settle();
    EXPECT_EQ(
        capture->tracesContaining("Reply of 2 bytes is too short for its marker 0xffff").size(),
        1u);
    EXPECT_EQ(
        capture->tracesContaining("Reply of 6 bytes is too short for its 28 value bytes").size(),
        1u);
    EXPECT_TRUE(capture->tracesContaining("received:").empty());
}

TEST_F(ProxySettingsTest, ConnectOpensBothServicesAndDisconnectReleasesThem) {
    connect();
    ASSERT_EQ(tt::clients().size(), 1u);
    EXPECT_EQ(tt::clients()[0].name, "PelkProxySettings");
    EXPECT_TRUE(tt::clients()[0].connected);
    EXPECT_EQ(tt::proxySubscriberCount(), 1);
    ASSERT_EQ(ut::clients().size(), 1u);
    EXPECT_EQ(ut::clients()[0].name, "PelkProxySettings");
    EXPECT_TRUE(ut::clients()[0].connected);
    disconnectPhase(*sorn);
    connected = false;
    EXPECT_FALSE(tt::clients()[0].connected);
    EXPECT_EQ(tt::proxySubscriberCount(), 0);
    EXPECT_FALSE(ut::clients()[0].connected);
    EXPECT_EQ(tt::changeProxySettings(tt::makeProxyConfiguration(true, "late", "pw")), 0);
}

TEST_F(ProxySettingsTest, NotificationOnItsWayAtDisconnectIsDroppedAndReconnectWaitsForANewOne) {
    connect();
    part->scheduleSendAll();
    settle();
    {
        aot::Hold hold(activeObject);
        sorn->disconnectModule([] {});
        change(true, "late", "pw");  // its job runs after the disconnect
    }
    settle();
    connected = false;
    EXPECT_TRUE(updates().empty());
    EXPECT_EQ(capture->tracesContaining("Proxy settings changed after disconnect: ignored").size(),
              1u);
    connect();
    part->scheduleSendAll();
    settle();
    EXPECT_TRUE(updates().empty());
    change(true, "again", "pw");
    settle();
    EXPECT_EQ(updates().size(), 7u);
}

TEST_F(ProxySettingsTest, ReplyAfterTheSessionClosedReadsNothingBack) {
    sim::Engine::instance().setSettingRule({0xC01, 0x7, 0x12, 0x6}, sim::SettingRule::Hold);
    connect();
    change(true, "user", "pw");
    part->scheduleSendAll();
    settle();
    const auto held = sim::Engine::instance().pendingRequests();
    ASSERT_EQ(held.size(), 1u);
    activeObject->post([p = part] { p->onSessionClosing(); });
    settle();
    sim::Engine::instance().answer(held[0].seq, sim::words({0xFFFF, 0}));
    settle();
    EXPECT_EQ(readBacks(), (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(capture->tracesContaining("Session closed: ProxyAuthUser not read back").size(), 1u);
}

using ProxySettingsDeathTest = ProxySettingsTest;

TEST_F(ProxySettingsDeathTest, SettingOutsideTheTableAndUnknownMarkersAreFatal) {
    connect();
    EXPECT_DEATH(
        {
            activeObject->post([&] { part->sendSetting(7); });
            settle();
        },
        "11504.*Unknown proxy setting \\[7\\]");
    EXPECT_DEATH(
        {
            sim::Engine::instance().setAutoAnswer(false);
            change(true, "user", "pw");
            part->scheduleSendAll();
            settle();
            sim::Engine::instance().answer(sim::Engine::instance().pendingRequests()[0].seq,
                                           sim::words({0xFFF1, 3}));
            settle();
        },
        "11504.*Unexpected return marker 0xfff1");
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
