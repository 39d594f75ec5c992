// "config.json": every known port of the desktop program (Ports) with its user settings,
// including absent ports and the on-screen keyboard port.
//
// Threads: UI thread only (it owns Ports); LoadPortConfig and SavePortConfig publish the ports
// snapshot that the MIDI thread reads.
#pragma once

#include <filesystem>

// appDataFolder / "config.json".
std::filesystem::path PortConfigFilePath(const std::filesystem::path& appDataFolder);

// Replaces Ports by the file's ports, makes sure the on-screen keyboard port is present (the
// first stored one is replaced by a fresh built-in port keeping only its custom name, in its
// position; else one is appended) and publishes the ports snapshot. Without a folder or a file
// (or when it cannot be opened) Ports stays as it was and nothing is published. An unusable file
// (not JSON, not an object, wrong types) leaves only the keyboard port and is moved aside to
// "config.json.corrupt" with a warning.
void LoadPortConfig(const std::filesystem::path& appDataFolder);

// LoadPortConfig without the publication, for a caller that goes on to complete the list and
// publishes it once whole (the file's ports alone carry no endpoint hash and the availability
// of their last save: nothing would route through them). True when Ports was replaced.
bool ReadPortConfig(const std::filesystem::path& appDataFolder);

// Publishes the ports snapshot, then writes {"ports": Ports} atomically. False (and a logged
// warning) when the folder is empty or the write failed.
[[nodiscard]] bool SavePortConfig(const std::filesystem::path& appDataFolder);
