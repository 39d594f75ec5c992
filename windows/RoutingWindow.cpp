/*
 * Draws the routing window, with a toolbar, a name filter and a table of routes, and holds the
 * helpers that count, filter, rename, copy and reorder routes. DrawRoutingWindow refreshes stale
 * presets, then draws the toolbar, which may change Routes directly, and then the table.
 * DrawRoutesTable measures the columns over the whole list, collects the indices that pass the
 * filters and draws the rows in view. A row's list change is recorded in a RouteListEdit and
 * applied after the table has ended. The filter switches live in CurrentEditorState; the filter
 * text and the running rename are globals.
 */
#include "windows/RoutingWindow.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/runtime/UiRings.h"
#include "formats/EditorState.h"
#include "imgui_stdlib.h"
#include "services/Services.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/FilterOptions.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/SavePresetPopup.h"
#include "ui/SectionHeader.h"
#include "ui/SelectionPopup.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/DefaultLayout.h"
#include "windows/ModifierEditor.h"
#include "windows/RoutesDialogs.h"

std::string RoutesFilterText;
// One rename at a time for the whole table; a routeId of -1 means that none is running.
RouteRenameState RouteRename;

namespace {

constexpr uint64_t kActivityFadeMs = 500;

struct RoutingGlyphSet {
    std::string routing = IconText(0xF4D7);
    std::string input = IconText(0xF090);
    std::string output = IconText(0xF08B);
    std::string modifiers = IconText(0xF1DE);
    std::string processors = IconText(0xF2DB);
    std::string warning = IconText(0xF071);
    std::string error = IconText(0xF057);
    std::string info = IconText(0xF05A);
    std::string save = IconText(0xF0C7);
    std::string folder = IconText(0xF07B);
    std::string add = IconText(0xF055);
    std::string initialize = IconText(0xF0E2);
    std::string edit = IconText(0xF044);
    std::string duplicate = IconText(0xF24D);
    std::string remove = IconText(0xF1F8);
    std::string up = IconText(0xF0AA);
    std::string down = IconText(0xF0AB);
};

const RoutingGlyphSet& RoutingGlyphs() {
    // Built on first use, so IconText doesn't run for it during static initialisation, and then
    // kept, so the c_str() pointers handed out stay valid.
    static const RoutingGlyphSet glyphs;
    return glyphs;
}

char LowerAscii(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

uint64_t ActiveRouteModifiers(const Route& route) {
    // The route's own switch overrides its modifiers: with modifiersActive off the count is 0
    // however many are active. Port modifiers are counted apart, by CountActivePortModifiers,
    // without regard to this switch.
    return route.modifiersActive ? CountActiveModifiers(route.modifiers) : 0;
}

void OpenPresetsFolder() {
    const std::filesystem::path folder = GetAppDataFolder() / "presets";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!folder.empty()) (void)OpenWithShell(folder.string());
}

void DrawRoutingToolbar() {
    const ImGuiStyle& style = ImGui::GetStyle();
    (void)DrawRoutingRoutesPresetPicker();
    ImGui::SameLine(0, style.ItemSpacing.x);

    // OpenPopup and the popup's draw call must use the same string at the same level of the ID
    // stack, so both stay outside the PushID further down.
    const std::string saveId = std::string(Tr("popup.save_routes")) + "###save_routes";
    if (DrawKnobButton(Captioned("routing.save_preset_label", "save_routes_preset").c_str(),
                       RoutingGlyphs().save.c_str(), KnobSize::Small)) {
        if (RoutesPresetName[0] == '\0') CopyToNameBuffer(RoutesPresetName, Tr("routing.default_preset_name"));
        ImGui::OpenPopup(saveId.c_str());
    }
    Tooltip("routing.save_preset_tooltip");
    DrawRoutingSaveRoutesPopup(saveId.c_str());
    ImGui::SameLine(0, style.ItemSpacing.x);

    ImGui::PushID("route_presets_folder");
    if (DrawKnobButton(Captioned("routing.open_folder_label", "open_folder").c_str(), RoutingGlyphs().folder.c_str(),
                       KnobSize::Small))
        OpenPresetsFolder();
    Tooltip("routing.open_presets_folder");
    ImGui::PopID();
    ImGui::SameLine(0, style.ItemSpacing.x);

    if (DrawKnobButton(Captioned("routing.add_route_label", "add_route").c_str(), RoutingGlyphs().add.c_str(),
                       KnobSize::Small)) {
        Route route;
        route.name = Tr("routing.new_route_name");
        Routes.push_back(std::move(route));
    }
    Tooltip("routing.add_route");
    ImGui::SameLine(0, style.ItemSpacing.x);

    if (DrawKnobButton(Captioned("routing.initialize_label", "initialize_routes").c_str(),
                       RoutingGlyphs().initialize.c_str(), KnobSize::Small))
        Routes.clear();
    Tooltip("routing.initialize_routes_tooltip");
    ImGui::SameLine(0, style.ItemSpacing.x);

    const std::vector<FilterOption> options = {
        {"routing.filter_enabled_only", &CurrentEditorState.showEnabledRoutesOnly, false},
        {"routing.filter_modifiers", &CurrentEditorState.showRoutesWithModifiersOnly, false},
        {"routing.filter_processors", &CurrentEditorState.showRoutesWithProcessorsOnly, false},
    };
    DrawFilterOptions("routes_filter", options);
}

struct ColumnMaxima {
    uint64_t inputs = 0;
    uint64_t outputs = 0;
    uint64_t routeModifiers = 0;
    uint64_t inputModifiers = 0;
    uint64_t outputModifiers = 0;
    uint64_t processors = 0;
    bool warnings = false;  // some route shows a warning badge
};

ColumnMaxima TakeMaxima(const RouteList& routes) {
    ColumnMaxima m;
    for (const Route& route : routes) {
        m.inputs = std::max<uint64_t>(m.inputs, route.inputs.size());
        m.outputs = std::max<uint64_t>(m.outputs, route.outputs.size());
        m.routeModifiers = std::max(m.routeModifiers, ActiveRouteModifiers(route));
        m.inputModifiers = std::max(m.inputModifiers, CountActivePortModifiers(route.inputs, route.inputModifiers));
        m.outputModifiers = std::max(m.outputModifiers, CountActivePortModifiers(route.outputs, route.outputModifiers));
        m.processors = std::max<uint64_t>(m.processors, route.processors.size());
        if (!m.warnings) m.warnings = !CollectRouteWarnings(route).empty();
    }
    return m;
}

// The fixed columns' widths (index 1, the route column, stretches and is 0 here).
struct ColumnWidths {
    float width[6] = {};
    float Sum() const {
        float sum = 0.0f;
        for (const float w : width) sum += w;
        return sum;
    }
};

// The order is the column order: SetupColumns, MeasureColumns and the cells in DrawRouteRow all go
// by the same index.
constexpr const char* kColumnKeys[6] = {"routing.activity", "routing.route",    "routing.sources",
                                        "routing.modules",  "routing.warnings", "common.controls"};

// Takes the figures of the whole list, not just of the rows in view, so the columns keep their
// widths while the table is scrolled or filtered.
ColumnWidths MeasureColumns(const ColumnMaxima& m) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float f = ImGui::GetFontSize();
    const float frame = ImGui::GetFrameHeight();
    // By column index. The modules cell has two lines of badges, so the wider line counts: lines
    // of 90 and 110 pixels give 110 plus one spacing. The controls cell has two lines of three
    // buttons, hence three frame heights and two gaps.
    const float content[6] = {
        frame,
        0.0f,
        std::ceil(ImGui::CalcTextSize(RoutingGlyphs().input.c_str()).x) + NumberTextWidth(m.inputs) +
            std::ceil(ImGui::CalcTextSize(RoutingGlyphs().output.c_str()).x) + NumberTextWidth(m.outputs) +
            2.0f * style.ItemInnerSpacing.x + style.ItemSpacing.x + 16.0f * f / 16.0f,
        std::max(IconCountTextWidth(RoutingGlyphs().processors.c_str(), std::to_string(m.processors)) +
                     IconCountTextWidth(RoutingGlyphs().output.c_str(), std::to_string(m.outputModifiers)),
                 IconCountTextWidth(RoutingGlyphs().modifiers.c_str(), std::to_string(m.routeModifiers)) +
                     IconCountTextWidth(RoutingGlyphs().input.c_str(), std::to_string(m.inputModifiers))) +
            style.ItemSpacing.x,
        // Room for a badge only while some route shows one: an empty column would push the route
        // names out of a window of the default width.
        m.warnings ? IconCountTextWidth(RoutingGlyphs().warning.c_str(), Tr("routing.unavailable_ports")) : 0.0f,
        3.0f * frame + 2.0f * style.ItemSpacing.x,
    };
    // The table pads every cell by CellPadding on both sides itself: a width that held the padding
    // too would pad each column twice.
    ColumnWidths widths;
    for (int i = 0; i < 6; ++i) {
        if (i == 1) continue;
        // A caption wider than the content wins: content 24 and a caption of 58.3 give 59. The
        // route column is skipped and stays 0, which keeps it out of Sum().
        widths.width[i] = std::max(content[i], std::ceil(ImGui::CalcTextSize(Tr(kColumnKeys[i])).x));
    }
    return widths;
}

