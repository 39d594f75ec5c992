// The component state text on its own: lists written out (as after an edit from the desktop
// program) leave out what the reader fills in, and read back to the same lists and text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/RecordJson.h"
#include "plugin/PluginState.h"

using namespace Korvane;
using namespace Korvane::Vst3;

// Builds 2000 transpose modifiers whose amount stays at 0 except the last, plus a script and two
// processors, so both omitted and written fields can be checked.
TEST(PluginStateText, RecordsLeaveOutDefaultFieldsAndReadBackTheSame) {
    PluginLists lists;
    for (int i = 0; i < 2000; ++i) {
        Modifier transpose;
        transpose.uniqueId = 1000 + static_cast<uint64_t>(i);
        transpose.type = ModifierType::Transpose;
        transpose.transpose = i == 1999 ? 5 : 0;
        lists.modifiers.push_back(transpose);
    }
    Modifier script;
    script.uniqueId = 7;
    script.type = ModifierType::LuaScript;
    script.luaScript = "function onNoteOn(n, v, c) return n + 1, v, c end\n";
    script.curvePoints = {{1, 2}, {127, 120}};
    lists.modifiers.push_back(script);
    Processor plain;
    plain.uniqueId = 42;
    Processor changed;
    changed.uniqueId = 43;
    changed.active = false;
    changed.settings.swingPercent = 30;
    lists.processors = {plain, changed};

    const std::string text = ComponentStateText(lists);
    // With exceptions turned off, malformed text gives a discarded value, which the object check
    // below catches before anything is indexed.
    const nlohmann::json written = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(written.is_object());
    ASSERT_EQ(written["modifiers"].size(), 2001u);
    // A transpose of 0 is the default, so just the id and type remain; the entry at 1999 also
    // keeps its 5.
    EXPECT_EQ(written["modifiers"][0], (nlohmann::json{{"uniqueId", 1000}, {"type", 1}}));
    EXPECT_EQ(written["modifiers"][1999], (nlohmann::json{{"uniqueId", 2999}, {"type", 1}, {"transpose", 5}}));
    EXPECT_EQ(written["modifiers"][2000].size(), 4u);  // id, type, script, curve points
    EXPECT_EQ(written["processors"][0], (nlohmann::json{{"uniqueId", 42}}));
    EXPECT_EQ(written["processors"][1]["active"], false);

    PluginLists again;
    // Lists are compared through their JSON, then the text is written again, so a second save must
    // match the first byte for byte.
    ASSERT_EQ(ReadComponentStateText(text, again), StateReadResult::Read);
    EXPECT_EQ(ModifierListToJson(again.modifiers), ModifierListToJson(lists.modifiers));
    EXPECT_EQ(ProcessorListToJson(again.processors), ProcessorListToJson(lists.processors));
    EXPECT_EQ(ComponentStateText(again), text);
}

// An object passes through unchanged, a bare array is wrapped under "modifiers" with its
// surrounding spaces kept and an empty "processors" list added, and empty text stays empty.
TEST(PluginStateText, LoadedTextIsSavedInTheObjectForm) {
    struct Case {
        const char* loaded;
        const char* saved;
    } cases[] = {
        {R"({"modifiers":[{"type":1}]})", R"({"modifiers":[{"type":1}]})"},
        {R"( [{"type":1}] )", R"({"modifiers": [{"type":1}] ,"processors":[]})"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        EXPECT_EQ(LoadedStateText(c.loaded), c.saved);
        PluginLists lists;
        // The empty case has nothing to read back, so it ends with the comparison above.
        if (*c.saved) {
            EXPECT_EQ(ReadComponentStateText(LoadedStateText(c.loaded), lists), StateReadResult::Read);
        }
    }
}
