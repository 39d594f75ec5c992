/*
 * Notes pointer motion in the batch and refuses a button press that follows it.
 */
#include "platform/window/InputBatch.h"

namespace Platform {

bool TakeIntoBatch(InputBatch& batch, const SDL_Event& event) {
    if (event.type == SDL_MOUSEBUTTONDOWN && batch.pointerMoved) return false;
    if (event.type == SDL_MOUSEMOTION) batch.pointerMoved = true;
    return true;
}

}  // namespace Platform
