/*
 * Plots what modifier chains do to a value between lo and 127, with handles to drag and fading
 * dots for live events. DrawCurveEditor lays out the square, takes each chain's line from a cache
 * and draws handles and dots over it. UpdateCurvePlotCache samples again only when the chain,
 * kind, note or size changed, using SampleCurve, which adds points where the line is steep and
 * bent. Chains with scripts share a time budget, so their curves may take several frames.
 * FrameState holds the budget and the caches; EndCurvePlotFrame must run after a frame's last
 * plot, as it drops whatever was not shown.
 */
#include "windows/CurveEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/Snapshots.h"
#include "engine/shaping/LuaModifier.h"
#include "engine/shaping/ModifierChain.h"
#include "engine/shaping/RecordFields.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/Theme.h"
#include "windows/EventIntake.h"
#include "windows/SteadyClock.h"

bool CurveOutputAxisLocked = true;
CurvePointRef SelectedCurvePoint;
CurvePlotScriptLimits PlotScriptLimits;

namespace {

using Korvane::CurveType;
using Korvane::Modifier;
using Korvane::ModifierType;
using Korvane::ModifierValues;

// Each level halves a step of one input unit, so ten allow pieces as small as 1/1024.
constexpr int kMaxBisectionDepth = 10;
constexpr float kMaxStepPixels = 0.5f;
constexpr uint64_t kMarkerLifetimeMs = 5000;

// Without a context everything counts as frame 0, so sampling and caching also work outside the
// UI.
int CurrentFrame() { return ImGui::GetCurrentContext() != nullptr ? ImGui::GetFrameCount() : 0; }

// What the plots spent of this frame's script budget, and which script modifiers they showed.
struct PlotFrameState {
    int frame = -1;
    int scriptCalls = 0;
    int64_t scriptNs = 0;
    std::vector<uint64_t> scriptModifiers;
    std::unordered_map<ImGuiID, CurvePlotCache> plots;
};

// The first call in a new frame resets the budget and the list of shown scripts. The plots carry
// over from frame to frame until EndCurvePlotFrame removes them.
PlotFrameState& FrameState() {
    static PlotFrameState state;
    const int frame = CurrentFrame();
    if (state.frame != frame) {
        state.frame = frame;
        state.scriptCalls = 0;
        state.scriptNs = 0;
        state.scriptModifiers.clear();
    }
    return state;
}

// The first evaluation of a frame is allowed whatever the limit is, so even a time budget of 0
// lets an unfinished plot gain a point each frame.
bool MayRunScripts() {
    const PlotFrameState& state = FrameState();
    return state.scriptCalls == 0 || state.scriptNs < PlotScriptLimits.timePerFrameNs;
}

// Inactive scripts are noted too, so a script that is switched off keeps its cached state while
// its chain is on screen.
void NoteScriptModifiersShown(const std::vector<Modifier>& chain) {
    std::vector<uint64_t>& shown = FrameState().scriptModifiers;
    for (const Modifier& modifier : chain)
        if (modifier.type == ModifierType::LuaScript) shown.push_back(modifier.uniqueId);
}

template <class Field>
bool SameField(const Field& a, const Field& b) {
    if constexpr (std::is_floating_point_v<Field>) {
        // Compared by bytes, so a NaN equals itself and does not cause a new sampling every frame.
        // The price is that 0.0 and -0.0 count as different.
        return std::memcmp(&a, &b, sizeof a) == 0;
    } else if constexpr (std::is_same_v<Field, KeyMask>) {
        return a.m0 == b.m0 && a.m1 == b.m1 && a.min == b.min && a.max == b.max;
    } else {
        return a == b;
    }
}

// Walks both records' field lists in step, so a field added to the list is compared too.
bool SameModifierForPlot(const Modifier& a, const Modifier& b) {
    // The visitor hands out fields one by one, each with its own type, so the addresses of a's
    // fields are collected first and then matched by position with those of b.
    constexpr size_t kMaxFields = 48;
    const void* fieldsOfA[kMaxFields];
    size_t count = 0;
    Korvane::VisitModifierFields(a, [&](const char*, const auto& field, bool) {
        if (count < kMaxFields) fieldsOfA[count] = &field;
        ++count;
    });
    // With more fields than the table holds the records count as different: the plot is then
    // sampled again each time instead of showing an outdated curve.
    if (count > kMaxFields) return false;
    size_t index = 0;
    bool same = true;
    Korvane::VisitModifierFields(b, [&](const char*, const auto& field, bool) {
        using Field = std::remove_cvref_t<decltype(field)>;
        // The cast relies on both visits passing the same fields in the same order, so that the
        // same index has the same type. Once a difference is found, no further field is compared.
        same = same && SameField(*static_cast<const Field*>(fieldsOfA[index]), field);
        ++index;
    });
    return same;
}

bool IsPointCurveType(CurveType type) {
    return type == CurveType::CalibrationStandard || type == CurveType::CalibrationAdvanced ||
           type == CurveType::CalibrationSimple || type == CurveType::Custom;
}

// Gives 0 at lo and 1 at 127: with lo 1 the value 64 lands at 63/126 = 0.5. Nothing is clamped, so
// a value outside the range lands outside the square.
float PlotPosition(double value, double lo) { return static_cast<float>((value - lo) / (127.0 - lo)); }

void DrawGridAndLabels(ImDrawList* draw, const CurvePlotSquare& sq) {
    const float right = sq.left + sq.side;
    const float top = sq.bottom - sq.side;
    const ImVec4& backdrop = ThemePalette[Backdrop];
    draw->AddRectFilled(ImVec2(sq.left, top), ImVec2(right, sq.bottom), WithStyleAlpha(backdrop));
    const ImU32 major = WithStyleAlpha(Mix(backdrop, ThemePalette[Line], 0.55f));
    const ImU32 minor = WithStyleAlpha(Mix(backdrop, ThemePalette[Line], 0.3f));
    for (int g = 16; g <= 112; g += 16) {
        const float t = PlotPosition(g, sq.lo);
        const bool isMajor = g == 64;
        const float x = sq.left + t * sq.side;
        const float y = sq.bottom - t * sq.side;
        draw->AddLine(ImVec2(x, top), ImVec2(x, sq.bottom), isMajor ? major : minor, isMajor ? 1.0f : 0.5f);
        draw->AddLine(ImVec2(sq.left, y), ImVec2(right, y), isMajor ? major : minor, isMajor ? 1.0f : 0.5f);
    }
    // The diagonal is where a chain that changes nothing would run.
    draw->AddLine(ImVec2(sq.left, sq.bottom), ImVec2(right, top), major, 1.0f);
    DrawEdgeFades(draw, ImVec2(sq.left, top), ImVec2(right, sq.bottom), backdrop, 60.0f, 0.0f);

    ImFont* font = ImGui::GetFont();
    const float fontSize = 0.78f * ImGui::GetFontSize();
    const ImU32 labelColor = WithStyleAlpha(Mix(backdrop, ThemePalette[Muted], 0.62f));
    const int values[3] = {static_cast<int>(sq.lo), 64, 127};
    for (int value : values) {
        char text[8];
        std::snprintf(text, sizeof text, "%d", value);
        const ImVec2 size = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, text);
        const float t = PlotPosition(value, sq.lo);
        // Centred under its grid position but pushed inside the square, so the outer labels do not
        // stick out. The inner max keeps the clamp's bounds in order when the label is wider than
        // the plot.
        const float x = std::clamp(sq.left + t * sq.side - size.x / 2.0f, sq.left, std::max(sq.left, right - size.x));
        draw->AddText(font, fontSize, ImVec2(x, sq.bottom + 4.0f), labelColor, text);
        // The lowest value is written once, below the corner, and serves both axes.
        if (value == static_cast<int>(sq.lo)) continue;
        const float y = std::clamp(sq.bottom - t * sq.side - size.y / 2.0f, top, std::max(top, sq.bottom - size.y));
        draw->AddText(font, fontSize, ImVec2(sq.left - 4.0f - size.x, y), labelColor, text);
    }
}

