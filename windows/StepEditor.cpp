/*
 * Draws an arpeggiator pattern as rows of step columns and edits its per-step lanes with the
 * pointer. DrawArpeggiatorStepEditor picks the tool, draws the visible rows and then calls
 * ApplyDrags, which must come last because it acts on presses the rows have just recorded. The
 * state of a drag lives in the ImGui window storage under the keys of MakeStepEditorIds, so it
 * survives from frame to frame. Mute and tie drags paint inside DrawRow, value and randomness
 * drags inside ApplyDrags. Tied steps share the values of their first step, the anchor, so reads
 * and writes go through AnchorOf.
 */
#include "windows/StepEditor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "engine/shaping/ArpeggiatorSteps.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/NoteNames.h"
#include "ui/RangeKnob.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"

using Korvane::ArpeggiatorSettings;

// The order here is the order of the buttons. What the storage keeps is the enum value of the
// tool, not the index in this table.
const std::array<ArpeggiatorStepToolInfo, 6> ArpeggiatorStepTools{{
    {ArpeggiatorStepTool::Pitch, 0xF001, "processor.tool_cursor", ImGuiKey_1, "1"},
    {ArpeggiatorStepTool::Velocity, 0xF028, "processor.tool_velocity", ImGuiKey_2, "2"},
    {ArpeggiatorStepTool::Gate, 0xF252, "processor.tool_gate", ImGuiKey_3, "3"},
    {ArpeggiatorStepTool::Timing, 0xF2F2, "processor.tool_timing_offset", ImGuiKey_4, "4"},
    {ArpeggiatorStepTool::Mute, 0xF00D, "processor.tool_mute", ImGuiKey_5, "5"},
    {ArpeggiatorStepTool::Tie, 0xF0C1, "processor.tool_tie", ImGuiKey_6, "6"},
}};

