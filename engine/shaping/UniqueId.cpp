/*
 * Draws random 64-bit ids from two separately seeded generators, each created on its first use and
 * kept until the program ends.
 */
#include "engine/shaping/UniqueId.h"

#include <mutex>
#include <random>

namespace {

std::mt19937_64 MakeSeededGenerator() {
    std::random_device source;
    const uint64_t high = static_cast<uint32_t>(source());
    const uint64_t low = static_cast<uint32_t>(source());
    return std::mt19937_64((high << 32) | low);
}

}  // namespace

uint64_t NextUniqueId() {
    static std::mt19937_64 generator = MakeSeededGenerator();
    static std::mutex generatorMutex;
    // Each draw changes the generator's state, so concurrent callers must take turns.
    std::lock_guard lock(generatorMutex);
    return generator();
}

uint64_t NextUniqueIdUnlocked() {
    static std::mt19937_64 generator = MakeSeededGenerator();
    return generator();
}
