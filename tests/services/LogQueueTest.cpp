/*
 * Tests the bounded log queue from single-threaded order and capacity up to several producers
 * against one consumer. Push reports whether an entry got in, Take yields the oldest entry or
 * nothing, and TakeDroppedCount returns the refusals since it was last asked. The threaded tests
 * record on each producer's side what was accepted, then compare that with what came out, so loss,
 * duplication and reordering all show up as unequal lists.
 */
#include "services/LogQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Entries in these tests carry their producer and number in `time` (producer * 1'000'000 + n),
// so that posting them allocates nothing and the concurrency tests stay quick.
LogEntry Numbered(int64_t number) {
    LogEntry entry;
    entry.time = number;
    return entry;
}

// Spacing between producers' numbers: entry 25 of producer 3 is 3,000,025, and dividing by this
// gives 3 with remainder 25. It works while a producer posts fewer than a million entries.
constexpr int64_t PerProducer = 1'000'000;

TEST(LogQueue, TakesEntriesInPostingOrderAndIsEmptyAfterwards) {
    auto queue = std::make_unique<LogQueue>();
    EXPECT_FALSE(queue->Take().has_value());
    for (int64_t n = 0; n < 10; ++n) EXPECT_TRUE(queue->Push(Numbered(n)));
    for (int64_t n = 0; n < 10; ++n) {
        std::optional<LogEntry> entry = queue->Take();
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->time, n);
    }
    EXPECT_FALSE(queue->Take().has_value());
    EXPECT_EQ(queue->TakeDroppedCount(), 0u);
}

TEST(LogQueue, KeepsEveryFieldOfAnEntry) {
    auto queue = std::make_unique<LogQueue>();
    LogEntry entry;
    entry.level = LogLevel::Error;
    entry.text = std::string(100, 't');
    entry.time = 17410916960000000;
    entry.detail = std::string(200, 'd');
    entry.showMessageBox = true;
    // The entry is moved in, so the checks below compare with freshly built strings, not with the
    // moved-from entry.
    ASSERT_TRUE(queue->Push(std::move(entry)));
    std::optional<LogEntry> taken = queue->Take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->level, LogLevel::Error);
    EXPECT_EQ(taken->text, std::string(100, 't'));
    EXPECT_EQ(taken->time, 17410916960000000);
    EXPECT_EQ(taken->detail, std::string(200, 'd'));
    EXPECT_TRUE(taken->showMessageBox);
}

TEST(LogQueue, HoldsExactly4096EntriesAndCountsTheRestAsDropped) {
    auto queue = std::make_unique<LogQueue>();
    for (int64_t n = 0; n < 4096; ++n) ASSERT_TRUE(queue->Push(Numbered(n))) << n;
    // A full queue refuses the new entry instead of overwriting the oldest, as the drain at the
    // end confirms.
    EXPECT_FALSE(queue->Push(Numbered(4096)));
    EXPECT_FALSE(queue->Push(Numbered(4097)));
    EXPECT_EQ(queue->TakeDroppedCount(), 2u);
    EXPECT_EQ(queue->TakeDroppedCount(), 0u);  // the exchange resets the count

    // One take makes room for exactly one more.
    ASSERT_EQ(queue->Take()->time, 0);
    EXPECT_TRUE(queue->Push(Numbered(5000)));
    EXPECT_FALSE(queue->Push(Numbered(5001)));
    EXPECT_EQ(queue->TakeDroppedCount(), 1u);

    // Entries 1 to 4095 come first, then 5000, which took the freed slot; the refused 4096, 4097
    // and 5001 do not appear.
    for (int64_t n = 1; n < 4096; ++n) ASSERT_EQ(queue->Take()->time, n);
    EXPECT_EQ(queue->Take()->time, 5000);
    EXPECT_FALSE(queue->Take().has_value());
}

TEST(LogQueue, KeepsOrderOverSeveralLapsOfTheRing) {
    auto queue = std::make_unique<LogQueue>();
    int64_t next = 0;
    int64_t expected = 0;
    // Uneven batches so the ring's start moves around every lap.
    for (int round = 0; round < 20; ++round) {
        // The product is reduced first, so batches run from 1000 up to at most 3999: round 7 gives
        // 3639 and round 8 gives 1016. Each fits into 4096 slots because every round drains the
        // queue.
        const int batch = 1000 + 377 * round % 3000;
        for (int k = 0; k < batch; ++k) ASSERT_TRUE(queue->Push(Numbered(next++)));
        while (std::optional<LogEntry> entry = queue->Take()) ASSERT_EQ(entry->time, expected++);
    }
    EXPECT_EQ(expected, next);
    // The 20 batches add up to 43,630 entries, a little over ten laps.
    EXPECT_GT(next, 5 * 4096);
    EXPECT_EQ(queue->TakeDroppedCount(), 0u);
}

