/*
 * Draws a piano keyboard and turns the mouse into either note events or edits of a key mask. A
 * draw call settles the key range, lays out the key rectangles, finds the key under the pointer,
 * applies play or mask painting, and finally paints white keys, then black ones over them. Note
 * events are returned to the caller, not sent from here. The held note, the latched notes and the
 * mask drag are globals shared by all keyboards, so a keyboard must keep being drawn for a button
 * release to be noticed.
 */
#include "ui/PianoKeyboard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "engine/runtime/MidiOutput.h"
#include "imgui.h"
#include "ui/HeldNotes.h"
#include "ui/NoteNames.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"

// A negative note means that nothing is held. The note is stored with transposition applied, so
// its note-off matches even if the transposition changes meanwhile.
OnScreenKeyboardNote MouseHeldNote;
// Each entry keeps both the sounding note, needed for the note-off, and the clicked key, needed
// for the highlight; they differ when the keyboard is transposed.
std::vector<OnScreenKeyboardNote> LatchedNotes;

// State of a mask-painting drag, fixed at the press. The target pointer keeps a drag begun on one
// keyboard from painting another mask that the pointer crosses.
bool KeyMaskDragActive = false;
KeyMask* KeyMaskDragTarget = nullptr;
bool KeyMaskDragShift = false;
bool KeyMaskDragFromBlack = false;
// The inverse of the first key's old bit: starting on a set key makes the whole drag clear keys,
// starting on a clear one makes it set them.
bool KeyMaskDragValue = false;

