// The display scale the desktop states, for the UI scale: Xft.dpi from the X resource database (as
// GTK, Qt and the desktop settings daemons publish it), GDK_SCALE and GDK_DPI_SCALE from the
// environment, and SDL's DPI where it answers (it does not on many X11 set-ups).
// Threads: DesktopDisplayScale on the main thread (it opens a connection to the X display); the
// pure functions anywhere.
#pragma once

#include <optional>
#include <string_view>

namespace Platform {

struct DisplayScaleSources {
    std::optional<float> xftDpi;        // the resource database's Xft.dpi
    const char* gdkScale = nullptr;     // GDK_SCALE: the whole window's integer scale
    const char* gdkDpiScale = nullptr;  // GDK_DPI_SCALE: the text's scale on top
    std::optional<float> sdlDpi;        // SDL_GetDisplayDPI's vertical DPI
};

// GDK_SCALE (a whole number ≥ 1) when set, else Xft.dpi / 96, else SDL's DPI / 96, else 1; times
// GDK_DPI_SCALE when that is a positive number. Unreadable or out-of-range values are ignored.
float ScaleFromSources(const DisplayScaleSources& sources);

// Xft.dpi from a resource manager string ("Xft.dpi:\t192\n..."); nothing when absent or invalid.
std::optional<float> XftDpiFromResources(std::string_view resources);

// The sources read now: the X display's resource string, the environment and SDL's answer for
// the display index.
float DesktopDisplayScale(int displayIndex);

}  // namespace Platform
