/*
 * Checks that route configurations hash to fixed values, that a changed hash publishes a new
 * snapshot, and that replaced snapshots are freed away from the reading thread. Data runs from the
 * global Routes through ComputeConfigurationHash to PublishRoutesSnapshot, which fills a slot that
 * a SnapshotReader follows. On Refresh the reader passes its old list into a ring of
 * kRetireRingSize places, and ReleaseRetiredSnapshots empties that ring. Routes, SavedRouteHashes,
 * LastPublishedRoutesHash and the ring are shared by the whole process, so the fixture clears
 * them, while the published snapshots carry over from test to test.
 */
#include "engine/runtime/Snapshots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/EngineWords.h"
#include "tests/engine/EngineRuntimeFakes.h"

namespace {

using Korvane::Modifier;
using Korvane::Processor;

// The golden values below were worked out with a separate script that writes the byte
// sequence of each record field by field and runs FNV-1a 64 over it.

Route DefaultRoute() {
    // Apart from the id, the fields keep their defaults, so changing a hashed default of Route
    // also moves the golden values built on this route.
    Route route;
    // A fixed id keeps the hash repeatable, and the tests on SavedRouteHashes use it as the key.
    route.uniqueId = 0x0123456789ABCDEFull;
    return route;
}

Modifier PlainModifier() {  // defaults, but a fixed id and a short script
    Modifier m;
    m.uniqueId = 0x1111;
    m.luaScript = "x";
    return m;
}

Modifier BusyModifier() {  // every hashed field away from its default
    Modifier m;
    m.uniqueId = 0x2222;
    m.number = 7;
    m.active = false;
    m.type = Korvane::ModifierType::Transpose;
    m.keyMask = KeyMask{0xF0, 0x0F, 0, 127};
    m.channelMask = 0x0003;
    m.strength = 0.5;
    m.curveType = Korvane::CurveType::Custom;
    m.curveInvert = true;
    m.profileId = 0xABCDEF;
    m.curvePoints = {{0, 0}, {64, 90}, {127, 127}};
    m.calibrationInterpolation = CurveInterpolation::MonotoneCubic;
    m.transpose = -5;
    m.scaleRoot = 2;
    m.scaleType = 3;
    m.scaleUsesGlobal = true;
    m.scaleSnappingMode = ScaleSnappingMode::WhiteKeys;
    m.channelOut = 9;
    m.luaScript = "return 1";
    return m;
}

// The lists are deliberately out of numeric order (inputs 5, 3 and muted inputs 9, 2), so that
// hashing them sorted or as listed gives different bytes. The edit table below starts from this
// route and indexes into its lists, so removing entries here breaks its cases.
Route FullRoute() {
    Route route;
    route.uniqueId = 0x0FEDCBA987654321ull;
    route.enabled = false;
    route.voiceSplitting = VoiceSplitting::TopDown;
    route.modifiersActive = false;
    // The accented letter is spelled as its two UTF-8 bytes, which makes the name five bytes long
    // and independent of the encoding of the source file.
    route.name = "Caf\xC3\xA9";
    route.clockInputPortId = 0x77;
    route.inputs = {5, 3};
    route.outputs = {7, 4};
    route.mutedInputs = {9, 2};
    route.mutedOutputs = {4};
    route.triggers = {RouteTrigger{0, 1, kAll, 60, 100, 7, 64, 0}, RouteTrigger{0, 2, 7, 60, 100, 1, 127, 12}};
    route.outputVoiceIndices = {{7, 2}, {4, 1}};
    Processor processor;
    processor.uniqueId = 0x3333;
    processor.sourcePortId = 5;
    processor.settings.stepTimingOffsetsMs = {0, -3, 0, 250};
    route.processors = {processor};
    route.modifiers = {PlainModifier(), BusyModifier()};
    // Port 3 has an entry with an empty chain on purpose: the edit table erases it and expects the
    // hash to change, so an empty chain is not the same as no entry.
    route.inputModifiers = {{5, {BusyModifier(), PlainModifier()}}, {3, {}}};
    route.outputModifiers = {{7, {PlainModifier()}}};
    return route;
}

// Sets the engine words for one test and puts them back afterwards.
struct EngineWordsScope {
    // Member initialisers run before the constructor body, so these two hold the old words by the
    // time the body stores the new ones.
    uint16_t mask = GlobalScaleMask.load();
    uint16_t bpm = InternalClockBpm.load();
    EngineWordsScope(uint16_t newMask, uint16_t newBpm) {
        GlobalScaleMask.store(newMask);
        InternalClockBpm.store(newBpm);
    }
    // Runs on an early return from a failed ASSERT too, so changed words do not leak into the next
    // test.
    ~EngineWordsScope() {
        GlobalScaleMask.store(mask);
        InternalClockBpm.store(bpm);
    }
};

// Resets the UI thread's state touched here.
class SnapshotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Routes.clear();
        SavedRouteHashes.clear();
        // Forgets the last test's hash. Without this, a test that publishes the same configuration
        // as an earlier one would have its publication skipped.
        LastPublishedRoutesHash = kAll;
        // Empties the ring of earlier leftovers, because the tests compare the count returned by
        // later calls with exact numbers.
        ReleaseRetiredSnapshots();
    }
    void TearDown() override {
        Routes.clear();
        SavedRouteHashes.clear();
        // Runs after the test body's locals are gone, so it also collects lists that readers
        // retired in their destructors.
        ReleaseRetiredSnapshots();
    }
};

