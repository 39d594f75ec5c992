/*
 * Runs a small state machine over the shared CalibrationAssistantState: step 0 chooses a port,
 * step 1 captures one level after another, and step 2 offers to write the result.
 * StartCalibrationAssistant fills the state; DrawCalibrationAssistant then looks the modifier up
 * again by id each frame and draws the page of the current step. The buttons change the state
 * through ApplyCalibrationAction, which checks the step and the samples itself, so the sequence
 * holds without the popup too. The histogram holds the notes of the current level; their rounded
 * mean goes into capturedVelocities, and Finish copies those values to the curve.
 */
#include "windows/CalibrationAssistant.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shaping/Curves.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/Pickers.h"
#include "ui/TextHelpers.h"

const std::array<const char*, 8> CalibrationLevelGlyphs{
    "\xee\x94\xaa",  // U+E52A ppp
    "\xee\x94\xab",  // U+E52B pp
    "\xee\x94\xa0",  // U+E520 p
    "\xee\x94\xac",  // U+E52C mp
    "\xee\x94\xad",  // U+E52D mf
    "\xee\x94\xa2",  // U+E522 f
    "\xee\x94\xaf",  // U+E52F ff
    "\xee\x94\xb0",  // U+E530 fff
};

namespace {

using Korvane::CurveType;
using Korvane::Modifier;

constexpr uint32_t kNotesPerLevel = 10;
constexpr std::string_view kPopupIdPrefix = "###calibration_assistant_";

// Every field goes back to its default, the chosen port included, so a new run takes nothing over
// from the last.
void ResetState(CalibrationCapture& state) { state = CalibrationCapture{}; }

// Weights each velocity by the count in its bin: two notes at 60 and one at 90 sum to 210, which
// over 3 samples gives 70. The bins are floats and are cut to whole counts before the 64-bit sum.
// An empty capture gives 0 instead of dividing by zero.
double MeanVelocity(const CalibrationCapture& state) {
    if (state.sampleCount == 0) return 0.0;
    uint64_t sum = 0;
    for (size_t v = 0; v < state.histogram.size(); ++v)
        sum += v * static_cast<uint64_t>(static_cast<uint32_t>(state.histogram[v]));
    return static_cast<double>(sum) / state.sampleCount;
}

// The pointer goes into the chain itself, so it holds only until that vector grows, shrinks or is
// reordered.
Modifier* FindModifier(std::vector<Modifier>& chain, uint64_t id) {
    for (Modifier& modifier : chain)
        if (modifier.uniqueId == id) return &modifier;
    return nullptr;
}

// The entry for no port leads the list, so a state without a port finds a match and is not shown
// as missing. A chosen port that becomes disabled or unavailable drops out of the list, which is
// how DrawChoosePort notices it.
std::vector<FilteredPopupItem> PortItems() {
    std::vector<FilteredPopupItem> items;
    FilteredPopupItem none;
    none.label = Tr("common.none");
    none.value = kNoId;
    items.push_back(std::move(none));
    for (const Port& port : Ports) {
        const bool receives = port.direction == PortDirection::Bidirectional || port.direction == PortDirection::Input;
        if (!receives || !port.available || !port.enabled) continue;
        FilteredPopupItem item;
        item.label = PortDisplayName(port);
        item.value = port.uniqueId;
        items.push_back(std::move(item));
    }
    return items;
}

bool Button(const char* key, const char* id, uint32_t glyph, bool enabled, bool highlighted = false) {
    KnobButtonLook look;
    look.highlighted = highlighted;
    ImGui::BeginDisabled(!enabled);
    const bool clicked = DrawKnobButton(Labelled(key, id).c_str(), IconText(glyph).c_str(), KnobSize::Small, look);
    ImGui::EndDisabled();
    // Masked with enabled as well, so a disabled button cannot trigger its action whatever the
    // knob drawing returns.
    return clicked && enabled;
}

// A knob used as a read-only gauge: it gets a local copy of the value, which is dropped on return.
void DisabledValueKnob(const char* key, const char* id, int value, int maximum) {
    double shown = value;
    KnobParams params;
    params.minimum = 0.0;
    params.maximum = maximum;
    params.integer = true;
    params.format = "%d";
    ImGui::BeginDisabled(true);
    DrawKnob(Labelled(key, id).c_str(), shown, params);
    ImGui::EndDisabled();
}

// Resets the state on a click, so callers draw it last: nothing after it in the frame may rely on
// the step, the level or the port.
bool DrawCancel(CalibrationCapture& state, Modifier& modifier) {
    if (!Button("common.cancel", "calibration_cancel", 0xF00D, true)) return false;
    (void)ApplyCalibrationAction(state, modifier, CalibrationAction::Cancel);
    ImGui::CloseCurrentPopup();
    return true;
}

void DrawChoosePort(CalibrationCapture& state, Modifier& modifier) {
    ImGui::TextWrapped("%s", Tr("calibration.introduction"));
    ImGui::Spacing();
    const std::vector<FilteredPopupItem> items = PortItems();
    const auto current = std::find_if(items.begin(), items.end(),
                                      [&](const FilteredPopupItem& item) { return item.value == state.inputPortId; });
    const bool missing = current == items.end();
    const std::string caption = missing ? std::string(Tr("ports.missing")) : current->label;
    uint64_t chosen = state.inputPortId;
    if (DrawCalibrationInputPortPicker(items, caption, missing, chosen)) (void)SelectCalibrationPort(state, chosen);
    ImGui::SameLine();
    // The entry for no port is found in the list too, so a match alone does not mean there is a
    // port to listen to.
    const bool portPresent = !missing && state.inputPortId != kNoId;
    if (Button("calibration.begin", "calibration_begin", 0xF04B, portPresent))
        (void)ApplyCalibrationAction(state, modifier, CalibrationAction::Begin);
    ImGui::SameLine();
    (void)DrawCancel(state, modifier);
}

void DrawCaptureLevel(CalibrationCapture& state, Modifier& modifier) {
    // Read before the buttons, so a click on Continue or Back does not change what the rest of
    // this frame's row is built from.
    const int level = static_cast<int>(state.levelIndex);
    const std::string play = TrFormat("calibration.play_level", static_cast<int32_t>(kNotesPerLevel),
                                      CalibrationLevelGlyph(state.curveType, level));
    ImGui::TextWrapped("%s", play.c_str());
    ImGui::Spacing();
    const CalibrationLevelView view = ViewCalibrationLevel(state);
    DisabledValueKnob("calibration.samples_captured", "calibration_samples", view.samplesShown,
                      static_cast<int>(kNotesPerLevel));
    ImGui::SameLine();
    DisabledValueKnob("modifier.velocity", "calibration_velocity", view.velocity, 127);
    // The warning waits for the tenth note, as an earlier mean can still move. The first level
    // always counts as increasing, so level - 1 is not negative here.
    if (state.sampleCount >= kNotesPerLevel && !view.increasing) {
        const std::string warning =
            TrFormat("calibration.velocity_must_increase", CalibrationLevelGlyph(state.curveType, level - 1));
        ImGui::TextWrapped("%s", warning.c_str());
    }
    ImGui::Spacing();
    if (Button("calibration.continue", "calibration_continue", 0xF061, view.canContinue, view.canContinue))
        (void)ApplyCalibrationAction(state, modifier, CalibrationAction::Continue);
    ImGui::SameLine();
    if (Button("calibration.reset_step", "calibration_reset", 0xF0E2, true))
        (void)ApplyCalibrationAction(state, modifier, CalibrationAction::ResetLevel);
    ImGui::SameLine();
    if (Button("calibration.back", "calibration_back", 0xF060, level > 0))
        (void)ApplyCalibrationAction(state, modifier, CalibrationAction::Back);
    ImGui::SameLine();
    (void)DrawCancel(state, modifier);
}

void DrawComplete(CalibrationCapture& state, Modifier& modifier) {
    ImGui::TextWrapped("%s", Tr("calibration.complete"));
    ImGui::Spacing();
    if (Button("calibration.finish", "calibration_finish", 0xF00C, true)) {
        (void)ApplyCalibrationAction(state, modifier, CalibrationAction::Finish);
        ImGui::CloseCurrentPopup();
    }
}

// Another Route record with the same id (a plug-in instance's) may hold a copy of the modifier.
bool AssistantDrawnThisFrame() {
    // Looks for an open popup whose window was already begun in this frame. The prefix is searched
    // for anywhere in the name because the translated title stands before it. The route id after
    // it is not compared, so one assistant a frame is the limit across all routes.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
        if (popup.Window != nullptr && popup.Window->LastFrameActive == g.FrameCount &&
            std::string_view(popup.Window->Name).find(kPopupIdPrefix) != std::string_view::npos)
            return true;
    return false;
}

}  // namespace

