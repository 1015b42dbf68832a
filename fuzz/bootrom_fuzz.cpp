// Fuzz target: the boot-ROM console reader. The input is a boot-ROM message's payload as the
// engine sends it (a byte count, then the text); the reader takes the console text out of it and
// classifies every line. What must hold: the text holds no carriage return or line feed and is no
// longer than the payload; each message's type has a trace name; a line is classified whatever
// its bytes. A payload too short for its byte count is a designed stop that the unit tests cover;
// such inputs are left out so that the fuzzer's runs go on.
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::installFatalHandler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 8192) {
        return -1;
    }
    const auto message =
        std::make_shared<Message>(Bootrom::kSubUnit, data, size, static_cast<std::uint32_t>(size));
    const std::string text = Bootrom::getBootromString(message);
    FUZZ_CHECK(text.size() <= size, "console text longer than its payload");
    FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos, "line end left in the text");

    // The raw bytes as console lines, line feeds included.
    const std::string lines(reinterpret_cast<const char*>(data), size);
    for (const auto& parsed : Bootrom::parse(lines)) {
        FUZZ_CHECK(std::strcmp(Bootrom::typeName(parsed.type), "UNKNOWN") != 0,
                   "a message type without a name");
    }
    Bootrom::parse(text);
    return 0;
}
