// The global scale window: a root and scale type preset the twelve pitch classes, a keyboard in
// pitch-class mode switches them one by one, and a lock keeps routes presets from replacing them.
// The engine's words (GlobalScaleMask, GlobalScaleRoot) and the window's keyboard follow each
// other both ways. UI thread only.
#pragma once

#include <cstdint>

#include "engine/shaping/Records.h"

// Bits 0..11 of m0 mirror the engine's mask; range 0..11.
extern KeyMask GlobalScaleKeyMask;
// The mask last copied between the engine and the key mask.
extern uint16_t GlobalScaleMaskSynced;

void DrawGlobalScaleWindow();

// An engine mask changed elsewhere (a routes preset, undo) is copied into the key mask.
void PullGlobalScaleMask();
// The key mask's pitch classes become the engine's mask.
void PushGlobalScaleMask();
// A root or type choice: the editor state, the key mask's pitch classes with range 0..11, the
// engine's mask and the synced mask (a type past the table acts as the last one).
void ApplyGlobalScale(uint8_t root, uint8_t type);
