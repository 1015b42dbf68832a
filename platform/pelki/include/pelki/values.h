// Device-management value types and enumerations of status. Device management fixes the meaning
// of the numbers; the module passes them on. Every value type is small, copyable, comparable
// with == and !=, and printable with its stream operator.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace zyn::iface::pelki {

// Enumerations whose numbers only device management interprets.
enum class Consumable : int {};
enum class ConsumableState : int {};
enum class MaintenanceRequiredStatus : int {};
enum class OutputTrayFillState : int {};
enum class OutputTrayAvailableStatus : int {};
enum class WasteContainerStatus : int {};
enum class StackEjectRequestedStatus : int {};
enum class Cmyk : int {};
enum class ScanMediaLocation : int {};
enum class AdfCoverState : int {};

// Whether a card lies in the engine's card reader.
enum class CreditDeviceStatus : int {
    Unknown = 0,  // nothing reported yet
    CardPresent = 1,
    NoCard = 2,
};

inline std::ostream& operator<<(std::ostream& out, Consumable c) {
    return out << static_cast<int>(c);
}
inline std::ostream& operator<<(std::ostream& out, ConsumableState s) {
    return out << static_cast<int>(s);
}
inline std::ostream& operator<<(std::ostream& out, MaintenanceRequiredStatus s) {
    return out << static_cast<int>(s);
}
inline std::ostream& operator<<(std::ostream& out, OutputTrayFillState s) {
    return out << static_cast<int>(s);
}
inline std::ostream& operator<<(std::ostream& out, OutputTrayAvailableStatus s) {
    return out << static_cast<int>(s);
}
inline std::ostream& operator<<(std::ostream& out, WasteContainerStatus s) {
    return out << static_cast<int>(s);
}
inline std::ostream& operator<<(std::ostream& out, StackEjectRequestedStatus s) {
    return out << static_cast<int>(s);
}
inline std::ostream& operator<<(std::ostream& out, Cmyk c) {
    return out << static_cast<int>(c);
}
inline std::ostream& operator<<(std::ostream& out, ScanMediaLocation l) {
    return out << static_cast<int>(l);
}
inline std::ostream& operator<<(std::ostream& out, AdfCoverState s) {
    return out << static_cast<int>(s);
}

// The text of a credit-device status: "unknown", "yes" (card present), "no" (no card), or the
// number for a value without a name.
inline std::string ToString(CreditDeviceStatus status) {
    switch (status) {
        case CreditDeviceStatus::Unknown:
            return "unknown";
        case CreditDeviceStatus::CardPresent:
            return "yes";
        case CreditDeviceStatus::NoCard:
            return "no";
    }
    return std::to_string(static_cast<int>(status));
}
inline std::ostream& operator<<(std::ostream& out, CreditDeviceStatus status) {
    return out << ToString(status);
}

// State, fill level (percent), used count and replaceability of one consumable. Level and used
// count may be absent; an absent value differs from every given one.
class ConsumableStateInfo {
public:
    ConsumableStateInfo() = default;

    void setLevel(int level) { mLevel = level; }
    void setNrUsed(int nrUsed) { mNrUsed = nrUsed; }
    void setState(ConsumableState state) { mState = state; }
    void setCanBeReplaced(bool canBeReplaced) { mCanBeReplaced = canBeReplaced; }

    // 0 when absent.
    int getLevel() const { return mLevel.value_or(0); }
    int getNrUsed() const { return mNrUsed.value_or(0); }
    bool hasLevel() const { return mLevel.has_value(); }
    bool hasNrUsed() const { return mNrUsed.has_value(); }
    ConsumableState getState() const { return mState; }
    bool getCanBeReplaced() const { return mCanBeReplaced; }

    bool operator==(const ConsumableStateInfo& o) const {
        return mLevel == o.mLevel && mNrUsed == o.mNrUsed && mState == o.mState &&
               mCanBeReplaced == o.mCanBeReplaced;
    }
    bool operator!=(const ConsumableStateInfo& o) const { return !(*this == o); }

private:
    std::optional<int> mLevel;
    std::optional<int> mNrUsed;
    ConsumableState mState{};
    bool mCanBeReplaced = false;
};

inline std::ostream& operator<<(std::ostream& out, const ConsumableStateInfo& info) {
    out << "{state " << info.getState() << ", level ";
    if (info.hasLevel()) {
        out << info.getLevel();
    } else {
        out << "-";
    }
    out << ", used ";
    if (info.hasNrUsed()) {
        out << info.getNrUsed();
    } else {
        out << "-";
    }
    return out << ", replaceable " << (info.getCanBeReplaced() ? "true" : "false") << "}";
}

// The most urgent maintenance the engine asks for, and how many images remain until it is due.
class MaintenanceRequiredType {
public:
    MaintenanceRequiredType() = default;

    void setStatus(MaintenanceRequiredStatus status) { mStatus = status; }
    void setImagesUntilMaintenance(int images) { mImagesUntilMaintenance = images; }
    MaintenanceRequiredStatus getStatus() const { return mStatus; }
    int getImagesUntilMaintenance() const { return mImagesUntilMaintenance; }

    bool operator==(const MaintenanceRequiredType& o) const {
        return mStatus == o.mStatus && mImagesUntilMaintenance == o.mImagesUntilMaintenance;
    }
    bool operator!=(const MaintenanceRequiredType& o) const { return !(*this == o); }

private:
    MaintenanceRequiredStatus mStatus{};
    int mImagesUntilMaintenance = 0;
};

