// Arbitrary bytes as the text of "settings.json", "remote-control.json" and "config.json" -> the
// program's loaders, from a file in a temporary application data folder.
// Properties: no crash or undefined behaviour; a loaded language code is always safe for a path;
// program numbers are within 0..127 and the engine word follows the input port; the port list
// holds the built-in keyboard port; an unusable file is moved aside, never lost; what a loader
// accepted, saved and loaded again, gives the same record.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/runtime/EngineWords.h"
#include "engine/shaping/Records.h"
#include "formats/PortConfig.h"
#include "formats/RecordJson.h"
#include "formats/RemoteControl.h"
#include "formats/Settings.h"
#include "fuzz/FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

// A fresh temporary application data folder for each input, removed after it.
fs::path CurrentFolder;

const fs::path& Folder() { return CurrentFolder; }

void Put(const char* name, std::string_view text) {
    std::ofstream out(Folder() / name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The file is either still there (accepted) or kept aside with the same bytes (refused).
bool Accepted(const char* name, std::string_view text) {
    std::error_code error;
    const fs::path path = Folder() / name;
    fs::path aside = path;
    aside += ".corrupt";
    if (fs::exists(path, error)) {
        KORVANE_FUZZ_CHECK(!fs::exists(aside, error));
        return true;
    }
    std::ifstream in(aside, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    KORVANE_FUZZ_CHECK(kept == text);
    fs::remove(aside, error);
    return false;
}

void FuzzSettings(std::string_view text) {
    Put("settings.json", text);
    LoadSettings(Folder(), SystemPreferences{"fr-FR", true});
    KORVANE_FUZZ_CHECK(IsLanguageCodeSafe(CurrentSettings.language));
    if (!Accepted("settings.json", text)) return;
    const nlohmann::json first = CurrentSettings;
    KORVANE_FUZZ_CHECK(SaveSettings(Folder()));
    LoadSettings(Folder(), SystemPreferences{});
    KORVANE_FUZZ_CHECK(nlohmann::json(CurrentSettings) == first);
}

void FuzzRemoteControl(std::string_view text) {
    Put("remote-control.json", text);
    LoadRemoteControl(Folder());
    for (const RemoteControlMapping& mapping : CurrentRemoteControl.mappings)
        KORVANE_FUZZ_CHECK(mapping.programIndex >= 0 && mapping.programIndex <= 127);
    KORVANE_FUZZ_CHECK(RemoteControlInputPortId.load() == CurrentRemoteControl.inputPortId);
    if (!Accepted("remote-control.json", text)) return;
    const nlohmann::json first = CurrentRemoteControl;
    KORVANE_FUZZ_CHECK(SaveRemoteControl(Folder()));
    LoadRemoteControl(Folder());
    KORVANE_FUZZ_CHECK(nlohmann::json(CurrentRemoteControl) == first);
}

void FuzzPortConfig(std::string_view text) {
    Put("config.json", text);
    InitBuiltInPorts();
    LoadPortConfig(Folder());
    bool keyboard = false;
    for (const Port& port : Ports) keyboard = keyboard || port.uniqueId == kOnScreenKeyboardPortId;
    KORVANE_FUZZ_CHECK(keyboard);
    if (!Accepted("config.json", text)) return;
    const nlohmann::json first = PortListToJson(Ports);
    KORVANE_FUZZ_CHECK(SavePortConfig(Folder()));
    LoadPortConfig(Folder());
    KORVANE_FUZZ_CHECK(PortListToJson(Ports) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string pattern = (fs::temp_directory_path() / "korvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    CurrentFolder = pattern;
    FuzzSettings(text);
    FuzzRemoteControl(text);
    FuzzPortConfig(text);
    std::error_code error;
    fs::remove_all(CurrentFolder, error);
    return 0;
}
