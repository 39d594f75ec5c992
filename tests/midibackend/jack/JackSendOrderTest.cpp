// The order in which the JACK back end sends what is queued for one connection: a message due
// now never waits behind one due later, messages due at the same time keep their order, and a
// note's release never overtakes its note. Drives the MIDI services layer directly against a
// small JACK client; asserts on arrival order and frames, not on wall time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/midi/MidiServices.h"
#include "platform/midi/jack/Diagnostics.h"
#include "tests/midibackend/jack/JackTestClient.h"

using namespace JackTest;

namespace {

void Ignore(uint64_t, const uint32_t (&)[4], uint32_t, uint64_t) {}

class JackSendOrder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("KORVANE_JACK_SERVER") && !std::getenv("JACK_DEFAULT_SERVER")) {
            GTEST_SKIP() << "no JACK server (run through scripts/with-jack)";
        }
        MidiServices::UseBackend(MidiServices::Backend::Jack);
        ASSERT_TRUE(MidiServices::OpenSession("KorvaneOrder", nullptr));
        ASSERT_TRUE(WaitUntil([] { return MidiServices::ServerRunning(); }));
    }
    void TearDown() override { MidiServices::CloseSession(); }

    static bool Send(MidiServices::ConnectionId connection, uint32_t word, uint64_t timestamp) {
        const uint32_t words[4] = {word, 0, 0, 0};
        return MidiServices::SendPacket(connection, words, 1, timestamp);
    }
};

}  // namespace

