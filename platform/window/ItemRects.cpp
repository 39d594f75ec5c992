/*
 * Turns the items Dear ImGui submits during a frame into a JSON document. Attaching a recorder
 * sets the context's hook flag; the add hook then appends one entry per item that has an id, and
 * the info hook finds that entry again to fill in label and text. The context keeps only a raw
 * pointer, so a recorder has to outlive its attachment or be detached first with nullptr.
 */
#include "platform/window/ItemRects.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "imgui_internal.h"

namespace Platform {

void StartItemRecording(ItemRecorder* recorder) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) return;
    if (recorder != nullptr) recorder->items.clear();
    context->TestEngine = recorder;
    context->TestEngineHookItems = recorder != nullptr;
}

std::string ItemRectsJson(const ItemRecorder& recorder, int frame, int originX, int originY, bool focused) {
    const auto box = [&](ImVec2 a, ImVec2 b) {
        return nlohmann::json::array({a.x + originX, a.y + originY, b.x + originX, b.y + originY});
    };
    nlohmann::json items = nlohmann::json::array();
    for (const ItemRect& item : recorder.items) {
        items.push_back({{"id", item.id},
                         {"rect", box(item.min, item.max)},
                         {"clip", box(item.clipMin, item.clipMax)},
                         {"disabled", item.disabled},
                         {"hidden", item.hidden},
                         {"hovered", item.hovered},
                         {"window", item.window},
                         {"label", item.label},
                         {"text", item.text},
                         {"path", item.path}});
    }
    const nlohmann::json document = {
        {"frame", frame}, {"origin", {originX, originY}}, {"focused", focused}, {"items", items}};
    // A label or edited text may hold bytes that are not valid UTF-8, on which dump throws by
    // default; here they are replaced.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace Platform

namespace {

// A child window or pop-up is submitted inside its parent, whose id stack still holds what led
// to it.
void AppendWindowPath(const ImGuiWindow* window, std::vector<ImGuiID>& path, int depth = 0) {
    constexpr ImGuiWindowFlags kNested = ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup;
    // The parent goes first so that the path reads from the outermost window inwards; the depth
    // limit bounds the recursion.
    if (window->ParentWindow != nullptr && (window->Flags & kNested) != 0 && depth < 16)
        AppendWindowPath(window->ParentWindow, path, depth + 1);
    unsigned popupId = 0;
    // ImGui puts a pop-up's id into its window name in hex, so "##Popup_0000002a" yields 42.
    if ((window->Flags & ImGuiWindowFlags_Popup) != 0 && std::sscanf(window->Name, "##Popup_%08x", &popupId) == 1)
        path.push_back(popupId);
    path.insert(path.end(), window->IDStack.begin(), window->IDStack.end());
}

}  // namespace

// Dear ImGui's test-engine hooks: called only while ImGuiContext::TestEngineHookItems is set,
// which StartItemRecording does with its recorder in ImGuiContext::TestEngine.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext* context, ImGuiID id, const ImRect& bb,
                                 const ImGuiLastItemData* itemData) {
    auto* recorder = static_cast<Platform::ItemRecorder*>(context->TestEngine);
    if (recorder == nullptr || id == 0) return;
    Platform::ItemRect item;
    item.id = id;
    const ImRect rect = itemData != nullptr ? itemData->Rect : bb;
    item.min = rect.Min;
    item.max = rect.Max;
    if (const ImGuiWindow* window = context->CurrentWindow) {
        item.clipMin = window->ClipRect.Min;
        item.clipMax = window->ClipRect.Max;
        item.window = window->Name;
        AppendWindowPath(window, item.path);
        for (const ImGuiWindow* w = window; w != nullptr && !item.hidden; w = w->ParentWindow) item.hidden = w->Hidden;
        // The rectangle alone is not enough, since another window may cover it: the item's window
        // must also be the hovered one or an ancestor of it.
        if (rect.Contains(context->IO.MousePos))
            for (const ImGuiWindow* w = context->HoveredWindow; w != nullptr && !item.hovered; w = w->ParentWindow)
                item.hovered = w == window;
    }
    item.path.push_back(id);
    const ImGuiItemFlags flags = itemData != nullptr ? itemData->ItemFlags : context->CurrentItemFlags;
    item.disabled = (flags & ImGuiItemFlags_Disabled) != 0;
    recorder->items.push_back(std::move(item));
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* context, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
    auto* recorder = static_cast<Platform::ItemRecorder*>(context->TestEngine);
    if (recorder == nullptr || label == nullptr) return;
    // The widget reports its label right after adding the item.
    for (auto it = recorder->items.rbegin(); it != recorder->items.rend() && it - recorder->items.rbegin() < 4; ++it) {
        // Searching back from the newest entry gives the label to the latest item when an id
        // occurs twice in a frame.
        if (it->id == id) {
            it->label = label;
            const ImGuiInputTextState& edited = context->InputTextState;
            // ImGui shares one text state between its fields, hence the id check; the size check
            // keeps the copy inside the buffer.
            if (edited.ID == id && edited.TextLen > 0 && edited.TextA.Size >= edited.TextLen)
                it->text.assign(edited.TextA.Data, static_cast<size_t>(edited.TextLen));
            return;
        }
    }
}

// With its test engine enabled, ImGui refers to this hook and the next, so both need a definition
// to link.
void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
