/*
 * Describes an opener and an item list to DrawFilteredPopup and writes the picked item into the
 * setting or record passed in. The drawing functions go from current value to label, from label
 * and icon to KnobOpenerArgs, and end in a selection callback, often one call into PickerEffects.
 * That callback runs before DrawFilteredPopup returns, so locals captured by reference can carry
 * the result out. Preset load pickers change nothing themselves and hand a PickerChoice back.
 * Filter text sits in static buffers: it lasts between frames and is shared by all calls of the
 * same picker.
 */
#include "ui/Pickers.h"

#include <algorithm>

#include "engine/shaping/Scales.h"
#include "formats/CurveProfiles.h"
#include "formats/Settings.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/NoteNames.h"
#include "ui/PickerEffects.h"
#include "ui/PickerItems.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"

namespace {

// Points at the palette's own entry, so the pointer outlives this call; null when nothing is
// missing.
const ImVec4* WarningIf(bool missing) { return missing ? &ThemePalette[Warning] : nullptr; }

// The load pickers share their opener; each keeps its own filter.
PickerChoice DrawPresetLoadPicker(const char* id, std::string_view labelKey, std::string_view emptyKey,
                                  const std::vector<FilteredPopupItem>& items, char (&filter)[128],
                                  const std::function<void()>& onOpen) {
    const std::string icon = IconText(0xF07C);
    const std::string caption = Tr("routing.load_preset_label");
    FilteredPopupArgs args = KnobOpenerArgs(id, icon, labelKey, KnobSize::Small, true, filter);
    args.caption = caption;
    args.emptyKey = emptyKey;
    // Stays default-constructed on a frame without a selection; only the callback sets its first
    // field to true.
    PickerChoice choice;
    DrawFilteredPopup(args, items, onOpen, [&choice](const FilteredPopupItem& item) {
        choice = {true, item.value, item.label};
    });
    return choice;
}

// The audio settings' inline pickers; true when a choice changed the settings.
bool DrawAudioListPicker(const char* id, uint32_t glyph, std::string_view labelKey, std::string_view emptyKey,
                         std::string_view helpKey, char (&filter)[128], const std::vector<FilteredPopupItem>& items,
                         std::string_view currentLabel, const std::function<bool(uint64_t index)>& select) {
    const std::string icon = IconText(glyph);
    const std::string tooltip = Tr(helpKey);
    FilteredPopupArgs args = KnobOpenerArgs(id, icon, labelKey, KnobSize::Inline, false, filter);
    args.emptyKey = emptyKey;
    args.currentLabel = currentLabel;
    args.tooltipOverride = tooltip;
    bool changed = false;
    // Takes the result of select rather than the mere click, so picking the current entry again or
    // an index out of range reports false.
    DrawFilteredPopup(args, items, {}, [&](const FilteredPopupItem& item) { changed = select(item.value); });
    return changed;
}

}  // namespace

void DrawSettingsLanguagePicker() {
    static char filter[128] = {};
    std::vector<FilteredPopupItem> items;
    std::string current;
    // Built anew on each call because the labels are translated: after a language switch the next
    // frame shows them in the new language. The value is the row SelectLanguageRow indexes with.
    for (size_t i = 0; i < SupportedLanguages.size(); ++i) {
        FilteredPopupItem item;
        item.label = Tr(SupportedLanguages[i].labelKey);
        item.value = i;
        // Stays empty when the stored code is not among the supported ones.
        if (CurrentSettings.language == SupportedLanguages[i].code) current = item.label;
        items.push_back(std::move(item));
    }
    const std::string icon = IconText(0xF0AC);
    const std::string tooltip = Tr("settings.language_help");
    FilteredPopupArgs args =
        KnobOpenerArgs("settings_language", icon, "settings.language", KnobSize::Inline, false, filter);
    args.currentLabel = current;
    args.tooltipOverride = tooltip;
    // With onlyWhenChanged false, picking the current language sets it again instead of being
    // ignored.
    DrawFilteredPopup(args, items, {}, [](const FilteredPopupItem& item) {
        (void)SelectLanguageRow(CurrentSettings, item.value, false);
    });
}

