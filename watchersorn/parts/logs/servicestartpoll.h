// The shape of the parts that start an engine service and poll it until it completes: a
// service-start request, then a status poll every 2000 ms, until the engine says done or failed
// or 10 seconds have passed since the request.
//
// Each request keeps its own callbacks, descriptor, deadline and timer, so overlapping
// requests are each answered once. The deadline is read on the time service's monotonic clock.
// At stop and at the session's close the timers are cancelled and every request still running
// is answered as failed. All request state lives on the active object; the callbacks are
// called there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "active_object.h"
#include "frame/enginesetting.h"
#include "frame/sornresulthelpers.h"
#include "frame/watchersornpart.h"
#include "time_notify.h"
#include "timeservice/timeservice.h"

namespace zyn::tamsel::pelk_davix {

// The texts and the timer name of one such part.
struct ServicePollTexts {
    const char* startTrace;
    const char* timeoutWarning;
    const char* timerName;
};

template <typename Derived>
class ServiceStartPollPart : public SornPart<Derived> {
public:
    using Callback = std::function<void()>;

    static constexpr std::uint32_t kPollMilliseconds = 2000;
    static constexpr std::uint64_t kDeadlineMilliseconds = 10000;

    void onSessionOpened() override {}
    void onSessionClosing() override { failAll("Engine session closing"); }
    void hox2_stop(const Completion& completion) override {
        failAll("Module stopping");
        WatcherSornPart::hox2_stop(completion);
    }

protected:
    ServiceStartPollPart(WatcherSornPartContainer* container, const std::string& name,
                         const ServicePollTexts& texts)
        : SornPart<Derived>(container, name), mTexts(texts), mInner(this->getActiveObject()) {
        PELK_TRACE(2, "%s", name.c_str());
    }

    // Any thread: posts a new request for the service `descriptor` names.
    void request(const Callback& success, const Callback& failure,
                 const EngineSettingDescriptor& descriptor) {
        post([success, failure, descriptor](Derived& part) {
            part.startRequest(success, failure, descriptor);
        });
    }

private:
    struct Request {
        Callback success;
        Callback failure;
        EngineSettingDescriptor descriptor;
        std::uint64_t deadline;  // time service milliseconds
        timeservice::TimerId timer = 0;
    };
    struct InnerData {
        std::map<std::uint64_t, Request> requests;
        std::uint64_t nextId = 1;
    };

    // Runs `job` on the active object with a strong reference to the part.
    template <typename Job>
    void post(Job job) {
        this->getActiveObject()->post([part = this->self(), job] { job(*part); });
    }

    static std::uint64_t now() {
        return timeservice::ITimeService::GetTimeService()->nowMilliseconds();
    }

    void startRequest(const Callback& success, const Callback& failure,
                      const EngineSettingDescriptor& descriptor) {
        PELK_TRACE(1, "%s", mTexts.startTrace);
        InnerData& data = mInner.get();
        // Expected before the connect phase or after the disconnect phase.
        if (!this->getSession()) {
            PELK_TRACE(1, "No engine session; request failed");
            failure();
            return;
        }
        const std::uint64_t id = data.nextId++;
        data.requests[id] = Request{success, failure, descriptor, now() + kDeadlineMilliseconds};
        send(id, YZ_SERVICE_START, 0);
    }

    // The service start (word 9 = 0) or a status poll (word 9 = the value size).
    void send(std::uint64_t id, std::uint16_t messageId, std::uint16_t word9) {
        const Request& request = mInner.get().requests.at(id);
        sorni::Payload payload = makePayload(kSettingInquirySize);
        buildSettingRequest(request.descriptor, payload);
        putWord(payload, 16, 0xFFFF);
        putWord(payload, 18, word9);
        auto self = this->self();
        auto reply = std::make_shared<SornServiceStartResultHelper>(
            [self, id] { self->post([id](Derived& part) { part.startReadyTimer(id); }); },
            [self, id] { self->post([id](Derived& part) { part.finish(id, true); }); },
            [self, id] { self->post([id](Derived& part) { part.finish(id, false); }); });
        this->getSession()->sendMessage(kSettingClass, messageId, kSettingInquirySize, payload,
                                        std::move(reply));
    }

    // The engine asked to wait: poll again in 2000 ms, unless the deadline has passed.
    void startReadyTimer(std::uint64_t id) {
        auto it = mInner.get().requests.find(id);
        // Expected: the request was answered as failed at stop or at the session's close.
        if (it == mInner.get().requests.end()) {
            PELK_TRACE(2, "Request %llu already ended", static_cast<unsigned long long>(id));
            return;
        }
        if (now() >= it->second.deadline) {
            PELK_TRACE(1, "%s", mTexts.timeoutWarning);
            finish(id, false);
            return;
        }
        auto self = this->self();
        it->second.timer = timeservice::ITimeService::GetTimeService()->startTimer(
            mTexts.timerName, kPollMilliseconds,
            std::make_shared<modkits::timeservice::TimeNotify>(
                [self, id] { self->post([id](Derived& part) { part.onReadyTimer(id); }); },
                [self, id] { self->post([id](Derived& part) { part.finish(id, false); }); }),
            0);
    }

    void onReadyTimer(std::uint64_t id) {
        auto it = mInner.get().requests.find(id);
        if (it == mInner.get().requests.end()) {
            return;
        }
        it->second.timer = 0;
        send(id, YZ_SETTING_INQUIRY + 1, it->second.descriptor.size);
    }

    // Ends the request and calls its success or failure; later outcomes find it gone.
    void finish(std::uint64_t id, bool ok) {
        auto& requests = mInner.get().requests;
        auto it = requests.find(id);
        if (it == requests.end()) {
            PELK_TRACE(2, "Request %llu already ended", static_cast<unsigned long long>(id));
            return;
        }
        Request request = std::move(it->second);
        requests.erase(it);
        if (request.timer != 0) {
            timeservice::ITimeService::GetTimeService()->cancelTimer(request.timer);
        }
        PELK_TRACE(2, "%s: %s", this->getPartName().c_str(), ok ? "succeeded" : "failed");
        (ok ? request.success : request.failure)();
    }

    // Active-object thread: cancels every timer and answers every request as failed.
    void failAll(const char* why) {
        std::map<std::uint64_t, Request> requests;
        requests.swap(mInner.get().requests);
        for (auto& [id, request] : requests) {
            PELK_TRACE(1, "%s; request %llu failed", why, static_cast<unsigned long long>(id));
            if (request.timer != 0) {
                timeservice::ITimeService::GetTimeService()->cancelTimer(request.timer);
            }
            request.failure();
        }
    }

    const ServicePollTexts mTexts;
    ao::Inner<InnerData> mInner;
};

}  // namespace zyn::tamsel::pelk_davix