namespace {

// Lanes may be shorter than the pattern (a file, an undo or a preset load can leave them so): a
// missing entry reads as the runtime reads it and is never written.
template <typename T>
T LaneAt(const std::vector<T>& lane, uint64_t step, T fallback) {
    return step < lane.size() ? lane[step] : fallback;
}

// The value is narrowed to the lane's type without a check, so callers must bring it into range
// first. Bar drags hand over at most -127..127 for velocity and 0..100 for gate, which fit their
// 8-bit lanes.
template <typename T>
void SetLane(std::vector<T>& lane, uint64_t step, int value) {
    if (step < lane.size()) lane[step] = static_cast<T>(value);
}

bool StepTied(const ArpeggiatorSettings& settings, uint64_t step) {
    return LaneAt<uint8_t>(settings.stepTies, step, 0) != 0;
}
bool StepMuted(const ArpeggiatorSettings& settings, uint64_t step) {
    return LaneAt<uint8_t>(settings.stepMuted, step, 0) != 0;
}

// When every step is tied, no step begins a group and a walk back would go round in a circle;
// AnchorOf needs to know this beforehand. An empty pattern does not count as all tied.
bool AllTied(const ArpeggiatorSettings& settings, uint32_t count) {
    for (uint32_t s = 0; s < count; ++s)
        if (!StepTied(settings, s)) return false;
    return count > 0;
}

// A tie flag joins a step to the one after it, so the anchor is found by walking back while the
// previous step is tied. With 8 steps and ties on 2 and 3, step 4 goes to 3, then to 2, and stops
// there because 1 is not tied. The walk wraps: a tie on step 7 makes 7 the anchor of step 0. A
// fully tied pattern has step 0 as its anchor.
uint32_t AnchorOf(const ArpeggiatorSettings& settings, uint32_t step, uint32_t count, bool allTied) {
    if (count == 0 || allTied) return 0;
    uint32_t anchor = step % count;
    // The bound ends the walk after one round even if allTied was passed as false for a fully tied
    // pattern.
    for (uint32_t moves = 0; moves < count; ++moves) {
        const uint32_t previous = PreviousStep(anchor, count);
        if (!StepTied(settings, previous)) break;
        anchor = previous;
    }
    return anchor;
}

// The value tools are drawn as bars and dragged to a value; the other two, Mute and Tie, switch a
// flag and paint it.
bool IsValueTool(int tool) {
    return tool == static_cast<int>(ArpeggiatorStepTool::Pitch) ||
           tool == static_cast<int>(ArpeggiatorStepTool::Velocity) ||
           tool == static_cast<int>(ArpeggiatorStepTool::Gate) || tool == static_cast<int>(ArpeggiatorStepTool::Timing);
}

// The tool's lane value of a step and its range R.
int ToolValue(const ArpeggiatorSettings& settings, int tool, uint64_t step) {
    switch (static_cast<ArpeggiatorStepTool>(tool)) {
        case ArpeggiatorStepTool::Pitch:
            return LaneAt<int8_t>(settings.stepOffsets, step, 0);
        case ArpeggiatorStepTool::Velocity:
            return LaneAt<int8_t>(settings.stepVelocityOffsets, step, 0);
        case ArpeggiatorStepTool::Gate:
            // A missing gate entry reads as 100, the value a shift-click resets a gate to, whereas
            // the other lanes fall back to 0.
            return LaneAt<uint8_t>(settings.stepGateLength, step, 100);
        case ArpeggiatorStepTool::Timing:
            return LaneAt<int16_t>(settings.stepTimingOffsetsMs, step, 0);
        default:
            return 0;
    }
}

// The value at the end of a full bar. Pitch, Velocity and Timing run from -R to R around the
// middle line, Gate from 0 to R from the bottom. 0 means the tool has no bar, so DrawRow checks
// for a value tool before it divides by this.
int ToolRange(int tool) {
    switch (static_cast<ArpeggiatorStepTool>(tool)) {
        case ArpeggiatorStepTool::Pitch:
            return 24;
        case ArpeggiatorStepTool::Velocity:
            return 127;
        case ArpeggiatorStepTool::Gate:
        case ArpeggiatorStepTool::Timing:
            return 100;
        default:
            return 0;
    }
}

void SetToolValue(ArpeggiatorSettings& settings, int tool, uint64_t step, int value) {
    switch (static_cast<ArpeggiatorStepTool>(tool)) {
        case ArpeggiatorStepTool::Pitch:
            SetLane(settings.stepOffsets, step, value);
            break;
        case ArpeggiatorStepTool::Velocity:
            SetLane(settings.stepVelocityOffsets, step, value);
            break;
        case ArpeggiatorStepTool::Gate:
            SetLane(settings.stepGateLength, step, value);
            break;
        case ArpeggiatorStepTool::Timing:
            SetLane(settings.stepTimingOffsetsMs, step, value);
            break;
        default:
            break;
    }
}

// Only the pitch text depends on the scale mode, where the offset is shown in degrees. It is also
// the text for a tool without a case of its own.
const char* ValueKey(int tool, bool scaleMode) {
    switch (static_cast<ArpeggiatorStepTool>(tool)) {
        case ArpeggiatorStepTool::Velocity:
            return "processor.step_velocity_value";
        case ArpeggiatorStepTool::Gate:
            return "processor.step_gate_value";
        case ArpeggiatorStepTool::Timing:
            return "processor.step_timing_offset_value";
        default:
            return scaleMode ? "processor.step_pitch_degrees_value" : "processor.step_pitch_value";
    }
}

// Steps count from 0 in the code and from 1 on screen.
int32_t StepNumber(uint64_t step) { return static_cast<int32_t>(step + 1); }

// Replaces the colour's own alpha, and GetColorU32 then multiplies in the style's alpha, so the
// drawing fades together with the window.
ImU32 Rgba(const ImVec4& color, float alpha) { return ImGui::GetColorU32(ImVec4(color.x, color.y, color.z, alpha)); }

bool Transparent(ImU32 color) { return ((color >> IM_COL32_A_SHIFT) & 0xFF) == 0; }

// Blue through green to red over the velocity offset -63 .. +63.
ImVec4 VelocityColor(int offset) {
    // Offset -63 gives k 1 and t 0 (blue), 0 gives k 64 and t 0.5 (green), +63 gives k 127 and t 1
    // (red). Offsets beyond that, down to -127 or up to 127, keep the end colours.
    const int k = std::clamp(offset + 64, 1, 127);
    const float t = static_cast<float>(k - 1) / 126.0f;
    const ImVec4 blue(0.18f, 0.48f, 0.96f, 1.0f), green(0.18f, 0.78f, 0.38f, 1.0f), red(0.94f, 0.24f, 0.2f, 1.0f);
    return t < 0.5f ? Mix(blue, green, 2.0f * t) : Mix(green, red, 2.0f * t - 1.0f);
}

// The step slots use -1 for "no drag" because 0 is a valid step; the mute drag has a flag of its
// own.
void EndDrags(ImGuiStorage* storage, const StepEditorIds& ids) {
    storage->SetInt(ids.randomStep, -1);
    storage->SetInt(ids.barFirstStep, -1);
    storage->SetInt(ids.muteActive, 0);
}

// The stored step outlives the release of the button until ApplyDrags clears it, so the button is
// tested too. While this holds, the hover tooltips stay silent and leave the place to the drag's
// own.
bool RandomDragRunning(ImGuiStorage* storage, const StepEditorIds& ids) {
    return ImGui::IsMouseDown(ImGuiMouseButton_Left) && storage->GetInt(ids.randomStep, -1) >= 0;
}

void DrawLabel(ImDrawList* draw, float centerX, float y, const std::string& text, ImU32 color) {
    if (text.empty() || Transparent(color)) return;
    const float width = std::ceil(ImGui::CalcTextSize(text.c_str()).x);
    draw->AddText(ImVec2(centerX - width / 2.0f, y), color, text.c_str());
}

// The column under pointer x in a row of n columns; false when x is not a number.
bool ColumnAt(float pointerX, float laneLeft, float stepWidth, uint32_t n, uint32_t& column) {
    // Without columns, n - 1 below would wrap round to a huge number.
    if (n == 0) return false;
    const double at = (static_cast<double>(pointerX) - laneLeft) / std::max(stepWidth, 1.0f);
    if (!std::isfinite(at)) return false;
    // A pointer beyond the lane is held to the first or last column, so a drag that overshoots
    // keeps editing the end step. With laneLeft 100 and stepWidth 64, x 250 gives 150 / 64 = 2.34,
    // column 2.
    column = static_cast<uint32_t>(std::clamp(std::trunc(at), 0.0, static_cast<double>(n - 1)));
    return true;
}

// What the drawing functions share during one frame. The settings are a reference, so each edit
// lands in the pattern at once and later steps of the same frame already read it.
struct Frame {
    ArpeggiatorSettings& settings;
    uint32_t count;
    // Kept here so that AnchorOf need not scan the pattern for each column. Code that writes a tie
    // must compute it again before the next AnchorOf, as DrawRow does.
    bool allTied;
    int tool;
    float u;
    float stepWidth;
    ImVec2 mouse;
    bool shift;
    ImGuiStorage* storage;
    const StepEditorIds& ids;
    ImDrawList* draw;
};

// Draws what belongs to a single column: the velocity pill, the randomness bar below it, the step
// number and the label at the top. The number is the step's own, while the values come from its
// anchor, so all columns of a tied group show the same ones.
void DrawColumn(Frame& f, uint32_t first, uint32_t j, float laneLeft, float plotTop, float plotBottom, bool laneHovered,
                bool clicked) {
    ArpeggiatorSettings& s = f.settings;
    const uint32_t step = first + j;
    const uint32_t anchor = AnchorOf(s, step, f.count, f.allTied);
    const bool muted = StepMuted(s, anchor);
    const float u = f.u;
    const float cx = laneLeft + (static_cast<float>(j) + 0.5f) * f.stepWidth;
    const float barWidth = 0.68f * f.stepWidth;
    const int velocity = LaneAt<int8_t>(s.stepVelocityOffsets, anchor, 0);

    const ImVec4 pill = VelocityColor(velocity);
    // Below the plot, the pill takes 3u to 11u and the randomness bar 12u to 20u. Both must fit
    // into the 22u that DrawRow leaves there.
    const bool pillHovered =
        DrawStepBar(f.draw, cx, plotBottom + 3.0f * u, barWidth, 8.0f * u, Rgba(pill, muted ? 0.45f : 1.0f), 0,
                    Rgba(pill, muted ? 0.55f : 0.75f), 4.0f * u, false, 0.0f, 0.0f, f.mouse.x, f.mouse.y, laneHovered);

    const StepRandomnessLanes lanes = GetStepRandomnessLanes(s, f.tool, s.scaleMode);
    DrawStepRandomnessRange(lanes, f.tool, anchor, cx, plotBottom + 12.0f * u, barWidth, 8.0f * u, muted, laneHovered,
                            clicked, f.mouse.x, f.mouse.y, f.draw, f.storage, f.ids);

    const float textHeight = ImGui::GetTextLineHeight();
    DrawLabel(f.draw, cx, plotBottom - textHeight - 6.0f * u, fmt::format("{:02d}", step + 1),
              ImGui::GetColorU32(ImGuiCol_TextDisabled));
    // The Timing tool shows its offset in milliseconds; every other tool shows the pitch offset as
    // a note name.
    std::string top;
    if (f.tool == static_cast<int>(ArpeggiatorStepTool::Timing)) {
        top = fmt::format("{:+} ms", LaneAt<int16_t>(s.stepTimingOffsetsMs, anchor, 0));
    } else {
        const int offset = LaneAt<int8_t>(s.stepOffsets, anchor, 0);
        // The remainder of a negative number is negative in C++, hence the second step: offset -1
        // gives -1 + 12 = 11, and 14 gives 2 + 12 = 14, then 2.
        top = kPitchClassNames[((offset % 12) + 12) % 12];
    }
    DrawLabel(f.draw, cx, plotTop + 4.0f * u, top, ImGui::GetColorU32(ImGuiCol_Text));

    // The pill answers under every tool but Tie. This comes after the randomness bar, so a drag
    // started there in this very frame already keeps the pill's tooltip away.
    if (f.tool != static_cast<int>(ArpeggiatorStepTool::Tie) && !RandomDragRunning(f.storage, f.ids) && pillHovered) {
        // Shift-click resets the velocity offset whatever tool is chosen. The tooltip below reads
        // the lane again and so shows the new value.
        if (clicked && f.shift) {
            SetLane(s.stepVelocityOffsets, anchor, 0);
            EndDrags(f.storage, f.ids);
        }
        ImGui::SetTooltip("%s", TrFormat("processor.step_velocity_value", StepNumber(step),
                                         static_cast<int32_t>(LaneAt<int8_t>(s.stepVelocityOffsets, anchor, 0)))
                                    .c_str());
    }
}

// Turns a press inside the plot into a reset (with Shift) or the start of a drag. Mute and tie
// flip their step here; a value tool only records the drag, and ApplyDrags sets the first value
// later in the same frame. The target is the anchor, or for Tie the step itself. Each branch
// clears the other kinds of drag, so only one runs at a time.
void LaneClick(Frame& f, uint32_t first, uint32_t n, float laneLeft, float plotTop, float plotBottom, float zero,
               uint32_t target) {
    ArpeggiatorSettings& s = f.settings;
    ImGuiStorage* st = f.storage;
    const StepEditorIds& ids = f.ids;
    const auto tool = static_cast<ArpeggiatorStepTool>(f.tool);
    // The reset goes to the neutral value, 100 for Gate and 0 for the rest, and clears all drags,
    // so holding the button and moving on changes nothing more.
    if (f.shift) {
        switch (tool) {
            case ArpeggiatorStepTool::Tie:
                SetLane(s.stepTies, target, 0);
                break;
            case ArpeggiatorStepTool::Mute:
                SetLane(s.stepMuted, target, 0);
                break;
            case ArpeggiatorStepTool::Gate:
                SetLane(s.stepGateLength, target, 100);
                break;
            default:
                SetToolValue(s, f.tool, target, 0);
                break;
        }
        st->SetInt(ids.muteActive, 0);
        st->SetInt(ids.randomStep, -1);
        st->SetInt(ids.barFirstStep, -1);
        st->SetInt(ids.tieActive, 0);
        return;
    }
    if (tool == ArpeggiatorStepTool::Mute) {
        const bool old = StepMuted(s, target);
        st->SetInt(ids.muteActive, 1);
        // The new state is fixed at the press and then painted over the steps the pointer crosses.
        // Starting on an unmuted step mutes them all, and steps already muted stay so instead of
        // flipping back.
        st->SetInt(ids.muteTarget, old ? 0 : 1);
        st->SetInt(ids.muteStep, static_cast<int>(target));
        st->SetInt(ids.randomStep, -1);
        st->SetInt(ids.barFirstStep, -1);
        st->SetInt(ids.tieActive, 0);
        SetLane(s.stepMuted, target, old ? 0 : 1);
    } else if (tool == ArpeggiatorStepTool::Tie) {
        const bool old = StepTied(s, target);
        st->SetInt(ids.tieActive, 1);
        st->SetInt(ids.tieTarget, old ? 0 : 1);
        st->SetInt(ids.muteActive, 0);
        st->SetInt(ids.randomStep, -1);
        st->SetInt(ids.barFirstStep, -1);
        SetLane(s.stepTies, target, old ? 0 : 1);
    } else if (IsValueTool(f.tool)) {
        st->SetInt(ids.muteActive, 0);
        st->SetInt(ids.tieActive, 0);
        st->SetInt(ids.randomStep, -1);
        // The row's geometry is kept because ApplyDrags works after the rows, and in later frames
        // the row may be scrolled out of view and not drawn.
        st->SetInt(ids.barFirstStep, static_cast<int>(first));
        st->SetInt(ids.barStepCount, static_cast<int>(n));
        // Keeping the tool ties the drag to the lane it began in, even if a digit key picks
        // another tool while the button is down.
        st->SetInt(ids.barTool, f.tool);
        st->SetFloat(ids.barLaneLeft, laneLeft);
        st->SetFloat(ids.barStepWidth, f.stepWidth);
        st->SetFloat(ids.barPlotTop, plotTop);
        st->SetFloat(ids.barPlotBottom, plotBottom);
        st->SetFloat(ids.barZeroY, zero);
        st->SetFloat(ids.barValueRange, static_cast<float>(ToolRange(f.tool)));
    }
}

// Names the step under the pointer but shows the value of its target, so hovering step 4 of a
// group anchored at 2 shows the anchor's value. A tie belongs to the step itself and is read from
// there.
void LaneTooltip(const Frame& f, uint32_t step, uint32_t target) {
    const ArpeggiatorSettings& s = f.settings;
    switch (static_cast<ArpeggiatorStepTool>(f.tool)) {
        case ArpeggiatorStepTool::Mute: {
            const std::string head = TrFormat("processor.step_tooltip", StepNumber(step));
            ImGui::SetTooltip("%s: %s", head.c_str(),
                              Tr(StepMuted(s, target) ? "processor.step_muted" : "processor.step_unmuted"));
            break;
        }
        case ArpeggiatorStepTool::Tie:
            ImGui::SetTooltip(
                "%s", TrFormat(StepTied(s, step) ? "processor.step_tied" : "processor.step_untied", StepNumber(step))
                          .c_str());
            break;
        default:
            ImGui::SetTooltip("%s", TrFormat(ValueKey(f.tool, s.scaleMode), StepNumber(step),
                                             static_cast<int32_t>(ToolValue(s, f.tool, target)))
                                        .c_str());
            break;
    }
}

// Marks the whole bars under a row. StepRulerBars answers in columns counted from the row's left
// edge, possibly with fractions, and these are scaled by the column width here.
void DrawRuler(const Frame& f, uint32_t first, uint32_t n) {
    const float u = f.u;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = static_cast<float>(n) * f.stepWidth;
    ImGui::Dummy(ImVec2(width, 12.0f * u));
    const float rounding = 0.35f * 12.0f * u;
    f.draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 12.0f * u), ImGui::GetColorU32(ImGuiCol_FrameBg), rounding);
    const ImU32 color = ImGui::GetColorU32(ThemePalette[ControlBgActive]);
    for (const StepRulerBar& bar : StepRulerBars(first, n, f.count, f.settings.stepRateIndex))
        f.draw->AddRectFilled(ImVec2(at.x + static_cast<float>(bar.left) * f.stepWidth, at.y),
                              ImVec2(at.x + static_cast<float>(bar.right) * f.stepWidth, at.y + 12.0f * u), color,
                              rounding);
}

