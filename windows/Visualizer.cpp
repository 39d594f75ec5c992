/*
 * Draws the live velocity view: a caption row with route picker, filters and reset button, then a
 * piano keyboard, a strip of fading note marks, two velocity histograms and an event table. The
 * route id picked in the caption row is read back in the same frame and narrows the keyboard,
 * strip, histograms and table alike. Plots go straight to the window's draw list, then reserve
 * their space with a dummy item, so layout and hit areas depend on that second step. Note events
 * and histograms live in shared stores that are only read here, apart from the reset button
 * clearing them.
 */
#include "windows/Visualizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/Snapshots.h"
#include "formats/EditorState.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/FilterOptions.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/NoteNames.h"
#include "ui/PianoKeyboard.h"
#include "ui/PickerItems.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/DefaultLayout.h"

namespace {

// The block is 20 units taller than the plot: DrawPlotBackground writes its velocity labels 4
// units below the plot, inside that spare room.
constexpr float kPlotHeight = 80.0f;
constexpr float kPlotBlock = 100.0f;
constexpr int64_t kStripMs = 500;

char VisualizerRouteFilter[128] = {};
CaptionRowRoom VisualizerCaptionRoom;
// Stands in for a route that has no stored histogram, so the pointers in DrawVisualizerContents
// are never null.
const VelocityHistogram kEmptyHistogram{};

// Marks each recent routed event at its velocity, with 0 at the left edge and 127 at the right. A
// route of kNoEditorId lets every route through.
void DrawLiveStrip(uint64_t route) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p0.x + width, p0.y + kPlotHeight);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    DrawPlotBackground(draw, p0, p1);
    const int64_t now = static_cast<int64_t>(Korvane::SteadyClockWholeMs());
    const EditorState& s = CurrentEditorState;
    for (const VisualizerNoteEvent& e : VisualizerNoteEvents) {
        // An event stamped later than the clock read above would have a negative age; it counts as
        // new and is drawn at full strength.
        const int64_t age = std::max<int64_t>(0, now - e.timeMs);
        // Unrouted events are dropped here but not in DrawEventTable, so the table can list events
        // the strip never shows.
        if (age >= kStripMs || !e.routed) continue;
        if (route != kNoEditorId && e.routeId != route) continue;
        const float c = static_cast<float>(age) / static_cast<float>(kStripMs);
        // Smoothstep fade, slow at both ends: 125 ms gives c = 0.25 and an alpha of about 0.84,
        // 250 ms gives 0.5, 375 ms about 0.16.
        const float fade = 1.0f - (3.0f - 2.0f * c) * c * c;
        auto mark = [&](double velocity, ThemeColor slot) {
            const float x = p0.x + width * static_cast<float>(velocity) / 127.0f;
            ImVec4 color = ThemePalette[slot];
            color.w = fade;
            DrawHistogramBar(draw, ImVec2(x - 1.5f, p0.y), ImVec2(x + 1.5f, p0.y + kPlotHeight), color);
        };
        // The unmodified mark goes first, so where both velocities agree the modified one lies on
        // top.
        if (s.showUnmodifiedEvents) mark(e.inputVelocity, Error);
        if (s.showModifiedEvents) mark(e.velocity, Accent);
    }
    ImGui::Dummy(ImVec2(width, kPlotBlock));
}

