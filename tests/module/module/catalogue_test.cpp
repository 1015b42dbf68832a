// The catalogue of names a tool reads (module/catalogue): the messages of the request format,
// the settings each part's session names, the reply markers, service statuses and engine models.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frame/part_names.h"
#include "module/catalogue/catalogue.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace cat = catalogue;

TEST(CatalogueTest, MessagesOfTheRequestFormat_ByClassAndId) {
    struct Case {
        std::uint16_t messageClass;
        std::uint16_t messageId;
        const char* name;
        cat::Layout layout;
    };
    const Case cases[] = {
        {0x100, 0x2F0, "YZ_SETTING_INQUIRY", cat::Layout::SettingInquiry},
        {0x100, 0x2F1, "YZ_SETTING_INQUIRY", cat::Layout::SettingInquiry},
        {0x100, 0x3F0, "YZ_SETTING_UPDATE", cat::Layout::SettingUpdate},
        {0x100, 0x3F1, "YZ_SETTING_UPDATE", cat::Layout::SettingUpdate},
        {0x100, 0xC0F1, "YZ_SETTING_INIT", cat::Layout::SettingInquiry},
        {0x100, 0xF0, "YZ_SERVICE_START", cat::Layout::SettingInquiry},
        {0x100, 3, "toner bottle eject", cat::Layout::Other},
        {0x1B0, 0x50, "YZ_TXUSER_CONC_START", cat::Layout::Other},
        {0x1B0, 0x51, "YZ_TXUSER_CONC_END", cat::Layout::Other},
        {0x1B0, 0x55, "YZ_TXUSER_CONC_PRINT1_E", cat::Layout::Other},
        {0x1B0, 0x5C, "YZ_TXUSER_CONC_SAVE", cat::Layout::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cat::Message* message = cat::findMessage(c.messageClass, c.messageId);
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message->name, c.name);
        EXPECT_EQ(message->layout, c.layout);
    }
    EXPECT_STREQ(cat::findMessage(0x100, 0x2F1)->what, "inquiry");
    EXPECT_STREQ(cat::findMessage(0x100, 0xC0F1)->what, "counter reset");
    // The service start goes out in class 0x100 only; no other class is sent.
    EXPECT_EQ(cat::findMessage(0x1B0, 0xF0), nullptr);
    EXPECT_EQ(cat::findMessage(0x200, 0x2F0), nullptr);
}

// A setting is named by the session that sends it: the same address words can be two settings
// of two parts, and a part's own address with a word more or less is none of its settings.
TEST(CatalogueTest, SettingNames_BySessionAndAddressWords) {
    struct Case {
        const char* session;
        std::vector<std::uint16_t> address;
        const char* name;  // nullptr: none
    };
    const Case cases[] = {
        {"PelkSornService", {0x1, 0x5, 0x1, 0x1C5}, "OPEMANT"},
        {"PelkSornService", {0x1, 0x7, 0xF, 0x208}, "CNT_D2_STK_FLIP"},
        {"PelkSornCounters", {0x1, 0x7, 0xF, 0x208}, "STK_FLIP"},
        {"PelkSornService", {0x2, 0x2}, "SetDateTime"},
        {"PelkPrinterStatus", {0x1, 0x17, 0x5}, "DefaultApplication"},
        {"PelkPrinterStatus", {0x2301, 0x1, 0x2}, "OPEMNT_SCREEN_TIMEOUT"},
        {"PelkEngineInfo", {0x1, 0x5, 0x2, 0x3B}, "MF-LG-ST"},
        {"PelkEngineInfo", {0x4}, "Counters"},
        {"PelkSornPnP", {0x1, 0x7, 0x3}, "OUTPUT_TRAY_SETTING"},
        {"PelkSornWaitConditions", {0x1, 0x5, 0x1, 0x11F}, "TONER_REPLACEMENT_LEVEL"},
        {"PelkSornScannerSizeDetection", {0x2, 0x1, 0x2, 0x0}, "ADF Slider Detection"},
        {"PelkEngineReports_RequestTransfer",
         {0x1, 0x4, 0x11, 0x1002},
         "GenerateEngineReports_RequestTransfer"},
        {"PelkDeviceSettings", {0x1, 0x3, 0xA, 0x2A}, "DSE_COLOR_CAST_CORRECTION_K"},
        {"PelkProxySettings", {0xC01, 0x7, 0x12, 0x7}, "ProxyAuthPasswd"},
        {"PelkDFDSettings", {0x4, 1000, 0x0E}, "DFD"},
        {"PelkDFDSettings", {0x4, 1000, 0x35}, "DFD"},
        // Another part's address, a word too few or too many, or no such setting.
        {"PelkPrinterStatus", {0x1, 0x5, 0x2, 0x3B}, nullptr},
        {"PelkSornScannerSizeDetection", {0x2, 0x1, 0x2}, nullptr},
        {"PelkEngineInfo", {0x4, 0x0}, nullptr},
        {"PelkSornService", {0x1234}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        const char* name = cat::settingName(c.session, c.address);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << name;
        } else {
            ASSERT_NE(name, nullptr) << c.name;
            EXPECT_STREQ(name, c.name);
        }
    }
}

TEST(CatalogueTest, EverySettingBelongsToAPartSession_AndStaticSettingsAreAllThere) {
    std::set<std::string> parts;
    for (const PartNameEntry& entry : kPartNameTable) {
        parts.insert(*entry.name);
    }
    int staticSettings = 0;
    for (const cat::Setting& setting : cat::settings()) {
        EXPECT_EQ(parts.count(setting.session), 1u) << setting.session;
        EXPECT_GE(setting.count, 1);
        EXPECT_LE(setting.count, 4);
        staticSettings += std::string(setting.session) == "PelkPrinterStatus";
    }
    // The hub's session carries the 54 static settings and nothing else.
    EXPECT_EQ(staticSettings, 54);
}

TEST(CatalogueTest, ReplyMarkersServiceStatusesAndEngineModels) {
    EXPECT_STREQ(cat::nameOf(cat::replyMarkers(), 0xFFFF), "ok");
    EXPECT_STREQ(cat::nameOf(cat::replyMarkers(), 0xFFF0), "error");
    EXPECT_STREQ(cat::nameOf(cat::replyMarkers(), 0xFFF1), "service");
    EXPECT_EQ(cat::nameOf(cat::replyMarkers(), 0xFFFD), nullptr);
    EXPECT_STREQ(cat::nameOf(cat::serviceStatuses(), 1), "START OK");
    EXPECT_STREQ(cat::nameOf(cat::serviceStatuses(), 2), "Abnormal start");
    EXPECT_STREQ(cat::nameOf(cat::serviceStatuses(), 3), "Normal execution completed");
    EXPECT_EQ(cat::nameOf(cat::serviceStatuses(), 4), nullptr);
    EXPECT_STREQ(cat::nameOf(cat::productNames(), 28), "QRN L80");
    EXPECT_STREQ(cat::nameOf(cat::productNames(), 27), "QRN L70");
    EXPECT_STREQ(cat::nameOf(cat::productNames(), 26), "QRN L60");
    EXPECT_EQ(cat::nameOf(cat::productNames(), 29), nullptr);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