void SetupColumns(const ColumnWidths& widths) {
    for (int i = 0; i < 6; ++i) {
        if (i == 1)
            ImGui::TableSetupColumn(Tr(kColumnKeys[i]), ImGuiTableColumnFlags_WidthStretch, 0.0f);
        else
            ImGui::TableSetupColumn(Tr(kColumnKeys[i]), ImGuiTableColumnFlags_WidthFixed, widths.width[i]);
    }
}

void DrawNameCell(Route& route, bool unsaved) {
    if (RouteRename.routeId == static_cast<int64_t>(route.uniqueId)) {
        // Focus is requested for one frame; asking again in later frames would pull it back, and
        // the field could not lose it.
        if (RouteRename.focusPending) {
            ImGui::SetKeyboardFocusHere();
            RouteRename.focusPending = false;
        }
        ImGui::SetNextItemWidth(-1);
        const bool enter = ImGui::InputText("##route_name", &RouteRename.text, ImGuiInputTextFlags_EnterReturnsTrue);
        // Remembered across frames, because the frame in which the field loses focus need not be
        // one in which the text changed.
        if (ImGui::IsItemEdited()) RouteRename.edited = true;
        Tooltip("routing.rename_route");
        const bool deactivated = ImGui::IsItemDeactivated();
        // Escape itself ends the editing of an ImGui text field, so the field may have lost focus
        // by the time of this test; deactivated covers that case.
        const bool escape = ImGui::IsKeyPressed(ImGuiKey_Escape, true) && (ImGui::IsItemFocused() || deactivated);
        (void)FinishRouteRename(RouteRename, route, escape, enter, deactivated);
        return;
    }
    std::string label = route.name;
    if (unsaved) label += "*";
    ImGui::AlignTextToFramePadding();
    const std::string shown = ElideText(label, ImGui::GetContentRegionAvail().x);
    ImGui::TextUnformatted(shown.c_str());
    ReportDrawnArea("##route_name_text", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), shown);
    if (ImGui::IsItemHovered()) {
        if (shown == label)
            ImGui::SetTooltip("%s", Tr("routing.rename_route_inline"));
        else
            ImGui::SetTooltip("%s\n%s", label.c_str(), Tr("routing.rename_route_inline"));
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) StartRouteRename(RouteRename, route);
    }
}

