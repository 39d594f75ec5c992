/*
 * Measures, shortens, wraps and draws text, and builds badges, callouts and title bar help from
 * it. ElideText is the base of the shortening: DrawElidedText, FitTitleBeforeHelpIcon and CutTitle
 * build on it, and FitTabs shares out the width of a tab row before it has CutTitle shorten each
 * title. DrawCenteredText places both single glyphs and the lines that WrapCenteredLines returns.
 * Cuts fall on the first byte of a UTF-8 character, so no character is split. Measuring uses the
 * current ImGui font, so results hold for the font and size in force at the call.
 */
#include "ui/TextHelpers.h"

#include <algorithm>
#include <cmath>

#include "imgui_internal.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/UiScale.h"

namespace {

bool IsSingleCharacter(std::string_view text, unsigned int& codePoint) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const int length = ImTextCharFromUtf8(&codePoint, text.data(), end);
    return length == static_cast<int>(text.size()) && codePoint != IM_UNICODE_CODEPOINT_INVALID;
}

}  // namespace

float TextWidth(std::string_view text) {
    return std::ceil(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
}

// ImGui hashes a label from "###" on, so the id stays the same when the caption changes with the
// language. Labelled uses "##", where the caption is part of the hash.
std::string Captioned(std::string_view key, std::string_view id) {
    return std::string(Tr(key)) + "###" + std::string(id);
}

std::string Labelled(std::string_view key, std::string_view id) {
    return std::string(Tr(key)) + "##" + std::string(id);
}

std::string_view CaptionOf(const char* label) {
    std::string_view text(label);
    const size_t hashes = text.find("##");
    return hashes == std::string_view::npos ? text : text.substr(0, hashes);
}

void Tooltip(std::string_view key) { ImGui::SetItemTooltip("%s", Tr(key)); }

// Drops one character at a time from the end until the rest plus "..." fits. When the cut reaches
// 0 the dots alone are tried; if they do not fit either, or maxWidth is zero or less, the result
// is empty.
std::string ElideText(std::string_view text, float maxWidth) {
    if (maxWidth <= 0.0f) return {};
    if (TextWidth(text) <= maxWidth) return std::string(text);
    size_t end = text.size();
    while (end > 0) {
        // Steps back over continuation bytes to a character's first byte: in "Größe", 7 bytes
        // long, the cuts fall at 6, 4, 2, 1 and 0.
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
        std::string candidate(text.substr(0, end));
        candidate += "...";
        if (TextWidth(candidate) <= maxWidth) return candidate;
    }
    return {};
}

namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where title first differs from every other title (a byte that begins a character); 0 when no
// other title begins as it does, and where it is the same title over again.
size_t SharedStart(const std::vector<std::string_view>& titles, size_t self) {
    const std::string_view title = titles[self];
    size_t shared = 0;
    for (size_t other = 0; other < titles.size(); ++other) {
        if (other == self) continue;
        const std::string_view b = titles[other];
        size_t n = 0;
        while (n < title.size() && n < b.size() && title[n] == b[n]) ++n;
        while (n > 0 && n < title.size() && Continuation(title[n])) --n;
        // A title that is wholly the start of another has no differing byte and is skipped: beside
        // "Log 2", "Log" gets 0, while "Log 2" gets 3 beside "Log".
        if (n < title.size()) shared = std::max(shared, n);
    }
    return shared;
}

// The start of the word holding byte at.
size_t WordStart(std::string_view title, size_t at) {
    if (at == 0) return 0;
    // The search begins one byte before at, so a space at that position itself does not count. In
    // "Report 12" byte 8 gives 7, the start of "12".
    const size_t space = title.rfind(' ', at - 1);
    return space == std::string_view::npos ? 0 : space + 1;
}

// The title's lead: an icon (a first character followed by spaces) and those spaces; 0 without.
size_t LeadOf(std::string_view title) {
    if (title.empty()) return 0;
    size_t end = 1;
    while (end < title.size() && Continuation(title[end])) ++end;
    if (end >= title.size() || title[end] != ' ') return 0;
    while (end < title.size() && title[end] == ' ') ++end;
    return end;
}

// The title in room: whole, or its lead, as many of the characters after it as fit, "..." and the
// title from keep on (cut at its end too when even that does not fit); keep at the lead cuts it at
// its end.
std::string CutTitle(std::string_view title, size_t keep, float room) {
    if (TextWidth(title) <= room) return std::string(title);
    const size_t lead = LeadOf(title);
    keep = std::max(keep, lead);
    std::string tail(keep > lead ? "..." : "");
    tail += title.substr(keep);
    // For "Settings for Alpha" with keep at 13 the tries are "Settings for...Alpha", "Settings
    // fo...Alpha" and so on down to "...Alpha". With keep at the lead the loop does not run and
    // ElideText below does the cutting.
    for (size_t head = keep; head > lead;) {
        do {
            --head;
        } while (head > lead && Continuation(title[head]));
        std::string candidate(title.substr(0, head));
        candidate += tail;
        if (TextWidth(candidate) <= room) return candidate;
    }
    const std::string_view icon = title.substr(0, lead);
    std::string cut = ElideText(tail, room - TextWidth(icon));
    if (cut.empty()) return ElideText(title, room);
    return std::string(icon) + cut;
}

}  // namespace

