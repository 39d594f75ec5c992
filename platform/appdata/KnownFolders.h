// Known folders: the stand-in for SHGetKnownFolderPath.
//
// Offers:
//  - LocalAppDataFolder: the folder FOLDERID_LocalAppData names on Windows.
// Does not offer: any other known folder, creating the folder (the caller does that).
#pragma once

#include <filesystem>

namespace Platform {

// Any thread. The environment variable LOCALAPPDATA when set and not empty; otherwise
// $XDG_DATA_HOME when it is an absolute path; otherwise $HOME/.local/share (the home folder
// from the user database when HOME is unset). Empty when none of these exists. Read afresh on
// every call; nothing is created.
std::filesystem::path LocalAppDataFolder();

}  // namespace Platform
