// The on-screen keyboard, visualizer and global scale windows: what they decide apart from
// drawing, and the notes and words they leave behind when drawn in a headless frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/shaping/Scales.h"
#include "formats/EditorState.h"
#include "imgui_internal.h"
#include "platform/window/ItemRects.h"
#include "services/locale/Localisation.h"
#include "tests/ProgramState.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/PianoKeyboard.h"
#include "windows/EventIntake.h"
#include "windows/GlobalScale.h"
#include "windows/OnscreenKeyboard.h"
#include "windows/Visualizer.h"

namespace {

struct Sent {
    bool on;
    int channel;
    int note;
    bool operator==(const Sent&) const = default;
};

std::vector<Sent> TakeSent() {
    std::vector<Sent> sent;
    MidiEvent event;
    while (TakeMidiEvent(event, false)) {
        const uint32_t w = event.words[0];
        sent.push_back(
            {((w >> 20) & 0xF) == 0x9, static_cast<int>((w >> 16) & 0xF), static_cast<int>((w >> 8) & 0x7F)});
    }
    return sent;
}

KeyboardHeldNote Held(uint8_t note, uint64_t route = 1, bool held = true) { return {note, 100.0, route, 0, held}; }

class KeyboardWindowsTest : public ProgramStateTest {
protected:
    void SetUp() override {
        KeyboardHeldNotes.clear();
        MouseHeldNote = {};
        LatchedNotes.clear();
        (void)TakeSent();
    }
    void TearDown() override {
        SetUp();
        ResetVisualizerStores();
    }
    // A latched C3 and E3 on channel 2 and a mouse-held G3 on channel 1.
    static void SoundThreeNotes() {
        LatchedNotes = {{60, 1, 60}, {64, 1, 64}};
        MouseHeldNote = {67, 0, -1};
    }
    static const std::vector<Sent>& ThreeNoteOffs() {
        static const std::vector<Sent> offs{{false, 0, 67}, {false, 1, 60}, {false, 1, 64}};
        return offs;
    }
};

TEST_F(KeyboardWindowsTest, ChordNames) {
    struct Case {
        std::vector<KeyboardHeldNote> notes;
        uint64_t filter;
        std::string text;
        bool isChord;
    };
    const std::vector<Case> cases = {
        {{Held(60), Held(64), Held(67)}, 1, "C major", true},
        {{Held(64), Held(67), Held(72)}, 1, "C major/E", true},
        {{Held(60), Held(64), Held(67), Held(71)}, 1, "C maj7", true},
        {{Held(60), Held(64), Held(67), Held(70)}, 1, "C7", true},
        {{Held(60), Held(64), Held(68)}, 1, "C augmented", true},
        {{Held(69), Held(72), Held(76), Held(79)}, 1, "A minor 7", true},
        {{Held(60), Held(67)}, 1, "C3, G3", false},
        {{Held(60, 1), Held(60, 2)}, ~0ull, "C3", false},
        {{Held(60), Held(64), Held(67)}, ~0ull - 1, "", false},
        {{Held(60), Held(64), Held(67, 1, false)}, 1, "C3, E3", false},
        {{Held(60), Held(61), Held(62)}, 1, "C3, C#3, D3", false},
        {{Held(0), Held(127)}, ~0ull, "C-2, G8", false},
    };
    for (const Case& c : cases) {
        KeyboardHeldNotes = c.notes;
        bool isChord = !c.isChord;
        EXPECT_EQ(DescribeHeldNotes(c.filter, isChord), c.text) << c.text;
        EXPECT_EQ(isChord, c.isChord) << c.text;
    }
}

// Every way the keyboard stops being playable ends its notes: hidden, closed, collapsed, reset,
// latch switched off.
TEST_F(KeyboardWindowsTest, NotesAreReleasedWheneverTheKeyboardStops) {
    ImGuiFrame frame;
    SoundThreeNotes();
    CurrentEditorState.keyboardVisible = false;
    DrawOnscreenKeyboardWindow(1);
    EXPECT_EQ(TakeSent(), ThreeNoteOffs()) << "hidden";

    SoundThreeNotes();
    CurrentEditorState.keyboardVisible = true;
    ImGui::SetNextWindowCollapsed(true);
    DrawOnscreenKeyboardWindow(1);
    EXPECT_EQ(TakeSent(), ThreeNoteOffs()) << "collapsed";
    EXPECT_TRUE(LatchedNotes.empty());
    EXPECT_EQ(MouseHeldNote.note, -1);

    SoundThreeNotes();
    CurrentEditorState.onscreenKeyboardLatch = true;
    CurrentEditorState.onscreenKeyboardChannel = 5;
    CurrentEditorState.onscreenKeyboardVisualizationRouteUniqueId = 9;
    ResetOnscreenKeyboard();
    EXPECT_EQ(TakeSent(), ThreeNoteOffs()) << "reset";
    EXPECT_FALSE(CurrentEditorState.onscreenKeyboardLatch);
    EXPECT_EQ(CurrentEditorState.onscreenKeyboardChannel, 1);
    EXPECT_EQ(CurrentEditorState.onscreenKeyboardVisualizationRouteUniqueId, kNoKeyboardVisualizationRoute);

    SoundThreeNotes();
    SetOnscreenKeyboardLatch(true);  // on: only the mouse-held note ends
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{false, 0, 67}}));
    SetOnscreenKeyboardLatch(false);  // off: the latched ones, in order
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{false, 1, 60}, {false, 1, 64}}));
}

