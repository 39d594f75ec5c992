/*
 * Draws rotary knobs, combos, toggles and round buttons with ImGui and turns pointer input on them
 * into value changes. The typed entry points pack their arguments into KnobParams, send a double
 * copy of the value through DrawKnob and convert the result back; inline toggles and buttons
 * handle their own clicks but share the same painted body. DrawKnob reserves an invisible item,
 * applies presses, drags and popup entry, and paints afterwards, so the picture shows the edited
 * value. Drag state lives in the window's ImGui storage under IDs derived from the label, so a
 * label must stay unique and unchanged while its knob is held.
 */
#include "ui/Knobs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "imgui_internal.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/CachedDrawing.h"
#include "ui/Icons.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "ui/UiScale.h"

namespace {

constexpr float kPi = 3.14159265358979f;
// Angles grow clockwise on screen because y points down. The sweep starts at 135 degrees, lower
// left, and covers 270 degrees to the lower right, leaving the gap at the bottom; a fraction of
// 0.5 lands at 270 degrees, straight up.
constexpr float kStartAngle = 0.75f * kPi;
constexpr float kSweep = 1.5f * kPi;

// Geometry of one knob in screen coordinates. It is computed before the invisible button is
// submitted, since that moves the ImGui cursor, and is then shared by hit testing and drawing so
// both agree on where the disc is.
struct KnobLayout {
    std::string caption;  // as displayed (elided when needed)
    float itemWidth = 0.0f;
    float diameter = 0.0f;
    ImVec2 cursor;
    ImVec2 center;
    float captionWidth = 0.0f;
};

KnobLayout LayOut(std::string_view caption, float diameter, float givenWidth) {
    KnobLayout layout;
    layout.diameter = diameter;
    const float measured =
        caption.empty() ? 0.0f : std::ceil(ImGui::CalcTextSize(caption.data(), caption.data() + caption.size()).x);
    // A given width replaces the measured one, but the item is never narrower than its disc. With
    // a caption measuring 70 and a given width of 60, a 48 disc gives an item 60 wide and an
    // elided caption, while an 84 disc gives 84 and the caption stays whole.
    const float w = givenWidth > 0.0f ? givenWidth : measured;
    layout.itemWidth = std::max(diameter, w);
    layout.caption = measured > layout.itemWidth + 0.5f ? ElideText(caption, layout.itemWidth) : std::string(caption);
    layout.captionWidth = layout.caption.empty() ? 0.0f : ImGui::CalcTextSize(layout.caption.c_str()).x;
    layout.cursor = ImGui::GetCursorScreenPos();
    layout.center = ImVec2(layout.cursor.x + layout.itemWidth / 2.0f, layout.cursor.y + diameter / 2.0f);
    return layout;
}

ImVec2 ItemSize(const KnobLayout& layout) {
    float height = layout.diameter;
    // Reserves the line that DrawCaption fills later, with the same spacing; changing one without
    // the other would make the caption overlap the next item or leave a hole.
    if (!layout.caption.empty()) height += ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    return ImVec2(layout.itemWidth, height);
}

// Tests the square around the disc, leaving out the caption and the side margins of a wide item.
// It looks only at the pointer and the clip rectangle, so code that reacts to a press combines it
// with ImGui's own item test.
bool DiscHovered(const KnobLayout& layout) {
    const ImVec2 min(layout.center.x - layout.diameter / 2.0f, layout.cursor.y);
    return ImGui::IsMouseHoveringRect(min, ImVec2(min.x + layout.diameter, min.y + layout.diameter), true);
}

void DrawCaption(const KnobLayout& layout, const std::string& tooltip) {
    // Without a caption no further item is submitted, so the knob's invisible button remains
    // ImGui's last item for the caller's tooltip and hover calls.
    if (layout.caption.empty()) return;
    const ImVec2 pos(layout.cursor.x + (layout.itemWidth - layout.captionWidth) / 2.0f,
                     layout.cursor.y + layout.diameter + ImGui::GetStyle().ItemSpacing.y);
    DrawKnobCaption(layout.caption, pos, ImVec2(layout.captionWidth, ImGui::GetFontSize()), tooltip);
}

// Whether a knob's disc, its shadow included, reaches the window's clip rectangle: what lies
// outside it is still tessellated and handed to the renderer when drawn, and nobody sees it.
bool DiscVisible(ImVec2 center, float radius) {
    // The shadow reaches 1.25 units past the radius, so a margin of 2 units covers it.
    const float m = radius + 2.0f * UnitScale();
    return ImGui::IsRectVisible(ImVec2(center.x - m, center.y - m), ImVec2(center.x + m, center.y + m));
}

void StrokeArc(ImDrawList* drawList, ImVec2 center, float radius, float from, float to, ImU32 color, float thickness) {
    drawList->PathArcTo(center, radius, from, to);
    drawList->PathStroke(color, ImDrawFlags_None, thickness);
}

// The format has to suit the argument: an integer knob passes an int and needs a conversion such
// as %d, any other passes a double. Output longer than the buffer is cut at 127 characters.
std::string FormatValue(double value, const KnobParams& params) {
    char text[128];
    const char* format = params.format != nullptr ? params.format : (params.integer ? "%d" : "%.3f");
    if (params.integer)
        std::snprintf(text, sizeof text, format, static_cast<int>(std::lround(value)));
    else
        std::snprintf(text, sizeof text, format, value);
    return text;
}

// InputScalar cannot report Enter itself: while the field is active it edits a copy kept here
// (one text field is active at a time), and Enter, which ends the edit, commits the copy.
template <class T>
bool InputOnEnter(const char* label, ImGuiDataType type, T& value, const char* format) {
    static ImGuiID editingId = 0;
    static T edited{};
    const ImGuiID id = ImGui::GetID(label);
    // While the field is not active the copy is refreshed from the caller's value, so text
    // abandoned with Escape or a click elsewhere is dropped. The test has to come before
    // InputScalar: on Enter the field deactivates inside that call, and the typed number must
    // still be in the copy afterwards.
    if (ImGui::GetActiveID() != id || editingId != id) {
        editingId = id;
        edited = value;
    }
    ImGui::InputScalar(label, type, &edited, nullptr, nullptr, format);
    const bool enter = ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
    // Deactivation alone also happens when focus moves away, and Enter alone may belong to another
    // field, so a commit needs both in the same frame.
    if (!ImGui::IsItemDeactivated() || !enter) return false;
    value = edited;
    return true;
}

}  // namespace

