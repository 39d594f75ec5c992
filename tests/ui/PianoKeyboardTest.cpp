#include "ui/PianoKeyboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/InputFrames.h"
#include "ui/HeldNotes.h"
#include "ui/Theme.h"

namespace {

// The keyboard sends nothing itself: what the user played comes back as notes.
using Notes = std::vector<PianoNote>;

PianoNote On(uint8_t channel, uint8_t note, uint8_t velocity) { return {note, velocity, channel, true}; }
PianoNote Off(uint8_t channel, uint8_t note) { return {note, 0, channel, false}; }

void Append(Notes& all, const Notes& more) { all.insert(all.end(), more.begin(), more.end()); }

class PianoKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        MouseHeldNote = {};
        LatchedNotes.clear();
    }
    void TearDown() override { SetUp(); }
};

TEST(KeyGlowTest, FadesWithinHalfASecondAndHeldNotesWin) {
    struct Case {
        const char* name;
        std::vector<KeyboardHeldNote> notes;
        uint64_t filter;
        uint64_t now;
        float intensity;  // of note 60
        float velocity;
    };
    const std::vector<Case> cases = {
        {"held", {{60, 90.0, 1, 0, true}}, kAllRoutesFilter, 5000, 1.0f, 90.0f},
        {"just released", {{60, 80.0, 1, 5000, false}}, kAllRoutesFilter, 5000, 1.0f, 80.0f},
        {"half way", {{60, 80.0, 1, 5000, false}}, kAllRoutesFilter, 5250, 0.5f, 80.0f},
        {"gone at 500 ms", {{60, 80.0, 1, 5000, false}}, kAllRoutesFilter, 5500, 0.0f, 0.0f},
        {"held beats released",
         {{60, 30.0, 1, 5000, false}, {60, 100.0, 2, 0, true}},
         kAllRoutesFilter,
         5000,
         1.0f,
         100.0f},
        {"first held stays",
         {{60, 100.0, 2, 0, true}, {60, 30.0, 1, 5000, false}},
         kAllRoutesFilter,
         5000,
         1.0f,
         100.0f},
        {"other route", {{60, 90.0, 1, 0, true}}, 7, 5000, 0.0f, 0.0f},
        {"no route (-2)", {{60, 90.0, 1, 0, true}}, ~0ull - 1, 5000, 0.0f, 0.0f},
        {"its route", {{60, 90.0, 7, 0, true}}, 7, 5000, 1.0f, 90.0f},
    };
    for (const Case& c : cases) {
        const KeyGlow glow = ComputeKeyGlow(c.notes, c.filter, c.now);
        EXPECT_NEAR(glow.intensity[60], c.intensity, 1e-5) << c.name;
        EXPECT_FLOAT_EQ(glow.velocity[60], c.velocity) << c.name;
    }
}

TEST(RandomizeVelocityTest, RangesAreOrderedClampedAndBounded) {
    EXPECT_EQ(RandomizeVelocity(100, 0, 0), 100);
    EXPECT_EQ(RandomizeVelocity(120, 10, 10), 127);
    EXPECT_EQ(RandomizeVelocity(5, -10, -10), 1);
    EXPECT_EQ(RandomizeVelocity(60, 100, 100), 124);  // each end kept to 64
    for (int i = 0; i < 200; ++i) {
        const int v = RandomizeVelocity(64, 10, -10);  // read as -10..10
        EXPECT_GE(v, 54);
        EXPECT_LE(v, 74);
    }
}