// Settings edited by hand are repaired when the contents are drawn; a shown window sends nothing.
TEST_F(KeyboardWindowsTest, StoredSettingsAreRepairedOnTheFirstFrame) {
    ImGuiFrame frame;
    EditorState& s = CurrentEditorState;
    s.onscreenKeyboardVelocity = 0;
    s.onscreenKeyboardChannel = 40;
    s.onscreenKeyboardTranspose = -99;
    s.onscreenKeyboardFirstNote = 80;
    s.onscreenKeyboardLastNote = 20;
    s.onscreenKeyboardRandomVelocityMin = 90;
    s.onscreenKeyboardRandomVelocityMax = -90;
    ImGui::SetNextWindowSize(ImVec2(1200, 400));
    DrawOnscreenKeyboardWindow(1);
    EXPECT_EQ(s.onscreenKeyboardVelocity, 1);
    EXPECT_EQ(s.onscreenKeyboardChannel, 16);
    EXPECT_EQ(s.onscreenKeyboardTranspose, -24);
    EXPECT_EQ(s.onscreenKeyboardFirstNote, 80);
    EXPECT_EQ(s.onscreenKeyboardLastNote, 80);
    EXPECT_EQ(s.onscreenKeyboardRandomVelocityMin, 90);  // used ordered and clamped, kept as stored
    EXPECT_EQ(s.onscreenKeyboardRandomVelocityMax, -90);
    EXPECT_TRUE(TakeSent().empty());
}

