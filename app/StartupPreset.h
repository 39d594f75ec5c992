// The routes preset loaded at start-up. A missing preset is no fault (the default name need not
// exist); one that exists and cannot be loaded is logged with its reason. UI thread only.
#pragma once

#include <filesystem>
#include <string_view>

#include "formats/RoutesPresets.h"

bool LoadStartupRoutesPreset(const std::filesystem::path& appDataFolder, std::string_view name,
                             const RoutesPresetLoadOptions& options);
