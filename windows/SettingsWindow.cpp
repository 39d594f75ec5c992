/*
 * Draws the settings window as five collapsible sections of two-column tables, a label on the left
 * and its control on the right. Controls write straight into CurrentSettings, and those whose
 * value is also held elsewhere pass it on at once: the theme, the engine's voice memory, the piano
 * playback and the loopback endpoints. Audio outputs and startup presets are cached in globals and
 * listed again on request, while the audio choices are rebuilt from that cache whenever the audio
 * table is drawn. Row helpers must be called between BeginSettingsTable and EndTable.
 */
#include "windows/SettingsWindow.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "audio/PianoPlayback.h"
#include "engine/runtime/EngineWords.h"
#include "formats/EditorState.h"
#include "formats/RoutesPresets.h"
#include "imgui.h"
#include "midibackend/Loopbacks.h"
#include "services/Services.h"
#include "services/UpdateCheck.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/PickerEffects.h"
#include "ui/Pickers.h"
#include "ui/SectionHeader.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/DefaultLayout.h"
#include "windows/MidiPortsWindow.h"
#include "windows/StatusBar.h"

std::vector<AudioOutputList> AudioOutputs;
// Kept apart from the list itself, because a listing may come back empty; testing for an empty
// list would then repeat it on every frame.
bool AudioOutputsListed = false;
std::vector<std::string> StartupPresetNames;
std::vector<FilteredPopupItem> StartupPresetItems;
// True at the start, so the first drawing of the application section lists the presets.
bool StartupPresetItemsStale = true;

