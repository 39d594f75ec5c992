// The modifier chain editor and its panels: structural edits applied after the sections by id,
// the script editor keeping long scripts whole, the curve-type rules, the global-scale fix-up and
// a chain's preset round trip. Frames are headless; clicks are real mouse events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/shaping/Curves.h"
#include "formats/CurveProfiles.h"
#include "formats/EditorState.h"
#include "formats/Presets.h"
#include "imgui_internal.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "tests/ProgramState.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Knobs.h"
#include "ui/Pickers.h"
#include "ui/Theme.h"
#include "windows/CalibrationAssistant.h"
#include "windows/EventIntake.h"
#include "windows/ModifierEditor.h"
#include "windows/ModifierPanels.h"
#include "windows/RoutingWindow.h"

using Korvane::CurveType;
using Korvane::Modifier;
using Korvane::ModifierType;

namespace {

// The id is left to Modifier's own default, and the tests count on two modifiers made here having
// different ids. A copy of the returned value carries the same id with it, so a test that needs a
// second, separate modifier has to give the copy a new one.
Modifier MakeModifier(ModifierType type, uint32_t number) {
    Modifier modifier;
    modifier.type = type;
    modifier.number = number;
    return modifier;
}

// Taken before an edit, the ids are what tells an original modifier from an inserted one
// afterwards, since numbers and types may repeat.
std::vector<uint64_t> IdsOf(const std::vector<Modifier>& chain) {
    std::vector<uint64_t> ids;
    for (const Modifier& modifier : chain) ids.push_back(modifier.uniqueId);
    return ids;
}

std::vector<uint32_t> NumbersOf(const std::vector<Modifier>& chain) {
    std::vector<uint32_t> numbers;
    for (const Modifier& modifier : chain) numbers.push_back(modifier.number);
    return numbers;
}

// Ends the frame, applies the queued input and begins the next.
void NextFrame() {
    // Needs a frame already open and leaves a new one open, so a test can go on drawing straight
    // away. NewFrame also turns each window's Active flag into WasActive, which is why window
    // lookups after this call see the frame that just ended.
    ImGui::EndFrame();
    ImGui::NewFrame();
}

// The child windows whose own name (after the parents' names) holds namePart, top to bottom.
std::vector<ImGuiWindow*> ChildWindows(const char* namePart) {
    // ImGui builds a child window's name from its parents' names with slashes between, so a child
    // nested in a section also holds that section's name. Only the part after the last slash is
    // compared: "Editor/Section_01" is searched as "Section_01", and a name without a slash is
    // searched whole. Windows not drawn in the last frame are left out.
    std::vector<ImGuiWindow*> found;
    for (ImGuiWindow* window : GImGui->Windows) {
        const std::string name = window->Name;
        const std::string last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        if (window->WasActive && last.find(namePart) != std::string::npos) found.push_back(window);
    }
    // ImGui's window list is not in layout order, so the sort by y is what lets a test take
    // found[0] as the first section of the chain.
    std::sort(found.begin(), found.end(), [](ImGuiWindow* a, ImGuiWindow* b) { return a->Pos.y < b->Pos.y; });
    return found;
}

// Centre of the action row's button at slot (0 add after, 1 remove, 2 duplicate, ...) of a section.
ImVec2 ActionButton(const ImGuiWindow* section, int slot) {
    // The row is worked out from the same knob size and spacing that the style gives, counted from
    // the section's top left corner. With a knob of 20, spacing of 8 and padding of 8, slot 2 has
    // its centre at 8 + 2 * 28 + 10 = 74 from the section's left edge. A change to the row's
    // layout or order has to be followed here, or clicks land on another button.
    const float d = KnobDiameter(KnobSize::Inline);
    const ImGuiStyle& style = ImGui::GetStyle();
    return ImVec2(section->Pos.x + style.WindowPadding.x + static_cast<float>(slot) * (d + style.ItemSpacing.x) + d / 2,
                  section->Pos.y + style.WindowPadding.y + d / 2);
}

// Draws a route's chain editor at a fixed place and size so that clicks can be aimed by
// calculation. The members are constructed before SetUp runs, which already needs the ImGui
// context, and they are destroyed in reverse order, so the environment guard goes before the
// temporary folder.
class ModifierEditorFrames : public ProgramStateTest {
protected:
    void SetUp() override {
        ScopedEnvironment::Set("LOCALAPPDATA", temp_.Path().c_str());
        ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
        // With trickling on, ImGui may spread queued events over several frames. Switched off,
        // what is queued is applied by the next NewFrame, which the fixed number of frames in
        // Click relies on.
        ImGui::GetIO().ConfigInputTrickleEventQueue = false;
        ImGui::GetIO().DisplaySize = ImVec2(1280, 4000);  // every section fits
    }

    // One frame of the route's editor in a tall window, then the next frame begins.
    void Draw(Route& route, bool allowGlobalScale = true) {
        // Position and size hold for the next window only, so they are set again for each frame.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 3900));
        DrawModifierEditorWindow(route, {}, nullptr, nullptr, {}, {}, allowGlobalScale, 1, kNoId);
        NextFrame();
    }
    // Auto-sized sections settle within a few frames.
    void Settle(Route& route) {
        for (int i = 0; i < 4; ++i) Draw(route);
    }
    // Input queued before a Draw is taken up by the NewFrame at that Draw's end and is first seen
    // by the Draw after it. So the second Draw sees the pointer over the button and the third sees
    // the button held down. The release is applied as the third Draw ends and is not drawn here,
    // so a caller that checks the result at once counts on the button acting on the press.
    void Click(Route& route, ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(at.x, at.y);
        Draw(route);  // hover
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
        Draw(route);  // press: the click lands in this frame
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
        Draw(route);
    }