// There are three cases: the whole titles fit and are kept; the least widths fit and the tabs are
// narrowed under a common cap; or not even those fit and each tab is scaled down. The widths
// returned include the padding but not the spacing between tabs, which is taken off the room
// first.
std::vector<FittedTab> FitTabs(const std::vector<std::string_view>& titles, float width, float padding, float spacing) {
    const size_t count = titles.size();
    std::vector<FittedTab> tabs(count);
    if (count == 0) return tabs;
    // A pixel more than the label, so the tab bar's rounding never cuts a whole one.
    const float chrome = 2.0f * padding + 1.0f;
    const float room = std::floor(width - spacing * static_cast<float>(count - 1));
    std::vector<float> whole(count), least(count);
    std::vector<size_t> keep(count);
    float wholeSum = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        whole[i] = std::ceil(TextWidth(titles[i]) + chrome);
        wholeSum += whole[i];
    }
    if (wholeSum <= room) {
        for (size_t i = 0; i < count; ++i) tabs[i] = {std::string(titles[i]), whole[i], false};
        return tabs;
    }
    // The least each tab needs to tell it apart: the words from the one where it parts from the
    // others, or its first letters up to the one that differs.
    float leastSum = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view title = titles[i];
        const size_t shared = SharedStart(titles, i);
        const size_t lead = LeadOf(title);
        // For "Report 12" and "Report 15" the titles part at byte 8, the word starts at 7, and the
        // shortest label is "...12...".
        keep[i] = std::max(WordStart(title, shared), lead);
        std::string shortest(title.substr(0, lead));
        if (keep[i] > lead) shortest += "...";
        // Up to the first character that differs, at least one after the lead.
        const size_t from = std::max(shared, keep[i]);
        size_t end = from;
        if (end < title.size()) {
            do {
                ++end;
            } while (end < title.size() && Continuation(title[end]));
        }
        shortest += title.substr(keep[i], end - keep[i]);
        shortest += "...";
        // The dots can make the short form wider than a short title, so the whole width is the
        // upper limit.
        least[i] = std::min(whole[i], std::ceil(TextWidth(shortest) + chrome));
        leastSum += least[i];
    }
    // The widest tabs give way first, down to a common width, each no narrower than its least; when
    // even the least widths do not fit, each takes its share of the room.
    std::vector<float> widths(count);
    auto widthsAt = [&](float cap) {
        float sum = 0.0f;
        for (size_t i = 0; i < count; ++i) {
            widths[i] = std::min(whole[i], std::max(cap, least[i]));
            sum += widths[i];
        }
        return sum;
    };
    // With least widths of 60 and 40 and room for 50 the tabs get 30 and 20; rounding down keeps
    // the sum within the room.
    if (leastSum > room) {
        for (size_t i = 0; i < count; ++i) widths[i] = std::floor(std::max(0.0f, room) * least[i] / leastSum);
    } else {
        // The sum never falls as the cap grows, so halving finds the largest cap that fits. low
        // starts at 0, where each tab has its least width, and moves only to caps that fit. Whole
        // widths of 200, 100 and 50 with least widths of 40 in a room of 250 end at a cap of 100,
        // giving 100, 100 and 50.
        float low = 0.0f, high = *std::max_element(whole.begin(), whole.end());
        for (int step = 0; step < 24; ++step) {
            const float mid = (low + high) / 2.0f;
            (widthsAt(mid) <= room ? low : high) = mid;
        }
        // The last try may have been one that did not fit, so the widths are filled again from
        // low, in whole pixels.
        widthsAt(std::floor(low));
    }
    for (size_t i = 0; i < count; ++i) {
        tabs[i].label = CutTitle(titles[i], keep[i], widths[i] - chrome);
        tabs[i].width = widths[i];
        tabs[i].cut = tabs[i].label != titles[i];
    }
    return tabs;
}

