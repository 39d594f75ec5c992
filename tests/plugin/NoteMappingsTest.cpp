// The chain's note table on its own: what a full table forgets and still finds, and what one event
// costs there. Cost is counted in basic blocks the table's code runs (the compiler's coverage hook
// on NoteMappings.cpp alone, see CMakeLists.txt), never in time.
#include <gtest/gtest.h>

#include <cstdint>

#include "plugin/NoteMappings.h"

using Korvane::Vst3::kMaxNoteMappings;
using Korvane::Vst3::NoteMapping;
using Korvane::Vst3::NoteMappings;

namespace {

uint64_t blocksRun = 0;

template <class Work>
uint64_t BlocksRunBy(Work&& work) {
    const uint64_t before = blocksRun;
    work();
    return blocksRun - before;
}

// Entry i of a full table: ids 0..2047, each key of channels 0..7 held twice (i and i + 1024).
NoteMapping Entry(int32_t i) {
    const auto pitch = static_cast<uint8_t>(i % 128);
    const auto channel = static_cast<uint8_t>((i / 128) % 8);
    return {i, pitch, channel, static_cast<uint8_t>(127 - pitch), channel};
}

void Fill(NoteMappings& table) {
    for (int32_t i = 0; i < static_cast<int32_t>(kMaxNoteMappings); ++i) table.Record(Entry(i));
}

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() { ++blocksRun; }

TEST(NoteMappings, FullTableForgetsTheOldestAndStillFindsByIdAndKey) {
    NoteMappings table;
    Fill(table);
    ASSERT_EQ(table.size(), kMaxNoteMappings);
    table.Record({5000, 60, 9, 61, 9});
    EXPECT_EQ(table.size(), kMaxNoteMappings);
    struct Case {
        const char* what;
        int32_t noteId;
        uint8_t pitch, channel;
        int32_t expectedId;  // -2: nothing found
    } cases[] = {
        {"the oldest was forgotten", 0, 0, 15, -2},
        {"the next oldest is found by id", 1, 0, 15, 1},
        {"the newest is found by id", 5000, 0, 15, 5000},
        {"without an id, the oldest of the key first", -1, 2, 0, 2},
        {"then the next of that key", -1, 2, 0, 2 + 1024},
        {"an unknown id falls back to the key", 777777, 3, 0, 3},
        {"a key held by none", -1, 0, 15, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = table.Take(c.noteId, c.pitch, c.channel);
        ASSERT_EQ(found.has_value(), c.expectedId != -2);
        if (found) {
            EXPECT_EQ(found->noteId, c.expectedId);
        }
    }
    // A note-on with an id already held replaces that entry, which leaves its old key.
    table.Record({4, 9, 12, 20, 12});
    EXPECT_EQ(table.Take(-1, 4, 0)->noteId, 4 + 1024);
    const auto replaced = table.Take(4, 0, 15);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->inputChannel, 12);
    EXPECT_FALSE(table.Take(4, 0, 15));

    size_t ended = 0;
    table.TakeAll([&](const NoteMapping&) { ++ended; });
    EXPECT_EQ(ended, kMaxNoteMappings - 7);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.Take(-1, 5, 0));
}

// Note-offs that match no note-on fill the table; from then on every note-on forgets the oldest.
// That must cost what a note-on and its own note-off cost in a table holding almost nothing.
TEST(NoteMappings, AnEventCostsTheSameInAFullTable) {
    constexpr int kEvents = 256;
    NoteMappings table;
    const uint64_t matched = BlocksRunBy([&] {
        for (int32_t i = 0; i < kEvents; ++i) {
            table.Record(Entry(i));
            table.Take(i, Entry(i).inputPitch, Entry(i).inputChannel);
        }
    });
    Fill(table);
    const uint64_t full = BlocksRunBy([&] {
        for (int32_t i = 0; i < kEvents; ++i) {
            table.Record(Entry(10000 + i));
            table.Take(900000 + i, 64, 15);  // matches no id and no key
        }
    });
    EXPECT_EQ(table.size(), kMaxNoteMappings);
    ASSERT_GT(matched, 0u) << "the coverage hook is not compiled in";
    EXPECT_LE(full, 2 * matched) << "matched " << matched << " blocks, full table " << full;
}