    ImGuiFrame frame_;
    TemporaryFolder temp_;
    ScopedEnvironment environment_{"LOCALAPPDATA"};
};

}  // namespace

// Each case edits a fresh chain numbered 1, 2, 4 and is checked twice: by id, for which modifier
// stands where, and by number, for what the modifiers are called. Numbers travel with their
// modifiers, so moving the second one up gives 2, 1, 4 and not a renumbered 1, 2, 4.
TEST(ModifierChainEdit, AppliedByIdAfterTheSections) {
    struct Case {
        const char* name;
        ModifierChainEditKind kind;
        size_t target;              // index into the chain numbered 1, 2, 4; 3 = an id no longer in the chain
        std::vector<size_t> order;  // the original modifiers' places afterwards (SIZE_MAX: the new one)
        std::vector<uint32_t> numbers;
    };
    // The gap at 3 shows how a new number is chosen: a duplicate or an added modifier takes 3, not
    // 5, wherever it is inserted. Adding after the first therefore gives 1, 3, 2, 4. Moving past
    // either end, or naming an id that is not in the chain, leaves the chain as it was.
    const std::vector<Case> cases{
        {"remove first", ModifierChainEditKind::Remove, 0, {1, 2}, {2, 4}},
        {"remove last", ModifierChainEditKind::Remove, 2, {0, 1}, {1, 2}},
        {"move up", ModifierChainEditKind::MoveUp, 1, {1, 0, 2}, {2, 1, 4}},
        {"move up first", ModifierChainEditKind::MoveUp, 0, {0, 1, 2}, {1, 2, 4}},
        {"move down last", ModifierChainEditKind::MoveDown, 2, {0, 1, 2}, {1, 2, 4}},
        {"move down", ModifierChainEditKind::MoveDown, 0, {1, 0, 2}, {2, 1, 4}},
        {"duplicate takes the free number 3", ModifierChainEditKind::Duplicate, 1, {0, 1, SIZE_MAX, 2}, {1, 2, 3, 4}},
        {"add after", ModifierChainEditKind::AddAfter, 0, {0, SIZE_MAX, 1, 2}, {1, 3, 2, 4}},
        {"gone", ModifierChainEditKind::Remove, 3, {0, 1, 2}, {1, 2, 4}},
    };
    for (const Case& c : cases) {
        std::vector<Modifier> chain{MakeModifier(ModifierType::Transpose, 1), MakeModifier(ModifierType::Channel, 2),
                                    MakeModifier(ModifierType::LuaScript, 4)};
        chain[1].transpose = 7;
        const std::vector<uint64_t> before = IdsOf(chain);
        ModifierChainEdit edit;
        edit.kind = c.kind;
        // Target 3 would be past the end of the ids, so it is replaced by a fixed id that none of
        // the three modifiers is expected to have.
        edit.modifierId = c.target < 3 ? before[c.target] : 12345;
        // Set for every kind of edit, though only adding should use it. The duplicate case below
        // relies on this: its copy must be a Channel like its source and not a Scale.
        edit.type = ModifierType::Scale;
        ApplyModifierChainEdit(chain, edit);
        // An assertion rather than an expectation, because the loop indexes the chain by the
        // expected length.
        ASSERT_EQ(chain.size(), c.order.size()) << c.name;
        for (size_t i = 0; i < c.order.size(); ++i) {
            if (c.order[i] == SIZE_MAX)
                EXPECT_TRUE(std::find(before.begin(), before.end(), chain[i].uniqueId) == before.end()) << c.name;
            else
                EXPECT_EQ(chain[i].uniqueId, before[c.order[i]]) << c.name << " at " << i;
        }
        EXPECT_EQ(NumbersOf(chain), c.numbers) << c.name;
        // The source stands at place 1, so its copy is at place 2.
        if (c.kind == ModifierChainEditKind::Duplicate) {
            EXPECT_EQ(chain[2].type, ModifierType::Channel);
        }
        if (c.kind == ModifierChainEditKind::AddAfter) {
            EXPECT_EQ(chain[1].type, ModifierType::Scale);
        }
    }
}

// Paste and reset treat identity in opposite ways. A paste fills an existing modifier and keeps
// its id and number; a reset puts a fresh modifier in its place, with a new id, but carries over
// the number, the type and the curve type.
TEST(ModifierChainEdit, PasteKeepsIdAndNumberResetKeepsTypeCurveAndNumber) {
    Modifier source = MakeModifier(ModifierType::Transpose, 9);
    source.transpose = 12;
    // The clipboard and its valid flag are shared program state, so the flag is cleared again at
    // the end of the test to keep the pasted modifier out of later ones.
    ModifierClipboard() = source;
    ModifierClipboardValid = true;
    std::vector<Modifier> chain{MakeModifier(ModifierType::Channel, 3)};
    const uint64_t id = chain[0].uniqueId;
    ApplyModifierChainEdit(chain, {ModifierChainEditKind::Paste, id});
    EXPECT_EQ(chain[0].uniqueId, id);
    // The target's 3 stays and the source's 9 is dropped, so a paste cannot bring a number into
    // the chain that another modifier already has.
    EXPECT_EQ(chain[0].number, 3u);
    EXPECT_EQ(chain[0].type, ModifierType::Transpose);
    EXPECT_EQ(chain[0].transpose, 12);

    chain[0].type = ModifierType::VelocityCurve;
    chain[0].curveType = CurveType::Bell;
    // A value other than the default, so that the return to 1.0 shows the reset took place while
    // Bell shows that the curve type was kept.
    chain[0].strength = 0.25;
    ApplyModifierChainEdit(chain, {ModifierChainEditKind::Reset, id});
    // From here on the old id no longer finds this modifier; another edit would have to read the
    // new one from the chain.
    EXPECT_NE(chain[0].uniqueId, id);
    EXPECT_EQ(chain[0].number, 3u);
    EXPECT_EQ(chain[0].type, ModifierType::VelocityCurve);
    EXPECT_EQ(chain[0].curveType, CurveType::Bell);
    EXPECT_EQ(chain[0].strength, 1.0);
    ModifierClipboardValid = false;
}

