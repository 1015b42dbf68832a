#include "fuzz_support.h"

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "kel/testing.h"

// Present in a build with source-based coverage (-fprofile-instr-generate): writes the profile,
// which _Exit would skip.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

namespace fuzzsupport {
namespace {

// One designed stop: the fatal code, the start of its text, where it is made (the end of the
// source file's path, a part of the function's qualified name) and what the engine must have
// sent. `marker`: the text ends in the marker the reply carried, which must not be one that
// every reply handler accepts (0xFFFF and 0xFFF0); a stop on those is a fault of the handler.
struct DesignedStop {
    int code;
    const char* text;
    const char* file;
    const char* function;
    Sent cause;
    bool marker = false;
};

// The module's designed stops on protocol violations of the engine, each where the module makes
// it. A part that adds a decoder with its own protocol fatal adds its rows here. Not listed, so
// failures: the stops on misuse by the controller side or the remote-access side (the hub's
// unavailable operations, an entry or value outside a device or DFD setting's range, a
// language outside the table), broken contracts inside the module ("callback already set",
// "Unknown part", a reply word read past its end, the timer invariants of the ADF polling), a
// sub-unit id the module did not subscribe (the targets send events only to subscribed ones).
const DesignedStop kDesignedStops[] = {
    // Replies to a service-mode start (code 11535): too short, a status reply of the wrong
    // length, a marker of none of the three kinds.
    {11535, "SORN Error: Reply message too small", "frame/sornresulthelpers.cpp",
     "SornServiceStartResultHelper::replyReceived(", Sent::MalformedReply},
    {11535, "SORN Error: Reply status message data size mismatch", "frame/sornresulthelpers.cpp",
     "SornServiceStartResultHelper::replyReceived(", Sent::MalformedReply},
    {11535, "SORN Error: Unexpected ReturnMarker in reply", "frame/sornresulthelpers.cpp",
     "SornServiceStartResultHelper::replyReceived(", Sent::MalformedReply},
    // Every reply reader: a reply without its marker. Setting replies read for one value word
    // (identity's long sheets, the wait conditions' two settings): an accepted reply without its
    // length word 2 and its value. Update replies (output trays, device, proxy and DFD settings):
    // a marker other than ok or error. Read-backs and the static settings: a marker of none of
    // the three kinds.
    {11504, "Setting reply too short", "frame/enginesetting.cpp", "ReplyWords::marker(",
     Sent::MalformedReply},
    {11504, "incorrect data length", "frame/enginesetting.cpp", "ReplyWords::settingWord(",
     Sent::MalformedReply},
    {11504, "Unexpected return marker 0x", "frame/enginesetting.cpp", "updateOutcome(",
     Sent::MalformedReply, true},
    {11504, "Unexpected return marker 0x", "parts/settings/settingsupport.cpp", "checkKnownMarker(",
     Sent::MalformedReply, true},
    // Engine service: the language list, language and clock replies; the operator-maintenance
    // inquiry; the counter resets.
    {11504, "QueryLanguages reply too short", "parts/service/sorn_service.cpp",
     "settingReplyAccepted(", Sent::MalformedReply},
    {11504, "Set language reply too short", "parts/service/sorn_service.cpp",
     "settingReplyAccepted(", Sent::MalformedReply},
    {11504, "Set time reply too short", "parts/service/sorn_service.cpp", "settingReplyAccepted(",
     Sent::MalformedReply},
    {11504, "Unexpected return marker 0x", "parts/service/sorn_service.cpp",
     "settingReplyAccepted(", Sent::MalformedReply, true},
    {11504, "YES_OPEMANT - Reply too short", "parts/service/sorn_service.cpp",
     "EngineMaintenanceSettingsInquiryResultHelper::replyReceived(", Sent::MalformedReply},
    {11504, "YES_OPEMANT - Unexpected return marker 0x", "parts/service/sorn_service.cpp",
     "EngineMaintenanceSettingsInquiryResultHelper::replyReceived(", Sent::MalformedReply, true},
    {11504, "Counter reset reply too short", "parts/service/sorn_service.cpp",
     "ServiceReplyHandler::replyReceived(", Sent::MalformedReply},
    {11504, "Unexpected return marker 0x", "parts/service/sorn_service.cpp",
     "ServiceReplyHandler::replyReceived(", Sent::MalformedReply, true},
    // Stacker counters: a reply without its marker.
    {11504, "Invalid size for counter", "parts/service/sorn_counters.cpp",
     "SornCounters::replyValue(", Sent::MalformedReply},
    // Original-size detection: an ADF reply without its marker, or an accepted one whose length
    // is not the inquiry's.
    {11504, "Unexpected data length received", "parts/scanner/sorn_scannersizedetection.cpp",
     "adfReplyWords(", Sent::MalformedReply},

    // Events of another size than their handler takes (the frame's check, and the handlers that
    // check a size of their own).
    {11504, "Invalid size for ", "frame/enginesetting.cpp", "eventWords(", Sent::MalformedEvent},
    {11504, "Invalid size for YS_OPMNT_CAUTION_INFO", "parts/service/sorn_service.cpp",
     "SornService::eventOpmntCautionInfo(", Sent::MalformedEvent},
    {11504, "Invalid datasize for YS_SETDATA", "parts/service/sorn_service.cpp",
     "SornService::eventSetData(", Sent::MalformedEvent},
    {11504, "Invalid datasize for YS_USER", "parts/service/sorn_service.cpp",
     "SornService::eventUser(", Sent::MalformedEvent},
    {11504, "Invalid size for YS_FIXINF_1", "parts/service/sorn_service_x740.cpp",
     "SornService::eventFixInf(", Sent::MalformedEvent},
    {11504, "Invalid size for bootrom message", "sorn/bootrom/code/src/bootrom.cpp",
     "Bootrom::getBootromString(", Sent::MalformedEvent},

    // What events report that the engine cannot have: both staple-finisher families; a stack
    // unit or chip unit naming a finisher that is none or whose type was not reported; an
    // original status or orientation outside the protocol; a toner status word outside the
    // toner state table (the only conversion table keyed by what the engine sends); an output
    // tray outside the tray table.
    {11504, "Can't have both a RD finisher and a J8 finisher", "parts/pnp/sorn_pnp_x740.cpp",
     "SornPnP::doPlugAndPlayImpl(", Sent::EventContent},
    {11504, "SUID is not a finisher type", "parts/pnp/sorn_pnp.cpp", "SornPnP::getFinType(",
     Sent::EventContent},
    {11504, "Could not find finisher type for SUID", "parts/pnp/sorn_pnp.cpp",
     "SornPnP::getFinType(", Sent::EventContent},
    {11504, "Unexpected original detected status", "parts/scanner/sorn_scannersizedetection.cpp",
     "decodeOriginalEvent(", Sent::EventContent},
    {11504, "Unknown orientation value", "parts/scanner/sorn_scannersizedetection.cpp",
     "decodeOriginalEvent(", Sent::EventContent},
    {11504, "Conversion from ", "modkits/interfaces/zynlang_conversion.h",
     "TonerStateTable, unsigned short, zyn::iface::pelki::ConsumableState>::convert(",
     Sent::EventContent},
    {11504, "Unknown tray ", "parts/consumables/sorn_waitconditions.cpp", "trayOutputLocation(",
     Sent::EventContent},
};

bool endsWith(const std::string& text, const char* end) {
    const std::size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The per-process record of the target and of the current input.
struct State {
    StopMode mode = StopMode::EndProcess;
    std::thread::id targetThread;
    bool merging = false;  // libFuzzer runs this process to merge a corpus
    bool reportSeeds = false;
    std::atomic<unsigned> sent{0};
    std::atomic<std::size_t> runs{0};
    std::mutex mutex;
    bool passed = false;
    std::size_t size = 0;
    std::string how;
    std::string stop;
    // Keeps the traces off standard error; cleared at each input.
    std::unique_ptr<kel::testing::Capture> capture;
};

State& state() {
    static State s;
    return s;
}

[[noreturn]] void endProcessAtStop(const std::string& line) {
    State& s = state();
    std::fprintf(stderr, "%s\n", line.c_str());
    if (s.reportSeeds && s.size > 0) {
        std::fprintf(stderr, "fuzz: seed report: did NOT pass the first check: %s\n", line.c_str());
    }
    // libFuzzer's fork mode adds up these lines of its children's logs.
    std::fprintf(stderr, "stat::number_of_executed_units: %zu\n", s.runs.load());
    std::fflush(stderr);
    if (__llvm_profile_write_file != nullptr) {
        __llvm_profile_write_file();
    }
    // Not exit(): libFuzzer's atexit hook would report the exit as a crash.
    std::_Exit(s.merging ? 1 : 0);
}

}  // namespace

bool isDesignedStop(int code, const std::string& text, const std::string& file,
                    const std::string& function) {
    const unsigned sentNow = state().sent.load();
    for (const DesignedStop& designed : kDesignedStops) {
        if (code == designed.code && text.rfind(designed.text, 0) == 0 &&
            endsWith(file, designed.file) &&
            function.find(designed.function) != std::string::npos &&
            (sentNow & static_cast<unsigned>(designed.cause)) != 0 &&
            !(designed.marker && (endsWith(text, "0xffff") || endsWith(text, "0xfff0")))) {
            return true;
        }
    }
    return false;
}

void installFatalHandler(StopMode mode, int argc, char** argv) {
    State& s = state();
    s.mode = mode;
    s.targetThread = std::this_thread::get_id();
    for (int i = 1; i < argc; ++i) {
        s.merging = s.merging || std::strcmp(argv[i], "-merge_inner=1") == 0;
    }
    const char* report = std::getenv("FUZZ_SEED_REPORT");
    s.reportSeeds = report != nullptr && std::strcmp(report, "1") == 0;
    kel::testing::setFatalHandler([](const kel::testing::FatalRecord& record) {
        if (record.component == "PELK_DAVIX" &&
            isDesignedStop(record.code, record.text, record.file, record.function)) {
            State& st = state();
            const std::string line =
                "fuzz: designed stop: fatal " + std::to_string(record.code) + ": " + record.text;
            if (st.mode == StopMode::ReturnToTarget &&
                std::this_thread::get_id() == st.targetThread) {
                {
                    std::lock_guard<std::mutex> lock(st.mutex);
                    st.stop = line;
                }
                throw DesignedStopReached{line};
            }
            endProcessAtStop(line);
        }
        std::fprintf(stderr, "fuzz: FAILURE: fatal %d [%s] in %s (%s) is not a designed stop\n",
                     record.code, record.component.c_str(), record.function.c_str(),
                     record.file.c_str());
        std::fflush(stderr);
    });
}

void formEveryTrace(std::function<void(const std::string& line)> check) {
    State& s = state();
    kel::testing::setTraceLevel(3);
    s.capture = std::make_unique<kel::testing::Capture>(false);
    kel::testing::setSink(std::move(check));
}

void beginInput(std::size_t size) {
    State& s = state();
    if (s.capture) {
        s.capture->clear();
    }
    s.sent = 0;
    ++s.runs;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.size = size;
    s.passed = false;
    s.how.clear();
    s.stop.clear();
}

void sent(Sent what) {
    state().sent |= static_cast<unsigned>(what);
}

void passedFirstCheck(const std::string& how) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.passed = true;
    s.how = how;
}

void endInput() {
    State& s = state();
    if (!s.reportSeeds) {
        return;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.size == 0) {
        return;
    }
    if (!s.stop.empty()) {
        std::fprintf(stderr, "fuzz: seed report: did NOT pass the first check: %s\n",
                     s.stop.c_str());
    } else if (s.passed) {
        std::fprintf(stderr, "fuzz: seed report: passed the first check: %s\n", s.how.c_str());
    } else {
        std::fprintf(stderr, "fuzz: seed report: did NOT pass the first check\n");
    }
    std::fflush(stderr);
}

bool reportingSeeds() {
    return state().reportSeeds;
}

void reportStep(const std::string& step) {
    if (state().reportSeeds) {
        std::fprintf(stderr, "fuzz: step: %s\n", step.c_str());
    }
}

std::string makeScratchDirectory(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        checkFailed("no scratch directory for " + name);
    }
    return pattern;
}

void checkFailed(const std::string& text) {
    std::fprintf(stderr, "fuzz: CHECK FAILED: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

void writeSeedsIfAsked(const std::vector<Seed>& seeds) {
    const char* directory = std::getenv("FUZZ_WRITE_SEEDS");
    if (directory == nullptr || *directory == '\0') {
        return;
    }
    for (const Seed& seed : seeds) {
        const std::string path = std::string(directory) + "/" + seed.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "fuzz: cannot write the seed %s\n", path.c_str());
            std::_Exit(1);
        }
    }
    std::fprintf(stderr, "fuzz: %zu seeds written to %s\n", seeds.size(), directory);
    std::_Exit(0);
}

}  // namespace fuzzsupport
