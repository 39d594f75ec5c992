/*
 * Looks up a finished picture by hash and, if it is missing, renders it on the CPU into ImGui's
 * font atlas. DrawCached mixes the subpixel position and draw flags into the caller's key, then
 * asks CacheFor for the current context's images. A hit only adds a quad. A miss first makes room
 * with DropUnused, reserves a rectangle, runs the callback into a scratch list, has Rasterise turn
 * those triangles into pixels, and copies them into the atlas. The image lists live in one static
 * vector without a lock, so calls must stay on one thread.
 */
#include "ui/CachedDrawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "imgui_internal.h"

namespace {

struct CachedImage {
    uint64_t key = 0;  // the caller's key with the origin's fraction of a pixel
    ImFontAtlasRectId rect = ImFontAtlasRectId_Invalid;
    int width = 0, height = 0;
    int left = 0, top = 0;  // the image's corner from the origin's whole pixel
    int lastFrame = 0;
};

// The images of one context's atlas; a cleared atlas (its builder made anew) starts them afresh,
// since the rectangles' ids belong to it. A context's images go with it.
struct Cache {
    ImGuiContext* context = nullptr;
    ImFontAtlas* atlas = nullptr;
    void* builder = nullptr;
    std::vector<CachedImage> images;
};

// References into this vector last only until a context is added or forgotten, since either can
// move its elements.
std::vector<Cache>& Caches() {
    static std::vector<Cache> caches;
    return caches;
}

constexpr int kLargest = 160;  // pixels across; larger drawings are drawn directly
constexpr size_t kMost = 256;  // images kept; the least recently used leaves first
constexpr int kUnusedFrames = 600;

// Runs as the context's shutdown hook. Without it, a later context allocated at the same address
// would match the dead one's entry and inherit its rectangle ids.
void ForgetContext(ImGuiContext* context, ImGuiContextHook*) {
    std::vector<Cache>& caches = Caches();
    caches.erase(
        std::remove_if(caches.begin(), caches.end(), [context](const Cache& c) { return c.context == context; }),
        caches.end());
}

Cache& CacheFor(ImFontAtlas* atlas) {
    std::vector<Cache>& caches = Caches();
    ImGuiContext* context = ImGui::GetCurrentContext();
    auto found = std::find_if(caches.begin(), caches.end(), [context](const Cache& c) { return c.context == context; });
    if (found == caches.end()) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = ForgetContext;
        ImGui::AddContextHook(context, &hook);
        caches.push_back(Cache{context, nullptr, nullptr, {}});
        found = caches.end() - 1;
    }
    // The builder is compared as well as the atlas because a cleared atlas keeps its address. The
    // old ids mean nothing to the new builder, so the images are dropped without RemoveCustomRect.
    if (found->atlas != atlas || found->builder != atlas->Builder) {
        found->images.clear();
        found->atlas = atlas;
        found->builder = atlas->Builder;
    }
    return *found;
}

// The rectangle is given back before the erase because its id is stored in the entry. Later
// indexes shift down by one, and iterators into the images become invalid.
void Forget(Cache& cache, size_t index) {
    cache.atlas->RemoveCustomRect(cache.images[index].rect);
    cache.images.erase(cache.images.begin() + static_cast<std::ptrdiff_t>(index));
}

// Called only on a miss, so stale images stay while every lookup hits. An image last used in frame
// 100 survives a miss in frame 700 and leaves at one in frame 701.
void DropUnused(Cache& cache, int frame) {
    // Walking backwards keeps the indexes still to be visited valid after an erase.
    for (size_t i = cache.images.size(); i-- > 0;)
        if (frame - cache.images[i].lastFrame > kUnusedFrames) Forget(cache, i);
    // At 256 images one leaves, so the image about to be added brings the count back to 256 at
    // most.
    if (cache.images.size() < kMost) return;
    const auto oldest =
        std::min_element(cache.images.begin(), cache.images.end(),
                         [](const CachedImage& a, const CachedImage& b) { return a.lastFrame < b.lastFrame; });
    Forget(cache, static_cast<size_t>(oldest - cache.images.begin()));
}