// ----- Byte layout ----------------------------------------------------------------------

TEST(SnapshotsHashTest, ModifierGoldenValues) {
    // A mismatch here means the hashed bytes changed: a field added, dropped, moved or written
    // with another width. Hashes stored under the old layout would then no longer match.
    EXPECT_EQ(HashModifier(PlainModifier()), 0x5a133c1d450151caull);
    EXPECT_EQ(HashModifier(BusyModifier()), 0x757b271c2c3b2e65ull);
}

TEST(SnapshotsHashTest, RouteGoldenValues) {
    EXPECT_EQ(HashRoute(DefaultRoute()), 0xfeb44fc309b8531cull);
    EXPECT_EQ(HashRoute(FullRoute()), 0x033859b6e0ac9c0eull);
}

TEST(SnapshotsHashTest, ConfigurationGoldenValues) {
    struct Case {
        const char* name;
        RouteList routes;
        uint16_t mask;
        uint16_t bpm;
        uint64_t expected;
    };
    // The last two rows hold the same two routes in opposite order and expect different hashes, so
    // route order counts. The first two rows show that the mask and tempo count even with no
    // routes.
    const Case cases[] = {
        {"empty", {}, 0x0FFF, 120, 0x070299530e605f03ull},
        {"empty, other mask and tempo", {}, 0x0AB5, 300, 0x8c35d915adc9b1c5ull},
        {"one default route", {DefaultRoute()}, 0x0FFF, 120, 0x0c83a41b4f6e7874ull},
        {"default then full", {DefaultRoute(), FullRoute()}, 0x0FFF, 120, 0x7b0eb972c7b83aa5ull},
        {"full then default", {FullRoute(), DefaultRoute()}, 0x0FFF, 120, 0x6b85e0570652c981ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConfigurationHashOf(c.routes, c.mask, c.bpm), c.expected) << c.name;
    }
}

TEST_F(SnapshotsTest, ComputeConfigurationHashReadsRoutesAndEngineWords) {
    EngineWordsScope words(0x0FFF, 120);
    Routes = {DefaultRoute(), FullRoute()};
    // The same value as the "default then full" row above: the global form must agree with
    // ConfigurationHashOf given the same routes, mask and tempo.
    EXPECT_EQ(ComputeConfigurationHash(false), 0x7b0eb972c7b83aa5ull);
    Routes.clear();
    GlobalScaleMask.store(0x0AB5);
    InternalClockBpm.store(300);
    EXPECT_EQ(ComputeConfigurationHash(false), 0x8c35d915adc9b1c5ull);
}

