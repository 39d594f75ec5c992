// Where the instance bridge's files live: the bridge root, the instance id check and the two
// file paths. Paths are built only from checked ids under a known absolute root, so an id from a
// file can never name another folder.
//
// Threads: any thread.
#pragma once

#include <filesystem>
#include <string_view>

// The bridge root: the local application data folder (Platform::LocalAppDataFolder, the one
// lookup the program's own folder uses too), then "Korvane"/"vst3". An empty path when that folder
// is unknown or relative, and the bridge is then off (nothing is ever read or written relative to
// the working directory). Creates nothing.
std::filesystem::path GetBridgeRoot();

// True when the id is not empty and holds only "0123456789abcdef-" (so it can never name another
// folder as a file name).
bool IsInstanceIdValid(std::string_view instanceId);

// root/"instances"/(id + ".json") and root/"commands"/(id + ".json"); an empty path when the root
// is empty or relative or the id is invalid. The one-argument forms use GetBridgeRoot().
std::filesystem::path InstancesFilePath(const std::filesystem::path& root, std::string_view instanceId);
std::filesystem::path CommandsFilePath(const std::filesystem::path& root, std::string_view instanceId);
std::filesystem::path InstancesFilePath(std::string_view instanceId);
std::filesystem::path CommandsFilePath(std::string_view instanceId);
