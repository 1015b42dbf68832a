#include "module/sorn.h"

#include <set>

#include "frame/part_names.h"

namespace zyn::tamsel::pelk_davix {

// One phase call's shared record: the parts still pending, and what to do when none is.
// Only the active-object thread reads or writes it.
struct Sorn::PhaseCall {
    std::shared_ptr<Sorn> container;
    std::set<std::string> pending;
    Completion completion;
    std::string phaseName;
    bool closeSessions = false;  // disconnect: close every session before confirming
    bool confirmed = false;      // the phase completion has run
};

bool Sorn::ByPosition::operator()(const std::string* a, const std::string* b) const {
    const int pa = partPosition(a);
    const int pb = partPosition(b);
    if (pa != pb) {
        // Names outside the table (position 0) come after every name in it.
        if (pa == 0 || pb == 0) {
            return pb == 0;
        }
        return pa < pb;
    }
    return std::less<const std::string*>()(a, b);
}

Sorn::Sorn(NoCommonParts)
    : mActiveObject(ao::IObjectFactory::GetObjectFactory()->createActiveObject()),
      mLink(std::make_shared<ContainerLink>(this)) {
    PELK_TRACE(2, "");
    IPelkDavixConnector::getConnector()->setPartCount(0);
}

Sorn::Sorn() : Sorn(NoCommonParts{}) {
    addParts(kCommonParts);
    PELK_TRACE(2, "");
}

Sorn::~Sorn() {
    PELK_TRACE(2, "");
    // Parts that outlive the container find nothing from now on.
    mLink->cut();
    mParts.clear();
    mConnection.reset();
    mActiveObject.reset();
}

void Sorn::addPart(const PartEntry& entry) {
    PELK_TRACE(2, "%s", entry.name->c_str());
    // Every part name is present at most once.
    if (hasPart(*entry.name)) {
        PELK_FATAL(kFatalCode, "Duplicate part name");
    }
    mParts.emplace(entry.name, entry.create(this));
    auto connector = IPelkDavixConnector::getConnector();
    connector->setPartCount(connector->getPartCount() + 1);
}

void Sorn::addParts(const PartList& parts) {
    for (const PartEntry& entry : parts) {
        addPart(entry);
    }
}

std::shared_ptr<WatcherSornPart> Sorn::get(const std::string& name) {
    PELK_TRACE(2, "%s", name.c_str());
    auto it = mParts.find(&name);
    // Callers ask only for parts the module added.
    if (it == mParts.end()) {
        PELK_FATAL(kFatalCode, "%s", formatMessage("Unknown part %s", name.c_str()).c_str());
    }
    return it->second;
}

bool Sorn::hasPart(const std::string& name) {
    return mParts.count(&name) != 0;
}

std::shared_ptr<ao::IActiveObject> Sorn::getActiveObject() {
    return mActiveObject;
}

std::shared_ptr<ContainerLink> Sorn::getLink() {
    return mLink;
}

std::vector<std::string> Sorn::partNames() const {
    std::vector<std::string> names;
    for (const auto& entry : mParts) {
        names.push_back(*entry.first);
    }
    return names;
}

void Sorn::postPhase(PhaseOperation operation, const Completion& completion,
                     const char* phaseName) {
    auto self = shared_from_this();
    mActiveObject->post([self, operation, completion, phaseName] {
        self->synchronizedHoxState(operation, completion, phaseName);
    });
}

void Sorn::registerModule(const Completion& completion) {
    postPhase(&WatcherSornPart::hox2_register, completion, "registerModule");
}

void Sorn::prepareModule(const Completion& completion) {
    postPhase(&WatcherSornPart::hox2_prepare, completion, "prepareModule");
}

void Sorn::stopModule(const Completion& completion) {
    postPhase(&WatcherSornPart::hox2_stop, completion, "stopModule");
}

void Sorn::connectModule(const Completion& completion) {
    auto self = shared_from_this();
    mActiveObject->post([self, completion] {
        // Every part has its session before the first part's connect phase starts.
        self->mConnection = sorni::ISorn::Connect();
        for (auto& entry : self->mParts) {
            entry.second->connect_sorn(self->mConnection);
        }
        self->synchronizedHoxState(&WatcherSornPart::hox2_connect, completion, "connectModule");
    });
}

void Sorn::disconnectModule(const Completion& completion) {
    auto self = shared_from_this();
    mActiveObject->post([self, completion] {
        self->synchronizedHoxState(&WatcherSornPart::hox2_disconnect, completion,
                                   "disconnectModule", self);
    });
}

void Sorn::synchronizedHoxState(PhaseOperation operation, const Completion& completion,
                                const std::string& phaseName) {
    PELK_TRACE(2, "%s", phaseName.c_str());
    auto call = std::make_shared<PhaseCall>();
    call->container = shared_from_this();
    call->completion = completion;
    call->phaseName = phaseName;
    runPhase(operation, call);
}

void Sorn::synchronizedHoxState(PhaseOperation operation, const Completion& completion,
                                const std::string& phaseName, const std::shared_ptr<Sorn>& self) {
    PELK_TRACE(2, "%s", phaseName.c_str());
    auto call = std::make_shared<PhaseCall>();
    call->container = self;
    call->completion = completion;
    call->phaseName = phaseName;
    call->closeSessions = true;
    runPhase(operation, call);
}

void Sorn::runPhase(PhaseOperation operation, const std::shared_ptr<PhaseCall>& call) {
    // The pending set is complete before any part is called, so no completion finds it empty
    // early.
    for (const auto& entry : mParts) {
        call->pending.insert(*entry.first);
    }
    if (mParts.empty()) {
        partCompleted(call, std::string());
        return;
    }
    for (const auto& entry : mParts) {
        const std::string partName = *entry.first;
        Completion partCompletion = [call, partName] {
            call->container->partCompleted(call, partName);
        };
        ((*entry.second).*operation)(partCompletion);
    }
}

void Sorn::partCompleted(const std::shared_ptr<PhaseCall>& call, const std::string& partName) {
    call->pending.erase(partName);
    if (!call->pending.empty()) {
        PELK_TRACE(2, "Waiting for confirmation on %s: %d calls pending.", call->phaseName.c_str(),
                   static_cast<int>(call->pending.size()));
        return;
    }
    // A part that completes twice must not confirm the phase twice, nor close the sessions
    // again.
    if (call->confirmed) {
        PELK_TRACE(1, "%s: completion of %s after the phase was confirmed", call->phaseName.c_str(),
                   partName.c_str());
        return;
    }
    call->confirmed = true;
    if (call->closeSessions) {
        for (auto& entry : mParts) {
            entry.second->disconnect_sorn();
        }
        mConnection.reset();
    }
    call->completion();
}

}  // namespace zyn::tamsel::pelk_davix