void DrawThemePicker() {
    static char filter[128] = {};
    std::vector<FilteredPopupItem> items(2);
    items[0].label = Tr("settings.theme.dark");
    items[0].value = 0;
    items[1].label = Tr("settings.theme.light");
    items[1].value = 1;
    const std::string icon = IconText(0xF53F);
    const std::string tooltip = Tr("settings.theme_help");
    FilteredPopupArgs args = KnobOpenerArgs("settings_theme", icon, "settings.theme", KnobSize::Inline, false, filter);
    // Item order and values match SelectUiTheme: 1 is light, and a theme other than Light shows as
    // item 0.
    args.currentLabel = items[CurrentSettings.uiTheme == UiTheme::Light ? 1 : 0].label;
    args.tooltipOverride = tooltip;
    // ApplyTheme takes no argument, so the setting has to be stored before it runs.
    DrawFilteredPopup(args, items, {}, [](const FilteredPopupItem& item) {
        SelectUiTheme(CurrentSettings, item.value);
        ApplyTheme();
    });
}

// An item's value is an index into driverKeys, so both lists must come from the same enumeration.
// An index past the end selects nothing and returns false.
bool DrawAudioDriverPicker(const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                           const std::vector<std::string>& driverKeys) {
    static char filter[128] = {};
    return DrawAudioListPicker("audio_driver", 0xF1DE, "settings.audio_driver", "settings.audio_no_drivers",
                               "settings.audio_driver_help", filter, items, currentLabel, [&](uint64_t index) {
                                   return index < driverKeys.size() &&
                                          SelectAudioDriver(CurrentSettings, driverKeys[index]);
                               });
}

// Works like the driver picker, with item values indexing deviceIds. Picking a driver empties the
// stored device, so currentLabel has to be worked out again after that.
bool DrawAudioDevicePicker(const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                           const std::vector<std::string>& deviceIds) {
    static char filter[128] = {};
    return DrawAudioListPicker("audio_device", 0xF028, "settings.audio_device", "settings.audio_no_devices",
                               "settings.audio_device_help", filter, items, currentLabel, [&](uint64_t index) {
                                   return index < deviceIds.size() &&
                                          SelectAudioDevice(CurrentSettings, deviceIds[index]);
                               });
}

bool DrawAudioBufferSizePicker(const std::vector<FilteredPopupItem>& items, std::string_view currentLabel) {
    static char filter[128] = {};
    const std::string icon = IconText(0xF1DE);
    const std::string tooltip = Tr("settings.audio_buffer_size_help");
    FilteredPopupArgs args =
        KnobOpenerArgs("audio_buffer_size", icon, "settings.audio_buffer_size", KnobSize::Inline, false, filter);
    args.currentLabel = currentLabel;
    args.tooltipOverride = tooltip;
    bool changed = false;
    DrawFilteredPopup(args, items, {}, [&](const FilteredPopupItem& item) {
        // The value is a row of kAudioBufferSizes, not a frame count: 2 stores 256. Picking the
        // current size returns false.
        changed = SelectAudioBufferSize(CurrentSettings, item.value);
    });
    return changed;
}

// Returns the choice without loading it; the caller loads the preset and can pass the outcome to
// FinishPresetLoad. onOpen goes to the popup unchanged.
PickerChoice DrawArpeggiatorPresetPicker(const std::vector<FilteredPopupItem>& items,
                                         const std::function<void()>& onOpen) {
    static char filter[128] = {};
    return DrawPresetLoadPicker("arpeggiator_presets", "processor.load_preset", "processor.no_presets_available", items,
                                filter, onOpen);
}

PickerChoice DrawModifierPresetPicker(const std::vector<FilteredPopupItem>& items,
                                      const std::function<void()>& onOpen) {
    static char filter[128] = {};
    return DrawPresetLoadPicker("modifier_presets", "modifier.load_preset", "modifier.no_presets_available", items,
                                filter, onOpen);
}

PickerChoice DrawRoutePresetPicker(const std::vector<FilteredPopupItem>& items, const std::function<void()>& onOpen) {
    static char filter[128] = {};
    return DrawPresetLoadPicker("route_presets", "routing.select_route_preset", "routing.no_presets_available", items,
                                filter, onOpen);
}

PickerChoice DrawRoutesPresetPicker(const std::vector<FilteredPopupItem>& items, const std::function<void()>& onOpen) {
    // The id is the same as in DrawRoutePresetPicker, but the buffer is separate, so text typed in
    // one does not filter the other.
    static char filter[128] = {};
    return DrawPresetLoadPicker("route_presets", "routing.select_preset", "routing.no_presets_available", items, filter,
                                onOpen);
}