// Spreads the points of the shorter curves over the eight levels: point 2 of the standard curve is
// level 4 (mf), point 1 of the simple one is level 3 (mp). Other types and out-of-range points
// come back unchanged, even negative ones, so a caller that indexes a table has to clamp as
// CalibrationLevelGlyph does.
int CalibrationLevelIndex(int curveType, int point) {
    static constexpr std::array<int, 5> standard{0, 2, 4, 5, 7};
    static constexpr std::array<int, 3> simple{0, 3, 7};
    if (point >= 0 && curveType == static_cast<int>(CurveType::CalibrationStandard) &&
        point < static_cast<int>(standard.size()))
        return standard[static_cast<size_t>(point)];
    if (point >= 0 && curveType == static_cast<int>(CurveType::CalibrationSimple) &&
        point < static_cast<int>(simple.size()))
        return simple[static_cast<size_t>(point)];
    return point;
}

// The count also sizes capturedVelocities for a run, and 0 is how the assistant recognises a
// modifier that has no calibration curve.
int CalibrationPointCount(int curveType) {
    switch (curveType) {
        case static_cast<int>(CurveType::CalibrationStandard):
            return 5;
        case static_cast<int>(CurveType::CalibrationAdvanced):
            return 8;
        case static_cast<int>(CurveType::CalibrationSimple):
            return 3;
        default:
            return 0;
    }
}