// Fills one of three cells: 0 has the port counts, 1 the modifiers and processors, any other value
// the warnings.
void DrawBadges(const Route& route, const std::vector<RouteWarning>& warnings, int cell) {
    const ImVec4* p = ThemePalette.data();
    if (cell == 0) {
        DrawBadge(RoutingGlyphs().input.c_str(), std::to_string(route.inputs.size()), p[Success],
                  "routing.inputs_tooltip");
        ImGui::SameLine();
        DrawBadge(RoutingGlyphs().output.c_str(), std::to_string(route.outputs.size()), p[Info],
                  "routing.outputs_tooltip");
        return;
    }
    if (cell == 1) {
        const uint64_t routeModifiers = ActiveRouteModifiers(route);
        const uint64_t inputModifiers = CountActivePortModifiers(route.inputs, route.inputModifiers);
        const uint64_t outputModifiers = CountActivePortModifiers(route.outputs, route.outputModifiers);
        // The processor badge counts all processors and lets the colour tell whether one is
        // active: three inactive ones show 3 in the Warning colour. The modifier badges count
        // active ones only.
        const bool anyProcessorActive =
            std::any_of(route.processors.begin(), route.processors.end(),
                        [](const Korvane::Processor& processor) { return processor.active; });
        DrawBadge(RoutingGlyphs().modifiers.c_str(), std::to_string(routeModifiers),
                  routeModifiers == 0 ? p[Warning] : p[Accent], "routing.active_route_modifiers");
        ImGui::SameLine();
        DrawBadge(RoutingGlyphs().input.c_str(), std::to_string(inputModifiers),
                  inputModifiers == 0 ? p[Success] : p[Accent], "routing.active_input_modifiers");
        // No SameLine before this badge: it starts the cell's second line, as MeasureColumns
        // assumes.
        DrawBadge(RoutingGlyphs().output.c_str(), std::to_string(outputModifiers),
                  outputModifiers == 0 ? p[Info] : p[Accent], "routing.active_output_modifiers");
        ImGui::SameLine();
        DrawBadge(RoutingGlyphs().processors.c_str(), std::to_string(route.processors.size()),
                  anyProcessorActive ? p[Accent] : p[Warning], "routing.processors_tooltip");
        return;
    }
    bool first = true;
    for (const RouteWarning& warning : warnings) {
        if (!first) ImGui::SameLine();
        first = false;
        const char* icon = warning.kind == 1   ? RoutingGlyphs().warning.c_str()
                           : warning.kind == 2 ? RoutingGlyphs().error.c_str()
                                               : RoutingGlyphs().info.c_str();
        const ImVec4 color = warning.kind == 1 ? p[Warning] : warning.kind == 2 ? p[Error] : p[Info];
        DrawBadge(icon, warning.text, color, warning.tooltip);
    }
}