// Filters into a list of indices before drawing, because the clipper needs the final row count and
// a direct way from row number to event.
void DrawEventTable(uint64_t route) {
    std::vector<size_t> rows;
    rows.reserve(VisualizerNoteEvents.size());
    // Runs from the last event to the first. The index is tested before it is decremented, so the
    // unsigned value reaches 0 in the body and an empty store gives no pass.
    for (size_t i = VisualizerNoteEvents.size(); i-- > 0;)
        if (route == kNoEditorId || VisualizerNoteEvents[i].routeId == route) rows.push_back(i);
    if (!ImGui::BeginTable("Events", 4, ImGuiTableFlags_PadOuterX, ImVec2(0, 0))) return;
    ImGui::TableSetupColumn(Tr("visualizer.unmodified_note"));
    ImGui::TableSetupColumn(Tr("visualizer.modified_note"));
    ImGui::TableSetupColumn(Tr("visualizer.unmodified_velocity"));
    ImGui::TableSetupColumn(Tr("visualizer.modified_velocity"));
    DrawTableHeaderRow();
    const char* const* names = GetNoteNames();
    // Thousands of rows at high event rates: only the visible ones are submitted.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const VisualizerNoteEvent& e = VisualizerNoteEvents[rows[static_cast<size_t>(row)]];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // The mask keeps the index in 0 .. 127 whatever the stored note holds.
            ImGui::TextUnformatted(names[e.inputNote & 0x7F]);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(names[e.note & 0x7F]);
            ImGui::TableNextColumn();
            ImGui::TextColored(ThemePalette[Error], "%.2f", e.inputVelocity);
            ImGui::TableNextColumn();
            ImGui::TextColored(ThemePalette[Accent], "%.2f", e.velocity);
        }
    }
    ImGui::EndTable();
    ReportDrawnArea("##event_table", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void DrawVisualizerContents() {
    EditorState& s = CurrentEditorState;
    DrawTitleBarHelpIcon("window.visualizer_help");
    std::vector<FilteredPopupItem> items;
    items.reserve(Routes.size() + 2);
    items.push_back({Tr("visualizer.all_routes"), kNoEditorId, {}, {}, false, {}});
    // This entry has no branch of its own below: its id is compared and looked up just like a
    // route's.
    items.push_back({Tr("common.none"), kNoKeyboardVisualizationRoute, {}, {}, false, {}});
    for (const Route& route : Routes) items.push_back({route.name, route.uniqueId, {}, {}, false, {}});
    const float captionRoom = BeginCaptionRow(VisualizerCaptionRoom);
    (void)DrawIdPicker("visualizer_route", "visualizer.select_route", VisualizerRouteFilter, items, "common.no_matches",
                       s.visualizerRouteUniqueId, kNoEditorId, "visualizer.all_routes", captionRoom);
    NoteCaptionPicker(VisualizerCaptionRoom);
    // Read only after the picker has run, so a new choice already applies to everything drawn
    // below in this frame.
    const uint64_t route = s.visualizerRouteUniqueId;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine(0.0f, spacing);
    const FilterOption options[] = {{"visualizer.show_unmodified", &s.showUnmodifiedEvents, false},
                                    {"visualizer.show_modified", &s.showModifiedEvents, true}};
    DrawFilterOptions("visualizer_filter", options);
    ImGui::SameLine(0.0f, spacing);
    const std::string glyph = IconText(0xF0E2);
    const std::string resetLabel = std::string(Tr("keyboard.reset_label")) + "##visualizer_reset";
    const bool reset = DrawKnobButton(resetLabel.c_str(), glyph.c_str(), KnobSize::Small);
    ImGui::SetItemTooltip("%s", Tr("visualizer.reset"));
    // Clearing happens before the histogram pointers are taken further down, so none of them is
    // held across a reset.
    if (reset) ResetVisualizerStores();
    EndCaptionRow(VisualizerCaptionRoom);
    DrawSpacedSeparator();

    if (ImGui::BeginChild("VisualizerContent", ImVec2(0, 0), 0, ImGuiWindowFlags_NoBackground)) {
        PianoKeyboardArgs keyboard;
        keyboard.routeFilter = route;
        keyboard.heldNotes = &KeyboardHeldNotes;
        (void)DrawPianoKeyboard(keyboard);
        ImGui::Spacing();
        DrawLiveStrip(route);

        const VelocityHistogram* unmodified = &UnmodifiedVelocityHistogram;
        const VelocityHistogram* modified = &ModifiedVelocityHistogram;
        if (route != kNoEditorId) {
            // Uses find because operator[] would add an empty entry for every route merely looked
            // at.
            const auto found = RouteVelocityHistogramMap.find(route);
            const bool known = found != RouteVelocityHistogramMap.end();
            unmodified = known ? &found->second.unmodified : &kEmptyHistogram;
            modified = known ? &found->second.modified : &kEmptyHistogram;
        }
        ImGui::TextUnformatted(TrFormat("visualizer.samples", unmodified->count).c_str());
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, ThemePalette[Error]);
        // A fraction of 0.1 leaves out the lowest and highest tenth of the samples.
        ImGui::TextUnformatted(TrFormat("visualizer.average", TrimmedMeanVelocity(*unmodified, 0.1)).c_str());
        ImGui::PopStyleColor();
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, ThemePalette[Accent]);
        ImGui::TextUnformatted(TrFormat("visualizer.average", TrimmedMeanVelocity(*modified, 0.1)).c_str());
        ImGui::PopStyleColor();

        // One scale covers both histograms, so equal counts have equal heights in the two plots.
        float maxValue = HistogramScale(unmodified->bins, modified->bins);
        DrawVelocityHistogram(maxValue, unmodified->bins, ThemePalette[Error]);
        ReportDrawnArea("##unmodified_histogram", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        DrawVelocityHistogram(maxValue, modified->bins, ThemePalette[Accent]);
        ReportDrawnArea("##modified_histogram", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        DrawEventTable(route);
    }
    // ImGui requires EndChild even when BeginChild returned false, so this stays outside the if,
    // unlike EndTable.
    ImGui::EndChild();
}

}  // namespace

