/*
 * Holds two counted references, the host context and the connected peer, and uses the first to
 * create messages and the second to deliver them.
 */
#include "plugin/vst/ComponentBase.h"

#include "pluginterfaces/vst/ivsthostapplication.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Korvane::Vst3Sdk {

ComponentBase::~ComponentBase() {
    // Both calls cope with a null pointer, so this also works after terminate and disconnect have
    // already run.
    terminateBase();
    disconnectBase(peerConnection);
}

tresult ComponentBase::notify(IMessage*) { return kResultFalse; }

IMessage* ComponentBase::allocateMessage() const {
    if (!hostContext) return nullptr;
    IHostApplication* host = nullptr;
    // A successful query adds a reference to host, which is released below once the message
    // exists.
    if (hostContext->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&host)) != kResultOk || !host)
        return nullptr;
    void* message = nullptr;
    TUID iid;
    IMessage::iid.toTUID(iid);
    // The IMessage id serves as both class and interface id, which makes the cast below valid. The
    // caller owns the returned reference.
    const tresult result = host->createInstance(iid, iid, &message);
    host->release();
    return result == kResultOk ? static_cast<IMessage*>(message) : nullptr;
}

tresult ComponentBase::sendMessage(IMessage* message) const {
    if (!message || !peerConnection) return kResultFalse;
    return peerConnection->notify(message);
}

tresult ComponentBase::initializeBase(FUnknown* context) {
    // A null context is accepted but not remembered, so a later initialize still succeeds.
    if (hostContext) return kResultFalse;
    hostContext = context;
    if (hostContext) hostContext->addRef();
    return kResultOk;
}

tresult ComponentBase::terminateBase() {
    if (hostContext) hostContext->release();
    hostContext = nullptr;
    return kResultOk;
}

tresult ComponentBase::connectBase(IConnectionPoint* other) {
    if (!other) return kInvalidArgument;
    if (peerConnection) return kResultFalse;
    peerConnection = other;
    peerConnection->addRef();
    return kResultOk;
}

tresult ComponentBase::disconnectBase(IConnectionPoint* other) {
    // Only the peer that was connected can be disconnected.
    if (!peerConnection || other != peerConnection) return kResultFalse;
    peerConnection->release();
    peerConnection = nullptr;
    return kResultOk;
}

}  // namespace Korvane::Vst3Sdk
