// The piano keyboard every window draws: played with the mouse (press and glide, or latched
// toggles), shown only, or editing the bits of a key mask. Keys glow in a velocity colour while
// notes sound on the routes and fade out within 500 ms of their release. UI thread only. It sends
// nothing: the notes played come back to the caller, who sends them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/shaping/Records.h"

struct KeyboardHeldNote;

struct OnScreenKeyboardNote {
    int note = -1;  // sounding note after transposition; -1 = none
    uint8_t channel = 0;
    int key = -1;  // key that was clicked; -1 = none
};

// Held by the mouse in press-and-glide play; its key is always -1.
extern OnScreenKeyboardNote MouseHeldNote;
// Latched in latch play, in the order they were latched.
extern std::vector<OnScreenKeyboardNote> LatchedNotes;

// One paint drag for all keyboards, bound to the mask it began on.
extern bool KeyMaskDragActive;
extern KeyMask* KeyMaskDragTarget;
extern bool KeyMaskDragShift;
extern bool KeyMaskDragFromBlack;
extern bool KeyMaskDragValue;

inline constexpr uint64_t kAllRoutesFilter = ~0ull;

struct PianoKeyboardArgs {
    KeyMask* keyMask = nullptr;  // key-mask editing when set
    uint64_t routeFilter = kAllRoutesFilter;
    bool playable = false;
    uint8_t velocity = 100;
    int randomMin = 0;
    int randomMax = 0;
    uint8_t channel = 0;
    uint8_t firstNote = 0;
    uint8_t lastNote = 127;
    int transpose = 0;
    bool fixedRange = false;
    bool pitchClass = false;
    bool showNoteNames = false;
    uint8_t root = 0;
    bool latch = false;
    // The notes that glow (the event intake's list); none glow when null.
    const std::vector<KeyboardHeldNote>* heldNotes = nullptr;
};

// A note the user started or ended on a playable keyboard (velocity 0 when ended).
struct PianoNote {
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t channel = 0;
    bool on = false;
    bool operator==(const PianoNote&) const = default;
};

// What the user did on a keyboard in one frame.
struct PianoKeyboardResult {
    bool maskChanged = false;
    std::vector<PianoNote> notes;  // to send, in order
};

// Full available width, height a tenth of it.
PianoKeyboardResult DrawPianoKeyboard(const PianoKeyboardArgs& args);

// The mouse-held note's note-off, and resets it; none when none is held.
std::vector<PianoNote> ReleaseMouseHeldNote();
// A note-off for every latched note, in order, and empties the list.
std::vector<PianoNote> ReleaseLatchedNotes();
// velocity plus a uniform offset in [min, max] (each clamped to -64..64, ordered), clamped to
// 1..127; unchanged when both are 0.
uint8_t RandomizeVelocity(uint8_t velocity, int minimum, int maximum);

bool IsBlackKey(int note);

// Glow of each key: intensity 0..1 and the velocity it glows with.
struct KeyGlow {
    std::array<float, 128> intensity{};
    std::array<float, 128> velocity{};
};
// Held notes glow fully; a released one fades with smoothstep over 500 ms after releasedAtMs.
KeyGlow ComputeKeyGlow(const std::vector<KeyboardHeldNote>& notes, uint64_t routeFilter, uint64_t nowMs);

// Drawn range and active window of the keys.
struct PianoKeyRange {
    uint8_t lo = 0;
    uint8_t hi = 127;
    uint8_t activeLo = 0;
    uint8_t activeHi = 127;
    bool allActive = true;
};
PianoKeyRange ComputePianoKeyRange(const PianoKeyboardArgs& args);

// Play-mode steps for a frame, apart from drawing: what the mouse over key `hoveredKey` (-1 none)
// with the button down/clicked does to MouseHeldNote and LatchedNotes; the notes to send.
std::vector<PianoNote> ApplyPianoPlay(const PianoKeyboardArgs& args, int hoveredKey, bool buttonDown, bool clicked);
