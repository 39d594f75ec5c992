#include "windows/ModifierEditor.h"

void DrawModifierEditorWindow(Route&, std::string_view, std::vector<Korvane::Modifier>*, EditorPanelUiState*,
                              std::string_view, std::string_view, bool, int, uint64_t) {}

void DrawPortModifierEditors(Route&, const std::vector<uint64_t>&, PortModifierMap&,
                             std::unordered_map<uint64_t, EditorPanelUiState>&, int, const char*,
                             std::string_view) {}
