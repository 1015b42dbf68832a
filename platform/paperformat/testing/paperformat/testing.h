// Test controls of the paper-format support library: the formats it knows and the look-ups
// made.
#pragma once

#include <vector>

#include "paperformat/paperformat.h"

namespace zyn::iface::davix::testing {

// One known format: an engine's code, in one orientation, with its qualifiers, and its size.
struct Format {
    EngineType engineType;
    DavixSize size;
    ZynSize zynSize;
};

// The formats known, in the order they are matched; the built-in table when nothing was set.
std::vector<Format> formats();
// Replaces every known format (an empty list knows none).
void setFormats(const std::vector<Format>& formats);

// One look-up as it was asked, and its answer.
struct Lookup {
    EngineType engineType;
    DavixSize size;
    bool found;
};
std::vector<Lookup> lookups();

// Restores the built-in table and forgets the look-ups.
void reset();

}  // namespace zyn::iface::davix::testing
