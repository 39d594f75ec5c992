// The settings window: the audio rows' items and texts, the engine's voice memory word and the
// loopback endpoints as the knobs leave them after real mouse and keyboard input, and the whole
// window drawn in every language, theme and update state.
#include "windows/SettingsWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "engine/runtime/EngineWords.h"
#include "formats/EditorState.h"
#include "imgui_internal.h"
#include "services/UpdateCheck.h"
#include "services/locale/Localisation.h"
#include "tests/ProgramState.h"
#include "tests/midibackend/MidiTestSupport.h"
#include "tests/ui/InputFrames.h"
#include "ui/PickerEffects.h"
#include "ui/Theme.h"

namespace {

// Input the knobs see: frames with the mouse on the knob, clicks, drags and typed text.
class KnobInput {
public:
    explicit KnobInput(void (*draw)()) : draw_(draw) {
        // Two frames: a window lays out its items only from its second frame on.
        Step(ImVec2(0, 0), false);
        Step(ImVec2(0, 0), false);
    }
    // One frame with the mouse at the knob's centre plus offset; returns nothing, draws the knob.
    void Step(ImVec2 offset, bool down) {
        frames_.Frame(ImVec2(center_.x + offset.x, center_.y + offset.y), down);
        const ImVec2 cursor = InputFrames::Cursor();
        const float d = ImGui::GetFrameHeight();  // both knobs are at least this large; their disc starts here
        center_ = ImVec2(cursor.x + d / 2.0f, cursor.y + d / 2.0f);
        draw_();
    }
    void Key(ImGuiKey key, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, true);
        io.AddKeyEvent(key, true);
        Step(ImVec2(0, 0), false);
        io.AddKeyEvent(key, false);
        if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, false);
        Step(ImVec2(0, 0), false);
    }
    // A double-click opens the value field; the text replaces its contents; Enter commits it.
    // Frames past the double-click time, so that an earlier click never counts with the next.
    void Idle() {
        for (int i = 0; i < 25; ++i) Step(ImVec2(0, 0), false);
    }
    void EnterValue(const std::string& text) {
        Idle();
        Step(ImVec2(0, 0), true);
        Step(ImVec2(0, 0), false);
        Step(ImVec2(0, 0), true);
        Step(ImVec2(0, 0), false);
        Step(ImVec2(0, 0), false);
        Key(ImGuiKey_A, true);
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        Step(ImVec2(0, 0), false);
        Key(ImGuiKey_Enter);
    }

private:
    InputFrames frames_;
    void (*draw_)();
    ImVec2 center_{-100, -100};
};

size_t LoopbackCount() { return MidiServices::ListLoopbacks(nullptr).size(); }

TEST(SettingsVoiceMemory, ClampedIntoTheSettingsAndTheEngineWord) {
    struct Case {
        int32_t given;
        int32_t stored;
    };
    const std::vector<Case> cases{{-1, 0}, {0, 0}, {500, 500}, {10000, 10000}, {10001, 10000}, {INT32_MIN, 0}};
    for (const Case& c : cases) {
        AppSettings settings;
        VoiceMemoryResetMs.store(1234);
        SetVoiceMemoryResetMs(settings, c.given);
        EXPECT_EQ(settings.voiceMemoryResetMs, c.stored) << c.given;
        EXPECT_EQ(VoiceMemoryResetMs.load(), static_cast<uint32_t>(c.stored)) << c.given;
    }
    VoiceMemoryResetMs.store(3000);
}

// The MIDI thread reads only the word: an entered or dragged time reaches it in the frame of the
// edit, clamped to the knob's range.
TEST(SettingsVoiceMemory, TheKnobStoresTheEngineWordAtOnce) {
    const ProgramStateGuard state;
    struct Case {
        const char* entered;
        int32_t stored;
    };
    const std::vector<Case> cases{{"500", 500}, {"0", 0}, {"25000", 10000}, {"-40", 0}};
    for (const Case& c : cases) {
        CurrentSettings = AppSettings{};
        VoiceMemoryResetMs.store(3000);
        KnobInput input(&DrawVoiceMemoryKnob);
        input.EnterValue(c.entered);
        EXPECT_EQ(CurrentSettings.voiceMemoryResetMs, c.stored) << c.entered;
        EXPECT_EQ(VoiceMemoryResetMs.load(), static_cast<uint32_t>(c.stored)) << c.entered;
    }
    // A drag upwards raises it; every frame of the drag already reaches the engine.
    CurrentSettings = AppSettings{};
    KnobInput input(&DrawVoiceMemoryKnob);
    input.Step(ImVec2(0, 0), true);
    input.Step(ImVec2(0, -20), true);
    EXPECT_EQ(CurrentSettings.voiceMemoryResetMs, 4000);
    EXPECT_EQ(VoiceMemoryResetMs.load(), 4000u);
    input.Step(ImVec2(0, -20), false);
}

