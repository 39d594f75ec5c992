// A small software rasteriser of ImGui draw lists for look tests: solid-colour triangles (the
// texture is taken as white, which is what shapes sample), pixel centres, straight alpha blending
// as the OpenGL back end sets it up, and the commands' clip rectangles. Text is not drawn.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "imgui.h"

struct RasterImage {
    int width = 0, height = 0;
    std::vector<std::array<float, 3>> pixels;  // RGB 0..1
};

inline RasterImage RasteriseDrawList(const ImDrawList& list, int width, int height, ImVec4 background) {
    RasterImage image{width, height, {}};
    image.pixels.assign(static_cast<size_t>(width * height), {background.x, background.y, background.z});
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
            const float x1 = std::min({std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}), cmd.ClipRect.z,
                                       static_cast<float>(width)});
            const float y1 = std::min({std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}), cmd.ClipRect.w,
                                       static_cast<float>(height)});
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
                    std::array<float, 3>& dst = image.pixels[static_cast<size_t>(y * width + x)];
                    for (int c = 0; c < 3; ++c) dst[c] = rgba[c] * rgba[3] + dst[c] * (1.0f - rgba[3]);
                }
            }
        }
    }
    return image;
}

struct RasterDifference {
    int largest = 0;  // the largest difference of one channel, in 8-bit levels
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