// Draws one row in layers: background, group fills and value bars, then the columns with their
// labels, then the outlines on top. Presses and painting are handled after that, so an edit made
// in the plot shows from the next frame on.
void DrawRow(Frame& f, uint32_t row, uint32_t columns, std::vector<StepTieGroup>& groups) {
    ArpeggiatorSettings& s = f.settings;
    const float u = f.u;
    const uint32_t first = row * columns;
    // The last row may be short: with 10 steps in 4 columns, row 2 starts at 8 and has 2 columns.
    // The row must exist in the pattern, or the subtraction would wrap round.
    const uint32_t n = std::min(columns, f.count - first);
    // The lane button has the same name in each row; the row number keeps their ImGui IDs apart.
    ImGui::PushID(static_cast<int>(row));
    const float laneHeight = 190.0f * u;
    ImGui::InvisibleButton("##step_pitch_lane", ImVec2(static_cast<float>(n) * f.stepWidth, laneHeight));
    const bool laneHovered = ImGui::IsItemHovered();
    // True for a press anywhere in the lane, including the strip below the plot, where DrawColumn
    // passes it to the pill and the randomness bar. The plot makes its own test further down.
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && laneHovered;
    const ImVec2 lane = ImGui::GetItemRectMin();
    const float laneLeft = lane.x;
    const float laneRight = laneLeft + static_cast<float>(n) * f.stepWidth;
    const float plotTop = lane.y + 2.0f * u, plotBottom = lane.y + laneHeight - 22.0f * u;
    const float zero = (plotTop + plotBottom) / 2.0f;
    const float half = plotBottom - zero, full = plotBottom - plotTop;
    f.draw->AddRectFilled(lane, ImVec2(laneRight, lane.y + laneHeight), ImGui::GetColorU32(ImGuiCol_FrameBg),
                          ImGui::GetStyle().FrameRounding);

    BuildStepTieGroups(s, f.count, first, n, laneLeft, f.stepWidth, u, groups);
    const bool valueTool = IsValueTool(f.tool);
    const int range = ToolRange(f.tool);
    for (const StepTieGroup& group : groups) {
        const bool muted = StepMuted(s, group.anchor);
        f.draw->AddRectFilled(ImVec2(group.leftX, plotTop), ImVec2(group.rightX, plotBottom),
                              muted ? ImGui::GetColorU32(ThemePalette[ControlBg]) : Rgba(ThemePalette[Accent], 0.24f),
                              4.0f * u, group.flags);
        if (!valueTool) continue;
        const int v = ToolValue(s, f.tool, group.anchor);
        // Half the plot height holds the whole range: a pitch offset of +12 out of 24 reaches
        // halfway from the middle line to the top, and negative values go down. Gate replaces both
        // ends and grows from the bottom over the full height. BarDragValue is the inverse and has
        // to match.
        float from = zero, to = zero - static_cast<float>(v) * half / static_cast<float>(range);
        if (f.tool == static_cast<int>(ArpeggiatorStepTool::Gate)) {
            from = plotBottom;
            to = plotBottom - static_cast<float>(v) * full / 100.0f;
        }
        if (std::fabs(to - from) > 0.0f)
            f.draw->AddRectFilled(ImVec2(group.leftX, std::min(from, to)), ImVec2(group.rightX, std::max(from, to)),
                                  muted ? ImGui::GetColorU32(ThemePalette[Line]) : Rgba(ThemePalette[Accent], 0.8f),
                                  4.0f * u, group.flags);
    }

    for (uint32_t j = 0; j < n; ++j) DrawColumn(f, first, j, laneLeft, plotTop, plotBottom, laneHovered, clicked);

    for (const StepTieGroup& group : groups) {
        const bool muted = StepMuted(s, group.anchor);
        f.draw->AddRect(ImVec2(group.leftX, plotTop), ImVec2(group.rightX, plotBottom),
                        muted ? ImGui::GetColorU32(ThemePalette[Line]) : Rgba(ThemePalette[Accent], 0.62f), 4.0f * u,
                        group.flags, u);
    }

    // The right and bottom edges are excluded, and so is the strip below the plot, so a press on
    // the pill or the randomness bar does not edit the plot as well.
    const bool inPlot =
        f.mouse.x >= laneLeft && f.mouse.x < laneRight && f.mouse.y >= plotTop && f.mouse.y < plotBottom;
    uint32_t column = 0;
    if (laneHovered && inPlot && ColumnAt(f.mouse.x, laneLeft, f.stepWidth, n, column)) {
        const uint32_t step = first + column;
        // Ties are set on the very step under the pointer; any other edit goes to the anchor,
        // whose values the whole group uses.
        const uint32_t target =
            f.tool == static_cast<int>(ArpeggiatorStepTool::Tie) ? step : AnchorOf(s, step, f.count, f.allTied);
        if (clicked) {
            LaneClick(f, first, n, laneLeft, plotTop, plotBottom, zero, target);
            // The click may have set or cleared the last missing tie, and the painting below looks
            // up anchors with this value.
            f.allTied = AllTied(s, f.count);
        }
        if (!RandomDragRunning(f.storage, f.ids)) LaneTooltip(f, step, target);
    }

    const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // Tests the pointer position and not laneHovered: while the button is held, the lane first
    // pressed is ImGui's active item and no other lane counts as hovered, yet painting has to
    // carry on into other rows.
    if (down && inPlot && ColumnAt(f.mouse.x, laneLeft, f.stepWidth, n, column)) {
        const uint32_t step = first + column;
        if (f.storage->GetInt(f.ids.muteActive, 0) != 0) {
            // Painting over any column of a tied group changes the anchor's flag, the one that
            // DrawRow reads for the group. The step is noted for the tooltip in ApplyDrags.
            const uint32_t anchor = AnchorOf(s, step, f.count, f.allTied);
            SetLane(s.stepMuted, anchor, f.storage->GetInt(f.ids.muteTarget, 0) != 0 ? 1 : 0);
            f.storage->SetInt(f.ids.muteStep, static_cast<int>(anchor));
        }
        if (f.storage->GetInt(f.ids.tieActive, 0) != 0) {
            SetLane(s.stepTies, step, f.storage->GetInt(f.ids.tieTarget, 0) != 0 ? 1 : 0);
            f.allTied = AllTied(s, f.count);
        }
    }

    DrawRuler(f, first, n);
    ImGui::PopID();
}