TEST(PianoKeyRangeTest, RangesAndActiveWindows) {
    KeyMask scale{~0ull, ~0ull, 0, 11};
    PianoKeyboardArgs global;
    global.keyMask = &scale;
    global.fixedRange = true;
    global.pitchClass = true;
    global.firstNote = 48;
    global.lastNote = 83;
    global.root = 2;
    const PianoKeyRange g = ComputePianoKeyRange(global);
    EXPECT_EQ(g.lo, 48);
    EXPECT_EQ(g.hi, 83);
    EXPECT_EQ(g.activeLo, 62);  // the octave from 60 + root
    EXPECT_EQ(g.activeHi, 73);
    EXPECT_FALSE(g.allActive);

    // Range bytes above the table are drawn clamped.
    KeyMask wild{~0ull, ~0ull, 200, 250};
    PianoKeyboardArgs editor;
    editor.keyMask = &wild;
    const PianoKeyRange w = ComputePianoKeyRange(editor);
    EXPECT_EQ(w.lo, 127);
    EXPECT_EQ(w.hi, 127);

    PianoKeyboardArgs display;
    const PianoKeyRange d = ComputePianoKeyRange(display);
    EXPECT_EQ(d.lo, 0);
    EXPECT_EQ(d.hi, 127);

    PianoKeyboardArgs play;
    play.playable = true;
    play.firstNote = 70;
    play.lastNote = 60;  // below the first: raised to it
    const PianoKeyRange p = ComputePianoKeyRange(play);
    EXPECT_EQ(p.lo, 70);
    EXPECT_EQ(p.hi, 70);
}

TEST_F(PianoKeyboardTest, PressAndGlidePlayOneNoteAtATime) {
    PianoKeyboardArgs args;
    args.playable = true;
    args.velocity = 100;
    args.channel = 9;
    Notes played;
    Append(played, ApplyPianoPlay(args, 60, true, true));
    Append(played, ApplyPianoPlay(args, 60, true, false));  // held for more frames: nothing new
    Append(played, ApplyPianoPlay(args, 60, true, false));
    Append(played, ApplyPianoPlay(args, 62, true, false));   // glide
    Append(played, ApplyPianoPlay(args, -1, true, false));   // off the keys, still held
    Append(played, ApplyPianoPlay(args, -1, false, false));  // released
    EXPECT_EQ(played, (Notes{On(9, 60, 100), Off(9, 60), On(9, 62, 100), Off(9, 62)}));
    EXPECT_EQ(MouseHeldNote.note, -1);
}

TEST_F(PianoKeyboardTest, LatchTogglesPerNoteAndChannel) {
    PianoKeyboardArgs args;
    args.playable = true;
    args.latch = true;
    args.velocity = 90;
    args.transpose = 24;
    Notes played = ApplyPianoPlay(args, 120, true, true);  // sounds 127, keeps key 120
    ASSERT_EQ(LatchedNotes.size(), 1u);
    EXPECT_EQ(LatchedNotes[0].note, 127);
    EXPECT_EQ(LatchedNotes[0].key, 120);
    args.transpose = 0;
    Append(played, ApplyPianoPlay(args, 60, true, true));
    Append(played, ApplyPianoPlay(args, 60, true, false));  // held down: no toggle
    args.channel = 3;
    Append(played, ApplyPianoPlay(args, 60, true, true));  // another channel: a second note
    args.channel = 0;
    Append(played, ApplyPianoPlay(args, 60, true, true));  // the same note and channel: off
    EXPECT_EQ(played, (Notes{On(0, 127, 90), On(0, 60, 90), On(3, 60, 90), Off(0, 60)}));
    EXPECT_EQ(ReleaseLatchedNotes(), (Notes{Off(0, 127), Off(3, 60)}));
    EXPECT_TRUE(LatchedNotes.empty());
    EXPECT_TRUE(ReleaseMouseHeldNote().empty());  // nothing held: nothing to end
}

