#include "ui/CoveredWindows.h"

#include <algorithm>

#include "imgui_internal.h"

namespace {

constexpr ImGuiWindowFlags kTransient = ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip;

// Where a shown, opaque top-level window paints its background for sure: its rectangle less its
// rounded corners and the anti-aliased edge pixel. Empty when it paints nothing solid.
ImRect SolidArea(const ImGuiWindow& window) {
    if (!window.Active || window.Hidden || window.Collapsed) return {};
    if (window.Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoBackground | kTransient)) return {};
    if (ImGui::GetStyle().Alpha < 1.0f || ImGui::GetStyleColorVec4(ImGuiCol_WindowBg).w < 1.0f) return {};
    ImRect area = window.Rect();
    area.Expand(-(std::max(window.WindowRounding, 0.0f) + 2.0f));
    return area;
}

// The rectangle every command of the list is clipped to.
ImRect DrawnBounds(const ImDrawList& list) {
    ImRect bounds(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const ImDrawCmd& command : list.CmdBuffer) {
        if (command.ElemCount == 0) continue;  // lists with callbacks never get here
        bounds.Add(ImRect(command.ClipRect.x, command.ClipRect.y, command.ClipRect.z, command.ClipRect.w));
    }
    return bounds;
}

bool HiddenBehindAnother(const ImGuiWindow& window, const ImDrawList& list) {
    const ImGuiContext& g = *GImGui;
    const ImGuiWindow* root = window.RootWindow;
    if (root == nullptr || (root->Flags & kTransient)) return false;
    for (const ImDrawCmd& command : list.CmdBuffer)
        if (command.UserCallback != nullptr) return false;
    const ImRect drawn = DrawnBounds(list);
    if (drawn.Min.x > drawn.Max.x) return false;
    bool inFront = false;
    for (const ImGuiWindow* other : g.Windows) {
        if (other == root) {
            inFront = true;
            continue;
        }
        if (inFront && SolidArea(*other).Contains(drawn)) return true;
    }
    return false;
}

}  // namespace

void DropCoveredWindowDrawLists(ImDrawData& drawData) {
    const ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) return;
    ImVector<ImDrawList*> kept;
    kept.reserve(drawData.CmdLists.Size);
    for (ImDrawList* list : drawData.CmdLists) {
        const auto owner = std::find_if(context->Windows.begin(), context->Windows.end(),
                                        [&](const ImGuiWindow* window) { return window->DrawList == list; });
        if (owner != context->Windows.end() && HiddenBehindAnother(**owner, *list)) {
            drawData.TotalVtxCount -= list->VtxBuffer.Size;
            drawData.TotalIdxCount -= list->IdxBuffer.Size;
            continue;
        }
        kept.push_back(list);
    }
    drawData.CmdLists.swap(kept);
    drawData.CmdListsCount = drawData.CmdLists.Size;
}
