// The main window's placement file "window.json" in the application data folder: size, position
// and minimised or maximised state across restarts. The record and its JSON form need no window;
// the main window saves it when it is destroyed and applies it right after it is created.
// UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

struct PlacementPoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct PlacementRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Show commands as stored (the system's numbering).
inline constexpr uint32_t kShowHidden = 0;
inline constexpr uint32_t kShowNormal = 1;
inline constexpr uint32_t kShowMinimised = 2;
inline constexpr uint32_t kShowMaximised = 3;
// flags: the window returns maximised when restored from minimised.
inline constexpr uint32_t kRestoreToMaximised = 2;

struct WindowPlacement {
    uint32_t flags = 0;
    uint32_t showCmd = kShowNormal;  // written, never used when restoring
    PlacementPoint minPosition{-1, -1};
    PlacementPoint maxPosition{-1, -1};
    PlacementRect normalPosition;
};

// appDataFolder / "window.json"; empty when the folder is empty (nothing is then saved or read, so
// no file lands in the working folder).
std::filesystem::path WindowPlacementFilePath(const std::filesystem::path& appDataFolder);

// Writes the placement; false when the folder is empty or the write failed (the old file stays).
bool SaveWindowPlacementFile(const std::filesystem::path& appDataFolder, const WindowPlacement& placement);
// The stored placement; nothing when the folder is empty, the file is missing, or it is not a
// JSON object holding every key and member with the right type.
std::optional<WindowPlacement> LoadWindowPlacementFile(const std::filesystem::path& appDataFolder);

// The stored drawing area where it can be reached: unchanged while its top edge lies on one of the
// displays' usable areas with at least 100 px (or its whole width) of it; else moved onto the
// first display, centred and no larger than that display. Unchanged when no display is known.
PlacementRect KeepOnDisplays(const PlacementRect& rect, const std::vector<PlacementRect>& displays);

// Converters; from_json raises the JSON library's errors for a missing key or a wrong type.
void to_json(nlohmann::json& json, const PlacementPoint& point);
void from_json(const nlohmann::json& json, PlacementPoint& point);
void to_json(nlohmann::json& json, const PlacementRect& rect);
void from_json(const nlohmann::json& json, PlacementRect& rect);
void to_json(nlohmann::json& json, const WindowPlacement& placement);
void from_json(const nlohmann::json& json, WindowPlacement& placement);