// Fills the bar with a vertical gradient, tinted towards the text colour at the top and the
// backdrop at the bottom.
void DrawHistogramBar(ImDrawList* drawList, ImVec2 min, ImVec2 max, ImVec4 color) {
    ImVec4 top = Mix(color, ThemePalette[Text], 0.16f);
    ImVec4 bottom = Mix(color, ThemePalette[Backdrop], 0.3f);
    // Both ends take the caller's alpha whatever the mixing did to it; the live strip's fade
    // relies on this.
    top.w = color.w;
    bottom.w = color.w;
    const ImU32 t = WithStyleAlpha(top), b = WithStyleAlpha(bottom);
    drawList->AddRectFilledMultiColor(min, max, t, t, b, b);
}

void DrawPlotBackground(ImDrawList* drawList, ImVec2 min, ImVec2 max) {
    const Palette& p = ThemePalette;
    drawList->AddRectFilled(min, max, WithStyleAlpha(p[Backdrop]));
    const ImU32 minor = WithStyleAlpha(Mix(p[Backdrop], p[Line], 0.3f));
    const ImU32 major = WithStyleAlpha(Mix(p[Backdrop], p[Line], 0.55f));
    const ImVec4 labelColor = Mix(p[Backdrop], p[Muted], 0.62f);
    // Lines fall at 16, 32 .. 112 on both axes, with 64 drawn stronger as the middle.
    for (int v = 16; v < 127; v += 16) {
        const bool strong = v == 64;
        const float x = min.x + (max.x - min.x) * static_cast<float>(v) / 127.0f;
        const float y = max.y - (max.y - min.y) * static_cast<float>(v) / 127.0f;
        drawList->AddLine(ImVec2(x, min.y), ImVec2(x, max.y), strong ? major : minor, strong ? 1.0f : 0.5f);
        drawList->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), strong ? major : minor, strong ? 1.0f : 0.5f);
    }
    DrawEdgeFades(drawList, min, max, p[Backdrop], 60.0f, 0.0f);
    if (labelColor.w * ImGui::GetStyle().Alpha <= 0.0f) return;
    ImFont* font = ImGui::GetFont();
    const float size = 0.78f * ImGui::GetFontSize();
    for (const int v : {0, 64, 127}) {
        char text[8];
        std::snprintf(text, sizeof text, "%d", v);
        const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text).x;
        const float centre = min.x + (max.x - min.x) * static_cast<float>(v) / 127.0f;
        // Centres the label on its velocity but keeps it inside the plot: at 0 .. 640 with a 20
        // wide text, 127 would start at 630 and is moved to 620. The inner max keeps the upper
        // bound from falling below the lower one in a plot narrower than the text, which
        // std::clamp does not allow.
        const float x = std::clamp(centre - w / 2.0f, min.x, std::max(min.x, max.x - w));
        drawList->AddText(font, size, ImVec2(x, max.y + 4.0f), WithStyleAlpha(labelColor), text);
    }
}