float DrawElidedText(std::string_view text, const ImVec4* color, float width) {
    if (width < 0.0f) width = ImGui::GetContentRegionAvail().x;
    const std::string shown = ElideText(text, width);
    if (color != nullptr)
        ImGui::TextColored(*color, "%s", shown.c_str());
    else
        ImGui::TextUnformatted(shown.c_str());
    if (shown != text && ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
    return ImGui::GetItemRectMax().x - ImGui::GetItemRectMin().x;
}

float DrawFrameLabel(std::string_view key) {
    ImGui::AlignTextToFramePadding();
    return DrawElidedText(Tr(key));
}

void DrawCenteredText(ImDrawList* drawList, ImVec2 center, ImFont* font, float fontSize, std::string_view text,
                      ImVec2 textSize, ImU32 color) {
    if (text.empty() || (color & IM_COL32_A_MASK) == 0) return;
    if (font == nullptr) font = drawList->_Data->Font;
    if (fontSize <= 0.0f) fontSize = drawList->_Data->FontSize;
    float x = center.x - textSize.x / 2.0f;
    float y = center.y - textSize.y / 2.0f;
    unsigned int codePoint = 0;
    // A glyph's ink need not sit in the middle of its advance box, so a lone character is centred
    // by its own corners. With X0 2, X1 14 and scale 1, a centre of 50 gives x 42, and the ink
    // runs from 44 to 56. Longer text, and a glyph that is missing or blank, keeps the position
    // worked out from textSize.
    if (font != nullptr && IsSingleCharacter(text, codePoint)) {
        ImFontBaked* baked = font->GetFontBaked(fontSize);
        const ImFontGlyph* glyph =
            baked != nullptr ? baked->FindGlyphNoFallback(static_cast<ImWchar>(codePoint)) : nullptr;
        if (glyph != nullptr && glyph->Visible) {
            const float scale = fontSize / baked->Size;
            x = center.x - (glyph->X0 + glyph->X1) * scale / 2.0f;
            y = center.y - (glyph->Y0 + glyph->Y1) * scale / 2.0f;
        }
    }
    // Snapped to whole framebuffer pixels, or glyph edges would blur: at a scale of 1.5, 10.4
    // becomes 16 / 1.5, about 10.67.
    const ImVec2 framebuffer = ImGui::GetIO().DisplayFramebufferScale;
    if (framebuffer.x > 0.0f) x = std::round(x * framebuffer.x) / framebuffer.x;
    if (framebuffer.y > 0.0f) y = std::round(y * framebuffer.y) / framebuffer.y;
    drawList->AddText(font, fontSize, ImVec2(x, y), color, text.data(), text.data() + text.size());
}

// The lines are views into text, which has to outlive the result. Wrapping is done at 0.8 of the
// font size; the size is lowered afterwards when the lines together are too tall, without wrapping
// again.
CenteredLines WrapCenteredLines(std::string_view text, float maxWidth, float maxHeight) {
    ImFont* font = ImGui::GetFont();
    const float size = 0.8f * ImGui::GetFontSize();
    CenteredLines result;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* wrap = font->CalcWordWrapPosition(size, p, end, maxWidth);
        // ImGui cuts a first word that is too wide; it keeps its line whole instead.
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
        if (wrap > p && wrap < end && !blank(*wrap) && std::none_of(p, wrap, blank))
            while (wrap < end && !blank(*wrap)) ++wrap;
        const char* newline = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(wrap - p)));
        const char* lineEnd = newline != nullptr ? newline : wrap;
        // At least one character is taken, or the loop would stand still on an empty line.
        if (lineEnd == p) {
            unsigned int c = 0;
            lineEnd = p + std::max(1, ImTextCharFromUtf8(&c, p, end));
        }
        result.lines.emplace_back(p, static_cast<size_t>(lineEnd - p));
        p = lineEnd;
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
    }
    // Five lines at 16 px in a height of 60 shrink to 12 px each.
    if (!result.lines.empty()) result.size = std::min(size, maxHeight / static_cast<float>(result.lines.size()));
    return result;
}

