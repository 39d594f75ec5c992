/*
 * Draws the scale pickers and the keyboard, and keeps three copies of the twelve-bit mask in step:
 * the engine's word, the low bits of the key mask, and the value last synced. Each frame pulls
 * before it pushes; in the other order, stale key bits would overwrite a mask changed elsewhere.
 */
#include "windows/GlobalScale.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "engine/runtime/EngineWords.h"
#include "engine/shaping/Scales.h"
#include "formats/EditorState.h"
#include "imgui.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/KeyMaskEditor.h"
#include "ui/Knobs.h"
#include "ui/Pickers.h"
#include "ui/TextHelpers.h"
#include "windows/DefaultLayout.h"

KeyMask GlobalScaleKeyMask{~0ull, ~0ull, 0, 11};
uint16_t GlobalScaleMaskSynced = 0x0FFF;

namespace {

constexpr uint64_t kNoRouteGlows = ~0ull - 1;

void CopyMaskIntoKeys(uint16_t mask) {
    // Replaces the low twelve bits and keeps the other 52. Pitch classes 0, 2, 4, 5, 7, 9 and 11,
    // for instance, arrive as 0xAB5.
    GlobalScaleKeyMask.m0 = (GlobalScaleKeyMask.m0 & ~uint64_t{0xFFF}) | (mask & 0xFFFu);
    GlobalScaleKeyMask.min = 0;
    GlobalScaleKeyMask.max = 11;
    GlobalScaleMaskSynced = mask;
}

void DrawGlobalScaleContents() {
    EditorState& s = CurrentEditorState;
    DrawTitleBarHelpIcon("window.global_scale_help");
    PullGlobalScaleMask();

    const std::string lockGlyph = IconText(s.globalScaleLocked ? 0xF023 : 0xF3C1);
    const std::string lockLabel = std::string(Tr("global_scale.lock_label")) + "##global_scale_lock";
    KnobButtonLook look;
    look.highlighted = s.globalScaleLocked;
    if (DrawKnobButton(lockLabel.c_str(), lockGlyph.c_str(), KnobSize::Small, look))
        s.globalScaleLocked = !s.globalScaleLocked;
    ImGui::SetItemTooltip("%s", Tr(s.globalScaleLocked ? "global_scale.locked" : "global_scale.unlocked"));
    ImGui::SameLine(0.0f, -1.0f);

    uint8_t root = std::min<uint8_t>(s.globalScaleRoot, 11);
    if (DrawGlobalScaleRootPicker(root)) ApplyGlobalScale(root, s.globalScaleType);
    // A root above 11 from a file is used as 11.
    root = std::min<uint8_t>(s.globalScaleRoot, 11);
    GlobalScaleRoot.store(root, std::memory_order_relaxed);
    ImGui::SameLine(0.0f, -1.0f);
    uint8_t type = s.globalScaleType;
    if (DrawGlobalScaleTypePicker(root, type, GlobalScaleMask.load(std::memory_order_relaxed)))
        ApplyGlobalScale(root, type);

    DrawSpacedSeparator();
    if (ImGui::BeginChild("GlobalScaleContent", ImVec2(0, 0), 0, ImGuiWindowFlags_NoBackground)) {
        DrawKeyMaskEditor(GlobalScaleKeyMask, kNoRouteGlows, true, true, 48, 83, true, root);
        // Pushing right after the keyboard is drawn makes the next pull find equal masks, so it
        // does not undo the click.
        PushGlobalScaleMask();
    }
    ImGui::EndChild();
}

}  // namespace

void PullGlobalScaleMask() {
    const uint16_t mask = GlobalScaleMask.load(std::memory_order_relaxed) & 0xFFF;
    if (mask != GlobalScaleMaskSynced) CopyMaskIntoKeys(mask);
}

void ApplyGlobalScale(uint8_t root, uint8_t type) {
    // The editor state keeps root and type as given; the limit of 119 applies just to the mask
    // lookup, so a type of 200 stays stored as 200.
    CurrentEditorState.globalScaleRoot = root;
    CurrentEditorState.globalScaleType = type;
    const uint16_t mask = Korvane::ScaleMaskForRoot(root, std::min<uint8_t>(type, 119));
    CopyMaskIntoKeys(mask);
    GlobalScaleMask.store(mask, std::memory_order_relaxed);
}

void PushGlobalScaleMask() {
    const auto mask = static_cast<uint16_t>(GlobalScaleKeyMask.m0 & 0xFFF);
    GlobalScaleMask.store(mask, std::memory_order_relaxed);
    GlobalScaleMaskSynced = mask;
}

void DrawGlobalScaleWindow() {
    DrawMainPartWindow(CurrentEditorState.globalScaleVisible, 0xF001, "window.global_scale", "global_scale",
                       &DrawGlobalScaleContents);
}
