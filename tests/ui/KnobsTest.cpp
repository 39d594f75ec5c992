#include "ui/Knobs.h"

#include <gtest/gtest.h>

#include "app/locale/Localisation.h"

namespace {

// The tooltip names the state a click leaves, starting from the present one, so a toggle that is
// on never reads just "Off".
TEST(InlineToggleTooltip, NamesThePresentStateAndWhatAClickLeaves) {
    struct Case {
        bool value, target;
        const char* expected;
    };
    const Case cases[] = {
        {true, false, "On \u2192 Off"},
        {false, true, "Off \u2192 On"},
        {true, true, "On \u2192 On"},  // Shift-click on a toggle already at its default
    };
    ASSERT_TRUE(SetLanguage("en-US"));
    for (const Case& c : cases) EXPECT_EQ(InlineToggleTooltip(c.value, c.target), c.expected);
}

}  // namespace
