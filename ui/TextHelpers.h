// Text, layout and table helpers every window uses, so all windows elide, centre and label text
// the same way. UI thread only, inside an ImGui frame; no state between frames. Sizes written
// n * F / 16 scale with the current font size F.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"

// The text's width in whole pixels (rounded up), in the current font.
float TextWidth(std::string_view text);
// Tr(key) + "###" + id: a button or knob caption whose item keeps its id when the language changes.
std::string Captioned(std::string_view key, std::string_view id);
// Tr(key) + "##" + id: the same where the id is only told apart within the current id scope.
std::string Labelled(std::string_view key, std::string_view id);
// What an ImGui label shows: the text before its first "##".
std::string_view CaptionOf(const char* label);
// Tr(key) as the hover tooltip of the last item.
void Tooltip(std::string_view key);
// The text, or its longest prefix (whole UTF-8 characters) plus "...", that fits maxWidth; empty
// when not even "..." fits or maxWidth <= 0.
std::string ElideText(std::string_view text, float maxWidth);
// Tabs side by side in width, spacing between two: each tab's label and width (padding on either
// side of its label included). Titles that do not all fit are cut, the widest first, each keeping
// in view what tells it apart from the others: a title that begins with the words of another keeps
// its first letters, "..." and the words from the one where they part; cut is set where the label
// is not the whole title.
struct FittedTab {
    std::string label;
    float width = 0.0f;
    bool cut = false;
};
std::vector<FittedTab> FitTabs(const std::vector<std::string_view>& titles, float width, float padding, float spacing);
// The elided text as one item (coloured when color is given), with the whole text as tooltip when
// elided; width < 0 = the available width. Returns the item's width.
float DrawElidedText(std::string_view text, const ImVec4* color = nullptr, float width = -1.0f);
float DrawFrameLabel(std::string_view key);
// Text centred on a point; a single visible glyph is centred by its ink box. Snapped to pixels.
void DrawCenteredText(ImDrawList* drawList, ImVec2 center, ImFont* font, float fontSize, std::string_view text,
                      ImVec2 textSize, ImU32 color);
// The lines DrawCenteredWrappedText draws and the font size it draws them at: word-wrapped at
// 0.8 * F to maxWidth (a word longer than that keeps its line), shrunk so they fit maxHeight.
struct CenteredLines {
    std::vector<std::string_view> lines;
    float size = 0.0f;
};
CenteredLines WrapCenteredLines(std::string_view text, float maxWidth, float maxHeight);
// Word-wrapped at 0.8 * F, lines shrunk to fit maxHeight, centred on the point.
void DrawCenteredWrappedText(ImDrawList* drawList, ImVec2 center, std::string_view text, float maxWidth,
                             float maxHeight, ImU32 color);
// A pill-shaped badge on the current line, centred in a frame-height row; icon may be null.
void DrawBadge(const char* icon, std::string_view text, ImVec4 color, std::string_view tooltipKey = {});
// An information (or warning) box with an icon and the wrapped text of key; maxWidth in
// n * F / 16 units, 0 or less = the whole available width. Each key is a callout of its own.
void DrawCallout(std::string_view key, bool warning, float maxWidth = 0.0f);
// The help glyph in the current window's title bar, left of its buttons; its tooltip is Tr(key).
void DrawTitleBarHelpIcon(std::string_view key);
// A window title that ends before the title bar's help icon: visible elided to the room the window
// of that id had on its last frame (whole when it has none yet), then "###" and id.
std::string FitTitleBeforeHelpIcon(std::string_view visible, std::string_view id);
std::string MakeIconLabel(const char* icon, std::string_view key);
// Tr(key) + "###" + id: the window keeps its identity when the language changes.
std::string MakeWindowTitle(std::string_view key, std::string_view id);
// Names the last item by the text drawn over it (an unlabelled button under a drawn title), for
// end-to-end tests that find items by their text; nothing happens unless such a test records.
void ReportItemText(std::string_view text);
// Whether such a test records this frame: a text that must be built first is built only then.
bool ItemTextsRecorded();
// Reports an area drawn without an item of its own (a piano key, a plot, a line of text) to such a
// test as an item of id `id` in the current id scope, named `label`; nothing happens unless it
// records.
void ReportDrawnArea(const char* id, ImVec2 min, ImVec2 max, std::string_view label = {});
void ReportDrawnArea(int id, ImVec2 min, ImVec2 max);
void ShowHelpTooltip(std::string_view key);
void DrawSpacedSeparator();
// Width a combo-style opener needs besides its caption.
float ComboChromeWidth();
// Size constraint: a square content area plus one frame-height row, at least 320 px a side, and
// no larger than the size UserData points at when it is given (an ImVec2).
void KeepSquareSizeCallback(ImGuiSizeCallbackData* data);
// Pushes the monospaced font (or the current one when none was loaded); the caller pops it.
void PushMonospaceFont();