void DrawCurvePoints(ImDrawList* draw, const CurvePlotSquare& sq, const std::vector<ImVec2>& points, ImU32 packed,
                     ImVec2 offset) {
    const ImVec4 c = ImGui::ColorConvertU32ToFloat4(packed);
    // ColorConvertFloat4ToU32 does not apply the style's Alpha, so it is multiplied in here for
    // the line to fade with disabled items.
    const float alpha = c.w * ImGui::GetStyle().Alpha;
    // A highlight crosses the plot from left to right every 7 seconds. Its centre runs from -0.18
    // to 1.18, one half-width beyond either edge, so its jump back to the start is not visible.
    const float sweep = static_cast<float>(std::fmod(ImGui::GetTime() / 7.0, 1.0)) * 1.36f - 0.18f;
    for (size_t i = 1; i < points.size(); ++i) {
        const ImVec2 a(points[i - 1].x + offset.x, points[i - 1].y + offset.y);
        const ImVec2 b(points[i].x + offset.x, points[i].y + offset.y);
        // The middle of the segment as a share of the plot's width, which places it against the
        // highlight.
        const float u = std::clamp((a.x + b.x - 2.0f * sq.left) / (2.0f * sq.side), 0.0f, 1.0f);
        const float d = std::fabs(u - sweep) / 0.18f;
        const float g = std::max(0.0f, 1.0f - d * d);
        // The highlight is a soft bump: 0.55 towards white at its centre, about 0.31 at half its
        // reach (d 0.5, g 0.75) and 0 from 0.18 on.
        const float w = 0.55f * g * g;
        ImVec4 color;
        // Apart from the highlight, the line lightens steadily to 24 percent towards white at the
        // right edge.
        const float lighten = 0.24f * u;
        const float base[3] = {c.x + (1.0f - c.x) * lighten, c.y + (1.0f - c.y) * lighten,
                               c.z + (1.0f - c.z) * lighten};
        color.x = base[0] + (1.0f - base[0]) * w;
        color.y = base[1] + (1.0f - base[1]) * w;
        color.z = base[2] + (1.0f - base[2]) * w;
        color.w = alpha;
        draw->AddLine(a, b, ImGui::ColorConvertFloat4ToU32(color), 1.75f + 0.5f * w);
    }
}

