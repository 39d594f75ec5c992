/*
 * Drives the undo history of the global route list by simulated frames and explicit undo and redo
 * calls. Each frame publishes the routes and compares a hash of the configuration, which also
 * covers global scale and tempo, with the current history entry; a difference that lasts long
 * enough becomes a new entry. RoutesHistoryPosition is the 1-based number of the current entry and
 * 0 while the history is empty. Time is passed in as a plain number, so no test waits. As all of
 * this state is global, the fixture resets it around each test. The remote program lookup is
 * tested here as well and shares none of it.
 */
#include "engine/runtime/RoutesHistory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/runtime/EngineWords.h"

namespace {

// Route lists are told apart by their names; each test starts from one route "A".
Route Named(const std::string& name, uint64_t id) {
    Route route;
    // Replaces the random id a new route gets, so the list is the same on each run.
    route.uniqueId = id;
    route.name = name;
    return route;
}

std::vector<std::string> NamesOf(const RouteList& routes) {
    std::vector<std::string> names;
    for (const Route& route : routes) names.push_back(route.name);
    return names;
}

std::vector<std::string> CurrentNames() { return NamesOf(Routes); }

// The outer order is that of RoutesHistory, oldest entry first, so one comparison checks both the
// number of entries and which ones survived.
std::vector<std::vector<std::string>> HistoryNames() {
    std::vector<std::vector<std::string>> all;
    for (const RoutesHistoryEntry& entry : RoutesHistory) all.push_back(NamesOf(entry.routes));
    return all;
}

using Names = std::vector<std::string>;

// Edits the global list in place and tells nobody; the change is noticed by its hash at the next
// frame or undo. The list must not be empty.
void Rename(const std::string& name) { Routes[0].name = name; }

class RoutesHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Scale and tempo are global settings that other code in the test binary may read, so
        // their values are kept for TearDown.
        savedMask_ = GlobalScaleMask.load();
        savedBpm_ = InternalClockBpm.load();
        GlobalScaleMask.store(0x0FFF);
        InternalClockBpm.store(120);
        RoutesHistory.clear();
        RoutesHistoryPosition = 0;
        RoutesHistoryPendingSinceMs = 0;
        // A value the real hash is not expected to have, so that the first frame publishes this
        // test's routes and does not take them for already published.
        LastPublishedRoutesHash = ~0ull;
        Routes = {Named("A", 0x10)};
    }
    void TearDown() override {
        GlobalScaleMask.store(savedMask_);
        InternalClockBpm.store(savedBpm_);
        RoutesHistory.clear();
        RoutesHistoryPosition = 0;
        RoutesHistoryPendingSinceMs = 0;
        Routes.clear();
        ReleaseRetiredSnapshots();
    }

    // One drawn frame at virtual time `nowMs`.
    static void Frame(uint64_t nowMs) { PublishAndRecordRoutes(nowMs); }

    // Renames, then two frames 1001 ms apart: `name` becomes a recorded step.
    static void RecordStep(const std::string& name, uint64_t atMs) {
        Rename(name);
        Frame(atMs);
        // The step is recorded at atMs + 1001, since exactly 1000 ms would not be enough.
        // RecordStep("B", 11000) thus ends at 12001, and the caller's next time should lie after
        // that.
        Frame(atMs + 1001);
    }

    uint16_t savedMask_ = 0;
    uint16_t savedBpm_ = 0;
};

// ----- Recording ------------------------------------------------------------------------

TEST_F(RoutesHistoryTest, FirstFrameRecordsAtOnce) {
    // An empty history has no entry to differ from, so the settling time does not apply and no
    // wait is left pending.
    Frame(10000);
    ASSERT_EQ(RoutesHistory.size(), 1u);
    EXPECT_EQ(RoutesHistoryPosition, 1u);
    EXPECT_EQ(RoutesHistory[0].timeMs, 10000u);
    EXPECT_EQ(RoutesHistory[0].configHash, ComputeConfigurationHash(false));
    EXPECT_EQ(NamesOf(RoutesHistory[0].routes), Names{"A"});
    EXPECT_EQ(RoutesHistoryPendingSinceMs, 0u);
}