// An empty startupRoutePreset means none and is shown as the translated word. PresetNameOfItem
// turns the none item back into an empty string, so that word is not stored and a language switch
// cannot make it look like a preset name.
void DrawStartupRoutesPresetPicker(const std::vector<FilteredPopupItem>& items, const std::function<void()>& onOpen) {
    static char filter[128] = {};
    const std::string icon = IconText(0xF4D7);
    const std::string tooltip = Tr("settings.default_routes_help");
    const std::string current = CurrentSettings.startupRoutePreset.empty() ? std::string(Tr("common.none"))
                                                                           : CurrentSettings.startupRoutePreset;
    FilteredPopupArgs args =
        KnobOpenerArgs("startup_route_presets", icon, "settings.default_routes", KnobSize::Inline, false, filter);
    args.emptyKey = "routing.no_presets_available";
    args.currentLabel = current;
    args.tooltipOverride = tooltip;
    DrawFilteredPopup(args, items, onOpen, [](const FilteredPopupItem& item) {
        CurrentSettings.startupRoutePreset = PresetNameOfItem(item.value, item.label);
    });
}

void DrawRemoteRoutesPresetPicker(size_t row, RemoteControlMapping& mapping,
                                  const std::vector<FilteredPopupItem>& items, const std::function<void()>& onOpen) {
    static char filter[128] = {};
    // The row keeps the ids of the rows apart: row 2 gets remote_route_preset_2. The filter buffer
    // is still one for all rows.
    const std::string id = "remote_route_preset_" + std::to_string(row);
    const std::string icon = IconText(0xF07C);
    const std::string current = mapping.presetName.empty() ? std::string(Tr("common.none")) : mapping.presetName;
    FilteredPopupArgs args = KnobOpenerArgs(id.c_str(), icon, "remote.select_preset", KnobSize::Inline, false, filter);
    args.emptyKey = "routing.no_presets_available";
    args.currentLabel = current;
    // As with the startup preset, the none item clears the name, which the line for current reads
    // as none.
    DrawFilteredPopup(args, items, onOpen, [&mapping](const FilteredPopupItem& item) {
        mapping.presetName = PresetNameOfItem(item.value, item.label);
    });
}

// Reports each pick, even of the port already in use, and stores nothing; comparing and assigning
// are left to the caller.
PickerChoice DrawRemoteInputPortPicker(const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                                       bool missing) {
    static char filter[128] = {};
    const std::string icon = IconText(0xF1E6);
    // The width is what remains at the cursor, so it has to be measured before the opener is
    // drawn. The tooltip keeps the full name.
    const std::string caption =
        ElideText(currentLabel.empty() ? std::string_view(Tr("remote.select_input")) : currentLabel,
                  ImGui::GetContentRegionAvail().x);
    FilteredPopupArgs args =
        KnobOpenerArgs("remote_input_port", icon, "remote.select_input", KnobSize::Small, true, filter);
    args.emptyKey = "routing.no_inputs_available";
    args.currentLabel = currentLabel;
    args.tooltipValue = currentLabel;
    args.caption = caption;
    args.textColor = WarningIf(missing);
    PickerChoice choice;
    DrawFilteredPopup(args, items, {}, [&choice](const FilteredPopupItem& item) {
        choice = {true, item.value, item.label};
    });
    return choice;
}

bool DrawCalibrationInputPortPicker(const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                                    bool missing, uint64_t& inputPortId) {
    static char filter[128] = {};
    const std::string icon = IconText(0xF1E6);
    // The limit scales with the font: 180 at size 16, 270 at size 24. With no label, the prompt is
    // shown whole.
    const std::string caption = currentLabel.empty() ? std::string(Tr("calibration.input_port"))
                                                     : ElideText(currentLabel, 180.0f * ImGui::GetFontSize() / 16.0f);
    FilteredPopupArgs args =
        KnobOpenerArgs("calibration_input_port", icon, "calibration.select_input_port", KnobSize::Small, true, filter);
    args.emptyKey = "calibration.no_input_ports_available";
    args.currentLabel = currentLabel;
    args.tooltipValue = currentLabel;
    args.caption = caption;
    args.textColor = WarningIf(missing);
    bool changed = false;
    DrawFilteredPopup(args, items, {}, [&](const FilteredPopupItem& item) {
        // Picking the port already in use leaves changed false, so the caller sees true only for a
        // different port.
        if (item.value == inputPortId) return;
        inputPortId = item.value;
        changed = true;
    });
    return changed;
}

