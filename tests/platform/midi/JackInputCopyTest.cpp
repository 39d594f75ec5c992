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

}  // namespace
}  // namespace MidiServices::Jack
