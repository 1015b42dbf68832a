// Fuzz target: the boot-ROM console reader. The input is a boot-ROM message's payload as the
// engine sends it (a byte count, then the text); the reader takes the console text out of it and
// classifies every line. What must hold: the text holds no carriage return or line feed and is no
// longer than the payload; each message's type has a trace name; a line is classified whatever
// its bytes. A payload too short for its byte count is a designed stop, which returns here.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "bootrom.h"
#include "fuzz_support.h"
#include "sorni/message.h"
#include "sorni/sorni.h"

namespace {

namespace sorni = zyn::iface::sorni;
using zyn::tamsel::sorn::Bootrom;

using Message = sorni::sim::TestMessage;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::installFatalHandler(fuzzsupport::StopMode::ReturnToTarget, *argc, *argv);
    fuzzsupport::formEveryTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) {
        return -1;
    }
    fuzzsupport::beginInput(size);
    // The payload is the input's, of any size.
    fuzzsupport::sent(fuzzsupport::Sent::MalformedEvent);
    // The raw bytes as console lines, line feeds included.
    const std::string lines(reinterpret_cast<const char*>(data), size);
    for (const auto& parsed : Bootrom::parse(lines)) {
        FUZZ_CHECK(std::strcmp(Bootrom::typeName(parsed.type), "UNKNOWN") != 0,
                   "a message type without a name");
    }
    try {
        const auto message = std::make_shared<Message>(Bootrom::kSubUnit, data, size,
                                                       static_cast<std::uint32_t>(size));
        const std::string text = Bootrom::getBootromString(message);
        FUZZ_CHECK(text.size() <= size, "console text longer than its payload");
        FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos, "line end left in the text");
        std::string types;
        for (const auto& parsed : Bootrom::parse(text)) {
            types += std::string(types.empty() ? "" : ", ") + Bootrom::typeName(parsed.type);
        }
        fuzzsupport::passedFirstCheck("console text of " + std::to_string(text.size()) +
                                      " bytes: " + (types.empty() ? "no message" : types));
    } catch (const fuzzsupport::DesignedStopReached&) {
        // A payload without its byte count: the input ends here.
    }
    fuzzsupport::endInput();
    return 0;
}
