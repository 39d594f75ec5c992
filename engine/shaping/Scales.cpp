// The scale table and the note arithmetic of the Scale modifier and the arpeggiator's scale mode.
// QuantizeToScale runs per event on the MIDI thread: constant time, no allocation.
#include "engine/shaping/Scales.h"

#include <algorithm>
#include <bit>

namespace Korvane {

const std::array<ScaleRow, kScaleCount> ScaleTable = {{
    {"Main", "Chromatic", 0xFFF},          // 0
    {"Main", "Major", 0xAB5},              // 1
    {"Main", "Minor", 0x5AD},              // 2
    {"Main", "Harm Min", 0x9AD},           // 3
    {"Jazz", "Jazz Minor", 0xAAD},         // 4
    {"Modes", "Dorian", 0x6AD},            // 5
    {"Modes", "Phrygian", 0x5AB},          // 6
    {"Modes", "Lydian", 0xAD5},            // 7
    {"Modes", "Mixolydian", 0x6B5},        // 8
    {"Modes", "Locrian", 0x56B},           // 9
    {"Main", "Maj Pent", 0x295},           // 10
    {"Main", "Min Pent", 0x4A9},           // 11
    {"Main", "Blues", 0x4E9},              // 12
    {"Main", "Whole Tone", 0x555},         // 13
    {"Main", "Japanese", 0x18D},           // 14
    {"Main", "Freygish", 0x5B3},           // 15
    {"Main", "Hungarian Min", 0x9CD},      // 16
    {"Main", "Arabic", 0x9B3},             // 17
    {"Main", "Altered", 0x55B},            // 18
    {"Main", "H-W Dim", 0x6DB},            // 19
    {"Main", "W-H Dim", 0xB6D},            // 20
    {"Modes", "Ionian", 0xAB5},            // 21
    {"Modes", "Aeolian", 0x5AD},           // 22
    {"Modes", "Ionian b2", 0xAB3},         // 23
    {"Modes", "Dorian b5", 0x66D},         // 24
    {"Modes", "Harm Phryg", 0x9AB},        // 25
    {"Modes", "Phryg Major", 0xAAB},       // 26
    {"Modes", "Lydian b3", 0xACD},         // 27
    {"Modes", "Major Locrian", 0x575},     // 28
    {"Modes", "Minor Locrian", 0x56D},     // 29
    {"Modes", "Super Locrian", 0x55B},     // 30
    {"Jazz", "Lydian b7", 0x6D5},          // 31
    {"Jazz", "Altered", 0x55B},            // 32
    {"Jazz", "Diminished", 0x6DB},         // 33
    {"Jazz", "Mixo b13", 0x5B5},           // 34
    {"Jazz", "Mixo b9 b13", 0x5B3},        // 35
    {"Jazz", "Lydian b7 b2", 0x6D3},       // 36
    {"Jazz", "Bebop", 0xEB5},              // 37
    {"Jazz", "Whole Tone", 0x555},         // 38
    {"Jazz", "Blues Maj", 0x29D},          // 39
    {"Jazz", "Blues Min", 0x4E9},          // 40
    {"Jazz", "Blues Combined", 0x6FD},     // 41
    {"Jazz", "Lydian #5", 0xB55},          // 42
    {"Jazz", "Half Dim", 0x56D},           // 43
    {"Jazz", "Augmented", 0x999},          // 44
    {"World", "Hungarian Min", 0x9CD},     // 45
    {"World", "Hungarian Maj", 0x6D9},     // 46
    {"World", "Neapolitan", 0x9AB},        // 47
    {"World", "Spanish", 0x5BB},           // 48
    {"World", "Greek", 0x59D},             // 49
    {"World", "Jewish 1", 0x5B3},          // 50
    {"World", "Jewish 2", 0x6CD},          // 51
    {"World", "Indian 1", 0x9CB},          // 52
    {"World", "Indian 2", 0xACD},          // 53
    {"World", "Indian 3", 0x3A7},          // 54
    {"World", "Indian 4", 0xCB9},          // 55
    {"World", "Mid East 1", 0x9B3},        // 56
    {"World", "Mid East 2", 0x973},        // 57
    {"World", "Mid East 3", 0x66B},        // 58
    {"World", "Mid East 4", 0x673},        // 59
    {"5-Tone", "Penta I", 0x295},          // 60
    {"5-Tone", "Penta II", 0x4A5},         // 61
    {"5-Tone", "Penta III", 0x529},        // 62
    {"5-Tone", "Penta IV", 0x2A5},         // 63
    {"5-Tone", "Penta V", 0x4A9},          // 64
    {"5-Tone", "Hirajoshi", 0x18D},        // 65
    {"5-Tone", "Insen", 0x4A3},            // 66
    {"5-Tone", "Kokin Joshi", 0x1A5},      // 67
    {"5-Tone", "Akebono", 0x28D},          // 68
    {"5-Tone", "Ryukuan", 0x8B1},          // 69
    {"5-Tone", "Abhogi", 0x22D},           // 70
    {"5-Tone", "Bhupkali", 0x195},         // 71
    {"5-Tone", "Hindolam", 0x529},         // 72
    {"5-Tone", "Bhupalam", 0x18B},         // 73
    {"5-Tone", "Amritavarshini", 0x8D1},   // 74
    {"Modern", "Octatonic", 0xB6D},        // 75
    {"Modern", "Acoustic", 0x6D5},         // 76
    {"Modern", "Augmented", 0x999},        // 77
    {"Modern", "Tritone", 0x4D3},          // 78
    {"Modern", "Leading Wh Tone", 0xD55},  // 79
    {"Modern", "Enigmatic", 0xD53},        // 80
    {"Modern", "Scriabin", 0x655},         // 81
    {"Modern", "Tcherepnin", 0xBBB},       // 82
    {"Modern", "Messiaen I", 0x555},       // 83
    {"Modern", "Messiaen II", 0x6DB},      // 84
    {"Modern", "Messiaen III", 0xDDD},     // 85
    {"Modern", "Messiaen IV", 0x9E7},      // 86
    {"Modern", "Messiaen V", 0x8E3},       // 87
    {"Modern", "Messiaen VI", 0xD75},      // 88
    {"Modern", "Messiaen VII", 0xBEF},     // 89
    {"Major", "Natural", 0xAB5},           // 90
    {"Major", "Lydian", 0xAD5},            // 91
    {"Major", "Mixolydian", 0x6B5},        // 92
    {"Major", "Major Minor", 0x5B5},       // 93
    {"Major", "Harmonic Major", 0x9B5},    // 94
    {"Major", "Dbl Har Major", 0x9B3},     // 95
    {"Major", "Neapolitan Maj", 0xAB3},    // 96
    {"Major", "Major Locrian", 0x575},     // 97
    {"Major", "Blues Major", 0x29D},       // 98
    {"Major", "Bebop Major", 0xBB5},       // 99
    {"Major", "Hexa 1", 0xA95},            // 100
    {"Major", "Hexa 2", 0x2B5},            // 101
    {"Major", "Penta 1", 0x295},           // 102
    {"Major", "Penta 2", 0x8B1},           // 103
    {"Major", "Penta 3", 0xA91},           // 104
    {"Minor", "Natural", 0x5AD},           // 105
    {"Minor", "Dorian", 0x6AD},            // 106
    {"Minor", "Phrygian", 0x5AB},          // 107
    {"Minor", "Minor Major", 0xAAD},       // 108
    {"Minor", "Harmonic Minor", 0x9AD},    // 109
    {"Minor", "Dbl Har Minor", 0x9CD},     // 110
    {"Minor", "Neapolitan Min", 0x9AB},    // 111
    {"Minor", "Minor Locrian", 0x56D},     // 112
    {"Minor", "Blues Min", 0x4E9},         // 113
    {"Minor", "Bebop Minor", 0xDAD},       // 114
    {"Minor", "Hexa 1", 0x58D},            // 115
    {"Minor", "Hexa 2", 0x1AD},            // 116
    {"Minor", "Penta 1", 0x18D},           // 117
    {"Minor", "Penta 2", 0x4A9},           // 118
    {"Minor", "Penta 3", 0x589},           // 119
}};

namespace {

constexpr uint16_t kPitchClassBits = 0x0FFF;
constexpr uint16_t kBlackKeys = (1u << 1) | (1u << 3) | (1u << 6) | (1u << 8) | (1u << 10);
// White-key index of each pitch class (C 0 .. B 6); black keys are never looked up.
constexpr int kWhiteKeyIndex[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};

// Three copies of the 12 pitch-class bits: from bit pc + 12, a full octave lies on either
// side, so one bit scan finds the nearest in-scale pitch class above or below.
uint64_t Tile(uint16_t pitchClasses) {
    const uint64_t m = pitchClasses;
    return m | (m << 12) | (m << 24);
}

// Semitones from a note of pitch class pc up to the nearest in-scale note at or above it.
int DistanceUp(uint64_t tiled, int pc) { return std::countr_zero(tiled >> (pc + 12)); }

// Semitones from a note of pitch class pc down to the nearest in-scale note at or below it.
int DistanceDown(uint64_t tiled, int pc) { return std::countl_zero(tiled << (51 - pc)); }

// Nearest in-scale note 0..127 to a note 0..127; pitchClasses is not empty.
int Nearest(int note, uint16_t pitchClasses, bool lowerOnTie) {
    const uint64_t tiled = Tile(pitchClasses);
    const int pc = note % 12;
    const int up = DistanceUp(tiled, pc);
    const int down = DistanceDown(tiled, pc);
    // 128 notes cover every pitch class, so at least one side stays in range.
    if (note + up > 127) return note - down;
    if (note - down < 0) return note + up;
    if (up == down) return lowerOnTie ? note - down : note + up;
    return up < down ? note + up : note - down;
}

uint16_t RotateLeft12(uint16_t bits, int by) {
    return static_cast<uint16_t>(((bits << by) | (bits >> (12 - by))) & kPitchClassBits);
}

int WhiteKeys(int note, uint16_t pitchClasses, int root) {
    const int pc = note % 12;
    // Degrees as intervals above the root: the absolute mask rotated down by the root.
    unsigned degrees = RotateLeft12(pitchClasses, (12 - root) % 12);
    const int degreeCount = std::popcount(degrees);
    if (((kBlackKeys >> pc) & 1u) != 0 || degreeCount > 7) return Nearest(note, pitchClasses, true);

    // Spread the seven white keys evenly over the degrees.
    const int position = (kWhiteKeyIndex[pc] * (degreeCount - 1) + 3) / 6;
    for (int i = 0; i < position; ++i) degrees &= degrees - 1;
    int target = note - pc + root + std::countr_zero(degrees);
    while (target > 127) target -= 12;
    return target;
}

}  // namespace

const ScaleRow& ScaleRowFor(uint8_t scaleType) { return ScaleTable[std::min<int>(scaleType, kScaleCount - 1)]; }

uint16_t ScaleMaskForRoot(uint8_t root, uint8_t scaleType) {
    return RotateLeft12(ScaleRowFor(scaleType).mask & kPitchClassBits, root % 12);
}

int QuantizeToScale(int note, uint16_t mask, uint8_t root, ScaleSnappingMode mode) {
    const uint16_t pitchClasses = mask & kPitchClassBits;
    if (pitchClasses == 0 || note > 127) return -1;
    // Below the range every in-scale note lies above, so the lowest one is nearest.
    if (note < 0) return std::countr_zero(pitchClasses);
    switch (static_cast<uint8_t>(mode)) {
        case static_cast<uint8_t>(ScaleSnappingMode::NearestDown):
            return Nearest(note, pitchClasses, true);
        case static_cast<uint8_t>(ScaleSnappingMode::WhiteKeys):
            return WhiteKeys(note, pitchClasses, root % 12);
        default:
            return Nearest(note, pitchClasses, false);
    }
}

uint8_t TransposeInScale(uint8_t note, int steps, uint16_t mask, uint8_t root, ScaleSnappingMode mode) {
    const uint16_t pitchClasses = mask & kPitchClassBits;
    if (steps == 0 || pitchClasses == 0) return note;
    int f = QuantizeToScale(note, pitchClasses, root, mode);
    if (f < 0) return note;

    // Each step moves at least one semitone, so the edge ends even huge step counts quickly.
    const uint64_t tiled = Tile(pitchClasses);
    for (; steps > 0; --steps) {
        if (f == 127) break;
        const int next = f + 1 + DistanceUp(tiled, (f + 1) % 12);
        if (next > 127) break;
        f = next;
    }
    for (; steps < 0; ++steps) {
        if (f == 0) break;
        const int next = f - 1 - DistanceDown(tiled, (f - 1) % 12);
        if (next < 0) break;
        f = next;
    }
    return static_cast<uint8_t>(f);
}

}  // namespace Korvane