// The row's controls; a list change is only recorded in edit.
void DrawRouteControlsCell(Route& route, RouteEditorState& state, size_t position, size_t count, RouteListEdit& edit) {
    (void)DrawKnobToggle("##enabled", route.enabled, KnobSize::Inline, 0.0f, true);
    Tooltip("routing.enable_route");
    ImGui::SameLine();
    KnobButtonLook editLook;
    editLook.highlighted = state.configurationVisible;
    if (DrawKnobButton("##edit_route", RoutingGlyphs().edit.c_str(), KnobSize::Inline, editLook))
        state.configurationVisible = !state.configurationVisible;
    Tooltip("routing.edit_route");
    ImGui::SameLine();
    if (DrawKnobButton("##duplicate_route", RoutingGlyphs().duplicate.c_str(), KnobSize::Inline))
        edit = {RouteListEditKind::Duplicate, route.uniqueId};
    Tooltip("routing.duplicate_route");

    if (DrawKnobButton("##remove_route", RoutingGlyphs().remove.c_str(), KnobSize::Inline))
        edit = {RouteListEditKind::Remove, route.uniqueId};
    Tooltip("routing.remove_route");
    ImGui::SameLine();
    // position counts from 1 in the full list, so 1 is the first route and count the last; those
    // two can't move further.
    ImGui::BeginDisabled(position == 1);
    if (DrawKnobButton("##move_route_up", RoutingGlyphs().up.c_str(), KnobSize::Inline))
        edit = {RouteListEditKind::MoveUp, route.uniqueId};
    ImGui::EndDisabled();
    ImGui::SetItemTooltip("%s", Tr("routing.move_up"));
    ImGui::SameLine();
    ImGui::BeginDisabled(position == count);
    if (DrawKnobButton("##move_route_down", RoutingGlyphs().down.c_str(), KnobSize::Inline))
        edit = {RouteListEditKind::MoveDown, route.uniqueId};
    ImGui::EndDisabled();
    ImGui::SetItemTooltip("%s", Tr("routing.move_down"));
}

