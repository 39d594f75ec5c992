// The product's web addresses, opened with the desktop's preferred program. UI thread only.
#pragma once

inline constexpr const char* kHomepageUrl = "https://korvane.app/";
inline constexpr const char* kDocumentationUrl = "https://korvane.app/docs/";

// Logs a warning when nothing can open the address (no xdg-open, or it found no program for it).
void OpenAddress(const char* address);
