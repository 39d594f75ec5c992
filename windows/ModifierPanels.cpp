/*
 * Draws the settings panel of one modifier, chosen by its type, and holds the rules for which
 * curve types a modifier may have and what changes with a new one. Curve panels first force a
 * permitted curve type, lay out the knobs that type needs, apply a newly picked type once the
 * knobs are drawn, and then plot the result beside them. Knobs and plot write to the same record.
 * The script panel keeps its test state in globals that belong to the script edited last, which
 * allows one delayed test at a time.
 */
#include "windows/ModifierPanels.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "engine/shaping/Curves.h"
#include "imgui.h"
#include "misc/cpp/imgui_stdlib.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/Pickers.h"
#include "ui/RangeKnob.h"
#include "ui/ScaleSettings.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/CalibrationAssistant.h"
#include "windows/CurveEditor.h"

using Korvane::CurveType;
using Korvane::Modifier;
using Korvane::ModifierType;

// The test globals describe one script, the one edited last. Editing another modifier's script
// takes them over, and the first panel then shows no result, because its id no longer matches.
uint64_t LuaTestModifierId = 0;
std::chrono::steady_clock::time_point LuaTestEditTime;
bool LuaTestPending = false;
// Tells a finished test from no test yet, so LuaTestPassed is not read before it means something.
bool LuaTestResultShown = false;
bool LuaTestPassed = false;
Korvane::LuaTestResults LuaTestResults;

