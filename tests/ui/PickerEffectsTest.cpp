/*
 * Exercises the functions that carry out a picker's choice on plain data: modifier chains, route
 * ports, settings and the fields for saving a preset. The tests fill small structs, call the
 * function and compare both the struct and the return value, without an ImGui frame. State shared
 * beyond a single test is the log, so the test of a failed load empties the queue and the history
 * before it counts entries.
 */
#include "ui/PickerEffects.h"

#include <gtest/gtest.h>

#include <vector>

#include "services/Log.h"
#include "services/locale/Localisation.h"
#include "ui/SelectionPopup.h"

namespace {

using Korvane::Modifier;
using Korvane::ModifierType;

// Reduces a chain to its numbers in row order, so one comparison checks both the numbering and the
// place of a new row.
std::vector<uint32_t> Numbers(const std::vector<Modifier>& chain) {
    std::vector<uint32_t> numbers;
    for (const Modifier& modifier : chain) numbers.push_back(modifier.number);
    return numbers;
}

// The result is the row index, not the number. The first call cannot show this, as both are 3, but
// the later ones do: row 1 gets number 5, and row 0 of an empty chain gets number 1.
TEST(AddModifierOfType, TakesTheSmallestFreeNumberAndItsPlace) {
    std::vector<Modifier> chain(3);
    chain[0].number = 1;
    chain[1].number = 2;
    chain[2].number = 4;
    EXPECT_EQ(AddModifierOfType(chain, ModifierType::Scale), 3u);
    EXPECT_EQ(Numbers(chain), (std::vector<uint32_t>{1, 2, 4, 3}));
    EXPECT_EQ(chain[3].type, ModifierType::Scale);

    // Inserted right after row 0; row 0 still holds the same modifier.
    const uint64_t first = chain[0].uniqueId;
    // Numbers 1 to 4 are all taken by now, so the second row gets 5: numbers do not follow the row
    // order.
    EXPECT_EQ(AddModifierOfType(chain, ModifierType::Transpose, 0), 1u);
    EXPECT_EQ(Numbers(chain), (std::vector<uint32_t>{1, 5, 2, 4, 3}));
    EXPECT_EQ(chain[0].uniqueId, first);

    std::vector<Modifier> empty;
    EXPECT_EQ(AddModifierOfType(empty, ModifierType::Channel, 7), 0u);  // no such row: appended
    EXPECT_EQ(Numbers(empty), (std::vector<uint32_t>{1}));
}

TEST(RoutePorts, NewOutputTakesTheFirstFreeVoiceIndex) {
    Route route;
    route.outputs = {10, 11};
    route.outputVoiceIndices = {{10, 1}, {11, 3}};
    // Indices 1 and 3 are in use, so the gap at 2 is filled before 4 is considered.
    AddRouteOutput(route, 12);
    EXPECT_EQ(route.outputs, (std::vector<uint64_t>{10, 11, 12}));
    EXPECT_EQ(route.OutputVoiceIndex(12), 2);
    // Implicit indices count as used too: the outputs of a fresh route are 1 and 2.
    Route fresh;
    fresh.outputs = {20, 21};
    AddRouteOutput(fresh, 22);
    EXPECT_EQ(fresh.OutputVoiceIndex(22), 3);
}

TEST(RoutePorts, ReplacingCarriesTheVoiceIndexOfOutputsOnly) {
    Route route;
    route.inputs = {1, 2};
    route.outputs = {10, 11};
    route.outputVoiceIndices = {{10, 4}};

    // With false the input list is edited. Voice indices belong to outputs, so the single entry
    // for port 10 must survive.
    ReplaceRoutePort(route, false, 2, 3);
    EXPECT_EQ(route.inputs, (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(route.outputVoiceIndices.size(), 1u);

    // The indices are keyed by port id, so the entry has to move from 10 to 12. Otherwise the new
    // port would lose index 4 and the old id would stay behind in the map.
    ReplaceRoutePort(route, true, 10, 12);
    EXPECT_EQ(route.outputs, (std::vector<uint64_t>{12, 11}));
    EXPECT_EQ(route.OutputVoiceIndex(12), 4);
    EXPECT_EQ(route.outputVoiceIndices.count(10), 0u);

    // Port 11 has no explicit voice index, so the comparison with the copy also shows that
    // replacing it with itself adds no entry.
    const Route before = route;
    ReplaceRoutePort(route, true, 99, 13);  // not in the list
    ReplaceRoutePort(route, true, 11, 11);  // same port
    EXPECT_EQ(route.outputs, before.outputs);
    EXPECT_EQ(route.outputVoiceIndices, before.outputVoiceIndices);
}

TEST(RoutePorts, NewProcessorIsFedByTheFirstPortThereIs) {
    struct Case {
        std::vector<uint64_t> inputs, outputs;
        uint64_t source;
    };
    // Inputs come first, then outputs; with neither, the processor is still added, but with kNoId
    // as its source.
    for (const Case& c : std::vector<Case>{{{5, 6}, {7}, 5}, {{}, {7, 8}, 7}, {{}, {}, kNoId}}) {
        Route route;
        route.inputs = c.inputs;
        route.outputs = c.outputs;
        AddRouteProcessor(route);
        ASSERT_EQ(route.processors.size(), 1u);
        EXPECT_EQ(route.processors[0].sourcePortId, c.source);
        EXPECT_TRUE(route.processors[0].active);
    }
}

TEST(SettingsPickers, AudioChoicesReportChangesAndANewDriverForgetsTheDevice) {
    AppSettings settings;
    settings.audioDriver = "pulse";
    settings.audioDevice = "speakers";
    EXPECT_FALSE(SelectAudioDriver(settings, "pulse"));
    EXPECT_EQ(settings.audioDevice, "speakers");
    EXPECT_TRUE(SelectAudioDriver(settings, "jack"));
    EXPECT_EQ(settings.audioDevice, "");

    EXPECT_TRUE(SelectAudioDevice(settings, "headphones"));
    EXPECT_FALSE(SelectAudioDevice(settings, "headphones"));

    // The argument is a row of the size table, not a size: row 3 reports no change while 512 is
    // set, and row 0 stores 64.
    settings.audioBufferSize = 512;
    EXPECT_FALSE(SelectAudioBufferSize(settings, 3));
    EXPECT_TRUE(SelectAudioBufferSize(settings, 0));
    EXPECT_EQ(settings.audioBufferSize, 64u);
    EXPECT_FALSE(SelectAudioBufferSize(settings, kAudioBufferSizes.size()));  // out of the table
    EXPECT_EQ(settings.audioBufferSize, 64u);

    SelectUiTheme(settings, 1);
    EXPECT_EQ(settings.uiTheme, UiTheme::Light);
    // Unlike a buffer size row past the table, this row does not leave the setting alone: Light
    // turns into Dark.
    SelectUiTheme(settings, 7);
    EXPECT_EQ(settings.uiTheme, UiTheme::Dark);
}

TEST(SettingsPickers, LanguageRowsOutsideTheTableChangeNothing) {
    AppSettings settings;
    settings.language = "en-US";
    EXPECT_FALSE(SelectLanguageRow(settings, 0, true));  // already active
    EXPECT_FALSE(SelectLanguageRow(settings, SupportedLanguages.size(), false));
    EXPECT_EQ(settings.language, "en-US");
    // Same row and same stored language as in the first call; only the last argument differs, and
    // it alone turns the result into true.
    EXPECT_TRUE(SelectLanguageRow(settings, 0, false));  // the settings window reloads it anyway
}

TEST(PresetPickers, NoneItemAndListedMetadata) {
    EXPECT_EQ(PresetNameOfItem(kNoneItemValue, "None"), "");
    EXPECT_EQ(PresetNameOfItem(0, "Live"), "Live");

    // Two entries share the name but differ in group, icon and colour, so the checks show that all
    // three are taken from the same entry.
    const std::vector<PresetListEntry> entries = {
        {"Live", "Stage", "bell", {0.1f, 0.2f, 0.3f}},
        {"Live", "Other", "star", {1, 1, 1}},
    };
    PresetMetadata metadata;
    TakeListedPresetMetadata(entries, "Live", metadata);
    EXPECT_EQ(metadata.group, "Stage");  // the first match
    EXPECT_EQ(metadata.icon, "bell");
    EXPECT_FLOAT_EQ(metadata.color[2], 0.3f);

    TakeListedPresetMetadata(entries, "Gone", metadata);  // deleted meanwhile: kept
    EXPECT_EQ(metadata.group, "Stage");
}

}  // namespace

TEST(PresetPickers, FailedLoadIsLoggedAndLeavesTheSaveFields) {
    // Messages wait in a queue until they are drained into LogHistory. Emptying both first makes
    // the count of 1 below stand for this load alone.
    DrainLogQueue();
    LogHistory.clear();
    char name[128] = "Kept";
    PresetMetadata metadata;
    metadata.group = "Mine";
    const std::vector<PresetListEntry> entries = {{"Broken", "Theirs", "star", {}}};

    // The list does contain "Broken" with the group "Theirs", so metadata that still says "Mine"
    // shows that the failure stopped the copy, not a missed lookup.
    EXPECT_FALSE(FinishPresetLoad(false, "Broken", "not valid JSON", name, "Broken", entries, metadata));
    EXPECT_STREQ(name, "Kept");
    EXPECT_EQ(metadata.group, "Mine");
    DrainLogQueue();
    ASSERT_EQ(LogHistory.size(), 1u);
    EXPECT_EQ(LogHistory[0].level, LogLevel::Error);
    EXPECT_NE(LogHistory[0].text.find("Broken"), std::string::npos);
    EXPECT_NE(LogHistory[0].text.find("not valid JSON"), std::string::npos);
    LogHistory.clear();

    // On success the name field takes the fifth argument, while the metadata is looked up under
    // the second one, "Broken".
    EXPECT_TRUE(FinishPresetLoad(true, "Broken", "", name, "Route Name", entries, metadata));
    EXPECT_STREQ(name, "Route Name");
    EXPECT_EQ(metadata.group, "Theirs");
}

// The buffer takes 127 bytes and a terminator. 125 letters and the two-byte character fill it
// exactly; 126 and two would need 128, so the whole character is dropped and 126 bytes remain. In
// the last row the "b" would fit by itself, but the copy has to stop at the dropped character and
// not skip over it.
TEST(CopyToNameBuffer, CutsOnlyBetweenCharacters) {
    struct Case {
        std::string text;
        size_t length;
    };
    const std::string e = "\xc3\xa9";          // two bytes
    const std::string g = "\xf0\x9d\x84\x9e";  // four bytes
    for (const Case& c : std::vector<Case>{{"short", 5},
                                           {std::string(127, 'a'), 127},
                                           {std::string(200, 'a'), 127},
                                           {std::string(126, 'a') + e, 126},
                                           {std::string(125, 'a') + e, 127},
                                           {std::string(125, 'a') + g, 125},
                                           {std::string(124, 'a') + g + "b", 124}}) {
        // Left uninitialised, so the comparison also depends on the copy writing its own
        // terminator.
        char buffer[128];
        CopyToNameBuffer(buffer, c.text);
        EXPECT_EQ(std::string(buffer), c.text.substr(0, c.length)) << c.text.size();
    }
}
