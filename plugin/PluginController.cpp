/*
 * Presents the plug-in to the host: its parameters, the MIDI controllers mapped to them, and its
 * editor. initialize registers hidden controller and aftertouch parameters in consecutive id
 * ranges, and both MIDI mapping interfaces compute ids from the same bases, so a change to the
 * layout must be made in all of these places. Track name and colour take another route:
 * setChannelContextInfos copies them from the host's attribute list into a message for the
 * connected component.
 */
#include "plugin/PluginController.h"

#include <cstring>
#include <new>
#include <string>

#include "engine/shaping/BuildVersion.h"
#include "plugin/PluginIds.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "vstgui/lib/controls/ctextlabel.h"
#include "vstgui/uidescription/uiattributes.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Korvane::Vst3 {

namespace {

// Copies at most 127 characters, which leaves room for the terminator in the 128-character title;
// longer text is cut.
void SetTitle(String128 title, const char16_t* text) {
    size_t i = 0;
    for (; text[i] != 0 && i < 127; ++i) title[i] = text[i];
    title[i] = 0;
}

ParameterInfo HiddenParameter(ParamID id, const char16_t* title) {
    ParameterInfo info{};
    info.id = id;
    SetTitle(info.title, title);
    // 127 steps give 128 discrete values, one for each 7-bit MIDI value.
    info.stepCount = 127;
    info.defaultNormalizedValue = 0.0;
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsHidden;
    return info;
}

}  // namespace

FUnknown* PluginController::createInstance(void*) {
    // The class reaches FUnknown through several interfaces, so the cast picks one of them. A
    // failed allocation returns null instead of throwing into the host.
    return static_cast<IEditController*>(new (std::nothrow) PluginController());
}

tresult PLUGIN_API PluginController::queryInterface(const TUID queried, void** obj) {
    if (!obj) return kInvalidArgument;
    // The interfaces this class adds are tried first, and the base class answers for the rest.
    // Another added interface needs its own entry here, or hosts cannot find it.
    if (Vst3Sdk::QueryAs<IMidiMapping>(queried, obj, this) || Vst3Sdk::QueryAs<IMidiMapping2>(queried, obj, this) ||
        Vst3Sdk::QueryAs<ChannelContext::IInfoListener>(queried, obj, this))
        return kResultOk;
    return EditControllerEx1::queryInterface(queried, obj);
}

tresult PLUGIN_API PluginController::initialize(FUnknown* context) {
    const tresult result = EditControllerEx1::initialize(context);
    // If the base class fails to initialize, its result is passed on and no parameters are added.
    if (result != kResultOk) return result;
    for (uint32_t i = 0; i < kControllerParamCount; ++i)
        parameters.addParameter(HiddenParameter(kControllerParamBase + i, u"MIDI CC"));
    for (uint32_t i = 0; i < kAftertouchParamCount; ++i)
        parameters.addParameter(HiddenParameter(kAftertouchParamBase + i, u"MIDI Aftertouch"));
    ParameterInfo bypass{};
    bypass.id = kBypassParamId;
    SetTitle(bypass.title, u"Bypass");
    bypass.stepCount = 1;
    bypass.unitId = kRootUnitId;
    bypass.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
    parameters.addParameter(bypass);
    return kResultOk;
}

IPlugView* PLUGIN_API PluginController::createView(FIDString name) {
    // Hosts ask for other view types to learn whether the plug-in has them.
    if (!name || std::strcmp(name, ViewType::kEditor) != 0) return nullptr;
    return new (std::nothrow)
        Vst3Sdk::PlugEditor(static_cast<IEditController*>(this), this, "Editor", "korvane.uidesc");
}

