// The notification of one time-service timer, carrying an expiry and an optional failure
// function.
#pragma once

#include <boost/function.hpp>
#include <utility>

#include "timeservice/timeservice.h"

namespace zyn::modkits::timeservice {

class TimeNotify : public zyn::iface::timeservice::ITimeNotify {
public:
    explicit TimeNotify(boost::function<void()> onTimeout,
                        boost::function<void()> onFailed = boost::function<void()>())
        : mTimeout(std::move(onTimeout)), mFailed(std::move(onFailed)) {}
    ~TimeNotify() override = default;

    // An empty expiry function raises the Boost empty-function error.
    void timeout() override { mTimeout(); }

    void failed() override {
        if (mFailed) {
            mFailed();
        }
    }

private:
    boost::function<void()> mTimeout;
    boost::function<void()> mFailed;
};

}  // namespace zyn::modkits::timeservice