namespace {

struct CurveTypeRow {
    const char* nameKey;
    const char* helpKey;
    uint32_t glyph;
};

// Indexed by the numeric curve type code through InfoOf, so the rows must follow the order of the
// enum. A row in the wrong place would compile and show another curve's name; the order shown to
// users is set separately below.
constexpr std::array<CurveTypeRow, 11> kCurveTypeInfo{{
    {"modifier.power", "modifier.curve_help.power", 0xF0E7},
    {"modifier.logarithmic", "modifier.curve_help.logarithmic", 0xF1FE},
    {"modifier.sigmoid", "modifier.curve_help.sigmoid", 0xF83E},
    {"modifier.calibration_standard", "modifier.curve_help.calibration_standard", 0xF545},
    {"modifier.calibration_advanced", "modifier.curve_help.calibration_advanced", 0xF545},
    {"modifier.calibration_simple", "modifier.curve_help.calibration_simple", 0xF545},
    {"modifier.profiles", "modifier.curve_help.profile", 0xF500},
    {"modifier.compress_expand", "modifier.curve_help.compress_expand", 0xF07E},
    {"modifier.crossfade", "modifier.curve_help.crossfade", 0xF362},
    {"modifier.bell", "modifier.curve_help.bell", 0xF0F3},
    {"modifier.custom", "modifier.curve_help.custom", 0xF5AE},
}};

// Order in the picker, independent of the codes that index the table above. A type missing here is
// allowed for no modifier: AllowedCurveTypes walks this list, and RestrictCurveType would turn it
// into Power.
constexpr std::array<CurveType, 11> kCurveTypePickerOrder{CurveType::CompressExpand,
                                                          CurveType::Crossfade,
                                                          CurveType::Bell,
                                                          CurveType::Power,
                                                          CurveType::Logarithmic,
                                                          CurveType::Sigmoid,
                                                          CurveType::CalibrationSimple,
                                                          CurveType::CalibrationStandard,
                                                          CurveType::CalibrationAdvanced,
                                                          CurveType::Custom,
                                                          CurveType::Profile};

// The position in this list is the combo's index, so it must match the order of the names in
// DrawInterpolationPicker: index 2 is MonotoneCubic here and the pchip label there.
constexpr std::array<CurveInterpolation, 4> kInterpolationCodes{
    CurveInterpolation::Linear, CurveInterpolation::ModifiedAkima, CurveInterpolation::MonotoneCubic,
    CurveInterpolation::Step};

// Codes beyond the table fall back to the first row instead of reading out of bounds.
const CurveTypeRow& InfoOf(CurveType type) {
    const size_t code = static_cast<size_t>(type);
    return kCurveTypeInfo[code < kCurveTypeInfo.size() ? code : 0];
}

bool IsCalibration(CurveType type) {
    return type == CurveType::CalibrationStandard || type == CurveType::CalibrationAdvanced ||
           type == CurveType::CalibrationSimple;
}

bool IsPointCurve(CurveType type) {
    return IsCalibration(type) || type == CurveType::Profile || type == CurveType::Custom;
}

const std::vector<VelocityProfile>& ProfilesOf(const Modifier& modifier) {
    return modifier.type == ModifierType::AftertouchCurve ? AftertouchProfiles : VelocityProfiles;
}

KnobParams RegularKnob(double minimum, double maximum, bool integer, const char* format, double fallback,
                       float captionWidth, std::string_view helpKey) {
    KnobParams params;
    params.minimum = minimum;
    params.maximum = maximum;
    params.integer = integer;
    params.format = format;
    params.diameter = KnobDiameter(KnobSize::Regular);
    params.captionWidth = captionWidth;
    params.valueText = true;
    params.defaultValue = fallback;
    params.helpKey = helpKey;
    return params;
}

// Edits strength, the 0 to 1 blend, which is a different field from curveStrength, the bend of a
// parametric curve.
void DrawCurveBlendKnob(Modifier& modifier, float slot) {
    double value = modifier.strength;
    if (DrawKnob(Labelled("modifier.curve_blend", "curve_blend").c_str(), value,
                 RegularKnob(0.0, 1.0, false, "%.2f", 1.0, slot, "modifier.curve_blend_tooltip")))
        modifier.strength = static_cast<float>(value);
}

// Writes the choice to pending and leaves the modifier alone. DrawCurvePanel applies it after the
// knobs, so a panel is not switched while its layout for the old type is half drawn.
void DrawCurveTypeKnob(const Modifier& modifier, uint8_t& pending, float slot) {
    std::vector<FilteredPopupItem> items;
    for (CurveType code : AllowedCurveTypes(modifier.type)) {
        FilteredPopupItem item;
        item.label = Tr(InfoOf(code).nameKey);
        item.value = static_cast<uint64_t>(code);
        item.icon = IconText(InfoOf(code).glyph);
        items.push_back(std::move(item));
    }
    const CurveTypeRow& current = InfoOf(modifier.curveType);
    const std::string label = Tr(current.nameKey);
    const std::string tooltip =
        std::string(Tr("modifier.curve_type_tooltip")) + "\n\n" + label + ": " + Tr(current.helpKey);
    DrawCurveTypePicker(pending, items, label, IconText(current.glyph), tooltip, slot);
}

// The combo works with list positions and the record with codes. A code outside the list shows as
// index 1 and is not rewritten unless the user picks something.
void DrawInterpolationPicker(const KnobGridLayout& grid, int group, int knob, int count, CurveInterpolation& code) {
    grid.SetKnobCursor(group, knob, count);
    const std::array<const char*, 4> names{Tr("modifier.interpolation.linear"),
                                           Tr("modifier.interpolation.modified_akima"),
                                           Tr("modifier.interpolation.pchip"), Tr("modifier.interpolation.step")};
    int index = InterpolationIndex(code);
    if (DrawKnobCombo(Labelled("modifier.interpolation", "interpolation").c_str(), index, names.data(), 4,
                      KnobSize::Regular, grid.slotWidth, 1, "modifier.interpolation_tooltip"))
        code = InterpolationOfIndex(index);
}

// Points of a profile when profileId names one, else the first profile's (when there is one).
void TakeProfilePoints(Modifier& modifier) {
    const std::vector<VelocityProfile>& profiles = ProfilesOf(modifier);
    for (const VelocityProfile& profile : profiles)
        if (profile.id == modifier.profileId) {
            modifier.curvePoints = profile.points;
            return;
        }
    // With an unknown id and no profiles at all, both the id and the points stay as they were.
    if (!profiles.empty()) {
        modifier.profileId = profiles.front().id;
        modifier.curvePoints = profiles.front().points;
    }
}

void DrawProfileKnobs(Modifier& modifier, uint8_t& pending) {
    // A curve without a profile shows "Select Profile" and plays as stored: drawing never picks one.
    const KnobGridLayout grid =
        ComputeKnobGridLayout(2, 2, {Tr("modifier.group.response"), Tr("modifier.group.profile")}, {2, 2});
    grid.DrawGroupLabel(0, Tr("modifier.group.response"));
    grid.SetKnobCursor(0, 0);
    DrawCurveBlendKnob(modifier, grid.slotWidth);
    grid.SetKnobCursor(0, 1);
    DrawCurveTypeKnob(modifier, pending, grid.slotWidth);
    grid.DrawGroupLabel(1, Tr("modifier.group.profile"));
    grid.SetKnobCursor(1, 0);
    DrawModifierProfilePicker(modifier, grid.slotWidth);
    DrawInterpolationPicker(grid, 1, 1, 2, modifier.calibrationInterpolation);
    grid.End();
}

void DrawCustomKnobs(Modifier& modifier, uint8_t& pending) {
    modifier.EnsureCurvePoints();
    const KnobGridLayout grid =
        ComputeKnobGridLayout(2, 2, {Tr("modifier.group.response"), Tr("modifier.group.curve")}, {3, 1});
    grid.DrawGroupLabel(0, Tr("modifier.group.response"));
    grid.SetKnobCursor(0, 0);
    DrawCurveBlendKnob(modifier, grid.slotWidth);
    grid.SetKnobCursor(0, 1);
    DrawCurveTypeKnob(modifier, pending, grid.slotWidth);
    DrawInterpolationPicker(grid, 0, 2, 3, modifier.calibrationInterpolation);
    grid.DrawGroupLabel(1, Tr("modifier.group.curve"));
    grid.SetKnobCursor(1, 0);
    double count = static_cast<double>(modifier.curvePoints.size());
    // Resampling runs on an edit alone, so opening the panel keeps the stored points. The knob
    // works in doubles, so the value is rounded and held in 2 to 16 first: 7.6 gives 8 points.
    if (DrawKnob(Labelled("modifier.curve_points", "curve_points").c_str(), count,
                 RegularKnob(2, 16, true, "%d", 5, grid.slotWidth, {})))
        modifier.ResampleCurvePoints(static_cast<unsigned>(std::clamp(std::lround(count), 2L, 16L)));
    grid.End();
}

void DrawCalibrationKnobs(const Route& route, Modifier& modifier, uint8_t& pending) {
    modifier.EnsureCurvePoints();
    const std::vector<CurvePoint> defaults = DefaultCurvePoints(modifier.curveType);
    // The loop below indexes both lists, so it stops at the shorter one: eight stored points
    // against five defaults would show five knobs.
    const int n = static_cast<int>(std::min(modifier.curvePoints.size(), defaults.size()));
    const KnobGridLayout grid =
        ComputeKnobGridLayout(2, 2, {Tr("modifier.group.response"), Tr("modifier.group.calibration_points")}, {4, n});
    grid.DrawGroupLabel(0, Tr("modifier.group.response"));
    grid.SetKnobCursor(0, 0);
    DrawCurveBlendKnob(modifier, grid.slotWidth);
    grid.SetKnobCursor(0, 1);
    DrawCurveTypeKnob(modifier, pending, grid.slotWidth);
    grid.SetKnobCursor(0, 2);
    KnobButtonLook look;
    look.width = grid.slotWidth;
    if (DrawKnobButton(Labelled("modifier.group.calibration", "calibration_assistant").c_str(),
                       IconText(0xF544).c_str(), KnobSize::Regular, look))
        StartCalibrationAssistant(route, modifier);
    ImGui::SetItemTooltip("%s", Tr("modifier.calibration_assistant_tooltip"));
    DrawInterpolationPicker(grid, 0, 3, 4, modifier.calibrationInterpolation);
    grid.DrawGroupLabel(1, Tr("modifier.group.calibration_points"));
    ImGui::PushID("CalibrationPoints");
    for (int i = 0; i < n; ++i) {
        grid.SetKnobCursor(1, i);
        // A level outside the glyph list leaves the caption empty. The part after ## still tells
        // the points apart for ImGui, so knobs with the same glyph or none do not share state.
        const int level = CalibrationLevelIndex(static_cast<int>(modifier.curveType), i);
        const char* glyph = level >= 0 && level < static_cast<int>(CalibrationLevelGlyphs.size())
                                ? CalibrationLevelGlyphs[static_cast<size_t>(level)]
                                : nullptr;
        const std::string label =
            std::string(glyph != nullptr ? glyph : "") + "##calibration_point_" + std::to_string(i);
        CurvePoint& point = modifier.curvePoints[static_cast<size_t>(i)];
        // The knob pair edits ints; out comes first and in second, and the defaults are passed in
        // the same order. The values are clamped to 0 to 127 before they go back into bytes, where
        // a larger int would wrap: 300 would become 44.
        int out = point.out, in = point.in;
        if (DrawKnobIntPair(label.c_str(), out, in, grid.slotWidth, "modifier.calibration_point_tooltip",
                            "modifier.calibration_point_values_tooltip", defaults[static_cast<size_t>(i)].out,
                            defaults[static_cast<size_t>(i)].in)) {
            point.out = static_cast<uint8_t>(std::clamp(out, 0, 127));
            point.in = static_cast<uint8_t>(std::clamp(in, 0, 127));
        }
    }
    ImGui::PopID();
    grid.End();
}

struct RangeCaptions {
    const char* minInput;
    const char* maxInput;
    const char* minOutput;
    const char* maxOutput;
};

// The captions vary by type while the fields do not: minInputVelocity and its siblings hold
// pressures or controller values for the other two curve modifiers.
RangeCaptions RangeCaptionsOf(ModifierType type) {
    if (type == ModifierType::AftertouchCurve)
        return {"modifier.min_input_pressure", "modifier.max_input_pressure", "modifier.min_output_pressure",
                "modifier.max_output_pressure"};
    if (type == ModifierType::ControlChangeCurve)
        return {"modifier.min_input_cc_value", "modifier.max_input_cc_value", "modifier.min_output_cc_value",
                "modifier.max_output_cc_value"};
    return {"modifier.min_input_velocity", "modifier.max_input_velocity", "modifier.min_output_velocity",
            "modifier.max_output_velocity"};
}

// Draws the panel for curves described by numbers instead of points. Bell shows width and shape;
// the others show strength and flip, with invert added for Power and Logarithmic. The knob count
// given to the grid has to match, which is why curveKnobs is 3 for those two and 2 otherwise.
void DrawParametricKnobs(Modifier& modifier, uint8_t& pending) {
    const CurveType type = modifier.curveType;
    const bool bell = type == CurveType::Bell;
    const bool invertible = type == CurveType::Power || type == CurveType::Logarithmic;
    const int curveKnobs = invertible ? 3 : 2;
    const KnobGridLayout grid =
        ComputeKnobGridLayout(4, 2,
                              {Tr("modifier.group.response"), Tr("modifier.group.curve"),
                               Tr("modifier.group.input_range"), Tr("modifier.group.output_range")},
                              {2, curveKnobs, 2, 2});
    grid.DrawGroupLabel(0, Tr("modifier.group.response"));
    grid.SetKnobCursor(0, 0);
    DrawCurveBlendKnob(modifier, grid.slotWidth);
    grid.SetKnobCursor(0, 1);
    DrawCurveTypeKnob(modifier, pending, grid.slotWidth);

    grid.DrawGroupLabel(1, Tr("modifier.group.curve"));
    const double limit = CurveStrengthLimit(type);
    // A copy limited to the type's range. A stored 8 shows as 3 after a change from Power to
    // Crossfade, yet the record keeps 8 until the knob is moved.
    double strength = std::clamp(modifier.curveStrength, -limit, limit);
    bool strengthEdited = false;
    if (bell) {
        grid.SetKnobCursor(1, 0);
        float width = static_cast<float>(std::clamp(modifier.curveWidth, 0.05, 1.0));
        if (DrawKnobFloat(Labelled("modifier.curve_width", "curve_width").c_str(), width, 0.05f, 1.0f, "%.2f",
                          KnobSize::Regular, grid.slotWidth, 0.3f, "modifier.curve_width_tooltip"))
            modifier.curveWidth = width;
        grid.SetKnobCursor(1, 1);
        float shape = static_cast<float>(std::clamp(modifier.curveShape, 0.5, 6.0));
        if (DrawKnobFloat(Labelled("modifier.curve_shape", "curve_shape").c_str(), shape, 0.5f, 6.0f, "%.2f",
                          KnobSize::Regular, grid.slotWidth, 2.0f, "modifier.curve_shape_tooltip"))
            modifier.curveShape = shape;
    } else {
        grid.SetKnobCursor(1, 0);
        float shown = static_cast<float>(strength);
        const char* help =
            type == CurveType::CompressExpand ? "modifier.compress_expand_tooltip" : "modifier.curve_strength_tooltip";
        if (DrawKnobFloat(Labelled("modifier.curve_strength", "curve_strength").c_str(), shown,
                          static_cast<float>(-limit), static_cast<float>(limit), "%.2f", KnobSize::Regular,
                          grid.slotWidth, 0.0f, help)) {
            strength = shown;
            strengthEdited = true;
        }
        int knob = 1;
        if (invertible) {
            grid.SetKnobCursor(1, knob++);
            (void)DrawKnobToggle(Labelled("modifier.invert_curve", "curve_invert").c_str(), modifier.curveInvert,
                                 KnobSize::Regular, grid.slotWidth, false);
            ImGui::SetItemTooltip("%s", Tr("modifier.invert_curve_tooltip"));
        }
        grid.SetKnobCursor(1, knob);
        (void)DrawKnobToggle(Labelled("modifier.flip_curve_input", "curve_flip").c_str(), modifier.curveFlip,
                             KnobSize::Regular, grid.slotWidth, false);
        ImGui::SetItemTooltip("%s", Tr("modifier.flip_curve_input_tooltip"));
    }

    const RangeCaptions captions = RangeCaptionsOf(modifier.type);
    bool rangeEdited = false;
    // Draws one range knob and returns its value without storing it, because a minimum and maximum
    // can be ordered only when both are known. The |= still calls the knob when an earlier one was
    // edited, so none vanishes from the frame.
    auto rangeKnob = [&](int group, int knob, const char* key, const char* id, uint8_t stored, int fallback,
                         const char* help) {
        grid.SetKnobCursor(group, knob);
        int value = std::clamp<int>(stored, 1, 127);
        rangeEdited |= DrawKnobInt(Labelled(key, id).c_str(), value, 1, 127, "%d", KnobSize::Regular, grid.slotWidth,
                                   fallback, false, help);
        return std::clamp(value, 1, 127);
    };
    grid.DrawGroupLabel(2, Tr("modifier.group.input_range"));
    const int minInput = rangeKnob(2, 0, captions.minInput, "min_input", modifier.minInputVelocity, 1,
                                   "modifier.min_input_range_tooltip");
    const int maxInput = rangeKnob(2, 1, captions.maxInput, "max_input", modifier.maxInputVelocity, 127,
                                   "modifier.max_input_range_tooltip");
    grid.DrawGroupLabel(3, Tr("modifier.group.output_range"));
    const int minOutput = rangeKnob(3, 0, captions.minOutput, "min_output", modifier.minOutputVelocity, 1,
                                    "modifier.min_output_range_tooltip");
    const int maxOutput = rangeKnob(3, 1, captions.maxOutput, "max_output", modifier.maxOutputVelocity, 127,
                                    "modifier.max_output_range_tooltip");
    grid.End();

    // Values are shown clamped and stored only when edited, so opening the editor changes nothing.
    if (strengthEdited) modifier.curveStrength = strength;
    // Once one range knob is edited, the four values are stored together as shown, so a stored 0
    // in another of them becomes 1.
    if (!rangeEdited) return;
    // A minimum dragged past its maximum swaps their roles.
    modifier.minInputVelocity = static_cast<uint8_t>(std::min(minInput, maxInput));
    // Dragging an input minimum to 90 while the maximum is 40 stores 40 and 90, so the pair is in
    // order whichever knob was moved.
    modifier.maxInputVelocity = static_cast<uint8_t>(std::max(minInput, maxInput));
    modifier.minOutputVelocity = static_cast<uint8_t>(std::min(minOutput, maxOutput));
    modifier.maxOutputVelocity = static_cast<uint8_t>(std::max(minOutput, maxOutput));
}

// Plots this one modifier as a chain of its own. DrawCurveEditor takes a pointer to a vector, so
// the record goes in as a copy and comes back by move; without the way back, points dragged in the
// plot would be lost.
void DrawCurvePlot(const Route& route, Modifier& modifier) {
    std::vector<Modifier> single{modifier};
    CurvePlotEntry entry;
    entry.chain = &single;
    entry.color = ImGui::ColorConvertFloat4ToU32(ThemePalette[Accent]);
    DrawCurveEditor({entry}, route.uniqueId, 255, false, 0.0f, false, modifier.type == ModifierType::AftertouchCurve,
                    modifier.type == ModifierType::ControlChangeCurve);
    // The plot's point edits land in the record.
    if (!single.empty()) modifier = std::move(single.front());
}

void DrawCurvePanel(const Route& route, Modifier& modifier) {
    // The type is made valid before pending is taken from it; otherwise pending would still hold
    // the refused type and ChangeCurveType would bring it back below.
    RestrictCurveType(modifier);
    uint8_t pending = static_cast<uint8_t>(modifier.curveType);

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 4));
    if (!ImGui::BeginTable("PropertiesAfterKeyboard", 2, ImGuiTableFlags_PadOuterX)) {
        ImGui::PopStyleVar();
        return;
    }
    ImGui::TableSetupColumn("Properties", ImGuiTableColumnFlags_WidthStretch, 60.0f);
    ImGui::TableSetupColumn("ModifierCurve", ImGuiTableColumnFlags_WidthStretch, 40.0f);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    if (modifier.curveType == CurveType::Profile)
        DrawProfileKnobs(modifier, pending);
    else if (modifier.curveType == CurveType::Custom)
        DrawCustomKnobs(modifier, pending);
    else if (IsCalibration(modifier.curveType))
        DrawCalibrationKnobs(route, modifier, pending);
    else
        DrawParametricKnobs(modifier, pending);
    // Applied after the knobs and before the plot, so the plot shows the new curve in this frame
    // while the knobs follow in the next one.
    if (pending != static_cast<uint8_t>(modifier.curveType)) ChangeCurveType(modifier, static_cast<CurveType>(pending));
    ImGui::TableNextColumn();
    DrawCurvePlot(route, modifier);
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

