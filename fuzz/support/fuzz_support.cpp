#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "kel/testing.h"

namespace fuzzsupport {
namespace {

// The module's designed stops on protocol violations. A part that adds a decoder with its own
// protocol fatal adds it here. Internal fatals ("callback already set", "Unknown part", the
// hub's unavailable operations, broken library contracts) are not listed: they are failures.
const DesignedFatal kDesignedFatals[] = {
    // Service-mode start replies (SornServiceStartResultHelper): code 11535 only.
    {11535, "SORN Error: Reply message too small"},
    {11535, "SORN Error: Reply status message data size mismatch"},
    {11535, "SORN Error: Unexpected ReturnMarker in reply"},
    // Output-tray setting replies (OutputTraySettingReplyHandler).
    {11504, "OutputTraySetting reply too short"},
    {11504, "Unexpected return marker 0x"},
    // The long-sheet inquiry's accepted reply (EngineInfo).
    {11504, "incorrect data length"},
    // Plug-and-play events of the wrong size, and the two finisher kinds an engine cannot have.
    {11504, "Invalid size for YS_"},
    {11504, "Can't have both a RD finisher and a J8 finisher"},
    // A stack-unit event naming a finisher that is none, or whose type was not reported.
    {11504, "SUID is not a finisher type"},
    {11504, "Could not find finisher type for SUID"},
    // Engine service: events of the wrong size, replies without their marker or with another.
    {11504, "Invalid datasize for YS_SETDATA"},
    {11504, "Invalid size for bootrom message"},
    {11504, "YES_OPEMANT - Reply too short"},
    {11504, "YES_OPEMANT - Unexpected return marker 0x"},
    {11504, "QueryLanguages reply too short"},
    {11504, "Set language reply too short"},
    {11504, "Set time reply too short"},
    // Service operations and counters: replies without their marker, events of the wrong size.
    {11504, "Counter reset reply too short"},
    {11504, "Invalid size for counter"},
    {11504, "Invalid datasize for YS_USER"},
    // Original-size detection: an original status or orientation outside the protocol, an ADF
    // reply whose length is not the inquiry's.
    {11504, "Unexpected original detected status"},
    {11504, "Unknown orientation value"},
    {11504, "Unexpected data length received"},
    // Finisher (DFD) settings: a reply without its marker.
    {11504, "DFD reply too short"},
    // Wait conditions: a toner status word outside the tables, an engine tray id outside the
    // tray table, a setting reply without its marker.
    {11504, "Conversion from "},
    {11504, "Unknown tray "},
    {11504, "Setting reply too short"},
    // A device-settings value outside its conversion's list from the remote-access side.
    {11504, "Invalid Rem"},
    {11504, "Invalid RasterEnum"},
};

}  // namespace

bool isDesignedFatal(int code, const std::string& text) {
    for (const DesignedFatal& designed : kDesignedFatals) {
        if (code == designed.code && text.rfind(designed.textStart, 0) == 0) {
            return true;
        }
    }
    return false;
}

void installFatalHandler() {
    kel::testing::setFatalHandler([](const kel::testing::FatalRecord& record) {
        if (record.component == "PELK_DAVIX" && isDesignedFatal(record.code, record.text)) {
            std::fprintf(stderr, "fuzz: designed stop: fatal %d: %s\n", record.code,
                         record.text.c_str());
            std::fflush(stderr);
            // Not exit(): libFuzzer's atexit hook would report the exit as a crash.
            std::_Exit(0);
        }
        std::fprintf(stderr, "fuzz: FAILURE: fatal %d [%s] is not a designed stop\n", record.code,
                     record.component.c_str());
        std::fflush(stderr);
    });
}

void checkFailed(const std::string& text) {
    std::fprintf(stderr, "fuzz: CHECK FAILED: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzsupport
