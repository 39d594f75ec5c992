// The preset files behind the toolkit's load pickers and save popups, in an application data
// folder of its own: a typed name saved (or its refusal logged), a chosen name loaded with its
// listed metadata (or its failure logged), the kinds' lists and stale flags.
#include "windows/PresetFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/Log.h"
#include "services/Services.h"
#include "tests/ProgramState.h"
#include "tests/services/ServicesTestSupport.h"
#include "ui/SavePresetPopup.h"

namespace {

using Korvane::ArpeggiatorSettings;
using Korvane::Modifier;
using Korvane::ModifierType;

// One editor kind: its name field, list and stale flag, its sample saved and loaded back through
// the window's functions, and the name its save field proposes after a load.
struct Kind {
    const char* what;
    PresetKind kind;
    char (*nameBuffer)[128];
    PresetPickerList* list;
    bool* stale;
    std::function<bool(std::string_view name)> save;
    std::function<bool(std::string_view name)> load;  // into a fresh target, kept in `loaded`
    std::function<bool()> loadedIsTheSample;
    std::string proposedName;  // empty: the preset's own
};

class PresetFiles : public ProgramStateTest {
protected:
    void SetUp() override {
        ScopedEnvironment::Set("LOCALAPPDATA", temp_.Path().c_str());
        testing::internal::CaptureStderr();
        DrainLogQueue();
        LogHistory.clear();
        arpeggiator_.stepRateIndex = 7;
        chain_.resize(1);
        chain_[0].type = ModifierType::Transpose;
        route_.name = "Bass line";
        route_.modifiersActive = false;
    }
    void TearDown() override {
        (void)testing::internal::GetCapturedStderr();
        for (PresetKind kind : {PresetKind::Arpeggiator, PresetKind::Modifiers, PresetKind::Route})
            PendingPresetMetadata(kind) = PresetMetadata{};
    }
    // The error texts logged since the last call.
    static std::vector<std::string> Errors() {
        DrainLogQueue();
        std::vector<std::string> errors;
        for (const LogHistoryEntry& entry : LogHistory)
            if (entry.level == LogLevel::Error) errors.push_back(entry.text);
        LogHistory.clear();
        return errors;
    }
    std::vector<Kind> Kinds() {
        return {
            {"arpeggiator", PresetKind::Arpeggiator, &ArpeggiatorPresetName, &ArpeggiatorPresetList,
             &ArpeggiatorPresetListStale,
             [this](std::string_view name) { return SaveArpeggiatorPresetAs(name, arpeggiator_); },
             [this](std::string_view name) {
                 loadedArpeggiator_ = ArpeggiatorSettings{};
                 return LoadChosenArpeggiatorPreset(name, loadedArpeggiator_);
             },
             [this] { return loadedArpeggiator_.stepRateIndex == 7; }, ""},
            {"modifiers", PresetKind::Modifiers, &ModifiersPresetName, &ModifierPresetList, &ModifierPresetListStale,
             [this](std::string_view name) { return SaveModifiersPresetAs(name, chain_); },
             [this](std::string_view name) {
                 loadedChain_.clear();
                 return LoadChosenModifiersPreset(name, loadedChain_);
             },
             [this] { return loadedChain_.size() == 1 && loadedChain_[0].type == ModifierType::Transpose; }, ""},
            {"route", PresetKind::Route, &RoutePresetName, &RoutePresetList, &RoutePresetListStale,
             [this](std::string_view name) { return SaveRoutePresetAs(name, route_); },
             [this](std::string_view name) {
                 loadedRoute_ = Route{};
                 return LoadChosenRoutePreset(name, loadedRoute_);
             },
             [this] { return loadedRoute_.name == "Bass line" && !loadedRoute_.modifiersActive; }, "Bass line"},
        };
    }

    TemporaryFolder temp_;
    ScopedEnvironment environment_{"LOCALAPPDATA"};
    ArpeggiatorSettings arpeggiator_, loadedArpeggiator_;
    std::vector<Modifier> chain_, loadedChain_;
    Route route_, loadedRoute_;
};

// A save writes under the name as typed; a refused name is logged with its reason (so it shows as
// a notification) instead of passing silently. The kind's list is stale after either.
TEST_F(PresetFiles, SaveWritesUnderTheTypedNameOrReportsWhyNot) {
    for (const Kind& k : Kinds()) {
        *k.stale = false;
        EXPECT_TRUE(k.save(" Soft Keys")) << k.what;
        EXPECT_TRUE(Errors().empty()) << k.what;
        EXPECT_TRUE(*k.stale) << k.what;
        EXPECT_TRUE(PresetExists(GetAppDataFolder(), " Soft Keys", k.kind)) << k.what;  // not trimmed

        for (const std::string& name : {std::string(), std::string("../outside")}) {
            *k.stale = false;
            EXPECT_FALSE(k.save(name)) << k.what << " " << name;
            EXPECT_TRUE(*k.stale) << k.what << " " << name;
            const std::vector<std::string> errors = Errors();
            ASSERT_EQ(errors.size(), 1u) << k.what << " " << name;
            EXPECT_NE(errors[0].find("\"" + name + "\""), std::string::npos) << errors[0];
        }
    }
}

// A chosen preset is loaded into the target; its save field proposes the preset's name (a route's
// own name for a route) and its listed metadata becomes the kind's pending metadata. A load that
// fails is logged with the preset's name and leaves both as they were.
TEST_F(PresetFiles, LoadTakesTheChosenPresetAndItsListedMetadata) {
    for (const Kind& k : Kinds()) {
        PendingPresetMetadata(k.kind).group = "Stage";
        PendingPresetMetadata(k.kind).icon = "bell";
        ASSERT_TRUE(k.save("Live")) << k.what;
        RefreshPresetPickerList(k.kind, *k.list);
        ASSERT_EQ(k.list->entries.size(), 1u) << k.what;
        EXPECT_EQ(k.list->entries[0].group, "Stage") << k.what;
        ASSERT_EQ(k.list->items.size(), 1u) << k.what;
        EXPECT_EQ(k.list->items[0].label, "Live") << k.what;

        PendingPresetMetadata(k.kind) = PresetMetadata{};
        CopyToNameBuffer(*k.nameBuffer, "Kept");
        EXPECT_TRUE(k.load("Live")) << k.what;
        EXPECT_TRUE(k.loadedIsTheSample()) << k.what;
        EXPECT_STREQ(*k.nameBuffer, k.proposedName.empty() ? "Live" : k.proposedName.c_str()) << k.what;
        EXPECT_EQ(PendingPresetMetadata(k.kind).group, "Stage") << k.what;
        EXPECT_EQ(PendingPresetMetadata(k.kind).icon, "bell") << k.what;
        EXPECT_TRUE(Errors().empty()) << k.what;

        std::ofstream(PresetFilePath(GetAppDataFolder(), "Broken", k.kind)) << "not json";
        CopyToNameBuffer(*k.nameBuffer, "Kept");
        PendingPresetMetadata(k.kind).group = "Mine";
        EXPECT_FALSE(k.load("Broken")) << k.what;
        EXPECT_STREQ(*k.nameBuffer, "Kept") << k.what;
        EXPECT_EQ(PendingPresetMetadata(k.kind).group, "Mine") << k.what;
        const std::vector<std::string> errors = Errors();
        ASSERT_EQ(errors.size(), 1u) << k.what;
        EXPECT_NE(errors[0].find("\"Broken\""), std::string::npos) << errors[0];
    }
}

}  // namespace
