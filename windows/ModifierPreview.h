// The modifier preview window: one large read-only curve of the whole path an event takes up to
// the end of a chain (input port chain, route chain, output port chain). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/shaping/Records.h"

// previewMode 0: input port previewPortId's chain; 1: a route's (or plug-in instance's) own chain;
// 2: output port previewPortId's chain. Draws nothing while visible is false.
void DrawModifierPreviewWindow(const Route& route, const std::string& idSuffix, const std::vector<Korvane::Modifier>& chain,
                               bool& visible, int previewMode, uint64_t previewPortId);
