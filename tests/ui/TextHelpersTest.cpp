#include "ui/TextHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/ui/ImGuiFrame.h"

namespace {

float Width(const std::string& text) { return std::ceil(ImGui::CalcTextSize(text.c_str()).x); }

TEST(ElideText, KeepsWhatFitsAndCutsWholeCharacters) {
    ImGuiFrame frame;
    EXPECT_EQ(ElideText("abc", Width("abc")), "abc");
    EXPECT_EQ(ElideText("abcdefgh", Width("a...")), "a...");
    EXPECT_EQ(ElideText("abc", Width("...") - 1.0f), "");
    EXPECT_EQ(ElideText("abc", 0.0f), "");
    // "Größenordnung" never loses half of the "ß".
    const std::string word = "Gr\xc3\xb6\xc3\x9f" "enordnung";
    const std::string elided = ElideText(word, Width("Gr\xc3\xb6\xc3\x9f..."));
    EXPECT_EQ(elided, "Gr\xc3\xb6\xc3\x9f...");
    const std::string shorter = ElideText(word, Width("Gr\xc3\xb6\xc3\x9f...") - 1.0f);
    EXPECT_EQ(shorter, "Gr\xc3\xb6...");
}

TEST(TextHelpers, TitlesKeepTheirIdAcrossLanguages) {
    EXPECT_EQ(MakeWindowTitle("no.such.key", "routing"), "no.such.key###routing");
    EXPECT_EQ(MakeIconLabel("I", "no.such.key"), "I  no.such.key");
}

}  // namespace
