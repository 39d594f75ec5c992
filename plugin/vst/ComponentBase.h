// What the processor and the controller share as VST3 components: the host context kept between
// initialize and terminate, the connected peer, and messages to it (allocated through the host's
// IHostApplication, delivered with the peer's IConnectionPoint::notify).
//
// Threads: the host's main thread only.
#pragma once

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace Korvane::Vst3Sdk {

class ComponentBase {
public:
    // The answer to a message nobody handles.
    Steinberg::tresult notify(Steinberg::Vst::IMessage* message);

    // A new message from the host (null without a host context or when the host has none).
    Steinberg::Vst::IMessage* allocateMessage() const;
    // Hands the message to the connected peer; kResultFalse when none is connected.
    Steinberg::tresult sendMessage(Steinberg::Vst::IMessage* message) const;

protected:
    ComponentBase() = default;
    ~ComponentBase();

    // kResultFalse when already initialised; keeps a reference to the context.
    Steinberg::tresult initializeBase(Steinberg::FUnknown* context);
    Steinberg::tresult terminateBase();
    Steinberg::tresult connectBase(Steinberg::Vst::IConnectionPoint* other);
    Steinberg::tresult disconnectBase(Steinberg::Vst::IConnectionPoint* other);

    Steinberg::FUnknown* hostContext = nullptr;
    Steinberg::Vst::IConnectionPoint* peerConnection = nullptr;
};

}  // namespace Korvane::Vst3Sdk
