// The parts each module is made of, as constant tables: the common parts every module holds, and
// the engine-specific parts the production and the test module add after init. The container
// walks them; the order of visits comes from the part-name table, not from these rows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zyn::tamsel::pelk_davix {

class WatcherSornPart;
class WatcherSornPartContainer;

struct PartEntry {
    const std::string* name;
    std::shared_ptr<WatcherSornPart> (*create)(WatcherSornPartContainer* container);
};

struct PartList {
    const PartEntry* entries;
    std::size_t count;
    const PartEntry* begin() const { return entries; }
    const PartEntry* end() const { return entries + count; }
};

// Creates a part of class T (constructible from the container pointer).
template <typename T>
std::shared_ptr<WatcherSornPart> createPart(WatcherSornPartContainer* container) {
    return std::make_shared<T>(container);
}

// The table row of part class T (one with a static NAME constant).
template <typename T>
constexpr PartEntry partEntry() {
    return {&T::NAME, &createPart<T>};
}

extern const PartList kCommonParts;
extern const PartList kX740ModuleParts;
extern const PartList kX740TestModuleParts;

}  // namespace zyn::tamsel::pelk_davix
