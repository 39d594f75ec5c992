/*
 * Works out the desktop's UI scale from several sources that may each be missing.
 * DesktopDisplayScale gathers them into a DisplayScaleSources, and ScaleFromSources picks one base
 * scale and applies the text factor. Text values pass through PositiveNumber, so a malformed one
 * counts as absent.
 */
#include "platform/window/DisplayScale.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace Platform {
namespace {

std::optional<float> PositiveNumber(const char* text, float low, float high) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
    // Rejects text without a number, trailing characters such as "2x", infinities and NaN; both
    // limits are themselves accepted.
    if (end == text || (end != nullptr && *end != '\0') || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

float ScaleFromSources(const DisplayScaleSources& sources) {
    float scale = 1.0f;
    const std::optional<float> gdkScale = PositiveNumber(sources.gdkScale, 1.0f, 16.0f);
    // A fractional value such as "1.5" is not used, and the choice falls to the DPI sources.
    if (gdkScale && *gdkScale == std::floor(*gdkScale)) {
        scale = *gdkScale;
    } else if (sources.xftDpi && *sources.xftDpi > 0.0f) {
        scale = *sources.xftDpi / 96.0f;
    } else if (sources.sdlDpi && *sources.sdlDpi > 0.0f) {
        scale = *sources.sdlDpi / 96.0f;
    }
    // Multiplies whichever base was chosen: Xft.dpi 192 with a factor of 1.5 gives 2 * 1.5 = 3.
    if (const std::optional<float> text = PositiveNumber(sources.gdkDpiScale, 0.05f, 16.0f)) scale *= *text;
    return scale;
}

std::optional<float> XftDpiFromResources(std::string_view resources) {
    while (!resources.empty()) {
        const size_t end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        // Moves past this line before it is examined, so the continue below cannot loop forever.
        resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || Trimmed(line.substr(0, colon)) != "Xft.dpi") continue;
        const std::string value = Trimmed(line.substr(colon + 1));
        // The first Xft.dpi line decides, even when its value is invalid; later ones are not read.
        return PositiveNumber(value.c_str(), 1.0f, 2000.0f);
    }
    return std::nullopt;
}

float DesktopDisplayScale(int displayIndex) {
    DisplayScaleSources sources;
    if (Display* display = XOpenDisplay(nullptr)) {
        // Parsed before XCloseDisplay because the string belongs to the display connection; only
        // the number is kept.
        if (const char* resources = XResourceManagerString(display)) sources.xftDpi = XftDpiFromResources(resources);
        XCloseDisplay(display);
    }
    sources.gdkScale = std::getenv("GDK_SCALE");
    sources.gdkDpiScale = std::getenv("GDK_DPI_SCALE");
    float vertical = 0.0f;
    if (SDL_GetDisplayDPI(displayIndex, nullptr, nullptr, &vertical) == 0 && vertical > 0.0f) sources.sdlDpi = vertical;
    return ScaleFromSources(sources);
}

}  // namespace Platform