TEST_F(ModifierEditorFrames, ClickedStructuralEditsLandAfterTheDrawnSections) {
    Route route;
    route.name = "Keys";
    route.modifiers = {MakeModifier(ModifierType::LuaScript, 1), MakeModifier(ModifierType::Transpose, 2),
                       MakeModifier(ModifierType::VelocityCurve, 3)};
    // A script of more than 3,000 bytes goes through the duplication, so comparing the two texts
    // afterwards shows whether the copy came over whole.
    route.modifiers[0].luaScript = std::string(3000, '-') + "\nfunction onNoteOn(n, v, c, i) return n end";
    const std::vector<uint64_t> ids = IdsOf(route.modifiers);
    // Whether the editor is open is kept outside the route, looked up by the route's id. Without
    // this flag no sections would be drawn and there would be nothing to click.
    GetRouteEditorState(route.uniqueId).editorVisible = true;
    Settle(route);

    // Duplicate the first: the copy is inserted right after it (the list may reallocate).
    std::vector<ImGuiWindow*> sections = ChildWindows("ModifierSettingsChild");
    ASSERT_EQ(sections.size(), 3u);
    Click(route, ActionButton(sections[0], 2));
    ASSERT_EQ(route.modifiers.size(), 4u);
    EXPECT_EQ(route.modifiers[0].uniqueId, ids[0]);
    EXPECT_EQ(route.modifiers[1].luaScript, route.modifiers[0].luaScript);
    // Numbers 1 to 3 are taken, so the copy gets 4 although it stands second.
    EXPECT_EQ(route.modifiers[1].number, 4u);
    EXPECT_EQ(route.modifiers[2].uniqueId, ids[1]);

    // Remove the first: the others stay, in order.
    Settle(route);
    // The sections are looked up again after settling, because the inserted one has its own window
    // and has pushed the later ones down. Positions from before the duplication would no longer
    // match the chain.
    sections = ChildWindows("ModifierSettingsChild");
    ASSERT_EQ(sections.size(), 4u);
    Click(route, ActionButton(sections[0], 1));
    ASSERT_EQ(route.modifiers.size(), 3u);
    // The copy has moved up to place 0, so the two remaining originals are at 1 and 2.
    EXPECT_EQ(route.modifiers[1].uniqueId, ids[1]);
    EXPECT_EQ(route.modifiers[2].uniqueId, ids[2]);
    // One more frame draws the shortened chain, so that leftovers from the removed section would
    // show up here.
    Draw(route);
}

// The three ports cover the combinations: 7 has an open panel but no chain, 8 has a chain but a
// closed panel, and 9 has neither. The open panel alone decides whether an editor appears.
TEST_F(ModifierEditorFrames, PortChainEditorsOpenOnlyForShownPanels) {
    Route route;
    route.outputs = {7, 8, 9};
    route.outputModifiers[8] = {MakeModifier(ModifierType::Transpose, 1)};
    std::unordered_map<uint64_t, EditorPanelUiState> panels;
    panels[7].editorVisible = true;   // a port no longer in the port list
    panels[8].editorVisible = false;  // both flags off: skipped
    for (int i = 0; i < 3; ++i) {
        DrawPortModifierEditors(route, route.outputs, route.outputModifiers, panels, 2, "ports.direction_output",
                                "output_modifiers");
        NextFrame();
    }
    // Compares only the end of the name from "###" on, the part ImGui builds the window's id from,
    // so the visible title before it may vary. Windows count even if they were not drawn in the
    // last frame, so a false result means that no such editor was opened in any of the three
    // frames.
    auto shown = [&](uint64_t port) {
        const std::string id =
            "###modifier_editor_output_modifiers_" + std::to_string(route.uniqueId) + "_" + std::to_string(port);
        for (ImGuiWindow* window : GImGui->Windows)
            if (window->ParentWindow == nullptr && std::string(window->Name).ends_with(id)) return true;
        return false;
    };
    EXPECT_TRUE(shown(7));
    EXPECT_FALSE(shown(8));
    EXPECT_FALSE(shown(9));
    // Asked with count, because reading the map with square brackets would itself create the empty
    // chain the test says must not exist.
    EXPECT_EQ(route.outputModifiers.count(7), 0u);  // no chain until a modifier is added
    EXPECT_EQ(route.outputModifiers.count(9), 0u);
    EXPECT_EQ(route.outputModifiers[8].size(), 1u);
}

TEST_F(ModifierEditorFrames, GlobalScaleIsSwitchedOffWhereNotAllowedEvenWhileHidden) {
    Route route;
    route.modifiers = {MakeModifier(ModifierType::Scale, 1), MakeModifier(ModifierType::Transpose, 2)};
    route.modifiers[0].scaleUsesGlobal = true;
    GetRouteEditorState(route.uniqueId).editorVisible = false;
    // The first draw, with global scale allowed, is the control: it shows that drawing a hidden
    // editor does not clear the flag by itself. Only the second, with it disallowed, may do so.
    Draw(route, true);
    EXPECT_TRUE(route.modifiers[0].scaleUsesGlobal);
    Draw(route, false);
    EXPECT_FALSE(route.modifiers[0].scaleUsesGlobal);
}

