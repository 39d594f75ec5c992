/*
 * Hashes the editable set-up to tell whether it changed, publishes it as immutable shared copies,
 * and lets go of replaced copies on the UI thread. ConfigurationHashOf folds the hash of each
 * route, with its triggers, processors and modifiers, into one number; PublishRoutesSnapshot
 * compares that number with LastPublishedRoutesHash and copies Routes only when they differ. A
 * snapshot that a reader has replaced travels through the Retired ring: RetireSnapshot moves it in
 * on the MIDI thread, ReleaseRetiredSnapshots takes it out on the UI thread. Routes and the
 * remembered hashes are plain variables without a lock, so they must stay on the UI thread.
 */
#include "engine/runtime/Snapshots.h"

#include <algorithm>
#include <array>
#include <bit>
#include <thread>
#include <type_traits>

#include "engine/runtime/EngineWords.h"
#include "engine/shaping/Fnv1a.h"
#include "engine/shaping/RecordFields.h"

SnapshotSlot<PortList> PortsSnapshot{std::make_shared<const PortList>(PortList{MakeOnScreenKeyboardPort()})};
SnapshotSlot<RouteList> RoutesSnapshot{std::make_shared<const RouteList>()};

RouteList Routes;
uint64_t LastPublishedRoutesHash = ~0ull;
std::unordered_map<uint64_t, uint64_t> SavedRouteHashes;
uint64_t LastSavedConfigurationHash = 0;

namespace {

// One running FNV-1a over the byte sequence: integers little-endian at their own width,
// doubles as their IEEE-754 bytes, booleans as one byte, counts as 8-byte unsigned.
struct ByteHasher {
    uint64_t hash = kFnv1aOffsetBasis;

    template <class T>
    void Integer(T value) {
        if constexpr (std::is_enum_v<T>) {
            Integer(static_cast<std::underlying_type_t<T>>(value));
        } else {
            // A bool has to go through Bool, because std::make_unsigned_t does not accept it.
            static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
            using Raw = std::make_unsigned_t<T>;
            // The conversion keeps the two's complement bits, so an int8_t of -1 enters as the
            // single byte 0xFF.
            UnsignedBytes(static_cast<Raw>(value));
        }
    }
    template <class Raw>
    void UnsignedBytes(Raw raw) {
        std::array<unsigned char, sizeof(Raw)> bytes{};
        // Shifting, rather than copying memory, gives the same bytes whatever the machine's byte
        // order: the 16-bit value 0x1234 enters as 0x34, then 0x12.
        for (size_t i = 0; i < sizeof(Raw); ++i) bytes[i] = static_cast<unsigned char>(raw >> (8 * i));
        hash = Fnv1a64Bytes(bytes.data(), bytes.size(), hash);
    }
    void Bool(bool value) { Integer<uint8_t>(value ? 1 : 0); }
    // Compares bits, not values: 0.0 and -0.0 are equal as doubles but hash differently.
    void Double(double value) { Integer(std::bit_cast<uint64_t>(value)); }
    void Count(size_t count) { Integer<uint64_t>(count); }
    // Writes no length, so a text with more data behind it needs a Count first; otherwise "ab"
    // then "c" would hash like "a" then "bc".
    void Bytes(const std::string& text) { hash = Fnv1a64Bytes(text.data(), text.size(), hash); }

    void Mask(const KeyMask& mask) {
        Integer(mask.m0);
        Integer(mask.m1);
        Integer(mask.min);
        Integer(mask.max);
    }
    void Points(const std::vector<CurvePoint>& points) {
        Count(points.size());
        for (const CurvePoint& point : points) {
            Integer(point.in);
            Integer(point.out);
        }
    }

    // One field of a record's field list, by its type.
    void Field(bool value) { Bool(value); }
    void Field(double value) { Double(value); }
    void Field(const std::string& text) { Bytes(text); }  // no length: the last field
    void Field(const KeyMask& mask) { Mask(mask); }
    void Field(const std::vector<CurvePoint>& points) { Points(points); }
    // For integers and enums this is an exact match, so it wins over the conversions to bool or
    // double that the overloads above would need.
    template <class T>
    void Field(T value) {
        Integer(value);
    }