namespace {

// The autostart entry's name.
constexpr std::string_view kStartAtLoginName = "Korvane";

// Inline value knobs show their value only in the tooltip: keep it above the help text.
void ValueHelpTooltip(const std::string& value, const char* key) {
    // The tooltip belongs to the item submitted last, so this must directly follow its knob. Both
    // texts go through %s, so a percent sign in them is not taken as a format.
    ImGui::SetItemTooltip("%s\n%s", value.c_str(), Tr(key));
}

// Draws a whole row for a setting that needs nothing beyond its field being written; the change
// result is dropped. A setting with a further effect needs its own row code, as the exclusive
// audio mode has.
void Toggle(const char* labelKey, const char* id, bool& field, const char* helpKey, bool defaultValue = false) {
    SettingsRowLabel(labelKey);
    (void)DrawKnobToggle(id, field, KnobSize::Inline, 0.0f, defaultValue);
    Tooltip(helpKey);
}

// A picker's row continues with the choice it showed when the frame began.
void CurrentChoice(const std::string& text) {
    ImGui::SameLine();
    (void)DrawElidedText(text);
}

// True means the child was begun and the caller must call EndChild after its contents; false means
// the section is closed and EndChild must not be called. BeginChild's own result is ignored,
// because ImGui wants EndChild either way.
bool BeginSection(const char* id, uint32_t glyph, const char* titleKey, const char* child) {
    const std::string icon = IconText(glyph);
    if (!DrawSectionHeader(id, icon.c_str(), Tr(titleKey), true)) return false;
    ImGui::BeginChild(child, ImVec2(0, 0), ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_AutoResizeY, 0);
    return true;
}

void DrawUpdateStatus() {
    // Read once, so the tests below all judge the same state.
    const UpdateState state = CurrentUpdateState;
    // Leaves before SameLine, so with nothing to say the layout after the button stays untouched.
    if (state == UpdateState::Idle) return;
    ImGui::SameLine();
    if (state == UpdateState::UpdateAvailable) {
        const std::string text = TrFormat("update.available", LatestVersion);
        DrawUpdateLink("##settings_update_available", text.c_str(), 0.0f);
        return;
    }
    // Idle and UpdateAvailable have already returned; whatever is neither Checking nor UpToDate
    // reads as a failed check.
    const char* key = state == UpdateState::Checking   ? "update.checking"
                      : state == UpdateState::UpToDate ? "update.up_to_date"
                                                       : "update.check_failed";
    ImGui::AlignTextToFramePadding();
    ImGui::TextWrapped("%s", Tr(key));
}

void DrawApplicationSection() {
    ImGui::SeparatorText(Tr("settings.startup"));
    if (BeginSettingsTable("Startup Settings")) {
        SettingsRowLabel("settings.language");
        std::string language;
        // Looked up before the picker is drawn, so the text matches the choice at the start of the
        // frame. A code without a row in SupportedLanguages leaves the text empty.
        for (const SupportedLanguage& row : SupportedLanguages) {
            if (CurrentSettings.language == row.code) language = Tr(row.labelKey);
        }
        DrawSettingsLanguagePicker();
        CurrentChoice(language);

        SettingsRowLabel("settings.start_at_login");
        // The entry on disk is the state: a failed change shows the real state on the next frame.
        bool startAtLogin = IsStartAtLoginEnabled(kStartAtLoginName);
        if (DrawKnobToggle("##start_with_windows", startAtLogin, KnobSize::Inline, 0.0f, false))
            (void)SetStartAtLogin(kStartAtLoginName, startAtLogin);
        Tooltip("settings.start_at_login_help");

        Toggle("settings.hide_welcome", "##hide_welcome_on_startup", CurrentSettings.hideWelcomeOnStartup,
               "settings.hide_welcome_help");
        ImGui::EndTable();
    }

    ImGui::SeparatorText(Tr("settings.updates"));
    if (BeginSettingsTable("Update Settings")) {
        Toggle("settings.check_for_updates_on_startup", "##check_for_updates_on_startup",
               CurrentSettings.checkForUpdatesOnStartup, "settings.check_for_updates_on_startup_help", true);
        // Two steps: the first enters the label column and leaves it blank, the second puts the
        // button under the other controls.
        ImGui::TableNextColumn();
        ImGui::TableNextColumn();
        // Taken before the button, which may start a check itself. While a check runs the button
        // is disabled, so a second one can't be started from here.
        const bool checking = CurrentUpdateState == UpdateState::Checking;
        ImGui::BeginDisabled(checking);
        const std::string glyph = IconText(0xF021);
        if (DrawKnobButton("##check_for_updates_now", glyph.c_str(), KnobSize::Inline)) StartUpdateCheck();
        Tooltip("settings.check_for_updates_now");
        ImGui::EndDisabled();
        DrawUpdateStatus();
        ImGui::EndTable();
    }

    ImGui::SeparatorText(Tr("settings.routing"));
    // Done before the table, so the picker below gets the refreshed items in this same frame.
    if (StartupPresetItemsStale) RefreshStartupPresetItems();
    if (BeginSettingsTable("Routing Settings")) {
        SettingsRowLabel("settings.default_routes");
        DrawStartupRoutesPresetPicker(StartupPresetItems, [] { RefreshStartupPresetItems(); });
        // An empty preset name means that no preset is chosen and shows the text for none.
        CurrentChoice(CurrentSettings.startupRoutePreset.empty() ? std::string(Tr("common.none"))
                                                                 : CurrentSettings.startupRoutePreset);
        ImGui::EndTable();
    }

    ImGui::SeparatorText(Tr("settings.window_behavior"));
    if (BeginSettingsTable("Window Behavior Settings")) {
        Toggle("settings.hide_on_startup", "##hide_on_startup", CurrentSettings.hideOnStartup,
               "settings.hide_on_startup_help");
        Toggle("settings.hide_on_minimize", "##minimize_to_tray", CurrentSettings.minimizeToTray,
               "settings.hide_on_minimize_help");
        Toggle("settings.hide_on_close", "##minimize_to_tray_on_close", CurrentSettings.minimizeToTrayOnClose,
               "settings.hide_on_close_help");
        ImGui::EndTable();
    }
}

void DrawAppearanceSection() {
    if (!BeginSettingsTable("Appearance Settings")) return;
    SettingsRowLabel("settings.theme");
    // Anything but Light is labelled dark. The text is taken before the picker can change the
    // theme.
    const std::string theme =
        Tr(CurrentSettings.uiTheme == UiTheme::Light ? "settings.theme.light" : "settings.theme.dark");
    DrawThemePicker();
    CurrentChoice(theme);

    SettingsRowLabel("settings.ui_scale");
    DrawUiScaleKnob();

    SettingsRowLabel("settings.accent_color");
    DrawAccentColorControls();
    ImGui::EndTable();
}

void DrawVoiceSplittingSection() {
    if (!BeginSettingsTable("Voice Splitting Settings")) return;
    SettingsRowLabel("settings.memory_reset");
    DrawVoiceMemoryKnob();
    ImGui::EndTable();
}

void DrawAudioSection() {
    // The outputs are listed when this section is first drawn, not at startup; after that the
    // refresh button below lists them again.
    if (!AudioOutputsListed) RefreshAudioOutputList();
    if (!BeginSettingsTable("Audio Playback Settings")) return;
    // Built once per frame, before any picker. A choice made below changes the settings but not
    // these texts, which follow on the next frame.
    const AudioChoices choices = BuildAudioChoices(AudioOutputs, CurrentSettings);

    SettingsRowLabel("settings.audio_driver");
    // A changed choice stops the piano (a start under way once it ends, the frames never waiting
    // for it), and the next frame starts it again with the new setting.
    if (DrawAudioDriverPicker(choices.driverItems, choices.driverText, choices.driverKeys))
        StopPianoPlaybackWithoutWaiting();
    CurrentChoice(choices.driverText);

    // With no driver listed there are no devices to choose from, so the row is left out.
    if (choices.hasLists) {
        SettingsRowLabel("settings.audio_device");
        if (DrawAudioDevicePicker(choices.deviceItems, choices.deviceText, choices.deviceIds))
            StopPianoPlaybackWithoutWaiting();
        CurrentChoice(choices.deviceText);
    }

    SettingsRowLabel("settings.audio_exclusive");
    // Follows the chosen device: one that is missing from the list or lacks exclusive support
    // disables the knob. The stored setting isn't cleared here, so it is still there when a
    // capable device is chosen.
    ImGui::BeginDisabled(!choices.exclusiveAllowed);
    if (DrawKnobToggle("##audio_exclusive_mode", CurrentSettings.audioExclusiveMode, KnobSize::Inline, 0.0f, false))
        StopPianoPlaybackWithoutWaiting();
    ImGui::EndDisabled();
    Tooltip("settings.audio_exclusive_help");

    SettingsRowLabel("settings.audio_buffer_size");
    if (DrawAudioBufferSizePicker(choices.bufferItems, choices.bufferText)) StopPianoPlaybackWithoutWaiting();
    CurrentChoice(choices.bufferText);

    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    const std::string refresh = IconText(0xF021);
    // Comes after the last use of the choices in this frame; the new lists are shown from the next
    // one.
    if (DrawKnobButton("##refresh_audio_devices", refresh.c_str(), KnobSize::Inline)) RefreshAudioOutputList();
    Tooltip("settings.audio_refresh_devices_tooltip");
    ImGui::EndTable();
}

void DrawMidiSection() {
    if (!BeginSettingsTable("MIDI Settings")) return;
    SettingsRowLabel("settings.num_loopbacks");
    DrawLoopbackCountKnob();
    Toggle("settings.force_legacy_midi", "##force_legacy_midi", CurrentSettings.forceLegacyMidi,
           "settings.force_legacy_midi_help");
    ImGui::EndTable();
}

void DrawSettingsContents() {
    DrawTitleBarHelpIcon("window.settings_help");
    // The contents run only for an open section, so a closed audio section doesn't list the
    // outputs and a closed application section doesn't read the presets.
    if (BeginSection("settings_application", 0xF135, "settings.application", "SettingsApplicationChild")) {
        DrawApplicationSection();
        ImGui::EndChild();
    }
    if (BeginSection("settings_appearance", 0xF1DE, "settings.appearance", "SettingsAppearanceChild")) {
        DrawAppearanceSection();
        ImGui::EndChild();
    }
    if (BeginSection("settings_voice_splitting", 0xF001, "settings.voice_splitting", "SettingsVoiceSplittingChild")) {
        DrawVoiceSplittingSection();
        ImGui::EndChild();
    }
    if (BeginSection("settings_audio", 0xF028, "settings.audio_playback", "SettingsAudioChild")) {
        DrawAudioSection();
        ImGui::EndChild();
    }
    if (BeginSection("settings_midi", 0xF001, "settings.midi", "SettingsMidiChild")) {
        DrawMidiSection();
        ImGui::EndChild();
    }
}

// The number, a space and the localised word: 256 gives "256 " followed by that word.
std::string BufferLabel(uint32_t frames) { return std::to_string(frames) + " " + Tr("settings.audio_frames"); }

}  // namespace

