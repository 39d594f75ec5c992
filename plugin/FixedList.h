// A list of at most N values stored in place: the audio thread's per-note and per-arpeggiator
// state never allocates. A full list refuses what does not fit.
#pragma once

#include <array>
#include <cstddef>

namespace Korvane::Vst3 {

template <typename T, size_t N>
class FixedList {
public:
    bool push_back(const T& value) {
        if (count == N) return false;
        items[count++] = value;
        return true;
    }
    void erase(size_t index) {
        for (size_t i = index + 1; i < count; ++i) items[i - 1] = items[i];
        --count;
    }
    void clear() { count = 0; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    T& operator[](size_t i) { return items[i]; }
    const T& operator[](size_t i) const { return items[i]; }
    T* begin() { return items.data(); }
    T* end() { return items.data() + count; }
    const T* begin() const { return items.data(); }
    const T* end() const { return items.data() + count; }

private:
    std::array<T, N> items{};
    size_t count = 0;
};

}  // namespace Korvane::Vst3
