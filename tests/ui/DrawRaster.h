// A small software rasteriser of ImGui draw lists for look tests: triangles sampled at pixel
// centres, their colour times the texture's (bilinear, as the OpenGL back end samples it: shapes
// sample the atlas's white texel, anti-aliased lines of whole widths its baked line profiles),
// straight alpha blending as the back end sets it up, and the commands' clip rectangles. Text is
// not drawn.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "imgui.h"

// The texture's colour at uv, 0..1 (RGBA; white without pixels on the CPU side).
inline std::array<float, 4> SampleTexture(const ImTextureData* texture, ImVec2 uv) {
    if (texture == nullptr || texture->Pixels == nullptr) return {1, 1, 1, 1};
    const float fx = uv.x * static_cast<float>(texture->Width) - 0.5f,
                fy = uv.y * static_cast<float>(texture->Height) - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
    auto texel = [&](int x, int y, int c) {
        x = std::clamp(x, 0, texture->Width - 1);
        y = std::clamp(y, 0, texture->Height - 1);
        const unsigned char* p = texture->Pixels + (y * texture->Width + x) * texture->BytesPerPixel;
        if (texture->BytesPerPixel == 1) return c == 3 ? p[0] / 255.0f : 1.0f;
        return p[c] / 255.0f;
    };
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c) {
        const float top = texel(x0, y0, c) * (1 - tx) + texel(x0 + 1, y0, c) * tx;
        const float bottom = texel(x0, y0 + 1, c) * (1 - tx) + texel(x0 + 1, y0 + 1, c) * tx;
        out[static_cast<size_t>(c)] = top * (1 - ty) + bottom * ty;
    }
    return out;
}

struct RasterImage {
    int width = 0, height = 0;
    std::vector<std::array<float, 3>> pixels;  // RGB 0..1
};

// Draws list over what image holds.
inline void RasteriseOnto(RasterImage& image, const ImDrawList& list) {
    const int width = image.width, height = image.height;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        if (cmd.UserCallback != nullptr) continue;
        for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
            const ImDrawVert* v[3];
            for (int k = 0; k < 3; ++k) v[k] = &list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i + k]];
            const float area = (v[1]->pos.x - v[0]->pos.x) * (v[2]->pos.y - v[0]->pos.y) -
                               (v[2]->pos.x - v[0]->pos.x) * (v[1]->pos.y - v[0]->pos.y);
            if (std::abs(area) < 1e-12f) continue;
            const float x0 = std::max({std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}), cmd.ClipRect.x, 0.0f});
            const float y0 = std::max({std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}), cmd.ClipRect.y, 0.0f});
            const float x1 = std::min(
                {std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}), cmd.ClipRect.z, static_cast<float>(width)});
            const float y1 = std::min(
                {std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}), cmd.ClipRect.w, static_cast<float>(height)});
            for (int y = static_cast<int>(std::floor(y0)); y < static_cast<int>(std::ceil(y1)); ++y) {
                for (int x = static_cast<int>(std::floor(x0)); x < static_cast<int>(std::ceil(x1)); ++x) {
                    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
                    auto edge = [&](const ImDrawVert* a, const ImDrawVert* b) {
                        return ((b->pos.x - a->pos.x) * (py - a->pos.y) - (px - a->pos.x) * (b->pos.y - a->pos.y)) /
                               area;
                    };
                    const float w0 = edge(v[1], v[2]), w1 = edge(v[2], v[0]), w2 = edge(v[0], v[1]);
                    if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                    float rgba[4] = {};
                    for (int c = 0; c < 4; ++c) {
                        const int shift = c * 8;
                        rgba[c] = (w0 * static_cast<float>((v[0]->col >> shift) & 0xFF) +
                                   w1 * static_cast<float>((v[1]->col >> shift) & 0xFF) +
                                   w2 * static_cast<float>((v[2]->col >> shift) & 0xFF)) /
                                  255.0f;
                    }
                    const ImVec2 uv(w0 * v[0]->uv.x + w1 * v[1]->uv.x + w2 * v[2]->uv.x,
                                    w0 * v[0]->uv.y + w1 * v[1]->uv.y + w2 * v[2]->uv.y);
                    const std::array<float, 4> texel = SampleTexture(cmd.TexRef._TexData, uv);
                    for (int c = 0; c < 4; ++c) rgba[c] *= texel[static_cast<size_t>(c)];
                    std::array<float, 3>& dst = image.pixels[static_cast<size_t>(y * width + x)];
                    for (int c = 0; c < 3; ++c) dst[c] = rgba[c] * rgba[3] + dst[c] * (1.0f - rgba[3]);
                }
            }
        }
    }
}

inline RasterImage RasteriseDrawList(const ImDrawList& list, int width, int height, ImVec4 background) {
    RasterImage image{width, height, {}};
    image.pixels.assign(static_cast<size_t>(width * height), {background.x, background.y, background.z});
    RasteriseOnto(image, list);
    return image;
}

// Every list of the frame in turn, as the back end draws them.
inline RasterImage RasteriseDrawData(const ImDrawData& data, int width, int height, ImVec4 background) {
    RasterImage image{width, height, {}};
    image.pixels.assign(static_cast<size_t>(width * height), {background.x, background.y, background.z});
    for (const ImDrawList* list : data.CmdLists) RasteriseOnto(image, *list);
    return image;
}

struct RasterDifference {
    int largest = 0;     // the largest difference of one channel, in 8-bit levels
    int pixelsOver = 0;  // pixels with a channel differing by more than the given levels
};

inline RasterDifference CompareRasters(const RasterImage& a, const RasterImage& b, int levels) {
    RasterDifference difference;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        int worst = 0;
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, static_cast<int>(std::lround(std::abs(a.pixels[i][c] - b.pixels[i][c]) * 255.0f)));
        difference.largest = std::max(difference.largest, worst);
        if (worst > levels) ++difference.pixelsOver;
    }
    return difference;
}
