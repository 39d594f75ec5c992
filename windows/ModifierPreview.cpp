#include "windows/ModifierPreview.h"

void DrawModifierPreviewWindow(const Route&, const std::string&, const std::vector<Korvane::Modifier>&, bool&, int,
                               uint64_t) {}