tresult PLUGIN_API PluginController::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                                 CtrlNumber midiControllerNumber, ParamID& id) {
    // Controller 128 is aftertouch and the highest number accepted, so pitch bend (129) gets no
    // parameter. Channel 2 with controller 7 maps to kControllerParamBase + 2 * 128 + 7, an offset
    // of 263.
    if (busIndex != 0 || channel < 0 || channel > 15 || midiControllerNumber < 0 || midiControllerNumber > 128)
        return kResultFalse;
    id = midiControllerNumber == kAfterTouch ? kAftertouchParamBase + channel
                                             : kControllerParamBase + channel * 128 + midiControllerNumber;
    return kResultOk;
}

uint32 PLUGIN_API PluginController::getNumMidi2ControllerAssignments(BusDirections) { return 0; }

tresult PLUGIN_API PluginController::getMidi2ControllerAssignments(BusDirections,
                                                                   const Midi2ControllerParamIDAssignmentList& list) {
    // Agrees with the count of 0 reported above: only an empty list can be filled.
    return list.count == 0 ? kResultOk : kResultFalse;
}

uint32 PLUGIN_API PluginController::getNumMidi1ControllerAssignments(BusDirections direction) {
    return direction == kInput ? kHiddenParamCount : 0;
}

tresult PLUGIN_API PluginController::getMidi1ControllerAssignments(BusDirections direction,
                                                                   const Midi1ControllerParamIDAssignmentList& list) {
    // The host owns the array and must size it to the reported count. The loops write 16 * (128 +
    // 1) = 2064 entries without checking index, so kHiddenParamCount has to equal that number.
    if (direction != kInput || !list.map || list.count != kHiddenParamCount) return kResultFalse;
    uint32 index = 0;
    for (uint8 channel = 0; channel < 16; ++channel) {
        for (int16 controller = 0; controller < 128; ++controller)
            list.map[index++] = {kControllerParamBase + static_cast<ParamID>(channel) * 128 + controller, 0, channel,
                                 controller};
        list.map[index++] = {kAftertouchParamBase + static_cast<ParamID>(channel), 0, channel,
                             static_cast<CtrlNumber>(kAfterTouch)};
    }
    return kResultOk;
}

tresult PLUGIN_API PluginController::setChannelContextInfos(IAttributeList* list) {
    if (!list) return kResultFalse;
    char16_t name[128];
    std::memset(name, 0, sizeof name);
    // The size is given in bytes, not characters: 256 for this buffer.
    const bool nameRead = list->getString(ChannelContext::kChannelNameKey, name, sizeof name) == kResultOk;
    name[127] = 0;  // a host may fill the buffer without a terminator
    int64 color = 0;
    const bool colorRead = list->getInt(ChannelContext::kChannelColorKey, color) == kResultOk;
    // Either value alone is worth sending; the call fails only when neither could be read.
    if (!nameRead && !colorRead) return kResultFalse;
    IMessage* message = allocateMessage();
    if (!message) return kResultFalse;
    message->setMessageID(kTrackContextMessageId);
    IAttributeList* attributes = message->getAttributes();
    bool ok = attributes != nullptr;
    // Only values that were read are set, so the receiver can tell an absent one from an empty
    // name or colour 0. After the first failure ok stays false and nothing is sent, but the
    // message is still released below.
    if (ok && nameRead) ok = attributes->setString("trackName", name) == kResultOk;
    if (ok && colorRead) ok = attributes->setInt("trackColor", color) == kResultOk;
    const tresult result = ok ? sendMessage(message) : kResultFalse;
    message->release();
    return result;
}

VSTGUI::CView* PluginController::verifyView(VSTGUI::CView* view, const VSTGUI::UIAttributes& attributes,
                                            const VSTGUI::IUIDescription*, Vst3Sdk::PlugEditor*) {
    const std::string* tag = attributes.getAttributeValue("control-tag");
    if (tag && *tag == "versionLabel") {
        // The cast yields null if the tagged view is not a text label, and the view is then
        // returned unchanged.
        if (auto* label = dynamic_cast<VSTGUI::CTextLabel*>(view))
            label->setText((std::string("Version ") + BuildVersion).c_str());
    }
    return view;
}

}  // namespace Korvane::Vst3