void DrawTransposePanel(Modifier& modifier) {
    int semitones = std::clamp<int>(modifier.transpose, -127, 127);
    // Division drops the remainder towards zero: 14 semitones show as 1 octave and -14 as -1.
    int octaves = semitones / 12;
    const KnobGridLayout grid = ComputeKnobGridLayout(1, 2, {Tr("modifier.group.transpose")}, {2});
    grid.DrawGroupLabel(0, Tr("modifier.group.transpose"));
    grid.SetKnobCursor(0, 0);
    bool edited = DrawKnobInt(Labelled("modifier.transpose_semitones", "transpose_semitones").c_str(), semitones, -127,
                              127, Tr("modifier.transpose_semitones_format"), KnobSize::Regular, grid.slotWidth, 0,
                              false, "modifier.transpose_semitones_tooltip");
    grid.SetKnobCursor(0, 1);
    if (DrawKnobInt(Labelled("modifier.transpose_octaves", "transpose_octaves").c_str(), octaves, -10, 10,
                    Tr("modifier.transpose_octaves_format"), KnobSize::Regular, grid.slotWidth, 0)) {
        // The octave knob replaces the whole value, so moving 14 semitones to 2 octaves gives 24,
        // not 26. It comes second and therefore wins if both knobs report an edit. Ten octaves
        // make 120, which stays inside the limit of 127.
        semitones = octaves * 12;
        edited = true;
    }
    grid.End();
    if (edited) modifier.transpose = static_cast<int8_t>(std::clamp(semitones, -127, 127));
}

