#include "windows/DefaultLayout.h"

#include <algorithm>
#include <string>

#include "imgui_internal.h"
#include "ui/Icons.h"
#include "ui/TextHelpers.h"

LayoutRect DefaultLayoutRect(LayoutPart part, ImVec2 areaPos, ImVec2 areaSize) {
    const float topHeight = areaSize.y * 0.6f;
    const float leftWidth = areaSize.x * 0.6f;
    switch (part) {
        case LayoutPart::Main:
            return {areaPos, ImVec2(leftWidth, topHeight)};
        case LayoutPart::Side:
            return {ImVec2(areaPos.x + leftWidth, areaPos.y), ImVec2(areaSize.x - leftWidth, topHeight)};
        case LayoutPart::Bottom:
            return {ImVec2(areaPos.x, areaPos.y + topHeight), ImVec2(areaSize.x, areaSize.y - topHeight)};
    }
    return {areaPos, areaSize};
}

LayoutRect CascadeLayoutRect(LayoutRect rect, float offset) {
    const float x = std::min(offset, rect.size.x / 2.0f);
    const float y = std::min(offset, rect.size.y / 2.0f);
    return {ImVec2(rect.pos.x + x, rect.pos.y + y), ImVec2(rect.size.x - x, rect.size.y - y)};
}

void SetNextWindowDefaultPlacement(LayoutPart part, int cascade) {
    // This frame's work rectangle: it already leaves out the menu bar drawn before the windows,
    // which the public work area does only from the next frame on (a first frame would put the
    // windows over the menu bar).
    const auto* viewport = static_cast<const ImGuiViewportP*>(ImGui::GetMainViewport());
    const ImRect work = viewport->GetBuildWorkRect();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The status bar's strip at the bottom of the work area, as the main area leaves it.
    const float strip = style.FramePadding.y * 2.0f + ImGui::GetFontSize();
    const ImVec2 areaSize(work.GetWidth(), std::max(0.0f, work.GetHeight() - strip));
    const float step = (ImGui::GetFontSize() + style.FramePadding.y * 2.0f) * static_cast<float>(cascade % 8);
    const LayoutRect rect = CascadeLayoutRect(DefaultLayoutRect(part, work.Min, areaSize), step);
    ImGui::SetNextWindowPos(rect.pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(rect.size, ImGuiCond_FirstUseEver);
}

void DrawMainPartWindow(bool& visible, uint32_t icon, std::string_view titleKey, std::string_view id,
                        void (*contents)()) {
    if (!visible) return;
    SetNextWindowDefaultPlacement(LayoutPart::Main);
    const std::string title = IconText(icon) + "  " + MakeWindowTitle(titleKey, id);
    if (ImGui::Begin(title.c_str(), &visible)) contents();
    ImGui::End();
}
