// The curve plot of modifier chains: what a chain does to a 0..127 value (note-on velocity,
// control-change value or aftertouch pressure), computed by running the chain itself, with
// draggable points for point-based curves and fading dots for a route's recent events.
// UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/shaping/Records.h"
#include "imgui.h"

struct CurvePlotEntry {
    std::vector<Korvane::Modifier>* chain = nullptr;  // dragged points change it in place
    ImU32 color = 0;
};

struct CurvePointRef {
    int curve = -1;
    int modifier = -1;
    int point = -1;
};

// While locked, a dragged point moves only along the input axis. Starts locked; not saved.
extern bool CurveOutputAxisLocked;
extern CurvePointRef SelectedCurvePoint;

// routeFilter all bits set shows every route's events; note 255 runs the chain for no particular note.
void DrawCurveEditor(std::vector<CurvePlotEntry> curves, uint64_t routeFilter, uint8_t note, bool preview,
                     float margin, bool fillHeight, bool aftertouch, bool controlChange);
