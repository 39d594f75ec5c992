/*
 * Converts the main window's placement to and from JSON, and moves a stored rectangle that can no
 * longer be reached onto a display. Saving runs the to_json overloads and hands the result to the
 * state-file writer. Loading runs the from_json overloads, which raise on a bad member, and turns
 * that error into no placement. Loading does not call KeepOnDisplays, so that step is the
 * caller's.
 */
#include "app/WindowPlacement.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "formats/JsonFiles.h"
#include "formats/StateFiles.h"
#include "engine/shaping/UiThread.h"

namespace {

// A signed 32-bit number; anything else (another type, a fraction, out of range) raises.
int32_t SignedMember(const nlohmann::json& json, const char* key) {
    const nlohmann::json& value = json.at(key);
    if (!value.is_number_integer())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &value);
    const int64_t number = value.get<int64_t>();
    // Tested apart from the signed range below, because a number above the int64 range wraps when
    // converted: 18446744073709551615 becomes -1, which would pass.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw nlohmann::json::out_of_range::create(406, std::string(key) + " is out of range", &value);
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        throw nlohmann::json::out_of_range::create(406, std::string(key) + " is out of range", &value);
    return static_cast<int32_t>(number);
}

uint32_t UnsignedMember(const nlohmann::json& json, const char* key) {
    const nlohmann::json& value = json.at(key);
    // The JSON parser stores a negative integer as signed, so -1 fails the type test here instead
    // of wrapping to 4294967295.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not an unsigned 32-bit integer", &value);
    return static_cast<uint32_t>(value.get<uint64_t>());
}

}  // namespace

void to_json(nlohmann::json& json, const PlacementPoint& point) { json = {{"x", point.x}, {"y", point.y}}; }

void from_json(const nlohmann::json& json, PlacementPoint& point) {
    point.x = SignedMember(json, "x");
    point.y = SignedMember(json, "y");
}

void to_json(nlohmann::json& json, const PlacementRect& rect) {
    json = {{"left", rect.left}, {"top", rect.top}, {"right", rect.right}, {"bottom", rect.bottom}};
}

void from_json(const nlohmann::json& json, PlacementRect& rect) {
    rect.left = SignedMember(json, "left");
    rect.top = SignedMember(json, "top");
    rect.right = SignedMember(json, "right");
    rect.bottom = SignedMember(json, "bottom");
}

void to_json(nlohmann::json& json, const WindowPlacement& placement) {
    json = {{"flags", placement.flags},
            {"showCmd", placement.showCmd},
            {"minPosition", placement.minPosition},
            {"maxPosition", placement.maxPosition},
            {"normalPosition", placement.normalPosition}};
}

void from_json(const nlohmann::json& json, WindowPlacement& placement) {
    // Filled as a local record, so an error raised halfway leaves the caller's placement as it
    // was.
    WindowPlacement read;
    read.flags = UnsignedMember(json, "flags");
    read.showCmd = UnsignedMember(json, "showCmd");
    read.minPosition = json.at("minPosition").get<PlacementPoint>();
    read.maxPosition = json.at("maxPosition").get<PlacementPoint>();
    read.normalPosition = json.at("normalPosition").get<PlacementRect>();
    placement = read;
}

PlacementRect KeepOnDisplays(const PlacementRect& rect, const std::vector<PlacementRect>& displays) {
    if (displays.empty()) return rect;
    // 64-bit, since a stored rectangle may span more than int32 holds: left -2000000000 and right
    // 2000000000 give 4000000000.
    const int64_t width = int64_t{rect.right} - rect.left, height = int64_t{rect.bottom} - rect.top;
    for (const PlacementRect& d : displays) {
        // Negative when the two lie apart. On a display from 0 to 1920, a window from 1900 to 2700
        // overlaps by 20, short of 100, so the next display is tried; a window 60 px wide needs
        // just its 60.
        const int64_t overlap = std::min<int64_t>(rect.right, d.right) - std::max<int64_t>(rect.left, d.left);
        if (rect.top >= d.top && rect.top < d.bottom && overlap >= std::min<int64_t>(100, width)) return rect;
    }
    const PlacementRect& d = displays.front();
    // std::clamp requires its bounds in order, so the first display must be at least 1 px wide and
    // high.
    const int64_t w = std::clamp<int64_t>(width, 1, int64_t{d.right} - d.left);
    const int64_t h = std::clamp<int64_t>(height, 1, int64_t{d.bottom} - d.top);
    PlacementRect placed;
    // Half of the spare space goes before the window: 800 by 600 on a 1920 by 1080 display at 0, 0
    // gives left 560, top 240, right 1360, bottom 840.
    placed.left = static_cast<int32_t>(d.left + (int64_t{d.right} - d.left - w) / 2);
    placed.top = static_cast<int32_t>(d.top + (int64_t{d.bottom} - d.top - h) / 2);
    placed.right = static_cast<int32_t>(placed.left + w);
    placed.bottom = static_cast<int32_t>(placed.top + h);
    return placed;
}

std::filesystem::path WindowPlacementFilePath(const std::filesystem::path& appDataFolder) {
    if (appDataFolder.empty()) return {};
    return appDataFolder / "window.json";
}

bool SaveWindowPlacementFile(const std::filesystem::path& appDataFolder, const WindowPlacement& placement) {
    KORVANE_ASSERT_UI_THREAD();
    const std::filesystem::path path = WindowPlacementFilePath(appDataFolder);
    if (path.empty()) return false;
    return WriteStateFile(path, nlohmann::json(placement));
}

std::optional<WindowPlacement> LoadWindowPlacementFile(const std::filesystem::path& appDataFolder) {
    const std::filesystem::path path = WindowPlacementFilePath(appDataFolder);
    if (path.empty()) return std::nullopt;
    std::optional<nlohmann::json> json = ReadJsonFile(path);
    if (!json || !json->is_object()) return std::nullopt;
    // One missing, mistyped or out-of-range member discards the whole record; no default stands in
    // for it.
    try {
        return json->get<WindowPlacement>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
