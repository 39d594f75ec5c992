#include "windows/DefaultLayout.h"

#include <algorithm>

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

void SetNextWindowDefaultPlacement(LayoutPart part, int cascade) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The status bar's strip at the bottom of the work area, as the main area leaves it.
    const float strip = style.FramePadding.y * 2.0f + ImGui::GetFontSize();
    // The menu bar takes its place in the work area only from the frame after its first one, which
    // is the frame a window is first placed in: its height is taken off here in any case.
    const float top = std::max(viewport->WorkPos.y, viewport->Pos.y + ImGui::GetFrameHeight());
    const float bottom = viewport->WorkPos.y + viewport->WorkSize.y - strip;
    const ImVec2 areaSize(viewport->WorkSize.x, std::max(0.0f, bottom - top));
    LayoutRect rect = DefaultLayoutRect(part, ImVec2(viewport->WorkPos.x, top), areaSize);
    const float step = (ImGui::GetFontSize() + style.FramePadding.y * 2.0f) * static_cast<float>(cascade % 8);
    rect.pos.x += step;
    rect.pos.y += step;
    ImGui::SetNextWindowPos(rect.pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(rect.size, ImGuiCond_FirstUseEver);
}