// The atlas's colour at uv, sampled as the OpenGL back end samples it (bilinear).
std::array<float, 4> Sample(const ImTextureData& texture, ImVec2 uv) {
    // Texel centres lie at half coordinates, hence the 0.5. In a 512 wide atlas, u = 10.5/512
    // gives fx = 10 and texel 10 alone, while u = 11/512 gives 10.5, an equal mix of texels 10 and
    // 11.
    const float fx = uv.x * static_cast<float>(texture.Width) - 0.5f;
    const float fy = uv.y * static_cast<float>(texture.Height) - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
    auto texel = [&](int x, int y, int c) {
        // Neighbours beyond the border repeat the edge texel, which also keeps the read inside the
        // pixel buffer.
        x = std::clamp(x, 0, texture.Width - 1);
        y = std::clamp(y, 0, texture.Height - 1);
        return texture.Pixels[(y * texture.Width + x) * 4 + c] / 255.0f;
    };
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c) {
        const float top = texel(x0, y0, c) * (1 - tx) + texel(x0 + 1, y0, c) * tx;
        const float bottom = texel(x0, y0 + 1, c) * (1 - tx) + texel(x0 + 1, y0 + 1, c) * tx;
        out[static_cast<size_t>(c)] = top * (1 - ty) + bottom * ty;
    }
    return out;
}

// Rasterises list's triangles as the GPU does (pixel centres, vertex colour times the atlas's,
// alpha blending) over transparency and returns straight-alpha RGBA bytes: blended over any
// background, the image gives what the triangles would have given.
std::vector<unsigned char> Rasterise(const ImDrawList& list, const ImTextureData& atlas, int width, int height) {
    std::vector<std::array<float, 4>> premultiplied(static_cast<size_t>(width * height), {0, 0, 0, 0});
    // A command's own texture and clip rectangle are not consulted: triangles are sampled from the
    // atlas and bounded only by the image, so the callback must draw with the atlas's texture.
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
            const ImDrawVert* v[3];
            for (int k = 0; k < 3; ++k) v[k] = &list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i + k]];
            // Twice the signed area. Its sign follows the winding, and dividing the edge values by
            // it makes the weights positive inside for both windings.
            const float area = (v[1]->pos.x - v[0]->pos.x) * (v[2]->pos.y - v[0]->pos.y) -
                               (v[2]->pos.x - v[0]->pos.x) * (v[1]->pos.y - v[0]->pos.y);
            // A triangle without area covers no pixel and would make the weights divide by zero.
            if (std::abs(area) < 1e-12f) continue;
            const int x0 = std::max(0, static_cast<int>(std::floor(std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}))));
            const int y0 = std::max(0, static_cast<int>(std::floor(std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}))));
            const int x1 =
                std::min(width, static_cast<int>(std::ceil(std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}))));
            const int y1 =
                std::min(height, static_cast<int>(std::ceil(std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}))));
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
                    auto edge = [&](const ImDrawVert* a, const ImDrawVert* b) {
                        return ((b->pos.x - a->pos.x) * (py - a->pos.y) - (px - a->pos.x) * (b->pos.y - a->pos.y)) /
                               area;
                    };
                    const float w0 = edge(v[1], v[2]), w1 = edge(v[2], v[0]), w2 = edge(v[0], v[1]);
                    if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                    const ImVec2 uv(w0 * v[0]->uv.x + w1 * v[1]->uv.x + w2 * v[2]->uv.x,
                                    w0 * v[0]->uv.y + w1 * v[1]->uv.y + w2 * v[2]->uv.y);
                    const std::array<float, 4> texel = Sample(atlas, uv);
                    float rgba[4];
                    for (int c = 0; c < 4; ++c) {
                        const int shift = c * 8;
                        rgba[c] = (w0 * static_cast<float>((v[0]->col >> shift) & 0xFF) +
                                   w1 * static_cast<float>((v[1]->col >> shift) & 0xFF) +
                                   w2 * static_cast<float>((v[2]->col >> shift) & 0xFF)) /
                                  255.0f * texel[static_cast<size_t>(c)];
                    }
                    std::array<float, 4>& dst = premultiplied[static_cast<size_t>(y * width + x)];
                    // Colour is accumulated multiplied by alpha. White at alpha 0.5 drawn twice
                    // gives 0.5, then 0.5 + 0.5 * 0.5 = 0.75, in both colour and alpha.
                    for (int c = 0; c < 3; ++c) dst[c] = rgba[c] * rgba[3] + dst[c] * (1.0f - rgba[3]);
                    dst[3] = rgba[3] + dst[3] * (1.0f - rgba[3]);
                }
            }
        }
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(width * height * 4));
    for (size_t i = 0; i < premultiplied.size(); ++i) {
        const float a = premultiplied[i][3];
        for (int c = 0; c < 3; ++c) {
            // Dividing by alpha undoes the multiplication: 0.75 / 0.75 restores full white, stored
            // with alpha 191. Untouched pixels have alpha 0 and become black instead of dividing
            // by zero.
            const float straight = a > 0.0f ? std::clamp(premultiplied[i][c] / a, 0.0f, 1.0f) : 0.0f;
            bytes[i * 4 + c] = static_cast<unsigned char>(std::lround(straight * 255.0f));
        }
        bytes[i * 4 + 3] = static_cast<unsigned char>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f));
    }
    return bytes;
}

}  // namespace

