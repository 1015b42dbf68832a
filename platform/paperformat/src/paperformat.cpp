#include "paperformat/paperformat.h"

#include <mutex>
#include <optional>
#include <vector>

#include "paperformat/testing.h"

namespace zyn::iface::davix {
namespace {

constexpr EngineType kEngineFamily{0};

// The engine family's paper codes.
constexpr int kA3 = 0x01;
constexpr int kA4 = 0x02;
constexpr int kA5 = 0x03;
constexpr int kB4 = 0x04;
constexpr int kB5 = 0x05;
constexpr int kLetter = 0x11;
constexpr int kLegal = 0x12;
constexpr int kLedger = 0x13;

// A scanned original of `code` in one orientation, and its size in 0.1 mm. Formats that fit the
// scanner only with their long edge across appear once; the others in both orientations.
struct OriginalFormat {
    int code;
    bool shortEdgeAcross;
    int x;
    int z;
};

constexpr OriginalFormat kOriginalFormats[] = {
    {kA3, false, 4200, 2970},     {kB4, false, 3640, 2570},     {kLegal, false, 3556, 2159},
    {kLedger, false, 4318, 2794}, {kA4, false, 2970, 2100},     {kA4, true, 2100, 2970},
    {kA5, false, 2100, 1480},     {kA5, true, 1480, 2100},      {kB5, false, 2570, 1820},
    {kB5, true, 1820, 2570},      {kLetter, false, 2794, 2159}, {kLetter, true, 2159, 2794},
};

std::vector<testing::Format> builtInFormats() {
    std::vector<testing::Format> formats;
    for (const OriginalFormat& f : kOriginalFormats) {
        formats.push_back(
            {kEngineFamily, DavixSize(f.code, f.shortEdgeAcross, false, false, true), {f.x, f.z}});
    }
    return formats;
}

// The formats known and the look-ups made, process-wide.
struct Library {
    std::mutex mutex;
    std::vector<testing::Format> formats = builtInFormats();
    std::vector<testing::Lookup> lookups;
};

Library& library() {
    static Library* l = new Library;  // never destroyed: used until the process ends
    return *l;
}

}  // namespace

bool PaperFormatTranslator::lookupZynSize(const DavixSize& size, ZynSize& zynSize) const {
    Library& l = library();
    std::lock_guard<std::mutex> lock(l.mutex);
    std::optional<ZynSize> found;
    for (const testing::Format& format : l.formats) {
        if (format.engineType == mEngineType && format.size == size) {
            found = format.zynSize;
            break;
        }
    }
    l.lookups.push_back({mEngineType, size, found.has_value()});
    if (found) {
        zynSize = *found;
    }
    return found.has_value();
}

namespace testing {

std::vector<Format> formats() {
    std::lock_guard<std::mutex> lock(library().mutex);
    return library().formats;
}

void setFormats(const std::vector<Format>& formats) {
    std::lock_guard<std::mutex> lock(library().mutex);
    library().formats = formats;
}

std::vector<Lookup> lookups() {
    std::lock_guard<std::mutex> lock(library().mutex);
    return library().lookups;
}

void reset() {
    std::lock_guard<std::mutex> lock(library().mutex);
    library().formats = builtInFormats();
    library().lookups.clear();
}

}  // namespace testing
}  // namespace zyn::iface::davix
