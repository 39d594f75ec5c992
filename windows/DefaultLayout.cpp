#include "windows/DefaultLayout.h"

#include <algorithm>

LayoutRect DefaultLayoutRect(LayoutArea area, ImVec2 workPos, ImVec2 workSize) {
    const float topHeight = workSize.y * 0.6f;
    const float mainWidth = workSize.x * 0.6f;
    switch (area) {
        case LayoutArea::Main: return {workPos, ImVec2(mainWidth, topHeight)};
        case LayoutArea::Side:
            return {ImVec2(workPos.x + mainWidth, workPos.y), ImVec2(workSize.x - mainWidth, topHeight)};
        case LayoutArea::Bottom:
            return {ImVec2(workPos.x, workPos.y + topHeight), ImVec2(workSize.x, workSize.y - topHeight)};
    }
    return {workPos, workSize};
}

void SetNextWindowDefaultPlacement(LayoutArea area) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The status bar's strip, as the frame's main area leaves it.
    const float strip = style.FramePadding.y * 2.0f + ImGui::GetFontSize();
    const ImVec2 work(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - strip));
    const LayoutRect rect = DefaultLayoutRect(area, viewport->WorkPos, work);
    ImGui::SetNextWindowPos(rect.pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(rect.size, ImGuiCond_FirstUseEver);
}
