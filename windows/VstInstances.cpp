/*
 * Lists the running plug-in instances and edits the chain of an instance through a session that
 * holds it as a route. Opening a session reads the reported JSON lists into the route and keeps
 * their serialized text as the baseline. On later frames UpdateVstInstanceEditors takes in newer
 * reports, draws the session's windows on the route, serializes the result and hands that text to
 * the undo history; a difference from the baseline goes out as a command with a higher revision.
 * The sync comes before the drawing, so a newer report is loaded before the frame's own edits make
 * the chain count as pending.
 */
#include "windows/VstInstances.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "engine/shaping/BuildVersion.h"
#include "formats/BridgePaths.h"
#include "formats/EditorState.h"
#include "formats/RecordJson.h"
#include "imgui.h"
#include "services/Log.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/SectionHeader.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/DefaultLayout.h"
#include "windows/ModifierEditor.h"
#include "windows/ProcessorEditor.h"
#include "windows/RouteConfiguration.h"
#include "windows/RoutingWindow.h"
#include "windows/RunningInstances.h"
#include "windows/SteadyClock.h"

using Korvane::Modifier;
using Korvane::ModifierType;
using Korvane::Processor;

std::unordered_map<std::string, VstInstanceSession> VstInstanceSessions;
char VstFilterText[128] = {};

