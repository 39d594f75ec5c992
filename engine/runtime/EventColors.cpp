#include "engine/runtime/EventColors.h"

#include <atomic>
#include <cstdint>

#include "engine/runtime/MidiOutput.h"

const std::array<std::array<float, 3>, 12> EventColorWheel{{
    {0.98f, 0.55f, 0.63f},
    {1.0f, 0.69f, 0.47f},
    {0.96f, 0.84f, 0.47f},
    {0.77f, 0.88f, 0.48f},
    {0.48f, 0.83f, 0.6f},
    {0.42f, 0.83f, 0.79f},
    {0.47f, 0.77f, 0.95f},
    {0.51f, 0.63f, 0.95f},
    {0.68f, 0.56f, 0.93f},
    {0.84f, 0.53f, 0.91f},
    {0.96f, 0.54f, 0.78f},
    {0.95f, 0.63f, 0.64f},
}};

EventColor NextEventColor() {
    // Seeded by the first call, so successive runs start at different hues.
    static std::atomic<uint64_t> counter{static_cast<uint64_t>(Korvane::SteadyClockMs())};
    const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    const auto& rgb = EventColorWheel[((n % 12) * 5) % 12];
    return {rgb[0], rgb[1], rgb[2], 1.0f};
}
