// Our audio effect base on the VST3 interfaces: a component (IComponent) that is also its own
// audio processor (IAudioProcessor, IProcessContextRequirements) and connection point. It keeps
// the buses the derived class declares in initialize, the controller class id, the processing
// setup and the active/processing flags; process, getState and setState are the derived class's.
// Offers: 32-bit samples only, latency and tail 0, no process-context requirement, a bus
// arrangement change accepted only when it equals the declared arrangement. Not offered: routing
// infos, 64-bit processing, offline-processing specifics, unit/program lists.
//
// Threads: process runs on the host's audio thread; everything else on its main thread.
#pragma once

#include <string>
#include <vector>

#include "plugin/vst/ComponentBase.h"
#include "plugin/vst/RefCount.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace Korvane::Vst3Sdk {

struct Bus {
    std::u16string name;
    Steinberg::Vst::MediaType mediaType = Steinberg::Vst::kAudio;
    Steinberg::Vst::BusDirection direction = Steinberg::Vst::kOutput;
    Steinberg::int32 channelCount = 0;
    Steinberg::Vst::SpeakerArrangement arrangement = 0;
    Steinberg::Vst::BusType busType = Steinberg::Vst::kMain;
    bool active = true;
};

class AudioEffect : public Steinberg::Vst::IComponent,
                    public Steinberg::Vst::IAudioProcessor,
                    public Steinberg::Vst::IProcessContextRequirements,
                    public Steinberg::Vst::IConnectionPoint,
                    public ComponentBase {
    KORVANE_VST_REFCOUNT
public:
    AudioEffect() = default;
    virtual ~AudioEffect() = default;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;

    // IPluginBase
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // IConnectionPoint
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // IComponent
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // IProcessContextRequirements
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

protected:
    void setControllerClass(const Steinberg::FUID& classId) { controllerClass = classId; }
    void addAudioOutput(const char16_t* name, Steinberg::Vst::SpeakerArrangement arrangement);
    void addEventInput(const char16_t* name, Steinberg::int32 channels);
    void addEventOutput(const char16_t* name, Steinberg::int32 channels);

    Steinberg::Vst::ProcessSetup processSetup{};
    bool active = false;
    bool processing = false;

private:
    std::vector<Bus>* BusList(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir);

    Steinberg::FUID controllerClass;
    std::vector<Bus> audioOutputs;
    std::vector<Bus> eventInputs;
    std::vector<Bus> eventOutputs;
};

}  // namespace Korvane::Vst3Sdk
