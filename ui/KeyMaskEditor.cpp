/*
 * Draws ImGui editors for a KeyMask, which holds 128 key bits in two 64-bit words plus a first and
 * a last note. The draw functions take the caller's mask by reference and write edits straight
 * into it. DrawKeyChannelFilter stacks the pieces: channel row, note-range row, then toolbar and
 * piano keyboard. The range row and the toolbar both read the range through SummarizeKeyMask,
 * which turns its bytes into usable table indices, and a toolbar press becomes one KeyMaskAction
 * that rewrites the bits before the keyboard is drawn.
 */
#include "ui/KeyMaskEditor.h"

#include <algorithm>
#include <bit>

#include "imgui.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/NoteNames.h"
#include "ui/PianoKeyboard.h"
#include "ui/RangeKnob.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"

namespace {

// Expects n in 0..127: notes 0..63 live in m0 and 64..127 in m1, so note 70 is bit 6 of m1.
// Outside that range the shift count would be undefined in C++, so callers bound n first.
bool Bit(const KeyMask& mask, int n) { return n < 64 ? ((mask.m0 >> n) & 1u) != 0 : ((mask.m1 >> (n - 64)) & 1u) != 0; }

void SetBit(KeyMask& mask, int n, bool value) {
    uint64_t& word = n < 64 ? mask.m0 : mask.m1;
    // The one must be 64 bits wide before the shift, or the upper bits of a word could not be
    // reached.
    const uint64_t flag = uint64_t{1} << (n < 64 ? n : n - 64);
    word = value ? (word | flag) : (word & ~flag);
}

}  // namespace

KeyMaskSummary SummarizeKeyMask(const KeyMask& mask, bool pitchClass) {
    const int top = pitchClass ? 11 : 127;
    KeyMaskSummary summary;
    // The first key is bounded before it serves as the lower limit for the last, so clamp never
    // gets crossed limits and a reversed range collapses to one key. With min 200 and max 10 both
    // ends become 127; in pitch-class mode 0..127 becomes 0..11.
    summary.first = std::min<int>(mask.min, top);
    summary.last = std::clamp<int>(mask.max, summary.first, top);
    for (int n = summary.first; n <= summary.last; ++n) summary.count += Bit(mask, n) ? 1 : 0;
    return summary;
}

void ApplyKeyMaskAction(KeyMask& mask, KeyMaskAction action, bool pitchClass) {
    if (action == KeyMaskAction::None) return;
    // Runs over the bits without looking at min and max, so keys outside the range change too. In
    // pitch-class mode bits 12 and up keep their values.
    const int count = pitchClass ? 12 : 128;
    for (int n = 0; n < count; ++n) {
        const bool black = IsBlackKey(n);
        bool value = Bit(mask, n);
        switch (action) {
            case KeyMaskAction::SelectAll:
                value = true;
                break;
            case KeyMaskAction::Clear:
                value = false;
                break;
            case KeyMaskAction::Invert:
                value = !value;
                break;
            case KeyMaskAction::WhiteKeys:
                value = !black;
                break;
            case KeyMaskAction::BlackKeys:
                value = black;
                break;
            case KeyMaskAction::None:
                break;
        }
        SetBit(mask, n, value);
    }
}