ImU32 EventColorU32(const EventColor& color) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(color.r, color.g, color.b, color.a));
}

void DrawLiveMarkers(ImDrawList* draw, const CurvePlotSquare& sq, CurvePlotKind kind, uint64_t routeFilter) {
    const uint64_t now = Korvane::SteadyClockWholeMs();
    auto shown = [&](uint64_t routeId) { return routeFilter == kNoId || routeId == routeFilter; };
    // The last number given to each marker is the low end of its axis, 1 for velocity and 0
    // otherwise. It has to agree with the sq.lo set in DrawCurveEditor, or the dots would sit
    // beside the curve.
    if (kind == CurvePlotKind::Velocity) {
        for (const VisualizerNoteEvent& e : VisualizerNoteEvents)
            if (shown(e.routeId))
                DrawLiveCurveMarker(draw, sq, e.inputVelocity, e.velocity, e.timeMs, now, 1.0, EventColorU32(e.color));
        return;
    }
    const std::vector<ControllerActivityEvent>& events =
        kind == CurvePlotKind::Aftertouch ? AftertouchActivityEvents : ControllerActivityEvents;
    for (const ControllerActivityEvent& e : events)
        if (shown(e.routeId))
            DrawLiveCurveMarker(draw, sq, e.inputValue, e.outputValue, e.timeMs, now, 0.0, EventColorU32(e.color));
}