void DrawClockInputPicker(Route& route, const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                          bool missing) {
    static char filter[128] = {};
    const std::string icon = IconText(0xF017);
    FilteredPopupArgs args =
        KnobOpenerArgs("clock_input", icon, "routing.select_clock_input", KnobSize::Inline, false, filter);
    args.emptyKey = "routing.no_inputs_available";
    args.currentLabel = currentLabel;
    // Passes the normal text colour explicitly, where the port pickers above pass null when
    // nothing is missing.
    args.textColor = missing ? &ThemePalette[Warning] : &ThemePalette[Text];
    DrawFilteredPopup(args, items, {},
                      [&route](const FilteredPopupItem& item) { route.clockInputPortId = item.value; });
}

// One function serves both directions, with separate ids and filter buffers, so text typed for
// inputs does not narrow the outputs.
void DrawAddPortPicker(Route& route, bool output, const std::vector<FilteredPopupItem>& items) {
    static char inputFilter[128] = {};
    static char outputFilter[128] = {};
    const std::string icon = IconText(0xF055);
    FilteredPopupArgs args =
        KnobOpenerArgs(output ? "add_output" : "add_input", icon, output ? "routing.add_output" : "routing.add_input",
                       KnobSize::Inline, false, output ? outputFilter : inputFilter);
    args.emptyKey = output ? "routing.no_outputs_available" : "routing.no_inputs_available";
    // The value is the port id. An output also needs a voice index, which AddRouteOutput assigns;
    // an input is simply appended.
    DrawFilteredPopup(args, items, {}, [&](const FilteredPopupItem& item) {
        if (output)
            AddRouteOutput(route, item.value);
        else
            AddRouteInput(route, item.value);
    });
}

void DrawProcessorSourcePicker(Korvane::Processor& processor, const std::vector<FilteredPopupItem>& items,
                               std::string_view currentLabel, const char* headerText, float columnWidth,
                               std::string_view sourceIcon, const ImVec4* sourceIconColor, bool missing) {
    static char filter[128] = {};
    const std::string icon = IconText(0xF1E6);
    FilteredPopupArgs args =
        KnobOpenerArgs("processor_source", icon, "processor.select_source", KnobSize::Small, false, filter);
    // Overrides what KnobOpenerArgs set up: the opener becomes a header showing headerText and
    // sourceIcon instead of a knob.
    args.knobOpener = false;
    args.emptyKey = "routing.no_clock_input";
    args.headerText = headerText;
    // Keeps the header at least 1 wide when the column has shrunk to zero or below.
    args.headerWidth = std::max(1.0f, columnWidth);
    args.iconOverride = sourceIcon;
    args.iconColor = sourceIconColor;
    args.textColor = missing ? &ThemePalette[Warning] : &ThemePalette[Text];
    args.currentLabel = currentLabel;
    args.tooltipValue = currentLabel;  // the header shows the caption elided
    DrawFilteredPopup(args, items, {},
                      [&processor](const FilteredPopupItem& item) { processor.sourcePortId = item.value; });
}

// The opener is a header carrying the present port's label, and a pick swaps that port in place.
// The list keeps its order, and an output keeps its voice index.
void DrawReplacePortPicker(Route& route, bool output, uint64_t currentPortId,
                           const std::vector<FilteredPopupItem>& items, std::string_view currentLabel, float width,
                           const ImVec4* textColor) {
    static char inputFilter[128] = {};
    static char outputFilter[128] = {};
    const std::string icon = IconText(output ? 0xF08B : 0xF090);
    FilteredPopupArgs args = KnobOpenerArgs(output ? "replace_output" : "replace_input", icon,
                                            output ? "routing.replace_output" : "routing.replace_input",
                                            KnobSize::Small, false, output ? outputFilter : inputFilter);
    args.knobOpener = false;
    args.emptyKey = output ? "routing.no_outputs_available" : "routing.no_inputs_available";
    // width covers the text alone; the combo's own parts come on top.
    args.headerWidth = width + ComboChromeWidth();
    args.textColor = textColor;
    args.currentLabel = currentLabel;
    args.tooltipValue = currentLabel;  // the header may show the port's name elided
    args.iconColor = &ThemePalette[output ? Info : Success];
    // ReplaceRoutePort ignores a pick of the same port and a currentPortId the route does not
    // hold, so neither needs a check here.
    DrawFilteredPopup(args, items, {}, [&](const FilteredPopupItem& item) {
        ReplaceRoutePort(route, output, currentPortId, item.value);
    });
}