namespace {

struct VstGlyphSet {
    std::string plug = IconText(0xF1E6);
    std::string modifiers = IconText(0xF1DE);
    std::string processors = IconText(0xF2DB);
    std::string warning = IconText(0xF071);
    std::string lock = IconText(0xF023);
    std::string routing = IconText(0xF4D7);
};

// Built on the first call and kept for the rest of the run, so the c_str() pointers passed to the
// drawing helpers stay valid.
const VstGlyphSet& VstGlyphs() {
    static const VstGlyphSet glyphs;
    return glyphs;
}

// Exact equality: an instance of another build, or one that reports an empty version, can be
// listed but not opened, synced or sent to.
bool VersionOk(const VstInstanceInfo& info) { return info.version == BuildVersion; }

std::string SessionName(const VstInstanceInfo& info) { return "VST: " + VstInstanceDisplayName(info); }

// The pointer leads into RunningInstances and holds just until that container changes; the callers
// here use it within the same frame.
const VstInstanceInfo* FindRunning(const std::string& instanceId) {
    for (const VstInstanceInfo& info : RunningInstances)
        if (info.instanceId == instanceId) return &info;
    return nullptr;
}

// The text must be the serialization of this very route: undo and redo compare by the text but
// restore from the lists, so a mismatched pair would bring back a different chain than the one
// compared.
VstEditHistoryEntry EntryOf(const std::string& serialized, const Route& route) {
    return {serialized, route.modifiers, route.processors};
}

// Puts back the two main lists; the name, the id and the input and output modifier maps of the
// route stay as they are.
void Restore(Route& route, const VstEditHistoryEntry& entry) {
    route.modifiers = entry.modifiers;
    route.processors = entry.processors;
}

// Remembers the reported state as checked; true when it differs from the one checked before.
bool TakeNewState(VstInstanceSession& session, const VstInstanceInfo& info) {
    // The revision counts as well as the lists: the same lists under a new revision are a new
    // state and are read again.
    if (session.stateChecked && session.checkedRevision == info.revision &&
        session.checkedModifiers == info.modifiers && session.checkedProcessors == info.processors)
        return false;
    session.stateChecked = true;
    session.checkedRevision = info.revision;
    session.checkedModifiers = info.modifiers;
    session.checkedProcessors = info.processors;
    return true;
}

// The early return keeps the snapshot taken when the session first turned read-only. A second
// unreadable report would otherwise replace it with whatever the route holds by then.
void TurnReadOnly(VstInstanceSession& session) {
    if (session.readOnly) return;
    session.readOnly = true;
    session.readOnlyLists = EntryOf(SerializeModifiersAndProcessors(session.route), session.route);
}

// Takes over a readable reported state as the chain the instance holds.
void TakeOver(VstInstanceSession& session, const VstInstanceInfo& info, std::vector<Modifier> modifiers,
              std::vector<Processor> processors) {
    session.route.modifiers = std::move(modifiers);
    session.route.processors = std::move(processors);
    // Must come before the baseline is taken. Were the flags cleared afterwards, the route would
    // differ from its baseline without an edit, and the next send would write a command nobody
    // asked for. The undo history is left alone here, so a chain loaded from the instance becomes
    // a history entry later, through RecordEdit.
    session.DisableGlobalScale();
    session.baseline = SerializeModifiersAndProcessors(session.route);
    session.revision = info.revision;
    session.readOnly = false;
    session.readOnlyLists = {};
}

bool ContainsCaseless(std::string_view text, std::string_view filter) {
    if (filter.empty()) return true;
    // std::tolower is undefined for negative values, hence the cast to unsigned char. Folding
    // works byte by byte, so in the default C locale just A to Z match their lower case, and an
    // accented UTF-8 letter has to be typed in the same case.
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(text.begin(), text.end(), filter.begin(), filter.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

size_t ListSize(const nlohmann::json& list) { return list.is_array() ? list.size() : 0; }

// Unrounded: the sums below are rounded up once.
float UnroundedTextWidth(std::string_view text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

void DrawCountCell(const nlohmann::json& list, const std::string& glyph, const char* tooltipKey) {
    // The colour and the number count different things: the number is the length of the list, the
    // colour tells whether an entry is active. Three entries that are all switched off show 3 in
    // the warning colour. A list that is not an array shows 0, also in the warning colour.
    const ImVec4 color = ThemePalette[CountActiveEntries(list) > 0 ? Accent : Warning];
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(color, "%s", glyph.c_str());
    ImGui::SetItemTooltip("%s", Tr(tooltipKey));
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::TextColored(color, "%zu", ListSize(list));
}

void DrawInstanceCell(const VstInstanceInfo& info) {
    const float fs = ImGui::GetFontSize();
    ImGui::AlignTextToFramePadding();
    if (info.trackColor) {
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        const float side = 0.75f * fs;
        const float top = cursor.y + (ImGui::GetFrameHeight() - side) * 0.5f;
        const uint32_t rgb = *info.trackColor;
        // The track colour is packed as 0xRRGGBB: 0xFF8000 gives red 255/255 = 1.0, green 128/255
        // = about 0.5 and blue 0.
        const ImVec4 fill(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                          static_cast<float>((rgb >> 8) & 0xFF) / 255.0f, static_cast<float>(rgb & 0xFF) / 255.0f,
                          ImGui::GetStyle().Alpha);
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        drawList->AddRectFilled(ImVec2(cursor.x, top), ImVec2(cursor.x + side, top + side), ImGui::GetColorU32(fill));
        drawList->AddRect(ImVec2(cursor.x, top), ImVec2(cursor.x + side, top + side),
                          ImGui::GetColorU32(ImGuiCol_Border), 0.0f, 0, 1.0f);
        // Draw-list shapes do not move the layout cursor, so this item reserves the room of the
        // swatch and the gap behind it; without it the name would be drawn over the swatch. At a
        // font size of 16 that is 12 for the swatch and 4 plus the inner spacing for the gap.
        ImGui::Dummy(ImVec2(4.0f * fs / 16.0f + ImGui::GetStyle().ItemInnerSpacing.x + side, ImGui::GetFrameHeight()));
        ImGui::SameLine(0.0f, 0.0f);
    }
    (void)DrawElidedText(VstInstanceDisplayName(info));
}

void DrawWarningsCell(const VstInstanceInfo& info) {
    if (!VersionOk(info)) {
        DrawBadge(VstGlyphs().warning.c_str(), Tr("vst.version_mismatch_tag"), ThemePalette[Warning]);
        if (ImGui::IsItemHovered()) {
            const std::string version = info.version.empty() ? std::string(Tr("vst.unknown_version")) : info.version;
            ImGui::SetTooltip("%s", TrFormat("vst.version_mismatch", version, std::string(BuildVersion)).c_str());
        }
        // The version badge takes precedence: the read-only state is not looked at for an instance
        // of another build.
        return;
    }
    // Looked up with find, since operator[] would create a session for an instance that is merely
    // being listed.
    const auto session = VstInstanceSessions.find(info.instanceId);
    if (session != VstInstanceSessions.end() && session->second.opened && session->second.readOnly)
        DrawBadge(VstGlyphs().lock.c_str(), Tr("vst.read_only_tag"), ThemePalette[Warning], "vst.read_only");
}

void DrawInstanceControlsCell(const VstInstanceInfo& info) {
    const bool versionOk = VersionOk(info);
    const uint64_t key = InstanceEditorKey(info.instanceId);
    // A lookup that adds nothing: an instance without stored editor state counts as closed. The
    // button toggles, so a press on an open one hides the configuration window and leaves the
    // session, its history and its other windows as they are.
    const auto state = CurrentEditorState.routeStates.find(key);
    const bool open = state != CurrentEditorState.routeStates.end() && state->second.configurationVisible;
    ImGui::BeginDisabled(!versionOk);
    KnobButtonLook look;
    look.highlighted = open;
    if (DrawKnobButton("##edit_vst_route", VstGlyphs().modifiers.c_str(), KnobSize::Inline, look)) {
        if (open)
            GetRouteEditorState(key).configurationVisible = false;
        else
            OpenVstInstanceSession(info);
    }
    ImGui::EndDisabled();
    ImGui::SetItemTooltip("%s", Tr("routing.edit_route"));
}

void DrawInstancesTable(const std::vector<const VstInstanceInfo*>& shown) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float c = style.CellPadding.x;
    const float fs = ImGui::GetFontSize();
    // Starting from the width of 0 keeps a valid minimum; the loop then widens the count columns
    // to the widest number among the rows shown, so the columns can change width with the filter.
    float m = NumberTextWidth(0);
    float p = NumberTextWidth(0);
    for (const VstInstanceInfo* info : shown) {
        m = std::max(m, NumberTextWidth(ListSize(info->modifiers)));
        p = std::max(p, NumberTextWidth(ListSize(info->processors)));
    }
    const auto header = [](const char* key) { return std::ceil(UnroundedTextWidth(Tr(key))); };
    // The parts are added first and rounded up once: 14.3 + 4 + 8.4 = 26.7 gives 27, whereas
    // rounding each part would give 15 + 4 + 9 = 28. The column takes the wider of this content
    // and its header.
    const float modifiersWidth =
        2 * c + std::max(std::ceil(UnroundedTextWidth(VstGlyphs().modifiers) + style.ItemInnerSpacing.x + m),
                         header("vst.modifiers"));
    const float processorsWidth =
        2 * c + std::max(std::ceil(UnroundedTextWidth(VstGlyphs().processors) + style.ItemInnerSpacing.x + p),
                         header("processor.section"));
    // The column has to hold either badge, so it is sized for the wider pair of glyph and label
    // even when no row shows a warning. The extra 10/16 of the font size is 10 at a size of 16.
    const float badgeWidth =
        std::ceil(std::max(UnroundedTextWidth(VstGlyphs().warning) + UnroundedTextWidth(Tr("vst.version_mismatch_tag")),
                           UnroundedTextWidth(VstGlyphs().lock) + UnroundedTextWidth(Tr("vst.read_only_tag"))) +
                  style.ItemInnerSpacing.x + 10.0f * fs / 16.0f);
    const float warningsWidth = 2 * c + std::max(badgeWidth, header("routing.warnings"));
    const float controlsWidth = 2 * c + std::max(std::ceil(ImGui::GetFrameHeight()), header("common.controls"));

    if (!BeginStyledTable("VstInstances", 5,
                          ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX))
        return;
    ImGui::TableSetupColumn(Tr("vst.instance"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(Tr("vst.modifiers"), ImGuiTableColumnFlags_WidthFixed, modifiersWidth);
    ImGui::TableSetupColumn(Tr("processor.section"), ImGuiTableColumnFlags_WidthFixed, processorsWidth);
    ImGui::TableSetupColumn(Tr("routing.warnings"), ImGuiTableColumnFlags_WidthFixed, warningsWidth);
    ImGui::TableSetupColumn(Tr("common.controls"), ImGuiTableColumnFlags_WidthFixed, controlsWidth);
    DrawTableHeaderRow();
    for (const VstInstanceInfo* info : shown) {
        // The edit button has the same label in each row; the instance id in the ID stack is what
        // tells the buttons apart.
        ImGui::PushID(info->instanceId.c_str());
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        DrawInstanceCell(*info);
        ImGui::TableNextColumn();
        DrawCountCell(info->modifiers, VstGlyphs().modifiers, "vst.modifiers");
        ImGui::TableNextColumn();
        DrawCountCell(info->processors, VstGlyphs().processors, "processor.section");
        ImGui::TableNextColumn();
        DrawWarningsCell(*info);
        ImGui::TableNextColumn();
        DrawInstanceControlsCell(*info);
        ImGui::PopID();
    }
    ImGui::EndTable();
    // Takes off the one style colour still pushed from the table set-up. The early return for a
    // table that did not begin pops nothing, so the two paths must keep matching BeginStyledTable.
    ImGui::PopStyleColor(1);
}

// The read-only callout at the top of the session's configuration window: the window is begun
// here first with the very title and placement the configuration window uses, so its own content
// follows below the callout.
void DrawReadOnlyCallout(Route& route, bool& configurationVisible) {
    const std::string title = RouteConfigurationTitle(route);
    SetNextWindowDefaultPlacement(LayoutPart::Main, title, 1);
    SetNextWindowLayoutConstraints(ImVec2(480, 460));
    // ImGui lets a window be begun more than once in a frame and appends to it. The close button
    // may clear the flag already here, so the caller tests it again before drawing the rest. End
    // is due whatever Begin returns.
    if (ImGui::Begin(title.c_str(), &configurationVisible)) DrawCallout("vst.read_only", true);
    ImGui::End();
}

}  // namespace

// ---------------------------------------------------------------- session

void VstInstanceSession::DisableGlobalScale() {
    // In the modifier chains just the Scale entries lose the flag; among the processors it is
    // cleared whatever their kind. The input and output maps are included although undo entries do
    // not carry them.
    const auto clear = [](std::vector<Modifier>& chain) {
        for (Modifier& modifier : chain)
            if (modifier.type == ModifierType::Scale) modifier.scaleUsesGlobal = false;
    };
    clear(route.modifiers);
    for (auto& [id, chain] : route.inputModifiers) clear(chain);
    for (auto& [id, chain] : route.outputModifiers) clear(chain);
    for (Processor& processor : route.processors) processor.settings.scaleUsesGlobal = false;
}

void VstInstanceSession::RecordEdit(const std::string& current) { RecordEdit(current, SteadyClockMs()); }

void VstInstanceSession::RecordEdit(const std::string& current, uint64_t nowMs) {
    // historyPosition is one-based: the committed state is history[historyPosition - 1], and 0
    // means there is none. Without one, the current chain becomes the first entry at once, with no
    // waiting time.
    if (history.empty() || historyPosition == 0) {
        history.clear();
        history.push_back(EntryOf(current, route));
        historyPosition = history.size();
        return;
    }
    // The chain is back at the committed entry, so a running wait is cancelled: a value moved and
    // returned in time leaves no undo step.
    if (current == history[historyPosition - 1].serialized) {
        changedSinceMs = 0;
        return;
    }
    // The wait runs from the first difference and is not restarted by further changes, so a long
    // drag is committed in steps of about a second. With a first difference at 5000 ms, 6000 does
    // not commit yet (1000 is not above 1000) but 6001 does. Zero stands for no wait running.
    if (changedSinceMs == 0) changedSinceMs = nowMs;
    if (nowMs - changedSinceMs > kVstEditDebounceMs) {
        // Entries past the position are the redo steps; a new commit drops them, since they no
        // longer follow from the current chain.
        history.erase(history.begin() + static_cast<std::ptrdiff_t>(historyPosition), history.end());
        history.push_back(EntryOf(current, route));
        historyPosition = history.size();
        changedSinceMs = 0;
    }
}

void VstInstanceSession::Undo() {
    if (readOnly) return;
    const std::string current = SerializeModifiersAndProcessors(route);
    if (!history.empty() && historyPosition > 0) {
        // An edit still waiting to be committed is stored first, so that Redo can bring it back.
        // With entries A and B, position 2 and the route at C, C is pushed and the position
        // becomes 3; the step below then lowers it to 2 and restores B.
        if (current != history[historyPosition - 1].serialized) {
            history.erase(history.begin() + static_cast<std::ptrdiff_t>(historyPosition), history.end());
            history.push_back(EntryOf(current, route));
            historyPosition = history.size();
        }
    } else {
        history.clear();
        history.push_back(EntryOf(current, route));
        historyPosition = history.size();
    }
    // The first entry is the floor: at position 1 there is nothing earlier to restore. The
    // restored chain differs from the baseline like any edit, so the next send passes it to the
    // instance.
    if (historyPosition > 1) {
        --historyPosition;
        Restore(route, history[historyPosition - 1]);
    }
    changedSinceMs = 0;
}

void VstInstanceSession::Redo() {
    // The route must still equal the committed entry. With an uncommitted edit a redo would
    // overwrite that edit without a trace in the history, so it is refused.
    if (!readOnly && historyPosition >= 1 && historyPosition < history.size() &&
        SerializeModifiersAndProcessors(route) == history[historyPosition - 1].serialized) {
        ++historyPosition;
        Restore(route, history[historyPosition - 1]);
    }
    changedSinceMs = 0;
}

bool VstInstanceSession::CanUndo() const {
    if (readOnly) return false;
    if (historyPosition > 1) return true;
    // At the first entry an undo is possible just when an uncommitted edit exists, because Undo
    // commits that edit and then steps back to entry 0.
    return historyPosition == 1 && !history.empty() && SerializeModifiersAndProcessors(route) != history[0].serialized;
}

bool VstInstanceSession::CanRedo() const {
    return !readOnly && historyPosition >= 1 && historyPosition < history.size() &&
           SerializeModifiersAndProcessors(route) == history[historyPosition - 1].serialized;
}

uint64_t CountActiveEntries(const nlohmann::json& list) {
    if (!list.is_array()) return 0;
    uint64_t count = 0;
    for (const nlohmann::json& entry : list) {
        if (!entry.is_object()) continue;
        const auto active = entry.find("active");
        // An "active" that is not a boolean does not count. The list [{"active": true}, {},
        // {"active": false}, {"active": 1}, 5] gives 2: the first entry and the one without the
        // key.
        if (active == entry.end() || (active->is_boolean() && active->get<bool>())) ++count;
    }
    return count;
}

bool ReadInstanceChain(const VstInstanceInfo& info, std::vector<Modifier>& modifiers,
                       std::vector<Processor>& processors) {
    if (!info.modifiers.is_array() || !info.processors.is_array()) return false;
    // The migration works on a copy: the reported JSON has to stay as received, because
    // TakeNewState compares later reports with it.
    nlohmann::json migrated = info.modifiers;
    MigrateCalibrationPoints(migrated);
    std::vector<Modifier> readModifiers;
    std::vector<Processor> readProcessors;
    // Reading goes into local lists and the outputs are assigned after both reads have succeeded,
    // so a processor list that fails cannot leave new modifiers beside old processors.
    if (!ReadModifierList(migrated, readModifiers) || !ReadProcessorList(info.processors, readProcessors)) return false;
    Korvane::NormalizeModifierNumbers(readModifiers);
    modifiers = std::move(readModifiers);
    processors = std::move(readProcessors);
    return true;
}

void OpenVstInstanceSession(const VstInstanceInfo& info) {
    if (!VersionOk(info)) return;
    // Creates an unopened session on first use. Later calls skip the loading below and just show
    // the window, so the edits and the undo history survive closing it.
    VstInstanceSession& session = VstInstanceSessions[info.instanceId];
    if (!session.opened) {
        session.route.uniqueId = InstanceEditorKey(info.instanceId);
        session.route.name = SessionName(info);
        std::vector<Modifier> modifiers;
        std::vector<Processor> processors;
        const bool readable = ReadInstanceChain(info, modifiers, processors);
        (void)TakeNewState(session, info);
        // The order matters: TakeOver ends read-only, so TurnReadOnly has to follow it. When
        // reading failed both lists are still empty, and the snapshot for read-only is taken from
        // that empty chain.
        TakeOver(session, info, std::move(modifiers), std::move(processors));
        // Unreadable: an empty chain that must never replace the instance's real one.
        if (!readable) TurnReadOnly(session);
        // The loaded chain is entry 1 from the start, which lets the very first edit be undone.
        session.history = {EntryOf(session.baseline, session.route)};
        session.historyPosition = 1;
        session.opened = true;
    }
    GetRouteEditorState(session.route.uniqueId).configurationVisible = true;
}

void SyncVstInstanceSession(VstInstanceSession& session, const VstInstanceInfo& info) {
    session.route.name = SessionName(info);
    // Readability is tested once per reported state. An unreadable one stops here on its first
    // frame and at the read-only test below on the following frames.
    if (TakeNewState(session, info)) {
        std::vector<Modifier> modifiers;
        std::vector<Processor> processors;
        if (!ReadInstanceChain(info, modifiers, processors)) {
            TurnReadOnly(session);
            return;
        }
        // Leaving read-only takes the reported chain whatever its revision: nothing could be
        // edited meanwhile, so there is no pending change to protect.
        if (session.readOnly) {
            TakeOver(session, info, std::move(modifiers), std::move(processors));
            return;
        }
    }
    if (session.readOnly) return;
    // Reloads just a newer report, and just while the chain equals the baseline. After a send the
    // session's revision is ahead, so older reports still arriving cannot undo the edit. With a
    // pending edit the local chain is kept, and its send then uses a revision above the reported
    // one.
    if (session.revision >= info.revision || SerializeModifiersAndProcessors(session.route) != session.baseline) return;
    std::vector<Modifier> modifiers;
    std::vector<Processor> processors;
    if (ReadInstanceChain(info, modifiers, processors))
        TakeOver(session, info, std::move(modifiers), std::move(processors));
}

bool SendVstInstanceChanges(VstInstanceSession& session, const VstInstanceInfo& info,
                            const std::filesystem::path& bridgeRoot, uint64_t nowMs) {
    if (session.readOnly) return false;
    const std::string current = SerializeModifiersAndProcessors(session.route);
    if (current == session.baseline) return false;
    if (session.sendFailures > 0 && nowMs < session.nextSendMs) return false;
    // One above both sides: with 4 in the session and 7 reported, the command carries 8. The
    // session takes the number over after a successful write, so a failed attempt does not use one
    // up.
    const uint64_t revision = std::max(session.revision, info.revision) + 1;
    if (SendInstanceCommand(bridgeRoot, info.instanceId, revision, ModifierListToJson(session.route.modifiers),
                            ProcessorListToJson(session.route.processors))) {
        session.revision = revision;
        // From here on the sent chain counts as the instance's own, which stops the next frame
        // from sending it again.
        session.baseline = current;
        session.sendFailures = 0;
        session.nextSendMs = 0;
        return true;
    }
    // The delays run 100, 200, 400, 800, 1600 and 3200 ms and then stay at 3200. Limiting the
    // doublings to 16 keeps the shift in range however long the failures last: 100 << 16 is
    // 6553600, far below the limit of 64 bits.
    const uint32_t doublings = std::min<uint32_t>(session.sendFailures, 16);
    session.sendFailures += 1;
    session.nextSendMs = nowMs + std::min(kCommandRetryFirstMs << doublings, kCommandRetryMaxMs);
    // Logged for the first failure of a run; the retries that follow stay silent until a write
    // succeeds and resets the count.
    if (session.sendFailures == 1)
        PostLogEntry(LogLevel::Warning,
                     fmt::format("Could not send the chain to plug-in instance {}; retrying", info.instanceId));
    return false;
}

void UpdateVstInstanceEditors() {
    // Windows may be marked visible in the editor state while their session is not loaded yet;
    // this pass loads those sessions. It is kept apart from the loop below because inserting into
    // an unordered_map can rehash it and invalidate the iterator of a running loop.
    for (const VstInstanceInfo& info : RunningInstances) {
        if (!VersionOk(info)) continue;
        const auto state = CurrentEditorState.routeStates.find(InstanceEditorKey(info.instanceId));
        if (state == CurrentEditorState.routeStates.end()) continue;
        const RouteEditorState& flags = state->second;
        if (!flags.configurationVisible && !flags.editorVisible && !flags.modifierPreviewVisible) continue;
        if (VstInstanceSessions[info.instanceId].opened) continue;
        // Copied before the call, since OpenVstInstanceSession always shows the configuration
        // window. Putting the value back keeps that window closed when just a chain editor or
        // preview was open.
        const bool configurationVisible = flags.configurationVisible;
        OpenVstInstanceSession(info);
        GetRouteEditorState(InstanceEditorKey(info.instanceId)).configurationVisible = configurationVisible;
    }

    const std::filesystem::path root = GetBridgeRoot();
    for (auto& [instanceId, session] : VstInstanceSessions) {
        const VstInstanceInfo* info = FindRunning(instanceId);
        const bool active = info != nullptr && VersionOk(*info);
        // Runs before the visibility tests, so an opened session keeps following its instance
        // while its windows are closed.
        if (active && session.opened) SyncVstInstanceSession(session, *info);
        RouteEditorState& state = GetRouteEditorState(InstanceEditorKey(instanceId));
        // The instance is gone or of another build, or the session was never loaded: the windows
        // are closed and the focus is released. The session stays in the map with its history and
        // is used again when the instance returns.
        if (!active || !session.opened) {
            state.configurationVisible = false;
            state.editorVisible = false;
            state.modifierPreviewVisible = false;
            if (FocusedVstInstanceId == instanceId) FocusedVstInstanceId.clear();
            continue;
        }
        if (!state.configurationVisible && !state.editorVisible && !state.modifierPreviewVisible) {
            // Without the focus GetActiveVstInstanceSession returns null, so a session with no
            // window on screen is not the one the Edit menu acts on.
            if (FocusedVstInstanceId == instanceId) FocusedVstInstanceId.clear();
            continue;
        }
        if (state.configurationVisible) {
            if (session.readOnly) DrawReadOnlyCallout(session.route, state.configurationVisible);
            if (state.configurationVisible)
                DrawVstInstanceRouteWindows(session.route, instanceId, state.configurationVisible);
        }
        if (state.editorVisible || state.modifierPreviewVisible)
            DrawModifierEditorWindow(session.route, instanceId, nullptr, nullptr, {}, instanceId, false, 1, kNoId);

        // Serialized after the windows are drawn, so this frame's edits are included. The same
        // text serves the read-only test and the history.
        std::string current = SerializeModifiersAndProcessors(session.route);
        // Read-only: whatever the windows changed is taken back at once.
        if (session.readOnly && current != session.readOnlyLists.serialized) {
            Restore(session.route, session.readOnlyLists);
            current = session.readOnlyLists.serialized;
        }
        session.RecordEdit(current);
        (void)SendVstInstanceChanges(session, *info, root, SteadyClockMs());
    }
}

void DrawVstInstanceRouteWindows(Route& route, std::string_view instanceId, bool& configurationVisible) {
    RouteEditorState& state = GetRouteEditorState(route.uniqueId);
    configurationVisible = true;
    DrawRouteConfigurationWindow(route, instanceId);
    // Takes over what the configuration window did to the stored flag. The processor editors below
    // are still drawn in the frame in which it closes.
    configurationVisible = state.configurationVisible;
    for (Processor& processor : route.processors) {
        const auto entry = state.processorEditors.find(processor.uniqueId);
        if (entry == state.processorEditors.end() || !entry->second.editorVisible) continue;
        // Processor ids may repeat between instances; the instance id in the text keeps their
        // editor windows apart.
        const std::string idText =
            "vst_processor_" + std::string(instanceId) + "_" + std::to_string(processor.uniqueId);
        DrawProcessorEditorWindow(route, processor, idText, &entry->second.editorVisible, false);
    }
}

// The pointer leads into the session map. Elements of an unordered_map keep their address when
// others are added, and this file does not erase any.
VstInstanceSession* GetActiveVstInstanceSession() {
    if (FocusedVstInstanceId.empty()) return nullptr;
    const auto found = VstInstanceSessions.find(FocusedVstInstanceId);
    if (found == VstInstanceSessions.end() || !found->second.opened) return nullptr;
    return &found->second;
}

// ---------------------------------------------------------------- window

void DrawVstPluginsWindow() {
    if (!CurrentEditorState.vstVisible) return;
    // ImGui derives the window's identity from the part after ###, so position and size survive a
    // change of language that alters the visible title.
    const std::string title = VstGlyphs().plug + "  " + Tr("menu.vst_plugins") + "###vst_plugins";
    SetNextWindowDefaultPlacement(LayoutPart::Main, title);
    if (!ImGui::Begin(title.c_str(), &CurrentEditorState.vstVisible)) {
        ImGui::End();
        return;
    }
    DrawTitleBarHelpIcon("window.vst_plugins_help");
    if (DrawSectionHeader("vst_instances_section_header", VstGlyphs().plug.c_str(), Tr("menu.vst_plugins"), true)) {
        ImGui::BeginChild("VstInstancesContent", ImVec2(0, 0), ImGuiChildFlags_AlwaysUseWindowPadding);
        if (RunningInstances.empty()) {
            DrawCallout("vst.no_instances", true);
        } else {
            ImGui::SetNextItemWidth(-1);
            ImGui::InputTextWithHint("##vst_filter", Tr("vst.filter"), VstFilterText, sizeof VstFilterText);
            // Holds pointers into RunningInstances, used before this function returns. The filter
            // looks at the display name, not at the instance id.
            std::vector<const VstInstanceInfo*> shown;
            for (const VstInstanceInfo& info : RunningInstances)
                if (ContainsCaseless(VstInstanceDisplayName(info), VstFilterText)) shown.push_back(&info);
            if (shown.empty())
                ImGui::TextDisabled("%s", Tr("vst.no_matching_instances"));
            else
                DrawInstancesTable(shown);
        }
        ImGui::EndChild();
    }
    ImGui::End();
}