void DrawKeyMaskEditor(KeyMask& mask, uint64_t routeFilter, bool pitchClass, bool fixedRange, uint8_t firstNote,
                       uint8_t lastNote, bool showNoteNames, uint8_t root,
                       const std::vector<KeyboardHeldNote>* heldNotes) {
    // Taken before the buttons run, so the count in the text follows a toolbar click one frame
    // later.
    const KeyMaskSummary summary = SummarizeKeyMask(mask, pitchClass);
    const char* const* names = GetNoteNames();
    const std::string text = pitchClass
                                 ? TrFormat("modifier.keys_selected", std::string(kPitchClassNames[summary.first]),
                                            std::string(kPitchClassNames[summary.last]), summary.count)
                                 : TrFormat("modifier.keys_selected", std::string(names[summary.first]),
                                            std::string(names[summary.last]), summary.count);

    ImGui::PushID("modifier_keyboard");
    const std::string help = IconText(0xF059);
    (void)DrawKnobButton("##help", help.c_str(), KnobSize::Inline);
    if (ImGui::IsItemHovered()) ShowHelpTooltip("modifier.keyboard_help");
    ImGui::PopID();
    ImGui::SameLine(0.0f, 2.0f * ImGui::GetStyle().ItemSpacing.x);

    struct Button {
        const char* id;
        unsigned glyph;
        int color;  // -1 default, else a palette slot
        const char* tooltip;
        KeyMaskAction action;
    };
    static constexpr Button kButtons[] = {
        {"##select_all_keys", 0xF14A, -1, "modifier.select_all_keys", KeyMaskAction::SelectAll},
        {"##clear_keys", 0xF12D, -1, "modifier.clear_keys", KeyMaskAction::Clear},
        {"##invert_keys", 0xF021, -1, "modifier.invert_keys", KeyMaskAction::Invert},
        {"##white_keys", 0xF45C, Text, "modifier.select_white_keys", KeyMaskAction::WhiteKeys},
        {"##black_keys", 0xF45C, Muted, "modifier.select_black_keys", KeyMaskAction::BlackKeys},
    };
    KeyMaskAction action = KeyMaskAction::None;
    bool first = true;
    for (const Button& button : kButtons) {
        if (!first) ImGui::SameLine();
        first = false;
        const std::string glyph = IconText(button.glyph);
        // DrawKnobButton takes the glyph colour from the style's text colour unless its look
        // supplies one, so this push tints just the one icon. The pop repeats the condition to
        // keep ImGui's colour stack balanced.
        if (button.color >= 0) ImGui::PushStyleColor(ImGuiCol_Text, ThemePalette[button.color]);
        const bool pressed = DrawKnobButton(button.id, glyph.c_str(), KnobSize::Inline);
        if (button.color >= 0) ImGui::PopStyleColor();
        ImGui::SetItemTooltip("%s", Tr(button.tooltip));
        if (pressed) action = button.action;
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    DrawElidedText(text, nullptr, ImGui::GetContentRegionAvail().x);
    // Applied before the keyboard gets the mask, so the keyboard works with the new keys in the
    // frame of the click.
    ApplyKeyMaskAction(mask, action, pitchClass);

    PianoKeyboardArgs args;
    args.keyMask = &mask;
    args.routeFilter = routeFilter;
    args.firstNote = firstNote;
    args.lastNote = lastNote;
    args.fixedRange = fixedRange;
    args.pitchClass = pitchClass;
    args.showNoteNames = showNoteNames;
    args.root = root;
    args.heldNotes = heldNotes;
    (void)DrawPianoKeyboard(args);
}

void DrawNoteRangeRow(KeyMask& mask) {
    const char* const* names = GetNoteNames();
    // Range bytes from a file may lie above the table: shown clamped, stored only when edited.
    const KeyMaskSummary shown = SummarizeKeyMask(mask, false);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    DrawElidedText(Tr("modifier.note_range"), nullptr, ImGui::GetContentRegionAvail().x);
    ImGui::TableNextColumn();
    int minimum = shown.first;
    int maximum = shown.last;
    ImGui::BeginGroup();
    const std::string startLabel = std::string(Tr("keyboard.range_start_label")) + "##note_range_start";
    // Offering maximum + 1 names keeps the start from passing the end.
    if (DrawKnobCombo(startLabel.c_str(), minimum, names, maximum + 1, KnobSize::Small, 0.0f, std::min(21, maximum),
                      "modifier.note_range_start_tooltip")) {
        mask.min = static_cast<uint8_t>(minimum);
    }
    ImGui::EndGroup();
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemSpacing.x);
    ImGui::BeginGroup();
    // Reads mask.min again because the start knob may just have changed it. The end list begins at
    // that note, so the knob's index is an offset: for start 60 and end 72 it is 12, and adding 60
    // back gives the note to store. Raising the start to 64 makes it 8, still note 72.
    const int from = std::min<int>(mask.min, 127);
    int index = std::max(0, maximum - from);
    const std::string endLabel = std::string(Tr("keyboard.range_end_label")) + "##note_range_end";
    if (DrawKnobCombo(endLabel.c_str(), index, names + from, 128 - from, KnobSize::Small, 0.0f,
                      std::clamp(108 - from, 0, 127 - from), "modifier.note_range_end_tooltip")) {
        mask.max = static_cast<uint8_t>(index + from);
    }
    ImGui::EndGroup();
}

void DrawKeyChannelFilter(uint16_t& channelMask, KeyMask& mask, uint64_t routeFilter, const char* channelTableId,
                          const char* rangeTableId, const std::vector<KeyboardHeldNote>* heldNotes) {
    DrawActiveChannelsRow(channelMask, channelTableId);
    if (BeginPropertyTable(rangeTableId, 0)) {
        // Comes before the editor below, so a changed range is in its summary within the same
        // frame.
        DrawNoteRangeRow(mask);
        ImGui::EndTable();
        ImGui::PopStyleVar(1);
    }
    DrawKeyMaskEditor(mask, routeFilter, false, false, 0, 127, false, 0, heldNotes);
}