// The drags that outlive the row they started in, once per frame after the rows. Every step read
// from the storage is checked against the pattern as it is now.
void ApplyDrags(Frame& f) {
    ArpeggiatorSettings& s = f.settings;
    ImGuiStorage* st = f.storage;
    const StepEditorIds& ids = f.ids;
    const int randomStep = st->GetInt(ids.randomStep, -1);
    // The pattern may have become shorter since the press, so a stored step is used only while it
    // lies below the current count.
    const bool stepValid = randomStep >= 0 && static_cast<uint32_t>(randomStep) < f.count;
    // The release ends all drags. A randomness reset still pending is carried out first, since it
    // needs the stored step that is cleared right after.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        // Shift pressed on the randomness bar and released without a sideways move sets the range
        // to 0..0. A move clears the pending mark below, and the press then counts as a drag with
        // Shift.
        if (st->GetInt(ids.randomResetPending, 0) != 0 && stepValid) {
            const StepRandomnessLanes lanes = GetStepRandomnessLanes(s, st->GetInt(ids.randomTool, 0), s.scaleMode);
            if (lanes.HasVectors()) {
                SetLane(*lanes.minimum, static_cast<uint32_t>(randomStep), 0);
                SetLane(*lanes.maximum, static_cast<uint32_t>(randomStep), 0);
            }
        }
        st->SetInt(ids.randomResetPending, 0);
        st->SetInt(ids.randomStep, -1);
        st->SetInt(ids.barFirstStep, -1);
        st->SetInt(ids.muteActive, 0);
        st->SetInt(ids.tieActive, 0);
        return;
    }
    const bool pointer = ImGui::IsMousePosValid();
    // A randomness drag comes first and returns, so the bar and mute parts below do not run beside
    // it.
    if (stepValid) {
        const auto step = static_cast<uint32_t>(randomStep);
        const StepRandomnessLanes lanes = GetStepRandomnessLanes(s, st->GetInt(ids.randomTool, 0), s.scaleMode);
        if (!lanes.HasVectors() || !pointer) return;
        float delta = 0.0f;
        // ImGui reports 0 until the pointer has passed its drag threshold, so a slight tremble of
        // the hand neither changes the range nor cancels a pending reset.
        if (ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).x != 0.0f) {
            // The distance is taken from the point of the press and turned into lane units. It is
            // applied to the limits stored at the press, not to those of the last frame, so
            // rounding does not add up during a drag.
            delta = (f.mouse.x - st->GetFloat(ids.randomOrigin, f.mouse.x)) /
                    std::max(st->GetFloat(ids.randomScale, 0.0f), 0.001f);
            st->SetInt(ids.randomResetPending, 0);
        }
        if (!std::isfinite(delta)) return;
        const IntRange range = AdjustIntRange(st->GetInt(ids.randomMinimum, 0), st->GetInt(ids.randomMaximum, 0),
                                              -lanes.limit, lanes.limit, delta, f.shift);
        SetLane(*lanes.minimum, step, range.lower);
        SetLane(*lanes.maximum, step, range.upper);
        const std::string value = TrFormat(lanes.valueKey, StepNumber(step), static_cast<int32_t>(range.lower),
                                           static_cast<int32_t>(range.upper));
        ImGui::SetTooltip("%s\n%s", value.c_str(), Tr("processor.step_randomness_range_tooltip"));
        return;
    }
    const int first = st->GetInt(ids.barFirstStep, -1);
    if (first >= 0 && static_cast<uint32_t>(first) < f.count) {
        const int columns = std::max(1, st->GetInt(ids.barStepCount, 1));
        uint32_t column = 0;
        // The column is looked up in the row where the drag began and clamped to it. Moving
        // sideways draws values across its steps, but the drag does not pass into other rows.
        if (!pointer || !ColumnAt(f.mouse.x, st->GetFloat(ids.barLaneLeft, 0.0f), st->GetFloat(ids.barStepWidth, 1.0f),
                                  static_cast<uint32_t>(columns), column))
            return;
        const uint64_t step = static_cast<uint64_t>(first) + column;
        if (step >= f.count) return;  // the pattern was shortened under the drag
        const uint32_t anchor = AnchorOf(s, static_cast<uint32_t>(step), f.count, f.allTied);
        const int tool = st->GetInt(ids.barTool, 0);
        // Guards the stored tool, because SetToolValue and ToolRange have nothing for Mute and
        // Tie.
        if (!IsValueTool(tool)) return;
        int value = 0;
        if (!BarDragValue(static_cast<ArpeggiatorStepTool>(tool), f.mouse.y, st->GetFloat(ids.barPlotTop, 0.0f),
                          st->GetFloat(ids.barPlotBottom, 0.0f), st->GetFloat(ids.barZeroY, 0.0f),
                          static_cast<int>(st->GetFloat(ids.barValueRange, 0.0f)), value))
            return;
        SetToolValue(s, tool, anchor, value);
        ImGui::SetTooltip("%s",
                          TrFormat(ValueKey(tool, s.scaleMode), StepNumber(step), static_cast<int32_t>(value)).c_str());
        return;
    }
    // DrawRow has already written the mute flags, so only the tooltip is left to do. It names the
    // step painted last, even when the pointer has left the plot.
    const int muteStep = st->GetInt(ids.muteStep, -1);
    if (st->GetInt(ids.muteActive, 0) != 0 && muteStep >= 0 && static_cast<uint32_t>(muteStep) < f.count) {
        const std::string head = TrFormat("processor.step_tooltip", StepNumber(static_cast<uint32_t>(muteStep)));
        ImGui::SetTooltip("%s: %s", head.c_str(),
                          Tr(st->GetInt(ids.muteTarget, 0) != 0 ? "processor.step_muted" : "processor.step_unmuted"));
    }
}

}  // namespace