void DrawRouteRow(Route& route, size_t position, size_t count, const RouteEntryUiStateMap* uiStates,
                  RouteListEdit& edit) {
    const std::vector<RouteWarning> warnings = CollectRouteWarnings(route);
    // 0 means no activity known, which ActivityFadeColor shows as fully faded. It stays 0 when
    // there is no state map or the route isn't in it.
    uint64_t lastActivity = 0;
    if (uiStates != nullptr) {
        const auto found = uiStates->find(route.uniqueId);
        if (found != uiStates->end()) lastActivity = found->second.lastActivityMs;
    }
    RouteEditorState& state = GetRouteEditorState(route.uniqueId);
    // Rows use the same widget labels, so the route's ID keeps them apart and follows the route
    // when it moves in the list.
    ImGui::PushID(static_cast<int>(route.uniqueId));
    ImGui::TableNextRow();

    ImGui::TableNextColumn();
    // Drawn as a button for its look; its click is ignored.
    KnobButtonLook activity;
    activity.iconColor = ActivityFadeColor(lastActivity, kActivityFadeMs);
    activity.useIconColor = true;
    (void)DrawKnobButton("##activity_indicator", RoutingGlyphs().routing.c_str(), KnobSize::Inline, activity);
    Tooltip("routing.activity_tooltip");

    ImGui::TableNextColumn();
    DrawNameCell(route, RouteUnsaved(route, SavedRouteHashes));
    ImGui::TableNextColumn();
    DrawBadges(route, warnings, 0);
    ImGui::TableNextColumn();
    DrawBadges(route, warnings, 1);
    ImGui::TableNextColumn();
    DrawBadges(route, warnings, 2);
    ImGui::TableNextColumn();
    DrawRouteControlsCell(route, state, position, count, edit);
    ImGui::PopID();
}

