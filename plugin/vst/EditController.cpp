/*
 * Keeps a controller's parameters and answers the host's questions about them. A derived class
 * fills the container; the host then lists parameters by index and reads, sets, converts and
 * prints values by id. Text goes through the plain scale in both directions, so the two conversion
 * functions decide what is shown and what typed input means. The unit calls describe a single
 * fixed root unit, and terminate drops the parameters and the handler before the host context.
 */
#include "plugin/vst/EditController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Korvane::Vst3Sdk {

bool ParameterContainer::addParameter(const ParameterInfo& info) {
    // The new id is mapped to the position the next push_back will fill, so this must run before
    // infos grows. For a repeated id emplace changes nothing, and returning here keeps both
    // vectors as they were.
    if (!indexOf.emplace(info.id, infos.size()).second) return false;
    infos.push_back(info);
    values.push_back(info.defaultNormalizedValue);
    return true;
}

const ParameterInfo* ParameterContainer::infoAt(int32 index) const {
    if (index < 0 || index >= count()) return nullptr;
    return &infos[static_cast<size_t>(index)];
}

const ParameterInfo* ParameterContainer::infoOf(ParamID id) const {
    const auto found = indexOf.find(id);
    return found == indexOf.end() ? nullptr : &infos[found->second];
}

ParamValue* ParameterContainer::valueOf(ParamID id) {
    const auto found = indexOf.find(id);
    return found == indexOf.end() ? nullptr : &values[found->second];
}

void ParameterContainer::clear() {
    infos.clear();
    values.clear();
    indexOf.clear();
}

EditControllerEx1::~EditControllerEx1() {
    // terminate has normally cleared the handler by now; this covers a controller destroyed
    // without it. The context and the peer follow in the base destructor.
    if (componentHandler) componentHandler->release();
}

tresult PLUGIN_API EditControllerEx1::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IEditController, IEditController2, IUnitInfo, IPluginBase, IConnectionPoint>(queried, obj,
                                                                                                        this);
}

tresult PLUGIN_API EditControllerEx1::initialize(FUnknown* context) { return initializeBase(context); }

tresult PLUGIN_API EditControllerEx1::terminate() {
    // Clearing also forgets the ids; otherwise addParameter would refuse them when a second
    // initialize adds the same parameters.
    parameters.clear();
    setComponentHandler(nullptr);
    return terminateBase();
}

tresult PLUGIN_API EditControllerEx1::connect(IConnectionPoint* other) { return connectBase(other); }
tresult PLUGIN_API EditControllerEx1::disconnect(IConnectionPoint* other) { return disconnectBase(other); }
tresult PLUGIN_API EditControllerEx1::notify(IMessage* message) { return ComponentBase::notify(message); }

tresult PLUGIN_API EditControllerEx1::setComponentState(IBStream*) { return kNotImplemented; }
tresult PLUGIN_API EditControllerEx1::setState(IBStream*) { return kNotImplemented; }
tresult PLUGIN_API EditControllerEx1::getState(IBStream*) { return kNotImplemented; }

int32 PLUGIN_API EditControllerEx1::getParameterCount() { return parameters.count(); }

tresult PLUGIN_API EditControllerEx1::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    const ParameterInfo* found = parameters.infoAt(paramIndex);
    if (!found) return kResultFalse;
    info = *found;
    return kResultOk;
}

tresult PLUGIN_API EditControllerEx1::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
    if (!parameters.valueOf(id) || !string) return kResultFalse;
    char text[32];
    // Prints the plain value without decimals: with stepCount 3, a normalised 0.5 becomes plain 2
    // and the text "2".
    std::snprintf(text, sizeof text, "%.0f", normalizedParamToPlain(id, valueNormalized));
    size_t i = 0;
    for (; text[i] != 0 && i < 127; ++i) string[i] = static_cast<TChar>(text[i]);
    string[i] = 0;
    return kResultOk;
}

tresult PLUGIN_API EditControllerEx1::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    if (!parameters.valueOf(id) || !string) return kResultFalse;
    char text[32];
    size_t i = 0;
    // At most 31 characters are taken, which leaves room for the zero that strtod needs.
    for (; string[i] != 0 && i < sizeof text - 1; ++i) text[i] = static_cast<char>(string[i]);
    text[i] = 0;
    char* end = nullptr;
    const double plain = std::strtod(text, &end);
    // end equals text when no number was found, as for "abc"; "inf" and "nan" do parse and are
    // caught by isfinite. Text after a number is ignored, so "2 x" counts as 2.
    if (end == text || !std::isfinite(plain)) return kResultFalse;
    valueNormalized = plainParamToNormalized(id, plain);
    return kResultOk;
}