void DrawChannelPanel(Modifier& modifier) {
    // Stored from 0, shown from 1: a stored 9 appears as 10, and 1 is taken off again before
    // writing.
    int channel = std::clamp<int>(modifier.channelOut + 1, 1, 16);
    const KnobGridLayout grid = ComputeKnobGridLayout(1, 2, {Tr("modifier.group.channel")}, {1});
    grid.DrawGroupLabel(0, Tr("modifier.group.channel"));
    grid.SetKnobCursor(0, 0);
    const bool edited = DrawKnobInt(Labelled("modifier.output_channel", "output_channel").c_str(), channel, 1, 16, "%d",
                                    KnobSize::Regular, grid.slotWidth, 1, false, "modifier.output_channel_tooltip");
    grid.End();
    if (edited) modifier.channelOut = static_cast<uint8_t>(std::clamp(channel, 1, 16) - 1);
}

void DrawScalePanel(Modifier& modifier, bool allowGlobalScale) {
    if (!BeginPropertyTable("PropertiesAfterKeyboardControls", ImGuiTableFlags_None)) return;
    ImGui::Spacing();
    // DrawScaleSettings works on a plain byte here, so the enum goes through a copy and is written
    // back whether or not it changed.
    uint8_t snapping = static_cast<uint8_t>(modifier.scaleSnappingMode);
    DrawScaleSettings(&modifier.scaleUsesGlobal, &modifier.scaleRoot, &modifier.scaleType, &snapping, allowGlobalScale,
                      "modifier_");
    modifier.scaleSnappingMode = static_cast<ScaleSnappingMode>(snapping);
    ImGui::EndTable();
    ImGui::PopStyleVar(1);
}

