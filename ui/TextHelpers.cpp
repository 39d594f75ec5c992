#include "ui/TextHelpers.h"

#include <cmath>

#include "app/UiScale.h"
#include "app/locale/Localisation.h"
#include "imgui_internal.h"
#include "ui/Icons.h"

namespace {

float TextWidth(std::string_view text) {
    return std::ceil(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
}

bool IsSingleCharacter(std::string_view text, unsigned int& codePoint) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const int length = ImTextCharFromUtf8(&codePoint, text.data(), end);
    return length == static_cast<int>(text.size()) && codePoint != IM_UNICODE_CODEPOINT_INVALID;
}

}  // namespace

std::string ElideText(std::string_view text, float maxWidth) {
    if (maxWidth <= 0.0f) return {};
    if (TextWidth(text) <= maxWidth) return std::string(text);
    size_t end = text.size();
    while (end > 0) {
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
        std::string candidate(text.substr(0, end));
        candidate += "...";
        if (TextWidth(candidate) <= maxWidth) return candidate;
    }
    return {};
}

float DrawElidedText(std::string_view text, const ImVec4* color, float width) {
    if (width < 0.0f) width = ImGui::GetContentRegionAvail().x;
    const std::string shown = ElideText(text, width);
    if (color != nullptr) ImGui::TextColored(*color, "%s", shown.c_str());
    else ImGui::TextUnformatted(shown.c_str());
    if (shown != text && ImGui::IsItemHovered())
        ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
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
    if (font != nullptr && IsSingleCharacter(text, codePoint)) {
        ImFontBaked* baked = font->GetFontBaked(fontSize);
        const ImFontGlyph* glyph = baked != nullptr ? baked->FindGlyphNoFallback(static_cast<ImWchar>(codePoint)) : nullptr;
        if (glyph != nullptr && glyph->Visible) {
            const float scale = fontSize / baked->Size;
            x = center.x - (glyph->X0 + glyph->X1) * scale / 2.0f;
            y = center.y - (glyph->Y0 + glyph->Y1) * scale / 2.0f;
        }
    }
    const ImVec2 framebuffer = ImGui::GetIO().DisplayFramebufferScale;
    if (framebuffer.x > 0.0f) x = std::round(x * framebuffer.x) / framebuffer.x;
    if (framebuffer.y > 0.0f) y = std::round(y * framebuffer.y) / framebuffer.y;
    drawList->AddText(font, fontSize, ImVec2(x, y), color, text.data(), text.data() + text.size());
}

void DrawCenteredWrappedText(ImDrawList* drawList, ImVec2 center, std::string_view text, float maxWidth,
                             float maxHeight, ImU32 color) {
    ImFont* font = ImGui::GetFont();
    const float size = 0.8f * ImGui::GetFontSize();
    std::vector<std::string_view> lines;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* wrap = font->CalcWordWrapPosition(size, p, end, maxWidth);
        const char* newline = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(wrap - p)));
        const char* lineEnd = newline != nullptr ? newline : wrap;
        if (lineEnd == p) {
            unsigned int c = 0;
            lineEnd = p + std::max(1, ImTextCharFromUtf8(&c, p, end));
        }
        lines.emplace_back(p, static_cast<size_t>(lineEnd - p));
        p = lineEnd;
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
    }
    if (lines.empty()) return;
    const float n = static_cast<float>(lines.size());
    const float h = std::min(size, maxHeight / n);
    float y = center.y - (n - 1.0f) * h / 2.0f;
    for (std::string_view line : lines) {
        const ImVec2 measured = font->CalcTextSizeA(h, FLT_MAX, 0.0f, line.data(), line.data() + line.size());
        DrawCenteredText(drawList, ImVec2(center.x, y), font, h, line, measured, color);
        y += h;
    }
}

std::string MakeIconLabel(const char* icon, std::string_view key) { return std::string(icon) + "  " + Tr(key); }

std::string MakeWindowTitle(std::string_view key, std::string_view id) {
    return std::string(Tr(key)) + "###" + std::string(id);
}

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

void PushMonospaceFont() {
    if (MonospaceFont != nullptr) ImGui::PushFont(MonospaceFont, MonospaceFont->LegacySize);
    else ImGui::PushFont(ImGui::GetFont(), ImGui::GetFontSize());
}
