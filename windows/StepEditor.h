// The arpeggiator's step editor: the pattern as rows of step columns, one tool at a time deciding
// what the columns show and what a click or drag changes (pitch, velocity, gate, timing, mute,
// tie), with a randomness range bar and a velocity pill under each column. Drawn inside the
// arpeggiator editor's "ArpeggiatorStepsChild"; tool and drag state live in that child's ImGui
// storage. Every read and write is checked against the lanes as they are on the frame it happens,
// so an undo or a preset load that shortens the pattern during a drag is never written past.
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/shaping/Records.h"
#include "imgui.h"

enum class ArpeggiatorStepTool : int { Pitch = 0, Velocity = 1, Mute = 2, Gate = 3, Tie = 4, Timing = 5 };

struct ArpeggiatorStepToolInfo {
    ArpeggiatorStepTool tool;
    uint32_t glyph;
    const char* tooltipKey;
    ImGuiKey key;
    const char* keyText;
};
// In button and shortcut order (keys 1 .. 6), which is not the tools' numeric order.
extern const std::array<ArpeggiatorStepToolInfo, 6> ArpeggiatorStepTools;

// The columns the editor shows: the pattern length bounded as the runtime bounds it (1 .. 128).
uint32_t EditorStepCount(const Korvane::ArpeggiatorSettings& settings);

// The step before step (step 0 wraps to count - 1); 0 when count is 0. Steps at or above count are
// taken modulo count first.
uint32_t PreviousStep(uint32_t step, uint32_t count);

// The step whose values a tied chain shares: 0 when every step of 0 .. count - 1 is tied, else the
// first step reached walking back from step while the step before is tied (at most count moves).
// A lane shorter than count reads its missing steps as untied.
uint32_t StepAnchor(const Korvane::ArpeggiatorSettings& settings, uint32_t step, uint32_t count);

struct StepRandomnessLanes {
    std::vector<int8_t>* minimum = nullptr;
    std::vector<int8_t>* maximum = nullptr;
    int limit = 0;
    const char* valueKey = nullptr;

    bool HasVectors() const { return minimum != nullptr && maximum != nullptr; }
};
StepRandomnessLanes GetStepRandomnessLanes(Korvane::ArpeggiatorSettings& settings, int tool, bool scaleMode);

// One block of tied columns in a row, for its fill, value bar and outline.
struct StepTieGroup {
    float leftX = 0.0f;
    float rightX = 0.0f;
    uint64_t anchor = 0;
    int flags = 0;  // ImDrawFlags corner rounding
};
// The groups of the row whose columns show steps first .. first + n - 1 of count.
void BuildStepTieGroups(const Korvane::ArpeggiatorSettings& settings, uint32_t count, uint32_t first, uint32_t n,
                        float laneLeft, float stepWidth, float unit, std::vector<StepTieGroup>& groups);

// The bars of the ruler under a row of steps first .. first + n - 1 of count at the step rate, in
// columns from the row's left edge; a bar the pattern does not fill is left out.
struct StepRulerBar {
    double left = 0.0;
    double right = 0.0;
};
std::vector<StepRulerBar> StepRulerBars(uint32_t first, uint32_t n, uint32_t count, uint8_t stepRateIndex);

// Value of a value-bar drag with the pointer at pointerY over a plot of the stored geometry:
// gate 0 .. 100 from the bottom line, the other tools -range .. +range from the zero line, where
// the plot's top edge gives range / 2. False (value untouched) when the geometry gives no value.
bool BarDragValue(ArpeggiatorStepTool tool, float pointerY, float top, float bottom, float zero, int range, int& value);

// Draws one small rounded bar (with its range part when hasRange); true when hovered and the
// pointer lies inside the rounded rectangle.
bool DrawStepBar(ImDrawList* drawList, float centerX, float top, float width, float height, ImU32 fill, ImU32 range,
                 ImU32 outline, float rounding, bool hasRange, float rangeLeftX, float rangeRightX, float pointerX,
                 float pointerY, bool hovered);

// The storage ids of the editor's drag and tool keys, made inside the steps child.
struct StepEditorIds {
    ImGuiID tool, randomStep, randomTool, randomOrigin, randomScale, randomMinimum, randomMaximum, randomResetPending;
    ImGuiID barFirstStep, barStepCount, barTool, barLaneLeft, barStepWidth, barPlotTop, barPlotBottom, barZeroY,
        barValueRange;
    ImGuiID muteActive, muteTarget, muteStep, tieActive, tieTarget;
};
StepEditorIds MakeStepEditorIds();

void DrawStepRandomnessRange(const StepRandomnessLanes& lanes, int tool, uint32_t step, float centerX, float top,
                             float width, float height, bool muted, bool laneHovered, bool clicked, float pointerX,
                             float pointerY, ImDrawList* drawList, ImGuiStorage* storage, const StepEditorIds& ids);

// One tool button; a click makes its tool current and stores it. True on that click.
bool DrawArpeggiatorStepToolButton(const char* glyph, const char* tooltipKey, int toolValue, const char* shortcut,
                                   int& currentTool, ImGuiStorage* storage, const StepEditorIds& ids);

// The steps section's body: tool row, separator, the clipped rows of step columns and the drags.
void DrawArpeggiatorStepEditor(Korvane::ArpeggiatorSettings& settings);