// The handles of every point curve in the plotted chains; true when at least one was drawn.
bool DrawPointHandles(std::vector<CurvePlotEntry>& curves, const CurvePlotSquare& sq, ImVec2 innerOrigin) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec4 accent = ThemePalette[Accent];
    bool any = false;
    for (size_t ci = 0; ci < curves.size(); ++ci) {
        std::vector<Modifier>* chain = curves[ci].chain;
        if (chain == nullptr) continue;
        // Curve, modifier and point indices are nested as ids, since every handle uses the same
        // button name.
        ImGui::PushID(static_cast<int>(ci));
        for (size_t mi = 0; mi < chain->size(); ++mi) {
            Modifier& modifier = (*chain)[mi];
            if (!IsPointCurveType(modifier.curveType)) continue;
            modifier.EnsureCurvePoints();
            ImGui::PushID(static_cast<int>(mi));
            for (size_t j = 0; j < modifier.curvePoints.size(); ++j) {
                CurvePoint& point = modifier.curvePoints[j];
                const CurvePointRef self{static_cast<int>(ci), static_cast<int>(mi), static_cast<int>(j),
                                         modifier.uniqueId};
                auto centre = [&] {
                    return ImVec2(sq.left + (point.in - 1) / 126.0f * sq.side,
                                  sq.bottom - (point.out - 1) / 126.0f * sq.side);
                };
                // The indices alone could name another modifier's point after the chain is edited,
                // so the modifier id has to match as well.
                auto isSelected = [&] {
                    return SelectedCurvePoint.curve == self.curve && SelectedCurvePoint.modifier == self.modifier &&
                           SelectedCurvePoint.point == self.point && SelectedCurvePoint.modifierId == self.modifierId;
                };
                ImGui::PushID(static_cast<int>(j));
                ImVec2 c = centre();
                ImGui::SetCursorScreenPos(ImVec2(c.x - 10.0f, c.y - 10.0f));
                ImGui::InvisibleButton("##point_handle", ImVec2(20.0f, 20.0f));
                const bool hovered = ImGui::IsItemHovered();
                if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) SelectedCurvePoint = self;
                // The release frame too: on a slow frame the last motion arrives with the release.
                if (ImGui::IsItemActive() || ImGui::IsItemDeactivated())
                    point = DraggedCurvePoint(point, ImGui::GetIO().MousePos, sq, CurveOutputAxisLocked);
                // A selection lasts as long as the mouse button is held. This comes after the
                // drag, so the release frame still moves the point, and before selected is read,
                // so the label goes in that same frame.
                if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && isSelected()) SelectedCurvePoint = {};
                const bool selected = isSelected();
                // Taken again because the drag may have moved the point since the button was
                // placed.
                c = centre();
                if (hovered || selected) draw->AddCircleFilled(c, 10.0f, WithStyleAlpha(accent, 0.18f));
                draw->AddCircleFilled(c, 6.0f, WithStyleAlpha(accent));
                draw->AddCircle(c, 6.0f, WithStyleAlpha(ThemePalette[Text]), 0, 1.5f);
                if (selected) {
                    char label[24];
                    std::snprintf(label, sizeof label, "%d \xe2\x86\x92 %d", point.in, point.out);
                    const ImVec2 size = ImGui::CalcTextSize(label);
                    draw->AddText(ImVec2(c.x - std::ceil(size.x) / 2.0f, c.y - 6.0f - size.y - 4.0f),
                                  ImGui::GetColorU32(ImGuiCol_Text), label);
                }
                ImGui::PopID();
                ImGui::SetCursorScreenPos(innerOrigin);
                any = true;
            }
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    return any;
}

