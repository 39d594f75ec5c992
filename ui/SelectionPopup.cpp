/*
 * Draws an opener and the popup list behind it, and works out how tall the list is and on which
 * side of the opener it goes. DrawFilteredPopup draws the opener, opens the popup on a click,
 * counts and measures the items, asks PlaceListPopup for a spot and then draws the matching rows.
 * FilteredPopupItemMatches decides both what is counted and what is drawn, so height and rows
 * agree. The filter text lives in the caller's buffer and the open state in ImGui, keyed by
 * args.id in the current id scope, so FilteredPopupMayShow has to be asked in that same scope.
 */
#include "ui/SelectionPopup.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "imgui_internal.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"

namespace {

// Tries each start position and compares bytes with both sides lowered; an empty needle matches at
// once. The casts are needed because std::tolower is undefined for negative values, which UTF-8
// bytes above 127 become where char is signed.
bool ContainsFolded(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) return false;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && std::tolower(static_cast<unsigned char>(haystack[i + j])) ==
                                        std::tolower(static_cast<unsigned char>(needle[j])))
            ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

// Shapes added straight to a draw list do not get the style's global alpha, so it is multiplied in
// here; without it they would stay solid while the widgets around them fade.
ImU32 WithAlpha(ImVec4 color) {
    color.w *= ImGui::GetStyle().Alpha;
    return ImGui::ColorConvertFloat4ToU32(color);
}

// Paints the opener by hand over one invisible button and returns that button's press. It has to
// run inside the id pushed by DrawFilteredPopup, or IsPopupOpen would look for a different popup
// and the open state would not show.
bool DrawComboHeader(const FilteredPopupArgs& args) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fontSize = ImGui::GetFontSize();
    const float h = fontSize + 2.0f * style.FramePadding.y;
    const float w = args.headerWidth > 0.0f ? args.headerWidth : ImGui::GetContentRegionAvail().x;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##filtered_popup_header", ImVec2(std::max(w, 1.0f), h));
    const bool hovered = ImGui::IsItemHovered();
    const bool open = ImGui::IsPopupOpen("##filtered_popup");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(p.x + w, p.y + h);
    if (hovered) draw->AddRectFilled(p, max, WithAlpha(ThemePalette[ControlBgHovered]), 3.0f);
    draw->AddRect(p, max, WithAlpha(ThemePalette[Line]), 4.0f, 0, 1.0f);
    const std::string_view icon = !args.iconOverride.empty() ? args.iconOverride : std::string_view(args.iconGlyph);
    if (!icon.empty()) {
        const ImVec4 color = args.iconColor != nullptr ? *args.iconColor : ThemePalette[Text];
        DrawCenteredText(draw, ImVec2(p.x + style.FramePadding.x + h / 2.0f, p.y + h / 2.0f), ImGui::GetFont(),
                         fontSize, icon, ImGui::CalcTextSize(icon.data(), icon.data() + icon.size()), WithAlpha(color));
    }
    const std::string_view source = args.headerText != nullptr ? std::string_view(args.headerText) : args.currentLabel;
    // ComboChromeWidth is the sum of what surrounds the caption here, icon square and chevron
    // included; a change to this layout needs the same change there, or the caption runs under the
    // chevron.
    const std::string caption = ElideText(source, std::max(0.0f, w - ComboChromeWidth()));
    const ImVec4 captionColor = args.textColor != nullptr ? *args.textColor
                                : hovered || open         ? ThemePalette[Text]
                                                          : style.Colors[ImGuiCol_TextDisabled];
    const float textHeight = caption.empty() ? fontSize : ImGui::CalcTextSize(caption.c_str()).y;
    draw->PushClipRect(p, max, true);
    draw->AddText(ImVec2(p.x + style.FramePadding.x + h + style.ItemInnerSpacing.x, p.y + h / 2.0f - textHeight / 2.0f),
                  WithAlpha(captionColor), caption.c_str());
    const float chevronWidth = std::ceil(ImGui::CalcTextSize(kIconChevronDown).x);
    draw->AddText(ImVec2(p.x + w - style.FramePadding.x - chevronWidth, p.y + h / 2.0f - fontSize / 2.0f),
                  WithAlpha(style.Colors[hovered || open ? ImGuiCol_Text : ImGuiCol_TextDisabled]), kIconChevronDown);
    draw->PopClipRect();
    return clicked;
}

// The rows of the items that pass filter (nullptr: all of them) and their groups' headers.
struct ListRows {
    size_t rows = 0;
    size_t headers = 0;
};