// Through real mouse frames: the key under the mouse sounds, a drag glides, a release ends it.
TEST_F(PianoKeyboardTest, MouseFramesPlayTheKeyUnderTheMouse) {
    InputFrames frames;
    PianoKeyboardArgs args;
    args.playable = true;
    args.firstNote = 60;  // C3 D3 E3: three white keys over the width
    args.lastNote = 64;
    frames.Frame(ImVec2(-100, -100), false);
    const ImVec2 origin = InputFrames::Cursor();
    const float width = ImGui::GetContentRegionAvail().x;
    Notes played = DrawPianoKeyboard(args).notes;
    const float y = origin.y + 0.1f * width * 0.9f;  // low on the keys, below the black ones
    const float c3 = origin.x + width / 6.0f, d3 = origin.x + width / 2.0f;
    const struct {
        ImVec2 pos;
        bool down;
    } steps[] = {{{c3, y}, false}, {{c3, y}, true}, {{c3, y}, true}, {{d3, y}, true}, {{d3, y}, false}};
    for (const auto& step : steps) {
        frames.Frame(step.pos, step.down);
        Append(played, DrawPianoKeyboard(args).notes);
    }
    EXPECT_EQ(played, (Notes{On(0, 60, 100), Off(0, 60), On(0, 62, 100), Off(0, 62)}));
}

// Pitch-class mode over 48..83 with root 0: only the octave from 60 is active; a click there
// toggles the pitch class, a Shift-drag from a black key skips the white ones.
TEST_F(PianoKeyboardTest, GlobalScaleKeyboardEditsPitchClassesInTheActiveOctave) {
    InputFrames frames;
    KeyMask mask{0, 0, 0, 11};
    PianoKeyboardArgs args;
    args.keyMask = &mask;
    args.fixedRange = true;
    args.pitchClass = true;
    args.firstNote = 48;
    args.lastNote = 83;
    frames.Frame(ImVec2(-100, -100), false);
    const ImVec2 origin = InputFrames::Cursor();
    const float width = ImGui::GetContentRegionAvail().x;
    (void)DrawPianoKeyboard(args);
    const float white = width / 21.0f;  // 21 white keys in three octaves
    const float low = origin.y + 0.1f * width * 0.9f;
    const float high = origin.y + 0.1f * width * 0.3f;
    auto whiteKey = [&](int index) { return ImVec2(origin.x + (static_cast<float>(index) + 0.5f) * white, low); };
    auto click = [&](ImVec2 pos, bool shift = false) {
        frames.Frame(pos, false, shift);
        (void)DrawPianoKeyboard(args);
        frames.Frame(pos, true, shift);
        (void)DrawPianoKeyboard(args);
    };
    click(whiteKey(0));  // C2: outside the active octave
    EXPECT_EQ(mask.m0, 0u);
    click(whiteKey(8));  // D3 (note 62): pitch class 2
    EXPECT_EQ(mask.m0, 1u << 2);
    frames.Frame(whiteKey(8), false);
    (void)DrawPianoKeyboard(args);
    // Shift-press on C#3 (between the 7th and 8th white key), drag over D3 and D#3.
    click(ImVec2(origin.x + 8.0f * white, high), true);
    EXPECT_EQ(mask.m0, (1u << 2) | (1u << 1));
    frames.Frame(whiteKey(8), true, true);  // a white key: skipped
    (void)DrawPianoKeyboard(args);
    frames.Frame(ImVec2(origin.x + 9.0f * white, high), true, true);  // D#3: painted
    (void)DrawPianoKeyboard(args);
    EXPECT_EQ(mask.m0, (1u << 1) | (1u << 2) | (1u << 3));
    frames.Frame(whiteKey(8), false);
    (void)DrawPianoKeyboard(args);
    EXPECT_FALSE(KeyMaskDragActive);
}

TEST(PianoKeyboardDrawTest, SingleKeyRangesDraw) {
    ThemePalette = BuildThemePalette(0, {0.2f, 0.5f, 0.9f});  // opaque key colours
    InputFrames frames;
    frames.Frame(ImVec2(-100, -100), false);
    frames.Frame(ImVec2(-100, -100), false);
    for (const uint8_t note : {uint8_t{60}, uint8_t{61}}) {
        PianoKeyboardArgs args;
        args.playable = true;
        args.firstNote = note;
        args.lastNote = note;
        const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        (void)DrawPianoKeyboard(args);
        EXPECT_GT(ImGui::GetWindowDrawList()->VtxBuffer.Size, before) << int(note);
    }
}

}  // namespace