void DrawLockButton(const CurvePlotSquare& sq) {
    // The button sits on top of the plot, whose layout item is already submitted, so the cursor is
    // saved here and put back afterwards.
    const ImVec2 afterItem = ImGui::GetCursorScreenPos();
    const float step = 4.0f * ImGui::GetFontSize() / 16.0f;
    ImGui::SetCursorScreenPos(ImVec2(sq.left + step, sq.bottom - sq.side + step));
    KnobButtonLook look;
    look.highlighted = CurveOutputAxisLocked;
    const std::string icon = IconText(CurveOutputAxisLocked ? 0xF023 : 0xF3C1);
    if (DrawKnobButton("##lock_output_axis", icon.c_str(), KnobSize::Inline, look))
        CurveOutputAxisLocked = !CurveOutputAxisLocked;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Tr("modifier.lock_output_axis"));
    ImGui::SetCursorScreenPos(afterItem);
    // ImGui expects an item after the cursor has been moved, and this empty one serves.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

}  // namespace

double RunChainForPlot(const std::vector<Modifier>& chain, CurvePlotKind kind, uint8_t note, double x) {
    double v = x;
    for (const Modifier& modifier : chain) {
        if (!modifier.active) continue;
        // Fresh values for every modifier mean that only the plotted number passes from one to the
        // next; a note or channel that a modifier changes is not handed on.
        ModifierValues values;
        values.velocity = kind == CurvePlotKind::Velocity ? v : 0.0;
        values.note = note;
        values.channel = Korvane::kNoChannel;
        values.inputIndex = 1;
        values.isNoteOn = kind == CurvePlotKind::Velocity;
        if (kind == CurvePlotKind::ControlChange) {
            values.ccNumber = 74;
            values.ccValue = v;
        } else if (kind == CurvePlotKind::Aftertouch) {
            values.pressure = v;
        }
        // A fixed scale, so the curve does not depend on the global one in use.
        values.globalScaleMask = 0x0FFF;
        values.globalScaleRoot = 0;
        modifier.Apply(values);
        switch (kind) {
            case CurvePlotKind::Velocity:
                v = values.velocity;
                break;
            case CurvePlotKind::ControlChange:
                // A modifier that empties the value leaves the curve at what went in, instead of
                // dropping it to 0.
                v = values.ccValue.value_or(v);
                break;
            case CurvePlotKind::Aftertouch:
                v = values.pressure.value_or(v);
                break;
        }
    }
    return v;
}

ImVec2 EvaluateChainForPlot(const std::vector<Modifier>& chain, CurvePlotKind kind, uint8_t note,
                            const CurvePlotSquare& square, double x) {
    // Clamped before it is placed, so an output of 200 runs along the top edge. Screen y grows
    // downwards, hence the subtraction from the bottom below.
    const double v = std::clamp(RunChainForPlot(chain, kind, note, x), square.lo, 127.0);
    return ImVec2(square.left + PlotPosition(x, square.lo) * square.side,
                  square.bottom - PlotPosition(v, square.lo) * square.side);
}

// Appends the points after p0 up to and including p1; the caller has already added p0. The left
// half is handled by recursion and the right half by the next turn of the loop, so points arrive
// in order of x. A step of at most half a pixel in height is not split. False means the evaluator
// stopped, with the points so far left in place.
bool SampleCurveAdaptive(std::vector<ImVec2>& points, double x0, ImVec2 p0, double x1, ImVec2 p1, int depth,
                         const CurvePlotEvaluator& evaluate) {
    while (std::fabs(p1.y - p0.y) > kMaxStepPixels && depth < kMaxBisectionDepth) {
        const double xm = (x0 + x1) / 2.0;
        ImVec2 pm;
        if (!evaluate(xm, pm)) return false;
        // The middle is compared with that of a straight line: between y 10 and y 14, a middle at
        // 12.3 is close enough to stop, while one at 13 splits further.
        if (std::fabs(pm.y - (p0.y + p1.y) / 2.0f) <= kMaxStepPixels) break;
        ++depth;
        if (!SampleCurveAdaptive(points, x0, p0, xm, pm, depth, evaluate)) return false;
        x0 = xm;
        p0 = pm;
    }
    points.push_back(p1);
    return true;
}