// Plain values are the step values 0..stepCount (0..1 for a continuous parameter).
ParamValue PLUGIN_API EditControllerEx1::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    const ParameterInfo* info = parameters.infoOf(id);
    if (!info) return valueNormalized;
    const double v = std::clamp(valueNormalized, 0.0, 1.0);
    // The range is cut into stepCount + 1 equal parts. With stepCount 3, 0.5 * 4 gives step 2,
    // while 1.0 * 4 gives 4, which the minimum brings back to 3.
    return info->stepCount > 0 ? std::min<double>(info->stepCount, std::floor(v * (info->stepCount + 1))) : v;
}

ParamValue PLUGIN_API EditControllerEx1::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    const ParameterInfo* info = parameters.infoOf(id);
    if (!info) return plainValue;
    // Step 2 of 3 gives 0.667, and normalizedParamToPlain leads back to 2, since 0.667 * 4 = 2.67
    // is rounded down.
    return info->stepCount > 0 ? std::clamp(plainValue / info->stepCount, 0.0, 1.0) : std::clamp(plainValue, 0.0, 1.0);
}

ParamValue PLUGIN_API EditControllerEx1::getParamNormalized(ParamID id) {
    const ParamValue* value = parameters.valueOf(id);
    // An unknown id reads as 0.0, which the caller cannot tell from a stored zero.
    return value ? *value : 0.0;
}

tresult PLUGIN_API EditControllerEx1::setParamNormalized(ParamID id, ParamValue value) {
    ParamValue* stored = parameters.valueOf(id);
    if (!stored) return kResultFalse;
    *stored = std::clamp(value, 0.0, 1.0);
    return kResultOk;
}

tresult PLUGIN_API EditControllerEx1::setComponentHandler(IComponentHandler* handler) {
    // Setting the same handler again must stop here: releasing it first could drop its last
    // reference before addRef is reached.
    if (handler == componentHandler) return kResultTrue;
    if (componentHandler) componentHandler->release();
    componentHandler = handler;
    if (componentHandler) componentHandler->addRef();
    return kResultTrue;
}

IPlugView* PLUGIN_API EditControllerEx1::createView(FIDString) { return nullptr; }

tresult PLUGIN_API EditControllerEx1::setKnobMode(KnobMode) { return kResultFalse; }
tresult PLUGIN_API EditControllerEx1::openHelp(TBool) { return kResultFalse; }
tresult PLUGIN_API EditControllerEx1::openAboutBox(TBool) { return kResultFalse; }

int32 PLUGIN_API EditControllerEx1::getUnitCount() { return 1; }

tresult PLUGIN_API EditControllerEx1::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    if (unitIndex != 0) return kResultFalse;
    info = UnitInfo{};
    info.id = kRootUnitId;
    info.parentUnitId = kNoParentUnitId;
    const char16_t root[] = u"Root";
    // std::end of the array lies past its terminating zero, so five units are copied and the name
    // is terminated.
    std::copy(std::begin(root), std::end(root), info.name);
    info.programListId = kNoProgramListId;
    return kResultOk;
}

int32 PLUGIN_API EditControllerEx1::getProgramListCount() { return 0; }
tresult PLUGIN_API EditControllerEx1::getProgramListInfo(int32, ProgramListInfo&) { return kResultFalse; }
tresult PLUGIN_API EditControllerEx1::getProgramName(ProgramListID, int32, String128) { return kResultFalse; }
tresult PLUGIN_API EditControllerEx1::getProgramInfo(ProgramListID, int32, Vst::CString, String128) {
    return kResultFalse;
}
tresult PLUGIN_API EditControllerEx1::hasProgramPitchNames(ProgramListID, int32) { return kResultFalse; }
tresult PLUGIN_API EditControllerEx1::getProgramPitchName(ProgramListID, int32, int16, String128) {
    return kResultFalse;
}
UnitID PLUGIN_API EditControllerEx1::getSelectedUnit() { return kRootUnitId; }
// No selection is stored, as the root is the only unit; any other id is refused.
tresult PLUGIN_API EditControllerEx1::selectUnit(UnitID unitId) {
    return unitId == kRootUnitId ? kResultOk : kResultFalse;
}
tresult PLUGIN_API EditControllerEx1::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID& unitId) {
    // Every bus and channel belongs to the root unit, so the arguments are not checked.
    unitId = kRootUnitId;
    return kResultOk;
}
tresult PLUGIN_API EditControllerEx1::setUnitProgramData(int32, int32, IBStream*) { return kResultFalse; }

}  // namespace Korvane::Vst3Sdk