// At least 1, so the row count and the column arithmetic never start from an empty pattern.
uint32_t EditorStepCount(const ArpeggiatorSettings& settings) {
    return std::clamp<uint32_t>(settings.stepCount, 1, Korvane::kMaxArpeggiatorSteps);
}

// Wraps round at the start: with 8 steps, 0 gives 7. A step beyond the count is folded in first,
// so 9 becomes 1 and gives 0. A count of 0 returns 0 instead of dividing by it.
uint32_t PreviousStep(uint32_t step, uint32_t count) {
    if (count == 0) return 0;
    step %= count;
    return step == 0 ? count - 1 : step - 1;
}

// For callers that have no allTied at hand; each call scans the ties, so loops over many steps do
// better to compute it once, as Frame does.
uint32_t StepAnchor(const ArpeggiatorSettings& settings, uint32_t step, uint32_t count) {
    return AnchorOf(settings, step, count, AllTied(settings, count));
}

// Hands out pointers to the vectors inside settings, so the result must not outlive them and
// writes through it change the pattern. The limit holds for both directions, -12..12 for Pitch,
// which is half the range of the pitch bar. Mute and Tie leave the result as it was default-built,
// and callers test HasVectors before using the pointers.
StepRandomnessLanes GetStepRandomnessLanes(ArpeggiatorSettings& settings, int tool, bool scaleMode) {
    StepRandomnessLanes lanes;
    switch (static_cast<ArpeggiatorStepTool>(tool)) {
        case ArpeggiatorStepTool::Pitch:
            lanes = {
                &settings.stepPitchRandomnessMin, &settings.stepPitchRandomnessMax, 12,
                scaleMode ? "processor.step_pitch_degrees_randomness_value" : "processor.step_pitch_randomness_value"};
            break;
        case ArpeggiatorStepTool::Velocity:
            lanes = {&settings.stepVelocityRandomnessMin, &settings.stepVelocityRandomnessMax, 127,
                     "processor.step_velocity_randomness_value"};
            break;
        case ArpeggiatorStepTool::Gate:
            lanes = {&settings.stepGateRandomnessMin, &settings.stepGateRandomnessMax, 100,
                     "processor.step_gate_randomness_value"};
            break;
        case ArpeggiatorStepTool::Timing:
            lanes = {&settings.stepTimingRandomnessMinMs, &settings.stepTimingRandomnessMaxMs, 100,
                     "processor.step_timing_randomness_value"};
            break;
        default:
            break;
    }
    return lanes;
}

