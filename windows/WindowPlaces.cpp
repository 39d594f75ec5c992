#include "windows/WindowPlaces.h"

#include <algorithm>

#include "imgui_internal.h"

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
    // The main area as the frame lays it out: the viewport's work area less the status bar. The
    // work area of this frame, which already leaves out the menu bar: the public one follows a
    // frame later, so a window placed in the very first frame would cover the menu bar.
    auto* viewport = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
    const ImRect work = viewport->GetBuildWorkRect();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float strip = style.FramePadding.y * 2.0f + ImGui::GetFontSize();
    const ImVec2 size(work.GetWidth(), std::max(0.0f, work.GetHeight() - strip));
    const PlacedRect rect = WindowPlaceRect(place, work.Min, size);
    ImGui::SetNextWindowPos(rect.pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(rect.size, ImGuiCond_FirstUseEver);
}