// Shows the test state and also runs the test, as there is no timer: the delay is checked in the
// frames that draw this panel. With a collapsed section the test waits until it is opened again.
void DrawLuaTestResult(const Modifier& modifier) {
    if (modifier.uniqueId != LuaTestModifierId) return;
    // Each edit restarts the half second, so the script is not run while it is being typed. After
    // an edit at 0 ms, a frame at 490 ms still shows the pending text and one at 506 ms runs the
    // test.
    if (LuaTestPending && std::chrono::steady_clock::now() - LuaTestEditTime >= std::chrono::milliseconds(500)) {
        LuaTestPassed = Korvane::TestLuaModifier(modifier.luaScript, LuaTestResults);
        LuaTestPending = false;
        LuaTestResultShown = true;
    }
    PushMonospaceFont();
    if (LuaTestPending) {
        ImGui::PushStyleColor(ImGuiCol_Text, ThemePalette[Warning]);
        ImGui::TextWrapped("%s", Tr("modifier.lua_test_pending"));
        ImGui::PopStyleColor();
    } else if (LuaTestResultShown && LuaTestPassed) {
        const Korvane::LuaTestResults& r = LuaTestResults;
        const std::string& text =
            TrFormat("modifier.lua_test_result", int32_t{r.noteOnNote}, r.noteOnVelocity, int32_t{r.noteOnChannel},
                     int32_t{r.ccNumber}, r.ccValue, int32_t{r.ccChannel}, int32_t{r.aftertouchNote},
                     r.aftertouchPressure, int32_t{r.aftertouchChannel});
        ImGui::PushStyleColor(ImGuiCol_Text, ThemePalette[Success]);
        ImGui::TextWrapped("%s", text.c_str());
        ImGui::PopStyleColor();
    } else if (LuaTestResultShown) {
        ImGui::TextColored(ThemePalette[Error], "%s", Korvane::LuaTestError.c_str());
    }
    ImGui::PopFont();
}

