/*
 * Resizes and frees heap blocks for Lua, recycling large ones through a thread-local pool under
 * glibc and going straight to realloc and free elsewhere. Growing into a large size takes a kept
 * block or a malloc one, copies the contents and releases the old block, which may refill the
 * pool. A filled slot owns its block, and heldBytes is the sum of the filled slots' sizes.
 */
#include "engine/shaping/LuaBlockPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#define KORVANE_LUA_BLOCK_POOL 1
#endif

namespace Korvane {

#if defined(KORVANE_LUA_BLOCK_POOL)

namespace {

struct BlockPool {
    static constexpr int kSlots = 16;
    void* blocks[kSlots] = {};
    size_t sizes[kSlots] = {};  // usable bytes of each kept block
    size_t heldBytes = 0;

    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    ~BlockPool() {
        for (void* block : blocks) std::free(block);
    }
};

BlockPool& ThisThreadPool() {
    thread_local BlockPool pool;
    return pool;
}

// The smallest kept block of at least size bytes (and not more than four times that), or null.
void* Take(size_t size) {
    BlockPool& pool = ThisThreadPool();
    int best = -1;
    for (int i = 0; i < BlockPool::kSlots; ++i) {
        // The division limits waste: a request for 20000 bytes accepts a kept block of 80000 but
        // not one of 100000.
        if (pool.blocks[i] != nullptr && pool.sizes[i] >= size && pool.sizes[i] / 4 <= size &&
            (best < 0 || pool.sizes[i] < pool.sizes[best]))
            best = i;
    }
    if (best < 0) return nullptr;
    void* block = pool.blocks[best];
    pool.heldBytes -= pool.sizes[best];
    // Emptying the slot passes ownership to the caller, so the destructor cannot free the block
    // too; the stale size is ignored.
    pool.blocks[best] = nullptr;
    return block;
}

void Release(void* block) {
    if (block == nullptr) return;
    // The real capacity, which can exceed the size once requested, decides pooling and later
    // matches.
    const size_t usable = malloc_usable_size(block);
    BlockPool& pool = ThisThreadPool();
    if (usable >= kLuaPoolBlockBytes && pool.heldBytes + usable <= kLuaPoolHeldBytes) {
        for (int i = 0; i < BlockPool::kSlots; ++i) {
            if (pool.blocks[i] == nullptr) {
                pool.blocks[i] = block;
                pool.sizes[i] = usable;
                pool.heldBytes += usable;
                return;
            }
        }
    }
    std::free(block);
}

}  // namespace

void* ResizeLuaBlock(void* block, size_t newSize) {
    const size_t usable = block != nullptr ? malloc_usable_size(block) : 0;
    // A large block shrinking to a small size skips realloc and is kept whole by the next check.
    if (newSize < kLuaPoolBlockBytes && usable < kLuaPoolBlockBytes) return std::realloc(block, newSize);
    if (newSize <= usable) return block;  // large enough already (a shrink keeps its block)
    void* fresh = newSize >= kLuaPoolBlockBytes ? Take(newSize) : nullptr;
    if (fresh == nullptr) fresh = std::malloc(newSize);
    if (fresh == nullptr) return nullptr;
    if (block != nullptr) {
        std::memcpy(fresh, block, std::min(usable, newSize));
        Release(block);
    }
    return fresh;
}

void FreeLuaBlock(void* block) { Release(block); }

#else

void* ResizeLuaBlock(void* block, size_t newSize) { return std::realloc(block, newSize); }
void FreeLuaBlock(void* block) { std::free(block); }

#endif

}  // namespace Korvane