// Each edit applied to FullRoute(); `changes` says whether the route hash must move.
TEST(SnapshotsHashTest, WhichEditsChangeTheRouteHash) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing; an
        // edit that needs a local variable would not convert.
        void (*edit)(Route&);
        bool changes;
    };
    const Case cases[] = {
        {"modifier number", [](Route& r) { r.modifiers[1].number = 99; }, false},
        {"port modifier number", [](Route& r) { r.inputModifiers[5][0].number = 42; }, false},
        {"modifier transpose", [](Route& r) { r.modifiers[1].transpose = -4; }, true},
        {"port modifier transpose", [](Route& r) { r.inputModifiers[5][0].transpose = -4; }, true},
        {"muted inputs reordered", [](Route& r) { std::swap(r.mutedInputs[0], r.mutedInputs[1]); }, false},
        {"voice indices inserted in another order",
         [](Route& r) {
             // Emptied first, then filled with 4 before 7, the reverse of FullRoute. The contents
             // end up equal, so only insertion order could make a difference.
             r.outputVoiceIndices = {};
             r.outputVoiceIndices[4] = 1;
             r.outputVoiceIndices[7] = 2;
         },
         false},
        {"port modifier map rebuilt in another order",
         [](Route& r) {
             // Port 3 goes in before port 5 here, while FullRoute lists 5 first. The chain of port
             // 5 keeps its inner order, which does count.
             PortModifierMap rebuilt;
             rebuilt[3] = {};
             rebuilt[5] = {BusyModifier(), PlainModifier()};
             r.inputModifiers = rebuilt;
         },
         false},
        {"inputs reordered", [](Route& r) { std::swap(r.inputs[0], r.inputs[1]); }, true},
        {"outputs reordered", [](Route& r) { std::swap(r.outputs[0], r.outputs[1]); }, true},
        {"modifiers reordered", [](Route& r) { std::swap(r.modifiers[0], r.modifiers[1]); }, true},
        {"a port's chain reordered", [](Route& r) { std::swap(r.inputModifiers[5][0], r.inputModifiers[5][1]); }, true},
        {"voice index changed", [](Route& r) { r.outputVoiceIndices[7] = 3; }, true},
        {"empty chain removed from the map", [](Route& r) { r.inputModifiers.erase(3); }, true},
        {"input chain moved to the outputs",
         [](Route& r) {
             // The same chain under the same port id moves to the other map, so the hash has to
             // tell input chains from output chains.
             r.outputModifiers[5] = r.inputModifiers[5];
             r.inputModifiers.erase(5);
         },
         true},
        {"name", [](Route& r) { r.name = "Cafe"; }, true},
        {"trigger program", [](Route& r) { r.triggers[1].program = 13; }, true},
        {"processor swing", [](Route& r) { r.processors[0].settings.swingPercent = 1; }, true},
        {"processor timing lane", [](Route& r) { r.processors[0].settings.stepTimingOffsetsMs[3] = 251; }, true},
        {"processor gate lane", [](Route& r) { r.processors[0].settings.stepGateLength[0] = 99; }, true},
        {"script text", [](Route& r) { r.modifiers[0].luaScript = "y"; }, true},
        {"curve width", [](Route& r) { r.modifiers[0].curveWidth = 0.31; }, true},
    };
    const uint64_t original = HashRoute(FullRoute());
    for (const Case& c : cases) {
        // Each case edits a fresh route, so edits do not pile up and a failure points to one
        // change.
        Route route = FullRoute();
        c.edit(route);
        EXPECT_EQ(HashRoute(route) != original, c.changes) << c.name;
    }
}

