/*
 * Draws a clickable header row with an icon disc, a title and a chevron, and returns whether its
 * section is open. Optional leading controls come first and push the header's left edge to the
 * right; an invisible button then covers the rest of the row, and the visible parts are painted
 * over it through the draw list. The open state lives in the window's ImGui storage, so callers
 * keep none.
 */
#include "ui/SectionHeader.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "ui/Knobs.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"

bool DrawSectionHeader(const char* id, const char* iconGlyph, std::string_view title, bool defaultOpen) {
    return DrawSectionHeader(id, iconGlyph, title, defaultOpen, {}, 0.0f);
}

bool DrawSectionHeader(const char* id, const char* iconGlyph, std::string_view title, bool defaultOpen,
                       const std::function<void()>& leadingControls, float leadingWidth) {
    // Scopes the fixed "##expanded" and "##header" ids. Headers at the same id-stack level of a
    // window need different ids, or they would share one open state.
    ImGui::PushID(id);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frame = ImGui::GetFrameHeight();
    const float fontSize = ImGui::GetFontSize();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = std::max(frame, frame + style.FramePadding.y);
    const ImVec2 rowMax(origin.x + width, origin.y + height);
    // Covers the whole row including the leading controls and drives only the outline; the disc
    // and text follow the button's own hover.
    const bool rowHovered = ImGui::IsMouseHoveringRect(origin, rowMax, true);

    float hx = origin.x;
    if (leadingControls) {
        // Centres a control of frame height: in a row of 28 with a frame of 24 it starts 2 pixels
        // down.
        ImGui::SetCursorScreenPos(ImVec2(origin.x + style.FramePadding.x, origin.y + (height - frame) / 2.0f));
        leadingControls();
        const float cursorX = ImGui::GetCursorScreenPos().x;
        // A control that ends its line leaves the cursor at the line start; the reserved width holds.
        hx = leadingWidth > 0.0f ? std::max(origin.x + style.FramePadding.x + leadingWidth, cursorX) : cursorX;
        // Back to the top of the row, so the button lines up with the outline.
        ImGui::SetCursorScreenPos(ImVec2(hx, origin.y));
    }

    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##expanded");
    // GetInt does not store its default, so defaultOpen counts until the first toggle writes a
    // value.
    bool open = storage->GetInt(key, defaultOpen ? 1 : 0) != 0;

    // Measured from the moved cursor, so presses on the leading controls do not land on the
    // button.
    const float buttonWidth = std::max(0.0f, ImGui::GetContentRegionAvail().x);
    // InvisibleButton does not accept a zero width, hence the minimum of 1 pixel.
    ImGui::InvisibleButton("##header", ImVec2(std::max(buttonWidth, 1.0f), height));
    ReportItemText(title);
    const bool hovered = ImGui::IsItemHovered();
    // True once per press, when the button goes down. Toggling before the painting lets the disc,
    // chevron and return value show the new state in the same frame.
    if (ImGui::IsItemActivated()) {
        open = !open;
        storage->SetInt(key, open ? 1 : 0);
    }

    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (rowHovered) {
        ImVec4 accent = ThemePalette[Accent];
        accent.w = 0.45f;
        draw->AddRect(origin, rowMax, WithStyleAlpha(accent), 4.0f, 0, 1.25f);
    } else {
        draw->AddRect(origin, rowMax, WithStyleAlpha(ThemePalette[Line]), 4.0f, 0, 1.0f);
    }

    const float centerY = origin.y + height / 2.0f;
    const ImVec2 discCenter(hx + style.FramePadding.x + frame / 2.0f, centerY);
    DrawKnobBody(draw, discCenter, frame / 2.0f - 2.0f, hovered, open, open);
    const ImU32 color = WithStyleAlpha(style.Colors[hovered || open ? ImGuiCol_Text : ImGuiCol_TextDisabled]);
    ImFont* font = ImGui::GetFont();
    const float glyphSize = 0.42f * frame;
    // A string_view must not be built from a null pointer, so a missing icon becomes an empty view
    // and is skipped.
    const std::string_view glyph = iconGlyph != nullptr ? std::string_view(iconGlyph) : std::string_view();
    if (!glyph.empty()) {
        const ImVec2 measured =
            font->CalcTextSizeA(glyphSize, FLT_MAX, 0.0f, glyph.data(), glyph.data() + glyph.size());
        DrawCenteredText(draw, discCenter, font, glyphSize, glyph, measured, color);
    }

    if (!title.empty() && (color & IM_COL32_A_MASK) != 0) {
        const ImVec2 size = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, title.data(), title.data() + title.size());
        // With hx 100, padding 8, frame 24 and spacing 8, the title starts at 140, just past the
        // disc.
        const ImVec2 at(hx + style.FramePadding.x + frame + style.ItemSpacing.x, centerY - size.y / 2.0f);
        draw->AddText(font, fontSize, at, color, title.data(), title.data() + title.size());
    }

    const char* chevron = open ? "\xef\x81\xb8" /* U+F078 */ : "\xef\x81\x94" /* U+F054 */;
    const ImVec2 chevronSize = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, chevron);
    // Aligned to the button's right edge; rounding the width up keeps the glyph from crossing the
    // margin.
    const ImVec2 chevronAt(hx + buttonWidth - style.FramePadding.x - 2.0f - std::ceil(chevronSize.x),
                           centerY - chevronSize.y / 2.0f);
    draw->AddText(font, fontSize, chevronAt, color, chevron);

    ImGui::PopID();
    return open;
}