// Has to follow the same rule as the drawing loop, or the list's height no longer fits its rows.
// Groups A, A, none, A, B, A give 6 rows and 3 headers: an item without a group does not end the
// run, and a group that returns later gets its header again.
ListRows CountRows(const std::vector<FilteredPopupItem>& items, const char* filter) {
    ListRows count;
    std::string_view lastGroup;
    for (const FilteredPopupItem& item : items) {
        if (!FilteredPopupItemMatches(item, filter)) continue;
        ++count.rows;
        if (!item.group.empty() && item.group != lastGroup) {
            ++count.headers;
            lastGroup = item.group;
        }
    }
    return count;
}

}  // namespace

// With bounds from 0 to 1000, an opener from 700 to 730 and 400 wanted, there is 270 below and 700
// above, so the list goes up, is 400 high and starts at 300. With 800 wanted neither side holds
// it; above is larger, so the height becomes 700 and the start 0.
ListPopupPlace PlaceListPopup(ImVec2 openerMin, ImVec2 openerMax, ImVec2 boundsMin, ImVec2 boundsMax, float wanted,
                              float minimum, float minWidth) {
    const float below = boundsMax.y - openerMax.y;
    const float above = openerMin.y - boundsMin.y;
    ListPopupPlace place;
    const bool down = below >= wanted || (above < wanted && below >= above);
    const float room = down ? below : above;
    // The smaller of the two counts, so a list shorter than minimum is still placed where it fits
    // whole.
    if (room < std::min(wanted, minimum)) return place;
    place.placed = true;
    // The outer max lets the left bound win when minWidth is wider than the bounds.
    const float x = std::max(boundsMin.x, std::min(openerMin.x, boundsMax.x - minWidth));
    // Downwards the whole room is given as a ceiling, as the opener fixes the top edge. Upwards
    // the height also sets the top edge, so it is held to what is wanted; otherwise the list would
    // hang far above its opener.
    place.maxHeight = down ? room : std::min(wanted, room);
    place.pos = ImVec2(x, down ? openerMax.y : openerMin.y - place.maxHeight);
    return place;
}

bool FilteredPopupItemMatches(const FilteredPopupItem& item, const char* filter) {
    if (filter == nullptr || filter[0] == '\0') return true;
    return ContainsFolded(item.label, filter) || ContainsFolded(item.group, filter);
}

// The array reference keeps the buffer's size, so sizeof gives 128 and not the size of a pointer.
// The result points into id, icon and filterBuffer and copies none of them.
FilteredPopupArgs KnobOpenerArgs(const char* id, const std::string& icon, std::string_view labelKey, KnobSize size,
                                 bool showCaption, char (&filterBuffer)[128]) {
    FilteredPopupArgs args;
    args.id = id;
    args.iconGlyph = icon.c_str();
    args.labelKey = labelKey;
    args.filterBuffer = filterBuffer;
    args.filterBufferSize = sizeof filterBuffer;
    args.emptyKey = "common.no_matches";
    args.knobSize = size;
    args.showCaption = showCaption;
    return args;
}