namespace {

// Every row label of the window. Sections scrolled out of view draw no table, so the label column
// is sized from all of them, not from the rows drawn: the controls of every section start at one
// place, as far right as the widest label needs (up to half the window's width).
constexpr const char* kRowLabelKeys[] = {
    "settings.language",
    "settings.start_at_login",
    "settings.hide_welcome",
    "settings.hide_on_startup",
    "settings.hide_on_close",
    "settings.hide_on_minimize",
    "settings.check_for_updates_on_startup",
    "settings.default_routes",
    "settings.theme",
    "settings.ui_scale",
    "settings.accent_color",
    "settings.memory_reset",
    "settings.audio_driver",
    "settings.audio_device",
    "settings.audio_exclusive",
    "settings.audio_buffer_size",
    "settings.num_loopbacks",
    "settings.force_legacy_midi",
};

// Measured anew for each table with the current font and language, so the label column follows a
// change of either.
float WidestRowLabel() {
    float widest = 0.0f;
    for (const char* key : kRowLabelKeys) widest = std::max(widest, ImGui::CalcTextSize(Tr(key)).x);
    return widest;
}

}  // namespace

// True obliges the caller to call EndTable; after false neither EndTable nor a row helper may be
// called.
bool BeginSettingsTable(const char* name) {
    // Measured before BeginTable, while the available width is still that of the surrounding
    // section and not of a column.
    const float room = ImGui::GetContentRegionAvail().x / 2.0f;
    if (!ImGui::BeginTable(name, 2, ImGuiTableFlags_PadOuterX, ImVec2(0, 0))) return false;
    const float labels = WidestRowLabel() + ImGui::GetStyle().CellPadding.x * 2.0f;
    // With 1000 pixels available, half is 500: labels of 300 get 300, labels of 620 get 500. With
    // 400 available, half is 200, but the lower limit of 220 wins.
    ImGui::TableSetupColumn(Tr("settings.title"), ImGuiTableColumnFlags_WidthFixed,
                            std::max(220.0f, std::min(labels, room)));
    ImGui::TableSetupColumn(Tr("settings.property"), ImGuiTableColumnFlags_WidthStretch);
    return true;
}

