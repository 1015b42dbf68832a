/*
 * Collects reported errors in one process-wide list, which reporters append to and the testing
 * functions copy or clear, all under one mutex.
 */
#include "pelki/errors.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pelki/testing.h"

namespace zyn::iface::pelki {
namespace {

// The process-wide record of reported errors.
struct Reports {
    std::mutex mutex;
    std::vector<testing::ReportedError> errors;
};

Reports& reports() {
    static Reports* r = new Reports;  // never destroyed: errors may be reported during exit
    return *r;
}

class ErrorReporter final : public IErrorReporter {
public:
    explicit ErrorReporter(std::string source) : mSource(std::move(source)) {}

    void reportError(const Error& error) override {
        Reports& r = reports();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Stores copies of the source and the error, so the caller may change or destroy its error
        // afterwards.
        r.errors.push_back({mSource, error});
    }

private:
    const std::string mSource;
};

class Pelki final : public IPelki {
public:
    std::shared_ptr<IErrorReporter> getErrorReporter(const std::string& source) override {
        return std::make_shared<ErrorReporter>(source);
    }
};

}  // namespace

std::shared_ptr<IPelki> IPelki::Connect() {
    // Each call makes a new object; it has no state, so errors from every connection reach the
    // same list.
    return std::make_shared<Pelki>();
}

namespace testing {

std::vector<ReportedError> reportedErrors() {
    Reports& r = reports();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The copy is complete before the lock is released, so later reports cannot change it.
    return r.errors;
}

void reset() {
    Reports& r = reports();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Reporters handed out earlier keep working and add to the emptied list.
    r.errors.clear();
}

}  // namespace testing
}  // namespace zyn::iface::pelki