// The caption is a fixed short word, so the chosen output is named only through currentLabel and
// the tooltip.
void DrawTriggerOutputPicker(RouteTrigger& trigger, const std::vector<FilteredPopupItem>& items,
                             std::string_view currentLabel, const std::string& iconText) {
    static char filter[128] = {};
    const std::string caption = Tr("trigger.output.short");
    FilteredPopupArgs args =
        KnobOpenerArgs("trigger_output", iconText, "trigger.output", KnobSize::Inline, true, filter);
    args.emptyKey = "routing.no_outputs_available";
    args.caption = caption;
    args.currentLabel = currentLabel;
    args.tooltipValue = currentLabel;
    DrawFilteredPopup(args, items, {},
                      [&trigger](const FilteredPopupItem& item) { trigger.outputPortId = item.value; });
}

void DrawTriggerMessagePicker(RouteTrigger& trigger) {
    static char filter[128] = {};
    static constexpr const char* kKeys[] = {"trigger.message.note", "trigger.message.control_change",
                                            "trigger.message.program_change"};
    static constexpr const char* kIcons[] = {"N", "CC", "PC"};
    // Keys, icons and items share one index, the message value. The clamp keeps a stored 7 from
    // reading past the arrays and shows it as PC; the stored value changes only on a pick.
    const size_t current = std::min<size_t>(trigger.message, 2);
    std::vector<FilteredPopupItem> items(3);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].label = Tr(kKeys[i]);
        items[i].value = i;
    }
    const std::string icon = kIcons[current];
    const std::string caption = Tr("trigger.message");
    FilteredPopupArgs args = KnobOpenerArgs("trigger_message", icon, "trigger.message", KnobSize::Inline, true, filter);
    args.caption = caption;
    args.currentLabel = items[current].label;
    args.tooltipValue = items[current].label;
    DrawFilteredPopup(args, items, {}, [&trigger](const FilteredPopupItem& item) {
        trigger.message = static_cast<uint8_t>(std::min<uint64_t>(item.value, 2));
    });
}

void DrawVoiceSplittingPicker(Route& route) {
    static char filter[128] = {};
    static constexpr const char* kKeys[] = {"routing.no_voice_splitting", "routing.bottom_up", "routing.top_down"};
    std::vector<FilteredPopupItem> items(3);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].label = Tr(kKeys[i]);
        items[i].value = i;
    }
    const std::string icon = IconText(0xE13B);
    FilteredPopupArgs args =
        KnobOpenerArgs("voice_splitting", icon, "routing.voice_splitting_help", KnobSize::Inline, false, filter);
    // Items follow the numeric order of VoiceSplitting: 0 none, 1 bottom up, 2 top down. A larger
    // stored value shows as the last one instead of indexing past the list.
    args.currentLabel = items[std::min<size_t>(static_cast<size_t>(route.voiceSplitting), 2)].label;
    DrawFilteredPopup(args, items, {}, [&route](const FilteredPopupItem& item) {
        route.voiceSplitting = static_cast<VoiceSplitting>(std::min<uint64_t>(item.value, 2));
    });
}

void DrawRouteProcessorsPicker(Route& route) {
    static char filter[128] = {};
    std::vector<FilteredPopupItem> items(1);
    items[0].label = Tr("processor.arpeggiator");
    items[0].icon = IconText(0xF001);
    const std::string icon = IconText(0xF055);
    FilteredPopupArgs args = KnobOpenerArgs("route_processors", icon, "processor.add", KnobSize::Inline, false, filter);
    args.emptyKey = "processor.none";
    // The single item needs no value: a pick can only mean the arpeggiator, so the callback
    // ignores its argument. AddRouteProcessor then chooses the source port from the route.
    DrawFilteredPopup(args, items, {}, [&route](const FilteredPopupItem&) { AddRouteProcessor(route); });
}