void DrawLuaPanel(Modifier& modifier) {
    if (!BeginPropertyTable("PropertiesAfterKeyboardControls", ImGuiTableFlags_None)) return;
    ImGui::Spacing();
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    DrawFrameLabel("modifier.lua_script");
    ImGui::SameLine();
    DrawLuaHelpersButton();
    ImGui::TableNextColumn();
    PushPropertyFrameStyle();
    PushMonospaceFont();
    // The script is edited whole, whatever its length: the field grows the string as it needs.
    const bool edited = ImGui::InputTextMultiline("##lua_script", &modifier.luaScript,
                                                  ImVec2(-FLT_MIN, 180.0f * ImGui::GetFontSize() / 16.0f),
                                                  ImGuiInputTextFlags_AllowTabInput);
    ImGui::PopFont();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(4);
    // Marked before the result is drawn, so an old verdict is not shown next to changed text.
    if (edited) {
        LuaTestModifierId = modifier.uniqueId;
        LuaTestEditTime = std::chrono::steady_clock::now();
        LuaTestPending = true;
        LuaTestResultShown = false;
    }
    DrawLuaTestResult(modifier);
    ImGui::EndTable();
    ImGui::PopStyleVar(1);
}

}  // namespace

// Leaves four colours and two style variables pushed; the caller must pop exactly those after its
// field, as DrawLuaPanel does. A change in their number here has to be made there as well.
void PushPropertyFrameStyle() {
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ThemePalette[Backdrop]);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ThemePalette[ControlBgHovered]);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ThemePalette[ControlBgActive]);
    ImGui::PushStyleColor(ImGuiCol_Border, ThemePalette[Line]);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
}

