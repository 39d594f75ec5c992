/*
 * Folds a frame's draw data into one 64-bit value and asks for a present when it differs from the
 * value stored by the check before. Pending texture work is tested apart from the digest, because
 * it can exist while the geometry stays the same. Each check stores its value, so it belongs once
 * in each frame, after the draw data is complete.
 */
#include "platform/window/PresentGate.h"

#include <cstring>
#include <initializer_list>

namespace Platform {
namespace {

struct Digest {
    uint64_t h = 0x6A09E667F3BCC908ull;

    void Word(uint64_t w) {
        h ^= w;
        h *= 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    void Bytes(const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            uint64_t w = 0;
            std::memcpy(&w, p + i, 8);
            Word(w);
        }
        uint64_t tail = 0;
        if (size > i) std::memcpy(&tail, p + i, size - i);
        // At most 7 bytes are left over, which on a little-endian machine leaves the top byte free
        // for the size's low byte. Without it, the bytes 1 2 3 and 1 2 3 0 would give the same
        // word.
        Word(tail ^ (static_cast<uint64_t>(size) << 56));
    }
    void Float(float f) {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        Word(bits);
    }
    void Floats(std::initializer_list<float> values) {
        for (float f : values) Float(f);
    }
    void Pointer(const void* p) { Word(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }
};

bool TextureWork(const ImDrawData& drawData) {
    if (drawData.Textures == nullptr) return false;
    for (const ImTextureData* texture : *drawData.Textures)
        if (texture->Status != ImTextureStatus_OK && texture->Status != ImTextureStatus_Destroyed) return true;
    return false;
}

}  // namespace

uint64_t DrawDataFingerprint(const ImDrawData& drawData) {
    Digest d;
    d.Floats({drawData.DisplayPos.x, drawData.DisplayPos.y, drawData.DisplaySize.x, drawData.DisplaySize.y,
              drawData.FramebufferScale.x, drawData.FramebufferScale.y});
    // Counts are hashed too, so that the same commands split differently between lists change the
    // digest.
    d.Word(static_cast<uint64_t>(drawData.CmdLists.Size));
    for (const ImDrawList* list : drawData.CmdLists) {
        d.Bytes(list->VtxBuffer.Data, static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        d.Bytes(list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        d.Word(static_cast<uint64_t>(list->CmdBuffer.Size));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            d.Floats({cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w});
            // Textures count by identity, not by content; changed pixels of an ImTextureData show
            // in its status instead.
            d.Pointer(cmd.TexRef._TexData);
            d.Word(static_cast<uint64_t>(cmd.TexRef._TexID));
            d.Word((static_cast<uint64_t>(cmd.VtxOffset) << 32) | cmd.IdxOffset);
            d.Word(cmd.ElemCount);
            d.Word(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cmd.UserCallback)));
            d.Pointer(cmd.UserCallbackData);
        }
    }
    return d.h;
}

bool FrameNeedsPresent(PresentGate& gate, const ImDrawData& drawData) {
    const uint64_t fingerprint = DrawDataFingerprint(drawData);
    const bool needed = !gate.valid || fingerprint != gate.lastFingerprint || TextureWork(drawData);
    gate.lastFingerprint = fingerprint;
    gate.valid = true;
    return needed;
}

void InvalidatePresentGate(PresentGate& gate) { gate.valid = false; }

}  // namespace Platform