void DrawCenteredWrappedText(ImDrawList* drawList, ImVec2 center, std::string_view text, float maxWidth,
                             float maxHeight, ImU32 color) {
    const CenteredLines wrapped = WrapCenteredLines(text, maxWidth, maxHeight);
    if (wrapped.lines.empty()) return;
    ImFont* font = ImGui::GetFont();
    const float n = static_cast<float>(wrapped.lines.size());
    const float h = wrapped.size;
    // The centre of the first line: three lines of 10 px around 100 are centred at 90, 100 and
    // 110.
    float y = center.y - (n - 1.0f) * h / 2.0f;
    for (std::string_view line : wrapped.lines) {
        const ImVec2 measured = font->CalcTextSizeA(h, FLT_MAX, 0.0f, line.data(), line.data() + line.size());
        DrawCenteredText(drawList, ImVec2(center.x, y), font, h, line, measured, color);
        y += h;
    }
}

std::string MakeIconLabel(const char* icon, std::string_view key) { return std::string(icon) + "  " + Tr(key); }

// True while a test engine listens to ImGui's items. Callers can ask first and skip building a
// string that nobody would receive.
bool ItemTextsRecorded() {
    const ImGuiContext* context = ImGui::GetCurrentContext();
    return context != nullptr && context->TestEngineHookItems;
}

void ReportItemText(std::string_view text) {
    if (!ItemTextsRecorded()) return;
    ImGuiTestEngineHook_ItemInfo(ImGui::GetCurrentContext(), ImGui::GetItemID(), std::string(text).c_str(), 0);
}

// Tells the test engine about something painted straight into a draw list. No ImGui item is
// submitted, so the last item and the layout stay as they were; DrawBadge counts on that for its
// tooltip.
void ReportDrawnArea(const char* id, ImVec2 min, ImVec2 max, std::string_view label) {
    if (!ItemTextsRecorded()) return;
    const ImGuiID itemId = ImGui::GetID(id);
    ImGuiTestEngineHook_ItemAdd(ImGui::GetCurrentContext(), itemId, ImRect(min, max), nullptr);
    if (!label.empty()) ImGuiTestEngineHook_ItemInfo(ImGui::GetCurrentContext(), itemId, std::string(label).c_str(), 0);
}

void ReportDrawnArea(int id, ImVec2 min, ImVec2 max) {
    if (!ItemTextsRecorded()) return;
    ImGuiTestEngineHook_ItemAdd(ImGui::GetCurrentContext(), ImGui::GetID(id), ImRect(min, max), nullptr);
}

std::string MakeWindowTitle(std::string_view key, std::string_view id) { return Captioned(key, id); }

void ShowHelpTooltip(std::string_view key) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320.0f * ImGui::GetFontSize() / 16.0f);
    ImGui::TextUnformatted(Tr(key));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void DrawSpacedSeparator() {
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

float ComboChromeWidth() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frame = 2.0f * style.FramePadding.y + ImGui::GetFontSize();
    return frame + 2.0f * style.FramePadding.x + style.ItemInnerSpacing.x + style.ItemSpacing.x +
           std::ceil(ImGui::CalcTextSize(kIconChevronDown).x);
}

