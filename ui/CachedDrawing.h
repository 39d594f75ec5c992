// Drawings that come out the same frame after frame (a knob's face in one state) kept as pixels in
// the font atlas and drawn as one textured quad. On a software GL renderer every anti-aliased
// circle costs its many thin triangles each frame; the quad costs two and shares the text's
// texture, so it adds no draw call. UI thread.
#pragma once

#include <cstdint>
#include <functional>

#include "imgui.h"

// Draws what draw would draw around origin, no farther than extent from it, into target: from
// the cache when a drawing of the same key at the same fraction of a pixel was kept, else drawn
// once into the atlas and kept. key names everything the drawing depends on besides its place
// (sizes, colours, state). Where the atlas cannot keep it (no colour texture, a scaled
// framebuffer, too large) draw draws into target directly.
void DrawCached(ImDrawList* target, ImVec2 origin, float extent, uint64_t key,
                const std::function<void(ImDrawList*, ImVec2 origin)>& draw);

// A key's running hash (FNV-1a) over the bytes of a value.
uint64_t HashInto(uint64_t hash, const void* data, size_t size);
template <class T>
uint64_t HashInto(uint64_t hash, const T& value) {
    return HashInto(hash, &value, sizeof value);
}
constexpr uint64_t kHashStart = 1469598103934665603ULL;
