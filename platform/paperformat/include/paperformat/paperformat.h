// Paper-format support: translation of an engine's paper codes into the controller's paper
// sizes. Sizes are in 0.1 mm: X across the feed direction, Z along it.
#pragma once

namespace zyn::iface::davix {

// The engine family whose paper codes are translated. Type 0 is the family of this library's
// engines; another type knows no format.
enum class EngineType : int {};

// A paper size as an engine reports it: its paper code, whether it lies with its short edge
// across the feed (the engine's orientation 0), and three qualifiers: tab stock, an oversize
// sheet, and a scanned original (rather than a sheet in a tray).
class DavixSize {
public:
    DavixSize(int code, bool shortEdgeAcross, bool tab, bool oversize, bool original)
        : mCode(code),
          mShortEdgeAcross(shortEdgeAcross),
          mTab(tab),
          mOversize(oversize),
          mOriginal(original) {}

    int getCode() const { return mCode; }
    bool isShortEdgeAcross() const { return mShortEdgeAcross; }
    bool isTab() const { return mTab; }
    bool isOversize() const { return mOversize; }
    bool isOriginal() const { return mOriginal; }

    bool operator==(const DavixSize& o) const {
        return mCode == o.mCode && mShortEdgeAcross == o.mShortEdgeAcross && mTab == o.mTab &&
               mOversize == o.mOversize && mOriginal == o.mOriginal;
    }
    bool operator!=(const DavixSize& o) const { return !(*this == o); }

private:
    int mCode;
    bool mShortEdgeAcross;
    bool mTab;
    bool mOversize;
    bool mOriginal;
};

// A controller paper size in 0.1 mm.
class ZynSize {
public:
    ZynSize() = default;
    ZynSize(int x, int z) : mX(x), mZ(z) {}

    int getX() const { return mX; }
    int getZ() const { return mZ; }

    bool operator==(const ZynSize& o) const { return mX == o.mX && mZ == o.mZ; }
    bool operator!=(const ZynSize& o) const { return !(*this == o); }

private:
    int mX = 0;
    int mZ = 0;
};

// Translates the paper codes of one engine family. Cheap to make and to copy; callable from any
// thread.
class PaperFormatTranslator {
public:
    explicit PaperFormatTranslator(EngineType engineType) : mEngineType(engineType) {}

    // The controller size of `size`. False, with `zynSize` left as it was, when the code, its
    // orientation and qualifiers name no known format.
    bool lookupZynSize(const DavixSize& size, ZynSize& zynSize) const;

    EngineType getEngineType() const { return mEngineType; }

private:
    EngineType mEngineType;
};

}  // namespace zyn::iface::davix