// Mean velocity without the t lowest and t highest samples, found in one walk up the bins. With 10
// samples, one at 20, eight at 64 and one at 127, a fraction of 0.1 gives t = 1 and k = 8: the 20
// is skipped, the eight are summed to 512 and the loop stops before 127, giving 64.
double TrimmedMeanVelocity(const VelocityHistogram& histogram, double fraction) {
    const uint64_t n = histogram.count;
    if (n == 0) return 0.0;
    // Below one half, the two cut ends can never use up all samples. Small counts may lose
    // nothing: 9 samples at 0.1 give t = 0.
    const double f = std::clamp(fraction, 0.0, 0.49);
    const uint64_t t = static_cast<uint64_t>(f * static_cast<double>(n));
    const uint64_t k = n - 2 * t;
    if (k == 0) return 0.0;
    uint64_t skipped = 0, taken = 0;
    double sum = 0.0;
    for (int v = 0; v < 128 && taken < k; ++v) {
        uint64_t samples = static_cast<uint64_t>(std::max(0.0f, histogram.bins[static_cast<size_t>(v)]));
        // Never more than what is left to skip, so the unsigned t - skipped cannot wrap.
        const uint64_t skip = std::min(samples, t - skipped);
        skipped += skip;
        samples -= skip;
        const uint64_t take = std::min(samples, k - taken);
        taken += take;
        sum += static_cast<double>(take) * v;
    }
    return sum / static_cast<double>(k);
}

float HistogramScale(const std::array<float, 128>& a, const std::array<float, 128>& b) {
    // The floor of 127 keeps sparse data low in the plot and the divisor above zero; a larger bin
    // raises the scale, so with a peak of 254 a bin of 127 fills half the height.
    float scale = 127.0f;
    for (size_t v = 0; v < 128; ++v) scale = std::max({scale, a[v], b[v]});
    return scale;
}

// Places bin v in one of 128 equal columns, growing up from the plot's bottom. At width 640 a
// column is 5 wide with an inset of 1, so v = 64 spans x0 + 321 to x0 + 324; a bin of 32 against
// 128 is 20 high. An empty bin or scale gives a rectangle of no area.
BarRect HistogramBarRect(int v, float bin, float maxValue, float x0, float y0, float width) {
    if (bin <= 0.0f || maxValue <= 0.0f) return {ImVec2(x0, y0), ImVec2(x0, y0)};
    const float w = width / 128.0f;
    const float inset = std::min(0.2f * w, 1.0f);
    const float x = x0 + static_cast<float>(v) * w;
    return {ImVec2(x + inset, y0 + kPlotHeight - kPlotHeight * bin / maxValue),
            ImVec2(x + w - inset, y0 + kPlotHeight)};
}

void DrawVelocityHistogram(float& maxValue, const std::array<float, 128>& bins, ImVec4 color) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    DrawPlotBackground(draw, p0, ImVec2(p0.x + width, p0.y + kPlotHeight));
    for (int v = 0; v < 128; ++v) {
        const float bin = bins[static_cast<size_t>(v)];
        if (bin <= 0.0f) continue;
        const BarRect bar = HistogramBarRect(v, bin, maxValue, p0.x, p0.y, width);
        DrawHistogramBar(draw, bar.min, bar.max, color);
    }
    // Draw list calls do not move the layout cursor; this item does, and its rectangle is what the
    // caller reports as the drawn area.
    ImGui::Dummy(ImVec2(width, kPlotBlock));
}

void DrawVisualizerWindow() {
    DrawMainPartWindow(CurrentEditorState.visualizerVisible, 0xF83E, "window.visualizer", "visualizer",
                       &DrawVisualizerContents);
}