void SettingsRowLabel(const char* key) {
    // Compared by content, since equal literals in different places need not share an address. A
    // new row's key must be added to kRowLabelKeys, or the column may be too narrow for it.
    IM_ASSERT(std::any_of(std::begin(kRowLabelKeys), std::end(kRowLabelKeys),
                          [key](const char* listed) { return std::string_view(listed) == key; }) &&
              "a settings row label missing from kRowLabelKeys");
    // Stepping on from the control column starts a new row, so the row before must have ended in
    // its second column. The function leaves the cursor in the control column, ready for the
    // caller's control.
    ImGui::TableNextColumn();
    (void)DrawFrameLabel(key);
    ImGui::TableNextColumn();
}

// Rebuilds names and picker items together. The result of the listing is ignored and the stale
// flag is cleared regardless, so a folder that can't be read leaves whatever was found and isn't
// tried again on every frame.
void RefreshStartupPresetItems() {
    StartupPresetNames.clear();
    (void)ListRoutesPresetNames(GetAppDataFolder(), StartupPresetNames);
    StartupPresetItems.clear();
    // The entry for none comes first and is told from presets by its value, not its text; every
    // preset carries 0.
    StartupPresetItems.push_back({Tr("common.none"), kNoneItemValue});
    for (const std::string& name : StartupPresetNames) StartupPresetItems.push_back({name, 0});
    StartupPresetItemsStale = false;
}