TEST_F(SnapshotsTest, StoringFlagKeepsEveryRouteHashAndKeepsRemovedRoutes) {
    EngineWordsScope words(0x0FFF, 120);
    Routes = {DefaultRoute(), FullRoute()};
    // With false the hash is computed but SavedRouteHashes must stay untouched.
    ComputeConfigurationHash(false);
    EXPECT_TRUE(SavedRouteHashes.empty());

    ComputeConfigurationHash(true);
    ASSERT_EQ(SavedRouteHashes.size(), 2u);
    EXPECT_EQ(SavedRouteHashes.at(0x0123456789ABCDEFull), 0xfeb44fc309b8531cull);
    EXPECT_EQ(SavedRouteHashes.at(0x0FEDCBA987654321ull), 0x033859b6e0ac9c0eull);

    // FullRoute is gone and the remaining route is renamed. The next storing call has to overwrite
    // the entry of the renamed route and leave the removed route's old entry alone, so the size
    // stays 2.
    Routes = {DefaultRoute()};
    Routes[0].name = "Renamed";
    ComputeConfigurationHash(true);
    ASSERT_EQ(SavedRouteHashes.size(), 2u);
    EXPECT_EQ(SavedRouteHashes.at(0x0123456789ABCDEFull), HashRoute(Routes[0]));
    EXPECT_EQ(SavedRouteHashes.at(0x0FEDCBA987654321ull), 0x033859b6e0ac9c0eull);
}

// ----- Publication --------------------------------------------------------------------

TEST_F(SnapshotsTest, PublishingTheSameHashTwicePublishesOnce) {
    EngineWordsScope words(0x0FFF, 120);
    Routes = {DefaultRoute()};
    const uint64_t hash = ComputeConfigurationHash(false);
    PublishRoutesSnapshot(hash);
    const auto first = RoutesSnapshot.Load();
    const uint64_t generation = RoutesSnapshot.Generation();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].uniqueId, 0x0123456789ABCDEFull);
    EXPECT_EQ(LastPublishedRoutesHash, hash);

    Routes.push_back(FullRoute());  // not republished: the caller passes the old hash
    PublishRoutesSnapshot(hash);
    // Compares the pointers, not the contents: a skipped publication must leave the very same list
    // in the slot, with the generation unmoved.
    EXPECT_EQ(RoutesSnapshot.Load(), first);
    EXPECT_EQ(RoutesSnapshot.Generation(), generation);
}

TEST_F(SnapshotsTest, EngineWordsAloneRepublishTheRoutes) {
    EngineWordsScope words(0x0FFF, 120);
    Routes = {DefaultRoute()};
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
    const auto before = RoutesSnapshot.Load();

    // Routes stays as it was; the new mask alone changes the hash, and that is enough to put a new
    // list in the slot.
    GlobalScaleMask.store(0x0AB5);
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
    const auto afterMask = RoutesSnapshot.Load();
    EXPECT_NE(afterMask, before);

    InternalClockBpm.store(121);
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
    EXPECT_NE(RoutesSnapshot.Load(), afterMask);
    EXPECT_EQ(RoutesSnapshot.Load()->size(), 1u);
}

TEST_F(SnapshotsTest, PublishedRoutesAreACopy) {
    Routes = {DefaultRoute()};
    // The value 1 is arbitrary. It only has to differ from the one SetUp put in
    // LastPublishedRoutesHash, or nothing would be published.
    PublishRoutesSnapshot(1);
    Routes[0].name = "Edited after publication";
    EXPECT_EQ(RoutesSnapshot.Load()->at(0).name, "My Route");
}