void DrawRoutesTable() {
    const ColumnWidths widths = MeasureColumns(TakeMaxima(Routes));
    // The route names keep room to be read: a window too narrow for it scrolls sideways instead of
    // squeezing the only stretching column to nothing (long captions of some languages).
    // The table pads every cell on both sides (and the outer edges) besides the widths given.
    const float padding = 2.0f * ImGui::GetStyle().CellPadding.x;
    // Six cells and the outer edges make seven paddings, and the route name gets three font sizes.
    // With widths of 340 in sum, a cell padding of 4 and font size 16 this is 340 + 56 + 6 + 48 =
    // 450.
    const float minimum = widths.Sum() + 7.0f * padding + 6.0f + 3.0f * ImGui::GetFontSize();
    // With 400 pixels available, a minimum of 450 gives a table 450 wide that scrolls; with 600
    // available 0 is passed, which lets the table take the space there is.
    const float outerWidth = minimum > ImGui::GetContentRegionAvail().x ? minimum : 0.0f;
    if (!BeginStyledTable("Routing", 6,
                          ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_PadOuterX,
                          outerWidth))
        return;
    SetupColumns(widths);
    DrawTableHeaderRow();

    const RouteTableFilter filter{RoutesFilterText, CurrentEditorState.showEnabledRoutesOnly,
                                  CurrentEditorState.showRoutesWithModifiersOnly,
                                  CurrentEditorState.showRoutesWithProcessorsOnly};
    // Indices of the shown routes; kept between frames so a long list allocates nothing per frame.
    static std::vector<size_t> shown;
    shown.clear();
    for (size_t i = 0; i < Routes.size(); ++i)
        if (RouteShownInTable(Routes[i], filter)) shown.push_back(i);

    // The shared pointer keeps this map alive until the rows are drawn, even if it is replaced
    // meanwhile. It may be null.
    const std::shared_ptr<const RouteEntryUiStateMap> uiStates = GetRouteEntryUiStates();
    // Filled by a click in a row and applied after EndTable: inserting or erasing inside the loop
    // would upset the indices in shown and the references the row holds.
    RouteListEdit edit;
    // The clipper submits the rows in view and skips the others. It assumes equal row heights,
    // which the two lines of the modules and controls cells provide.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(shown.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const size_t index = shown[static_cast<size_t>(row)];
            // Positions refer to Routes and not to the shown rows. With shown = {0, 4} the second
            // row is position 5, and moving it up swaps it with index 3, shown or not.
            DrawRouteRow(Routes[index], index + 1, Routes.size(), uiStates.get(), edit);
        }
    }
    ImGui::EndTable();
    ImGui::PopStyleColor(1);
    (void)ApplyRouteListEdit(Routes, edit);
}

}  // namespace

void StartRouteRename(RouteRenameState& state, const Route& route) {
    state.routeId = static_cast<int64_t>(route.uniqueId);
    state.text = route.name;
    state.focusPending = true;
    state.edited = false;
}

// Called in each frame of a rename with what the text field reported; returns true when the
// route's name has changed. With nothing reported the rename goes on.
bool FinishRouteRename(RouteRenameState& state, Route& route, bool escape, bool enter, bool deactivated) {
    // Escape comes first because it also deactivates the field, which would otherwise commit an
    // edited text.
    if (escape) {
        state.routeId = -1;
        return false;
    }
    if (!enter && !deactivated) return false;
    // Enter commits; losing focus commits if something was typed. An untouched field thus can't
    // write its old copy over a name that was changed elsewhere during the rename.
    const bool commit = enter || state.edited;
    state.routeId = -1;
    if (!commit || route.name == state.text) return false;
    route.name = state.text;
    return true;
}

// Blends from Success to Error with the share of the duration that has passed. Last activity 1000,
// now 1250 and duration 500 give t = 0.5, halfway; from 1500 on the colour stays at Error.
ImVec4 ActivityFadeColor(uint64_t lastActivityMs, uint64_t durationMs, uint64_t nowMs) {
    // The subtraction is unsigned, so a time stamp ahead of nowMs has to be caught or it would
    // wrap to a huge elapsed time.
    const uint64_t elapsed = nowMs > lastActivityMs ? nowMs - lastActivityMs : 0;
    const double duration = durationMs == 0 ? 1.0 : static_cast<double>(durationMs);
    const float t = lastActivityMs == 0 ? 1.0f : static_cast<float>(std::clamp(elapsed / duration, 0.0, 1.0));
    const ImVec4 a = ThemePalette[Success];
    const ImVec4 b = ThemePalette[Error];
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

ImVec4 ActivityFadeColor(uint64_t lastActivityMs, uint64_t durationMs) {
    return ActivityFadeColor(lastActivityMs, durationMs, SteadyClockMs());
}

float NumberTextWidth(uint64_t n) {
    // The largest 64-bit value has 20 digits, so with the terminator at most 21 of the 24 bytes
    // are used.
    char text[24];
    const int length = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
    return std::ceil(ImGui::CalcTextSize(text, text + length).x);
}

float IconCountTextWidth(const char* icon, std::string_view text) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // A string_view needn't end in a null byte, so both ends are passed. With text 17.2, icon 14,
    // inner spacing 4 and font size 16 the result is 18 + 14 + 4 + 10 = 46.
    return std::ceil(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x) +
           std::ceil(ImGui::CalcTextSize(icon).x) + style.ItemInnerSpacing.x + 10.0f * ImGui::GetFontSize() / 16.0f;
}