const char* CalibrationLevelGlyph(int curveType, int point) {
    const int level = std::clamp(CalibrationLevelIndex(curveType, point), 0, 7);
    return CalibrationLevelGlyphs[static_cast<size_t>(level)];
}

// Ids are stored rather than pointers, so the run survives a chain whose records move in memory. A
// run already in progress is thrown away.
void StartCalibrationAssistant(const Route& route, const Modifier& modifier) {
    CalibrationCapture& state = CalibrationAssistantState;
    ResetState(state);
    state.open = true;
    state.routeId = route.uniqueId;
    state.modifierId = modifier.uniqueId;
    state.curveType = static_cast<int>(modifier.curveType);
}

// The step, the level and the values captured so far stay; only the notes of the current level go.
void ClearCalibrationCapture() {
    CalibrationAssistantState.histogram.fill(0.0f);
    CalibrationAssistantState.sampleCount = 0;
}

double CalibrationCaptureMeanVelocity() { return MeanVelocity(CalibrationAssistantState); }

Modifier* FindCalibrationModifier(CalibrationCapture& state, Route& route) {
    // The route's own chain first; its port chains' calibration buttons start the same assistant.
    Modifier* modifier = FindModifier(route.modifiers, state.modifierId);
    for (auto* map : {&route.inputModifiers, &route.outputModifiers})
        for (auto& [port, chain] : *map)
            if (modifier == nullptr) modifier = FindModifier(chain, state.modifierId);
    // A missing modifier becomes type -1, which has no points, so the n == 0 test below ends its
    // run as well.
    const int type = modifier != nullptr ? static_cast<int>(modifier->curveType) : -1;
    // A state that names no type yet adopts the one found, and the comparison below then passes.
    if (state.curveType < 0) state.curveType = type;
    const size_t n = static_cast<size_t>(CalibrationPointCount(type));
    // An undo, a preset or a remote load may change the curve type under the assistant: its
    // captured levels belong to the type it started with, so the run ends.
    const bool consistent =
        state.step == 0 || (state.capturedVelocities.size() == n && (state.step == 2 || state.levelIndex < n));
    if (n == 0 || type != state.curveType || !consistent) {
        ResetState(state);
        return nullptr;
    }
    return modifier;
}

// Levels already captured stay; the current notes are dropped so that the notes of two ports do
// not mix in one mean.
bool SelectCalibrationPort(CalibrationCapture& state, uint64_t portId) {
    if (portId == state.inputPortId) return false;
    state.inputPortId = portId;
    state.histogram.fill(0.0f);
    state.sampleCount = 0;
    return true;
}

CalibrationLevelView ViewCalibrationLevel(const CalibrationCapture& state) {
    CalibrationLevelView view;
    view.samplesShown = static_cast<int>(std::min<uint32_t>(state.sampleCount, kNotesPerLevel));
    view.velocity = static_cast<int>(std::clamp(std::lround(MeanVelocity(state)), 0L, 127L));
    const size_t level = static_cast<size_t>(state.levelIndex);
    // The rounded velocity is compared, so a level must beat the one before by a whole step: after
    // a captured 64, a mean of 64.4 counts as 64 and blocks Continue, while 64.5 counts as 65 and
    // passes. The size test keeps level - 1 inside the vector.
    view.increasing =
        level == 0 || (level <= state.capturedVelocities.size() && view.velocity > state.capturedVelocities[level - 1]);
    view.canContinue = state.sampleCount >= kNotesPerLevel && view.increasing;
    return view;
}

