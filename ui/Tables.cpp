/*
 * Opens two kinds of table and draws a custom header row and the property labels.
 * DrawTableHeaderRow walks the columns once to draw their names and collect their extents, then
 * paints the underline piece by piece through DrawFadingStrip. The property table sizes its title
 * column from what DrawPropertyLabel measured: the labels of one frame set the width in the next,
 * with the measurements kept per table id in PropertyLabels. So BeginPropertyTable has to come
 * before the labels of a frame.
 */
#include "ui/Tables.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "imgui_internal.h"
#include "services/locale/Localisation.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"

namespace {

// The widest title label of each property table: the last frame's sizes the column of this one.
struct LabelWidths {
    float last = 0.0f;
    float now = 0.0f;
    int frame = -1;
};
std::unordered_map<ImGuiID, LabelWidths> PropertyLabels;

ImU32 LineColorAt(const ImVec4& line, float alpha) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(line.x, line.y, line.z, line.w * alpha));
}

// One piece of the header underline between x0 and x1, its alpha going linearly from a0 to a1
// over [from, to]; clipped to [clipLeft, clipRight].
void DrawFadingStrip(ImDrawList* draw, float y, const ImVec4& line, float from, float to, float a0, float a1,
                     float clipLeft, float clipRight) {
    const float x0 = std::max(from, clipLeft);
    const float x1 = std::min(to, clipRight);
    if (x1 <= x0) return;
    const float span = to - from;
    // The alpha follows the whole span, not the clipped piece, so neighbouring pieces meet without
    // a step. For a span from 0 to 24 rising from 0 to 1 and a piece clipped at 12, the left end
    // gets 0.5.
    auto alphaAt = [&](float x) { return span > 0.0f ? a0 + (a1 - a0) * (x - from) / span : a1; };
    const ImU32 left = LineColorAt(line, alphaAt(x0));
    const ImU32 right = LineColorAt(line, alphaAt(x1));
    draw->AddRectFilledMultiColor(ImVec2(x0, y), ImVec2(x1, y + 1.0f), left, right, right, left);
}

}  // namespace

bool BeginStyledTable(const char* id, int columns, ImGuiTableFlags flags, float outerWidth) {
    ImGui::PushStyleColor(ImGuiCol_TableBorderStrong, ImVec4(0, 0, 0, 0));
    if (ImGui::BeginTable(id, columns, flags | ImGuiTableFlags_RowBg, ImVec2(outerWidth, 0))) return true;
    ImGui::PopStyleColor();
    return false;
}

void DrawTableHeaderRow() {
    ImGuiTable* table = ImGui::GetCurrentTable();
    if (table == nullptr) return;
    const int columns = ImGui::TableGetColumnCount();
    if (columns <= 0) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float f = ImGui::GetFontSize();
    const float rowHeight = 2.0f * style.FramePadding.y + f + style.FramePadding.y;
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, rowHeight);
    struct Span {
        float left, right;
    };
    std::vector<Span> spans;
    float lineY = 0.0f, lineLeft = 0.0f, lineRight = 0.0f;
    for (int column = 0; column < columns; ++column) {
        ImGui::TableSetColumnIndex(column);
        const float avail = ImGui::GetContentRegionAvail().x;
        if ((ImGui::TableGetColumnFlags(column) & ImGuiTableColumnFlags_IsEnabled) == 0 || avail <= 0.0f) continue;
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        if (spans.empty()) {
            // The cursor sits one cell padding below the row's top, so this is the row's last
            // pixel line.
            lineY = cursor.y + rowHeight - style.CellPadding.y - 1.0f;
            lineLeft = cursor.x - style.CellPadding.x;
        }
        lineRight = cursor.x + avail + style.CellPadding.x;
        spans.push_back({cursor.x - style.CellPadding.x, lineRight});
        const char* name = ImGui::TableGetColumnName(column);
        if (name != nullptr && name[0] != '\0') {
            const std::string shown = ElideText(name, avail);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                                 std::max(0.0f, (rowHeight - f - 2.0f * style.CellPadding.y) / 2.0f));
            ImGui::Text("%s", shown.c_str());
        }
    }
    const float length = lineRight - lineLeft;
    if (spans.empty() || length <= 0.0f) return;
    ImVec4 line = ThemePalette[Line];
    line.w = line.w * 0.65f * style.Alpha;
    // Each fade takes 15 % of the line, at most 24 px: 15 px of a 100 px line, 24 px of a 400 px
    // one. The middle at full strength therefore keeps at least 70 %.
    const float fade = std::min(0.15f * length, 24.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (const Span& span : spans) {
        const float left = std::clamp(span.left, lineLeft, lineRight);
        const float right = std::clamp(span.right, lineLeft, lineRight);
        DrawFadingStrip(draw, lineY, line, lineLeft, lineLeft + fade, 0.0f, 1.0f, left, right);
        DrawFadingStrip(draw, lineY, line, lineLeft + fade, lineRight - fade, 1.0f, 1.0f, left, right);
        DrawFadingStrip(draw, lineY, line, lineRight - fade, lineRight, 1.0f, 0.0f, left, right);
    }
}

bool BeginPropertyTable(const char* id, ImGuiTableFlags flags) {
    const float room = ImGui::GetContentRegionAvail().x / 2.0f;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 4.0f));
    if (!ImGui::BeginTable(id, 2, flags)) {
        ImGui::PopStyleVar();
        return false;
    }
    LabelWidths& labels = PropertyLabels[ImGui::GetCurrentTable()->ID];
    // Tables drawn twice under one id in a frame add to the same maximum; the swap is done once
    // per frame, or the second would take a half-measured width.
    if (labels.frame != ImGui::GetFrameCount()) {
        labels.frame = ImGui::GetFrameCount();
        labels.last = labels.now;
        labels.now = 0.0f;
    }
    // With a 16 px font the column is at least 120 px. A last maximum of 150 gives 150 when half
    // the width is 200, and 260 is held to 200; when half is 90, the 120 still wins.
    ImGui::TableSetupColumn("Title", ImGuiTableColumnFlags_WidthFixed,
                            std::max(7.5f * ImGui::GetFontSize(), std::min(std::ceil(labels.last), room)));
    ImGui::TableSetupColumn("Property", ImGuiTableColumnFlags_WidthStretch);
    return true;
}

void DrawPropertyLabel(const char* key) {
    if (ImGuiTable* table = ImGui::GetCurrentTable()) {
        LabelWidths& labels = PropertyLabels[table->ID];
        // The full text is measured, not the elided one, or a shortened label could never widen
        // its column.
        labels.now = std::max(labels.now, ImGui::CalcTextSize(Tr(key)).x);
    }
    (void)DrawFrameLabel(key);
}