bool InputIntOnEnter(const char* label, int& value) { return InputOnEnter(label, ImGuiDataType_S32, value, "%d"); }

bool InputDoubleOnEnter(const char* label, double& value, const char* format) {
    return InputOnEnter(label, ImGuiDataType_Double, value, format);
}

void DrawKnobCaption(std::string_view caption, ImVec2 pos, ImVec2 size, std::string_view tooltip,
                     std::string_view display) {
    if (caption.empty()) return;
    const std::string shown(display.empty() ? caption : display);
    // The ID comes from the full caption, not from the text on display, so it stays the same when
    // the displayed text changes.
    ImGui::PushID(caption.data(), caption.data() + caption.size());
    const ImGuiID id = ImGui::GetID("##knob_caption");
    const ImRect rect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    // Registers the caption as an item of its own so that hovering and the tooltip work on it.
    // ItemAdd does not advance the layout; the space must already have been reserved by the
    // caller.
    ImGui::ItemAdd(rect, id, nullptr, ImGuiItemFlags_NoNav);
    const bool hovered = ImGui::IsItemHovered();
    // The length is passed explicitly because a string_view need not end in a null character, and
    // the fixed format keeps percent signs in the text from being interpreted.
    if (!tooltip.empty()) ImGui::SetItemTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
    ImGui::PopID();
    ImGui::GetWindowDrawList()->AddText(
        pos, WithStyleAlpha(ImGui::GetStyle().Colors[hovered ? ImGuiCol_Text : ImGuiCol_TextDisabled]), shown.c_str());
}

float KnobDiameter(KnobSize size) {
    const float u = UnitScale();
    switch (size) {
        case KnobSize::Small:
            return 48.0f * u;
        case KnobSize::Inline:
            // Equals ImGui's frame height, so an inline disc lines up with framed widgets and
            // aligned text on the same row. Font and padding set the size here, not UnitScale.
            return 2.0f * ImGui::GetStyle().FramePadding.y + ImGui::GetFontSize();
        case KnobSize::Regular:
            break;
    }
    return 84.0f * u;
}