TEST_F(SnapshotsTest, PortsSnapshotStartsWithTheKeyboardAndFollowsPublication) {
    // The ports snapshot belongs to the process, so its starting content can be checked only
    // before the first publication. In a later or repeated run this part is skipped.
    if (PortsSnapshot.Generation() == 0) {  // nothing published yet in this process
        const auto initial = PortsSnapshot.Load();
        ASSERT_EQ(initial->size(), 1u);
        EXPECT_EQ((*initial)[0].uniqueId, kOnScreenKeyboardPortId);
    }
    // The fixture does not reset Ports, so the test has to save and restore it itself.
    const std::vector<Port> saved = Ports;
    Port extra;
    extra.uniqueId = 0x42;
    extra.name = "Extra";
    Ports.push_back(extra);
    PublishPortsSnapshot();
    // Restored before the assertions, since a failed ASSERT returns at once and would leave the
    // extra port in the global list.
    Ports = saved;  // the snapshot keeps its own copy
    const auto published = PortsSnapshot.Load();
    ASSERT_EQ(published->size(), saved.size() + 1);
    EXPECT_EQ(published->back().uniqueId, 0x42u);
    EXPECT_EQ(published->back().name, "Extra");
    // Publishes the restored list, so that later tests do not find the extra port in the snapshot.
    PublishPortsSnapshot();
    EXPECT_EQ(PortsSnapshot.Load()->size(), saved.size());
}

TEST(SnapshotsSlotTest, NeverHoldsNull) {
    SnapshotSlot<std::vector<int>> slot;
    ASSERT_NE(slot.Load(), nullptr);
    EXPECT_TRUE(slot.Load()->empty());
    slot.Store(std::make_shared<const std::vector<int>>(std::vector<int>{1}));
    // Storing null must replace the list {1} with an empty one rather than be ignored; the empty
    // list checked below tells the two apart.
    slot.Store(nullptr);
    ASSERT_NE(slot.Load(), nullptr);
    EXPECT_TRUE(slot.Load()->empty());
    // Two stores give 2: the store of null counts, the initial empty list does not.
    EXPECT_EQ(slot.Generation(), 2u);
}

// ----- Retiring -----------------------------------------------------------------------

using IntList = std::vector<int>;

// The single element marks which list a reader is on.
std::shared_ptr<const IntList> MakeList(int value) { return std::make_shared<const IntList>(IntList{value}); }

TEST_F(SnapshotsTest, ReaderHandsTheReplacedSnapshotToTheUiThread) {
    SnapshotSlot<IntList> slot(MakeList(1));
    SnapshotReader<IntList> reader(slot);
    EXPECT_EQ(reader.Current().at(0), 1);

    // A weak pointer watches the list without keeping it alive; the pointer returned by Load is
    // gone at the end of this statement.
    std::weak_ptr<const IntList> first = slot.Load();
    slot.Store(MakeList(2));
    EXPECT_FALSE(first.expired());  // the reader still holds it
    EXPECT_EQ(reader.Refresh().at(0), 2);
    EXPECT_FALSE(first.expired());  // retired, not freed
    EXPECT_EQ(ReleaseRetiredSnapshots(), 1u);
    EXPECT_TRUE(first.expired());

    // No publication: nothing to retire, same list.
    const IntList* held = &reader.Current();
    // With no store in between, Refresh must return the same object, not an equal copy.
    EXPECT_EQ(&reader.Refresh(), held);
    EXPECT_EQ(ReleaseRetiredSnapshots(), 0u);
}

TEST_F(SnapshotsTest, SnapshotStillHeldElsewhereSurvivesRelease) {
    SnapshotSlot<IntList> slot(MakeList(1));
    SnapshotReader<IntList> reader(slot);
    std::shared_ptr<const IntList> otherHolder = slot.Load();
    slot.Store(MakeList(2));
    reader.Refresh();
    // The count is of entries let go from the ring, not of lists freed: this one lives on through
    // otherHolder.
    EXPECT_EQ(ReleaseRetiredSnapshots(), 1u);
    ASSERT_NE(otherHolder, nullptr);
    EXPECT_EQ(otherHolder->at(0), 1);
}

