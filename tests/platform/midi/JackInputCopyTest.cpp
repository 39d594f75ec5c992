#include "platform/midi/jack/InputCopy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MidiServices::Jack {
namespace {

// A buffer's events by a letter each: the copy as it was taken, the buffer as it is after.
struct Case {
    const char* what;
    std::string copied;
    std::string now;
    size_t ofThisCycle;
};

TEST(JackInputCopy, EventsOfThisCycleAreThoseBeforeTheWriterOvertookTheCopy) {
    const std::vector<Case> cases = {
        {"nothing copied", "", "xyz", 0},
        {"untouched", "abcd", "abcd", 4},
        {"the writer wrote more since", "abcd", "abcdef", 4},
        {"cleared after the copy, rewritten shorter", "abcd", "xy", 4},
        {"cleared after the copy, rewritten past it", "abcd", "wxyzuv", 4},
        {"overtaken after two events", "abyz", "wxyz", 2},
        {"overtaken after two, rewritten further", "abyz", "wxyzuv", 2},
        {"all the same: taken as untouched", "wxyz", "wxyz", 4},
        {"overtaken after one, the same first event again", "ayz", "ayz", 3},
        {"overtaken after three of four", "abcz", "wxyz", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InputCopy copy;
        copy.count = c.copied.size();
        const size_t own = EventsOfThisCycle(copy, uint32_t(c.now.size()),
                                             [&](size_t i) { return i < c.now.size() && c.now[i] == c.copied[i]; });
        EXPECT_EQ(own, c.ofThisCycle);
    }
}

// One read of a port: the copy as taken, the buffer after it, the frame of the reading cycle and
// the server's frames before and after the copy. Each event is a letter at the frame of its place.
struct Read {
    const char* copied;
    const char* now;
    uint32_t cycle, before, after;
};

struct Scenario {
    const char* what;
    std::vector<Read> reads;
    std::string read;  // what all of them read, in order
};

InputCopy CopyOf(const std::string& letters) {
    InputCopy copy;
    for (size_t i = 0; i < letters.size(); ++i) {
        copy.bytes[i] = uint8_t(letters[i]);
        copy.events[i] = InputCopy::Event{uint32_t(i), 1, uint32_t(i)};
    }
    copy.count = letters.size();
    return copy;
}

// The writer's cycles as the reader meets them: every event it wrote is read once, in order, and
// a cycle the writer had already written over before any copy of it is simply lost; so is, after
// a late read, a next cycle that holds the same events at the same frames as the one read.
TEST(JackInputCopy, EachEventIsReadOnceWhateverTheCopyMet) {
    const std::vector<Scenario> scenarios = {
        {"on time, cycle after cycle", {{"ab", "ab", 10, 10, 10}, {"cd", "cd", 11, 11, 11}}, "abcd"},
        {"the same events again in the next cycle are new ones",
         {{"ab", "ab", 10, 10, 10}, {"ab", "ab", 11, 11, 11}},
         "abab"},
        {"copy taken wholly after the writer restarted",  // cycle 10's "ab" was overwritten first
         {{"xy", "xy", 10, 11, 11}, {"xy", "xy", 11, 11, 11}},
         "xy"},
        {"the writer restarted during the copy",
         {{"abyz", "wxyz", 10, 10, 11}, {"wxyz", "wxyz", 11, 11, 11}},
         "abwxyz"},
        {"a late callback before the writer's next cycle",  // the server stated frame 11 twice
         {{"ab", "ab", 11, 11, 11}, {"xy", "xy", 11, 11, 11}},
         "abxy"},
        {"a late callback after the writer's next cycle", {{"xy", "xy", 11, 11, 11}, {"xy", "xy", 11, 11, 11}}, "xy"},
        // The reads are those of the row above: the writer's next cycle, the same events at the
        // same frames as the one before, is taken for the one already read and lost.
        {"the trade-off: a late callback before a next cycle that holds the same events",
         {{"ab", "ab", 11, 11, 11}, {"ab", "ab", 11, 11, 11}},
         "ab"},
        {"a late callback while the writer was still writing",
         {{"x", "x", 11, 11, 11}, {"xy", "xy", 11, 11, 11}},
         "xy"},
        {"a copy after the restart, then the cycle after",
         {{"xy", "xy", 10, 11, 11}, {"xy", "xy", 11, 11, 11}, {"uv", "uv", 12, 12, 12}},
         "xyuv"},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        ReadMark mark;
        std::string read;
        for (const Read& r : scenario.reads) {
            const InputCopy copy = CopyOf(r.copied);
            const std::string now = r.now, copied = r.copied;
            const ReadSpan span = EventsToRead(
                copy, uint32_t(now.size()), [&](size_t i) { return i < now.size() && now[i] == copied[i]; }, r.cycle,
                r.before, r.after, mark);
            read += copied.substr(span.first, span.end - span.first);
        }
        EXPECT_EQ(read, scenario.read);
    }
}

}  // namespace
}  // namespace MidiServices::Jack