void RefreshAudioOutputList() {
    AudioOutputs = ListAudioOutputs();
    AudioOutputsListed = true;
}

// Turns the listed outputs and the settings into picker items, current texts and the exclusive
// permission. It changes neither argument: a stored driver or device that is no longer listed
// stays in the settings.
AudioChoices BuildAudioChoices(const std::vector<AudioOutputList>& lists, const AppSettings& settings) {
    AudioChoices c;
    c.hasLists = !lists.empty();
    // Stays 0 when no key matches the setting, so the first driver and its devices are shown.
    size_t current = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        // Items and keys are filled in step, and each item's value is its index, which also finds
        // its key. An empty key stands for the default driver and gets a localised label.
        c.driverItems.push_back(
            {lists[i].key.empty() ? std::string(Tr("settings.audio_default_driver")) : lists[i].label, i});
        c.driverKeys.push_back(lists[i].key);
        if (lists[i].key == settings.audioDriver) current = i;  // the last one when several match
    }
    // The check for lists comes first, since with none there is no item at index 0.
    c.driverText = c.hasLists ? c.driverItems[current].label : std::string(Tr("settings.audio_no_drivers"));

    const AudioOutputDevice* device = nullptr;
    if (c.hasLists) {
        const std::vector<AudioOutputDevice>& devices = lists[current].devices;
        for (size_t j = 0; j < devices.size(); ++j) {
            // Both conditions are needed: a default device that has an id of its own keeps its
            // real name.
            const bool systemDefault = devices[j].isDefault && devices[j].id.empty();
            c.deviceItems.push_back(
                {systemDefault ? std::string(Tr("settings.audio_default_device")) : devices[j].name, j});
            c.deviceIds.push_back(devices[j].id);
            if (devices[j].id == settings.audioDevice) {
                device = &devices[j];
                c.deviceText = c.deviceItems.back().label;
            }
        }
        // No device matched: an empty setting reads as the default device, any other id as
        // unavailable. The pointer stays null, which also refuses exclusive mode below.
        if (device == nullptr) {
            c.deviceText = Tr(settings.audioDevice.empty() ? "settings.audio_default_device"
                                                           : "settings.audio_device_unavailable");
        }
    }
    c.exclusiveAllowed = device != nullptr && device->supportsExclusive;

    for (size_t i = 0; i < kAudioBufferSizes.size(); ++i) {
        c.bufferItems.push_back({BufferLabel(kAudioBufferSizes[i]), i});
        if (kAudioBufferSizes[i] == settings.audioBufferSize) c.bufferText = c.bufferItems.back().label;
    }
    // A stored size that isn't among the offered ones matches no item, but is still shown
    // truthfully: 300 would read as 300 frames.
    if (c.bufferText.empty()) c.bufferText = BufferLabel(settings.audioBufferSize);
    return c;
}

// Change the reset time through here, so that the setting and the engine's word stay equal. The
// value is clamped first: -5 becomes 0, so the cast to unsigned can't turn it into a huge time.
void SetVoiceMemoryResetMs(AppSettings& settings, int32_t ms) {
    settings.voiceMemoryResetMs = std::clamp<int32_t>(ms, 0, kMaxVoiceMemoryResetMs);
    // Relaxed order is enough, as the number stands alone and no other data is published with it.
    VoiceMemoryResetMs.store(static_cast<uint32_t>(settings.voiceMemoryResetMs), std::memory_order_relaxed);
}

void DrawUiScaleKnob() {
    (void)DrawKnobFloat("##ui_scale", CurrentSettings.uiScale, 0.5f, 2.0f, "%.2fx", KnobSize::Inline, 0.0f, 1.0f);
    char scale[32];
    // Formatted like the knob's own text, so 1.25 reads "1.25x" in the tooltip.
    std::snprintf(scale, sizeof scale, "%.2fx", static_cast<double>(CurrentSettings.uiScale));
    ValueHelpTooltip(scale, "settings.ui_scale_help");
}