void DrawKnobBody(ImDrawList* drawList, ImVec2 center, float radius, bool hovered, bool active, bool highlighted) {
    const float u = UnitScale();
    const Palette& p = ThemePalette;
    const ImVec4 body = active ? p[ControlBgActive] : hovered ? p[ControlBgHovered] : p[ControlBg];
    const ImVec4 ring = highlighted ? p[Accent] : hovered ? Mix(p[Line], p[Accent], 0.3f) : p[Line];
    ImVec4 gloss = Mix(body, p[Text], 0.5f);
    gloss.w = 0.3f;
    // The layers, widest first; the face looks the same wherever it stands, so it is drawn once
    // per state and then copied.
    struct Face {
        // Holds all the varying inputs of the paint callback below and is hashed into the cache
        // key. A new layer that depends on another variable needs that variable in here, or a
        // cached face painted with the old value would be reused.
        float radius, unit, ringThickness;
        ImU32 shadow, line, body, inner, ring, gloss;
    };
    const Face face{radius,
                    u,
                    highlighted ? 1.5f * u : u,
                    WithStyleAlpha(ImVec4(0, 0, 0, 0.42f)),
                    WithStyleAlpha(p[Line]),
                    WithStyleAlpha(body),
                    WithStyleAlpha(Mix(body, p[Text], 0.06f)),
                    WithStyleAlpha(ring),
                    WithStyleAlpha(gloss)};
    const uint64_t key = HashInto(HashInto(kHashStart, "knob face", 9), face);
    // The extent passed to the cache covers the widest layer, the shadow, plus one pixel. For a
    // regular knob at unit 1 the radius is 40: the shadow ends at 41.25, the line colour at 40,
    // the body at 38.75 and the inner face at 36.75, so each layer leaves a rim of the one below
    // it.
    DrawCached(drawList, center, radius + 1.25f * u + 1.0f, key, [&face](ImDrawList* list, ImVec2 at) {
        list->AddCircleFilled(at, face.radius + 1.25f * face.unit, face.shadow);
        list->AddCircleFilled(at, face.radius, face.line);
        list->AddCircleFilled(at, face.radius - 1.25f * face.unit, face.body);
        list->AddCircleFilled(at, face.radius - 3.25f * face.unit, face.inner);
        list->AddCircle(at, face.radius - 0.75f * face.unit, face.ring, 0, face.ringThickness);
        // Both angles lie between pi and two pi, which with y pointing down is the upper half of
        // the disc.
        StrokeArc(list, at, face.radius - 2.0f * face.unit, 3.45f, 5.98f, face.gloss, face.unit);
    });
}

void DrawKnobArcs(ImDrawList* drawList, ImVec2 center, float radius, float diameter, float a, float b, float dot1,
                  bool dot1Shown, float dot2, bool dot2Shown, bool secondaryShown, float secondary) {
    const float u = UnitScale();
    const Palette& p = ThemePalette;
    const float r = radius - 6.0f * u;
    StrokeArc(drawList, center, r, kStartAngle, kStartAngle + kSweep, WithStyleAlpha(p[Line]), 2.5f * u);
    const float lo = std::clamp(std::min(a, b), 0.0f, 1.0f);
    const float hi = std::clamp(std::max(a, b), 0.0f, 1.0f);
    if (lo < hi) {
        StrokeArc(drawList, center, r, kStartAngle + kSweep * lo, kStartAngle + kSweep * hi,
                  WithStyleAlpha(Mix(p[Accent], ImVec4(1, 1, 1, 1), hi / 2.0f)), 3.0f * u);
    }
    // Dot size follows the knob within limits: at unit 1 a diameter of 48 gives 1.92, while 84
    // would give 3.36 and is held at 3.
    const float d = std::clamp(0.04f * diameter, 1.5f * u, 3.0f * u);
    auto dot = [&](float fraction) {
        const float angle = kStartAngle + kSweep * std::clamp(fraction, 0.0f, 1.0f);
        const ImVec2 at(center.x + std::cos(angle) * r, center.y + std::sin(angle) * r);
        drawList->AddCircleFilled(at, d + 0.75f * u, WithStyleAlpha(p[Backdrop]));
        drawList->AddCircleFilled(at, d, WithStyleAlpha(p[Text]));
    };
    if (dot1Shown) dot(dot1);
    if (dot2Shown) dot(dot2);
    if (secondaryShown) {
        // The second scale runs 8 units inside the first, so at unit 1 and radius 40 the tracks
        // lie at 34 and 26. At zero it shows its bare track, without arc or dot.
        const float r2 = r - 8.0f * u;
        StrokeArc(drawList, center, r2, kStartAngle, kStartAngle + kSweep, WithStyleAlpha(p[Line]), 1.75f * u);
        if (secondary > 0.0f) {
            const float end = kStartAngle + kSweep * std::clamp(secondary, 0.0f, 1.0f);
            StrokeArc(drawList, center, r2, kStartAngle, end,
                      WithStyleAlpha(Mix(p[SecondaryAccent], ImVec4(1, 1, 1, 1), secondary / 2.0f)), 2.0f * u);
            const ImVec2 at(center.x + std::cos(end) * r2, center.y + std::sin(end) * r2);
            drawList->AddCircleFilled(at, 2.0f * u, WithStyleAlpha(p[Backdrop]));
            drawList->AddCircleFilled(at, 1.35f * u, WithStyleAlpha(p[Text]));
        }
    }
}

