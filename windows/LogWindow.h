// The log window: the log history newest first (only the rows in view are drawn) with local time, level and message, filtered by
// level, and a Clear button that empties the history. Web addresses in a message are links; only
// http:// and https:// addresses are ever handed to the desktop, anything else stays text.
// UI thread only.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "formats/EditorState.h"
#include "services/Log.h"

void DrawLogWindow();

// Indices into history of the entries the filters show, newest first. A level without a filter
// (anything but Info, Warning, Error, Debug) is never shown.
std::vector<size_t> ShownLogEntries(const std::vector<LogHistoryEntry>& history, const EditorState& state);
// The same into a list kept by the caller (emptied first).
void ShownLogEntries(const std::vector<LogHistoryEntry>& history, const EditorState& state, std::vector<size_t>& shown);

// A piece of a message as drawn: plain text, or a web address drawn as a link.
struct TextPiece {
    std::string_view text;
    bool link = false;
};

// True for an address that may be opened: "http://" or "https://" and at least one more byte, no
// white space or control byte. Everything else (file:, javascript:, options, relative paths) is not.
bool IsOpenableWebAddress(std::string_view address);

// The message split at its web addresses: each address runs from "http://" or "https://" to the
// next space, tab, carriage return or line feed (which begins the following text piece). An
// address that is not openable stays a text piece. Empty text gives no pieces.
std::vector<TextPiece> SplitTextLinks(std::string_view text);

// Draws the pieces as wrapped text and links (each its own item and link id); a clicked link goes
// to the link opener.
void DrawTextWithLinks(std::string_view text);

// What a clicked link calls; the desktop's opener by default. Tests replace it.
using LinkOpener = void (*)(const char* address);
extern LinkOpener LogLinkOpener;
