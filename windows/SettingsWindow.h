// The settings window: language, start at login, welcome, update checks, the routes preset loaded
// at start, window behaviour, theme, UI scale and accent colour, the voice memory time, the audio
// output of the piano preview, and the MIDI options. Every control writes straight into
// CurrentSettings (saved to settings.json at shut-down); what must act at once does so here: the
// language, the theme, the engine's voice memory word, the autostart entry, the loopback endpoints
// (once an edit of their count ends) and the piano preview's output. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioOutputs.h"
#include "formats/Settings.h"
#include "ui/SelectionPopup.h"

// The audio outputs the settings offer; listed on the first frame the audio section is drawn and
// again through its refresh button.
extern std::vector<AudioOutputList> AudioOutputs;
extern bool AudioOutputsListed;
// The default-routes picker's list: a "none" item, then the routes presets by name.
extern std::vector<std::string> StartupPresetNames;
extern std::vector<FilteredPopupItem> StartupPresetItems;
extern bool StartupPresetItemsStale;

// The range of the voice memory time and of the number of loopback endpoints.
inline constexpr int32_t kMaxVoiceMemoryResetMs = 10000;
inline constexpr int32_t kMaxLoopbackEndpoints = 32;

void DrawSettingsWindow();

// Two columns (a fixed label column and a stretching control column) without a header row.
bool BeginSettingsTable(const char* name);
// A row's label cell (the localised key, elided), leaving the cursor in the control cell.
void SettingsRowLabel(const char* key);

void RefreshStartupPresetItems();
void RefreshAudioOutputList();

// The audio section's items and the texts beside its pickers, from the lists and the settings.
struct AudioChoices {
    std::vector<FilteredPopupItem> driverItems;
    std::vector<std::string> driverKeys;
    std::string driverText;
    bool hasLists = false;  // the device row is drawn only then
    std::vector<FilteredPopupItem> deviceItems;
    std::vector<std::string> deviceIds;
    std::string deviceText;
    bool exclusiveAllowed = false;  // a current device that supports exclusive mode
    std::vector<FilteredPopupItem> bufferItems;
    std::string bufferText;
};
AudioChoices BuildAudioChoices(const std::vector<AudioOutputList>& lists, const AppSettings& settings);

// The UI scale knob (0.5 .. 2.0; the next frame applies it).
void DrawUiScaleKnob();
// The accent colour button with its colour picker popup, and the reset button; each change
// applies the theme at once.
void DrawAccentColorControls();
// The voice memory knob (0..kMaxVoiceMemoryResetMs ms): each change reaches the engine's word at
// once.
void DrawVoiceMemoryKnob();
// The loopback count knob (1..kMaxLoopbackEndpoints): each change is stored in numEndpoints, and
// the endpoints are synchronised once the edit ends (a drag released, an entered value).
void DrawLoopbackCountKnob();

// The voice memory time, clamped to 0..kMaxVoiceMemoryResetMs, into the settings and the engine's
// word the MIDI thread reads for every routed note.
void SetVoiceMemoryResetMs(AppSettings& settings, int32_t ms);