// The route picker's caption is whole where the knob row has room for it, and elided to its least
// width where the row has none, in English and in a language of longer words.
TEST_F(KeyboardWindowsTest, RouteCaptionIsWholeWhereTheRowHasRoom) {
    const ScopedStringTable texts;
    struct Case {
        const char* language;
        float width;  // of the main window; the keyboard's part is as wide
        bool whole;
    };
    const Case cases[] = {{"en-US", 1280, true}, {"fr-FR", 1280, true}, {"fr-FR", 560, false}};
    const ImGuiID picker = ImHashStr("keyboard_visualization_route", 0, ImHashStr("###onscreen_keyboard"));
    for (const Case& c : cases) {
        ASSERT_TRUE(SetLanguage(c.language));
        CurrentEditorState.onscreenKeyboardVisualizationRouteUniqueId = kNoKeyboardVisualizationRoute;
        ImGuiFrame frame;
        ImGui::GetIO().DisplaySize = ImVec2(c.width, 800);
        Platform::ItemRecorder recorder;
        for (int i = 0; i < 3; ++i) {
            ImGui::EndFrame();
            Platform::StartItemRecording(&recorder);
            ImGui::NewFrame();
            DrawOnscreenKeyboardWindow(1);
        }
        Platform::StartItemRecording(nullptr);
        // The caption: the picker's item one line of text high.
        float shown = -1.0f;
        for (const Platform::ItemRect& item : recorder.items)
            if (std::find(item.path.begin(), item.path.end(), picker) != item.path.end() &&
                std::fabs(item.max.y - item.min.y - ImGui::GetFontSize()) < 0.5f)
                shown = item.max.x - item.min.x;
        const float whole = ImGui::CalcTextSize(Tr("keyboard.no_visualization")).x;
        if (c.whole)
            EXPECT_NEAR(shown, whole, 1.0f) << c.language << " " << c.width;
        else
            EXPECT_LE(shown, 96.0f * ImGui::GetFontSize() / 16.0f + 0.5f) << c.language << " " << c.width;
    }
}

TEST_F(KeyboardWindowsTest, TrimmedMeanAndScale) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> bins;
        double mean;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0.0},
        {"one sample is kept", {{90, 1}}, 90.0},
        {"ten samples drop one at each end", {{10, 1}, {50, 8}, {120, 1}}, 50.0},
        {"ends inside a bin", {{10, 2}, {50, 6}, {120, 2}}, (10.0 + 6 * 50.0 + 120.0) / 8.0},
    };
    for (const Case& c : cases) {
        VelocityHistogram h;
        for (const auto& [v, n] : c.bins) {
            h.bins[static_cast<size_t>(v)] = n;
            h.count += static_cast<uint32_t>(n);
        }
        EXPECT_DOUBLE_EQ(TrimmedMeanVelocity(h, 0.1), c.mean) << c.name;
    }
    std::array<float, 128> a{}, b{};
    a[10] = 10.0f;
    EXPECT_EQ(HistogramScale(a, b), 127.0f);
    b[64] = 500.0f;
    EXPECT_EQ(HistogramScale(a, b), 500.0f);
}

// Three routed notes of velocity 100 land in one bin and make one bar, full height at scale 127
// times 3/127, at bin 100's slot.
TEST_F(KeyboardWindowsTest, NotesOfOneVelocityMakeOneBar) {
    ResetVisualizerStores();
    std::vector<VisualizerNoteEvent> notes;
    for (uint8_t n : {60, 64, 67}) {
        VisualizerNoteEvent e;
        e.note = n;
        e.velocity = 100.0;
        e.inputNote = n;
        e.inputVelocity = 100.0;
        e.routed = true;
        e.noteOn = true;
        e.routeId = 5;
        e.timeMs = 1000;
        notes.push_back(e);
    }
    ApplyUiEvents(notes, {}, {}, 1000);
    int filled = 0;
    for (size_t v = 0; v < 128; ++v) filled += ModifiedVelocityHistogram.bins[v] > 0.0f ? 1 : 0;
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(ModifiedVelocityHistogram.bins[100], 3.0f);
    const float scale = HistogramScale(UnmodifiedVelocityHistogram.bins, ModifiedVelocityHistogram.bins);
    const BarRect bar = HistogramBarRect(100, ModifiedVelocityHistogram.bins[100], scale, 0.0f, 0.0f, 1280.0f);
    EXPECT_FLOAT_EQ(bar.min.x, 1000.0f + 1.0f);
    EXPECT_FLOAT_EQ(bar.max.x, 1010.0f - 1.0f);
    EXPECT_NEAR(bar.max.y - bar.min.y, 80.0f * 3.0f / 127.0f, 1e-4);
    EXPECT_EQ(HistogramBarRect(99, 0.0f, scale, 0.0f, 0.0f, 1280.0f).min.x,
              HistogramBarRect(99, 0.0f, scale, 0.0f, 0.0f, 1280.0f).max.x);
    EXPECT_EQ(VisualizerNoteEvents.size(), 3u);

    // The window draws thousands of rows through its clipper; "None" shows nothing of route 5.
    for (int i = 0; i < 5000; ++i) VisualizerNoteEvents.push_back(notes[0]);
    ImGuiFrame frame;
    CurrentEditorState.visualizerVisible = true;
    for (const uint64_t route : {kNoEditorId, uint64_t{5}, kNoKeyboardVisualizationRoute, uint64_t{77}}) {
        CurrentEditorState.visualizerRouteUniqueId = route;
        DrawVisualizerWindow();
    }
    // A route that no longer exists falls back to all routes.
    EXPECT_EQ(CurrentEditorState.visualizerRouteUniqueId, kNoEditorId);
}

