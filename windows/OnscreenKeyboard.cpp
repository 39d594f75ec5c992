/*
 * Draws the on-screen keyboard window and turns its piano, latch and reset actions into notes
 * posted to the routing. The settings live in CurrentEditorState: each frame the knobs edit them,
 * RepairSettings brings them into range, and the piano is drawn with the result. Notes the piano
 * reports, and those handed back by the release calls, go out through SendKeyboardNotes.
 * KeyboardHeldNotes supplies the notes named above the piano and is passed on to the piano too.
 * The window function has to run on hidden frames as well, because that is where a hidden
 * keyboard's notes are released.
 */
#include "windows/OnscreenKeyboard.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/runtime/Snapshots.h"
#include "formats/EditorState.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "midibackend/Connections.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/NoteNames.h"
#include "ui/PianoKeyboard.h"
#include "ui/PickerItems.h"
#include "ui/Pickers.h"
#include "ui/RangeKnob.h"
#include "ui/TextHelpers.h"
#include "windows/DefaultLayout.h"
#include "windows/EventIntake.h"

namespace {

// One chord shape: bit i of mask stands for a note i semitones above the root, so 0x091 (bits 0, 4
// and 7) is the major triad. The mask is compared for equality, so one extra pitch class stops a
// row from matching. The suffix follows the root's name directly and therefore carries its own
// leading space where one is wanted.
struct ChordRow {
    uint16_t mask;
    const char* suffix;
};
// First match wins, so the order matters.
constexpr ChordRow kChordTable[] = {
    {0x091, " major"},
    {0x089, " minor"},
    {0x049, " diminished"},
    {0x111, " augmented"},
    {0x085, " sus2"},
    {0x0A1, " sus4"},
    {0x491, "7"},
    {0x891, " maj7"},
    {0x489, " minor 7"},
    {0x889, " minor maj7"},
    {0x449, " half-diminished"},
    {0x249, " diminished 7"},
    {0x291, " 6"},
    {0x289, " minor 6"},
    {0x095, " add9"},
    {0x495, "9"},
    {0x895, " maj9"},
    {0x48D, " minor 9"},
};

// Rows of the route picker, kept between frames and rebuilt when the configuration hash differs
// from KeyboardRouteItemsKey.
std::vector<FilteredPopupItem> KeyboardRouteItems;
uint64_t KeyboardRouteItemsKey = 0;
// Tells a list that was never built from one built under a hash of 0.
bool KeyboardRouteItemsBuilt = false;
char KeyboardRouteFilter[128] = {};
CaptionRowRoom KeyboardCaptionRoom;

// The keyboard's notes go into the routing through the built-in keyboard input.
void SendKeyboardNotes(const std::vector<PianoNote>& notes) {
    for (const PianoNote& played : notes) {
        Midi::PostOnScreenKeyboardNote(played.note, played.velocity, played.channel, played.on);
    }
}

// Ends both groups of notes, the mouse-held one and the latched ones. The release calls return the
// notes to send, so their results have to be posted for the routing to learn of the release.
void ReleaseKeyboardNotes() {
    SendKeyboardNotes(ReleaseMouseHeldNote());
    SendKeyboardNotes(ReleaseLatchedNotes());
}

// Brings the picker rows up to date. With an unchanged hash the route rows stay and just the two
// translated labels are fetched again, so a language change shows without a rebuild. The size
// check protects the indices 0 and 1 used below it.
void RefreshRouteItems(uint64_t configHash) {
    if (KeyboardRouteItemsBuilt && configHash == KeyboardRouteItemsKey && KeyboardRouteItems.size() >= 2) {
        KeyboardRouteItems[0].label = Tr("keyboard.no_visualization");
        KeyboardRouteItems[1].label = Tr("visualizer.all_routes");
        return;
    }
    KeyboardRouteItems.clear();
    // The two fixed rows come first and in this order, because the quick path above relabels them
    // by position.
    KeyboardRouteItems.push_back({Tr("keyboard.no_visualization"), kNoKeyboardVisualizationRoute, {}, {}, false, {}});
    KeyboardRouteItems.push_back({Tr("visualizer.all_routes"), kNoEditorId, {}, {}, false, {}});
    for (const Route& route : Routes) KeyboardRouteItems.push_back({route.name, route.uniqueId, {}, {}, false, {}});
    KeyboardRouteItemsKey = configHash;
    KeyboardRouteItemsBuilt = true;
}

// Clamps the stored settings in place, so that the knobs, the note-name table and the narrowing
// casts further down get values in range.
void RepairSettings(EditorState& s) {
    s.onscreenKeyboardVelocity = std::clamp(s.onscreenKeyboardVelocity, 1, 127);
    s.onscreenKeyboardChannel = std::clamp(s.onscreenKeyboardChannel, 1, 16);
    s.onscreenKeyboardTranspose = std::clamp(s.onscreenKeyboardTranspose, -24, 24);
    s.onscreenKeyboardFirstNote = std::clamp(s.onscreenKeyboardFirstNote, 0, 127);
    // Must follow the clamp of the first note, which is the lower bound here: a first note of at
    // most 127 keeps the bounds ordered, as std::clamp requires. A stored range of 60 to 40
    // becomes 60 to 60.
    s.onscreenKeyboardLastNote = std::clamp(s.onscreenKeyboardLastNote, s.onscreenKeyboardFirstNote, 127);
}

// Draws the caption row of pickers and knobs, then the held-notes line and the piano. Reset, latch
// and repair come before the knobs, so the knobs and the piano already show their effect in the
// same frame.
void DrawKeyboardContents(uint64_t configHash) {
    EditorState& s = CurrentEditorState;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    DrawTitleBarHelpIcon("window.keyboard_help");

    RefreshRouteItems(configHash);
    const float captionRoom = BeginCaptionRow(KeyboardCaptionRoom);
    (void)DrawIdPicker("keyboard_visualization_route", "keyboard.select_route", KeyboardRouteFilter, KeyboardRouteItems,
                       "common.no_matches", s.onscreenKeyboardVisualizationRouteUniqueId, kNoKeyboardVisualizationRoute,
                       "keyboard.no_visualization", captionRoom);
    NoteCaptionPicker(KeyboardCaptionRoom);
    ImGui::SameLine(0.0f, spacing);
    // The picker works on two values, 0 and -1. Any stored id other than 0 is shown as -1 and
    // written back as kNoEditorId, so after this the setting holds one of those two.
    int64_t playback = s.onscreenKeyboardPlaybackUniqueId == 0 ? 0 : -1;
    DrawKeyboardPlaybackPicker(playback, 0.0f);
    s.onscreenKeyboardPlaybackUniqueId = playback == 0 ? 0 : kNoEditorId;
    ImGui::SameLine(0.0f, spacing);

    const std::string resetGlyph = IconText(0xF0E2);
    const std::string resetLabel = std::string(Tr("keyboard.reset_label")) + "##keyboard_reset";
    const bool reset = DrawKnobButton(resetLabel.c_str(), resetGlyph.c_str(), KnobSize::Small);
    ImGui::SetItemTooltip("%s", Tr("keyboard.reset_tooltip"));
    if (reset) ResetOnscreenKeyboard();
    ImGui::SameLine(0.0f, spacing);

    const std::string latchGlyph = IconText(0xF076);
    const std::string latchLabel = std::string(Tr("keyboard.latch")) + "##keyboard_latch";
    KnobButtonLook latchLook;
    // The look is taken before the click is handled, so the highlight follows a click one frame
    // later.
    latchLook.highlighted = s.onscreenKeyboardLatch;
    const bool latchClicked = DrawKnobButton(latchLabel.c_str(), latchGlyph.c_str(), KnobSize::Small, latchLook);
    ImGui::SetItemTooltip("%s", Tr("keyboard.latch_tooltip"));
    // Goes through the setter instead of flipping the field, because the setter also releases the
    // notes that the old mode was holding.
    if (latchClicked) SetOnscreenKeyboardLatch(!s.onscreenKeyboardLatch);

    RepairSettings(s);
    // The random range is clamped and ordered in locals, which the knob and the piano both use.
    // The stored pair stays untouched until the knob changes: a stored 10 and -5 is shown and
    // played as -5..10.
    int randomMin = std::clamp(s.onscreenKeyboardRandomVelocityMin, -64, 64);
    int randomMax = std::clamp(s.onscreenKeyboardRandomVelocityMax, -64, 64);
    if (randomMin > randomMax) std::swap(randomMin, randomMax);

    ImGui::SameLine(0.0f, spacing);
    {
        KnobParams params;
        params.minimum = 1;
        params.maximum = 127;
        params.integer = true;
        params.format = Tr("keyboard.velocity_format");
        params.diameter = KnobDiameter(KnobSize::Small);
        params.defaultValue = 100;
        double velocity = s.onscreenKeyboardVelocity;
        const std::string label = std::string(Tr("keyboard.velocity")) + "##keyboard_velocity";
        if (DrawKnob(label.c_str(), velocity, params)) s.onscreenKeyboardVelocity = static_cast<int>(velocity);
    }
    ImGui::SameLine(0.0f, spacing);
    {
        const std::string label = std::string(Tr("keyboard.random_velocity_label")) + "##keyboard_random_velocity";
        const std::string minimumLabel = Tr("processor.humanize.minimum_label");
        const std::string maximumLabel = Tr("processor.humanize.maximum_label");
        if (DrawBipolarKnob(label.c_str(), &randomMin, &randomMax, -64, 64, "%+d..%+d",
                            "keyboard.random_velocity_tooltip", minimumLabel, maximumLabel, KnobSize::Small)) {
            s.onscreenKeyboardRandomVelocityMin = randomMin;
            s.onscreenKeyboardRandomVelocityMax = randomMax;
        }
    }
    ImGui::SameLine(0.0f, spacing);
    {
        const std::string label = std::string(Tr("keyboard.channel")) + "##keyboard_channel";
        (void)DrawKnobInt(label.c_str(), s.onscreenKeyboardChannel, 1, 16, "%d", KnobSize::Small, 0.0f, 1);
    }
    ImGui::SameLine(0.0f, spacing);
    {
        const std::string label = std::string(Tr("keyboard.transpose")) + "##keyboard_transpose";
        (void)DrawKnobInt(label.c_str(), s.onscreenKeyboardTranspose, -24, 24, Tr("keyboard.transpose_format"),
                          KnobSize::Small, 0.0f, 0);
    }
    const char* const* names = GetNoteNames();
    ImGui::SameLine(0.0f, spacing);
    {
        const std::string label = std::string(Tr("keyboard.range_start_label")) + "##keyboard_first_note";
        int first = s.onscreenKeyboardFirstNote;
        // Offers the notes from 0 up to the current last note, so the start cannot pass the end.
        // With a last note of 108 there are 109 entries; with a last note of 12 the default drops
        // from 21 to 12.
        if (DrawKnobCombo(label.c_str(), first, names, s.onscreenKeyboardLastNote + 1, KnobSize::Small, 0.0f,
                          std::min(s.onscreenKeyboardLastNote, 21)))
            s.onscreenKeyboardFirstNote = first;
    }
    ImGui::SameLine(0.0f, spacing);
    {
        const std::string label = std::string(Tr("keyboard.range_end_label")) + "##keyboard_last_note";
        // Read again after the start knob, which may have just moved it. The combo's entries begin
        // at this note, so index 0 means the first note: with a start of 21, index 87 is note 108,
        // and the list has 128 - 21 = 107 entries.
        const int first = s.onscreenKeyboardFirstNote;
        int index = std::max(0, s.onscreenKeyboardLastNote - first);
        if (DrawKnobCombo(label.c_str(), index, names + first, 128 - first, KnobSize::Small, 0.0f,
                          std::max(0, 108 - first)))
            s.onscreenKeyboardLastNote = first + index;
    }
    EndCaptionRow(KeyboardCaptionRoom);

    DrawSpacedSeparator();
    if (ImGui::BeginChild("KeyboardContent", ImVec2(0, 0), 0, ImGuiWindowFlags_NoBackground)) {
        bool isChord = false;
        const std::string described = DescribeHeldNotes(s.onscreenKeyboardVisualizationRouteUniqueId, isChord);
        const std::string line = described.empty() ? std::string(Tr("keyboard.no_chord"))
                                 : isChord         ? TrFormat("keyboard.current_chord", described)
                                                   : TrFormat("keyboard.current_notes", described);
        // Centres the line: 400 px of room and 100 px of text give an offset of 150. A line wider
        // than the room starts at the left edge instead of being pushed out of it.
        const float textWidth = std::ceil(ImGui::CalcTextSize(line.c_str()).x);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                             std::max(0.0f, (ImGui::GetContentRegionAvail().x - textWidth) / 2.0f));
        ImGui::TextUnformatted(line.c_str());

        PianoKeyboardArgs args;
        args.routeFilter = s.onscreenKeyboardVisualizationRouteUniqueId;
        args.playable = true;
        args.velocity = static_cast<uint8_t>(s.onscreenKeyboardVelocity);
        args.randomMin = randomMin;
        args.randomMax = randomMax;
        // The setting counts channels from 1 to 16, while the piano takes 0 to 15.
        args.channel = static_cast<uint8_t>(s.onscreenKeyboardChannel - 1);
        args.firstNote = static_cast<uint8_t>(s.onscreenKeyboardFirstNote);
        args.lastNote = static_cast<uint8_t>(s.onscreenKeyboardLastNote);
        args.transpose = s.onscreenKeyboardTranspose;
        args.latch = s.onscreenKeyboardLatch;
        args.heldNotes = &KeyboardHeldNotes;
        // The piano reports the notes started or ended during this draw, and they are posted at
        // once. When the child is not visible the piano is not drawn and nothing is sent from
        // here.
        SendKeyboardNotes(DrawPianoKeyboard(args).notes);
    }
    // ImGui needs EndChild whatever BeginChild returned, so it stands outside the branch.
    ImGui::EndChild();
}

}  // namespace

