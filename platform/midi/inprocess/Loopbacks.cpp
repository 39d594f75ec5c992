// Basic loopback endpoints of the in-process registry.
#include <algorithm>
#include <utility>

#include "platform/midi/inprocess/State.h"

namespace MidiServices::InProcess {

// Keeps the loopbacks as entries in one registry vector, each marked as ours or foreign. Lookups
// by unique id match ours only, while ListLoopbacks returns both kinds. A result prepared for the
// next creation or rename is handed out once, in place of the real work. Changes are reported
// through Notify after the lock is released, and packets sent into side B go on to
// DeliverToConnections, also without the lock.
bool DeliverToConnections(std::string_view deviceId, const uint32_t (&words)[4], uint32_t wordCount,
                          uint64_t timestamp);

void SetLoopbackTransportAvailable(bool available) {
    std::lock_guard lock(State().mutex);
    State().loopbackAvailable = available;
}

// The stored result is returned as it stands and no loopback is made. A second call before the
// next creation replaces the first.
void FailNextLoopbackCreation(LoopbackResult result) {
    std::lock_guard lock(State().mutex);
    State().nextLoopbackResult = std::move(result);
}

void FailNextLoopbackRename(LoopbackResult result) {
    std::lock_guard lock(State().mutex);
    State().nextRenameResult = std::move(result);
}

// Needs no session, and the entry outlives CloseSession, which erases only our own. The device id
// gets another prefix than ours, so unique id "a1" gives "foreign-loopback:a1" here and
// "inprocess-loopback:a1" in CreateLoopback.
void AddForeignLoopback(std::string_view name, std::string_view uniqueId) {
    {
        std::lock_guard lock(State().mutex);
        State().loopbacks.push_back(Loopback{
            LoopbackEntry{std::string(name), std::string(uniqueId), "foreign-loopback:" + std::string(uniqueId)},
            false,
            {}});
    }
    Notify(WatcherEvent::Added);
}

bool LoopbackTransportAvailable() {
    std::lock_guard lock(State().mutex);
    return State().loopbackAvailable;
}

bool LoopbackExists(std::string_view uniqueId) {
    std::lock_guard lock(State().mutex);
    return std::any_of(State().loopbacks.begin(), State().loopbacks.end(),
                       [&](const Loopback& l) { return l.ours && l.entry.uniqueId == uniqueId; });
}

LoopbackResult CreateLoopback(std::string_view name, std::string_view uniqueId) {
    {
        Registry& r = State();
        std::lock_guard lock(r.mutex);
        // Looked at before the session, so a prepared result comes back even when none is open.
        // Returning from here also skips the Added notice.
        if (r.nextLoopbackResult) {
            LoopbackResult result = std::move(*r.nextLoopbackResult);
            // Moving the value out leaves the optional engaged; without the reset every later
            // creation would get this result too.
            r.nextLoopbackResult.reset();
            return result;
        }
        if (!r.sessionOpen) return LoopbackResult{false, 6, "No session."};
        r.loopbacks.push_back(Loopback{LoopbackEntry{std::string(name), std::string(uniqueId),
                                                     std::string(kLoopbackIdPrefix) + std::string(uniqueId)},
                                       true,
                                       {}});
    }
    Notify(WatcherEvent::Added);
    return LoopbackResult{true, 0, {}};
}

std::vector<LoopbackEntry> ListLoopbacks(Error*) {
    std::lock_guard lock(State().mutex);
    std::vector<LoopbackEntry> list;
    for (const Loopback& loopback : State().loopbacks) list.push_back(loopback.entry);
    return list;
}

void RemoveLoopback(std::string_view uniqueId) {
    {
        Registry& r = State();
        std::lock_guard lock(r.mutex);
        auto it = std::find_if(r.loopbacks.begin(), r.loopbacks.end(),
                               [&](const Loopback& l) { return l.ours && l.entry.uniqueId == uniqueId; });
        // Nothing was removed, so the watcher hears nothing.
        if (it == r.loopbacks.end()) return;
        r.loopbacks.erase(it);
    }
    Notify(WatcherEvent::Removed);
}

LoopbackResult RenameLoopback(std::string_view uniqueId, std::string_view name) {
    {
        Registry& r = State();
        std::lock_guard lock(r.mutex);
        // The exchange empties the optional as it reads it, so the next rename does the real work.
        if (r.nextRenameResult) return std::exchange(r.nextRenameResult, std::nullopt).value();
        auto it = std::find_if(r.loopbacks.begin(), r.loopbacks.end(),
                               [&](const Loopback& l) { return l.ours && l.entry.uniqueId == uniqueId; });
        if (it == r.loopbacks.end()) return LoopbackResult{false, 6, "No loopback of ours has this unique id."};
        // Only the name changes. The unique id and device id stay, so whatever refers to the
        // loopback by id still finds it.
        it->entry.name = std::string(name);
    }
    Notify(WatcherEvent::Updated);
    return LoopbackResult{true, 0, {}};
}

bool SendIntoLoopback(std::string_view uniqueId, const uint32_t (&words)[4], uint32_t wordCount) {
    std::string deviceId;
    {
        std::lock_guard lock(State().mutex);
        for (const Loopback& l : State().loopbacks) {
            if (l.ours && l.entry.uniqueId == uniqueId) deviceId = l.entry.deviceId;
        }
    }
    // An empty id means no loopback of ours matched, since ours carry a prefix and are never
    // empty. The id was copied out so that delivery can run after the lock is released.
    return !deviceId.empty() && DeliverToConnections(deviceId, words, wordCount, 0);
}

std::vector<SentPacket> TakeFromLoopback(std::string_view uniqueId) {
    std::lock_guard lock(State().mutex);
    for (Loopback& l : State().loopbacks) {
        // Hands over the packets and leaves side B empty, so each packet is taken once.
        if (l.ours && l.entry.uniqueId == uniqueId) return std::exchange(l.sideB, {});
    }
    return {};
}

}  // namespace MidiServices::InProcess
