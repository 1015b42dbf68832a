// The system configuration: one tree shared by all clients, what it offers, and the contracts
// of its clients.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "systemconfig/systemconfig.h"
#include "systemconfig/testing.h"

namespace {

namespace sc = zyn::iface::systemconfig;
namespace sct = zyn::iface::systemconfig::testing;

class SystemConfigTest : public ::testing::Test {
protected:
    void SetUp() override { sct::reset(); }
    void TearDown() override { sct::reset(); }
};

TEST_F(SystemConfigTest, WritesFromTwoClientsAreRecordedInOrderAndTheTreeKeepsTheLast) {
    auto watcher = sc::ISystemConfig::Connect()->connectClient("watcher");
    auto other = sc::ISystemConfig::Connect()->connectClient("other");
    auto writer = watcher->getOptionWriter();
    auto controller = other->getControllerConfiguration();

    EXPECT_FALSE(sct::productName().has_value());
    EXPECT_FALSE(sct::configType().has_value());
    EXPECT_FALSE(sct::serialNumber().has_value());
    EXPECT_FALSE(sct::longSheetsSupported().has_value());

    writer->setOptionPresent("/printer/paperOutput", true);
    controller->setProductName(sc::ProductName(27));
    other->getOptionWriter()->setOptionPresent("/printer/paperOutput/stacker", true);
    controller->setConfigType("QRNL70");
    writer->setOptionPresent("/printer/paperOutput", false);
    controller->setSerialNumber("AB12");
    watcher->getPrinterConfiguration()->setLongSheetsSupported(false);
    watcher->getControllerConfiguration()->setProductName(sc::ProductName(31));

    const std::vector<std::string> expected = {
        "setOptionPresent(/printer/paperOutput, true)",
        "setProductName(27)",
        "setOptionPresent(/printer/paperOutput/stacker, true)",
        "setConfigType(QRNL70)",
        "setOptionPresent(/printer/paperOutput, false)",
        "setSerialNumber(AB12)",
        "setLongSheetsSupported(false)",
        "setProductName(31)",
    };
    EXPECT_EQ(sct::writes(), expected);
    const std::map<std::string, bool> tree = {{"/printer/paperOutput", false},
                                              {"/printer/paperOutput/stacker", true}};
    EXPECT_EQ(sct::tree(), tree);
    EXPECT_EQ(sct::optionPresent("/printer/paperOutput"), false);
    EXPECT_EQ(sct::optionPresent("/printer/paperOutput/stacker"), true);
    EXPECT_FALSE(sct::optionPresent("/printer").has_value());

    EXPECT_EQ(sct::productName(), 31);
    EXPECT_EQ(sct::configType(), "QRNL70");
    EXPECT_EQ(sct::serialNumber(), "AB12");
    EXPECT_EQ(sct::longSheetsSupported(), false);

    watcher->disconnect();
    const auto clients = sct::clients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].name, "watcher");
    EXPECT_FALSE(clients[0].connected);
    EXPECT_EQ(clients[1].name, "other");
    EXPECT_TRUE(clients[1].connected);
}

TEST_F(SystemConfigTest, OffersOptionsMemoryAndTraySelectionAsSet) {
    sct::setOptions({"stacker", "finisher", "bypass"});
    sct::setMemorySize(2048);
    sct::setTraySelection(3);
    auto client = sc::ISystemConfig::Connect()->connectClient("watcher");
    auto printer = client->getPrinterConfiguration();

    std::vector<std::string> names;
    for (const auto& option : printer->getOptions()) {
        names.push_back(option->getName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"stacker", "finisher", "bypass"}));
    EXPECT_EQ(client->getControllerConfiguration()->getDdiInfo(), sc::DdiInfo(2048));
    EXPECT_EQ(printer->getOutputSettings()->getTraySelection()->getValue(), 3);
    // Reading offers nothing to the tree.
    EXPECT_TRUE(sct::writes().empty());

    sct::reset();
    EXPECT_TRUE(printer->getOptions().empty());
    EXPECT_EQ(client->getControllerConfiguration()->getDdiInfo().getMemorySize(), 0);
    EXPECT_EQ(printer->getOutputSettings()->getTraySelection()->getValue(), 0);
    EXPECT_TRUE(sct::clients().empty());
}