// Evaluates every whole input, so a finished curve has at least 127 points from lo 1 and 128 from
// lo 0. Each whole input is evaluated before the ones between it and its predecessor, an order the
// replay in UpdateCurvePlotCache depends on.
bool SampleCurve(std::vector<ImVec2>& points, double lo, const CurvePlotEvaluator& evaluate) {
    ImVec2 previous;
    if (!evaluate(lo, previous)) return false;
    points.push_back(previous);
    double previousX = lo;
    for (double x = lo + 1.0; x <= 127.0; x += 1.0) {
        ImVec2 p;
        if (!evaluate(x, p)) return false;
        if (!SampleCurveAdaptive(points, previousX, previous, x, p, 0, evaluate)) return false;
        previousX = x;
        previous = p;
    }
    return true;
}

// Fades along a smooth step over the 5 seconds: at 2500 ms t is 0.5, the step is 0.5 and the
// result 0.325 times the style's alpha. An event time later than now wraps to a huge unsigned age
// and gives 0.
float LiveCurveMarkerAlpha(uint64_t nowMs, int64_t timeMs, float styleAlpha) {
    const uint64_t age = nowMs - static_cast<uint64_t>(timeMs);
    if (age >= kMarkerLifetimeMs) return 0.0f;
    const float t = static_cast<float>(age) / static_cast<float>(kMarkerLifetimeMs);
    return (1.0f - t * t * (3.0f - 2.0f * t)) * 0.65f * styleAlpha;
}

void DrawLiveCurveMarker(ImDrawList* drawList, const CurvePlotSquare& square, double input, double output,
                         int64_t timeMs, uint64_t nowMs, double lo, ImU32 color) {
    const float alpha = LiveCurveMarkerAlpha(nowMs, timeMs, ImGui::GetStyle().Alpha);
    if (alpha <= 0.0f) return;
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(color);
    // The event colour's own alpha is replaced, not multiplied.
    c.w = alpha;
    const ImVec2 at(square.left + PlotPosition(input, lo) * square.side,
                    square.bottom - PlotPosition(output, lo) * square.side);
    drawList->AddCircleFilled(at, 3.0f, ImGui::ColorConvertFloat4ToU32(c));
}

CurvePoint DraggedCurvePoint(CurvePoint point, ImVec2 mouse, const CurvePlotSquare& square, bool outputLocked) {
    // Maps the square's edges to 1 and 127 and its middle to 0.5 * 126 + 1 = 64. A mouse beyond
    // the edge holds the point at the end value.
    auto onAxis = [](float t) {
        return static_cast<uint8_t>(std::clamp(std::lround(std::clamp(t, 0.0f, 1.0f) * 126.0f + 1.0f), 1L, 127L));
    };
    point.in = onAxis((mouse.x - square.left) / square.side);
    if (!outputLocked) point.out = onAxis((square.bottom - mouse.y) / square.side);
    return point;
}

bool SameChainForPlot(const std::vector<Modifier>& a, const std::vector<Modifier>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameModifierForPlot(a[i], b[i])) return false;
    return true;
}

// RunChainForPlot skips inactive modifiers, so a chain whose scripts are all off needs no budget
// and is sampled in one go.
int ActiveScriptCount(const std::vector<Modifier>& chain) {
    return static_cast<int>(std::count_if(
        chain.begin(), chain.end(), [](const Modifier& m) { return m.active && m.type == ModifierType::LuaScript; }));
}