// Eight modifiers, one of them with a type value outside the named ones, and five velocity curves
// of different kinds make 13. Each must pass through the frame's end, where ImGui checks that
// Begin and End calls match, and none may be dropped for being unknown.
TEST_F(ModifierEditorFrames, EveryModifierTypeDrawsBalancedFrames) {
    Route route;
    for (ModifierType type : {ModifierType::VelocityCurve, ModifierType::ControlChangeCurve,
                              ModifierType::AftertouchCurve, ModifierType::Transpose, ModifierType::Channel,
                              ModifierType::Scale, ModifierType::LuaScript, static_cast<ModifierType>(99)})
        route.modifiers.push_back(MakeModifier(type, static_cast<uint32_t>(route.modifiers.size() + 1)));
    for (CurveType curve :
         {CurveType::Profile, CurveType::Custom, CurveType::CalibrationAdvanced, CurveType::Bell, CurveType::Power}) {
        // These five share number 0, so the panels have to be told apart by id.
        Modifier velocity = MakeModifier(ModifierType::VelocityCurve, 0);
        velocity.curveType = curve;
        route.modifiers.push_back(velocity);
    }
    RouteEditorState& state = GetRouteEditorState(route.uniqueId);
    state.editorVisible = true;
    state.modifierPreviewVisible = true;
    for (int i = 0; i < 3; ++i) Draw(route);
    EXPECT_EQ(route.modifiers.size(), 13u);
}

// Both editors of a route open (its own chain and an output's), each holding a calibration curve:
// whichever modifier the assistant calibrates, one popup shows and stays, and its close button
// takes the click.
TEST_F(ModifierEditorFrames, OneCalibrationAssistantShowsAndTakesClicksWithTwoChainEditorsOpen) {
    constexpr uint64_t kOutput = 8;
    // Shared by both passes, as it is keyed by the port, while each pass makes its own route.
    std::unordered_map<uint64_t, EditorPanelUiState> panels;
    panels[kOutput].editorVisible = true;
    for (bool portChain : {false, true}) {
        SCOPED_TRACE(portChain ? "an output's chain" : "the route's chain");
        Route route;
        route.outputs = {kOutput};
        Modifier calibrated = MakeModifier(ModifierType::VelocityCurve, 1);
        calibrated.curveType = CurveType::CalibrationSimple;
        route.modifiers = {calibrated};
        // The copy still has the id of the route's modifier. It needs a new one, or the assistant
        // could not tell which of the two chains it was started for.
        calibrated.uniqueId = NextUniqueIdUnlocked();
        route.outputModifiers[kOutput] = {calibrated};
        GetRouteEditorState(route.uniqueId).editorVisible = true;
        StartCalibrationAssistant(route, portChain ? route.outputModifiers[kOutput][0] : route.modifiers[0]);
        // Both editors are drawn inside the same ImGui frame, since the test is about the two of
        // them sharing one popup.
        const auto frame = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 900));
            DrawModifierEditorWindow(route, {}, nullptr, nullptr, {}, {}, true, 1, kNoId);
            DrawPortModifierEditors(route, route.outputs, route.outputModifiers, panels, 2, "ports.direction_output",
                                    "output_modifiers");
            NextFrame();
        };
        const auto assistants = [] {
            std::vector<ImGuiWindow*> shown;
            for (ImGuiWindow* window : GImGui->Windows)
                if (window->WasActive &&
                    std::string(window->Name).find("###calibration_assistant_") != std::string::npos)
                    shown.push_back(window);
            return shown;
        };
        // The first three frames give the popup time to open. The ten after them must each show
        // exactly one, which would fail if each editor opened its own or if the two kept closing
        // each other's.
        for (int i = 0; i < 3; ++i) frame();
        for (int i = 0; i < 10; ++i) {
            frame();
            ASSERT_EQ(assistants().size(), 1u) << "frame " << i;
            EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
        }
        // The title bar's close button.
        const ImGuiWindow* popup = assistants()[0];
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImRect title = popup->TitleBarRect();
        // The button sits at the right end of the title bar, one padding in, and is about one font
        // size wide. With a padding of 4 and a font size of 13 its centre is 4 + 6.5 = 10.5 from
        // the right edge and as far from the top.
        const ImVec2 close(title.Max.x - style.FramePadding.x - ImGui::GetFontSize() / 2,
                           title.Min.y + style.FramePadding.y + ImGui::GetFontSize() / 2);
        ImGuiIO& io = ImGui::GetIO();
        // The close button acts on the release, so this takes one frame more than a click on a
        // section's button: the four frames draw the old input, the hover, the press and the
        // release in turn.
        io.AddMousePosEvent(close.x, close.y);
        frame();
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
        frame();
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
        frame();
        frame();  // each frame draws with the input queued before the previous one
        EXPECT_FALSE(CalibrationAssistantState.open);
        // The popup was still drawn in the frame that closed it. One further frame is needed
        // before its window stops counting as active.
        frame();
        EXPECT_TRUE(assistants().empty());
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    }
    // The assistant's state is shared by the whole program and would otherwise be carried into the
    // next test.
    CalibrationAssistantState = {};
}

