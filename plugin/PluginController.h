// The plug-in's edit controller: 2064 hidden automatable parameters through which the host
// delivers MIDI controllers and channel pressure (with the MIDI mappings that point the host at
// them), the host track's name and colour forwarded to the processor, and the editor view.
// It keeps no state of its own.
//
// Threads: the host's main thread only.
#pragma once

#include "plugin/vst/EditController.h"
#include "plugin/vst/PlugEditor.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidimapping2.h"

namespace Korvane::Vst3 {

class PluginController : public Vst3Sdk::EditControllerEx1,
                         public Steinberg::Vst::IMidiMapping,
                         public Steinberg::Vst::IMidiMapping2,
                         public Steinberg::Vst::ChannelContext::IInfoListener,
                         public Vst3Sdk::EditorDelegate {
public:
    static Steinberg::FUnknown* createInstance(void* context);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return EditControllerEx1::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return EditControllerEx1::release(); }

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) override;

    Steinberg::uint32 PLUGIN_API getNumMidi2ControllerAssignments(Steinberg::Vst::BusDirections direction) override;
    Steinberg::tresult PLUGIN_API
    getMidi2ControllerAssignments(Steinberg::Vst::BusDirections direction,
                                  const Steinberg::Vst::Midi2ControllerParamIDAssignmentList& list) override;
    Steinberg::uint32 PLUGIN_API getNumMidi1ControllerAssignments(Steinberg::Vst::BusDirections direction) override;
    Steinberg::tresult PLUGIN_API
    getMidi1ControllerAssignments(Steinberg::Vst::BusDirections direction,
                                  const Steinberg::Vst::Midi1ControllerParamIDAssignmentList& list) override;

    Steinberg::tresult PLUGIN_API setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

    VSTGUI::CView* verifyView(VSTGUI::CView* view, const VSTGUI::UIAttributes& attributes,
                              const VSTGUI::IUIDescription* description, Vst3Sdk::PlugEditor* editor) override;
};

}  // namespace Korvane::Vst3
