/*
 * Converts a 64-bit count of seconds to local calendar time, refusing values that time_t cannot
 * hold.
 */
#include "platform/localtime/LocalTime.h"

#include <limits>

namespace Platform {

bool ToLocalTime(int64_t secondsSince1970, std::tm& out) {
    if (secondsSince1970 < std::numeric_limits<time_t>::min() ||
        secondsSince1970 > std::numeric_limits<time_t>::max()) {
        return false;
    }
    const time_t time = static_cast<time_t>(secondsSince1970);
    out = std::tm{};
    // Null when the year does not fit tm_year.
    return localtime_r(&time, &out) != nullptr;
}

}  // namespace Platform
