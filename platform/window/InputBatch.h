// Which queued window events go into the coming frame. A mouse button pressed after the pointer
// moved within the same batch waits for the next frame: ImGui hovers items that allow overlap
// (tabs, overlapping selectables) only from the frame after the pointer reached them, so a press
// in that first frame would be lost. ImGui itself keeps a release after a press for the next frame.
// Pure bookkeeping over SDL events; UI thread.
#pragma once

#include <SDL.h>

namespace Platform {

struct InputBatch {
    bool pointerMoved = false;  // a motion event went into this batch
};

// True when the event goes into this batch (and is noted in it); false when it and every event
// after it wait for the next frame. The first event of a batch is always taken.
bool TakeIntoBatch(InputBatch& batch, const SDL_Event& event);

}  // namespace Platform