TEST_F(SystemConfigTest, OptionsCarryKindWasteBinsAndConsumables) {
    sct::setOptionSpecs({{"X740", 0, {"WasteToner"}, {0, 1, 2, 3}},
                         {"StapleStackerGV", 2, {"Punch", "Trim"}, {5}}});
    sct::setOutputTray("StackerTray", 500);
    sct::setOutputTray("CopyTray", std::nullopt);
    auto printer =
        sc::ISystemConfig::Connect()->connectClient("watcher")->getPrinterConfiguration();
    const auto options = printer->getOptions();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0]->getKind(), 0);
    EXPECT_EQ(options[1]->getKind(), 2);
    ASSERT_EQ(options[1]->getWasteBins().size(), 2u);
    EXPECT_EQ(options[1]->getWasteBins()[1]->getName(), "Trim");
    EXPECT_EQ(options[0]->getConsumables(),
              (std::vector<sc::Consumable>{sc::Consumable(0), sc::Consumable(1), sc::Consumable(2),
                                           sc::Consumable(3)}));

    // Capacities: filled in for a tray that has one, left alone otherwise.
    sc::TrayNamesOptional names;
    names.setInternalName("StackerTray");
    int capacity = 0;
    printer->getOutputTray(names)->getCapacity(0, capacity);
    EXPECT_EQ(capacity, 500);
    names.setInternalName("CopyTray");
    capacity = 0;
    printer->getOutputTray(names)->getCapacity(0, capacity);
    EXPECT_EQ(capacity, 0);
    names.setInternalName("Nowhere");
    EXPECT_EQ(printer->getOutputTray(names), nullptr);

    printer->setExpandingMediaCapability(true);
    EXPECT_EQ(sct::expandingMediaCapability(), true);
    EXPECT_EQ(sct::writes(), std::vector<std::string>{"setExpandingMediaCapability(true)"});
}

TEST_F(SystemConfigTest, ResetForgetsWhatWasWritten) {
    auto client = sc::ISystemConfig::Connect()->connectClient("watcher");
    client->getOptionWriter()->setOptionPresent("/printer", true);
    client->getControllerConfiguration()->setSerialNumber("AB12");
    sct::reset();
    EXPECT_TRUE(sct::writes().empty());
    EXPECT_TRUE(sct::tree().empty());
    EXPECT_FALSE(sct::serialNumber().has_value());
}

TEST_F(SystemConfigTest, ProductNameText) {
    EXPECT_EQ(sc::ToString(sc::ProductName(27)), "ProductName(27)");
    std::ostringstream out;
    out << sc::ProductName(0) << " " << sc::ProductName(-4);
    EXPECT_EQ(out.str(), "ProductName(0) ProductName(-4)");
}