namespace {

constexpr float kFadeMs = 500.0f;

// A note-off carries velocity 0 whatever velocity is passed.
void AddNote(std::vector<PianoNote>& notes, int note, uint8_t velocity, uint8_t channel, bool on) {
    notes.push_back({static_cast<uint8_t>(note), on ? velocity : uint8_t{0}, channel, on});
}

// Bits 0 to 63 are in m0 and 64 to 127 in m1, so bit 70 is bit 6 of m1. The bit must lie in
// 0..127, as a larger shift would be undefined.
bool MaskBit(const KeyMask& mask, int bit) {
    return bit < 64 ? ((mask.m0 >> bit) & 1u) != 0 : ((mask.m1 >> (bit - 64)) & 1u) != 0;
}

void SetMaskBit(KeyMask& mask, int bit, bool value) {
    uint64_t& word = bit < 64 ? mask.m0 : mask.m1;
    // The one must be 64 bits wide, since shifting a plain int cannot reach the upper half of the
    // word.
    const uint64_t flag = uint64_t{1} << (bit < 64 ? bit : bit - 64);
    word = value ? (word | flag) : (word & ~flag);
}

struct KeyRect {
    float x0, y0, x1, y1;
    // The right and bottom edges are exclusive.
    bool Contains(ImVec2 p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
};

}  // namespace

bool IsBlackKey(int note) {
    // The second modulo makes negative notes work too: -1 gives 11, a white B, where a plain %
    // would give -1.
    switch (((note % 12) + 12) % 12) {
        case 1:
        case 3:
        case 6:
        case 8:
        case 10:
            return true;
        default:
            return false;
    }
}

// Ends the mouse note on the channel it started on, then marks nothing as held, so a second call
// returns an empty list.
std::vector<PianoNote> ReleaseMouseHeldNote() {
    std::vector<PianoNote> notes;
    if (MouseHeldNote.note < 0) return notes;
    AddNote(notes, MouseHeldNote.note, 0, MouseHeldNote.channel, false);
    MouseHeldNote = OnScreenKeyboardNote{};
    return notes;
}

// Gives one note-off per latched entry and empties the list, so the caller has to pass the result
// on or the notes keep sounding.
std::vector<PianoNote> ReleaseLatchedNotes() {
    std::vector<PianoNote> notes;
    for (const OnScreenKeyboardNote& latched : LatchedNotes) AddNote(notes, latched.note, 0, latched.channel, false);
    LatchedNotes.clear();
    return notes;
}

// Adds a uniform random offset between the two limits, each held to -64..64 and swapped if
// reversed. The sum is kept in 1..127, because a MIDI note-on with velocity 0 counts as a
// note-off: 120 with an offset of 20 gives 127. When both limits are 0 the velocity is returned
// unchanged.
uint8_t RandomizeVelocity(uint8_t velocity, int minimum, int maximum) {
    int lo = std::clamp(minimum, -64, 64), hi = std::clamp(maximum, -64, 64);
    if (lo > hi) std::swap(lo, hi);
    if (lo == 0 && hi == 0) return velocity;
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> offset(lo, hi);
    return static_cast<uint8_t>(std::clamp(static_cast<int>(velocity) + offset(generator), 1, 127));
}

// Reduces the note list to one intensity and velocity per key. A held entry gives full intensity
// and settles its key; among released entries of the same note the brightest wins, so their order
// does not matter.
KeyGlow ComputeKeyGlow(const std::vector<KeyboardHeldNote>& notes, uint64_t routeFilter, uint64_t nowMs) {
    KeyGlow glow;
    std::array<bool, 128> marked{};
    for (const KeyboardHeldNote& entry : notes) {
        if (routeFilter != kAllRoutesFilter && entry.routeId != routeFilter) continue;
        const size_t n = entry.note & 0x7F;
        if (marked[n]) continue;
        if (entry.held) {
            glow.intensity[n] = 1.0f;
            glow.velocity[n] = static_cast<float>(entry.velocity);
            marked[n] = true;
            continue;
        }
        // The subtraction is unsigned, so a release stamped later than nowMs becomes a huge age
        // and is skipped as expired.
        const uint64_t age = nowMs - entry.releasedAtMs;
        if (age >= static_cast<uint64_t>(kFadeMs)) continue;
        const float t = static_cast<float>(age) / kFadeMs;
        // A smoothstep fall from 1 to 0 over the fade time: 125 ms after release t is 0.25 and the
        // intensity about 0.84, at 250 ms it is 0.5.
        const float g = 1.0f - t * t * (3.0f - 2.0f * t);
        if (g > glow.intensity[n]) {
            glow.intensity[n] = g;
            glow.velocity[n] = static_cast<float>(entry.velocity);
        }
    }
    return glow;
}

// Chooses the keys to show and, within them, the active ones. The first and last note of the
// arguments count for a fixed range or a playable keyboard without a mask; otherwise a mask's own
// limits do, and with neither the range keeps its defaults.
PianoKeyRange ComputePianoKeyRange(const PianoKeyboardArgs& args) {
    PianoKeyRange range;
    const bool explicitRange = args.fixedRange || (args.keyMask == nullptr && args.playable);
    if (explicitRange) {
        range.lo = std::min<uint8_t>(args.firstNote, 127);
        // The low end is the clamp's lower bound, so reversed limits shrink to a single key and
        // the range is not empty.
        range.hi = std::clamp<uint8_t>(args.lastNote, range.lo, 127);
    } else if (args.keyMask != nullptr) {
        range.lo = std::min<uint8_t>(args.keyMask->min, 127);
        range.hi = std::clamp<uint8_t>(args.keyMask->max, range.lo, 127);
    }
    range.activeLo = range.lo;
    range.activeHi = range.hi;
    range.allActive = true;
    if (args.fixedRange && args.keyMask != nullptr) {
        // For pitch classes the mask's limits are moved one third into the shown range. With keys
        // 48..83 and root 0 the offset is 36 / 3 + 48 = 60, so limits 0..11 activate 60..71, the
        // middle of three octaves.
        const uint8_t offset =
            args.pitchClass ? static_cast<uint8_t>((range.hi - range.lo + 1) / 3 + range.lo + args.root) : uint8_t{0};
        range.activeLo = static_cast<uint8_t>(args.keyMask->min + offset);
        range.activeHi = static_cast<uint8_t>(args.keyMask->max + offset);
        range.allActive = false;
    }
    return range;
}

// Turns one frame of mouse state into note events. In latch mode a click toggles a note; otherwise
// the note lasts while the button is down and follows the pointer from key to key.
std::vector<PianoNote> ApplyPianoPlay(const PianoKeyboardArgs& args, int hoveredKey, bool buttonDown, bool clicked) {
    std::vector<PianoNote> notes;
    // This comes before the hover test so that letting go outside the keys still ends the note.
    // Leaving the keys with the button down keeps it sounding.
    if (MouseHeldNote.note >= 0 && !buttonDown) notes = ReleaseMouseHeldNote();
    if (hoveredKey < 0) return notes;
    // The clamp can map several keys at the ends to one note: with a transposition of 12, keys 115
    // and 120 both give 127.
    const int note = std::clamp(hoveredKey + args.transpose, 0, 127);
    if (args.latch) {
        if (!clicked) return notes;
        // The match is by sounding note, not by key: key 60 latched at +12 sounds 72, and after a
        // return to 0 it is key 72 that releases it.
        const auto match = std::find_if(LatchedNotes.begin(), LatchedNotes.end(), [&](const OnScreenKeyboardNote& l) {
            return l.note == note && l.channel == args.channel;
        });
        if (match != LatchedNotes.end()) {
            AddNote(notes, match->note, 0, match->channel, false);
            LatchedNotes.erase(match);
        } else {
            AddNote(notes, note, RandomizeVelocity(args.velocity, args.randomMin, args.randomMax), args.channel, true);
            LatchedNotes.push_back({note, args.channel, hoveredKey});
        }
        return notes;
    }
    if (!buttonDown) return notes;
    // Without this test the note would be struck again on every frame of the press.
    if (note == MouseHeldNote.note && args.channel == MouseHeldNote.channel) return notes;
    // The old note's off goes before the new note's on. Nothing is lost by the assignment, as the
    // list is still empty while the button is down.
    notes = ReleaseMouseHeldNote();
    AddNote(notes, note, RandomizeVelocity(args.velocity, args.randomMin, args.randomMax), args.channel, true);
    MouseHeldNote = {note, args.channel, -1};
    return notes;
}

// Lays out, handles and paints the keyboard at the full available width and a tenth of that in
// height. A mask takes precedence over playing: with one present, clicks edit bits and start no
// notes.
PianoKeyboardResult DrawPianoKeyboard(const PianoKeyboardArgs& args) {
    PianoKeyboardResult result;
    const PianoKeyRange range = ComputePianoKeyRange(args);
    const int lo = range.lo, hi = range.hi;
    KeyMask* mask = args.keyMask;
    const bool interactive = mask != nullptr || args.playable;

    const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x);
    const float height = 0.1f * width;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Too small to draw, yet the item is still submitted and a held note still ends on button
    // release; the same holds for the scrolled-out case below.
    if (width < 1.0f || height < 1.0f) {
        ImGui::Dummy(ImVec2(width, height));
        if (args.playable && MouseHeldNote.note >= 0 && !ImGui::IsMouseDown(ImGuiMouseButton_Left))
            result.notes = ReleaseMouseHeldNote();
        return result;
    }
    // The mask's address keeps the ids of several mask keyboards in one window apart.
    if (mask != nullptr) ImGui::PushID(mask);
    if (interactive)
        ImGui::InvisibleButton("##PianoKeyboard", ImVec2(width, height));
    else
        ImGui::Dummy(ImVec2(width, height));
    const bool itemHovered = interactive && ImGui::IsItemHovered();
    if (mask != nullptr) ImGui::PopID();
    if (!ImGui::IsItemVisible()) {
        if (args.playable && MouseHeldNote.note >= 0 && !ImGui::IsMouseDown(ImGuiMouseButton_Left))
            result.notes = ReleaseMouseHeldNote();
        return result;
    }