// Splits the n columns from first on into runs of tied steps, one rectangle for each. With ties on
// 2 and 3 in a row of 8, the groups are 0, 1, 2 to 4, 5, 6 and 7. A run that crosses the end of a
// row gives one group in each row, both with the same anchor.
void BuildStepTieGroups(const ArpeggiatorSettings& settings, uint32_t count, uint32_t first, uint32_t n, float laneLeft,
                        float stepWidth, float unit, std::vector<StepTieGroup>& groups) {
    groups.clear();
    // Also protects the subtraction in the next line from wrapping round.
    if (count == 0 || first >= count) return;
    n = std::min(n, count - first);
    const bool allTied = AllTied(settings, count);
    uint32_t j = 0;
    while (j < n) {
        // Can be true only for the first column of a row, when the run began in the row before, or
        // at the pattern's end for step 0. Later runs start after an untied step.
        const bool prevTied = StepTied(settings, PreviousStep(first + j, count));
        uint32_t e = j;
        while (StepTied(settings, first + e) && e + 1 < n) ++e;
        // The loop stops at an untied step or at the row's last column, so this is true only where
        // the row cuts the run off.
        const bool lastTied = StepTied(settings, first + e);
        StepTieGroup group;
        group.anchor = AnchorOf(settings, first + j, count, allTied);
        // An open end is drawn one unit short, which leaves a gap to its neighbour. An end cut by
        // the row reaches the lane's edge, and its corners stay square to show that the group goes
        // on.
        group.leftX = laneLeft + stepWidth * static_cast<float>(j) + (prevTied ? 0.0f : unit);
        group.rightX = laneLeft + stepWidth * static_cast<float>(e + 1) - (lastTied ? 0.0f : unit);
        int flags = 0;
        if (!prevTied) flags |= ImDrawFlags_RoundCornersLeft;
        if (!lastTied) flags |= ImDrawFlags_RoundCornersRight;
        // ImGui takes 0 as "round all corners", so a group cut at both ends has to ask for none
        // explicitly.
        group.flags = flags == 0 ? ImDrawFlags_RoundCornersNone : flags;
        groups.push_back(group);
        j = e + 1;
    }
}

// Gives the parts of bars that fall into the columns from first on, measured from the row's left
// edge. A rate index beyond the table uses its last entry.
std::vector<StepRulerBar> StepRulerBars(uint32_t first, uint32_t n, uint32_t count, uint8_t stepRateIndex) {
    std::vector<StepRulerBar> bars;
    const size_t rate = std::min<size_t>(stepRateIndex, Korvane::ArpeggiatorStepRates.size() - 1);
    // Steps in one bar: a step length of 24 gives 384 / 24 = 16. The result may be fractional,
    // which is why bars are kept as doubles and the test against count has a small tolerance.
    const double perBar = 384.0 / Korvane::ArpeggiatorStepRates[rate].length;
    const double begin = first, end = static_cast<double>(first) + n;
    // Runs from the bar holding the row's first step to the one holding its last. With 16 steps to
    // a bar, a row from 8 to 16 visits only bar 0, and the clipping below leaves columns 0 to 8 of
    // it.
    for (double k = std::floor(begin / perBar); k <= std::ceil(end / perBar) - 1.0; k += 1.0) {
        // A bar the pattern does not fill is not marked.
        if (k * perBar + perBar > static_cast<double>(count) + 0.000001) continue;
        bars.push_back({std::max(k * perBar, begin) - begin, std::min(k * perBar + perBar, end) - begin});
    }
    return bars;
}

