// The arpeggiator editor: one window per processor with presets, filters, the controls grid,
// scale mode and the step editor. Edits go into the processor's settings in place. UI thread only.
#pragma once

#include <string_view>

#include "engine/shaping/Records.h"

void DrawProcessorEditorWindow(const Route& route, Korvane::Processor& processor, std::string_view idText, bool* open,
                               bool allowGlobalScale);

// One clipboard for every arpeggiator editor, of routes and of plug-in instances alike; Paste stays
// disabled until the first Copy.
extern Korvane::ArpeggiatorSettings ProcessorClipboard;
extern bool ProcessorClipboardFilled;

// The toolbar row: load, save, presets folder, copy, paste, initialise.
void DrawArpeggiatorPresetToolbar(Korvane::ArpeggiatorSettings& settings, std::string_view idText);
// Re-lists the arpeggiator presets for the load picker and clears ArpeggiatorPresetListStale.
void RefreshArpeggiatorPresetList();
// The settings' controls grid (pattern, playback, timing, humanise); a step count outside
// 1 .. 128 is repaired first.
void DrawArpeggiatorControls(Korvane::ArpeggiatorSettings& settings);