// Filters the picker order by modifier type. Control changes get parametric curves alone,
// aftertouch adds Profile and Custom, and the remaining types get the full list.
std::vector<CurveType> AllowedCurveTypes(ModifierType type) {
    std::vector<CurveType> allowed;
    for (CurveType code : kCurveTypePickerOrder) {
        const bool parametric = IsParametricCurveType(code);
        if (type == ModifierType::ControlChangeCurve && !parametric) continue;
        if (type == ModifierType::AftertouchCurve && !parametric && code != CurveType::Profile &&
            code != CurveType::Custom)
            continue;
        allowed.push_back(code);
    }
    return allowed;
}

// Repairs a record whose curve type does not suit its modifier, for example a calibrated velocity
// curve that was switched to aftertouch. It sets the type alone and leaves points and strength as
// they were.
void RestrictCurveType(Modifier& modifier) {
    const std::vector<CurveType> allowed = AllowedCurveTypes(modifier.type);
    if (std::find(allowed.begin(), allowed.end(), modifier.curveType) == allowed.end())
        modifier.curveType = CurveType::Power;
}

// Moves a curve to another type and readies its points. Arriving at Profile takes a profile's
// points, arriving at Custom starts from its defaults, and arriving at a calibration resets the
// points when they came from a profile or a custom curve. Between two calibration types the points
// are kept here, and going to a parametric type leaves them in the record.
void ChangeCurveType(Modifier& modifier, CurveType next) {
    const CurveType old = modifier.curveType;
    if (next == CurveType::Profile) {
        TakeProfilePoints(modifier);
    } else if (old == CurveType::Profile && (IsCalibration(next) || next == CurveType::Custom)) {
        modifier.curvePoints = DefaultCurvePoints(next);
    }
    // A curve that was not built on points starts with this interpolation, while a change between
    // two point types, such as Custom to Profile, keeps the one chosen before.
    if (!IsPointCurve(old) && IsPointCurve(next)) modifier.calibrationInterpolation = CurveInterpolation::ModifiedAkima;
    if (next == CurveType::Custom)
        modifier.curvePoints = DefaultCurvePoints(CurveType::Custom);
    else if (old == CurveType::Custom && IsCalibration(next))
        modifier.curvePoints = DefaultCurvePoints(next);
    modifier.curveType = next;
}

