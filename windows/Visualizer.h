// The visualizer window: for one route or all, the keyboard of the sounding notes, a live strip of
// the last half second's note-ons before and after the route, the two velocity histograms since
// the last reset with their averages, and the recent note events. It reads the event intake's
// stores; only its reset empties them. UI thread only.
#pragma once

#include <array>
#include <cstdint>

#include "imgui.h"
#include "windows/EventIntake.h"

void DrawVisualizerWindow();

// Vertical gradient from the colour lifted towards the text colour to the colour sunk towards
// the backdrop; no outline.
void DrawHistogramBar(ImDrawList* drawList, ImVec2 min, ImVec2 max, ImVec4 color);
// Backdrop, the grid every 16 velocities (64 stronger), edge fades and the 0, 64, 127 labels.
void DrawPlotBackground(ImDrawList* drawList, ImVec2 min, ImVec2 max);
// Mean velocity after dropping trunc(fraction * count) samples at each end (fraction kept to
// 0..0.49); 0 for an empty histogram.
double TrimmedMeanVelocity(const VelocityHistogram& histogram, double fraction);
// The value that fills the plot height: the largest of 127 and every bin of both.
float HistogramScale(const std::array<float, 128>& a, const std::array<float, 128>& b);
// The bar of bin v in a plot of width W and height 80 at (x0, y0); empty (min == max) for an
// empty bin.
struct BarRect {
    ImVec2 min;
    ImVec2 max;
};
BarRect HistogramBarRect(int v, float bin, float maxValue, float x0, float y0, float width);
void DrawVelocityHistogram(float& maxValue, const std::array<float, 128>& bins, ImVec4 color);
