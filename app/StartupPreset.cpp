/*
 * Tries the preset first and asks whether it exists only after a failure, which tells a missing
 * preset (silent) from a broken one (logged).
 */
#include "app/StartupPreset.h"

#include <string>

#include "services/Log.h"

bool LoadStartupRoutesPreset(const std::filesystem::path& appDataFolder, std::string_view name,
                             const RoutesPresetLoadOptions& options) {
    if (name.empty()) return false;
    std::string error;
    if (LoadRoutesPreset(appDataFolder, name, options, &error)) return true;
    if (RoutesPresetExists(appDataFolder, name)) {
        LogError("Could not load the start-up routes preset \"" + std::string(name) + "\": " + error);
    }
    return false;
}
