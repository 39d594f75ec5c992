// The curve plot of modifier chains: what a chain does to a 0..127 value (note-on velocity,
// control-change value or aftertouch pressure), computed by running the chain itself, with
// draggable points for point-based curves and fading dots for a route's recent events.
//
// A plot keeps its curve until the chain's content, the note, the plot kind or the plot's side
// changes (compared by value with a copy, not by address). Chains with script modifiers run their
// scripts on the UI thread, in its own script states. A plot of such a chain spends at most the
// frame's script budget (PlotScriptLimits) and carries on in later frames, showing its last whole
// curve meanwhile; EndCurvePlotFrame, once a frame after
// the windows, drops the script states of modifiers that no plot showed in that frame.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/shaping/Records.h"
#include "imgui.h"

struct CurvePlotEntry {
    std::vector<Korvane::Modifier>* chain = nullptr;  // dragged points change it in place
    ImU32 color = 0;
};

// The held point: its place in the frame's curves list, and the modifier it belongs to, since every
// curve editor on screen may plot its own one-modifier chain at the same place.
struct CurvePointRef {
    int curve = -1;
    int modifier = -1;
    int point = -1;
    uint64_t modifierId = 0;
};

// While locked, a dragged point moves only along the input axis. Starts locked; not saved.
extern bool CurveOutputAxisLocked;
extern CurvePointRef SelectedCurvePoint;

// routeFilter all bits set shows every route's events; note 255 runs the chain for no particular note.
void DrawCurveEditor(std::vector<CurvePlotEntry> curves, uint64_t routeFilter, uint8_t note, bool preview, float margin,
                     bool fillHeight, bool aftertouch, bool controlChange);

// ---- the plot's computation (pure, apart from the scripts' own states)

enum class CurvePlotKind : uint8_t { Velocity, ControlChange, Aftertouch };

// The plot square on screen: its left and bottom edges, its side, and the value lo at those edges
// (1 for velocities, 0 otherwise); 127 is at the right and top edges.
struct CurvePlotSquare {
    float left = 0.0f;
    float bottom = 0.0f;
    float side = 0.0f;
    double lo = 1.0;
};

// The chain's output for input x (lo..127): every active modifier's Modifier::Apply in order, on
// the values an event of that kind carries; note 255 = no particular note.
double RunChainForPlot(const std::vector<Korvane::Modifier>& chain, CurvePlotKind kind, uint8_t note, double x);
// Its screen point: (x, output clamped to lo..127) on the square.
ImVec2 EvaluateChainForPlot(const std::vector<Korvane::Modifier>& chain, CurvePlotKind kind, uint8_t note,
                            const CurvePlotSquare& square, double x);

// One point of the curve: true with the point, or false when it may not be computed now.
using CurvePlotEvaluator = std::function<bool(double x, ImVec2& point)>;
// Refines the segment p0..p1 until each vertical step is at most half a pixel or 10 bisections
// deep, appending the points in increasing x and p1 last. False when the evaluator refused a point:
// the list then ends before it.
bool SampleCurveAdaptive(std::vector<ImVec2>& points, double x0, ImVec2 p0, double x1, ImVec2 p1, int depth,
                         const CurvePlotEvaluator& evaluate);
// The whole curve: lo, every integer input up to 127, refined between them.
bool SampleCurve(std::vector<ImVec2>& points, double lo, const CurvePlotEvaluator& evaluate);

// The fading dot of one live event: its alpha (0 when 5 s old or older; 0.65 x styleAlpha when new).
float LiveCurveMarkerAlpha(uint64_t nowMs, int64_t timeMs, float styleAlpha);
// Draws it at (input, output) on the square, lo being the event kind's low end.
void DrawLiveCurveMarker(ImDrawList* drawList, const CurvePlotSquare& square, double input, double output,
                         int64_t timeMs, uint64_t nowMs, double lo, ImU32 color);

// The point a handle drag gives: the mouse clamped onto the square, mapped onto 1..127; the output
// keeps its value while the output axis is locked.
CurvePoint DraggedCurvePoint(CurvePoint point, ImVec2 mouse, const CurvePlotSquare& square, bool outputLocked);

// ---- a plot's points kept between frames

// Whether two chains give the same outputs for every input: modifier for modifier, every field
// equal (floating-point fields bit for bit, so -0 and 0 or two NaNs are told apart as Apply might).
bool SameChainForPlot(const std::vector<Korvane::Modifier>& a, const std::vector<Korvane::Modifier>& b);

// A curve with what it is computed from. Points are relative to the square's bottom-left corner,
// so moving the plot costs nothing; a new side is sampled again (the refinement depends on it).
// A chain with running scripts is sampled over several frames: each frame replays the outputs
// recorded so far and runs the chain for new inputs while the frame's script budget lasts.
struct CurvePlotCache {
    std::vector<Korvane::Modifier> chain;  // a copy: the plotted chain may be changed in place
    CurvePlotKind kind = CurvePlotKind::Velocity;
    uint8_t note = 255;
    float side = 0.0f;
    bool valid = false;            // chain, kind, note and side are what the points belong to
    bool complete = false;         // points hold the whole curve
    std::vector<ImVec2> points;    // the whole curve, or the part sampled so far
    std::vector<ImVec2> recorded;  // chain outputs in evaluation order, while incomplete
    std::vector<ImVec2> shown;     // the last whole curve, drawn while a new one is sampled
    float shownSide = 0.0f;
    std::vector<ImVec2> scaled;  // shown at the current side
    int lastFrame = -1;
};

struct CurvePlotScriptLimits {
    int64_t timePerFrameNs = 2000;  // no new evaluation starts once the frame's script time is spent
};
// The first evaluation of a frame always runs, so a curve always finishes.
extern CurvePlotScriptLimits PlotScriptLimits;

// Script modifiers of the chain that run (active ones).
int ActiveScriptCount(const std::vector<Korvane::Modifier>& chain);

// Brings the cache up to date for the chain: a chain without running scripts is sampled whole, one
// with scripts moves on within the frame's script budget. True when it ran the chain.
bool UpdateCurvePlotCache(CurvePlotCache& cache, const std::vector<Korvane::Modifier>& chain, CurvePlotKind kind,
                          uint8_t note, float side);
// The points to draw (relative, at the given side): the whole curve, else the last whole one
// scaled to the side, else the part sampled so far.
const std::vector<ImVec2>& CurvePlotPoints(CurvePlotCache& cache, float side);

// Script calls the plots made in the current frame.
int CurvePlotScriptCallsThisFrame();
// Once a frame after every window: forgets the kept curves of plots not drawn this
// frame and drops this thread's script states of modifiers no plot showed this frame.
void EndCurvePlotFrame();
