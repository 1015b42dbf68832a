// Errors reported to device management.
#pragma once

#include <memory>
#include <string>

namespace zyn::iface::pelki {

class Error {
public:
    Error() = default;
    void setType(int type) { mType = type; }
    void setMri(const std::string& location) { mMri = location; }
    void setCode(const std::string& code) { mCode = code; }
    int getType() const { return mType; }
    const std::string& getMri() const { return mMri; }
    const std::string& getCode() const { return mCode; }
    bool operator==(const Error& o) const {
        return mType == o.mType && mMri == o.mMri && mCode == o.mCode;
    }

private:
    int mType = 0;
    std::string mMri;
    std::string mCode;
};

class IErrorReporter {
public:
    virtual ~IErrorReporter() = default;
    virtual void reportError(const Error& error) = 0;
};

class IPelki {
public:
    virtual ~IPelki() = default;
    // The connection to device management; one on every call.
    static std::shared_ptr<IPelki> Connect();
    // The reporter for errors from `source`.
    virtual std::shared_ptr<IErrorReporter> getErrorReporter(const std::string& source) = 0;
};

}  // namespace zyn::iface::pelki