TEST_F(KeyboardWindowsTest, GlobalScaleFollowsTheEngineAndTheKeyboardBothWays) {
    const uint16_t dMajor = Korvane::ScaleMaskForRoot(2, 1);
    EXPECT_EQ(dMajor, 0xAD6);
    ApplyGlobalScale(2, 1);
    EXPECT_EQ(GlobalScaleMask.load(), dMajor);
    EXPECT_EQ(GlobalScaleKeyMask.m0 & 0xFFF, dMajor);

    // The keyboard turns C on: the engine follows.
    GlobalScaleKeyMask.m0 |= 1;
    PushGlobalScaleMask();
    EXPECT_EQ(GlobalScaleMask.load(), 2775);

    // A routes preset or an undo changes the engine: the keyboard follows, and a drawn frame keeps it.
    GlobalScaleMask.store(0x091);
    ImGuiFrame frame;
    CurrentEditorState.globalScaleVisible = true;
    CurrentEditorState.globalScaleRoot = 14;  // from a file: used as 11
    DrawGlobalScaleWindow();
    EXPECT_EQ(GlobalScaleKeyMask.m0 & 0xFFF, 0x091u);
    EXPECT_EQ(GlobalScaleMask.load(), 0x091);
    EXPECT_EQ(GlobalScaleMaskSynced, 0x091);
    EXPECT_EQ(GlobalScaleRoot.load(), 11);
    EXPECT_EQ(GlobalScaleKeyMask.min, 0);
    EXPECT_EQ(GlobalScaleKeyMask.max, 11);
}

// A root or type choice reaches the editor state, the engine's mask and the keyboard's pitch
// classes; the keyboard's bits above them stay.
TEST_F(KeyboardWindowsTest, GlobalScaleChoiceWritesTheMaskEverywhereAndKeepsHigherKeyBits) {
    GlobalScaleKeyMask = KeyMask{~0ull, ~0ull, 5, 90};
    ApplyGlobalScale(2, 1);  // D major
    const uint16_t mask = Korvane::ScaleMaskForRoot(2, 1);
    EXPECT_EQ(GlobalScaleMaskSynced, mask);
    EXPECT_EQ(GlobalScaleMask.load(), mask);
    EXPECT_EQ(GlobalScaleKeyMask.m0 & 0xFFF, mask);
    EXPECT_EQ(GlobalScaleKeyMask.m0 >> 12, ~0ull >> 12);
    EXPECT_EQ(GlobalScaleKeyMask.min, 0);
    EXPECT_EQ(GlobalScaleKeyMask.max, 11);
    EXPECT_EQ(CurrentEditorState.globalScaleRoot, 2);
    EXPECT_EQ(CurrentEditorState.globalScaleType, 1);

    ApplyGlobalScale(0, 200);  // a type past the table acts as the last one
    EXPECT_EQ(GlobalScaleMaskSynced, Korvane::ScaleMaskForRoot(0, 119));
    EXPECT_EQ(GlobalScaleMask.load(), Korvane::ScaleMaskForRoot(0, 119));
    GlobalScaleKeyMask = KeyMask{~0ull, ~0ull, 0, 11};
    GlobalScaleMaskSynced = 0x0FFF;
}

}  // namespace