    // Geometry.
    int whiteCount = 0;
    for (int n = lo; n <= hi; ++n) whiteCount += IsBlackKey(n) ? 0 : 1;
    // A range of one black key has no white keys to divide the width by. It is laid out as if
    // between two whites, covering 35% to 65% of the width.
    const bool singleBlack = lo == hi && IsBlackKey(lo);
    const float keys = static_cast<float>(singleBlack ? 2 : whiteCount);
    const float whiteWidth = width / keys;
    const float blackWidth = 0.6f * whiteWidth;
    const float fontSize = ImGui::GetFontSize();
    std::array<KeyRect, 128> rects{};
    {
        int whitesBefore = singleBlack ? 1 : 0;
        for (int n = lo; n <= hi; ++n) {
            if (IsBlackKey(n)) {
                // A black key is centred on the border between its white neighbours: with whites
                // 100 px wide and one before it, it spans 70 to 130.
                const float x = origin.x + static_cast<float>(whitesBefore) * whiteWidth - 0.3f * whiteWidth;
                rects[static_cast<size_t>(n)] = {x, origin.y, x + blackWidth, origin.y + 0.62f * height};
            } else {
                const float i = static_cast<float>(whitesBefore);
                // Both edges are rounded from the same formula, so neighbours meet on a whole
                // pixel. The small extra width makes them overlap at the seam, where the hover
                // search below picks the right-hand key.
                rects[static_cast<size_t>(n)] = {std::round(origin.x + i * whiteWidth), origin.y,
                                                 std::round(origin.x + (i + 1.0f) * whiteWidth) + fontSize / 16.0f,
                                                 origin.y + height};
                ++whitesBefore;
            }
        }
    }
    if (interactive && ItemTextsRecorded()) {
        // Each key under the keyboard's id, by its note number.
        if (mask != nullptr) ImGui::PushID(mask);
        ImGui::PushID("##PianoKeyboard");
        for (int n = lo; n <= hi; ++n) {
            const KeyRect& r = rects[static_cast<size_t>(n)];
            ReportDrawnArea(n, ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1));
        }
        ImGui::PopID();
        if (mask != nullptr) ImGui::PopID();
    }
    auto isActive = [&](int n) {
        return range.allActive ||
               (static_cast<uint8_t>(n) >= range.activeLo && static_cast<uint8_t>(n) <= range.activeHi);
    };
    // A pitch-class mask uses bits 0 to 11, so one bit stands for the same pitch class in each
    // octave.
    auto bitOf = [&](int n) { return args.pitchClass ? n % 12 : n; };

    // Hovered key: a black key first, else the last white key under the mouse.
    int hovered = -1;
    const ImVec2 mouse = ImGui::GetMousePos();
    if (itemHovered && ImGui::IsMousePosValid(&mouse)) {
        for (int n = lo; n <= hi && hovered < 0; ++n)
            if (IsBlackKey(n) && rects[static_cast<size_t>(n)].Contains(mouse)) hovered = n;
        if (hovered < 0)
            for (int n = lo; n <= hi; ++n)
                if (!IsBlackKey(n) && rects[static_cast<size_t>(n)].Contains(mouse)) hovered = n;
    }

    const bool buttonDown = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left, false);
    if (args.playable && mask == nullptr) result.notes = ApplyPianoPlay(args, hovered, buttonDown, clicked);
    // Gathered after the play step, so a key latched by this frame's click is highlighted at once.
    std::array<bool, 128> latched{};
    if (args.playable && mask == nullptr)
        for (const OnScreenKeyboardNote& l : LatchedNotes)
            if (l.key >= 0 && l.key <= 127) latched[static_cast<size_t>(l.key)] = true;

    // Mask state as it was before this frame's painting of each key.
    std::array<bool, 128> inMask{};
    if (mask != nullptr) {
        for (int n = lo; n <= hi; ++n) inMask[static_cast<size_t>(n)] = isActive(n) && MaskBit(*mask, bitOf(n));
        if (clicked && hovered >= 0 && isActive(hovered)) {
            KeyMaskDragActive = true;
            KeyMaskDragTarget = mask;
            // Shift is read at the press alone; it limits the drag to keys of the first key's
            // colour, even if it is let go midway.
            KeyMaskDragShift = ImGui::GetIO().KeyShift;
            KeyMaskDragFromBlack = IsBlackKey(hovered);
            KeyMaskDragValue = !MaskBit(*mask, bitOf(hovered));
            SetMaskBit(*mask, bitOf(hovered), KeyMaskDragValue);
            result.maskChanged = true;
        }
        // Any mask keyboard drawn with the button up ends the drag, not just the one where it
        // began.
        if (!buttonDown) {
            KeyMaskDragActive = false;
            KeyMaskDragTarget = nullptr;
        }
        // The last condition skips keys that already have the painted value, so resting on a key
        // does not report a change on each frame.
        if (KeyMaskDragActive && KeyMaskDragTarget == mask && hovered >= 0 && isActive(hovered) &&
            (!KeyMaskDragShift || IsBlackKey(hovered) == KeyMaskDragFromBlack) &&
            MaskBit(*mask, bitOf(hovered)) != KeyMaskDragValue) {
            SetMaskBit(*mask, bitOf(hovered), KeyMaskDragValue);
            result.maskChanged = true;
        }
    }

    const KeyGlow glow = args.heldNotes != nullptr
                             ? ComputeKeyGlow(*args.heldNotes, args.routeFilter, Korvane::SteadyClockWholeMs())
                             : KeyGlow{};
    const Palette& p = ThemePalette;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The clip trims what reaches past the item: the last white key's extra width, and the left
    // half of a black key that starts the range.
    draw->PushClipRect(origin, ImVec2(origin.x + width, origin.y + height), true);
    ImFont* font = ImGui::GetFont();
    const char* const* names = GetNoteNames();
    auto glowColor = [&](int n) {
        // Velocity picks the colour between the two theme slots, reaching the end of the mix at
        // 127, while the fade goes into the alpha alone.
        ImVec4 c = Mix(p[Success], p[Error], std::clamp(glow.velocity[static_cast<size_t>(n)] / 127.0f, 0.0f, 1.0f));
        c.w = glow.intensity[static_cast<size_t>(n)];
        return WithStyleAlpha(c);
    };
    // Both tests use the key's own number, not the transposed note, so the highlight stays under
    // the pointer.
    auto isHot = [&](int n) { return isActive(n) && (n == hovered || latched[static_cast<size_t>(n)]); };

    // White keys are finished first because they span the full height, and the black keys must
    // cover their upper parts.
    for (int n = lo; n <= hi; ++n) {
        if (IsBlackKey(n)) continue;
        const KeyRect& r = rects[static_cast<size_t>(n)];
        const bool active = isActive(n);
        const ImVec4 fill = !active                          ? Mix(p[KeyWhite], p[Line], 0.55f)
                            : inMask[static_cast<size_t>(n)] ? p[KeyWhiteHighlight]
                                                             : p[KeyWhite];
        draw->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), WithStyleAlpha(fill));
        // Glow lies under the pressed colour, and shadow and outline come last, so the key's edges
        // stay visible in every state.
        if (active && glow.intensity[static_cast<size_t>(n)] > 0.0f)
            draw->AddRectFilled(ImVec2(r.x0 + 1, r.y0 + 1), ImVec2(r.x1 - 1, r.y1 - 1), glowColor(n));
        if (isHot(n))
            draw->AddRectFilled(ImVec2(r.x0 + 1, r.y0 + 1), ImVec2(r.x1 - 1, r.y1 - 1),
                                WithStyleAlpha(p[KeyWhitePressed]));
        const ImU32 shadowTop = WithStyleAlpha(p[KeyShadow]), shadowEnd = WithStyleAlpha(p[KeyShadowEnd]);
        draw->AddRectFilledMultiColor(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), shadowTop, shadowTop, shadowEnd,
                                      shadowEnd);
        draw->AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), WithStyleAlpha(p[KeyOutline]), 0.0f, 0, 1.0f);
        char octave[12];  // any int, as the compiler cannot bound n here
        const char* label = nullptr;
        float size = 0.0f;
        ImU32 color = 0;
        if (args.showNoteNames) {
            label = names[n];
            size = std::min(0.38f * (r.x1 - r.x0), 0.12f * height);
            color = IM_COL32(64, 64, 64, 255);
        } else if (n % 12 == 0) {
            std::snprintf(octave, sizeof octave, "%d", n / 12 - 2);
            label = octave;
            size = 0.1f * height;
            color = IM_COL32(72, 72, 72, 255);
        }
        if (label != nullptr && std::round(size) > 0.0f) {
            const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, label);
            draw->AddText(font, size,
                          ImVec2(std::round((r.x0 + r.x1 - text.x) / 2.0f), std::round(r.y1 - 0.04f * height - text.y)),
                          color, label);
        }
    }
    const float rounding = 3.0f * fontSize / 16.0f;
    const ImDrawFlags bottom = ImDrawFlags_RoundCornersBottom;
    // The second pass repeats the layers for black keys, with rounded lower corners and a thin
    // light line along the top in place of the shadow.
    for (int n = lo; n <= hi; ++n) {
        if (!IsBlackKey(n)) continue;
        const KeyRect& r = rects[static_cast<size_t>(n)];
        const bool active = isActive(n);
        const ImVec4 fill = !active                          ? Mix(p[KeyBlack], p[Muted], 0.45f)
                            : inMask[static_cast<size_t>(n)] ? p[KeyBlackHighlight]
                                                             : p[KeyBlack];
        draw->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), WithStyleAlpha(fill), rounding, bottom);
        const float y = r.y0 + fontSize / 16.0f;
        draw->AddLine(ImVec2(r.x0 + fontSize / 8.0f, y), ImVec2(r.x1 - fontSize / 8.0f, y),
                      WithStyleAlpha(Mix(fill, p[Text], 0.16f)), fontSize / 16.0f);
        if (active && glow.intensity[static_cast<size_t>(n)] > 0.0f)
            draw->AddRectFilled(ImVec2(r.x0 + 1, r.y0 + 1), ImVec2(r.x1 - 1, r.y1 - 1), glowColor(n), rounding, bottom);
        if (isHot(n))
            draw->AddRectFilled(ImVec2(r.x0 + 1, r.y0 + 1), ImVec2(r.x1 - 1, r.y1 - 1),
                                WithStyleAlpha(p[KeyBlackPressed]), rounding, bottom);
        draw->AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), WithStyleAlpha(p[KeyOutline]), rounding, bottom, 1.0f);
        if (args.showNoteNames) {
            const float size = std::min(0.38f * (r.x1 - r.x0), 0.12f * height);
            if (std::round(size) > 0.0f) {
                const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, names[n]);
                draw->AddText(
                    font, size,
                    ImVec2(std::round((r.x0 + r.x1 - text.x) / 2.0f), std::round(r.y1 - 0.04f * height - text.y)),
                    IM_COL32(230, 230, 230, 255), names[n]);
            }
        }
    }
    draw->PopClipRect();
    return result;
}