    // Writes no count of its own; HashProcessor writes the size of stepOffsets once, ahead of all
    // the lanes.
    template <class Lane>
    void LaneEntries(const Lane& lane) {
        for (auto entry : lane) Integer(entry);
    }
};

// Two maps with equal content may iterate in different orders if they are hash maps. Walking the
// sorted keys makes equal content give equal hashes.
template <class Map>
std::vector<uint64_t> SortedKeys(const Map& map) {
    std::vector<uint64_t> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Takes the list by value, so sorting leaves the route's own list alone. The order of ids does not
// count, {5, 2} hashes like {2, 5}, but a duplicate does, since it raises the count.
void HashSortedIds(ByteHasher& hasher, std::vector<uint64_t> ids) {
    std::sort(ids.begin(), ids.end());
    hasher.Count(ids.size());
    for (uint64_t id : ids) hasher.Integer(id);
}

// A port with an empty chain still adds its id and a zero count, so it hashes differently from a
// port that is not in the map.
void HashPortModifiers(ByteHasher& hasher, const PortModifierMap& map) {
    hasher.Count(map.size());
    for (uint64_t portId : SortedKeys(map)) {
        const auto& chain = map.at(portId);
        hasher.Integer(portId);
        hasher.Count(chain.size());
        for (const Korvane::Modifier& modifier : chain) hasher.Integer(HashModifier(modifier));
    }
}

// The sequence of calls is part of the hash: moving, adding or dropping one gives an unchanged
// route a different value, which no longer matches hashes taken before.
void HashProcessor(ByteHasher& hasher, const Korvane::Processor& processor) {
    hasher.Integer(processor.uniqueId);
    hasher.Integer(processor.sourcePortId);
    hasher.Bool(processor.active);
    hasher.Integer<uint8_t>(0);
    const Korvane::ArpeggiatorSettings& s = processor.settings;
    hasher.Mask(s.keyMask);
    hasher.Integer(s.channelMask);
    hasher.Integer(s.mode);
    hasher.Integer(s.octaveRepeats);
    hasher.Integer(s.stepCount);
    hasher.Integer(s.stepRateIndex);
    hasher.Integer(s.swingPercent);
    hasher.Integer(s.velocityHumanizeMinOffset);
    hasher.Integer(s.velocityHumanizeMaxOffset);
    hasher.Integer(s.timingHumanizeMinMs);
    hasher.Integer(s.timingHumanizeMaxMs);
    hasher.Integer(s.globalDelayMs);
    hasher.Bool(s.scaleMode);
    hasher.Bool(s.scaleUsesGlobal);
    hasher.Integer(s.scaleRoot);
    hasher.Integer(s.scaleType);
    hasher.Integer(s.scaleSnappingMode);
    hasher.Count(s.stepOffsets.size());
    hasher.LaneEntries(s.stepOffsets);
    hasher.LaneEntries(s.stepMuted);
    hasher.LaneEntries(s.stepTies);
    hasher.LaneEntries(s.stepVelocityOffsets);
    hasher.LaneEntries(s.stepPitchRandomnessMin);
    hasher.LaneEntries(s.stepPitchRandomnessMax);
    hasher.LaneEntries(s.stepVelocityRandomnessMin);
    hasher.LaneEntries(s.stepVelocityRandomnessMax);
    hasher.LaneEntries(s.stepGateLength);
    hasher.LaneEntries(s.stepGateRandomnessMin);
    hasher.LaneEntries(s.stepGateRandomnessMax);
    hasher.LaneEntries(s.stepTimingOffsetsMs);
    hasher.LaneEntries(s.stepTimingRandomnessMinMs);
    hasher.LaneEntries(s.stepTimingRandomnessMaxMs);
}

// Single producer (MIDI thread), single consumer (UI thread). A slot is empty whenever the
// producer may write it: the consumer moves the pointer out before it advances `tail`, so
// the producer's move-assignment never drops a reference.
struct RetireRing {
    std::array<std::shared_ptr<const void>, kRetireRingSize> slots;
    // head and tail sit on separate 64-byte boundaries so that one thread's writes do not keep
    // invalidating the cache line the other writes. Both only count up; the slot is the count
    // modulo kRetireRingSize.
    alignas(64) std::atomic<size_t> head{0};  // written by the producer
    alignas(64) std::atomic<size_t> tail{0};  // written by the consumer
};

RetireRing Retired;

}  // namespace

uint64_t HashModifier(const Korvane::Modifier& m) {
    ByteHasher hasher;
    // The field list itself decides through its hashed flag what counts as a change; the field's
    // name plays no part.
    Korvane::VisitModifierFields(m, [&](const char*, const auto& field, bool hashed) {
        if (hashed) hasher.Field(field);
    });
    return hasher.hash;
}

uint64_t HashRoute(const Route& route) {
    ByteHasher hasher;
    hasher.Integer(route.uniqueId);
    hasher.Bool(route.enabled);
    hasher.Integer(route.voiceSplitting);
    hasher.Bool(route.modifiersActive);
    hasher.Count(route.name.size());
    hasher.Bytes(route.name);
    hasher.Integer(route.clockInputPortId);
    // Inputs and outputs are hashed in list order, so reordering them is a change, unlike the
    // muted lists below.
    for (const auto* ids : {&route.inputs, &route.outputs}) {
        hasher.Count(ids->size());
        for (uint64_t id : *ids) hasher.Integer(id);
    }
    HashSortedIds(hasher, route.mutedInputs);
    HashSortedIds(hasher, route.mutedOutputs);
    hasher.Count(route.triggers.size());
    for (const RouteTrigger& trigger : route.triggers) {
        hasher.Integer(trigger.when);
        hasher.Integer(trigger.message);
        hasher.Integer(trigger.outputPortId);
        hasher.Integer(trigger.note);
        hasher.Integer(trigger.velocity);
        hasher.Integer(trigger.controller);
        hasher.Integer(trigger.value);
        hasher.Integer(trigger.program);
    }
    hasher.Count(route.outputVoiceIndices.size());
    for (uint64_t portId : SortedKeys(route.outputVoiceIndices)) {
        hasher.Integer(portId);
        hasher.Integer(route.outputVoiceIndices.at(portId));
    }
    hasher.Count(route.processors.size());
    for (const Korvane::Processor& processor : route.processors) HashProcessor(hasher, processor);
    hasher.Count(route.modifiers.size());
    // Each modifier enters as its own finished 8-byte hash. That fixed width keeps a text at a
    // modifier's end, which is hashed without a length, from running into the next modifier.
    for (const Korvane::Modifier& modifier : route.modifiers) hasher.Integer(HashModifier(modifier));
    HashPortModifiers(hasher, route.inputModifiers);
    HashPortModifiers(hasher, route.outputModifiers);
    return hasher.hash;
}

uint64_t ConfigurationHashOf(const RouteList& routes, uint16_t globalScaleMask, uint16_t internalClockBpm,
                             std::unordered_map<uint64_t, uint64_t>* routeHashes) {
    ByteHasher hasher;
    hasher.Count(routes.size());
    hasher.Integer(globalScaleMask);
    hasher.Integer(internalClockBpm);
    for (const Route& route : routes) {
        const uint64_t routeHash = HashRoute(route);
        hasher.Integer(routeHash);
        // Overwrites the entry of the same uniqueId and clears nothing, so entries already in the
        // caller's map survive.
        if (routeHashes != nullptr) (*routeHashes)[route.uniqueId] = routeHash;
    }
    return hasher.hash;
}

uint64_t ComputeConfigurationHash(bool storeRouteHashes) {
    // Relaxed loads are enough, as just the two numbers themselves are needed and no other data is
    // reached through them.
    return ConfigurationHashOf(Routes, GlobalScaleMask.load(std::memory_order_relaxed),
                               InternalClockBpm.load(std::memory_order_relaxed),
                               storeRouteHashes ? &SavedRouteHashes : nullptr);
}

void PublishPortsSnapshot() { PortsSnapshot.Store(std::make_shared<const PortList>(Ports)); }

void PublishRoutesSnapshot(uint64_t hash) {
    // The caller must pass a hash of the current Routes. An edit confined to fields that
    // HashModifier leaves out publishes nothing, while a change of the global scale or clock tempo
    // publishes a fresh copy of the same routes.
    if (hash == LastPublishedRoutesHash) return;
    RoutesSnapshot.Store(std::make_shared<const RouteList>(Routes));
    // Set after the store, so if copying the list throws, the old hash stays and the next call
    // tries again.
    LastPublishedRoutesHash = hash;
}

// The caller counts the rounds: 0 to 63 pause, 64 onwards yield. On other processors than x86 the
// early rounds return at once.
void SnapshotLockBackoff(unsigned round) {
    // The holder only copies or swaps one pointer, so a few pauses nearly always suffice.
    if (round < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        return;
    }
    std::this_thread::yield();
}

bool RetireSnapshot(std::shared_ptr<const void>& old) {
    if (!old) return true;
    const size_t head = Retired.head.load(std::memory_order_relaxed);
    // Pairs with the consumer's release store of tail, so a slot counted as free is seen already
    // emptied.
    const size_t tail = Retired.tail.load(std::memory_order_acquire);
    // The difference is the number of waiting entries. With head 70 and tail 6 it is 64, so the
    // ring is full and `old` stays with the caller; with head 69 it is 63, and slot 69 % 64 = 5 is
    // used.
    if (head - tail >= kRetireRingSize) return false;
    Retired.slots[head % kRetireRingSize] = std::move(old);
    // Must follow the move into the slot: a consumer that sees the new head then also sees the
    // pointer.
    Retired.head.store(head + 1, std::memory_order_release);
    return true;
}

size_t ReleaseRetiredSnapshots() {
    size_t tail = Retired.tail.load(std::memory_order_relaxed);
    // Read once, so snapshots retired during the loop wait for the next call and one call takes at
    // most a ring's worth.
    const size_t head = Retired.head.load(std::memory_order_acquire);
    size_t released = 0;
    while (tail != head) {
        std::shared_ptr<const void> taken = std::move(Retired.slots[tail % kRetireRingSize]);
        ++tail;
        // Published per entry and before `taken` is destroyed, so the producer gets the slot back
        // without waiting for a large list to be freed.
        Retired.tail.store(tail, std::memory_order_release);
        ++released;
        // `taken` is dropped here, on the UI thread.
    }
    return released;
}