// True when the chain was evaluated in this call; false when the cached curve still fits, or when
// the budget allowed no new point.
bool UpdateCurvePlotCache(CurvePlotCache& cache, const std::vector<Modifier>& chain, CurvePlotKind kind, uint8_t note,
                          float side) {
    // Set before the early return, so a plot that is merely reused also survives
    // EndCurvePlotFrame.
    cache.lastFrame = CurrentFrame();
    const bool same = cache.valid && cache.kind == kind && cache.note == note && cache.side == side &&
                      SameChainForPlot(cache.chain, chain);
    if (same && cache.complete) return false;
    const int scripts = ActiveScriptCount(chain);
    if (!same) {
        // With scripts the new curve may take several frames, so the last finished one is set
        // aside to be shown meanwhile. An unfinished one is not set aside, which leaves the
        // earlier finished curve in shown.
        if (cache.complete && scripts > 0) {
            cache.shown.swap(cache.points);
            cache.shownSide = cache.side;
        }
        cache.chain = chain;
        cache.kind = kind;
        cache.note = note;
        cache.side = side;
        cache.valid = true;
        cache.complete = false;
        // The recorded outputs belong to the old chain and size and must not be replayed for the
        // new ones.
        cache.recorded.clear();
    }
    // Only the size and range are set: the points are kept relative to the plot's lower left
    // corner, which DrawCurvePoints adds. Scrolling or moving the window therefore needs no new
    // sampling.
    CurvePlotSquare square;
    square.side = side;
    square.lo = kind == CurvePlotKind::Velocity ? 1.0 : 0.0;
    cache.points.clear();
    cache.points.reserve(256);
    bool ran = false;
    if (scripts == 0) {
        cache.complete = SampleCurve(cache.points, square.lo, [&](double x, ImVec2& p) {
            p = EvaluateChainForPlot(chain, kind, note, square, x);
            return true;
        });
        ran = true;
    } else {
        size_t replayed = 0;
        // The sampling is deterministic given the chain's outputs, so replaying the recorded ones
        // walks the same inputs again and goes on where the last frame stopped.
        cache.complete = SampleCurve(cache.points, square.lo, [&](double x, ImVec2& point) {
            if (replayed < cache.recorded.size()) {
                point = cache.recorded[replayed++];
                return true;
            }
            // Stops both samplers at once; the outputs recorded so far let the next frame continue
            // from here.
            if (!MayRunScripts()) return false;
            const int64_t start = SteadyClockNs();
            point = EvaluateChainForPlot(chain, kind, note, square, x);
            PlotFrameState& state = FrameState();
            state.scriptNs += SteadyClockNs() - start;
            state.scriptCalls += scripts;
            // Recorded for the next frame, and replayed moves along with it so that the following
            // call does not take this new output for an old one.
            cache.recorded.push_back(point);
            ++replayed;
            ran = true;
            return true;
        });
    }
    if (cache.complete) {
        // These serve only an unfinished curve; from now on CurvePlotPoints returns the points
        // themselves.
        cache.recorded = {};
        cache.shown = {};
        cache.scaled = {};
    }
    return ran;
}

// Until a new curve is finished, the last finished one stands in, stretched to the present size:
// kept at side 200 and drawn at 300, its points are multiplied by 1.5. Without one, the part
// sampled so far is returned. The reference points into the cache, so use it before the next
// update.
const std::vector<ImVec2>& CurvePlotPoints(CurvePlotCache& cache, float side) {
    if (cache.complete || cache.shown.empty() || cache.shownSide <= 0.0f) return cache.points;
    const float scale = side / cache.shownSide;
    cache.scaled.resize(cache.shown.size());
    for (size_t i = 0; i < cache.shown.size(); ++i)
        cache.scaled[i] = ImVec2(cache.shown[i].x * scale, cache.shown[i].y * scale);
    return cache.scaled;
}

int CurvePlotScriptCallsThisFrame() { return FrameState().scriptCalls; }