// Opening a route's editors (its own chain, with the preview, and an input's and an output's chain,
// one without modifiers yet) and drawing them changes nothing the unsaved marks compare; a real
// edit in the editor does.
TEST_F(ModifierEditorFrames, OpeningTheEditorsLeavesTheRouteSavedAndAnEditMarksIt) {
    constexpr uint64_t kInput = 7;
    constexpr uint64_t kOutput = 8;
    Route route;
    route.name = "Keys";
    route.inputs = {kInput};
    route.outputs = {kOutput};
    for (ModifierType type :
         {ModifierType::VelocityCurve, ModifierType::ControlChangeCurve, ModifierType::AftertouchCurve,
          ModifierType::Transpose, ModifierType::Channel, ModifierType::Scale, ModifierType::LuaScript})
        route.modifiers.push_back(MakeModifier(type, static_cast<uint32_t>(route.modifiers.size() + 1)));
    route.outputModifiers[kOutput] = {MakeModifier(ModifierType::Transpose, 1)};
    // The editors work on the program's own list here, because the unsaved marks are computed from
    // it. The local route stays untouched and later serves as the measure of the original chain.
    Routes = {route};
    // The baseline is taken before any editor is opened, so a change made by merely opening or
    // drawing one shows up as a difference.
    LastSavedConfigurationHash = ComputeConfigurationHash(true);

    RouteEditorState& state = GetRouteEditorState(Routes[0].uniqueId);
    state.editorVisible = true;
    state.modifierPreviewVisible = true;
    state.inputModifierEditors[kInput].editorVisible = true;
    state.outputModifierEditors[kOutput].editorVisible = true;
    // Draws all three chains in one frame, which the fixture's own Draw does not do, and fetches
    // the route from the list each time.
    const auto frame = [&] {
        Route& shown = Routes[0];
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 3900));
        DrawModifierEditorWindow(shown, {}, nullptr, nullptr, {}, {}, true, 1, kNoId);
        DrawPortModifierEditors(shown, shown.inputs, shown.inputModifiers, state.inputModifierEditors, 0,
                                "ports.direction_input", "input_modifiers");
        DrawPortModifierEditors(shown, shown.outputs, shown.outputModifiers, state.outputModifierEditors, 2,
                                "ports.direction_output", "output_modifiers");
        NextFrame();
    };
    for (int i = 0; i < 5; ++i) frame();
    // Two marks are compared, the route's own and that of the whole configuration, as either could
    // be disturbed without the other.
    EXPECT_FALSE(RouteUnsaved(Routes[0], SavedRouteHashes));
    EXPECT_EQ(ComputeConfigurationHash(false), LastSavedConfigurationHash);

    // Remove the route's first modifier with its section's button (the ports' editors closed).
    state.inputModifierEditors[kInput].editorVisible = false;
    state.outputModifierEditors[kOutput].editorVisible = false;
    // The frames let the closed editors' windows become inactive, so their sections drop out of
    // the search below.
    for (int i = 0; i < 4; ++i) frame();
    std::vector<ImGuiWindow*> sections = ChildWindows("ModifierSettingsChild");
    const std::string routeEditor = "###modifier_editor_" + std::to_string(Routes[0].uniqueId);
    // Keeps only sections whose outermost window is the route's own editor. A port editor's name
    // ends in the chain's name, the route's id and the port's id, so it does not match this
    // ending.
    std::erase_if(sections, [&](ImGuiWindow* w) { return !std::string(w->RootWindow->Name).ends_with(routeEditor); });
    ASSERT_EQ(sections.size(), route.modifiers.size());
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 remove = ActionButton(sections[0], 1);
    // The same sequence as the fixture's Click, written out because the frames must come from the
    // local function. The third frame is the one that draws the press.
    io.AddMousePosEvent(remove.x, remove.y);
    frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    frame();
    ASSERT_EQ(Routes[0].modifiers.size(), route.modifiers.size() - 1);
    EXPECT_TRUE(RouteUnsaved(Routes[0], SavedRouteHashes));
    EXPECT_NE(ComputeConfigurationHash(false), LastSavedConfigurationHash);
}

// Stored values the editor shows otherwise (a profile curve without a profile while profiles are
// loaded, values past a knob's range, a minimum above its maximum) stay as stored when the route's
// editor opens: only an edit changes them.
TEST_F(ModifierEditorFrames, OpeningTheEditorKeepsValuesItShowsOtherwise) {
    // The profile list is program state; it is kept here and put back at the end of the test.
    const std::vector<VelocityProfile> loaded = VelocityProfiles;
    // One loaded profile is enough to tempt the editor: a profile curve with no profile chosen
    // could be given number 77 just by being shown.
    VelocityProfiles = {{77, "Soft", "Piano", {{1, 1}, {64, 40}, {127, 127}}}};
    struct Case {
        const char* name;
        ModifierType type;
        // A plain function pointer suffices, since the lambdas in the table capture nothing.
        void (*set)(Modifier&);
    };
    const Case cases[] = {
        {"profile curve without a profile", ModifierType::VelocityCurve,
         [](Modifier& m) { m.curveType = CurveType::Profile; }},
        {"transpose below the knob", ModifierType::Transpose, [](Modifier& m) { m.transpose = -128; }},
        {"channel past 16", ModifierType::Channel, [](Modifier& m) { m.channelOut = 20; }},
        {"ranges from 0, minimum above maximum", ModifierType::VelocityCurve,
         [](Modifier& m) {
             m.minInputVelocity = 0;
             m.minOutputVelocity = 100;
             m.maxOutputVelocity = 20;
         }},
        {"strength past the curve's limit", ModifierType::ControlChangeCurve,
         [](Modifier& m) {
             m.curveType = CurveType::Power;
             m.curveStrength = 50.0;
         }},
    };
    for (const Case& c : cases) {
        Route route;
        route.modifiers = {MakeModifier(c.type, 1)};
        c.set(route.modifiers[0]);
        // The copy is taken after the case's odd value is set, so the comparison is with what was
        // stored and not with a default modifier.
        const Modifier stored = route.modifiers[0];
        const uint64_t hash = HashRoute(route);
        GetRouteEditorState(route.uniqueId).editorVisible = true;
        Settle(route);
        EXPECT_EQ(HashRoute(route), hash) << c.name;
        // The profile and the points are also compared one by one, so a failure in the first case
        // says what was filled in and not just that the hash differs.
        EXPECT_EQ(route.modifiers[0].profileId, stored.profileId) << c.name;
        EXPECT_EQ(route.modifiers[0].curvePoints, stored.curvePoints) << c.name;
    }
    // A reset profile curve takes the first profile, as choosing the type does.
    std::vector<Modifier> chain{MakeModifier(ModifierType::VelocityCurve, 1)};
    chain[0].curveType = CurveType::Profile;
    // Reset keeps the Profile curve type but starts from a fresh modifier, which has no profile
    // yet. It then takes number 77 and its three points, where opening the editor must not.
    ApplyModifierChainEdit(chain, {ModifierChainEditKind::Reset, chain[0].uniqueId});
    EXPECT_EQ(chain[0].profileId, 77u);
    EXPECT_EQ(chain[0].curvePoints, VelocityProfiles[0].points);
    VelocityProfiles = loaded;
}