// Names what is held in two attempts: the pitch classes are matched against kChordTable with each
// held class tried as root, and if nothing fits the notes are listed by name. Notes 64, 67 and 72
// have bass class 4; roots 4 and 7 give masks 0x109 and 0x221, which match no row, then root 0
// gives 0x091, so the text is class 0's name, " major", a slash and class 4's name.
std::string DescribeHeldNotes(uint64_t routeFilter, bool& isChord) {
    isChord = false;
    std::vector<int> notes;
    for (const KeyboardHeldNote& held : KeyboardHeldNotes) {
        if (!held.held) continue;
        if (routeFilter != kNoEditorId && held.routeId != routeFilter) continue;
        // Keeps the value within the 128 entries of the note-name table indexed below.
        notes.push_back(held.note & 0x7F);
    }
    if (notes.empty()) return {};
    // Sorting serves twice: std::unique removes only neighbouring duplicates, and the front note
    // is taken as the bass. A note held more than once is thereby named once.
    std::sort(notes.begin(), notes.end());
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
    uint16_t present = 0;
    for (int n : notes) present = static_cast<uint16_t>(present | (1u << (n % 12)));
    int classes = 0;
    for (int p = 0; p < 12; ++p) classes += (present >> p) & 1;
    // Each table row has at least three bits set, so fewer classes could not match and go straight
    // to the note list.
    if (classes >= 3) {
        const int bass = notes.front() % 12;
        // Roots are tried upwards from the bass, so a reading with the bass as root wins. Classes
        // 0, 4, 7 and 9 over bass 0 give 0x291, a sixth chord; the same classes over bass 9 give
        // 0x489, a minor seventh.
        for (int r = 0; r < 12; ++r) {
            const int root = (bass + r) % 12;
            if (((present >> root) & 1) == 0) continue;
            uint16_t mask = 0;
            for (int p = 0; p < 12; ++p)
                if ((present >> p) & 1) mask = static_cast<uint16_t>(mask | (1u << ((p - root + 12) % 12)));
            for (const ChordRow& row : kChordTable) {
                if (row.mask != mask) continue;
                isChord = true;
                std::string text = std::string(kPitchClassNames[root]) + row.suffix;
                if (root != bass) text += std::string("/") + kPitchClassNames[bass];
                return text;
            }
        }
    }
    std::string text;
    const char* const* names = GetNoteNames();
    for (int n : notes) {
        if (!text.empty()) text += ", ";
        text += names[n];
    }
    return text;
}

