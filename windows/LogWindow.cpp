/*
 * Shows the log history as a filtered table, newest entry first, with web addresses in the
 * messages drawn as links. Each frame the filter flags select indices into LogHistory, the clipper
 * picks the rows in view, and DrawEntry hands each message to DrawTextWithLinks. That splits the
 * text with SplitTextLinks, which lets IsOpenableWebAddress decide what becomes a link, and a
 * click goes through LogLinkOpener.
 */
#include "windows/LogWindow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "imgui.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "ui/FilterOptions.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "ui/UiScale.h"
#include "windows/Addresses.h"
#include "windows/DefaultLayout.h"

namespace {

void OpenLink(const char* address) { OpenAddress(address); }

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

// Nothing but white space ends an address, so punctuation directly behind one stays part of it.
bool IsLinkEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

ImVec4 LevelColor(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return ThemePalette[Success];
        case LogLevel::Warning:
            return ThemePalette[Warning];
        case LogLevel::Error:
            return ThemePalette[Error];
        case LogLevel::Debug:
            return ThemePalette[Muted];
    }
    return ThemePalette[Text];
}

bool LevelShown(LogLevel level, const EditorState& state) {
    switch (level) {
        case LogLevel::Info:
            return state.showInfoLogs;
        case LogLevel::Warning:
            return state.showWarningLogs;
        case LogLevel::Error:
            return state.showErrorLogs;
        case LogLevel::Debug:
            return state.showDebugLogs;
    }
    // Reached by a value outside the four levels, which is then hidden.
    return false;
}

// The length is passed along because a string_view need not end in a null, and the fixed format
// keeps percent signs in a message from being read as format codes.
void DrawWrapped(std::string_view text) { ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data()); }

void DrawEntry(const LogHistoryEntry& entry) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const std::string time = FormatLocalTime(entry.time / 10'000'000, "%H:%M:%S");
    ImGui::TextUnformatted(time.c_str());
    ImGui::TableNextColumn();
    const ImVec4 color = LevelColor(entry.level);
    const std::string_view word = LogLevelWord(entry.level);
    // Pushed after the time column, so the colour covers the level and the message but not the
    // time.
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(word.data(), word.data() + word.size());
    ImGui::TableNextColumn();
    // DrawTextWithLinks numbers its links from 0 for each message; the entry's address keeps equal
    // numbers in different rows apart.
    ImGui::PushID(&entry);
    if (MonospaceFont != nullptr) {
        PushMonospaceFont();
        DrawTextWithLinks(entry.text);
        ImGui::PopFont();
    } else {
        DrawTextWithLinks(entry.text);
    }
    ImGui::PopID();
    ImGui::PopStyleColor();
}

void DrawEntries() {
    const ImGuiStyle& style = ImGui::GetStyle();
    if (!BeginStyledTable("LogTable", 3, ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX)) return;
    const float pad = 2.0f * style.CellPadding.x;
    // The column must fit both its content and its heading, whose width changes with the language.
    const float timeWidth = pad + std::max(TextWidth("00:00:00"), TextWidth(Tr("log.time")));
    float levelWidth = TextWidth(Tr("log.level"));
    for (const char* word : {"INFO", "WARNING", "ERROR", "DEBUG"}) levelWidth = std::max(levelWidth, TextWidth(word));
    ImGui::TableSetupColumn(Tr("log.time"), ImGuiTableColumnFlags_WidthFixed, timeWidth);
    ImGui::TableSetupColumn(Tr("log.level"), ImGuiTableColumnFlags_WidthFixed, pad + levelWidth);
    ImGui::TableSetupColumn(Tr("log.message"), ImGuiTableColumnFlags_WidthStretch);
    DrawTableHeaderRow();
    // Indices, not references: a link's opener may log, and the history only grows on the next drain.
    // Kept between frames so a long history allocates nothing per frame; only the rows in view are
    // drawn. The clipper steps by a one-line row: a wrapped message makes its row taller, which only
    // pushes the rows after it further down (a taller first row must not make it draw too few).
    static std::vector<size_t> shown;
    // Filled anew each frame, so a changed filter or a cleared history takes effect without
    // leaving old indices behind.
    ShownLogEntries(LogHistory, CurrentEditorState, shown);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(shown.size()), ImGui::GetTextLineHeight() + 2.0f * style.CellPadding.y);
    while (clipper.Step())
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
            DrawEntry(LogHistory[shown[static_cast<size_t>(row)]]);
    ImGui::EndTable();
    ImGui::PopStyleColor();
}

