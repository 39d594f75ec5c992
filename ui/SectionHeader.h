// The collapsible header row of a window section: a knob disc with the section's glyph, the
// title, and a chevron showing whether the section is open. The open state lives in the window's
// ImGui storage under "##expanded" in the header's id scope, for the run. UI thread only.
#pragma once

#include <functional>
#include <string_view>

#include "imgui.h"

// A section body's child: padded like a window, as tall as what it holds.
inline constexpr ImGuiChildFlags kSectionChildFlags =
    ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_AutoResizeY;

// Draws the row at the cursor; true while the section is open (after this frame's press). Callers
// draw the body only on true.
bool DrawSectionHeader(const char* id, const char* iconGlyph, std::string_view title, bool defaultOpen);
// The same with controls at the start of the row: leadingControls draws them in leadingWidth
// pixels; presses on them do not toggle the section.
bool DrawSectionHeader(const char* id, const char* iconGlyph, std::string_view title, bool defaultOpen,
                       const std::function<void()>& leadingControls, float leadingWidth);
