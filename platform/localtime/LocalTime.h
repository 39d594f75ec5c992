// Local time: the stand-in for the C runtime's localtime_s.
//
// Offers:
//  - ToLocalTime: seconds since 1970 (UTC) as a calendar time in the user's time zone (TZ).
// Does not offer: formatting (strftime is standard C), time zone lookup by name.
#pragma once

#include <cstdint>
#include <ctime>

namespace Platform {

// Any thread. False when the time cannot be represented as a calendar time.
bool ToLocalTime(int64_t secondsSince1970, std::tm& out);

}  // namespace Platform
