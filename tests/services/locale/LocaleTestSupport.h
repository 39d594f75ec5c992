// Helpers of the localisation tests: the eight built-in documents as files of the source tree, the
// key list every document must hold, and a fixture with a locales folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "tests/services/ServicesTestSupport.h"

inline std::filesystem::path SourceRoot() { return KORVANE_SOURCE_DIR; }

inline std::filesystem::path DocumentPath(std::string_view code) {
    return SourceRoot() / "resources" / "locales" / (std::string(code) + ".json");
}

// The "strings" object of a built-in document; throws (failing the test) when the file is
// missing or not JSON.
inline nlohmann::json StringsOf(std::string_view code) {
    const std::filesystem::path path = DocumentPath(code);
    if (!std::filesystem::exists(path)) throw std::runtime_error("missing " + path.string());
    return nlohmann::json::parse(ReadWholeFile(path)).at("strings");
}

// Every key of every language document, in document order (one a line).
inline std::vector<std::string> ExpectedKeys() {
    std::ifstream in(SourceRoot() / "tests" / "data" / "locale" / "keys.txt");
    std::vector<std::string> keys;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) keys.push_back(line);
    }
    return keys;
}

// Each test starts in English with an empty locales folder of its own.
class LocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocalesFolder = folder_.Path() / "locales";
        std::filesystem::create_directories(LocalesFolder);
        ASSERT_TRUE(SetLanguage("en-US"));
    }
    void TearDown() override {
        LocalesFolder = "locales";
        SetLanguage("en-US");
    }

    void WriteLanguageFile(const std::string& code, const std::string& content) {
        WriteWholeFile(LocalesFolder / (code + ".json"), content);
    }

    TemporaryFolder folder_;
};
