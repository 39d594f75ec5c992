// Module file name: the stand-in for GetModuleFileNameW on the program's own executable.
//
// Offers:
//  - ExecutableFileName: the full path of the running executable.
// Does not offer: the file name of a shared library (the plug-in), other processes' modules.
#pragma once

#include <filesystem>

namespace Platform {

// Any thread. The target of /proc/self/exe, an absolute path; empty when it cannot be read.
std::filesystem::path ExecutableFileName();

}  // namespace Platform
