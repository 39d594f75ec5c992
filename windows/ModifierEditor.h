// The modifier chain editor: one window per chain (a route's own chain, one of its ports' chains,
// or a running plug-in instance's chain) with presets, add/duplicate/remove/reorder, and a section
// per modifier with its filter and its settings. Edits go into the chain in place. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/shaping/Records.h"
#include "formats/EditorState.h"
#include "ui/SelectionPopup.h"

// chain null: the route's own modifiers; panelFlags null: the route's editor state.
void DrawModifierEditorWindow(Route& route, std::string_view idSuffix, std::vector<Korvane::Modifier>* chain,
                              EditorPanelUiState* panelFlags, std::string_view nameSuffix,
                              std::string_view vstInstanceId, bool allowGlobalScale, int previewMode,
                              uint64_t previewPortId);

// The open editors of the chains on one side of a route (its inputs or its outputs). A port without
// a chain gets one in `chains` only once its editor adds a modifier.
void DrawPortModifierEditors(Route& route, const std::vector<uint64_t>& portIds, PortModifierMap& chains,
                             std::unordered_map<uint64_t, EditorPanelUiState>& panels, int previewMode,
                             const char* directionKey, std::string_view idPrefix);

// ---- shared by every chain editor

// Settings copied from one modifier, pasted into another of any chain; valid after the first copy.
Korvane::Modifier& ModifierClipboard();
extern bool ModifierClipboardValid;
// The plug-in instance whose chain editor had focus last; empty when the last one was not.
extern std::string FocusedVstInstanceId;

// The seven modifier types in picker order: label, value (the type code) and glyph.
std::vector<FilteredPopupItem> BuildModifierTypeItems();

// A change of the chain's structure asked for while its sections are drawn. It is applied after
// the last section, finding the modifier by id, so no section reads a moved or freed record.
enum class ModifierChainEditKind { Remove, MoveUp, MoveDown, Duplicate, AddAfter, Paste, Reset };
struct ModifierChainEdit {
    ModifierChainEditKind kind = ModifierChainEditKind::Remove;
    uint64_t modifierId = 0;
    Korvane::ModifierType type = Korvane::ModifierType::VelocityCurve;  // AddAfter
};
// Nothing when the modifier is no longer in the chain. New modifiers get the smallest free number.
void ApplyModifierChainEdit(std::vector<Korvane::Modifier>& chain, const ModifierChainEdit& edit);
// The smallest number from 1 that no modifier of the chain has.
uint32_t FreeModifierNumber(const std::vector<Korvane::Modifier>& chain);