// Bound for the strength knob on both sides of zero. DrawParametricKnobs also asks for Bell, which
// has no strength knob and lands in the default.
double CurveStrengthLimit(CurveType type) {
    switch (type) {
        case CurveType::Power:
            return 10.0;
        case CurveType::CompressExpand:
        case CurveType::Crossfade:
            return 3.0;
        default:
            return 100.0;
    }
}

int InterpolationIndex(CurveInterpolation code) {
    for (size_t i = 0; i < kInterpolationCodes.size(); ++i)
        if (kInterpolationCodes[i] == code) return static_cast<int>(i);
    // Codes outside the list are shown as ModifiedAkima, the same interpolation ChangeCurveType
    // gives a new point curve.
    return 1;
}

CurveInterpolation InterpolationOfIndex(int index) {
    return kInterpolationCodes[static_cast<size_t>(std::clamp(index, 0, 3))];
}

// Picks the panel by type. The three curve modifiers share one panel, which tells them apart by
// the record's type where captions, profiles or permitted curves differ. A type code without a
// case draws nothing.
void DrawModifierProperties(const Route& route, Modifier& modifier, bool allowGlobalScale) {
    switch (modifier.type) {
        case ModifierType::VelocityCurve:
        case ModifierType::AftertouchCurve:
        case ModifierType::ControlChangeCurve:
            DrawCurvePanel(route, modifier);
            break;
        case ModifierType::Transpose:
            DrawTransposePanel(modifier);
            break;
        case ModifierType::Channel:
            DrawChannelPanel(modifier);
            break;
        case ModifierType::Scale:
            DrawScalePanel(modifier, allowGlobalScale);
            break;
        case ModifierType::LuaScript:
            DrawLuaPanel(modifier);
            break;
    }
}
