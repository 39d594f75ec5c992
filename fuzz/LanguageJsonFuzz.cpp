// Arbitrary bytes as a language document -> ParseLanguageJson; then formatted texts from whatever
// it stored, and the same bytes as the format text of several keys -> TrFormat.
// Properties: no crash, undefined behaviour or exception; a refused document leaves the table
// exactly as it was; an accepted one stores each of its string members; a formatted text is the
// expansion of its format text, of the English one, or the key itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"

namespace {

const TextTable& English() {
    static const TextTable english = [] {
        SetLanguage("en-US");
        return StringTable;
    }();
    return english;
}

void FormatSome() {
    const std::string text = "Synth";
    (void)TrFormat("ports.port_custom", text, "Custom");
    (void)TrFormat("visualizer.average", 63.6);
    (void)TrFormat("processor.step_timing_randomness_value", uint64_t{3}, int32_t{-5}, int32_t{7});
    (void)TrFormat("calibration.play_level", uint32_t{10}, "ff");
    (void)TrFormat("modifier.lua_test_result", 61, 70.5, 1, 74, 10.0, 4, 62, 0.25, 4);
    const std::string& alert = TrFormat("log.alert_tooltip", uint64_t{1}, "error", uint64_t{3}, "warnings");
    // Unless the document changed it, the English text serves.
    KORVANE_FUZZ_CHECK(alert == "1 error, 3 warnings. Click to open the log." ||
                       *FindText("log.alert_tooltip") != *FindEnglishText("log.alert_tooltip"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TextTable& english = English();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    StringTable = english;
    FormatCache.clear();
    if (ParseLanguageJson(bytes)) {
        const nlohmann::json document = ParseFuzzInput(data, size);
        for (const auto& [key, value] : document.at("strings").items()) {
            if (value.is_string()) KORVANE_FUZZ_CHECK(*FindText(key) == value.get<std::string>());
        }
    } else {
        KORVANE_FUZZ_CHECK(StringTable == english);
    }
    FormatSome();

    // The bytes as a format text.
    StringTable = english;
    FormatCache.clear();
    for (const char* key : {"ports.port_custom", "visualizer.average", "processor.step_timing_randomness_value",
                            "calibration.play_level", "modifier.lua_test_result", "log.alert_tooltip"}) {
        StringTable[key] = std::string(bytes);
    }
    FormatSome();
    return 0;
}