TEST_F(SnapshotsTest, FullRingKeepsTheOldSnapshotUntilALaterPass) {
    // Fill the ring with unrelated lists.
    std::vector<std::weak_ptr<const IntList>> fillers;
    // Fills all kRetireRingSize places, so the next attempt to retire must be refused.
    for (size_t i = 0; i < kRetireRingSize; ++i) {
        // The ring takes pointers to const void. The shared pointer still remembers how to destroy
        // an IntList, and the cast below recovers the type for watching.
        std::shared_ptr<const void> filler = MakeList(-1);
        fillers.push_back(std::static_pointer_cast<const IntList>(filler));
        ASSERT_TRUE(RetireSnapshot(filler));
        EXPECT_EQ(filler, nullptr);  // moved into the ring
    }
    std::shared_ptr<const void> refused = MakeList(-2);
    EXPECT_FALSE(RetireSnapshot(refused));
    EXPECT_NE(refused, nullptr);  // untouched when refused

    SnapshotSlot<IntList> slot(MakeList(1));
    SnapshotReader<IntList> reader(slot);
    std::weak_ptr<const IntList> first = slot.Load();

    slot.Store(MakeList(2));
    EXPECT_EQ(reader.Refresh().at(0), 2);  // switches; the old one waits in the reader
    EXPECT_FALSE(first.expired());

    // List 1 is still waiting in the reader, which has room for no second one. Moving on to list 3
    // would leave list 2 with nowhere to go, so the reader must stay on 2.
    slot.Store(MakeList(3));
    std::weak_ptr<const IntList> third = slot.Load();
    EXPECT_EQ(reader.Refresh().at(0), 2);  // one still waiting: stays on the current list
    EXPECT_FALSE(first.expired());

    // Frees the fillers only. List 1 was never in the ring; the reader holds it until its next
    // Refresh.
    EXPECT_EQ(ReleaseRetiredSnapshots(), kRetireRingSize);
    for (const auto& filler : fillers) EXPECT_TRUE(filler.expired());
    EXPECT_FALSE(first.expired());

    EXPECT_EQ(reader.Refresh().at(0), 3);  // the waiting one goes, the newest is picked up
    // One Refresh retired two lists: list 1, which had been waiting, and list 2, which was current
    // until list 3 replaced it.
    EXPECT_EQ(ReleaseRetiredSnapshots(), 2u);
    EXPECT_TRUE(first.expired());
    EXPECT_FALSE(third.expired());
}

TEST_F(SnapshotsTest, ReaderReleaseRetiresWhatItHolds) {
    SnapshotSlot<IntList> slot(MakeList(1));
    std::weak_ptr<const IntList> watched;
    {
        // The inner scope makes the reader's destructor run before the checks. If it simply
        // dropped its pointer, list 1 would be freed there and then, on the reader's thread.
        SnapshotReader<IntList> reader(slot);
        watched = reader.Pointer();
        slot.Store(MakeList(2));
        // The reader ends still holding list 1; the slot no longer does.
    }
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(ReleaseRetiredSnapshots(), 1u);
    EXPECT_TRUE(watched.expired());
}

TEST_F(SnapshotsTest, GlobalRoutesSnapshotReachesAReader) {
    SnapshotReader<RouteList> reader(RoutesSnapshot);
    Routes = {FullRoute()};
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
    // The reader was built before the publication, so it sees the new routes only after this call.
    const RouteList& seen = reader.Refresh();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].uniqueId, 0x0FEDCBA987654321ull);
    EXPECT_EQ(HashRoute(seen[0]), HashRoute(Routes[0]));
}