// Turns the pointer's height into the value whose bar would end there. Returns false and leaves
// value untouched if the geometry gives no finite number, for instance when top and bottom
// coincide.
bool BarDragValue(ArpeggiatorStepTool tool, float pointerY, float top, float bottom, float zero, int range,
                  int& value) {
    double v = 0.0;
    if (tool == ArpeggiatorStepTool::Gate) {
        // With top 0, bottom 160 and range 100, a pointer at 40 gives 120 * 100 / 160 = 75. Above
        // the plot the value stays at 100, below it at 0.
        v = (static_cast<double>(bottom) - pointerY) * range / (static_cast<double>(bottom) - top);
        if (!std::isfinite(v)) return false;
        value = static_cast<int>(std::round(std::clamp(v, 0.0, 100.0)));
        return true;
    }
    // As the bars are drawn: the half height holds the whole range, so the bar's end follows the pointer.
    v = (static_cast<double>(zero) - pointerY) * range / (static_cast<double>(bottom) - zero);
    if (!std::isfinite(v) || range <= 0) return false;
    // With zero 80, bottom 160 and range 24, a pointer at 60 gives 20 * 24 / 80 = 6; one below the
    // middle line gives a negative value.
    value = static_cast<int>(std::clamp(std::round(v), static_cast<double>(-range), static_cast<double>(range)));
    return true;
}

// Draws a rounded bar with an optional range marked inside and tells whether the pointer is on it.
// The velocity pill uses it without a range.
bool DrawStepBar(ImDrawList* drawList, float centerX, float top, float width, float height, ImU32 fill, ImU32 range,
                 ImU32 outline, float rounding, bool hasRange, float rangeLeftX, float rangeRightX, float pointerX,
                 float pointerY, bool hovered) {
    const float u = ImGui::GetFontSize() / 16.0f;
    const float left = centerX - width / 2.0f, right = centerX + width / 2.0f, bottom = top + height;
    drawList->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), fill, rounding);
    if (hasRange) {
        // A range of a single value has no width, so it is drawn as a thin line to stay visible.
        if (rangeLeftX == rangeRightX) {
            if (!Transparent(range)) {
                const float x = std::clamp(rangeLeftX, left, right);
                drawList->AddLine(ImVec2(x, top + u), ImVec2(x, bottom - u), range, 1.5f * u);
            }
        } else {
            // The ends are put in order and held to the bar, so a pattern whose minimum lies above
            // its maximum is still drawn.
            const float a = std::clamp(std::min(rangeLeftX, rangeRightX), left, right);
            const float b = std::clamp(std::max(rangeLeftX, rangeRightX), left, right);
            drawList->AddRectFilled(ImVec2(a, top), ImVec2(b, bottom), range, rounding);
        }
    }
    drawList->AddRect(ImVec2(left, top), ImVec2(right, bottom), outline, rounding, 0, 1.0f);
    if (!hovered || pointerX < left || pointerX >= right || pointerY < top || pointerY >= bottom) return false;
    // The bar is shrunk by the corner radius on all sides, and the pointer counts as on it if it
    // is no farther than that radius from the inner box. For a bar 44 by 8 with rounding 4, the
    // very corner is 4 away in both directions: 32 > 16, so it is outside.
    const float rho = std::min(std::min(width, height) / 2.0f, rounding);
    const float dx = std::max({left + rho - pointerX, 0.0f, pointerX - (right - rho)});
    const float dy = std::max({top + rho - pointerY, 0.0f, pointerY - (bottom - rho)});
    return dx * dx + dy * dy <= rho * rho;
}

// GetID hashes the names with the current ID stack, so this has to be called at the same level in
// each frame, before the rows push their numbers. Otherwise the stored tool and drags would not be
// found again.
StepEditorIds MakeStepEditorIds() {
    StepEditorIds ids{};
    ids.tool = ImGui::GetID("arp_step_tool");
    ids.randomStep = ImGui::GetID("arp_random_drag_step");
    ids.randomTool = ImGui::GetID("arp_random_drag_tool");
    ids.randomOrigin = ImGui::GetID("arp_random_drag_origin");
    ids.randomScale = ImGui::GetID("arp_random_drag_scale");
    ids.randomMinimum = ImGui::GetID("arp_random_drag_minimum");
    ids.randomMaximum = ImGui::GetID("arp_random_drag_maximum");
    ids.randomResetPending = ImGui::GetID("arp_random_drag_reset_pending");
    ids.barFirstStep = ImGui::GetID("arp_bar_drag_first_step");
    ids.barStepCount = ImGui::GetID("arp_bar_drag_step_count");
    ids.barTool = ImGui::GetID("arp_bar_drag_tool");
    ids.barLaneLeft = ImGui::GetID("arp_bar_drag_lane_left");
    ids.barStepWidth = ImGui::GetID("arp_bar_drag_step_width");
    ids.barPlotTop = ImGui::GetID("arp_bar_drag_plot_top");
    ids.barPlotBottom = ImGui::GetID("arp_bar_drag_plot_bottom");
    ids.barZeroY = ImGui::GetID("arp_bar_drag_zero_y");
    ids.barValueRange = ImGui::GetID("arp_bar_drag_value_range");
    ids.muteActive = ImGui::GetID("arp_mute_drag_active");
    ids.muteTarget = ImGui::GetID("arp_mute_drag_target");
    ids.muteStep = ImGui::GetID("arp_mute_drag_step");
    ids.tieActive = ImGui::GetID("arp_tie_drag_active");
    ids.tieTarget = ImGui::GetID("arp_tie_drag_target");
    return ids;
}