// Feeding values in a different order gives a different key, and a size of zero returns the hash
// unchanged.
uint64_t HashInto(uint64_t hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
    return hash;
}

void DrawCached(ImDrawList* target, ImVec2 origin, float extent, uint64_t key,
                const std::function<void(ImDrawList*, ImVec2 origin)>& draw) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    // The extra pixel leaves room for the origin's fraction. An extent of 10.3 gives half = 12 and
    // an image 25 pixels across; an extent of up to 78 still fits kLargest.
    const int half = static_cast<int>(std::ceil(extent)) + 1;
    ImTextureData* texture = atlas->TexData;
    if (texture == nullptr || texture->Format != ImTextureFormat_RGBA32 || texture->Pixels == nullptr ||
        (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasTextures) == 0 || scale.x != 1.0f ||
        scale.y != 1.0f || 2 * half + 1 > kLargest || !(extent > 0.0f)) {
        draw(target, origin);
        return;
    }
    // Floor, not truncation, keeps the fraction in 0 to 1 for negative origins too: -3.25 splits
    // into -4 and 0.75.
    const ImVec2 whole(std::floor(origin.x), std::floor(origin.y));
    const ImVec2 fraction(origin.x - whole.x, origin.y - whole.y);
    // The fraction is compared bit for bit, so each distinct subpixel offset gets its own image.
    // The flags belong in the key because they switch anti-aliasing and so change the triangles.
    key = HashInto(HashInto(key, fraction), target->Flags);
    Cache& cache = CacheFor(atlas);
    const int frame = ImGui::GetFrameCount();
    ImFontAtlasRect where;
    auto found =
        std::find_if(cache.images.begin(), cache.images.end(), [&](const CachedImage& i) { return i.key == key; });
    // Besides checking that the rectangle still exists, this fills where with its current place
    // and uv, which the quad below needs on a hit.
    if (found != cache.images.end() &&
        (!atlas->GetCustomRect(found->rect, &where) || where.w != found->width || where.h != found->height)) {
        cache.images.erase(found);
        found = cache.images.end();
    }
    if (found == cache.images.end()) {
        DropUnused(cache, frame);
        CachedImage image;
        image.key = key;
        image.width = image.height = 2 * half + 1;
        image.left = image.top = -half;
        image.rect = atlas->AddCustomRect(image.width, image.height, &where);
        texture = atlas->TexData;  // adding may have grown the atlas
        if (image.rect == ImFontAtlasRectId_Invalid || texture->Pixels == nullptr) {
            // Nothing is kept here, so the next call with this key tries the atlas again.
            draw(target, origin);
            return;
        }
        ImDrawList scratch(target->_Data);
        scratch._ResetForNewFrame();
        // Must follow the reset, which puts the shared data's initial flags back.
        scratch.Flags = target->Flags;
        scratch.PushClipRect(ImVec2(0, 0), ImVec2(static_cast<float>(image.width), static_cast<float>(image.height)));
        scratch.PushTexture(atlas->TexRef);
        // The origin sits at the image's middle pixel plus its fraction, so the subpixel position
        // is baked into the pixels.
        draw(&scratch, ImVec2(static_cast<float>(half) + fraction.x, static_cast<float>(half) + fraction.y));
        const std::vector<unsigned char> pixels = Rasterise(scratch, *texture, image.width, image.height);
        // Copied row by row because the atlas's rows are longer than the image's.
        for (int y = 0; y < image.height; ++y)
            std::copy_n(pixels.data() + y * image.width * 4, image.width * 4,
                        static_cast<unsigned char*>(texture->GetPixelsAt(where.x, where.y + y)));
        ImFontAtlasTextureBlockQueueUpload(atlas, texture, where.x, where.y, where.w, where.h);
        cache.images.push_back(image);
        found = cache.images.end() - 1;
    }
    // Set for new images as well; left at 0, a new image would be the first to be evicted.
    found->lastFrame = frame;
    // The corner lies on a whole pixel, so texels map one to one and sampling does not blur. For
    // origin 100.25 and half 12 the corner is 88, and the baked 12.25 lands on 100.25 again.
    const ImVec2 min(whole.x + static_cast<float>(found->left), whole.y + static_cast<float>(found->top));
    target->AddImage(atlas->TexRef, min,
                     ImVec2(min.x + static_cast<float>(found->width), min.y + static_cast<float>(found->height)),
                     where.uv0, where.uv1);
}
