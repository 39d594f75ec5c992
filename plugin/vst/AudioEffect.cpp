/*
 * Answers the host's bus, arrangement and setup calls for a plug-in with audio outputs and event
 * buses but no audio input. The derived class fills three bus lists through the add functions; the
 * host then addresses a bus by media type, direction and index, and BusList picks the list. The
 * processing setup and the active and processing flags are only stored here, for the derived class
 * to read. Host context and peer connection are passed on to ComponentBase.
 */
#include "plugin/vst/AudioEffect.h"

#include <algorithm>

#include "pluginterfaces/vst/vstspeaker.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Korvane::Vst3Sdk {

tresult PLUGIN_API AudioEffect::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IComponent, IPluginBase, IAudioProcessor, IProcessContextRequirements, IConnectionPoint>(
        queried, obj, this);
}

tresult PLUGIN_API AudioEffect::initialize(FUnknown* context) { return initializeBase(context); }

// The lists must be emptied here because the add functions append: a derived class that declares
// its buses in initialize would otherwise have each of them twice after a second initialize.
tresult PLUGIN_API AudioEffect::terminate() {
    audioOutputs.clear();
    eventInputs.clear();
    eventOutputs.clear();
    return terminateBase();
}

tresult PLUGIN_API AudioEffect::connect(IConnectionPoint* other) { return connectBase(other); }
tresult PLUGIN_API AudioEffect::disconnect(IConnectionPoint* other) { return disconnectBase(other); }
tresult PLUGIN_API AudioEffect::notify(IMessage* message) { return ComponentBase::notify(message); }

tresult PLUGIN_API AudioEffect::getControllerClassId(TUID classId) {
    // Until setControllerClass has supplied a valid id, the caller's classId is left untouched.
    if (!controllerClass.isValid()) return kResultFalse;
    controllerClass.toTUID(classId);
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setIoMode(IoMode) { return kNotImplemented; }

// Null means the combination has no list, as for audio input. getBusCount turns that into 0,
// getBusInfo and activateBus into kInvalidArgument.
std::vector<Bus>* AudioEffect::BusList(MediaType type, BusDirection dir) {
    if (type == kAudio && dir == kOutput) return &audioOutputs;
    if (type == kEvent && dir == kInput) return &eventInputs;
    if (type == kEvent && dir == kOutput) return &eventOutputs;
    return nullptr;
}

int32 PLUGIN_API AudioEffect::getBusCount(MediaType type, BusDirection dir) {
    const std::vector<Bus>* list = BusList(type, dir);
    return list ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API AudioEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) {
    const std::vector<Bus>* list = BusList(type, dir);
    // A negative index has to be refused before the cast to size_t below, which would turn -1 into
    // a huge position.
    if (!list || index < 0 || index >= static_cast<int32>(list->size())) return kInvalidArgument;
    const Bus& bus = (*list)[static_cast<size_t>(index)];
    info = BusInfo{};
    info.mediaType = bus.mediaType;
    info.direction = bus.direction;
    info.channelCount = bus.channelCount;
    // One unit is kept back for the terminating zero: info.name holds 128 units, so a name of 200
    // is cut to its first 127.
    const size_t units = std::min(bus.name.size(), sizeof(info.name) / sizeof(info.name[0]) - 1);
    std::copy_n(bus.name.data(), units, info.name);
    info.name[units] = 0;
    info.busType = bus.busType;
    info.flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API AudioEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    std::vector<Bus>* list = BusList(type, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size())) return kInvalidArgument;
    (*list)[static_cast<size_t>(index)].active = state != 0;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setActive(TBool state) {
    active = state != 0;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setState(IBStream*) { return kNotImplemented; }
tresult PLUGIN_API AudioEffect::getState(IBStream*) { return kNotImplemented; }

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement*, int32 numIns, SpeakerArrangement* outputs,
                                                   int32 numOuts) {
    // The request is compared with the declared outputs and never stored. With one stereo output
    // declared, only zero inputs and one stereo output pass. A null outputs is accepted only when
    // no output is declared, since the loop then does not run.
    if (numIns != 0 || numOuts != static_cast<int32>(audioOutputs.size())) return kResultFalse;
    for (int32 i = 0; i < numOuts; ++i)
        if (!outputs || outputs[i] != audioOutputs[static_cast<size_t>(i)].arrangement) return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arrangement) {
    if (dir != kOutput || index < 0 || index >= static_cast<int32>(audioOutputs.size())) return kInvalidArgument;
    arrangement = audioOutputs[static_cast<size_t>(index)].arrangement;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API AudioEffect::getLatencySamples() { return 0; }

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup) {
    // Checked before the copy, so a refused setup, such as one for kSample64, leaves the former
    // processSetup in place.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing(TBool state) {
    processing = state != 0;
    return kResultOk;
}

uint32 PLUGIN_API AudioEffect::getTailSamples() { return kNoTail; }

uint32 PLUGIN_API AudioEffect::getProcessContextRequirements() { return 0; }

void AudioEffect::addAudioOutput(const char16_t* name, SpeakerArrangement arrangement) {
    Bus bus;
    bus.name = name;
    bus.mediaType = kAudio;
    bus.direction = kOutput;
    // Derived from the arrangement so that the two agree: stereo has a left and a right speaker
    // and gives 2.
    bus.channelCount = SpeakerArr::getChannelCount(arrangement);
    bus.arrangement = arrangement;
    audioOutputs.push_back(std::move(bus));
}

void AudioEffect::addEventInput(const char16_t* name, int32 channels) {
    // The braces fill the first four members of Bus in declaration order, so reordering that
    // struct would break this line; the other members keep their defaults.
    eventInputs.push_back(Bus{name, kEvent, kInput, channels});
}

void AudioEffect::addEventOutput(const char16_t* name, int32 channels) {
    eventOutputs.push_back(Bus{name, kEvent, kOutput, channels});
}

}  // namespace Korvane::Vst3Sdk