// Draws a step's random range with 0 in the centre and starts the drag that changes it; ApplyDrags
// does the changing. Without lanes an empty bar is drawn, so the layout is the same for each tool.
void DrawStepRandomnessRange(const StepRandomnessLanes& lanes, int tool, uint32_t step, float centerX, float top,
                             float width, float height, bool muted, bool laneHovered, bool clicked, float pointerX,
                             float pointerY, ImDrawList* drawList, ImGuiStorage* storage, const StepEditorIds& ids) {
    const bool hasVectors = lanes.HasVectors();
    const int lo = hasVectors ? LaneAt<int8_t>(*lanes.minimum, step, 0) : 0;
    const int hi = hasVectors ? LaneAt<int8_t>(*lanes.maximum, step, 0) : 0;
    // Pixels per unit: at a font size of 16 the bar is 0.68 * 64 = 43.52 wide, so a limit of 12
    // gives 21.76 / 12, about 1.81.
    const float perUnit = lanes.limit > 0 ? (width / 2.0f) / static_cast<float>(lanes.limit) : 0.0f;
    const ImVec4 base = !hasVectors                                               ? ThemePalette[Line]
                        : tool == static_cast<int>(ArpeggiatorStepTool::Velocity) ? ThemePalette[Info]
                                                                                  : ThemePalette[Warning];
    const ImU32 range = Rgba(base, base.w * (muted ? 0.45f : 1.0f));
    const ImU32 outline = Rgba(base, muted ? 0.35f : 0.65f);
    const ImU32 fill = ImGui::GetColorU32(ThemePalette[ControlBg]);
    const bool onBar = DrawStepBar(drawList, centerX, top, width, height, fill, range, outline, height / 2.0f,
                                   hasVectors, centerX + static_cast<float>(lo) * perUnit,
                                   centerX + static_cast<float>(hi) * perUnit, pointerX, pointerY, laneHovered);
    if (!hasVectors || !onBar) return;
    if (clicked) {
        // Clears the other drags, then stores the limits, pointer and scale as they are at the
        // press; ApplyDrags measures from these for as long as the button is held.
        storage->SetInt(ids.muteActive, 0);
        storage->SetInt(ids.tieActive, 0);
        storage->SetInt(ids.barFirstStep, -1);
        storage->SetInt(ids.randomStep, static_cast<int>(step));
        storage->SetInt(ids.randomTool, tool);
        storage->SetFloat(ids.randomOrigin, pointerX);
        storage->SetFloat(ids.randomScale, perUnit);
        storage->SetInt(ids.randomMinimum, lo);
        storage->SetInt(ids.randomMaximum, hi);
        // Shift alone cannot tell a reset from a drag yet, so the decision waits for a sideways
        // move or the release.
        storage->SetInt(ids.randomResetPending, ImGui::GetIO().KeyShift ? 1 : 0);
    }
    if (RandomDragRunning(storage, ids)) return;
    const std::string value =
        TrFormat(lanes.valueKey, StepNumber(step), static_cast<int32_t>(lo), static_cast<int32_t>(hi));
    ImGui::SetTooltip("%s\n%s", value.c_str(), Tr("processor.step_randomness_range_tooltip"));
}

// A press writes the tool to currentTool, which the caller draws with in this frame, and to the
// storage, from which the next frame reads it.
bool DrawArpeggiatorStepToolButton(const char* glyph, const char* tooltipKey, int toolValue, const char* shortcut,
                                   int& currentTool, ImGuiStorage* storage, const StepEditorIds& ids) {
    const std::string label = "##arp_tool_" + std::to_string(toolValue);
    KnobButtonLook look;
    look.width = 30.0f * ImGui::GetFontSize() / 16.0f;
    look.highlighted = currentTool == toolValue;
    const bool pressed = DrawKnobButton(label.c_str(), glyph, KnobSize::Inline, look);
    if (pressed) {
        currentTool = toolValue;
        storage->SetInt(ids.tool, toolValue);
    }
    ImGui::SetItemTooltip("%s (%s)", Tr(tooltipKey), shortcut);
    return pressed;
}

// Draws the tool row and the pattern. The tool is settled before Frame is built, so keys and
// buttons take effect in the same frame.
void DrawArpeggiatorStepEditor(ArpeggiatorSettings& settings) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const StepEditorIds ids = MakeStepEditorIds();
    int tool = storage->GetInt(ids.tool, 0);
    // Ctrl with a digit belongs to the main menu (Ctrl+3 toggles a window), not to the tools.
    if (!ImGui::GetIO().WantTextInput && !ImGui::GetIO().KeyCtrl) {
        for (const ArpeggiatorStepToolInfo& info : ArpeggiatorStepTools) {
            // Key repeat is off. If several digits go down in one frame, the last in table order
            // wins.
            if (!ImGui::IsKeyPressed(info.key, false)) continue;
            tool = static_cast<int>(info.tool);
            storage->SetInt(ids.tool, tool);
        }
    }
    for (size_t i = 0; i < ArpeggiatorStepTools.size(); ++i) {
        const ArpeggiatorStepToolInfo& info = ArpeggiatorStepTools[i];
        if (i > 0) ImGui::SameLine(0.0f, -1.0f);
        (void)DrawArpeggiatorStepToolButton(IconText(info.glyph).c_str(), info.tooltipKey, static_cast<int>(info.tool),
                                            info.keyText, tool, storage, ids);
    }
    DrawSpacedSeparator();

    const float u = ImGui::GetFontSize() / 16.0f;
    const uint32_t count = EditorStepCount(settings);
    const float stepWidth = 64.0f * u;
    const float available = ImGui::GetContentRegionAvail().x;
    // At least one column, however narrow the window. A width of 500 at font size 16 gives 500 /
    // 64, so 7 columns, and 16 steps then need 15 / 7 + 1 = 3 rows.
    const auto columns = static_cast<uint32_t>(std::max(1.0f, std::floor(available / stepWidth)));
    const uint32_t rows = (count - 1) / columns + 1;
    Frame f{settings, count,     AllTied(settings, count),  tool,
            u,        stepWidth, ImGui::GetIO().MousePos,   ImGui::GetIO().KeyShift,
            storage,  ids,       ImGui::GetWindowDrawList()};
    std::vector<StepTieGroup> groups;
    ImGuiListClipper clipper;
    // The clipper skips hidden rows by this height, so it must equal what DrawRow lays out: the
    // 190u lane and the 12u ruler, each followed by the item spacing. Change both together, or
    // scrolling will misplace the rows.
    clipper.Begin(static_cast<int>(rows), 12.0f * u + 190.0f * u + 2.0f * ImGui::GetStyle().ItemSpacing.y);
    while (clipper.Step())
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
            DrawRow(f, static_cast<uint32_t>(row), columns, groups);
    clipper.End();
    // Called once outside the clipper loop, so a drag goes on and ends properly even when its row
    // is not drawn.
    ApplyDrags(f);
}
