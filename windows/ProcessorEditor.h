// The arpeggiator editor: one window per processor with presets, filters, the controls grid,
// scale mode and the step editor. Edits go into the processor's settings in place. UI thread only.
#pragma once

#include <string_view>

#include "engine/shaping/Records.h"

void DrawProcessorEditorWindow(const Route& route, Korvane::Processor& processor, std::string_view idText,
                               bool* open, bool allowGlobalScale);