uint64_t CountActiveModifiers(const std::vector<Korvane::Modifier>& modifiers) {
    return static_cast<uint64_t>(std::count_if(modifiers.begin(), modifiers.end(),
                                               [](const Korvane::Modifier& modifier) { return modifier.active; }));
}

uint64_t CountActivePortModifiers(const std::vector<uint64_t>& portIds, const PortModifierMap& portModifiers) {
    uint64_t count = 0;
    // Goes through the port IDs and not the map, so modifiers stored for a port the route doesn't
    // list are left out. Ports {3, 5} with two active modifiers on 3 and one on 9 give 2.
    for (const uint64_t id : portIds) {
        const auto found = portModifiers.find(id);
        if (found != portModifiers.end()) count += CountActiveModifiers(found->second);
    }
    return count;
}

std::vector<RouteWarning> CollectRouteWarnings(const Route& route, const PortList& ports) {
    auto unavailable = [&](uint64_t id) {
        const Port* port = FindPort(ports, id);
        // A port missing from the list counts like one that is present but not available.
        return port == nullptr || !port->available;
    };
    const bool any = std::any_of(route.inputs.begin(), route.inputs.end(), unavailable) ||
                     std::any_of(route.outputs.begin(), route.outputs.end(), unavailable);
    if (!any) return {};
    return {RouteWarning{1, Tr("routing.unavailable_ports"), "routing.unavailable_ports_tooltip"}};
}

std::vector<RouteWarning> CollectRouteWarnings(const Route& route) { return CollectRouteWarnings(route, Ports); }

bool RouteNameMatches(std::string_view name, std::string_view filter) {
    if (filter.empty()) return true;
    if (name.size() < filter.size()) return false;
    // Tries the filter at each start where it still fits. "as" in "Bass" fails at 0, where b
    // differs from a, and matches at 1.
    for (size_t start = 0; start + filter.size() <= name.size(); ++start) {
        size_t i = 0;
        while (i < filter.size() && LowerAscii(name[start + i]) == LowerAscii(filter[i])) ++i;
        if (i == filter.size()) return true;
    }
    return false;
}

bool RouteShownInTable(const Route& route, const RouteTableFilter& filter) {
    if (!RouteNameMatches(route.name, filter.nameFilter)) return false;
    if (filter.enabledOnly && !route.enabled) return false;
    // Active modifiers count, on the route or on its ports; a route whose modifiers are all off is
    // hidden.
    if (filter.withModifiersOnly && ActiveRouteModifiers(route) +
                                            CountActivePortModifiers(route.inputs, route.inputModifiers) +
                                            CountActivePortModifiers(route.outputs, route.outputModifiers) ==
                                        0)
        return false;
    // Here mere presence is enough, whether or not a processor is active.
    if (filter.withProcessorsOnly && route.processors.empty()) return false;
    return true;
}

bool RouteUnsaved(const Route& route, const std::unordered_map<uint64_t, uint64_t>& savedHashes) {
    const auto found = savedHashes.find(route.uniqueId);
    // A route without a stored hash counts as unsaved. Since hashes of the contents are compared,
    // taking an edit back clears the mark again.
    return found == savedHashes.end() || found->second != HashRoute(route);
}

