// The C heap under the script states' allocator, with large blocks kept per thread. A long string or
// a big table freed by a script would otherwise go back to the C library, which returns such memory
// to the system and takes page faults (system time charged to the script's call) to get it back on
// the next call. Freed blocks of kLuaPoolBlockBytes or more are kept in a small pool of the calling
// thread (at most kLuaPoolHeldBytes) and handed out again for large requests.
//
// Threads: each thread has its own pool, freed when the thread ends; a block may be freed on another
// thread than the one that made it (it then joins that thread's pool or the C heap).
// Internal to the script modifier (LuaModifier.cpp).
#pragma once

#include <cstddef>

namespace Korvane {

inline constexpr size_t kLuaPoolBlockBytes = 16384;
inline constexpr size_t kLuaPoolHeldBytes = 2u * 1024 * 1024;

// As realloc(block, newSize) for newSize > 0: the old contents up to newSize are kept; null (and the
// block untouched) when no memory is left.
void* ResizeLuaBlock(void* block, size_t newSize);
// As free(block).
void FreeLuaBlock(void* block);

}  // namespace Korvane