// One thread publishes many versions while a reader follows them like the MIDI thread does
// and another loads directly. Every list is freed by a deleter that notes its thread: none
// may run on the MIDI-like reader (the direct loader may free, as any holder does).
TEST_F(SnapshotsTest, ConcurrentReaderSeesWholeListsInOrderAndNeverFrees) {
    constexpr int kVersions = 2000;
    constexpr int kLength = 16;
    std::atomic<int> freedOnReader{0};
    std::atomic<int> freed{0};
    // Starts as the id of no thread, so a list freed before the reader has stored its id is not
    // counted against it.
    std::atomic<std::thread::id> readerId{};

    auto makeVersion = [&](int version) {
        // Parentheses matter: this makes 16 copies of the version, where braces would make a list
        // of two numbers. Equal elements let a reader spot a mixed or freed list.
        auto* list = new IntList(kLength, version);
        // The deleter refers to the counters above by reference, so every list must be gone before
        // they are. They are declared before the slot and so outlive it, and the pass after the
        // joins empties the ring.
        return std::shared_ptr<const IntList>(list, [&](const IntList* p) {
            if (std::this_thread::get_id() == readerId.load()) freedOnReader.fetch_add(1);
            freed.fetch_add(1);
            delete p;
        });
    };

    SnapshotSlot<IntList> slot(makeVersion(0));
    std::atomic<bool> readerReady{false};
    std::atomic<bool> torn{false};
    std::atomic<bool> wentBack{false};
    std::atomic<int> distinctSeen{0};

    std::thread reader([&] {
        // Stored before the reader takes its first list, so that any freeing it does on this
        // thread is noticed.
        readerId.store(std::this_thread::get_id());
        SnapshotReader<IntList> follow(slot);
        readerReady.store(true);
        int last = -1;
        while (true) {
            const IntList& list = follow.Refresh();
            const int version = list.front();
            if (std::any_of(list.begin(), list.end(), [&](int v) { return v != version; })) torn.store(true);
            // Versions may be skipped when several are stored between two refreshes, but they must
            // never go down.
            if (version < last) wentBack.store(true);
            if (version != last) distinctSeen.fetch_add(1);
            last = version;
            // The only way out of the loop, so the last version has to reach the reader or the
            // join below would wait forever.
            if (version == kVersions) break;
            std::this_thread::yield();
        }
        follow.Release();
    });

    // Any other thread loads directly and keeps its copy while it looks at it.
    std::atomic<bool> stopLoader{false};
    std::thread loader([&] {
        while (!stopLoader.load()) {
            // The copy keeps the list alive during the scan. If it turns out to be the last
            // holder, the list is freed on this thread, which is allowed here.
            const std::shared_ptr<const IntList> copy = slot.Load();
            const int version = copy->front();
            if (std::any_of(copy->begin(), copy->end(), [&](int v) { return v != version; })) torn.store(true);
        }
    });

    while (!readerReady.load()) std::this_thread::yield();
    // Begins once the reader holds a list, so the stores really run against a live reader.
    // Releasing after each store keeps the ring from filling up and stalling it.
    for (int version = 1; version <= kVersions; ++version) {
        slot.Store(makeVersion(version));
        ReleaseRetiredSnapshots();  // the UI thread's pass
    }
    // The reader ends by itself at the last version; the loader runs until told to stop. Both must
    // be finished before the counts are checked, as either could still hold a list.
    reader.join();
    stopLoader.store(true);
    loader.join();
    // Collects what the reader retired after the loop's last pass; those lists would otherwise be
    // missing from the freed count.
    ReleaseRetiredSnapshots();

    EXPECT_FALSE(torn.load());
    EXPECT_FALSE(wentBack.load());
    // Only 1 is demanded because scheduling decides how many versions the reader meets; it may go
    // straight to the last one.
    EXPECT_GE(distinctSeen.load(), 1);
    EXPECT_EQ(freedOnReader.load(), 0);
    // Versions 0 to 2000 make 2001 lists. The slot keeps version 2000, so exactly 2000 must have
    // been freed, with none leaked.
    EXPECT_EQ(freed.load(), kVersions);  // all but the one the slot still holds
}

}  // namespace
