/*
 * Tests TrFormat, which looks up a text by key, expands it with its arguments and keeps the result
 * in FormatCache. The cache key is the text key followed by the length and text of each argument,
 * so equal calls share one stored string. The tests follow that path from the key layout through
 * hits, the emptying of a full cache and a language switch to the fallbacks for texts that do not
 * fit. They read and change the global StringTable and FormatCache directly, so their expected
 * cache sizes count on starting with an empty cache.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/services/locale/LocaleTestSupport.h"

namespace {

using FormattedText = LocaleTest;

TEST(FormatCacheKey, LengthColonAndDefaultTextOfEachArgument) {
    // The fold over the comma operator appends the arguments from left to right, so their order is
    // part of the key.
    const auto keyOf = [](auto... args) {
        std::string key = "k";
        (AppendFormatCacheKey(key, args), ...);
        return key;
    };
    EXPECT_EQ(keyOf("C4", std::string("G5"), uint32_t{12}), "k2:C42:G52:12");
    EXPECT_EQ(keyOf(int32_t{-7}), "k2:-7");
    EXPECT_EQ(keyOf(uint64_t{18446744073709551615u}), "k20:18446744073709551615");
    EXPECT_EQ(keyOf(63.6), "k4:63.6");
    EXPECT_EQ(keyOf(0.1 + 0.2), "k19:0.30000000000000004");  // shortest text that reads back
    EXPECT_EQ(keyOf(std::string_view("")), "k0:");
    // Texts holding digits and colons cannot be mistaken for other argument lists.
    EXPECT_NE(keyOf("1:a", "b"), keyOf("1", "a1:b"));
}

TEST_F(FormattedText, EnglishExamples) {
    EXPECT_EQ(TrFormat("processor.step_tooltip", uint64_t{3}), "Step 3");
    EXPECT_TRUE(FormatCache.contains("processor.step_tooltip1:3"));
    EXPECT_EQ(
        TrFormat("log.alert_tooltip", uint64_t{1}, Tr("log.error_singular"), uint64_t{3}, Tr("log.warning_plural")),
        "1 error, 3 warnings. Click to open the log.");
    // The cache key holds the argument as passed, not as shown: 63.6 is displayed as 64 but stored
    // under 4:63.6, so 64.4 would get an entry of its own.
    EXPECT_EQ(TrFormat("visualizer.average", 63.6), "Avg.: 64");
    EXPECT_TRUE(FormatCache.contains("visualizer.average4:63.6"));
    EXPECT_EQ(TrFormat("modifier.keys_selected", "C4", "G5", uint32_t{12}), "C4 - G5 | 12 Keys Selected");
    EXPECT_TRUE(FormatCache.contains("modifier.keys_selected2:C42:G52:12"));
    EXPECT_EQ(TrFormat("processor.step_velocity_value", uint64_t{2}, int32_t{-5}), "Step 2: Velocity Offset -5.");
    EXPECT_EQ(TrFormat("modifier.arpeggiator_step_tooltip", int32_t{1}, int32_t{7}), "Step 1: +7 semitones.");
    // Just the nine values after the arrows are arguments; inputs such as note 60 and velocity 64
    // stand in the format text. Doubles show two decimals, so 70.5 becomes 70.50.
    EXPECT_EQ(TrFormat("modifier.lua_test_result", 61, 70.5, 1, 74, 10.0, 4, 62, 0.25, 4),
              "onNoteOn\n  Note: 60 -> 61\n  Velocity: 64 -> 70.50\n  Channel: 1 -> 1\nonCC\n  CC number: 74 -> 74\n"
              "  Value: 64 -> 10.00\n  Channel: 4 -> 4\nonAftertouch\n  Note: 60 -> 62\n  Pressure: 64 -> 0.25\n"
              "  Channel: 4 -> 4");
    // A key no language has is its own format text.
    EXPECT_EQ(TrFormat("no.such.key", 5), "no.such.key");
}

TEST_F(FormattedText, AHitReturnsTheStoredTextWithoutFormatting) {
    const std::string& first = TrFormat("ports.port", "Synth");
    StringTable["ports.port"] = "Changed: {}";  // a hit never looks at the format text
    const std::string& second = TrFormat("ports.port", "Synth");
    // Equal addresses show that TrFormat returns a reference to the stored text, not a copy. Such
    // a reference must not be kept past the next emptying of the cache.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second, "Port: Synth");
    EXPECT_EQ(FormatCache.size(), 1u);
}

TEST_F(FormattedText, TheMissAfterCapacityEmptiesTheCacheFirst) {
    // The values 0 to capacity - 1 make one distinct key each and fill the cache exactly, without
    // emptying it.
    for (uint32_t i = 0; i < kFormatCacheCapacity; ++i) TrFormat("visualizer.samples", i);
    EXPECT_EQ(FormatCache.size(), kFormatCacheCapacity);
    TrFormat("visualizer.samples", uint32_t{0});  // a hit changes nothing
    EXPECT_EQ(FormatCache.size(), kFormatCacheCapacity);
    // The capacity is 512 and the value 512 is the first new key after it, so the full cache is
    // emptied and then holds this one text.
    EXPECT_EQ(TrFormat("visualizer.samples", kFormatCacheCapacity), "Num. Samples: 512");
    EXPECT_EQ(FormatCache.size(), 1u);
}

TEST_F(FormattedText, SwitchingLanguageFormatsAnew) {
    EXPECT_EQ(TrFormat("update.available", "2.0"), "Update Available: 2.0");
    WriteLanguageFile("xx-YY", R"({"strings": {"update.available": "Neue Version: {}"}})");
    ASSERT_TRUE(SetLanguage("xx-YY"));
    // The cache key "update.available3:2.0" does not name the language, so without this emptying
    // the English text would be returned again.
    EXPECT_TRUE(FormatCache.empty());
    EXPECT_EQ(TrFormat("update.available", "2.0"), "Neue Version: 2.0");
}

// A translated format text that cannot be expanded with its arguments shows the English text; a
// text English lacks too shows the key. Nothing throws.
TEST_F(FormattedText, FormatTextsThatDoNotFitFallBack) {
    // The lambdas capture nothing and so convert to plain function pointers, which lets each case
    // pass its own argument types. In "{:{}}" the outer field takes argument 0 and the inner one
    // argument 1, which is not passed. The huge width and precision are valid syntax, yet they
    // must fall back too.
    const struct {
        const char* name;
        const char* key;
        const char* translation;
        std::string expected;
        std::string (*format)(const char* key);
    } cases[] = {
        {"field beyond the last argument", "processor.step_tooltip", "Paso {1}", "Step 3",
         [](const char* key) { return TrFormat(key, uint64_t{3}); }},
        {"more fields than arguments", "about.version", "Version {} ({})", "Version 1.9",
         [](const char* key) { return TrFormat(key, "1.9"); }},
        {"options unsuited to a double", "visualizer.average", "Moy. : {:d}", "Avg.: 64",
         [](const char* key) { return TrFormat(key, 63.6); }},
        {"options unsuited to a text", "ports.port", "Port : {:+}", "Port: X",
         [](const char* key) { return TrFormat(key, "X"); }},
        {"unclosed field", "ports.port", "Port : {", "Port: X", [](const char* key) { return TrFormat(key, "X"); }},
        {"stray closing brace", "ports.port", "Port } {}", "Port: X",
         [](const char* key) { return TrFormat(key, "X"); }},
        {"huge width", "ports.port", "{:999999999}", "Port: X", [](const char* key) { return TrFormat(key, "X"); }},
        {"huge precision", "visualizer.average", "{:.99999f}", "Avg.: 64",
         [](const char* key) { return TrFormat(key, 63.6); }},
        {"width from an argument", "visualizer.samples", "{:{}}", "Num. Samples: 7",
         [](const char* key) { return TrFormat(key, uint32_t{7}); }},
        {"fitting translation", "ports.port", "Port : {}", "Port : X",
         [](const char* key) { return TrFormat(key, "X"); }},
        {"escaped braces", "ports.port", "{{{}}}", "{X}", [](const char* key) { return TrFormat(key, "X"); }},
        {"reordered fields", "ports.port_custom", "{1} ({0})", "B (A)",
         [](const char* key) { return TrFormat(key, "A", "B"); }},
        {"key English lacks", "custom.key", "{2}", "custom.key", [](const char* key) { return TrFormat(key, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json document = {{"strings", {{c.key, c.translation}}}};
        WriteLanguageFile("xx-YY", document.dump());
        // Several cases format ports.port with "X" and so share the cache key "ports.port1:X";
        // loading the language anew empties the cache, so that no case sees the result of an
        // earlier one.
        ASSERT_TRUE(SetLanguage("xx-YY"));
        // Makes sure the translation is really loaded; otherwise the English text could come from
        // a failed load and the fallback would go untested.
        ASSERT_STREQ(Tr(c.key), c.translation);
        std::string text;
        EXPECT_NO_THROW(text = c.format(c.key));
        EXPECT_EQ(text, c.expected);
    }
}

}  // namespace