// The hash must differ for MORE than 1000 ms, measured from the first frame that saw it.
TEST_F(RoutesHistoryTest, SettleRuleRecordsOnlyAfterMoreThanASecond) {
    struct Step {
        uint64_t nowMs;
        const char* name;  // Routes[0].name for this frame
        size_t entries;    // expected after the frame
        uint64_t pendingSince;
    };
    const Step steps[] = {
        {10000, "A", 1, 0},     {10100, "B", 1, 10100},  // first seen to differ
        {10600, "B", 1, 10100}, {11100, "B", 1, 10100},  // exactly 1000 ms: not yet
        {11101, "B", 2, 0},                              // above 1000 ms: recorded
        {11200, "B", 2, 0},                              // equal to the new current entry
    };
    for (const Step& step : steps) {
        // Setting the same name again is not an edit: only the hash counts, so repeated frames
        // with "B" do not restart the wait.
        Rename(step.name);
        Frame(step.nowMs);
        EXPECT_EQ(RoutesHistory.size(), step.entries) << "at " << step.nowMs;
        EXPECT_EQ(RoutesHistoryPendingSinceMs, step.pendingSince) << "at " << step.nowMs;
    }
    EXPECT_EQ(RoutesHistoryPosition, 2u);
    EXPECT_EQ(RoutesHistory[1].timeMs, 11101u);
    EXPECT_EQ(NamesOf(RoutesHistory[1].routes), Names{"B"});
}

TEST_F(RoutesHistoryTest, QuickEditsBecomeOneStep) {
    Frame(10000);
    Rename("B");
    Frame(10100);
    Rename("C");
    Frame(10900);  // a second edit within the second: the wait still counts from 10100
    // 11101 is 1001 ms after 10100, so the state of this moment is recorded. "B" was never an
    // entry, which is why one undo leads straight back to "A".
    Frame(11101);
    EXPECT_EQ(HistoryNames(), (std::vector<Names>{{"A"}, {"C"}}));
    UndoRoutes(12000);
    EXPECT_EQ(CurrentNames(), Names{"A"});
}

TEST_F(RoutesHistoryTest, EditUndoneByHandBeforeSettlingRecordsNothing) {
    Frame(10000);
    Rename("B");
    Frame(10100);
    Rename("A");
    // The hash equals the current entry again, which cancels the wait.
    Frame(10500);
    EXPECT_EQ(RoutesHistoryPendingSinceMs, 0u);
    Rename("B");
    Frame(10600);  // the wait starts again here
    // Only 900 ms after the new start at 10600. Had the wait still counted from 10100, 1400 ms
    // would have passed and an entry would exist by now.
    Frame(11500);
    EXPECT_EQ(RoutesHistory.size(), 1u);
    Frame(11601);
    EXPECT_EQ(HistoryNames(), (std::vector<Names>{{"A"}, {"B"}}));
}

TEST_F(RoutesHistoryTest, EngineWordsAloneMakeAStep) {
    Frame(10000);
    // The routes stay untouched; the tempo alone changes the configuration hash.
    InternalClockBpm.store(140);
    Frame(10100);
    Frame(11101);
    ASSERT_EQ(RoutesHistory.size(), 2u);
    EXPECT_NE(RoutesHistory[1].configHash, RoutesHistory[0].configHash);
    EXPECT_EQ(NamesOf(RoutesHistory[1].routes), Names{"A"});
}

TEST_F(RoutesHistoryTest, RecordingAfterUndoDropsTheEntriesAfterTheCurrentOne) {
    Frame(10000);
    RecordStep("B", 11000);
    RecordStep("C", 13000);
    UndoRoutes(15000);
    UndoRoutes(15001);
    EXPECT_EQ(RoutesHistoryPosition, 1u);
    // The position is 1 when "D" settles, so the entries for "B" and "C" are removed before "D" is
    // added as the second one.
    RecordStep("D", 16000);
    EXPECT_EQ(HistoryNames(), (std::vector<Names>{{"A"}, {"D"}}));
    EXPECT_EQ(RoutesHistoryPosition, 2u);
    EXPECT_FALSE(CanRedoRoutes());
}

TEST_F(RoutesHistoryTest, FrameAfterUndoPublishesTheRestoredRoutesAndRecordsNothing) {
    Frame(10000);
    RecordStep("B", 11000);
    EXPECT_EQ(RoutesSnapshot.Load()->at(0).name, "B");
    UndoRoutes(13000);
    // The undo changed the global routes; the frame is what brings them into the published
    // snapshot.
    Frame(13016);
    EXPECT_EQ(RoutesSnapshot.Load()->at(0).name, "A");
    // Almost seven seconds later there is still no entry, because the restored state hashes the
    // same as the entry the position points to.
    Frame(20000);
    EXPECT_EQ(RoutesHistory.size(), 2u);
    EXPECT_EQ(RoutesHistoryPosition, 1u);
    EXPECT_EQ(RoutesHistoryPendingSinceMs, 0u);
}

// ----- Undo and redo --------------------------------------------------------------------

