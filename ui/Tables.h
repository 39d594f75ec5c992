// Table helpers: a table without the strong outer border, a header row whose underline fades out
// at both ends, and the two-column property table. UI thread only, inside an ImGui frame.
#pragma once

#include "imgui.h"

// BeginTable with row backgrounds and a transparent strong border. On true the caller calls
// EndTable and then PopStyleColor(1); on false nothing is left pushed.
// outerWidth 0 takes the available width.
bool BeginStyledTable(const char* id, int columns, ImGuiTableFlags flags, float outerWidth = 0.0f);
// The current table's header row, drawn with elided column names; nothing outside a table.
void DrawTableHeaderRow();
// Two columns, "Title" (fixed, 7.5 * F, wider where the table's labels of the last frame need it,
// up to half the width) and "Property" (stretch), with 8 x 4 px cell padding. On true the caller
// calls EndTable and then PopStyleVar(1); on false nothing is left pushed.
bool BeginPropertyTable(const char* id, ImGuiTableFlags flags);
// A label drawn in the current property table's title column; the column is sized from these.
void DrawPropertyLabel(const char* key);