// The UI scale knob keeps 0.5 .. 2.0 whatever is entered or dragged.
TEST(SettingsUiScale, EntriesAndDragsStayInRange) {
    const ProgramStateGuard state;
    struct Case {
        const char* entered;
        float stored;
    };
    const std::vector<Case> cases{{"1.5", 1.5f}, {"5", 2.0f}, {"0.1", 0.5f}, {"-3", 0.5f}};
    for (const Case& c : cases) {
        CurrentSettings = AppSettings{};
        KnobInput input(&DrawUiScaleKnob);
        input.EnterValue(c.entered);
        EXPECT_FLOAT_EQ(CurrentSettings.uiScale, c.stored) << c.entered;
    }
    CurrentSettings = AppSettings{};
    KnobInput input(&DrawUiScaleKnob);
    input.Step(ImVec2(0, 0), true);
    input.Step(ImVec2(0, 600), true);
    EXPECT_FLOAT_EQ(CurrentSettings.uiScale, 0.5f);
    input.Step(ImVec2(0, -600), true);
    EXPECT_FLOAT_EQ(CurrentSettings.uiScale, 2.0f);
    input.Step(ImVec2(0, -600), false);
}

// The reset button restores the default accent and rebuilds the palette in the frame of the click.
TEST(SettingsAccentColor, ResetRestoresTheDefaultAndTheThemeAtOnce) {
    CurrentSettings = AppSettings{};
    CurrentSettings.accentColor = {0.1f, 0.9f, 0.2f};
    KnobInput input(&DrawAccentColorControls);
    ApplyTheme();
    ASSERT_NEAR(ThemePalette[Accent].y, 0.9f, 0.01f);
    // The reset button follows the accent button on the same line.
    const ImVec2 reset(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x, 0);
    input.Step(reset, false);
    input.Step(reset, true);
    input.Step(reset, false);  // a button acts on release
    EXPECT_EQ(CurrentSettings.accentColor, kDefaultAccentColor);
    EXPECT_NEAR(ThemePalette[Accent].x, kDefaultAccentColor[0], 0.01f);
    EXPECT_NEAR(ThemePalette[Accent].y, kDefaultAccentColor[1], 0.01f);
    CurrentSettings = AppSettings{};
    ApplyTheme();
}

using SettingsLoopbacks = MidiTest::MidiBackendTest;

// An entered count reaches the loopback endpoints when Enter ends the edit; out-of-range entries
// are clamped to 1..32.
TEST_F(SettingsLoopbacks, AnEnteredCountIsSynchronisedAtOnce) {
    struct Case {
        const char* entered;
        int32_t count;
    };
    const std::vector<Case> cases{{"2", 2}, {"40", 32}, {"0", 1}, {"3", 3}};
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(LoopbackCount(), 1u);
    KnobInput input(&DrawLoopbackCountKnob);
    for (const Case& c : cases) {
        input.EnterValue(c.entered);
        EXPECT_EQ(CurrentSettings.numEndpoints, c.count) << c.entered;
        EXPECT_EQ(LoopbackCount(), static_cast<size_t>(c.count)) << c.entered;
        Frame();  // the ports follow, so that a lower count finds the loopbacks to remove
    }
}

