// Whether a frame needs presenting: a frame whose draw data equals the last presented one's shows
// nothing new, and on a software GL driver rasterising it again costs most of the frame. Pure
// bookkeeping over ImGui's draw data (no GL); UI thread.
#pragma once

#include <cstdint>

#include "imgui.h"

namespace Platform {

struct PresentGate {
    uint64_t lastFingerprint = 0;
    bool valid = false;  // false until a frame was presented, and after the window lost its contents
};

// A 64-bit digest of everything the renderer reads: display rectangle and scale, every draw
// list's vertices, indices and commands (clip rectangles, textures, offsets, callbacks).
uint64_t DrawDataFingerprint(const ImDrawData& drawData);

// True when the frame must be drawn and presented: the first frame, a frame after
// InvalidatePresentGate, a frame with a texture still to create, update or destroy, or draw data
// that differs from the last presented frame's. A true answer counts as presented.
bool FrameNeedsPresent(PresentGate& gate, const ImDrawData& drawData);

// The window's contents were lost or are not ours to trust (exposed, resized, shown again, a new
// GL context): the next frame is presented whatever it holds.
void InvalidatePresentGate(PresentGate& gate);

}  // namespace Platform