bool ApplyCalibrationAction(CalibrationCapture& state, Modifier& modifier, CalibrationAction action) {
    auto clear = [&] {
        state.histogram.fill(0.0f);
        state.sampleCount = 0;
    };
    const size_t n = static_cast<size_t>(CalibrationPointCount(state.curveType));
    // Capturing also means that levelIndex is a valid index, so the cases below use it without
    // another check.
    const bool capturing = state.step == 1 && state.levelIndex < state.capturedVelocities.size();
    switch (action) {
        case CalibrationAction::Begin:
            if (state.step != 0 || state.inputPortId == kNoId || n == 0) return false;
            modifier.EnsureCurvePoints();
            // The full size is set at the start because Continue compares levelIndex with it to
            // recognise the last level.
            state.capturedVelocities.assign(n, 0);
            state.levelIndex = 0;
            state.step = 1;
            clear();
            return true;
        case CalibrationAction::Continue: {
            if (!capturing) return false;
            const CalibrationLevelView view = ViewCalibrationLevel(state);
            if (!view.canContinue) return false;
            // The view has clamped the mean to 0..127, so it fits the byte.
            state.capturedVelocities[state.levelIndex] = static_cast<uint8_t>(view.velocity);
            ++state.levelIndex;
            // With three points the index runs 0, 1, 2, and reaching 3 ends the capture.
            if (state.levelIndex == state.capturedVelocities.size())
                state.step = 2;
            else
                clear();
            return true;
        }
        case CalibrationAction::ResetLevel:
            if (!capturing) return false;
            clear();
            return true;
        case CalibrationAction::Back:
            if (!capturing || state.levelIndex == 0) return false;
            // The old value of the level returned to stays stored but does not count: back on
            // level 2, the new mean is measured against level 1, and Continue then overwrites the
            // old value.
            --state.levelIndex;
            clear();
            return true;
        case CalibrationAction::Cancel:
            ResetState(state);
            return true;
        case CalibrationAction::Finish: {
            // With another curve type the captured levels would be paired with the wrong points.
            if (state.step != 2 || static_cast<int>(modifier.curveType) != state.curveType) return false;
            // The outputs start again from the type's defaults and only the inputs are replaced:
            // 20, 64 and 110 captured for a simple curve become the in values of its points, in
            // that order. The smaller of the two sizes bounds the copy.
            modifier.curvePoints = Korvane::DefaultCurvePoints(modifier.curveType);
            const size_t count = std::min(state.capturedVelocities.size(), modifier.curvePoints.size());
            for (size_t i = 0; i < count; ++i) modifier.curvePoints[i].in = state.capturedVelocities[i];
            ResetState(state);
            return true;
        }
    }
    return false;
}

void DrawCalibrationAssistant(Route& route, const std::vector<Modifier>& chain) {
    CalibrationCapture& state = CalibrationAssistantState;
    if (!state.open || state.routeId != route.uniqueId) return;
    Modifier* modifier = FindCalibrationModifier(state, route);
    if (modifier == nullptr) return;
    // Compared by address, so a copy of the modifier with the same id in another chain does not
    // count as the one being calibrated.
    const bool inChain = std::any_of(chain.begin(), chain.end(), [&](const Modifier& m) { return &m == modifier; });
    if (!inChain || AssistantDrawnThisFrame()) return;

    // ImGui builds the id from the part starting at ###, so the popup keeps its identity when the
    // title is translated differently.
    const std::string id = IconText(0xF201) + " " + Tr("popup.calibration_assistant") + std::string(kPopupIdPrefix) +
                           std::to_string(route.uniqueId);
    // The width is meant for a 16-pixel font and grows with it: a 24-pixel font gives 690.
    const float width = 460.0f * ImGui::GetFontSize() / 16.0f;
    ImGui::SetNextWindowSize(ImVec2(width, 0.0f), ImGuiCond_Appearing);
    // Equal minimum and maximum widths pin the width, while the height follows the content.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Requested every frame while the state is open, so closing for good takes clearing
    // state.open; CloseCurrentPopup alone would not last.
    ImGui::OpenPopup(id.c_str());
    if (!ImGui::BeginPopupModal(id.c_str(), &state.open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    DrawTitleBarHelpIcon("calibration.assistant_help");
    // The step is read once, so a button that changes it still finishes its own page and the new
    // page appears in the next frame.
    switch (state.step) {
        case 0:
            DrawChoosePort(state, *modifier);
            break;
        case 1:
            DrawCaptureLevel(state, *modifier);
            break;
        default:
            DrawComplete(state, *modifier);
            break;
    }
    ImGui::EndPopup();
}