bool DrawGlobalScaleRootPicker(uint8_t& root) {
    static char filter[128] = {};
    // Pitch class names do not go through Tr, so unlike the translated lists this one can be kept
    // across language switches.
    static const std::vector<FilteredPopupItem> items = [] {
        std::vector<FilteredPopupItem> list(12);
        for (size_t i = 0; i < list.size(); ++i) {
            list[i].label = kPitchClassNames[i];
            list[i].value = i;
        }
        return list;
    }();
    const std::string icon = IconText(0xF001);
    // The remainder keeps the index inside the 12 items: a root of 14 shows item 2.
    const std::string& current = items[root % 12].label;
    FilteredPopupArgs args =
        KnobOpenerArgs("global_scale_root", icon, "modifier.scale_root", KnobSize::Small, true, filter);
    args.currentLabel = current;
    args.caption = current;
    bool chosen = false;
    DrawFilteredPopup(args, items, {}, [&](const FilteredPopupItem& item) {
        root = static_cast<uint8_t>(item.value % 12);
        // Set on each pick, even of the same root, so true means picked rather than changed.
        chosen = true;
    });
    return chosen;
}

// The caption follows engineMask, the scale in force, not type alone. The stored type is tried
// first, then the whole table in order, and a mask that fits no type at this root is shown as
// custom.
bool DrawGlobalScaleTypePicker(uint8_t root, uint8_t& type, uint16_t engineMask) {
    static char filter[128] = {};
    const std::vector<FilteredPopupItem>& items = BuildScaleTypeItems();
    // Keeps the 12 pitch class bits: 0x1AB5 is compared as 0xAB5.
    const uint16_t mask = engineMask & 0xFFF;
    std::string current;
    const uint8_t stored = std::min<uint8_t>(type, 119);
    // Trying the stored type first keeps its name when another type earlier in the table gives the
    // same mask.
    if (Korvane::ScaleMaskForRoot(root, stored) == mask) {
        current = items[stored].label;
    } else {
        // The first match fills current, which also ends the loop.
        for (size_t i = 0; i < items.size() && current.empty(); ++i)
            if (Korvane::ScaleMaskForRoot(root, static_cast<uint8_t>(i)) == mask) current = items[i].label;
        if (current.empty()) current = Tr("modifier.scale_source.custom");
    }
    const std::string icon = IconText(0xF001);
    FilteredPopupArgs args =
        KnobOpenerArgs("global_scale_type", icon, "modifier.scale_type", KnobSize::Small, true, filter);
    args.currentLabel = current;
    args.caption = current;
    bool chosen = false;
    DrawFilteredPopup(args, items, {}, [&](const FilteredPopupItem& item) {
        // 119 is the last of the 120 types. Only type changes here: engineMask is a copy, so the
        // caption keeps the old scale until the caller passes a new mask.
        type = static_cast<uint8_t>(std::min<uint64_t>(item.value, 119));
        chosen = true;
    });
    return chosen;
}

void DrawScaleSourcePicker(const std::string& prefix, bool& usesGlobal, const std::vector<FilteredPopupItem>& items,
                           std::string_view currentLabel) {
    static char filter[128] = {};
    const std::string id = prefix + "scale_source";
    const std::string icon = IconText(0xF0AC);
    FilteredPopupArgs args = KnobOpenerArgs(id.c_str(), icon, "modifier.scale_source", KnobSize::Inline, false, filter);
    args.currentLabel = currentLabel;
    // The list must give the global source the value 1; a pick of any other value switches
    // usesGlobal off.
    DrawFilteredPopup(args, items, {}, [&usesGlobal](const FilteredPopupItem& item) { usesGlobal = item.value == 1; });
}

void DrawScaleFieldPicker(const std::string& prefix, const char* field, uint8_t& value,
                          const std::vector<FilteredPopupItem>& items, std::string_view currentLabel) {
    static char filters[3][128] = {};
    const std::string_view name(field);
    // One buffer each for root and type, and the third for any other field, so the fields do not
    // filter one another. Calls with different prefixes share them.
    char(&filter)[128] = filters[name == "root" ? 0 : name == "type" ? 1 : 2];
    const std::string id = prefix + "scale_" + std::string(name);
    const std::string icon = IconText(name == "snapping" ? 0xF1DE : 0xF001);
    // The field name is part of both id and key: root with prefix a_ gives the id a_scale_root and
    // the key modifier.scale_root.
    const std::string labelKey = "modifier.scale_" + std::string(name);
    FilteredPopupArgs args = KnobOpenerArgs(id.c_str(), icon, labelKey, KnobSize::Inline, false, filter);
    args.currentLabel = currentLabel;
    DrawFilteredPopup(args, items, {},
                      [&value](const FilteredPopupItem& item) { value = static_cast<uint8_t>(item.value); });
}