TEST_F(RoutesHistoryTest, UndoWithoutHistoryDoesNothing) {
    Rename("B");
    // With no entry at all the edit is not recorded either; the undo leaves "B" in place.
    UndoRoutes(10000);
    EXPECT_TRUE(RoutesHistory.empty());
    EXPECT_EQ(RoutesHistoryPosition, 0u);
    EXPECT_EQ(CurrentNames(), Names{"B"});
    EXPECT_FALSE(CanUndoRoutes());
    EXPECT_FALSE(CanRedoRoutes());
}

TEST_F(RoutesHistoryTest, UndoWithASingleEntryDoesNothing) {
    Frame(10000);
    // The single entry is the current state itself, so there is nothing before it to return to.
    UndoRoutes(10500);
    EXPECT_EQ(RoutesHistory.size(), 1u);
    EXPECT_EQ(RoutesHistoryPosition, 1u);
    EXPECT_EQ(CurrentNames(), Names{"A"});
    EXPECT_FALSE(CanUndoRoutes());
}

TEST_F(RoutesHistoryTest, UndoRightAfterAnUnrecordedEditRecordsItFirst) {
    Frame(10000);
    Rename("B");
    Frame(10100);  // pending, not yet recorded
    // An unrecorded edit is stored at once, without the settling time, and only then does the undo
    // step back. Otherwise "B" would be lost and the redo below would have nothing to restore.
    UndoRoutes(10200);
    EXPECT_EQ(HistoryNames(), (std::vector<Names>{{"A"}, {"B"}}));
    EXPECT_EQ(RoutesHistory[1].timeMs, 10200u);
    EXPECT_EQ(RoutesHistoryPosition, 1u);
    EXPECT_EQ(RoutesHistoryPendingSinceMs, 0u);
    EXPECT_EQ(CurrentNames(), Names{"A"});
    RedoRoutes();
    EXPECT_EQ(CurrentNames(), Names{"B"});
}

TEST_F(RoutesHistoryTest, UndoAndRedoStopAtTheEnds) {
    Frame(10000);
    RecordStep("B", 11000);
    RecordStep("C", 13000);
    ASSERT_EQ(RoutesHistory.size(), 3u);

    struct Step {
        bool undo;
        const char* expectName;
        uint64_t expectPosition;
        bool canUndo;
        bool canRedo;
    };
    // With three entries, undo is possible while the position is above 1 and redo while it is
    // below 3. The repeated undo at 1 and redo at 3 change nothing, and the last step shows that
    // undo still works after such a call.
    const Step steps[] = {
        {true, "B", 2, true, true},  {true, "A", 1, false, true},  {true, "A", 1, false, true},
        {false, "B", 2, true, true}, {false, "C", 3, true, false}, {false, "C", 3, true, false},
        {true, "B", 2, true, true},
    };
    uint64_t now = 20000;
    for (const Step& step : steps) {
        if (step.undo) {
            UndoRoutes(now++);
        } else {
            RedoRoutes();
        }
        EXPECT_EQ(CurrentNames(), Names{step.expectName}) << "step ending at " << step.expectPosition;
        EXPECT_EQ(RoutesHistoryPosition, step.expectPosition);
        EXPECT_EQ(CanUndoRoutes(), step.canUndo);
        EXPECT_EQ(CanRedoRoutes(), step.canRedo);
    }
    EXPECT_EQ(RoutesHistory.size(), 3u);
}

TEST_F(RoutesHistoryTest, UndoAfterANewEditDropsTheRedoSteps) {
    Frame(10000);
    RecordStep("B", 11000);
    RecordStep("C", 13000);
    UndoRoutes(15000);  // at B, C is a redo step
    Rename("X");        // edited, not yet recorded
    // At position 2 the edited "X" differs from "B", so it is recorded first: "C" is dropped, "X"
    // becomes entry 3, and the step back then lands on "B".
    UndoRoutes(15100);
    EXPECT_EQ(HistoryNames(), (std::vector<Names>{{"A"}, {"B"}, {"X"}}));
    EXPECT_EQ(CurrentNames(), Names{"B"});
    RedoRoutes();
    EXPECT_EQ(CurrentNames(), Names{"X"});
    EXPECT_FALSE(CanRedoRoutes());
}

TEST_F(RoutesHistoryTest, UndoRestoresACopyNotTheEntryItself) {
    Frame(10000);
    RecordStep("B", 11000);
    UndoRoutes(13000);
    Rename("edited after undo");
    EXPECT_EQ(NamesOf(RoutesHistory[0].routes), Names{"A"});
}

// ----- Remote program lookup ------------------------------------------------------------

