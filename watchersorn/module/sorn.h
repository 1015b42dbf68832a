// The part container: holds every part under its name constant, creates the one active object
// the parts share, and runs each host phase across all parts as a barrier.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connector/connector.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "module/part_list.h"
#include "sorni/sorni.h"

namespace zyn::tamsel::pelk_davix {

class Sorn : public WatcherSornPartContainer, public std::enable_shared_from_this<Sorn> {
public:
    // Creates the active object and adds the common parts.
    Sorn();
    virtual ~Sorn();
    Sorn(const Sorn&) = delete;
    Sorn& operator=(const Sorn&) = delete;

    // Adds a part of class T (constructible from the container pointer, with a static NAME
    // constant) and raises the connector's part count. A name already present is fatal.
    template <typename T>
    void addPart() {
        addPart(partEntry<T>());
    }
    void addPart(const PartEntry& entry);
    // Adds every part of `parts`.
    void addParts(const PartList& parts);

    std::shared_ptr<WatcherSornPart> get(const std::string& name) override;
    bool hasPart(const std::string& name) override;
    std::shared_ptr<ao::IActiveObject> getActiveObject() override;
    std::shared_ptr<ContainerLink> getLink() override;

    // The phases: each posts its work to the active object and returns at once; `completion` is
    // called on the active-object thread when every part has completed.
    void registerModule(const Completion& completion);
    void connectModule(const Completion& completion);
    void prepareModule(const Completion& completion);
    void stopModule(const Completion& completion);
    void disconnectModule(const Completion& completion);

    // Part names in visit order.
    std::vector<std::string> partNames() const;

protected:
    struct NoCommonParts {};
    // A container with its active object and no parts yet.
    explicit Sorn(NoCommonParts);

private:
    using PhaseOperation = void (WatcherSornPart::*)(const Completion&);
    struct PhaseCall;

    // Orders name constants by their position in the part-name table; constants outside it
    // come after, in address order.
    struct ByPosition {
        bool operator()(const std::string* a, const std::string* b) const;
    };

    void postPhase(PhaseOperation operation, const Completion& completion, const char* phaseName);
    void synchronizedHoxState(PhaseOperation operation, const Completion& completion,
                              const std::string& phaseName);
    void synchronizedHoxState(PhaseOperation operation, const Completion& completion,
                              const std::string& phaseName, const std::shared_ptr<Sorn>& self);
    void runPhase(PhaseOperation operation, const std::shared_ptr<PhaseCall>& call);
    void partCompleted(const std::shared_ptr<PhaseCall>& call, const std::string& partName);

    std::shared_ptr<ao::IActiveObject> mActiveObject;
    std::shared_ptr<ContainerLink> mLink;
    std::shared_ptr<sorni::ISorn> mConnection;  // written only on the active-object thread
    std::map<const std::string*, std::shared_ptr<WatcherSornPart>, ByPosition> mParts;
};

}  // namespace zyn::tamsel::pelk_davix