// For 126 ASCII bytes followed by a two-byte character, length starts at 127, where text[127] is a
// continuation byte; it backs up to 126, the character's first byte, and 126 bytes are copied.
void CopyToNameBuffer(char (&buffer)[128], std::string_view text) {
    size_t length = std::min(text.size(), sizeof buffer - 1);
    // A cut never splits a character: back up over continuation bytes to a character's start.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

bool FilteredPopupMayShow(const char* id) {
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return true;
    ImGui::PushID(id);
    const bool open = ImGui::IsPopupOpen("##filtered_popup");
    ImGui::PopID();
    return open;
}

void DrawFilteredPopup(const FilteredPopupArgs& args, const std::vector<FilteredPopupItem>& items,
                       const std::function<void()>& onOpen,
                       const std::function<void(const FilteredPopupItem&)>& onSelect) {
    ImGui::PushID(args.id);
    if (args.textColor != nullptr) ImGui::PushStyleColor(ImGuiCol_Text, *args.textColor);
    bool clicked = false;
    const ImVec2 openerTopLeft = ImGui::GetCursorScreenPos();
    if (args.knobOpener) {
        const std::string caption = !args.showCaption       ? std::string()
                                    : !args.caption.empty() ? std::string(args.caption)
                                                            : std::string(Tr(args.labelKey));
        KnobButtonLook look;
        look.width = args.knobWidth;
        if (args.iconColor != nullptr) {
            look.iconColor = *args.iconColor;
            look.useIconColor = true;
        }
        // The caption is the label before "##"; a fixed id keeps the item stable when it changes.
        clicked = DrawKnobButton((caption + "##filtered_popup_opener").c_str(), args.iconGlyph, args.knobSize, look);
    } else {
        clicked = DrawComboHeader(args);
    }
    if (args.textColor != nullptr) ImGui::PopStyleColor();

    // SetItemTooltip belongs to the last item drawn, so it has to follow the opener directly. The
    // precision form is used since a string_view need not end in a NUL.
    if (!args.tooltipOverride.empty()) {
        ImGui::SetItemTooltip("%.*s", static_cast<int>(args.tooltipOverride.size()), args.tooltipOverride.data());
    } else if (!args.tooltipValue.empty()) {
        ImGui::SetItemTooltip("%.*s\n%s", static_cast<int>(args.tooltipValue.size()), args.tooltipValue.data(),
                              Tr(args.labelKey));
    } else {
        ImGui::SetItemTooltip("%s", Tr(args.labelKey));
    }
    // The filter is emptied and onOpen runs before items is counted below, so a callback that
    // refills that same vector is already seen this frame.
    if (clicked) {
        if (args.filterBuffer != nullptr && args.filterBufferSize > 0) args.filterBuffer[0] = '\0';
        if (onOpen) onOpen();
        ImGui::OpenPopup("##filtered_popup");
    }

    // The opener from its top-left corner (a knob's disc, above its caption, which is the last item).
    const ImVec2 openerMin = ImMin(openerTopLeft, ImGui::GetItemRectMin()), openerMax = ImGui::GetItemRectMax();
    const float s = ImGui::GetFontSize() / 16.0f;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fontSize = ImGui::GetFontSize();
    const float frame = fontSize + 2.0f * style.FramePadding.y;
    // A row is a line of text (a selectable has no frame padding) and the spacing below it.
    const float row = ImGui::GetTextLineHeightWithSpacing();
    const float header = fontSize + 2.0f * style.SeparatorTextPadding.y + style.ItemSpacing.y;
    float listHeight = 0.0f, allHeight = 0.0f, chrome = 0.0f, width = 0.0f;
    const bool open = ImGui::IsPopupOpen("##filtered_popup");
    if (open) {
        // Every row up to the list's bound of 300 px (at scale 1), at least one row's worth.
        const auto height = [&](ListRows count) {
            // With s 1, a row of 20 and a header of 28, 10 rows under 2 headers take 256; 20 rows
            // alone would take 400 and are held to 300. Zero rows count as one, the line that says
            // nothing matches.
            return std::clamp(
                row * static_cast<float>(std::max<size_t>(count.rows, 1)) + header * static_cast<float>(count.headers),
                36.0f * s, 300.0f * s);
        };
        listHeight = height(CountRows(items, args.filterBuffer));
        allHeight = height(CountRows(items, nullptr));
        // As wide as its widest row (a scroll bar beside a list held to its bound), moved left so
        // it stays inside the main window.
        const float gap = ImGui::CalcTextSize("  ").x;
        // All items are measured, not just the matching ones, so the width asked for, and with it
        // the popup's x, does not change while the user types.
        for (const FilteredPopupItem& item : items)
            width = std::max(width, ImGui::CalcTextSize(item.label.c_str()).x +
                                        (item.icon.empty() ? 0.0f : ImGui::CalcTextSize(item.icon.c_str()).x + gap));
        width += 2.0f * style.WindowPadding.x + (allHeight >= 300.0f * s ? style.ScrollbarSize : 0.0f);
        // The filter field above the list and the popup's padding around both.
        chrome = (args.filterBuffer != nullptr ? frame + style.ItemSpacing.y : 0.0f) + 2.0f * style.WindowPadding.y;
    }
    float maxHeight = 400.0f * s;
    // Placed for all its rows, so filtering shortens it without moving its filter field.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 boundsMax(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y);
    const ListPopupPlace place = PlaceListPopup(openerMin, openerMax, viewport->WorkPos, boundsMax, chrome + allHeight,
                                                chrome + 4.0f * row, std::clamp(width, 240.0f * s, 640.0f * s));
    if (open && place.placed) {
        ImGui::SetNextWindowPos(place.pos, ImGuiCond_Always);
        maxHeight = std::min(maxHeight, place.maxHeight);
    }
    // The list never runs past the popup's bottom: it scrolls within what the popup may take.
    listHeight = std::max(0.0f, std::min(listHeight, maxHeight - chrome));
    ImGui::SetNextWindowSizeConstraints(ImVec2(240.0f * s, 0.0f), ImVec2(640.0f * s, maxHeight));
    if (ImGui::BeginPopup("##filtered_popup")) {
        ImGuiStorage* storage = ImGui::GetStateStorage();
        const ImGuiID scrollId = ImGui::GetID("##scroll_selected_on_open");
        const bool appearing = ImGui::IsWindowAppearing();
        bool scrollNow = false;
        // A new popup scrolls to the selected row on two frames running, because on the first the
        // list has no measured content and its scroll range is not known yet. The flag in the
        // popup's storage carries the request to the second frame, where it is cleared after the
        // loop.
        if (appearing) {
            if (args.filterBuffer != nullptr && args.filterBufferSize > 0) args.filterBuffer[0] = '\0';
            ImGui::SetKeyboardFocusHere();
            storage->SetBool(scrollId, true);
        } else {
            scrollNow = storage->GetBool(scrollId, false);
        }
        ImGui::SetNextItemWidth(-1);
        if (args.filterBuffer != nullptr)
            ImGui::InputTextWithHint("##filter", Tr("common.filter"), args.filterBuffer, args.filterBufferSize);
        const char* filter = args.filterBuffer;
        const float height = listHeight;
        std::string lastGroup;
        ImGui::BeginChild("##filtered_popup_items", ImVec2(0, height), ImGuiChildFlags_None,
                          ImGuiWindowFlags_NoBackground);
        bool drawn = false;
        for (size_t i = 0; i < items.size(); ++i) {
            const FilteredPopupItem& item = items[i];
            if (!FilteredPopupItemMatches(item, filter)) continue;
            drawn = true;
            if (!item.group.empty() && item.group != lastGroup) {
                ImGui::SeparatorText(item.group.c_str());
                lastGroup = item.group;
            }
            // The index in items, not among the matches, keeps a row's id the same while filtering
            // and keeps equal labels apart.
            ImGui::PushID(static_cast<int>(i));
            const bool selected = item.label == args.currentLabel;
            bool chosen = false;
            // A Selectable has one text colour, so here it gets a hidden label, and icon and label
            // are painted over it. ReportItemText supplies the text the hidden label lacks, in the
            // form the plain rows use.
            if (item.iconColored && !item.icon.empty()) {
                chosen = ImGui::Selectable("##filtered_item", selected);
                if (ItemTextsRecorded()) ReportItemText(item.icon + "  " + item.label);
                const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
                ImDrawList* draw = ImGui::GetWindowDrawList();
                draw->PushClipRect(min, max, true);
                const float y = min.y + (max.y - min.y - fontSize) / 2.0f;
                // A colour with zero alpha, the default, leaves the icon out but keeps its width,
                // so labels stay aligned.
                if (item.iconColor.w > 0.0f)
                    draw->AddText(ImVec2(min.x + style.FramePadding.x, y), WithAlpha(item.iconColor),
                                  item.icon.c_str());
                const float iconWidth = std::ceil(ImGui::CalcTextSize(item.icon.c_str()).x);
                if (!item.label.empty())
                    draw->AddText(ImVec2(min.x + style.FramePadding.x + iconWidth + style.ItemInnerSpacing.x, y),
                                  WithAlpha(style.Colors[ImGuiCol_Text]), item.label.c_str());
                draw->PopClipRect();
            } else {
                const std::string text = item.icon.empty() ? item.label : item.icon + "  " + item.label;
                chosen = ImGui::Selectable(text.c_str(), selected);
            }
            // onSelect must not add or remove items: the loop goes on reading the vector after the
            // call.
            if (chosen) {
                if (onSelect) onSelect(item);
                ImGui::CloseCurrentPopup();
            }
            if (selected) {
                ImGui::SetItemDefaultFocus();
                if (appearing || scrollNow) ImGui::SetScrollHereY(0.5f);
            }
            ImGui::PopID();
        }
        if (scrollNow) storage->SetBool(scrollId, false);
        if (!drawn) {
            ImGui::BeginDisabled(true);
            ImGui::Selectable(items.empty() ? Tr(args.emptyKey) : Tr("common.no_matches"), false);
            ImGui::EndDisabled();
        }
        ImGui::EndChild();
        ImGui::EndPopup();
    }
    ImGui::PopID();
}