namespace {

// The disc with its arcs and value; nothing when it lies outside the clip rectangle.
void DrawKnobDisc(const KnobLayout& layout, const KnobParams& params, double value, bool discHovered, bool dragging) {
    const double minimum = params.minimum, maximum = params.maximum;
    const float diameter = layout.diameter;
    // Painting stops 2 pixels short of the item's half width, which leaves room for the shadow
    // around the body.
    const float r = diameter / 2.0f - 2.0f;
    if (!DiscVisible(layout.center, r)) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    DrawKnobBody(draw, layout.center, r, discHovered, dragging, false);
    const double range = maximum - minimum;
    // An empty range is allowed for some knobs, for example a combo with a single name, so the
    // division is guarded and the fraction becomes 0.
    const float f = range > 0.0 ? static_cast<float>(std::clamp((value - minimum) / range, 0.0, 1.0)) : 0.0f;
    const float s = params.secondary != nullptr && range > 0.0
                        ? static_cast<float>(std::clamp((*params.secondary - minimum) / range, 0.0, 1.0))
                        : 0.0f;
    DrawKnobArcs(draw, layout.center, r, diameter, 0.0f, f, f, f > 0.0f, 0.0f, false, params.secondary != nullptr, s);
    if (params.nameGlyph && params.names != nullptr) {
        // Names are looked up by the value itself, not by its distance from the minimum. A knob
        // with names therefore needs a range that starts at 0 and a table of maximum + 1 entries.
        const int index = static_cast<int>(std::clamp(std::round(value), 0.0, range));
        const char* glyph = params.names[index];
        DrawCenteredText(
            draw, layout.center, nullptr, ImGui::GetFontSize(), glyph, ImGui::CalcTextSize(glyph),
            WithStyleAlpha(ImGui::GetStyle().Colors[discHovered || dragging ? ImGuiCol_Text : ImGuiCol_TextDisabled]));
    }
    if (params.valueText) {
        const ImU32 disabled = WithStyleAlpha(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
        if (params.names != nullptr) {
            DrawCenteredWrappedText(draw, layout.center, params.names[static_cast<int>(value)], 1.5f * r, 1.3f * r,
                                    disabled);
        } else {
            const std::string text = FormatValue(value, params);
            float size = 0.8f * ImGui::GetFontSize();
            ImVec2 measured = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
            // Text wider than 1.5 radii is scaled down in proportion and measured again for
            // centring. With radius 40 the limit is 60, so text 75 wide at size 16 is drawn at
            // size 12.8.
            if (measured.x > 1.5f * r) {
                size *= 1.5f * r / measured.x;
                measured = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
            }
            DrawCenteredText(draw, layout.center, ImGui::GetFont(), size, text, measured, disabled);
        }
    }
}

}  // namespace

// Gives the pointer's movement since the left press, or zero while it is below ImGui's drag
// threshold. A quick flick may press in one frame and arrive with its whole movement in the
// release frame; then the distance is worked out from the press position. With a threshold of 6, a
// press at y 100 released at y 80 gives -20, because 400 is at least 36.
ImVec2 PointerDragTravel() {
    const ImGuiIO& io = ImGui::GetIO();
    constexpr ImGuiMouseButton left = ImGuiMouseButton_Left;
    const ImVec2 delta = ImGui::GetMouseDragDelta(left);
    if (!io.MouseReleased[left] || delta.x != 0.0f || delta.y != 0.0f || !ImGui::IsMousePosValid(&io.MousePos) ||
        !ImGui::IsMousePosValid(&io.MouseClickedPos[left]))
        return delta;
    // The threshold passed only in the release frame, whose distance ImGui does not count.
    const ImVec2 travel(io.MousePos.x - io.MouseClickedPos[left].x, io.MousePos.y - io.MouseClickedPos[left].y);
    const float threshold = io.MouseDragThreshold * io.MouseDragThreshold;
    return travel.x * travel.x + travel.y * travel.y >= threshold ? travel : ImVec2(0.0f, 0.0f);
}

// Runs in a fixed order: reserve the item, classify the press, apply the drag, finish on release,
// handle the value popup, then build tooltips and paint. Edits go directly into value or
// *params.secondary, and the result tells whether either was changed. An empty or reversed range
// returns false before any item is submitted, unless an empty one is allowed.
bool DrawKnob(const char* label, double& value, const KnobParams& params) {
    const double minimum = params.minimum, maximum = params.maximum;
    if (minimum > maximum || (minimum == maximum && !params.allowEmptyRange)) return false;
    const float diameter = params.diameter > 0.0f ? params.diameter : KnobDiameter(KnobSize::Regular);
    const std::string_view caption = CaptionOf(label);
    ImGui::PushID(label);
    KnobLayout layout = LayOut(caption, diameter, params.captionWidth);
    ImGui::InvisibleButton("##knob", ItemSize(layout));
    const ImGuiID knobId = ImGui::GetItemID();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID dragStartId = ImGui::GetID("##drag_start");
    const ImGuiID dragEnabledId = ImGui::GetID("##drag_enabled");
    const ImGuiID secondaryDragId = ImGui::GetID("##secondary_drag");
    const ImGuiID secondaryResetId = ImGui::GetID("##secondary_reset_click");
    const ImGuiID secondaryDraggedId = ImGui::GetID("##secondary_dragged");
    const ImGuiID popupId = ImGui::GetID("##knob_value");

    const bool itemHovered = ImGui::IsItemHovered();
    const bool discHovered = DiscHovered(layout);
    // The item includes the caption, so a press there counts as clicked without being in the disc.
    // It then resets the stored flags but starts no edit.
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && itemHovered;
    const bool inDisc = clicked && discHovered;
    const bool active = ImGui::IsItemActive();
    const bool shift = ImGui::GetIO().KeyShift;
    bool changed = false;

    if (clicked) {
        // Shift on a knob with a secondary value selects that value for the whole gesture. The
        // press also counts as a possible reset until the pointer moves; which one it was is
        // settled on release.
        const bool secondaryPress = params.secondary != nullptr && inDisc && shift;
        storage->SetBool(secondaryDragId, secondaryPress);
        storage->SetBool(secondaryResetId, secondaryPress);
        storage->SetBool(secondaryDraggedId, false);
    }
    // Follows the flag stored at the press, not the current Shift state, so letting go of Shift in
    // the middle of a drag does not switch to the other value.
    double& target = storage->GetBool(secondaryDragId) && params.secondary != nullptr ? *params.secondary : value;
    const bool doubleClick =
        inDisc && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && !params.toggle && params.names == nullptr;
    if (doubleClick) ImGui::OpenPopup(popupId);
    // Without a secondary value, Shift has no other meaning, so the default is restored at once on
    // the press and the rest of that frame's drag handling is skipped.
    const bool shiftReset = inDisc && !doubleClick && shift && params.secondary == nullptr;
    if (clicked) storage->SetBool(dragEnabledId, inDisc && !doubleClick);
    if (inDisc && !doubleClick) {
        if (shiftReset) {
            const double restored = std::clamp(params.defaultValue, minimum, maximum);
            if (restored != target) changed = true;
            target = restored;
        } else if (params.toggle) {
            // Flips to the opposite end by comparing with the midpoint: in a range of 0 to 1, a
            // value of 1 becomes 0 and 0 becomes 1.
            target = target >= (minimum + maximum) / 2.0 ? minimum : maximum;
            changed = true;
        }
        // Stored after a reset or flip, so a drag that follows continues from the new value.
        storage->SetFloat(dragStartId, static_cast<float>(target));
    }
    const bool dragEnabled = storage->GetBool(dragEnabledId);
    // The release frame counts too: on a slow frame the last motion arrives with the release.
    const bool released = ImGui::IsItemDeactivated();
    // Dragging is blocked while the value popup is open, so pointer movement cannot compete with
    // the typed number.
    if ((active || released) && dragEnabled && !doubleClick && !shiftReset && !ImGui::IsPopupOpen(popupId, 0)) {
        const ImVec2 travel = PointerDragTravel();
        // Movement along either axis marks a real drag and cancels the pending reset, although
        // only vertical travel changes the value.
        if (storage->GetBool(secondaryDragId) && (travel.x != 0.0f || travel.y != 0.0f))
            storage->SetBool(secondaryDraggedId, true);
        const float dy = travel.y;
        // The value is derived from the one at the press plus the total travel, so rounding an
        // integer knob does not swallow slow movement. The full range takes 200 pixels and upward
        // is positive: in 0..127 from 64, moving up 20 pixels gives 64 + 12.7, rounded to 77.
        double next = storage->GetFloat(dragStartId) - (maximum - minimum) / 200.0 * dy;
        next = std::clamp(next, minimum, maximum);
        if (params.integer) next = std::round(next);
        if (next != target) {
            target = next;
            changed = true;
        }
    }
    if (released) {
        storage->SetBool(dragEnabledId, false);
        // A Shift press that never moved resets both values to their defaults. This must follow
        // the drag step above, which may record movement that arrives in this very frame. The
        // flags are cleared afterwards so that the next press starts fresh.
        if (params.secondary != nullptr && storage->GetBool(secondaryResetId) &&
            !storage->GetBool(secondaryDraggedId)) {
            const double v = std::clamp(params.defaultValue, minimum, maximum);
            const double s = std::clamp(params.secondaryDefault, minimum, maximum);
            if (v != value || s != *params.secondary) changed = true;
            value = v;
            *params.secondary = s;
        }
        storage->SetBool(secondaryDragId, false);
        storage->SetBool(secondaryResetId, false);
        storage->SetBool(secondaryDraggedId, false);
    }
    // Already false in the release frame, while value holds the final result by then.
    // DrawKnobCombo relies on this pairing to commit once.
    const bool dragging = active && storage->GetBool(dragEnabledId) && !shiftReset;
    if (params.draggingOut != nullptr) *params.draggingOut = dragging;

    if (ImGui::BeginPopupEx(popupId, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings)) {
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(160.0f * ImGui::GetFontSize() / 16.0f);
        if (params.integer) {
            int edited = static_cast<int>(std::lround(value));
            if (InputIntOnEnter("##value", edited)) {
                // Typed numbers are clamped as drags are, so the popup cannot push the value out
                // of range. Entering the current number closes the popup without reporting a
                // change.
                const double next = std::round(std::clamp(static_cast<double>(edited), minimum, maximum));
                if (next != value) changed = true;
                value = next;
                ImGui::CloseCurrentPopup();
            }
        } else {
            double edited = value;
            if (InputDoubleOnEnter("##value", edited, params.format != nullptr ? params.format : "%.6f")) {
                const double next = std::clamp(edited, minimum, maximum);
                if (next != value) changed = true;
                value = next;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    }

    // Value tooltip.
    std::string valueText;
    // Separate tooltip names let a knob show glyphs on its face and words in its tooltip, as the
    // larger toggles do.
    const char* const* tooltipNames = params.tooltipNames != nullptr ? params.tooltipNames : params.names;
    if (tooltipNames != nullptr)
        valueText = tooltipNames[static_cast<int>(value)];
    else
        valueText = FormatValue(value, params);
    if (!params.pairFormatKey.empty() && params.secondary != nullptr) {
        // Both values are formatted to text with the same parameters and then inserted into the
        // translated pattern. Integer knobs use a plain %d here, whatever format the face has.
        KnobParams pair = params;
        if (params.integer) pair.format = "%d";
        valueText = TrFormat(params.pairFormatKey, FormatValue(value, pair), FormatValue(*params.secondary, pair));
    }
    if (discHovered)
        ImGui::SetItemTooltip("%s", valueText.c_str());
    else if (dragging && ImGui::IsMouseDragging(ImGuiMouseButton_Left))
        ImGui::SetTooltip("%s", valueText.c_str());

    DrawKnobDisc(layout, params, value, discHovered, dragging);
    std::string captionTooltip;
    // An override replaces the generated hint altogether, including the help text that would
    // otherwise be added on a second line.
    if (!params.tooltipOverride.empty()) {
        captionTooltip = params.tooltipOverride;
    } else {
        const std::string captionText(caption);
        if (params.toggle)
            captionTooltip = Tr("common.knob_toggle_tooltip");
        else if (params.names != nullptr)
            captionTooltip = TrFormat("common.knob_combo_tooltip", captionText);
        else
            captionTooltip = TrFormat("common.knob_drag_tooltip", captionText);
        if (!params.helpKey.empty()) captionTooltip += std::string("\n") + Tr(params.helpKey);
    }
    DrawCaption(layout, captionTooltip);
    // The disc is the edited item (the caption came after it); an edit from the value popup's
    // field is that field's own.
    const ImGuiContext& g = *GImGui;
    if (changed && (g.ActiveId == 0 || g.ActiveId == knobId || g.ActiveIdPreviousFrame == knobId))
        ImGui::MarkItemEdited(knobId);
    ImGui::PopID();
    return changed;
}

bool DrawKnobInt(const char* id, int& value, int minimum, int maximum, const char* format, KnobSize size,
                 float captionWidth, int defaultValue, bool allowEmptyRange, std::string_view helpKey) {
    KnobParams params;
    params.minimum = minimum;
    params.maximum = maximum;
    params.integer = true;
    params.format = format;
    params.diameter = KnobDiameter(size);
    params.captionWidth = captionWidth;
    params.allowEmptyRange = allowEmptyRange;
    params.valueText = size == KnobSize::Regular;
    params.defaultValue = defaultValue;
    params.helpKey = helpKey;
    // DrawKnob works on doubles, which hold every int exactly, so an untouched value survives the
    // round trip unchanged.
    double v = value;
    const bool changed = DrawKnob(id, v, params);
    value = static_cast<int>(std::lround(v));
    return changed;
}

bool DrawKnobFloat(const char* id, float& value, float minimum, float maximum, const char* format, KnobSize size,
                   float captionWidth, float defaultValue, std::string_view helpKey) {
    KnobParams params;
    params.minimum = minimum;
    params.maximum = maximum;
    params.format = format;
    params.diameter = KnobDiameter(size);
    params.captionWidth = captionWidth;
    params.valueText = size == KnobSize::Regular;
    params.defaultValue = defaultValue;
    params.helpKey = helpKey;
    double v = value;
    const bool changed = DrawKnob(id, v, params);
    value = static_cast<float>(v);
    return changed;
}

bool DrawKnobIntPair(const char* id, int& primary, int& secondary, float captionWidth, std::string_view tooltipKey,
                     std::string_view pairFormatKey, int primaryDefault, int secondaryDefault) {
    const std::string tooltip = tooltipKey.empty() ? std::string() : std::string(Tr(tooltipKey));
    KnobParams params;
    params.minimum = 0;
    params.maximum = 127;
    params.integer = true;
    params.format = "%d";
    params.diameter = KnobDiameter(KnobSize::Regular);
    params.captionWidth = captionWidth;
    params.valueText = true;
    params.defaultValue = primaryDefault;
    params.tooltipOverride = tooltip;
    double second = secondary;
    // DrawKnob writes the Shift-dragged value through this pointer, so the local has to live until
    // the call returns. Both numbers are copied back afterwards.
    params.secondary = &second;
    params.pairFormatKey = pairFormatKey;
    params.secondaryDefault = secondaryDefault;
    double first = primary;
    const bool changed = DrawKnob(id, first, params);
    primary = static_cast<int>(std::lround(first));
    secondary = static_cast<int>(std::lround(second));
    return changed;
}

// Selects one of count names by dragging. The choice is previewed while the knob is held and
// reaches index only when the drag ends, so callers see one change per gesture. An index outside
// the table is also reported as a change: 9 with 5 names becomes 4 and returns true even if nobody
// touched the knob.
bool DrawKnobCombo(const char* id, int& index, const char* const* names, int count, KnobSize size, float captionWidth,
                   int defaultIndex, std::string_view helpKey, std::string_view tooltipOverride) {
    if (names == nullptr || count <= 0) return false;
    const int e = std::clamp(index, 0, count - 1);
    const bool clamped = e != index;
    ImGui::PushID(id);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID pendingValueId = ImGui::GetID("##combo_pending_value");
    const ImGuiID pendingDragId = ImGui::GetID("##combo_pending_drag");
    // During a drag the preview of the previous frame is continued instead of the caller's index.
    // It is clamped again because the list may have become shorter meanwhile.
    int m = storage->GetBool(pendingDragId) ? std::clamp(storage->GetInt(pendingValueId, e), 0, count - 1) : e;
    ImGui::PopID();
    KnobParams params;
    params.minimum = 0;
    params.maximum = count - 1;
    params.integer = true;
    params.diameter = KnobDiameter(size);
    params.names = names;
    params.captionWidth = captionWidth;
    params.allowEmptyRange = true;
    params.valueText = size == KnobSize::Regular;
    params.defaultValue = defaultIndex;
    params.helpKey = helpKey;
    bool dragging = false;
    params.draggingOut = &dragging;
    params.tooltipOverride = tooltipOverride;
    double v = m;
    (void)DrawKnob(id, v, params);
    m = static_cast<int>(std::lround(v));
    ImGui::PushID(id);
    storage->SetBool(ImGui::GetID("##combo_pending_drag"), dragging);
    storage->SetInt(ImGui::GetID("##combo_pending_value"), m);
    ImGui::PopID();
    // Dragging from 3 to 7 shows 7 on the knob but leaves index at 3 and returns false; the
    // release frame falls through, stores 7 and returns true.
    if (dragging) {
        index = e;
        return clamped;
    }
    index = m;
    return m != e || clamped;
}

std::string InlineToggleTooltip(bool value, bool target) {
    return std::string(Tr(value ? "common.on" : "common.off")) + " \u2192 " + Tr(target ? "common.on" : "common.off");
}

bool DrawKnobToggle(const char* id, bool& value, KnobSize size, float captionWidth, bool defaultValue,
                    const ImVec4* color) {
    if (size == KnobSize::Inline) {
        const float d = KnobDiameter(size);
        ImGui::PushID(id);
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const bool pressed = ImGui::InvisibleButton("##knob_toggle", ImVec2(d, d));
        const bool hovered = ImGui::IsItemHovered();
        // Shift chooses the default instead of the opposite state. It is worked out before the
        // press is handled because the tooltip announces the same target.
        const bool target = ImGui::GetIO().KeyShift ? defaultValue : !value;
        bool changed = false;
        if (pressed) {
            // A Shift click on a toggle that already has its default reports no change.
            changed = target != value;
            value = target;
        }
        ImGui::SetItemTooltip("%s", InlineToggleTooltip(value, target).c_str());
        ImGui::PopID();
        const ImVec2 center(pos.x + d / 2.0f, pos.y + d / 2.0f);
        // Input has been handled by now, so a disc outside the clip rectangle skips just the
        // painting.
        if (!DiscVisible(center, d / 2.0f - 1.5f)) return changed;
        ImDrawList* draw = ImGui::GetWindowDrawList();
        DrawKnobBody(draw, center, d / 2.0f - 1.5f, hovered, false, value);
        const std::string glyph = IconText(value ? 0xF205 : 0xF204);
        const ImVec4 textColor =
            color != nullptr ? *color
                             : ImGui::GetStyle().Colors[hovered || value ? ImGuiCol_Text : ImGuiCol_TextDisabled];
        const float fontSize = 0.8f * ImGui::GetFontSize();
        DrawCenteredText(draw, center, ImGui::GetFont(), fontSize, glyph,
                         ImGui::GetFont()->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, glyph.c_str()),
                         WithStyleAlpha(textColor));
        return changed;
    }
    // Static storage keeps the glyph text alive for the pointers below. The order matters, since
    // value 0 picks the first entry and 1 the second.
    static const std::string off = IconText(0xF204), on = IconText(0xF205);
    const char* names[] = {off.c_str(), on.c_str()};
    const char* tooltipNames[] = {Tr("common.off"), Tr("common.on")};
    KnobParams params;
    params.minimum = 0;
    params.maximum = 1;
    params.integer = true;
    params.format = "%d";
    params.diameter = KnobDiameter(size);
    params.names = names;
    params.captionWidth = captionWidth;
    params.toggle = true;
    params.nameGlyph = true;
    params.defaultValue = defaultValue ? 1.0 : 0.0;
    params.tooltipNames = tooltipNames;
    double v = value ? 1.0 : 0.0;
    if (color != nullptr) ImGui::PushStyleColor(ImGuiCol_Text, *color);
    const bool changed = DrawKnob(id, v, params);
    if (color != nullptr) ImGui::PopStyleColor();
    ImGui::SetItemTooltip("%s", Tr("common.knob_toggle_tooltip"));
    value = v >= 0.5;
    return changed;
}

// Reports true in the frame of the mouse press, not on release as the inline toggle does. Only a
// press on the disc of an enabled button counts; the caption merely shows a tooltip.
bool DrawKnobButton(const char* label, const char* icon, KnobSize size, const KnobButtonLook& look) {
    const float diameter = KnobDiameter(size);
    const std::string_view caption = CaptionOf(label);
    ImGui::PushID(label);
    KnobLayout layout = LayOut(caption, diameter, look.width);
    ImGui::InvisibleButton("##knob_button", ItemSize(layout));
    const bool disabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) != 0;
    const bool discHovered = DiscHovered(layout) && !disabled;
    const bool clicked = discHovered && ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const float r = diameter / 2.0f - 2.0f;
    if (!DiscVisible(layout.center, r)) {
        // The caption lies below the disc and may still be in view, so it is handled even when the
        // disc is skipped.
        DrawCaption(layout, TrFormat("common.knob_button_tooltip", std::string(caption)));
        ImGui::PopID();
        return clicked;
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const bool highlighted = look.highlighted && !disabled;
    // A highlighted button passes the flag twice, which gives it both the pressed body colour and
    // the accent ring.
    DrawKnobBody(draw, layout.center, r, discHovered, highlighted, highlighted);
    float fontSize = 0.42f * diameter;
    ImVec2 measured = ImGui::GetFont()->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, icon);
    if (measured.x > 1.5f * r) {
        fontSize *= 1.5f * r / measured.x;
        measured = ImGui::GetFont()->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, icon);
    }
    // A colour from the look takes precedence even over the disabled colour.
    const ImVec4 iconColor = look.useIconColor ? look.iconColor
                             : disabled        ? ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]
                                               : ImGui::GetStyle().Colors[ImGuiCol_Text];
    DrawCenteredText(draw, layout.center, ImGui::GetFont(), fontSize, icon, measured, WithStyleAlpha(iconColor));
    DrawCaption(layout, TrFormat("common.knob_button_tooltip", std::string(caption)));
    ImGui::PopID();
    return clicked;
}

void DrawLuaHelpersButton() {
    ImGui::PushID("lua_helpers");
    (void)DrawKnobButton("##lua_helpers_button", IconText(0xF059).c_str(), KnobSize::Inline);
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(Tr("modifier.lua_helpers_title"));
        DrawSpacedSeparator();
        // The fixed-width font makes the padded columns of names and remarks line up.
        PushMonospaceFont();
        ImGui::TextUnformatted(
            "isBlackKey(note)           -- boolean\n"
            "isWhiteKey(note)           -- boolean\n"
            "toNoteString(note)         -- e.g. C3\n"
            "pitchClass(note)           -- 0 to 11\n"
            "noteOctave(note)           -- octave\n"
            "midiNoteToFrequency(note)  -- Hz");
        ImGui::PopFont();
        ImGui::EndTooltip();
    }
    ImGui::PopID();
}
