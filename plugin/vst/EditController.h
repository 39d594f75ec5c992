// Our edit controller base on the VST3 interfaces (IEditController, IEditController2, IUnitInfo,
// IConnectionPoint) with its parameter container: parameters in the order added, one normalised
// value each, one root unit, no program lists. The component state is not read; createView gives
// no view unless the derived class makes one.
//
// Threads: the host's main thread only.
#pragma once

#include <unordered_map>
#include <vector>

#include "plugin/vst/ComponentBase.h"
#include "plugin/vst/RefCount.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace Korvane::Vst3Sdk {

// The parameters of a controller, in the order added; ids are unique (a repeated id is refused).
class ParameterContainer {
public:
    // Starts the value at the info's defaultNormalizedValue, stored as given without clamping.
    // False means the id was already there and nothing changed.
    bool addParameter(const Steinberg::Vst::ParameterInfo& info);
    Steinberg::int32 count() const { return static_cast<Steinberg::int32>(infos.size()); }
    // Null when the index is outside 0 to count() - 1. The pointer leads into a vector, so it must
    // not be kept across addParameter or clear.
    const Steinberg::Vst::ParameterInfo* infoAt(Steinberg::int32 index) const;
    // Null when the id is unknown.
    const Steinberg::Vst::ParameterInfo* infoOf(Steinberg::Vst::ParamID id) const;
    // Gives write access to the stored value, or null for an unknown id. Nothing is clamped here;
    // a caller that writes must keep the value within 0 to 1, as setParamNormalized does. The
    // pointer is subject to the same limit as that of infoAt.
    Steinberg::Vst::ParamValue* valueOf(Steinberg::Vst::ParamID id);
    // Empties all three members together, since an id left in indexOf would point past the end of
    // the vectors.
    void clear();

private:
    // infos and values run in parallel: position i in both belongs to the same parameter.
    std::vector<Steinberg::Vst::ParameterInfo> infos;
    std::vector<Steinberg::Vst::ParamValue> values;
    // Maps an id to its position in both vectors. Positions stay valid because parameters are only
    // appended or cleared all at once, never removed singly.
    std::unordered_map<Steinberg::Vst::ParamID, size_t> indexOf;
};

// Meant as a base: the derived class adds its parameters, normally in initialize, and overrides
// the calls that here only refuse, such as the state functions and createView.
class EditControllerEx1 : public Steinberg::Vst::IEditController,
                          public Steinberg::Vst::IEditController2,
                          public Steinberg::Vst::IUnitInfo,
                          public Steinberg::Vst::IConnectionPoint,
                          public ComponentBase {
    KORVANE_VST_REFCOUNT
public:
    EditControllerEx1() = default;
    // Virtual because the ComponentBase destructor is protected and not virtual, so a derived
    // controller deleted through a base pointer relies on this one.
    virtual ~EditControllerEx1();

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;

    // IPluginBase
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // An override should end by calling this one, which empties parameters and releases the
    // handler and the host context. The peer stays connected until disconnect or destruction.
    Steinberg::tresult PLUGIN_API terminate() override;

    // IConnectionPoint
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    // Answers kResultFalse for every message; a derived class that expects messages from its peer
    // overrides it.
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // IEditController
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    // Takes a position in the order of adding, not an id; the other parameter calls take the id
    // found in the info. Outside the range, info is left untouched.
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    // The text is the plain value, not the normalised one. An unknown id or a null string gives
    // kResultFalse.
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    // Reads the text as a plain value and only converts it; the stored value does not change until
    // setParamNormalized is called. valueNormalized is written on success only.
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    // Clamps its input to 0 to 1 first. An unknown id gives the value back unchanged and
    // unclamped, here and in plainParamToNormalized.
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue valueNormalized) override;
    // For a stepped parameter the result is not snapped to a step: plain 1.5 with stepCount 3
    // gives 0.5.
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    // Stores the value clamped to 0 to 1, so 1.2 becomes 1.0, and does not call the component
    // handler.
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    // Takes a reference to the new handler and drops the one to the old; null just lets go of the
    // current handler.
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // IEditController2
    Steinberg::tresult PLUGIN_API setKnobMode(Steinberg::Vst::KnobMode mode) override;
    Steinberg::tresult PLUGIN_API openHelp(Steinberg::TBool onlyCheck) override;
    Steinberg::tresult PLUGIN_API openAboutBox(Steinberg::TBool onlyCheck) override;

    // IUnitInfo: the root unit only
    Steinberg::int32 PLUGIN_API getUnitCount() override;
    // Only index 0 exists, matching the count of 1.
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    Steinberg::int32 PLUGIN_API getProgramListCount() override;
    // As the list count is 0, no list index or id is valid; this call and the program calls below
    // refuse and leave their output arguments untouched.
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                     Steinberg::Vst::ProgramListInfo& info) override;
    Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::CString attributeId,
                                                 Steinberg::Vst::String128 attributeValue) override;
    Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
                                                       Steinberg::int32 programIndex) override;
    Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId,
                                                      Steinberg::int32 programIndex, Steinberg::int16 midiPitch,
                                                      Steinberg::Vst::String128 name) override;
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
    Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                               Steinberg::int32 busIndex, Steinberg::int32 channel,
                                               Steinberg::Vst::UnitID& unitId) override;
    Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                     Steinberg::IBStream* data) override;

protected:
    // Filled directly by the derived class; the host reaches it only through the IEditController
    // calls.
    ParameterContainer parameters;
    // A counted reference owned here, so change it only through setComponentHandler. Null until
    // the host sets one and again after terminate, so test it before use.
    Steinberg::Vst::IComponentHandler* componentHandler = nullptr;
};

}  // namespace Korvane::Vst3Sdk