// Both branches push one font, so the caller pops once whether or not there is a monospace font.
void PushMonospaceFont() {
    if (MonospaceFont != nullptr)
        ImGui::PushFont(MonospaceFont, MonospaceFont->LegacySize);
    else
        ImGui::PushFont(ImGui::GetFont(), ImGui::GetFontSize());
}

void DrawBadge(const char* icon, std::string_view text, ImVec4 color, std::string_view tooltipKey) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float f = ImGui::GetFontSize();
    const float px = 5.0f * f / 16.0f;
    const float py = 3.0f * f / 16.0f;
    const float h = f + 2.0f * py;
    const bool hasIcon = icon != nullptr && icon[0] != '\0';
    const float iconWidth = hasIcon ? TextWidth(icon) : 0.0f;
    const float w = 2.0f * px + iconWidth + style.ItemInnerSpacing.x + TextWidth(text);
    const float frameHeight = ImGui::GetFrameHeight();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    pos.y += (frameHeight - h) / 2.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(pos.x + w, pos.y + h);
    auto withAlpha = [&](float alpha) {
        return ImGui::ColorConvertFloat4ToU32(ImVec4(color.x, color.y, color.z, alpha * style.Alpha));
    };
    draw->AddRectFilled(pos, max, withAlpha(0.14f), h / 4.0f);
    draw->AddRect(pos, max, withAlpha(0.48f), h / 4.0f, 0, 1.0f);
    const ImU32 ink = withAlpha(color.w);
    if (hasIcon) draw->AddText(ImVec2(pos.x + px, pos.y + py), ink, icon);
    draw->AddText(ImVec2(pos.x + px + iconWidth + style.ItemInnerSpacing.x, pos.y + py), ink, text.data(),
                  text.data() + text.size());
    // The painting above takes no space by itself; this reserves the badge's width at frame height
    // and becomes the item the tooltip belongs to.
    ImGui::Dummy(ImVec2(w, frameHeight));
    ReportDrawnArea("##badge", pos, max, text);
    if (!tooltipKey.empty()) ImGui::SetItemTooltip("%s", Tr(tooltipKey));
}