// Notes are released before the settings change, so clearing the latch field directly leaves no
// latched note behind. The window's visibility is not touched.
void ResetOnscreenKeyboard() {
    ReleaseKeyboardNotes();
    EditorState& s = CurrentEditorState;
    s.onscreenKeyboardVelocity = 100;
    s.onscreenKeyboardRandomVelocityMin = 0;
    s.onscreenKeyboardRandomVelocityMax = 0;
    s.onscreenKeyboardChannel = 1;
    s.onscreenKeyboardLatch = false;
    s.onscreenKeyboardVisualizationRouteUniqueId = kNoKeyboardVisualizationRoute;
    s.onscreenKeyboardPlaybackUniqueId = kNoEditorId;
    s.onscreenKeyboardTranspose = 0;
    s.onscreenKeyboardFirstNote = 21;
    s.onscreenKeyboardLastNote = 108;
}

void SetOnscreenKeyboardLatch(bool latch) {
    CurrentEditorState.onscreenKeyboardLatch = latch;
    SendKeyboardNotes(latch ? ReleaseMouseHeldNote() : ReleaseLatchedNotes());
}

void DrawOnscreenKeyboardWindow(uint64_t configHash) {
    // Runs on each hidden frame, which also covers a window hidden by something other than its own
    // close button.
    if (!CurrentEditorState.keyboardVisible) {
        ReleaseKeyboardNotes();
        return;
    }
    // ImGui takes the window's identity from the part after "###", so a translated title keeps the
    // same window and its placement.
    const std::string title = IconText(0xF001) + "  " + Tr("window.keyboard") + "###onscreen_keyboard";
    SetNextWindowDefaultPlacement(LayoutPart::Bottom, title);
    // Begin clears keyboardVisible when the close button is pressed and returns false when the
    // window is collapsed. Both are checked, so no contents are drawn, and no new note starts, in
    // the frame that closes it.
    const bool open = ImGui::Begin(title.c_str(), &CurrentEditorState.keyboardVisible);
    if (open && CurrentEditorState.keyboardVisible) DrawKeyboardContents(configHash);
    ImGui::End();
    // Stands after the contents, so a note is released in the very frame the window is closed or
    // collapsed.
    if (!CurrentEditorState.keyboardVisible || !open) ReleaseKeyboardNotes();
}