void DrawKeyboardPlaybackPicker(int64_t& playbackId, float knobWidth) {
    static char filter[128] = {};
    std::vector<FilteredPopupItem> items(2);
    items[0].label = Tr("keyboard.playback.none");
    // On a pick this is cast to int64_t, where all bits set become -1. That differs from 0, the
    // piano, so the two items stay distinct in playbackId.
    items[0].value = kNoneItemValue;
    items[1].label = Tr("keyboard.playback.piano");
    items[1].value = 0;
    const std::string icon = IconText(0xF028);
    // Any id other than 0 is shown as none, not just -1.
    const bool piano = playbackId == 0;
    const std::string& current = items[piano ? 1 : 0].label;
    FilteredPopupArgs args =
        KnobOpenerArgs("keyboard_playback", icon, "keyboard.playback.tooltip", KnobSize::Small, true, filter);
    args.currentLabel = current;
    args.caption = current;
    args.iconColor = piano ? &ThemePalette[Accent] : nullptr;
    args.knobWidth = knobWidth;
    DrawFilteredPopup(args, items, {},
                      [&playbackId](const FilteredPopupItem& item) { playbackId = static_cast<int64_t>(item.value); });
}

size_t DrawAddModifierPicker(std::vector<Korvane::Modifier>& chain, const std::vector<FilteredPopupItem>& typeItems) {
    static char filter[128] = {};
    const std::string icon = IconText(0xF055);
    const std::string caption = Tr("modifier.add_label");
    FilteredPopupArgs args = KnobOpenerArgs("add_modifier_type", icon, "modifier.add", KnobSize::Small, true, filter);
    args.caption = caption;
    // SIZE_MAX means nothing was added on this frame; otherwise it becomes the new modifier's
    // index. An insertion can reallocate the chain, so references to its modifiers taken before
    // the call must not be used afterwards.
    size_t added = SIZE_MAX;
    DrawFilteredPopup(args, typeItems, {}, [&](const FilteredPopupItem& item) {
        added = AddModifierOfType(chain, static_cast<Korvane::ModifierType>(item.value));
    });
    return added;
}

// Passing row makes the new modifier land right behind it: row 2 returns 3, and later modifiers
// move up by one. A caller looping over the chain has to allow for that shift.
size_t DrawModifierAddAfterPicker(std::vector<Korvane::Modifier>& chain, size_t row,
                                  const std::vector<FilteredPopupItem>& typeItems) {
    static char filter[128] = {};
    const std::string icon = IconText(0xF055);
    FilteredPopupArgs args =
        KnobOpenerArgs("modifier_add_after", icon, "modifier.add_after", KnobSize::Inline, false, filter);
    size_t added = SIZE_MAX;
    DrawFilteredPopup(args, typeItems, {}, [&](const FilteredPopupItem& item) {
        added = AddModifierOfType(chain, static_cast<Korvane::ModifierType>(item.value), row);
    });
    return added;
}

void DrawModifierTypePicker(Korvane::Modifier& modifier, const std::vector<FilteredPopupItem>& typeItems,
                            std::string_view currentLabel, std::string_view helpKey, const std::string& tooltip) {
    static char filter[128] = {};
    const std::string icon = IconText(0xF1DE);
    FilteredPopupArgs args = KnobOpenerArgs("modifier_type", icon, helpKey, KnobSize::Inline, false, filter);
    args.currentLabel = currentLabel;
    args.tooltipOverride = tooltip;
    DrawFilteredPopup(args, typeItems, {}, [&modifier](const FilteredPopupItem& item) {
        // Only the type changes; number, profile and curve points stay as they were.
        modifier.type = static_cast<Korvane::ModifierType>(item.value);
    });
}

// Turns the category into a translation key: letters become lower case, digits stay, and each run
// of other bytes becomes one underscore. "Soft / Hard 2" gives
// modifier.profile_category.soft_hard_2. Bytes of non-ASCII characters count as other bytes.
std::string ProfileCategoryLabel(const VelocityProfile& profile) {
    std::string key = "modifier.profile_category.";
    for (unsigned char c : profile.category) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            key.push_back(static_cast<char>(c));
        else if (c >= 'A' && c <= 'Z')
            key.push_back(static_cast<char>(c - 'A' + 'a'));
        else if (key.back() != '_')
            key.push_back('_');
    }
    // A trailing run leaves no underscore: "Warm!" ends in warm. An empty category leaves the
    // prefix, which ends in a dot, untouched.
    if (key.back() == '_') key.pop_back();
    const char* text = Tr(key);
    // Text equal to the key is taken as having no translation, and the category is shown as the
    // profile spells it.
    return key == text ? profile.category : std::string(text);
}