TEST_F(JackSendOrder, DueNowNeverWaitsBehindDueLater) {
    Device synth(UniqueName("synth"));
    ASSERT_TRUE(synth.Ok());
    const MidiServices::ConnectionId connection = MidiServices::CreateConnection("jack:" + synth.InPort(), &Ignore, 1);
    ASSERT_NE(connection, 0u);
    // PipeWire shows a client's new port to other clients a moment after it registered it.
    ASSERT_TRUE(WaitUntil([&] { return MidiServices::OpenConnection(connection, nullptr); }));
    // The connection's port reaches the device.
    ASSERT_TRUE(WaitUntil([&] {
        Send(connection, 0x20B00100, 0);
        return !synth.TakeReceived().empty();
    }));

    // Queued in this order; the stamps are 150 ms apart or more. Each round's messages carry its
    // number in their data (the controller values, the velocities), so a straggler of a retried
    // round is not taken for one of the next; the clock pulse, which has no data, counts only after
    // the round's first message.
    struct Sent {
        uint32_t word;
        int64_t ms;  // -1: at once (timestamp 0)
    };
    const auto roundSent = [](uint32_t tag) {
        const uint32_t cc = 3 * tag, velocity = 0x40 + tag;
        return std::array<Sent, 8>{{
            {0x10F80000, 600},       // clock pulse, due last
            {0x20B00100 + cc, 300},  // three due at the same time: queue order
            {0x20B00101 + cc, 300},
            {0x20B00102 + cc, 300},
            {0x20903D00 | velocity, 450},  // a note due later...
            {0x20803D00 | tag, -1},        // ...whose release is due at once
            {0x20903C00 | velocity, -1},   // a note at once
            {0x20903E00 | velocity, 0},    // a note stamped now
        }};
    };
    const auto roundExpected = [](uint32_t tag) {
        const uint8_t cc = uint8_t(3 * tag), velocity = uint8_t(0x40 + tag);
        return std::vector<std::vector<uint8_t>>{{0x90, 0x3C, velocity},
                                                 {0x90, 0x3E, velocity},
                                                 {0xB0, 0x01, cc},
                                                 {0xB0, 0x01, uint8_t(cc + 1)},
                                                 {0xB0, 0x01, uint8_t(cc + 2)},
                                                 {0x90, 0x3D, velocity},
                                                 {0x80, 0x3D, uint8_t(tag)},
                                                 {0xF8}};
    };
    // A round in which the sends or the server's cycles stalled for longer than this proves
    // nothing (what was due later may be overdue too, and leave in queue order): it is retried.
    // So is one with an xrun, or in which the server skipped our callback or it finished late:
    // what was due in those cycles left in a later one. A round that lost messages is retried only
    // where a cycle the server skipped (ours or the device's) or one of ours that ran late lies in
    // the frames its messages were due in; a loss with none there is the program's.
    constexpr int64_t kStallMs = 100;
    std::vector<Event> got;
    bool clean = false;
    int64_t drift = 0;       // frames by which the server's frame clock strayed from real time in the round
    int64_t startError = 0;  // how far the server's stated cycle starts strayed in the round (us)
    uint32_t tag = 0;
    for (int round = 0; round < 20 && !clean; ++round) {
        got.clear();
        synth.TakeReceived();  // what an earlier round left
        tag = uint32_t(round) + 1;
        const std::array<Sent, 8> sent = roundSent(tag);
        const std::vector<std::vector<uint8_t>> ours = roundExpected(tag);
        synth.TakeLongestCycleGap();
        synth.TakeLargestCycleStartError();
        synth.TakeXruns();
        synth.TakeSkipped();
        const MidiServices::Jack::Diagnostics before = MidiServices::Jack::ReadDiagnostics();
        const uint64_t base = MidiServices::ClockNow();
        // The frames the round's messages are due in: from the sends to the last stamp after
        // them, and a cycle more for the one they are written in and one for the device's.
        const jack_nframes_t dueFrom = jack_frame_time(synth.Client());
        for (const Sent& s : sent) {
            const uint64_t stamp = s.ms < 0 ? 0 : MidiServices::ClockOffsetMicroseconds(base, s.ms * 1000);
            ASSERT_TRUE(Send(connection, s.word, stamp));
        }
        const jack_nframes_t dueUntil = jack_frame_time(synth.Client()) +
                                        jack_get_sample_rate(synth.Client()) * 600 / 1000 +
                                        2 * jack_get_buffer_size(synth.Client());
        const bool sendsStalled =
            MidiServices::ClockNow() > MidiServices::ClockOffsetMicroseconds(base, kStallMs * 1000);
        const bool all = WaitUntil(
            [&] {
                for (auto& e : synth.TakeReceived()) {
                    // Not warm-up or earlier rounds' stragglers.
                    const bool clock = e.bytes == std::vector<uint8_t>{0xF8};
                    if ((clock && !got.empty()) ||
                        (!clock && std::find(ours.begin(), ours.end(), e.bytes) != ours.end()))
                        got.push_back(std::move(e));
                }
                return got.size() >= std::size(sent);
            },
            std::chrono::seconds(10));
        const int xruns = synth.TakeXruns();
        const uint64_t synthSkipped = synth.TakeSkipped();
        const MidiServices::Jack::Diagnostics whenArrived = MidiServices::Jack::ReadDiagnostics();
        if (!all) {
            const bool oursDisturbed = std::any_of(
                whenArrived.disturbedFrames.begin(), whenArrived.disturbedFrames.end(),
                [&](auto range) { return CycleGaps::FramesOverlap(range.begin, range.end, dueFrom, dueUntil); });
            const bool deviceSkipped = synth.SkippedWithin(dueFrom, dueUntil);
            std::fprintf(stderr,
                         "round %d: %zu of %zu arrived; in its frames [%u, %u): %s%s; in the whole wait %d xruns, "
                         "%llu skipped, %llu late, %llu skipped at the device\n",
                         round, got.size(), std::size(sent), unsigned(dueFrom), unsigned(dueUntil),
                         oursDisturbed ? "a cycle of ours skipped or late" : "none of ours disturbed",
                         deviceSkipped ? ", a cycle of the device skipped" : "", xruns,
                         (unsigned long long)(whenArrived.skippedCycles - before.skippedCycles),
                         (unsigned long long)(whenArrived.lateCycles - before.lateCycles),
                         (unsigned long long)synthSkipped);
            ASSERT_TRUE(oursDisturbed || deviceSkipped)
                << "round " << round << " lost " << std::size(sent) - got.size()
                << " messages with no cycle skipped or late in the frames they were due in";
            continue;
        }
        // Nor does one in which the server's frames fell behind real time (a server short of
        // CPU runs its cycles late): the frames between the CCs and the clock pulse must be the
        // time between them.
        const int64_t rate = jack_get_sample_rate(synth.Client());
        const int64_t framesApart = int64_t(got.back().frame) - int64_t(got[2].frame);
        const int64_t wallFramesApart = (got.back().cycleTime - got[2].cycleTime) * rate / 1000000;
        drift = std::abs(framesApart - wallFramesApart);
        const bool serverLagged = drift > rate * kStallMs / 1000 / 5;
        const MidiServices::Jack::Diagnostics after = MidiServices::Jack::ReadDiagnostics();
        startError = synth.TakeLargestCycleStartError();
        const bool ownCyclesMissed =
            after.skippedCycles != before.skippedCycles || after.lateCycles != before.lateCycles;
        // Each round's figures, for a failure's output.
        std::fprintf(stderr,
                     "round %d: apart %lld drift %lld start error %lld us skipped %llu late %llu stalled %d xruns %d\n",
                     round, (long long)(int64_t(got[7].frame) - int64_t(got[2].frame)), (long long)drift,
                     (long long)startError, (unsigned long long)(after.skippedCycles - before.skippedCycles),
                     (unsigned long long)(after.lateCycles - before.lateCycles), int(sendsStalled), xruns);
        const bool clockStrayed = startError > kStallMs * 1000 / 5;
        clean = !sendsStalled && !serverLagged && !clockStrayed && !ownCyclesMissed && xruns == 0 &&
                synth.TakeLongestCycleGap() <= kStallMs * 1000;
    }
    ASSERT_TRUE(clean) << "every round stalled";
    const std::vector<std::vector<uint8_t>> expected = roundExpected(tag);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i].bytes, expected[i]) << i;
    EXPECT_EQ(got[2].frame, got[3].frame);
    EXPECT_EQ(got[3].frame, got[4].frame);
    EXPECT_EQ(got[5].frame, got[6].frame);  // the release right behind its note
    // 300 ms is 14,400 frames at 48 kHz: the stamps set the frames, give or take a period, what
    // the server's frames strayed from real time (the stamps are real time) and how far the cycle
    // start times it states, by which a stamp becomes a frame, strayed from when cycles ran.
    const int64_t period = jack_get_buffer_size(synth.Client());
    const int64_t rate = jack_get_sample_rate(synth.Client());
    const int64_t apart = int64_t(got[7].frame) - int64_t(got[2].frame);
    EXPECT_NEAR(double(apart), double(rate * 300 / 1000), double(period + drift + startError * rate / 1000000))
        << apart;
}