// The key-mask keyboard of a modifier's filter lights the notes sounding on the editor's route, and
// only those: the drawn frame changes with a note held on this route and not with one on another.
TEST_F(ModifierEditorFrames, KeyMaskKeyboardLightsTheRoutesSoundingNotes) {
    Route route;
    route.modifiers = {MakeModifier(ModifierType::Transpose, 1)};
    GetRouteEditorState(route.uniqueId).editorVisible = true;
    // A hash of every vertex's place and colour of the rendered frame.
    const auto rendered = [&] {
        // Render is called in place of NextFrame because the vertices are needed; it ends the
        // frame itself. They have to be read before the NewFrame below, which makes the draw data
        // invalid.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 3900));
        DrawModifierEditorWindow(route, {}, nullptr, nullptr, {}, {}, true, 1, kNoId);
        ImGui::Render();
        uint64_t hash = 1469598103934665603ull;
        const ImDrawData* data = ImGui::GetDrawData();
        // Positions are counted in quarter pixels, so 10.25 and 10.3 both become 41 and tiny
        // differences do not matter. The colour goes in whole, as a lit key may change nothing
        // else. Each word is mixed in by XOR and then a multiplication, so the order of the
        // vertices counts too.
        for (const ImDrawList* list : data->CmdLists)
            for (const ImDrawVert& vertex : list->VtxBuffer)
                for (const uint32_t word :
                     {static_cast<uint32_t>(vertex.pos.x * 4), static_cast<uint32_t>(vertex.pos.y * 4), vertex.col})
                    hash = (hash ^ word) * 1099511628211ull;
        ImGui::NewFrame();
        return hash;
    };
    // A route id of 0 stands for no held note; otherwise note 60 is held on the given route. Four
    // frames are drawn first and only the fifth is compared, so effects of the change itself have
    // time to settle.
    const auto heldOn = [&](uint64_t routeId) {
        KeyboardHeldNotes.clear();
        if (routeId != 0) KeyboardHeldNotes.push_back({60, 100.0, routeId, 0, true});
        for (int i = 0; i < 4; ++i) (void)rendered();
        return rendered();
    };
    for (int i = 0; i < 8; ++i) (void)rendered();  // auto-sized sections settle
    const uint64_t unlit = heldOn(0);
    // Two unlit frames must give the same hash. Without this, the difference expected next could
    // come from drawing that varies by itself.
    EXPECT_EQ(heldOn(0), unlit);
    EXPECT_NE(heldOn(route.uniqueId), unlit);
    // The next id merely has to differ from the editor's route; no such route needs to exist for
    // the held note to be ignored.
    EXPECT_EQ(heldOn(route.uniqueId + 1), unlit);
    KeyboardHeldNotes.clear();
}

namespace {

// The Lua panel alone in a window; the script field's own child window gives its place.
class LuaPanelFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
        ImGui::GetIO().ConfigInputTrickleEventQueue = false;
    }
    // The id pushed around the panel is the low 32 bits of the modifier's own id. It keeps the
    // widget state of two modifiers apart when they are drawn in turn in the same window.
    void Draw(Modifier& modifier) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 600));
        ImGui::Begin("lua");
        ImGui::PushID(static_cast<int>(static_cast<uint32_t>(modifier.uniqueId)));
        DrawModifierProperties(route_, modifier, true);
        ImGui::PopID();
        ImGui::End();
        NextFrame();
    }
    // Clicks into the script field near its first character and types one character; the last
    // frame drawn is the one that takes the character.
    void TypeAtStart(Modifier& modifier, ImWchar c) {
        // The field's child window must have been drawn before it can be found and aimed at.
        Draw(modifier);
        Draw(modifier);
        const std::vector<ImGuiWindow*> fields = ChildWindows("lua_script");
        // A failed assertion leaves only this helper; the calling test goes on with its own
        // checks.
        ASSERT_FALSE(fields.empty());
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(fields[0]->Pos.x + 2, fields[0]->Pos.y + 2);
        Draw(modifier);
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
        Draw(modifier);
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
        Draw(modifier);
        // The character is queued only after the frame that drew the press, because a text field
        // takes characters only once the click has made it active.
        io.AddInputCharacter(c);
        Draw(modifier);
        Draw(modifier);
    }

    ImGuiFrame frame_;
    Route route_;
};

}  // namespace