inline std::ostream& operator<<(std::ostream& out, const MaintenanceRequiredType& m) {
    return out << "{status " << m.getStatus() << ", images " << m.getImagesUntilMaintenance()
               << "}";
}

// The state of one replaceable engine part (for example the fixing unit).
class PartStateInfo {
public:
    PartStateInfo() = default;

    void setState(int state) { mState = state; }
    int getState() const { return mState; }

    bool operator==(const PartStateInfo& o) const { return mState == o.mState; }
    bool operator!=(const PartStateInfo& o) const { return !(*this == o); }

private:
    int mState = 0;
};

// The text of a part state, e.g. "state 2".
inline std::string ToString(const PartStateInfo& info) {
    return "state " + std::to_string(info.getState());
}
inline std::ostream& operator<<(std::ostream& out, const PartStateInfo& info) {
    return out << ToString(info);
}

// The status of one output location (a finisher tray or bin).
class OutputLocationStatus {
public:
    OutputLocationStatus() = default;

    void setTrayAvailableStatus(OutputTrayAvailableStatus status) { mTrayAvailable = status; }
    void setOffline(bool offline) { mOffline = offline; }
    void setCurrentBinFillLevel(int level) { mCurrentBinFillLevel = level; }
    void setUncompletedStacks(int stacks) { mUncompletedStacks = stacks; }
    void setTrayFillState(OutputTrayFillState state) { mTrayFillState = state; }
    void setStackFillState(OutputTrayFillState state) { mStackFillState = state; }

    OutputTrayAvailableStatus getTrayAvailableStatus() const { return mTrayAvailable; }
    bool getOffline() const { return mOffline; }
    int getCurrentBinFillLevel() const { return mCurrentBinFillLevel; }
    int getUncompletedStacks() const { return mUncompletedStacks; }
    OutputTrayFillState getTrayFillState() const { return mTrayFillState; }
    OutputTrayFillState getStackFillState() const { return mStackFillState; }

    bool operator==(const OutputLocationStatus& o) const {
        return mTrayAvailable == o.mTrayAvailable && mOffline == o.mOffline &&
               mCurrentBinFillLevel == o.mCurrentBinFillLevel &&
               mUncompletedStacks == o.mUncompletedStacks && mTrayFillState == o.mTrayFillState &&
               mStackFillState == o.mStackFillState;
    }
    bool operator!=(const OutputLocationStatus& o) const { return !(*this == o); }

private:
    OutputTrayAvailableStatus mTrayAvailable{};
    bool mOffline = false;
    int mCurrentBinFillLevel = 0;
    int mUncompletedStacks = 0;
    OutputTrayFillState mTrayFillState{};
    OutputTrayFillState mStackFillState{};
};

inline std::ostream& operator<<(std::ostream& out, const OutputLocationStatus& s) {
    return out << "{available " << s.getTrayAvailableStatus() << ", offline "
               << (s.getOffline() ? "true" : "false") << ", fill " << s.getCurrentBinFillLevel()
               << ", uncompleted " << s.getUncompletedStacks() << ", tray " << s.getTrayFillState()
               << ", stack " << s.getStackFillState() << "}";
}

// Whether an original lies at one scan location, and the range of its size in X and Z.
class ScanMediaInfo {
public:
    ScanMediaInfo() = default;

    void setLocation(ScanMediaLocation location) { mLocation = location; }
    void setMediaPresent(bool present) { mMediaPresent = present; }
    void setSliderMinX(int value) { mSliderMinX = value; }
    void setSliderMaxX(int value) { mSliderMaxX = value; }
    void setSliderMinZ(int value) { mSliderMinZ = value; }
    void setSliderMaxZ(int value) { mSliderMaxZ = value; }

    ScanMediaLocation getLocation() const { return mLocation; }
    bool getMediaPresent() const { return mMediaPresent; }
    int getSliderMinX() const { return mSliderMinX; }
    int getSliderMaxX() const { return mSliderMaxX; }
    int getSliderMinZ() const { return mSliderMinZ; }
    int getSliderMaxZ() const { return mSliderMaxZ; }

    bool operator==(const ScanMediaInfo& o) const {
        return mLocation == o.mLocation && mMediaPresent == o.mMediaPresent &&
               mSliderMinX == o.mSliderMinX && mSliderMaxX == o.mSliderMaxX &&
               mSliderMinZ == o.mSliderMinZ && mSliderMaxZ == o.mSliderMaxZ;
    }
    bool operator!=(const ScanMediaInfo& o) const { return !(*this == o); }

private:
    ScanMediaLocation mLocation{};
    bool mMediaPresent = false;
    int mSliderMinX = 0;
    int mSliderMaxX = 0;
    int mSliderMinZ = 0;
    int mSliderMaxZ = 0;
};

inline std::ostream& operator<<(std::ostream& out, const ScanMediaInfo& s) {
    return out << "{location " << s.getLocation() << ", media "
               << (s.getMediaPresent() ? "true" : "false") << ", X " << s.getSliderMinX() << "-"
               << s.getSliderMaxX() << ", Z " << s.getSliderMinZ() << "-" << s.getSliderMaxZ()
               << "}";
}

// The outcome of an asynchronous device-management request: complete is called once.
struct IAsyncResult {
    virtual ~IAsyncResult() = default;
    virtual void complete(bool success) = 0;
};

}  // namespace zyn::iface::pelki