void EndCurvePlotFrame() {
    PlotFrameState& state = FrameState();
    // A plot scrolled out of view was not updated either, so its curve is dropped and sampled
    // afresh when it returns.
    std::erase_if(state.plots, [&](const auto& item) { return item.second.lastFrame != state.frame; });
    if (Korvane::LuaScriptCacheSize() == 0) return;
    // Scripts whose ids are in this frame's list are the ones to keep. The list travels as the
    // context pointer because the callback captures nothing.
    Korvane::PruneLuaScriptCache(
        [](uint64_t id, const void* context) {
            const auto& shown = *static_cast<const std::vector<uint64_t>*>(context);
            return std::find(shown.begin(), shown.end(), id) != shown.end();
        },
        &state.scriptModifiers);
}

void DrawCurveEditor(std::vector<CurvePlotEntry> curves, uint64_t routeFilter, uint8_t note, bool preview, float margin,
                     bool fillHeight, bool aftertouch, bool controlChange) {
    // Aftertouch wins when both flags are set.
    const CurvePlotKind kind = aftertouch      ? CurvePlotKind::Aftertouch
                               : controlChange ? CurvePlotKind::ControlChange
                                               : CurvePlotKind::Velocity;
    // A plot scrolled out of view still shows its chains: their script states stay.
    for (const CurvePlotEntry& entry : curves)
        if (entry.chain != nullptr) NoteScriptModifiersShown(*entry.chain);

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float width = std::max(0.0f, avail.x);
    const float height = fillHeight ? avail.y : width;
    const ImVec2 itemSize(width, std::max(0.0f, height));
    const float iw = width - 2.0f * margin;
    const float ih = height - 2.0f * margin;
    // Leaves 20 pixels below and 32 to the left for the labels and 4 on the right. A 300 by 300
    // area with margin 10 has 280 each way, so the side is min(260, 244) = 244.
    const float side = std::min(ih - 20.0f, iw - 32.0f - 4.0f);
    if (!ImGui::IsRectVisible(origin, ImVec2(origin.x + width, origin.y + height)) || iw <= 0.0f || ih <= 0.0f ||
        side <= 0.0f) {
        // The space is still claimed, so the layout and scroll range stay the same when the plot
        // is out of view or too small.
        ImGui::Dummy(itemSize);
        return;
    }
    const ImVec2 innerOrigin(origin.x + margin, origin.y + margin);
    CurvePlotSquare sq;
    sq.lo = kind == CurvePlotKind::Velocity ? 1.0 : 0.0;
    sq.side = side;
    // Centres the square together with its label space, then steps over the left labels. In the
    // 300 by 300 case the square starts 32 right of the inner corner and 8 below it.
    sq.left = innerOrigin.x + (iw - (side + 36.0f)) / 2.0f + 32.0f;
    const float top = innerOrigin.y + (ih - (side + 20.0f)) / 2.0f;
    sq.bottom = top + side;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    DrawGridAndLabels(draw, sq);

    // The cache key is an ImGui id made from the id stack and the curve's index. Two editors in
    // one window need different ids around them, or they would share an entry and replace each
    // other's curve.
    ImGui::PushID("##curve_plot");
    for (size_t ci = 0; ci < curves.size(); ++ci) {
        const std::vector<Modifier>* chain = curves[ci].chain;
        if (chain == nullptr) continue;
        // Checked against the chain as it is now, before the handles below move its points:
        // a dragged point shows in the curve of the next frame, as it did without the cache.
        CurvePlotCache& cache = FrameState().plots[ImGui::GetID(static_cast<int>(ci))];
        (void)UpdateCurvePlotCache(cache, *chain, kind, note, side);
        DrawCurvePoints(draw, sq, CurvePlotPoints(cache, side), curves[ci].color, ImVec2(sq.left, sq.bottom));
    }
    ImGui::PopID();

    // A preview has no handles, and therefore no lock button either.
    const bool handles = !preview && DrawPointHandles(curves, sq, innerOrigin);
    DrawLiveMarkers(draw, sq, kind, routeFilter);

    // The handles moved the cursor about; from the origin again, the whole plot counts as one item
    // of its full size for the layout.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(itemSize);
    if (handles) DrawLockButton(sq);
}