// A drag changes the count on every frame but re-creates the endpoints once, on release.
TEST_F(SettingsLoopbacks, ADragIsSynchronisedOnceWhenReleased) {
    ASSERT_EQ(Start(), 0);
    KnobInput input(&DrawLoopbackCountKnob);
    input.Step(ImVec2(0, 0), true);
    input.Step(ImVec2(0, -20), true);  // 31 steps over 200 px
    EXPECT_EQ(CurrentSettings.numEndpoints, 4);
    input.Step(ImVec2(0, -40), true);
    EXPECT_EQ(CurrentSettings.numEndpoints, 7);
    EXPECT_EQ(LoopbackCount(), 1u) << "synchronised during the drag";
    TakeLog();
    input.Step(ImVec2(0, -40), false);
    EXPECT_EQ(LoopbackCount(), 7u);
    EXPECT_EQ(CountPrefix(TakeLog(), "DEBUG Loopback endpoint Korvane 1 already exists."), 1u) << "synchronised once";
    input.Step(ImVec2(0, -40), false);
    EXPECT_TRUE(TakeLog().empty()) << "synchronised again after the release";
    // Dragged below the range: the count stops at 1.
    Frame();
    input.Idle();
    input.Step(ImVec2(0, 0), true);
    input.Step(ImVec2(0, 400), true);
    input.Step(ImVec2(0, 400), false);
    EXPECT_EQ(CurrentSettings.numEndpoints, 1);
    EXPECT_EQ(LoopbackCount(), 1u);
}

std::vector<AudioOutputList> SampleOutputs() {
    return {
        {"", "System Default", {{"", "Default", true, false}}},
        {"ALSA",
         "ALSA",
         {{"", "Default", true, false},
          {"hw0", "HDA Intel", false, true},
          {"dup", "First", false, false},
          {"dup", "Second", false, true}}},
        {"JACK", "JACK", {{"system", "system", true, false}}},
    };
}

TEST(SettingsAudioChoices, ItemsAndTextsFollowTheListsAndTheSettings) {
    struct Case {
        const char* what;
        bool lists;
        std::string driver, device;
        uint32_t buffer;
        std::string driverText, deviceText, bufferText;
        bool exclusive;
        size_t deviceItems;
    };
    const std::string frames = std::string(" ") + Tr("settings.audio_frames");
    const std::string defaultDriver = Tr("settings.audio_default_driver");
    const std::string defaultDevice = Tr("settings.audio_default_device");
    const std::vector<Case> cases{
        {"no back end", false, "", "", 512, Tr("settings.audio_no_drivers"), "", "512" + frames, false, 0},
        {"system default", true, "", "", 512, defaultDriver, defaultDevice, "512" + frames, false, 1},
        {"an exclusive device", true, "ALSA", "hw0", 64, "ALSA", "HDA Intel", "64" + frames, true, 4},
        {"the last of equal ids", true, "ALSA", "dup", 2048, "ALSA", "Second", "2048" + frames, true, 4},
        {"a device gone", true, "ALSA", "usb", 512, "ALSA", Tr("settings.audio_device_unavailable"), "512" + frames,
         false, 4},
        {"a driver gone: list 0", true, "WASAPI", "", 512, defaultDriver, defaultDevice, "512" + frames, false, 1},
        {"a size not offered", true, "JACK", "system", 300, "JACK", "system", "300" + frames, false, 1},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        settings.audioDriver = c.driver;
        settings.audioDevice = c.device;
        settings.audioBufferSize = c.buffer;
        const AudioChoices choices =
            BuildAudioChoices(c.lists ? SampleOutputs() : std::vector<AudioOutputList>{}, settings);
        EXPECT_EQ(choices.hasLists, c.lists) << c.what;
        EXPECT_EQ(choices.driverText, c.driverText) << c.what;
        EXPECT_EQ(choices.deviceText, c.deviceText) << c.what;
        EXPECT_EQ(choices.bufferText, c.bufferText) << c.what;
        EXPECT_EQ(choices.exclusiveAllowed, c.exclusive) << c.what;
        EXPECT_EQ(choices.deviceItems.size(), c.deviceItems) << c.what;
        EXPECT_EQ(choices.driverItems.size(), c.lists ? 3u : 0u) << c.what;
        ASSERT_EQ(choices.bufferItems.size(), 6u) << c.what;
        size_t selected = 0;
        for (const FilteredPopupItem& item : choices.bufferItems) selected += item.label == c.bufferText;
        EXPECT_EQ(selected, c.buffer == 300 ? 0u : 1u) << c.what;
    }
    // The driver items keep the lists' order; the system default's label is the localised one.
    const AudioChoices choices = BuildAudioChoices(SampleOutputs(), AppSettings{});
    EXPECT_EQ(choices.driverKeys, (std::vector<std::string>{"", "ALSA", "JACK"}));
    EXPECT_EQ(choices.driverItems[0].label, defaultDriver);
    EXPECT_EQ(choices.driverItems[2].value, 2u);
}

