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

// chain null: the route's own modifiers; panelFlags null: the route's editor state.
void DrawModifierEditorWindow(Route& route, std::string_view idSuffix, std::vector<Korvane::Modifier>* chain,
                              EditorPanelUiState* panelFlags, std::string_view nameSuffix,
                              std::string_view vstInstanceId, bool allowGlobalScale, int previewMode,
                              uint64_t previewPortId);

// The open editors of the chains on one side of a route (its inputs or its outputs).
void DrawPortModifierEditors(Route& route, const std::vector<uint64_t>& portIds, PortModifierMap& chains,
                             std::unordered_map<uint64_t, EditorPanelUiState>& panels, int previewMode,
                             const char* directionKey, std::string_view idPrefix);
