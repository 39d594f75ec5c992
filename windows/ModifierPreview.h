// The modifier preview window: one large read-only curve of the whole path an event takes up to
// the end of a chain (input port chain, route chain, output port chain). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/runtime/UiRings.h"
#include "engine/shaping/Records.h"

// previewMode 0: input port previewPortId's chain; 1: a route's (or plug-in instance's) own chain;
// 2: output port previewPortId's chain. Draws nothing while visible is false.
void DrawModifierPreviewWindow(const Route& route, const std::string& idSuffix,
                               const std::vector<Korvane::Modifier>& chain, bool& visible, int previewMode,
                               uint64_t previewPortId);

// The message type each preview shows, by its id suffix: 0 velocity, 1 control change, 2 aftertouch.
// Kept for the run, not saved.
extern std::unordered_map<std::string, int> PreviewDisplayTypes;

// The chain a preview plots, as copies, with the note it runs for (255: none) and the input port
// whose chain leads it (all bits set: none). notes: the recent routed notes, oldest first.
struct ModifierPreviewPath {
    std::vector<Korvane::Modifier> chain;
    uint8_t note = 255;
    uint64_t sourcePortId = kNoId;
};
ModifierPreviewPath BuildModifierPreviewPath(const Route& route, const std::vector<Korvane::Modifier>& chain,
                                             int previewMode, uint64_t previewPortId,
                                             const std::vector<VisualizerNoteEvent>& notes);
