/*
 * Applies a picked item to the record behind it and draws nothing. The audio setters compare with
 * the stored value first and return false when nothing changes. Adding a modifier or an output
 * first gathers the numbers already in use, then takes the smallest free one, so both must see the
 * whole list before they append. After a preset load, FinishPresetLoad touches the name buffer and
 * metadata only on success.
 */
#include "ui/PickerEffects.h"

#include <algorithm>
#include <set>

#include "services/Log.h"
#include "services/locale/Localisation.h"
#include "ui/SelectionPopup.h"

bool SelectLanguageRow(AppSettings& settings, uint64_t row, bool onlyWhenChanged) {
    if (row >= SupportedLanguages.size()) return false;
    const std::string_view code = SupportedLanguages[row].code;
    if (onlyWhenChanged && settings.language == code) return false;
    settings.language = std::string(code);
    (void)SetLanguage(settings.language);
    return true;
}

void SelectUiTheme(AppSettings& settings, uint64_t value) {
    settings.uiTheme = value == 1 ? UiTheme::Light : UiTheme::Dark;
}

bool SelectAudioDriver(AppSettings& settings, std::string_view driverKey) {
    if (settings.audioDriver == driverKey) return false;
    settings.audioDriver = std::string(driverKey);
    // With the device emptied, picking the same device id again under the new driver counts as a
    // change in SelectAudioDevice.
    settings.audioDevice.clear();
    return true;
}

bool SelectAudioDevice(AppSettings& settings, std::string_view deviceId) {
    if (settings.audioDevice == deviceId) return false;
    settings.audioDevice = std::string(deviceId);
    return true;
}

bool SelectAudioBufferSize(AppSettings& settings, uint64_t index) {
    if (index >= kAudioBufferSizes.size() || settings.audioBufferSize == kAudioBufferSizes[index]) return false;
    settings.audioBufferSize = kAudioBufferSizes[index];
    return true;
}

void TakeListedPresetMetadata(const std::vector<PresetListEntry>& entries, std::string_view name,
                              PresetMetadata& metadata) {
    for (const PresetListEntry& entry : entries) {
        if (entry.name != name) continue;
        metadata.group = entry.group;
        metadata.icon = entry.icon;
        metadata.color = entry.color;
        return;
    }
}

std::string PresetNameOfItem(uint64_t value, std::string_view label) {
    return value == kNoneItemValue ? std::string() : std::string(label);
}

size_t AddModifierOfType(std::vector<Korvane::Modifier>& chain, Korvane::ModifierType type, size_t after) {
    // Numbers 1, 2 and 4 in use make the search below stop at 3, so gaps left by removed modifiers
    // are filled first.
    std::set<uint32_t> used;
    for (const Korvane::Modifier& modifier : chain) used.insert(modifier.number);
    Korvane::Modifier added;
    added.type = type;
    added.number = 1;
    while (used.count(added.number) != 0) ++added.number;
    // The default SIZE_MAX is not below the size, so it appends and after + 1 is never computed
    // for it.
    const size_t index = after < chain.size() ? after + 1 : chain.size();
    chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(index), std::move(added));
    return index;
}

void AddRouteInput(Route& route, uint64_t portId) { route.inputs.push_back(portId); }

void AddRouteOutput(Route& route, uint64_t portId) {
    std::set<uint8_t> used;
    for (uint64_t output : route.outputs) used.insert(route.OutputVoiceIndex(output));
    route.outputs.push_back(portId);
    // Voices 1 and 3 in use give 2. The bound of 255 keeps the uint8_t from wrapping to 0 and the
    // loop from running forever.
    uint8_t index = 1;
    while (used.count(index) != 0 && index < 255) ++index;
    route.outputVoiceIndices[portId] = index;
}

void ReplaceRoutePort(Route& route, bool output, uint64_t current, uint64_t replacement) {
    std::vector<uint64_t>& list = output ? route.outputs : route.inputs;
    const auto found = std::find(list.begin(), list.end(), current);
    if (found == list.end() || current == replacement) return;
    if (output) {
        const uint8_t voice = route.OutputVoiceIndex(current);
        // The early return has ruled out equal ids; otherwise the erase below would drop the entry
        // just written.
        route.outputVoiceIndices[replacement] = voice;
        route.outputVoiceIndices.erase(current);
    }
    *found = replacement;
}

void AddRouteProcessor(Route& route) {
    Korvane::Processor processor;
    processor.sourcePortId = !route.inputs.empty()    ? route.inputs.front()
                             : !route.outputs.empty() ? route.outputs.front()
                                                      : kNoId;
    processor.active = true;
    route.processors.push_back(std::move(processor));
}

bool FinishPresetLoad(bool loaded, std::string_view presetName, std::string_view error, char (&nameBuffer)[128],
                      std::string_view savedName, const std::vector<PresetListEntry>& entries,
                      PresetMetadata& metadata) {
    if (!loaded) {
        LogError("Could not load the preset \"" + std::string(presetName) +
                 "\": " + (error.empty() ? std::string("unknown error") : std::string(error)));
        return false;
    }
    // The buffer takes savedName, while the metadata is looked up by presetName, the name the list
    // carries.
    CopyToNameBuffer(nameBuffer, savedName);
    TakeListedPresetMetadata(entries, presetName, metadata);
    return true;
}