std::vector<FilteredPopupItem> BuildProfileItems(const std::vector<VelocityProfile>& profiles) {
    std::vector<FilteredPopupItem> items;
    items.reserve(profiles.size());
    for (size_t i = 0; i < profiles.size(); ++i) {
        FilteredPopupItem item;
        item.label = profiles[i].name;
        // An index into profiles, so a pick is only meaningful against the vector the items were
        // built from.
        item.value = i;
        item.group = ProfileCategoryLabel(profiles[i]);
        items.push_back(std::move(item));
    }
    return items;
}

std::string ProfilePickerLabel(const std::vector<VelocityProfile>& profiles, uint64_t profileId) {
    const VelocityProfile* current = FindProfile(profiles, profileId);
    // An id that no profile carries yields the prompt to select one.
    return current != nullptr ? current->name : std::string(Tr("modifier.select_profile"));
}

void DrawModifierProfilePicker(Korvane::Modifier& modifier, float knobWidth) {
    static char velocityFilter[128] = {};
    static char aftertouchFilter[128] = {};
    // A type other than AftertouchCurve uses the velocity profiles. List, id and filter all switch
    // on this flag together.
    const bool aftertouch = modifier.type == Korvane::ModifierType::AftertouchCurve;
    const std::vector<VelocityProfile>& profiles = aftertouch ? AftertouchProfiles : VelocityProfiles;
    const std::vector<FilteredPopupItem> items = BuildProfileItems(profiles);
    const VelocityProfile* current = FindProfile(profiles, modifier.profileId);
    const std::string name = ProfilePickerLabel(profiles, modifier.profileId);
    const std::string category = current != nullptr ? ProfileCategoryLabel(*current) : std::string();
    // A knobWidth of 0 or less falls back to the diameter of a regular knob.
    const std::string caption = ElideText(name, knobWidth > 0.0f ? knobWidth : KnobDiameter(KnobSize::Regular));
    const std::string icon = IconText(0xF201);
    FilteredPopupArgs args = KnobOpenerArgs(aftertouch ? "ModifierAftertouchProfile" : "ModifierVelocityProfile", icon,
                                            "modifier.profile_tooltip", KnobSize::Regular, true,
                                            aftertouch ? aftertouchFilter : velocityFilter);
    args.emptyKey = "common.no_matches";
    args.currentLabel = name;
    // The caption already gives the profile's name, so the tooltip value carries its category,
    // empty when the profile is not found.
    args.tooltipValue = category;
    args.caption = caption;
    args.knobWidth = knobWidth;
    DrawFilteredPopup(args, items, {}, [&](const FilteredPopupItem& item) {
        if (item.value >= profiles.size()) return;
        // Id and points are set together, so the curve in the modifier is that of the profile the
        // label will name.
        modifier.profileId = profiles[item.value].id;
        modifier.curvePoints = profiles[item.value].points;
    });
}

void DrawCurveTypePicker(uint8_t& curveType, const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                         const std::string& icon, const std::string& tooltip, float knobWidth) {
    static char filter[128] = {};
    FilteredPopupArgs args =
        KnobOpenerArgs("curve_type", icon, "modifier.curve_type_tooltip", KnobSize::Regular, true, filter);
    args.currentLabel = currentLabel;
    args.caption = currentLabel;
    args.tooltipOverride = tooltip;
    args.knobWidth = knobWidth;
    // The value is narrowed to uint8_t, so the caller's items must stay within 0 to 255 to be
    // stored unchanged.
    DrawFilteredPopup(args, items, {},
                      [&curveType](const FilteredPopupItem& item) { curveType = static_cast<uint8_t>(item.value); });
}

void DrawModifierPreviewDisplayPicker(int32_t& displayMode, const std::vector<FilteredPopupItem>& items,
                                      std::string_view currentLabel) {
    static char filter[128] = {};
    const std::string icon = IconText(0xF201);
    FilteredPopupArgs args = KnobOpenerArgs("modifier_preview_display", icon, "modifier.preview_select_type_tooltip",
                                            KnobSize::Inline, false, filter);
    args.currentLabel = currentLabel;
    DrawFilteredPopup(args, items, {}, [&displayMode](const FilteredPopupItem& item) {
        // The items come from the caller, whose values become the display mode as they are.
        displayMode = static_cast<int32_t>(item.value);
    });
}
