#include "windows/WindowPlaces.h"

#include <algorithm>

PlacedRect WindowPlaceRect(WindowPlace place, ImVec2 areaPos, ImVec2 areaSize) {
    const float topHeight = areaSize.y * 0.6f;
    const float leftWidth = areaSize.x * 0.6f;
    switch (place) {
        case WindowPlace::Main:
            return {areaPos, ImVec2(leftWidth, topHeight)};
        case WindowPlace::Side:
            return {ImVec2(areaPos.x + leftWidth, areaPos.y), ImVec2(areaSize.x - leftWidth, topHeight)};
        case WindowPlace::Bottom:
            return {ImVec2(areaPos.x, areaPos.y + topHeight), ImVec2(areaSize.x, areaSize.y - topHeight)};
    }
    return {areaPos, areaSize};
}

void SetNextWindowPlace(WindowPlace place) {
    // The main area as the frame lays it out: the viewport's work area less the status bar.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float strip = style.FramePadding.y * 2.0f + ImGui::GetFontSize();
    // The menu bar joins the work area only from the frame after its first one, the frame a window
    // is first placed in: its height is taken off here in any case.
    const float top = std::max(viewport->WorkPos.y, viewport->Pos.y + ImGui::GetFrameHeight());
    const float bottom = viewport->WorkPos.y + viewport->WorkSize.y - strip;
    const ImVec2 size(viewport->WorkSize.x, std::max(0.0f, bottom - top));
    const PlacedRect rect = WindowPlaceRect(place, ImVec2(viewport->WorkPos.x, top), size);
    ImGui::SetNextWindowPos(rect.pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(rect.size, ImGuiCond_FirstUseEver);
}
