// Knobs: round controls drawn with ImGui's draw lists in place of sliders and buttons. Value knobs
// are dragged vertically (200 px cover the range), combo knobs walk a list of names, toggle knobs
// flip a setting, knob buttons are round push buttons with an icon. Transient state lives in the
// window's ImGui storage. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "imgui.h"

enum class KnobSize : int { Regular = 0, Small = 1, Inline = 2 };

float KnobDiameter(KnobSize size);
// How far the pointer has moved with the left button since the press, once past the drag
// threshold; also on the frame of the release, where ImGui reports nothing if the threshold was
// passed in that frame (on a slow frame the last motion arrives with the release).
ImVec2 PointerDragTravel();

void DrawKnobBody(ImDrawList* drawList, ImVec2 center, float radius, bool hovered, bool active, bool highlighted);
// The caption item "##knob_caption" over the rectangle (pos, size), with its tooltip; draws the
// display text, or the caption when that is empty. Nothing for an empty caption.
void DrawKnobCaption(std::string_view caption, ImVec2 pos, ImVec2 size, std::string_view tooltip,
                     std::string_view display = {});
void DrawKnobArcs(ImDrawList* drawList, ImVec2 center, float radius, float diameter, float a, float b, float dot1,
                  bool dot1Shown, float dot2, bool dot2Shown, bool secondaryShown, float secondary);

struct KnobParams {
    double minimum = 0.0;
    double maximum = 1.0;
    bool integer = false;
    const char* format = nullptr;
    float diameter = 0.0f;  // 0: the regular size
    const char* const* names = nullptr;
    float captionWidth = 0.0f;
    bool toggle = false;
    bool nameGlyph = false;
    bool allowEmptyRange = false;
    bool valueText = false;
    double defaultValue = 0.0;
    std::string_view helpKey;
    const char* const* tooltipNames = nullptr;
    bool* draggingOut = nullptr;
    std::string_view tooltipOverride;
    double* secondary = nullptr;
    std::string_view pairFormatKey;
    double secondaryDefault = 0.0;
};

// The caption is the label's part before "##"; the whole label is the id. True when the value (or
// the secondary value) changed this frame.
bool DrawKnob(const char* label, double& value, const KnobParams& params);
bool DrawKnobInt(const char* id, int& value, int minimum, int maximum, const char* format, KnobSize size,
                 float captionWidth = 0.0f, int defaultValue = 0, bool allowEmptyRange = false,
                 std::string_view helpKey = {});
bool DrawKnobFloat(const char* id, float& value, float minimum, float maximum, const char* format, KnobSize size,
                   float captionWidth = 0.0f, float defaultValue = 0.0f, std::string_view helpKey = {});
// Two values 0..127 on one regular knob: the outer arc is primary, a Shift-drag edits secondary on
// the inner arc. The tooltip shows both through the pair format key.
bool DrawKnobIntPair(const char* id, int& primary, int& secondary, float captionWidth, std::string_view tooltipKey,
                     std::string_view pairFormatKey, int primaryDefault, int secondaryDefault);
// While dragged the caller's index keeps its value; the choice is committed on release.
bool DrawKnobCombo(const char* id, int& index, const char* const* names, int count, KnobSize size,
                   float captionWidth = 0.0f, int defaultIndex = 0, std::string_view helpKey = {},
                   std::string_view tooltipOverride = {});
// The inline toggle's tooltip: the state a click leaves, from the present one ("On → Off"), so it
// cannot be read as the present state alone.
std::string InlineToggleTooltip(bool value, bool target);
bool DrawKnobToggle(const char* id, bool& value, KnobSize size, float captionWidth = 0.0f, bool defaultValue = true,
                    const ImVec4* color = nullptr);

struct KnobButtonLook {
    float width = 0.0f;  // 0: the caption's width
    bool highlighted = false;
    ImVec4 iconColor{};
    bool useIconColor = false;
};
// Number fields that commit only when Enter ends the edit; true on that frame, with value set.
bool InputIntOnEnter(const char* label, int& value);
bool InputDoubleOnEnter(const char* label, double& value, const char* format);

// True when the disc was clicked.
bool DrawKnobButton(const char* label, const char* icon, KnobSize size, const KnobButtonLook& look = {});
// An inline help button whose tooltip lists the note helpers a Lua script may call.
void DrawLuaHelpersButton();