void DrawCallout(std::string_view key, bool warning, float maxWidth) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float f = ImGui::GetFontSize();
    const float u = f / 16.0f;
    const ImVec4 color = ThemePalette[warning ? Warning : Info];
    const char* glyph = warning ? kIconTriangleExclamation : kIconCircleInfo;
    const char* message = Tr(key);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float width = maxWidth > 0.0f && maxWidth * u < avail ? maxWidth * u : avail;
    const float iconWidth = TextWidth(glyph);
    // The wrap width has to be known before the child opens, because the box's height comes from
    // it and there is no scroll bar to reach lines that are cut off. For a width of 400 with u 1,
    // a border of 1 and an icon of 16 it is 400 - (2 + 20 + 16 + 12) = 350.
    const float wrap =
        std::max(1.0f, width - (2.0f * style.ChildBorderSize + 2.0f * 10.0f * u + iconWidth + 12.0f * u));
    const float textHeight = std::max(f, ImGui::CalcTextSize(message, nullptr, false, wrap).y);
    const float boxHeight = textHeight + 2.0f * style.FramePadding.y + 2.0f * 4.0f * u + 2.0f * style.ChildBorderSize;
    // Scoped by the key: two callouts in one window would otherwise share one child window, and
    // the second would draw into the first's box, out of sight.
    ImGui::PushID(key.data(), key.data() + key.size());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * u, 4.0f * u));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f * u);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(color.x, color.y, color.z, 0.10f));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(color.x, color.y, color.z, 0.32f));
    if (ImGui::BeginChild("##Callout", ImVec2(maxWidth > 0.0f ? width : 0.0f, boxHeight), ImGuiChildFlags_Borders,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        // Cell padding would take width that wrap has not counted and could push the text onto a
        // further line.
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0.0f, 0.0f));
        if (ImGui::BeginTable("##CalloutLayout", 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadInnerX)) {
            ImGui::TableSetupColumn("##Icon", ImGuiTableColumnFlags_WidthFixed, iconWidth);
            ImGui::TableSetupColumn("##Gap", ImGuiTableColumnFlags_WidthFixed, 12.0f * u);
            ImGui::TableSetupColumn("##Text", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(color, "%s", glyph);
            ImGui::TableSetColumnIndex(2);
            ImGui::AlignTextToFramePadding();
            ImGui::TextWrapped("%s", message);
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    ImGui::PopID();
}

namespace {

// How far left of the window's right edge the title bar's help icon starts: left of the close
// and collapse buttons.
float HelpIconOffset(const ImGuiWindow* window) {
    // With a 16 px font, inner spacing 4 and frame padding 8, a close button alone gives 20 + 8 +
    // 16 = 44, and a collapse button on the right makes it 64.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float f = ImGui::GetFontSize();
    int buttons = window->HasCloseButton ? 1 : 0;
    const bool collapsible =
        (window->Flags & ImGuiWindowFlags_NoCollapse) == 0 && style.WindowMenuButtonPosition != ImGuiDir_None;
    if (collapsible && style.WindowMenuButtonPosition == ImGuiDir_Right) ++buttons;
    return static_cast<float>(buttons) * (f + style.ItemInnerSpacing.x) + style.FramePadding.x + f;
}

}  // namespace

// The window is found by "###" and id alone, since ImGui hashes a name from there on, whatever
// title it shows. Until the window exists the title stays whole; after that it is cut to the size
// the window has at the call, before its next Begin.
std::string FitTitleBeforeHelpIcon(std::string_view visible, std::string_view id) {
    const std::string hidden = "###" + std::string(id);
    const ImGuiWindow* window = ImGui::FindWindowByName(hidden.c_str());
    if (window == nullptr) return std::string(visible) + hidden;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The title text starts after the collapse button when that sits on the left.
    float start = style.FramePadding.x;
    if ((window->Flags & ImGuiWindowFlags_NoCollapse) == 0 && style.WindowMenuButtonPosition == ImGuiDir_Left)
        start += ImGui::GetFontSize() + style.ItemInnerSpacing.x;
    const float room = window->Size.x - HelpIconOffset(window) - start - style.ItemInnerSpacing.x;
    return ElideText(visible, room) + hidden;
}

void DrawTitleBarHelpIcon(std::string_view key) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window == nullptr || window->TitleBarHeight <= 0.0f) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float f = ImGui::GetFontSize();
    const float x = window->Pos.x + window->Size.x - HelpIconOffset(window);
    const float y = window->Pos.y + style.FramePadding.y;
    ImDrawList* draw = window->DrawList;
    // The clip rectangle for the window's contents leaves out the title bar, so one over the bar
    // is pushed; the hover test below passes false for the same reason.
    draw->PushClipRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->TitleBarHeight));
    draw->AddText(ImVec2(x, y), ImGui::GetColorU32(ImGuiCol_Text), kIconCircleQuestion);
    draw->PopClipRect();
    if (ImGui::IsMouseHoveringRect(ImVec2(x, y), ImVec2(x + f, y + f), false)) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ShowHelpTooltip(key);
    }
}

// Keeps the area below the title bar square. Asked for 500 x 424 with a frame of 24, the side is
// (500 + 424 - 24) / 2 = 450 and the window 450 x 474. UserData, when set, points to the largest
// size, which wins over the least side of 320: with 400 x 400 the side becomes 376.
void KeepSquareSizeCallback(ImGuiSizeCallbackData* data) {
    const float frame = ImGui::GetFrameHeight();
    float side = std::max(320.0f, (data->DesiredSize.x + data->DesiredSize.y - frame) / 2.0f);
    if (const auto* largest = static_cast<const ImVec2*>(data->UserData))
        side = std::max(0.0f, std::min({side, largest->x, largest->y - frame}));
    data->DesiredSize = ImVec2(side, side + frame);
}
