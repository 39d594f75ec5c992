// Thread names: the stand-in for SetThreadDescription.
//
// Offers:
//  - SetThreadDescription: names the calling thread, as debuggers, top and /proc show it.
// Does not offer: naming another thread, reading a name back, thread priorities.
#pragma once

#include <cstddef>
#include <string_view>

namespace Platform {

// The kernel keeps at most this many bytes of a thread name (plus its NUL).
inline constexpr size_t MaxThreadNameBytes = 15;

// The calling thread only. `name` is UTF-8; a longer name is cut to MaxThreadNameBytes at a
// character boundary, so a multi-byte character is dropped whole, never split. A name that is
// empty after cutting leaves the thread's name unchanged.
void SetThreadDescription(std::string_view name);

// The first MaxThreadNameBytes bytes of `name` or fewer, never ending inside a UTF-8 sequence.
std::string_view CutThreadName(std::string_view name);

}  // namespace Platform
