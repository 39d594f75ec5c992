/*
 * Resolves the running executable through its /proc link, giving an empty path for errors or
 * relative targets.
 */
#include "platform/module/ModuleFileName.h"

#include <system_error>

namespace Platform {

std::filesystem::path ExecutableFileName() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !path.is_absolute()) return {};
    return path;
}

}  // namespace Platform