TEST_F(LuaPanelFrames, LongScriptWithMultiByteCharacterAtTheOldLimitIsEditedWhole) {
    TemporaryFolder temp;
    ScopedEnvironment environment{"LOCALAPPDATA"};
    ScopedEnvironment::Set("LOCALAPPDATA", temp.Path().c_str());
    // 40 KB of comment lines, with "é" (two bytes) starting at byte 32,767.
    std::string script = "function onNoteOn(n, v, c, i) return n end\n";
    while (script.size() < 32767) script += "-- padding\n";
    // The filler lines are 11 bytes long and overshoot, so the text is cut to exactly 32,766
    // bytes. The newline then takes index 32,766 and the two bytes of the character 32,767 and
    // 32,768, which the assertion below confirms.
    script.resize(32766);
    script += "\n\xC3\xA9";
    while (script.size() < 40000) script += "\n-- more";
    ASSERT_EQ(script.substr(32767, 2), "\xC3\xA9");
    Modifier modifier = MakeModifier(ModifierType::LuaScript, 1);
    modifier.luaScript = script;

    TypeAtStart(modifier, 'x');
    // Exactly one byte more than before. This also keeps the comparison below within bounds, as it
    // walks the whole old script along the new one.
    ASSERT_EQ(modifier.luaScript.size(), script.size() + 1);
    // The place of the typed character is found and not assumed: it is the first position where
    // the two texts differ. Taking that one byte out again must give back the original, which
    // shows that nothing was cut off or altered further along.
    const size_t at = static_cast<size_t>(
        std::mismatch(script.begin(), script.end(), modifier.luaScript.begin()).first - script.begin());
    EXPECT_EQ(modifier.luaScript[at], 'x');
    EXPECT_EQ(std::string(modifier.luaScript).erase(at, 1), script);

    // The edited script then goes through a saved and reloaded preset, so the file format must
    // keep its length and its two-byte character as well.
    std::string error;
    ASSERT_TRUE(SaveModifiersPreset(GetAppDataFolder(), "long", {modifier}, &error)) << error;
    std::vector<Modifier> loaded;
    ASSERT_TRUE(LoadModifiersPreset(GetAppDataFolder(), "long", loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].luaScript, modifier.luaScript);
}

// Follows one script test through its shared state: an edit marks it as waiting and hides the old
// result, and a later draw of the same modifier's panel runs it once enough time has passed.
TEST_F(LuaPanelFrames, ScriptTestRunsOnceAfterTheEditsSettle) {
    Modifier modifier = MakeModifier(ModifierType::LuaScript, 1);
    modifier.luaScript = "function onNoteOn(n, v, c, i) return n + 1 end";
    Modifier other = MakeModifier(ModifierType::LuaScript, 2);
    // A space before the first word leaves the script valid, so the edit starts the waiting time
    // without changing what the script does.
    TypeAtStart(modifier, ' ');
    EXPECT_EQ(LuaTestModifierId, modifier.uniqueId);
    EXPECT_TRUE(LuaTestPending);
    EXPECT_FALSE(LuaTestResultShown);

    // The edit time is moved instead of waiting. An hour ahead makes the elapsed time negative and
    // so too short, however slowly the test runs.
    LuaTestEditTime = std::chrono::steady_clock::now() + std::chrono::hours(1);
    Draw(modifier);
    EXPECT_TRUE(LuaTestPending);  // not yet: within 500 ms of the edit

    // One second ago is past the 500 ms, so from here the test is due and only the choice of panel
    // can hold it back.
    LuaTestEditTime = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    Draw(other);  // another modifier's panel neither runs nor shows the test
    EXPECT_TRUE(LuaTestPending);

    Draw(modifier);
    EXPECT_FALSE(LuaTestPending);
    EXPECT_TRUE(LuaTestResultShown);
    EXPECT_TRUE(LuaTestPassed);
    // The script returns the note plus one, so 61 means that it was given note 60 and that its
    // return value was read back.
    EXPECT_EQ(LuaTestResults.noteOnNote, 61);
}

TEST(ModifierPanels, CurveTypesAllowedPerModifierType) {
    using enum CurveType;
    // The lists are compared in order as well as in content. Control change curves get the six
    // formula shapes; aftertouch adds Custom and Profile after them.
    EXPECT_EQ(AllowedCurveTypes(ModifierType::ControlChangeCurve),
              (std::vector<CurveType>{CompressExpand, Crossfade, Bell, Power, Logarithmic, Sigmoid}));
    EXPECT_EQ(AllowedCurveTypes(ModifierType::AftertouchCurve),
              (std::vector<CurveType>{CompressExpand, Crossfade, Bell, Power, Logarithmic, Sigmoid, Custom, Profile}));
    // Only the count is checked here: the eight types of aftertouch and the three calibration
    // types make 11.
    EXPECT_EQ(AllowedCurveTypes(ModifierType::VelocityCurve).size(), 11u);

    struct Case {
        ModifierType type;
        CurveType stored;
        CurveType shown;
    };
    // A stored type that the modifier does not allow falls back to Power, and so does 42, which no
    // curve type has. Allowed types, even Custom and the calibration ones, stay as they are.
    for (const Case& c : std::vector<Case>{{ModifierType::ControlChangeCurve, Profile, Power},
                                           {ModifierType::ControlChangeCurve, CalibrationStandard, Power},
                                           {ModifierType::AftertouchCurve, CalibrationSimple, Power},
                                           {ModifierType::AftertouchCurve, Custom, Custom},
                                           {ModifierType::VelocityCurve, static_cast<CurveType>(42), Power},
                                           {ModifierType::VelocityCurve, CalibrationAdvanced, CalibrationAdvanced}}) {
        Modifier modifier = MakeModifier(c.type, 1);
        modifier.curveType = c.stored;
        RestrictCurveType(modifier);
        EXPECT_EQ(modifier.curveType, c.shown) << static_cast<int>(c.stored);
    }
}