void DrawLogContents() {
    EditorState& s = CurrentEditorState;
    DrawTitleBarHelpIcon("window.log_help");
    const std::string clear = std::string(Tr("log.clear_label")) + "##log_clear";
    // Clearing happens before the table is drawn in this frame, so no row can refer to an entry
    // that is gone.
    if (DrawKnobButton(clear.c_str(), IconText(0xF1F8).c_str(), KnobSize::Small)) LogHistory.clear();
    ImGui::SameLine(0.0f, 2.0f * ImGui::GetStyle().ItemSpacing.x);
    // The options point at the same editor state flags that LevelShown reads.
    const std::array<FilterOption, 4> options = {{
        {"log.filter_info", &s.showInfoLogs, false},
        {"log.filter_warnings", &s.showWarningLogs, true},
        {"log.filter_errors", &s.showErrorLogs, true},
        {"log.filter_debug", &s.showDebugLogs, false},
    }};
    DrawFilterOptions("log_filter", options);
    DrawSpacedSeparator();
    if (ImGui::BeginChild("LogEntries", ImVec2(0, 0), 0, ImGuiWindowFlags_NoBackground)) DrawEntries();
    ImGui::EndChild();
}

}  // namespace

LinkOpener LogLinkOpener = &OpenLink;

// Walks from the newest entry back. The test compares before it decrements, so the unsigned index
// does not wrap inside the loop: three entries are visited as 2, 1, 0, and an empty history not at
// all.
void ShownLogEntries(const std::vector<LogHistoryEntry>& history, const EditorState& state,
                     std::vector<size_t>& shown) {
    shown.clear();
    for (size_t i = history.size(); i-- > 0;)
        if (LevelShown(history[i].level, state)) shown.push_back(i);
}

std::vector<size_t> ShownLogEntries(const std::vector<LogHistoryEntry>& history, const EditorState& state) {
    std::vector<size_t> shown;
    ShownLogEntries(history, state, shown);
    return shown;
}

bool IsOpenableWebAddress(std::string_view address) {
    const std::string_view scheme = address.starts_with(kHttps) ? kHttps : address.starts_with(kHttp) ? kHttp : "";
    // A bare scheme with nothing behind it is refused, as is text that does not begin with one of
    // the two schemes in lower case.
    if (scheme.empty() || address.size() == scheme.size()) return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

std::vector<TextPiece> SplitTextLinks(std::string_view text) {
    std::vector<TextPiece> pieces;
    auto addText = [&pieces](std::string_view piece) {
        if (piece.empty()) return;
        // An address that is not opened joins the text around it.
        if (!pieces.empty() && !pieces.back().link) {
            const std::string_view last = pieces.back().text;
            // Lengthening the view is valid because the new piece begins exactly where the last
            // one ends in the same text.
            pieces.back().text = std::string_view(last.data(), last.size() + piece.size());
        } else {
            pieces.push_back({piece, false});
        }
    };
    size_t pos = 0;
    while (pos < text.size()) {
        // npos is the largest size_t, so the minimum is the nearer match and becomes npos just
        // when neither scheme is left.
        const size_t start = std::min(text.find(kHttps, pos), text.find(kHttp, pos));
        if (start == std::string_view::npos) break;
        addText(text.substr(pos, start - pos));
        size_t end = start;
        while (end < text.size() && !IsLinkEnd(text[end])) ++end;
        const std::string_view address = text.substr(start, end - start);
        if (IsOpenableWebAddress(address))
            pieces.push_back({address, true});
        else
            addText(address);
        // The scheme itself holds no white space, so end lies beyond start and the loop always
        // advances.
        pos = end;
    }
    if (pos < text.size()) addText(text.substr(pos));
    return pieces;
}

void DrawTextWithLinks(std::string_view text) {
    int link = 0;
    for (const TextPiece& piece : SplitTextLinks(text)) {
        if (!piece.link) {
            DrawWrapped(piece.text);
            continue;
        }
        // TextLink and the opener take null-terminated strings, which a view into the message
        // cannot provide.
        const std::string address(piece.text);
        // Numbering the links lets the same address appear twice in one message without sharing an
        // ImGui ID.
        ImGui::PushID(link++);
        // An address that is not valid text opens nothing.
        if (ImGui::TextLink(address.c_str()) && !Utf8ToWide(address).empty() && LogLinkOpener != nullptr)
            LogLinkOpener(address.c_str());
        ImGui::PopID();
    }
}

void DrawLogWindow() {
    DrawMainPartWindow(CurrentEditorState.logVisible, 0xF120, "window.log", "log", &DrawLogContents);
}