struct Mapping {
    // RemoteProgramPresetName accepts vectors of this local type, so it has to be a template that
    // goes by the member names programIndex and presetName.
    int32_t programIndex = 0;
    std::string presetName;
};

TEST(RemoteProgramLookupTest, FirstNonEmptyMappingOfTheProgram) {
    const std::vector<Mapping> mappings = {
        {5, ""}, {5, "Five"}, {5, "Five later"}, {0, "Zero"}, {127, "Last"}, {128, "Beyond"}, {-1, "Negative"},
    };
    struct Case {
        int32_t program;
        std::optional<std::string> expected;
    };
    // Program 5 skips its first mapping because the name is empty and takes the next one, not the
    // later duplicate. Programs 128 and -1 have mappings but still give nothing, so only 0 to 127
    // are looked up.
    const Case cases[] = {
        {5, "Five"},         {0, "Zero"},        {127, "Last"},        {6, std::nullopt},
        {128, std::nullopt}, {-1, std::nullopt}, {1000, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoteProgramPresetName(c.program, mappings), c.expected) << c.program;
    }
}

TEST(RemoteProgramLookupTest, NoMappingsOrOnlyEmptyNames) {
    EXPECT_EQ(RemoteProgramPresetName(3, std::vector<Mapping>{}), std::nullopt);
    EXPECT_EQ(RemoteProgramPresetName(3, std::vector<Mapping>{{3, ""}, {3, ""}}), std::nullopt);
}

}  // namespace

// ----- Global scale and tempo -------------------------------------------------------------

// A step that changed only the scale or the tempo is undone visibly, and the frames after the
// undo record nothing, so the redo step survives.
TEST_F(RoutesHistoryTest, UndoAndRedoRestoreScaleAndTempo) {
    struct Case {
        const char* name;
        uint16_t mask;
        uint16_t bpm;
    };
    // The first case keeps the tempo at 120 and the second keeps the mask at 0x0FFF, so each
    // setting is shown to make a step by itself.
    const Case cases[] = {{"scale", 0x0AB5, 120}, {"tempo", 0x0FFF, 90}, {"both", 0x0AD5, 140}};
    for (const Case& c : cases) {
        SetUp();
        Frame(10000);
        GlobalScaleMask.store(c.mask);
        InternalClockBpm.store(c.bpm);
        Frame(10100);
        // 1100 ms after the change was first seen, so this frame records it.
        Frame(11200);
        ASSERT_EQ(RoutesHistory.size(), 2u) << c.name;
        UndoRoutes(12000);
        EXPECT_EQ(GlobalScaleMask.load(), 0x0FFF) << c.name;
        EXPECT_EQ(InternalClockBpm.load(), 120) << c.name;
        Frame(12100);
        // The two frames are 1900 ms apart, long enough to record a difference. Had the undo left
        // scale or tempo behind, a new entry would appear here and remove the redo step.
        Frame(14000);
        EXPECT_EQ(RoutesHistory.size(), 2u) << c.name;
        EXPECT_TRUE(CanRedoRoutes()) << c.name;
        RedoRoutes();
        EXPECT_EQ(GlobalScaleMask.load(), c.mask) << c.name;
        EXPECT_EQ(InternalClockBpm.load(), c.bpm) << c.name;
    }
}

// With the tempo locked the tempo stays; the entry takes the kept tempo so the frames after the
// undo still match it and the redo step survives.
TEST_F(RoutesHistoryTest, LockedTempoStaysThroughUndoAndKeepsTheRedoStep) {
    Frame(10000);
    GlobalScaleMask.store(0x0AB5);
    InternalClockBpm.store(90);
    Frame(10100);
    Frame(11200);
    UndoRoutes(12000, true);
    EXPECT_EQ(GlobalScaleMask.load(), 0x0FFF);
    EXPECT_EQ(InternalClockBpm.load(), 90);
    // The entry was recorded at tempo 120 but 90 is kept, so its stored hash has to be computed
    // anew. With the old hash, the frames at 12100 and 14000 would see a lasting difference and
    // record it.
    EXPECT_EQ(RoutesHistory[RoutesHistoryPosition - 1].configHash, ComputeConfigurationHash(false));
    Frame(12100);
    Frame(14000);
    EXPECT_EQ(RoutesHistory.size(), 2u);
    // The scale is restored by the redo even though the tempo is locked, so the lock covers the
    // tempo only.
    RedoRoutes(true);
    EXPECT_EQ(GlobalScaleMask.load(), 0x0AB5);
    EXPECT_EQ(InternalClockBpm.load(), 90);
}