// Points are kept where they still make sense and replaced by the new type's defaults where they
// do not. In the table, Custom always starts from its defaults, a calibration type does so only
// when coming from Custom or Profile, and a change between calibration types keeps the points.
TEST(ModifierPanels, CurvePointsFollowTheCurveType) {
    using enum CurveType;
    // Two recognisable points, so that kept ones can be told from a default set.
    const std::vector<CurvePoint> marker{{10, 20}, {100, 90}};
    struct Case {
        CurveType from;
        CurveType to;
        std::vector<CurvePoint> points;  // afterwards; empty = the marker points kept
        bool akima;                      // interpolation set to modified Akima
    };
    // The interpolation changes only in the two cases that go from Power, a formula, to a type
    // drawn through points. Neither Bell to Sigmoid nor a change between types that already use
    // points touches it.
    const std::vector<Case> cases{
        {Profile, Custom, DefaultCurvePoints(Custom), false},
        {Custom, CalibrationSimple, DefaultCurvePoints(CalibrationSimple), false},
        {Profile, CalibrationStandard, DefaultCurvePoints(CalibrationStandard), false},
        {Power, CalibrationStandard, {}, true},
        {Power, Custom, DefaultCurvePoints(Custom), true},
        {Bell, Sigmoid, {}, false},
        {CalibrationStandard, CalibrationAdvanced, {}, false},
    };
    for (const Case& c : cases) {
        Modifier modifier = MakeModifier(ModifierType::VelocityCurve, 1);
        modifier.curveType = c.from;
        modifier.curvePoints = marker;
        // Set to Linear so that a switch to modified Akima is visible.
        modifier.calibrationInterpolation = CurveInterpolation::Linear;
        ChangeCurveType(modifier, c.to);
        EXPECT_EQ(modifier.curveType, c.to);
        // An empty list in the table means the marker is expected, which works only as long as no
        // default set named there is empty.
        EXPECT_EQ(modifier.curvePoints, c.points.empty() ? marker : c.points)
            << static_cast<int>(c.from) << "->" << static_cast<int>(c.to);
        EXPECT_EQ(modifier.calibrationInterpolation,
                  c.akima ? CurveInterpolation::ModifiedAkima : CurveInterpolation::Linear);
    }
}

TEST(ModifierPanels, InterpolationIndexAndProfileCategory) {
    EXPECT_EQ(InterpolationIndex(CurveInterpolation::Linear), 0);
    EXPECT_EQ(InterpolationIndex(CurveInterpolation::ModifiedAkima), 1);
    EXPECT_EQ(InterpolationIndex(CurveInterpolation::MonotoneCubic), 2);
    EXPECT_EQ(InterpolationIndex(CurveInterpolation::Step), 3);
    // A value outside the four known ones shows as index 1, the place of modified Akima, so the
    // selection always has a valid entry.
    EXPECT_EQ(InterpolationIndex(static_cast<CurveInterpolation>(9)), 1);
    // Index to interpolation and back must agree for each of the four entries, or choosing one in
    // the list would show another.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(InterpolationIndex(InterpolationOfIndex(i)), i);

    VelocityProfile profile;
    profile.category = "Odd Category+";
    EXPECT_EQ(ProfileCategoryLabel(profile), "Odd Category+");  // no translation: as it is
}

TEST(ModifierPanels, ProfilePickerGroupsByTranslatedCategoryAndNamesAMissingProfile) {
    const ScopedStringTable texts;  // other tests read the keys themselves
    ASSERT_TRUE(SetLanguage("de-DE"));
    VelocityProfile soft, hard, odd;
    soft.id = 11;
    soft.name = "Soft";
    soft.category = "Dynamics";
    hard.id = 12;
    hard.name = "Hard";
    hard.category = "Dynamics";
    odd.id = 13;
    odd.name = "Odd";
    odd.category = "Odd Category+";
    const std::vector<VelocityProfile> profiles{soft, hard, odd};
    const std::vector<FilteredPopupItem> items = BuildProfileItems(profiles);
    ASSERT_EQ(items.size(), 3u);
    const std::string dynamics = Tr("modifier.profile_category.dynamics");
    // Guards the group check below: if the German texts were not loaded, the label could fall back
    // to the category's own name and the comparison would prove little.
    EXPECT_NE(dynamics, "Dynamics");
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].label, profiles[i].name);
        // An item's value is the profile's place in the list and not its id, so the profile with
        // id 11 has value 0.
        EXPECT_EQ(items[i].value, i);
        EXPECT_EQ(items[i].group, i < 2 ? dynamics : std::string("Odd Category+"));
    }
    EXPECT_EQ(ProfilePickerLabel(profiles, 12), "Hard");
    // An id that is not in the list, like any id with an empty list, gives the prompt to choose a
    // profile instead of an empty label.
    EXPECT_EQ(ProfilePickerLabel(profiles, 99), Tr("modifier.select_profile"));
    EXPECT_EQ(ProfilePickerLabel({}, 0), Tr("modifier.select_profile"));
}

TEST(ModifierPresets, ChainRoundTripKeepsEveryPanel) {
    TemporaryFolder temp;
    ScopedEnvironment environment{"LOCALAPPDATA"};
    ScopedEnvironment::Set("LOCALAPPDATA", temp.Path().c_str());
    // One modifier for each of three panels, each with a value of its own, so a field that is lost
    // or lands on the wrong modifier shows up after loading.
    std::vector<Modifier> chain{MakeModifier(ModifierType::Transpose, 1), MakeModifier(ModifierType::Channel, 2),
                                MakeModifier(ModifierType::LuaScript, 3)};
    chain[0].transpose = 12;
    chain[1].channelOut = 4;
    chain[2].luaScript = "function onNoteOn(n, v, c, i) return n + 1 end";
    std::string error;
    ASSERT_TRUE(SaveModifiersPreset(GetAppDataFolder(), "three", chain, &error)) << error;
    std::vector<Modifier> loaded;
    ASSERT_TRUE(LoadModifiersPreset(GetAppDataFolder(), "three", loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].type, ModifierType::Transpose);
    EXPECT_EQ(loaded[0].transpose, 12);
    EXPECT_EQ(loaded[1].type, ModifierType::Channel);
    EXPECT_EQ(loaded[1].channelOut, 4);
    EXPECT_EQ(loaded[2].type, ModifierType::LuaScript);
    EXPECT_EQ(loaded[2].luaScript, chain[2].luaScript);
    // Numbers are part of the preset and must come back as saved; the ids are not compared.
    EXPECT_EQ(NumbersOf(loaded), NumbersOf(chain));
}