TEST(LogQueue, TakenSlotKeepsNoStringsAndTurnsToTheNextLap) {
    auto queue = std::make_unique<LogQueue>();
    LogEntry entry;
    entry.text = std::string(300, 'x');
    entry.detail = std::string(300, 'y');
    ASSERT_TRUE(queue->Push(std::move(entry)));
    EXPECT_TRUE(queue->slots[0].occupied);
    // Position 0 was written, so the slot's sequence reads 1, one past that position.
    EXPECT_EQ(queue->slots[0].sequence.load(), 1u);

    ASSERT_TRUE(queue->Take().has_value());
    const LogQueueSlot& slot = queue->slots[0];
    EXPECT_FALSE(slot.occupied);
    // After the take it holds 0 + 4096, the position at which this slot is next written, one lap
    // on.
    EXPECT_EQ(slot.sequence.load(), 4096u);
    EXPECT_TRUE(slot.entry.text.empty());
    EXPECT_TRUE(slot.entry.detail.empty());
    // Back in the string's own small buffer: the heap buffer went with the taken entry.
    EXPECT_LE(slot.entry.text.capacity(), std::string().capacity());
    EXPECT_LE(slot.entry.detail.capacity(), std::string().capacity());
}

// Producers post without a consumer: exactly 4096 get in, whatever the interleaving, the rest
// are counted, and each producer's accepted entries come out in that producer's order.
TEST(LogQueue, ManyProducersFillTheQueueExactlyOnce) {
    auto queue = std::make_unique<LogQueue>();
    constexpr int Producers = 6;
    constexpr int64_t Posts = 1000;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread appends only to its own inner vector, so no
    // lock is needed; the main thread reads them after the joins.
    std::vector<std::vector<int64_t>> accepted(Producers);
    for (int p = 0; p < Producers; ++p) {
        threads.emplace_back([&, p] {
            while (!go.load()) std::this_thread::yield();
            for (int64_t n = 0; n < Posts; ++n) {
                if (queue->Push(Numbered(p * PerProducer + n))) accepted[p].push_back(n);
            }
        });
    }
    // Producers spin until this flag is set, so they begin close together and really compete for
    // slots.
    go.store(true);
    for (std::thread& thread : threads) thread.join();

    // 6 producers with 1000 posts each make 6000, so 1904 have to be refused.
    EXPECT_EQ(queue->TakeDroppedCount(), static_cast<uint64_t>(Producers * Posts - 4096));
    std::vector<std::vector<int64_t>> taken(Producers);
    size_t total = 0;
    while (std::optional<LogEntry> entry = queue->Take()) {
        taken[entry->time / PerProducer].push_back(entry->time % PerProducer);
        ++total;
    }
    EXPECT_EQ(total, 4096u);
    // Which producer wins a slot varies from run to run, so each list is compared with what that
    // producer saw accepted, not with fixed numbers.
    for (int p = 0; p < Producers; ++p) EXPECT_EQ(taken[p], accepted[p]) << "producer " << p;
}

// Producers and the one consumer run together; every accepted entry arrives once, in its
// producer's order, and accepted plus dropped is everything posted.
TEST(LogQueue, ManyProducersAgainstOneConcurrentConsumer) {
    auto queue = std::make_unique<LogQueue>();
    constexpr int Producers = 8;
    constexpr int64_t Posts = 4000;
    std::atomic<bool> go{false};
    std::atomic<int> running{Producers};
    std::vector<std::vector<int64_t>> accepted(Producers);
    std::vector<std::thread> threads;
    for (int p = 0; p < Producers; ++p) {
        threads.emplace_back([&, p] {
            while (!go.load()) std::this_thread::yield();
            for (int64_t n = 0; n < Posts; ++n) {
                if (queue->Push(Numbered(p * PerProducer + n))) accepted[p].push_back(n);
                // Giving way every 64 posts lets the consumer in between, so pushes and takes
                // overlap even on few cores.
                if (n % 64 == 0) std::this_thread::yield();
            }
            // Counted down only after the producer's last push, so a count of 0 means that nothing
            // more will be posted.
            running.fetch_sub(1);
        });
    }

    std::vector<std::vector<int64_t>> taken(Producers);
    uint64_t dropped = 0;
    go.store(true);
    for (;;) {
        const bool producersDone = running.load() == 0;  // read before draining: nothing can follow
        while (std::optional<LogEntry> entry = queue->Take()) {
            taken[entry->time / PerProducer].push_back(entry->time % PerProducer);
        }
        // Each call resets the queue's count, so the partial counts have to be summed.
        dropped += queue->TakeDroppedCount();
        // Leaves only after a drain that began with the producers already finished; testing the
        // counter here instead could miss entries pushed after the drain.
        if (producersDone) break;
        std::this_thread::yield();
    }
    for (std::thread& thread : threads) thread.join();

    uint64_t acceptedTotal = 0;
    for (int p = 0; p < Producers; ++p) {
        EXPECT_EQ(taken[p], accepted[p]) << "producer " << p;
        acceptedTotal += accepted[p].size();
    }
    // Of the 32,000 posts, how many are dropped depends on timing, so only the sum is fixed.
    EXPECT_EQ(acceptedTotal + dropped, static_cast<uint64_t>(Producers * Posts));
}

}  // namespace