void DrawAccentColorControls() {
    const std::string palette = IconText(0xF53F);
    KnobButtonLook look;
    // Read before the controls below run, so the icon takes on a new accent colour on the next
    // frame.
    look.iconColor = ThemePalette[Accent];
    look.useIconColor = true;
    if (DrawKnobButton("##accent_color", palette.c_str(), KnobSize::Inline, look))
        ImGui::OpenPopup("##accent_color_picker");
    Tooltip("settings.accent_color_tooltip");
    ImGui::SameLine();
    const std::string reset = IconText(0xF0E2);
    if (DrawKnobButton("##reset_accent_color", reset.c_str(), KnobSize::Inline)) {
        // The setting alone doesn't recolour anything; ApplyTheme must follow each change, here as
        // in the picker below.
        CurrentSettings.accentColor = kDefaultAccentColor;
        ApplyTheme();
    }
    Tooltip("settings.reset_accent_color_tooltip");
    // Asked on every frame, though OpenPopup runs only on the click. Both calls must stay at the
    // same ID level, or the popup isn't found; EndPopup belongs to the true case alone.
    if (ImGui::BeginPopup("##accent_color_picker")) {
        // The picker edits the stored components in place and reports each change, so the theme
        // follows while the colour is being dragged.
        if (ImGui::ColorPicker3("##accent_color", CurrentSettings.accentColor.data())) ApplyTheme();
        ImGui::EndPopup();
    }
}

void DrawVoiceMemoryKnob() {
    // The knob edits a copy, so a change reaches the setting only through SetVoiceMemoryResetMs,
    // which also informs the engine. The tooltip then reads the setting back and shows the clamped
    // value.
    int ms = CurrentSettings.voiceMemoryResetMs;
    if (DrawKnobInt("##voice_memory_reset_ms", ms, 0, kMaxVoiceMemoryResetMs, "%d ms", KnobSize::Inline, 0.0f, 3000))
        SetVoiceMemoryResetMs(CurrentSettings, ms);
    ValueHelpTooltip(std::to_string(CurrentSettings.voiceMemoryResetMs) + " ms", "settings.memory_reset_help");
}

// A drag across many values re-creates the endpoints only once.
void DrawLoopbackCountKnob() {
    // The pending mark must outlive the frame, since the change and the end of the drag usually
    // fall in different frames; ImGui's storage keeps it under this id.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID pendingId = ImGui::GetID("##num_loopbacks_pending");
    double count = CurrentSettings.numEndpoints;
    KnobParams params;
    params.minimum = 1;
    params.maximum = kMaxLoopbackEndpoints;
    params.integer = true;
    params.format = "%d";
    params.diameter = ImGui::GetFrameHeight();
    params.defaultValue = 1;
    bool dragging = false;
    params.draggingOut = &dragging;
    // The count is stored with each step of the knob, so the tooltip follows the drag, while the
    // endpoints wait for the mark to be handled below.
    if (DrawKnob("##num_loopbacks", count, params)) {
        CurrentSettings.numEndpoints = static_cast<int32_t>(count);
        storage->SetBool(pendingId, true);
    }
    ValueHelpTooltip(std::to_string(CurrentSettings.numEndpoints), "settings.num_loopbacks_help");
    // Dragging from 1 to 5 stores each value passed and sets the mark; the first frame without a
    // drag clears it and syncs once, with 5. A change made without dragging is synced in the same
    // frame.
    if (!dragging && storage->GetBool(pendingId)) {
        storage->SetBool(pendingId, false);
        ReportRefusedLoopbackRenames(Midi::SyncLoopbackEndpoints());
    }
}

// The contents are handed over as a function, so beginning and ending the window is left to
// DrawMainPartWindow.
void DrawSettingsWindow() {
    DrawMainPartWindow(CurrentEditorState.settingsVisible, 0xF013, "window.settings", "settings",
                       &DrawSettingsContents);
}
