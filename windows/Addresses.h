// The product's web addresses, opened with the desktop's preferred program. UI thread only.
#pragma once

inline constexpr const char* kHomepageUrl = "https://korvane.app/";
inline constexpr const char* kDocumentationUrl = "https://korvane.app/docs/";

void OpenAddress(const char* address);