Route DuplicateRoute(const Route& route) {
    Route copy = route;
    // Rename, editor state, activity and saved hash are all looked up by route ID, so the copy
    // needs its own or it would share them with the source.
    copy.uniqueId = NextUniqueIdUnlocked();
    copy.name = TrFormat("routing.duplicate_name", route.name);
    for (Korvane::Modifier& modifier : copy.modifiers) modifier.uniqueId = NextUniqueIdUnlocked();
    // The list holds pointers because a list of maps would hold copies, and the new IDs would be
    // lost with them.
    for (PortModifierMap* map : {&copy.inputModifiers, &copy.outputModifiers})
        for (auto& [port, chain] : *map)
            for (Korvane::Modifier& modifier : chain) modifier.uniqueId = NextUniqueIdUnlocked();
    return copy;
}

// Returns true when the list changed. The route is found by ID; an ID no longer in the list leaves
// everything as it is.
bool ApplyRouteListEdit(RouteList& routes, const RouteListEdit& edit) {
    if (edit.kind == RouteListEditKind::None) return false;
    const auto found =
        std::find_if(routes.begin(), routes.end(), [&](const Route& route) { return route.uniqueId == edit.routeId; });
    if (found == routes.end()) return false;
    const size_t index = static_cast<size_t>(found - routes.begin());
    switch (edit.kind) {
        case RouteListEditKind::Duplicate: {
            // The copy is complete before insert moves the elements. Duplicating A in [A, B] gives
            // [A, copy, B].
            Route copy = DuplicateRoute(routes[index]);
            routes.insert(routes.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(copy));
            return true;
        }
        case RouteListEditKind::Remove:
            routes.erase(routes.begin() + static_cast<std::ptrdiff_t>(index));
            return true;
        case RouteListEditKind::MoveUp:
            if (index == 0) return false;
            std::swap(routes[index], routes[index - 1]);
            return true;
        case RouteListEditKind::MoveDown:
            if (index + 1 >= routes.size()) return false;
            std::swap(routes[index], routes[index + 1]);
            return true;
        case RouteListEditKind::None:
            break;
    }
    return false;
}

void DrawRoutingWindow(uint64_t configurationHash) {
    if (!CurrentEditorState.routingVisible) return;
    std::string title = RoutingGlyphs().routing + "  " + Tr("window.routing");
    if (configurationHash != LastSavedConfigurationHash) title += "*";
    // ImGui takes the window's ID from ### on, so the asterisk and the language can change without
    // making it a new window.
    title += "###routing";
    SetNextWindowDefaultPlacement(LayoutPart::Main, title);
    const bool open = ImGui::Begin(title.c_str(), &CurrentEditorState.routingVisible);
    // Undo and Redo act on the routes history while the routes are what the user works on.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) FocusedVstInstanceId.clear();
    if (open) {
        DrawTitleBarHelpIcon("window.routing_help");
        // Comes before the toolbar so that its picker gets current items. RefreshRoutesPresetList
        // clears its own flag, and this window's is cleared here. A hidden or collapsed window
        // doesn't refresh.
        if (RoutingPresetListStale || RoutesPresetListStale) {
            RefreshRoutesPresetList();
            RoutingPresetListStale = false;
        }
        DrawRoutingToolbar();
        DrawSpacedSeparator();
        if (DrawSectionHeader("routes_section_header", RoutingGlyphs().routing.c_str(), Tr("window.routing"), true)) {
            ImGui::SetNextItemWidth(-1);
            ImGui::InputTextWithHint("##routes_filter", Tr("common.filter"), &RoutesFilterText);
            ImGui::BeginChild("RoutesTableChild", ImVec2(0, 0), ImGuiChildFlags_AlwaysUseWindowPadding,
                              ImGuiWindowFlags_HorizontalScrollbar);
            if (Routes.empty())
                DrawCallout("routing.no_routes_available", false);
            else
                DrawRoutesTable();
            ImGui::EndChild();
        }
    }
    // Must follow Begin even when it returned false for a collapsed window.
    ImGui::End();
}