// Everything a client offers, and the objects obtained from it, used after disconnect.
TEST_F(SystemConfigTest, UseAfterDisconnectIsFatal) {
    struct Case {
        const char* what;
        std::function<void()> use;
    };
    auto client = sc::ISystemConfig::Connect()->connectClient("watcher");
    auto printer = client->getPrinterConfiguration();
    auto controller = client->getControllerConfiguration();
    auto writer = client->getOptionWriter();
    auto output = printer->getOutputSettings();
    auto tray = output->getTraySelection();
    sct::setOptions({"stacker"});
    auto option = printer->getOptions().at(0);
    client->disconnect();

    const std::vector<Case> cases = {
        {"getPrinterConfiguration", [&] { client->getPrinterConfiguration(); }},
        {"getControllerConfiguration", [&] { client->getControllerConfiguration(); }},
        {"getOptionWriter", [&] { client->getOptionWriter(); }},
        {"disconnect twice", [&] { client->disconnect(); }},
        {"setOptionPresent", [&] { writer->setOptionPresent("/printer", true); }},
        {"setProductName", [&] { controller->setProductName(sc::ProductName(27)); }},
        {"setConfigType", [&] { controller->setConfigType("QRNL70"); }},
        {"setSerialNumber", [&] { controller->setSerialNumber("AB12"); }},
        {"getDdiInfo", [&] { controller->getDdiInfo(); }},
        {"getOptions", [&] { printer->getOptions(); }},
        {"getOutputSettings", [&] { printer->getOutputSettings(); }},
        {"setLongSheetsSupported", [&] { printer->setLongSheetsSupported(true); }},
        {"getTraySelection", [&] { output->getTraySelection(); }},
        {"getValue", [&] { tray->getValue(); }},
        {"getName", [&] { option->getName(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.use(), "FATAL 11504 .*\\[SYSTEMCONFIG\\] .*'watcher' used after disconnect");
    }
    // Another client stays usable.
    auto other = sc::ISystemConfig::Connect()->connectClient("other");
    other->getOptionWriter()->setOptionPresent("/printer", true);
    EXPECT_EQ(sct::optionPresent("/printer"), true);
}

TEST_F(SystemConfigTest, MalformedOptionPathIsFatal) {
    auto writer = sc::ISystemConfig::Connect()->connectClient("watcher")->getOptionWriter();
    for (const char* path : {"", "/", "printer", "printer/paperOutput", "/printer/", "//printer",
                             "/printer//paperOutput"}) {
        SCOPED_TRACE(path);
        EXPECT_DEATH(writer->setOptionPresent(path, true),
                     "FATAL 11504 .*\\[SYSTEMCONFIG\\] Malformed option path");
    }
    writer->setOptionPresent("/p", true);
    EXPECT_EQ(sct::writes(), (std::vector<std::string>{"setOptionPresent(/p, true)"}));
}

// Records what a controller-configuration client is told, and on which thread.
class RecordingControllerClient : public sc::IControllerConfigClient {
public:
    void controllerConfigChanged() override {
        ++changed;
        onNotificationThread = sct::isNotificationThread();
    }
    void controllerConfigCleared() override {}
    void controllerConfigItemChanged(int) override {}
    int changed = 0;
    bool onNotificationThread = false;
};

TEST_F(SystemConfigTest, LanguageIsThreeUntilSetAndHasAText) {
    auto client = sc::ISystemConfig::Connect()->connectClient("a");
    EXPECT_EQ(client->getControllerConfiguration()->getLanguage(), sc::Language(3));
    sct::setLanguage(sc::Language(14));
    EXPECT_EQ(client->getControllerConfiguration()->getLanguage(), sc::Language(14));
    std::ostringstream out;
    out << sc::Language(14);
    EXPECT_EQ(out.str(), "Language(14)");
    sct::reset();
    EXPECT_EQ(client->getControllerConfiguration()->getLanguage(), sc::Language(3));
}

TEST_F(SystemConfigTest, ControllerClientsHearChangesOnTheConfigurationThreadUntilDisconnect) {
    auto first = sc::ISystemConfig::Connect()->connectClient("first");
    auto second = sc::ISystemConfig::Connect()->connectClient("second");
    auto listener = std::make_shared<RecordingControllerClient>();
    std::weak_ptr<RecordingControllerClient> watch = listener;
    first->registerControllerConfigClient(listener);
    second->registerControllerConfigClient(listener);
    EXPECT_EQ(sct::notifyControllerConfigChanged(), 2);
    EXPECT_EQ(listener->changed, 2);
    EXPECT_TRUE(listener->onNotificationThread);
    EXPECT_FALSE(sct::isNotificationThread());

    first->disconnect();
    EXPECT_EQ(sct::controllerConfigClientCount(), 1);
    EXPECT_EQ(sct::notifyControllerConfigChanged(), 1);
    second->disconnect();
    listener.reset();
    // Disconnect lets go of the client: nothing else keeps it alive.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(sct::notifyControllerConfigChanged(), 0);
}

TEST_F(SystemConfigTest, ResetLetsGoOfControllerClients) {
    auto client = sc::ISystemConfig::Connect()->connectClient("a");
    auto listener = std::make_shared<RecordingControllerClient>();
    std::weak_ptr<RecordingControllerClient> watch = listener;
    client->registerControllerConfigClient(listener);
    listener.reset();
    sct::reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(SystemConfigTest, EmptyControllerClientIsFatal) {
    auto client = sc::ISystemConfig::Connect()->connectClient("a");
    EXPECT_DEATH(client->registerControllerConfigClient(nullptr),
                 "Empty controller configuration client registered by 'a'");
}

}  // namespace