class SettingsWindowDraw : public MidiTest::MidiBackendTest {
protected:
    void SetUp() override {
        MidiBackendTest::SetUp();
        CurrentEditorState.settingsVisible = true;
        AudioOutputs = SampleOutputs();
        AudioOutputsListed = true;  // no real device enumeration here
        StartupPresetItemsStale = true;
    }
    void TearDown() override {
        (void)SetLanguage("en-US");
        CurrentUpdateState = UpdateState::Idle;
        AudioOutputs.clear();
        AudioOutputsListed = false;
        MidiBackendTest::TearDown();
    }
    // The column names of every settings table drawn in the last frame.
    static std::vector<std::string> TableColumnNames() {
        std::vector<std::string> names;
        ImGuiContext& g = *ImGui::GetCurrentContext();
        for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
            ImGuiTable* table = g.Tables.TryGetMapData(i);
            if (table == nullptr || table->LastFrameActive != g.FrameCount - 1) continue;
            for (int c = 0; c < table->ColumnsCount; ++c) names.push_back(ImGui::TableGetColumnName(table, c));
        }
        return names;
    }
    ScopedEnv config_{"XDG_CONFIG_HOME", (folder_.path() / "config").c_str()};
};

// The window re-renders in a new language from the frame after the choice; every theme and update
// state draws with its ids and pushes balanced (ImGui asserts otherwise).
TEST_F(SettingsWindowDraw, EveryLanguageThemeAndUpdateState) {
    ASSERT_EQ(Start(), 0);
    ImGuiFrame frame;
    ImGui::GetIO().DisplaySize = ImVec2(1280, 3000);  // the window's first-use height shows every section
    ImGui::EndFrame();
    ImGui::NewFrame();
    for (size_t row = 0; row < SupportedLanguages.size(); ++row) {
        ASSERT_TRUE(SelectLanguageRow(CurrentSettings, row, false));
        SelectUiTheme(CurrentSettings, row % 2);
        ApplyTheme();
        CurrentUpdateState = static_cast<UpdateState>(row % 5);
        LatestVersion = "9.9.9";
        for (int i = 0; i < 2; ++i) {
            DrawSettingsWindow();
            ImGui::EndFrame();
            ImGui::NewFrame();
        }
        EXPECT_EQ(CurrentSettings.language, SupportedLanguages[row].code);
        // Eight tables, each labelled in the new language.
        const std::vector<std::string> names = TableColumnNames();
        EXPECT_EQ(names.size(), 16u);
        for (size_t c = 0; c < names.size(); ++c)
            EXPECT_EQ(names[c], Tr(c % 2 == 0 ? "settings.title" : "settings.property"))
                << SupportedLanguages[row].code;
        const bool light = ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x > 0.5f;
        EXPECT_EQ(light, row % 2 == 1) << "theme of row " << row;
    }
    // Choosing the language in use loads it again.
    EXPECT_TRUE(SelectLanguageRow(CurrentSettings, SupportedLanguages.size() - 1, false));
    ImGui::EndFrame();
}

// One label column for the whole window: whichever sections are scrolled into view, every table
// starts its controls at the same place, in English, French and Japanese.
TEST_F(SettingsWindowDraw, EveryTableSharesOneLabelColumn) {
    ASSERT_EQ(Start(), 0);
    ImGuiFrame frame;
    ImGui::GetStyle().FontScaleMain = 1.5f;  // labels as wide as the program's font makes them
    for (const char* language : {"en-US", "fr-FR", "ja-JP"}) {
        ASSERT_TRUE(SetLanguage(language));
        std::vector<float> widths;
        for (const float scroll : {0.0f, FLT_MAX}) {  // the top, then the bottom of the window
            size_t drawn = 0;
            for (int i = 0; i < 3; ++i) {
                ImGui::EndFrame();
                ImGui::NewFrame();
                if (ImGuiWindow* window = ImGui::FindWindowByName("###settings"))
                    ImGui::SetScrollY(window, std::min(scroll, window->ScrollMax.y));
                DrawSettingsWindow();
            }
            ImGuiContext& g = *ImGui::GetCurrentContext();
            for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
                const ImGuiTable* table = g.Tables.TryGetMapData(i);
                if (table == nullptr || table->LastFrameActive != g.FrameCount) continue;
                widths.push_back(table->Columns[0].WidthGiven);
                ++drawn;
            }
            EXPECT_GE(drawn, 2u) << language << " " << scroll;
        }
        for (float width : widths) EXPECT_FLOAT_EQ(width, widths.front()) << language;
    }
}

}  // namespace
