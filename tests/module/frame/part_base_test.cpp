// The part base: its session and start-up clients, hooks and lifetime.
#include "frame/part_names.h"
#include "module/sorn.h"
#include "module_fixture.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

EventLog* gLog = nullptr;

// A part that keeps every default and records only the two pure hooks.
class PlainPart final : public WatcherSornPart {
public:
    static constexpr const std::string& NAME = part_name::EngineInfo;
    explicit PlainPart(WatcherSornPartContainer* container) : WatcherSornPart(container, NAME) {}
    void onSessionOpened() override { gLog->add("opened"); }
    void onSessionClosing() override { gLog->add("closing"); }
    void onServiceModeActive(bool active) override {
        gLog->add(std::string("service ") + (active ? "on" : "off"));
    }
};

// Another part class under the same name, never created.
class OtherPart : public WatcherSornPart {
public:
    static constexpr const std::string& NAME = part_name::EngineInfo;
    void onSessionOpened() override {}
    void onSessionClosing() override {}
};

class PartBaseTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        gLog = &log;
        sorn = std::make_shared<BareSorn>();
        sorn->addPart<PlainPart>();
        connectPhase(*sorn);
    }
    void TearDown() override {
        if (sorn) {
            disconnectPhase(*sorn);
            sorn.reset();
        }
        PlatformTest::TearDown();
        gLog = nullptr;
    }

    EventLog log;
    std::shared_ptr<BareSorn> sorn;
};

TEST_F(PartBaseTest, ConnectOpensOneSessionAndOneStartupSubscriptionUnderThePartName) {
    const auto sessions = sim::Engine::instance().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].name, "PelkEngineInfo");
    EXPECT_TRUE(sessions[0].startupSubscribed);
    EXPECT_EQ(sessions[0].startupName, "PelkEngineInfo");
    EXPECT_EQ(log.entries(), std::vector<std::string>{"opened"});
}

TEST_F(PartBaseTest, StartupNotificationsReachTheHooks) {
    sim::Engine::instance().fireServiceModeActive(true);
    sim::Engine::instance().fireEventReceived();  // the bare notification does nothing
    settle();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"opened", "service on"}));
}

TEST_F(PartBaseTest, DisconnectedEndsInTheOnDisconnectedTrace) {
    capture->clear();
    sim::Engine::instance().fireDisconnected();
    settle();
    bool found = false;
    for (const auto& t : capture->traces()) {
        if (t.function.find("onDisconnected") != std::string::npos && t.text == "PelkEngineInfo") {
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(PartBaseTest, ClosingHookRunsBeforeTheSessionCloses) {
    disconnectPhase(*sorn);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"opened", "closing"}));
    EXPECT_FALSE(sim::Engine::instance().sessions()[0].open);
    // A closed session hears nothing more.
    sim::Engine::instance().fireServiceModeActive(false);
    settle();
    EXPECT_EQ(log.entries().size(), 2u);
    sorn.reset();
}

TEST_F(PartBaseTest, OpenSessionKeepsThePartAliveAfterTheContainerIsGone) {
    std::weak_ptr<WatcherSornPart> part = sorn->get(part_name::EngineInfo);
    sorn.reset();
    settle();
    EXPECT_FALSE(part.expired());
    // The engine library releases the session's clients, and with them the part.
    sim::Engine::instance().reset();
    settle();
    EXPECT_TRUE(part.expired());
}

TEST_F(PartBaseTest, GetPartOfAnotherClassIsEmpty) {
    auto part = sorn->get(part_name::EngineInfo);
    EXPECT_EQ(part->getPart<OtherPart>(), nullptr);
    EXPECT_NE(part->getPart<PlainPart>(), nullptr);
}

TEST_F(PartBaseTest, DefaultPhaseWithEmptyCompletionRaisesTheEmptyFunctionError) {
    auto part = sorn->get(part_name::EngineInfo);
    EXPECT_THROW(part->hox2_register(Completion()), boost::bad_function_call);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
