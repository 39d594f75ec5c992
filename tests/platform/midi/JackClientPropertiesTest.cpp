/*
 * Checks the property string built for a JACK client, comparing whole results so that blanks and
 * order count too.
 */
#include "platform/midi/jack/ClientProperties.h"

#include <gtest/gtest.h>

using namespace MidiServices::Jack;

namespace {

// Whatever the user set is kept, after ours.
TEST(JackClientProperties, OursComeFirstInEveryForm) {
    // Ours goes just inside an opening brace, after leading blanks; bare text gets it in front,
    // unbraced; blank input becomes a new object.
    const std::pair<const char*, const char*> cases[] = {
        {"", "{ jack.locked-process = false }"},
        {"  \n", "{ jack.locked-process = false }"},
        {"{ node.latency = 128/48000 }", "{ jack.locked-process = false  node.latency = 128/48000 }"},
        {" {jack.locked-process=true}", " { jack.locked-process = false jack.locked-process=true}"},
        {"node.latency = 128/48000", "jack.locked-process = false node.latency = 128/48000"},
    };
    for (const auto& [props, expected] : cases) EXPECT_EQ(WithCallbacksBesideProcess(props), expected) << props;
}

}  // namespace
