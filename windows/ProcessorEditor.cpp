#include "windows/ProcessorEditor.h"

void DrawProcessorEditorWindow(const Route&, Korvane::Processor&, std::string_view, bool*, bool) {}
