// Process callbacks under way, per client (CallbackFence.h).
#include "platform/midi/jack/CallbackFence.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/midi/jack/PollUntil.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

constexpr auto kCallbackFenceLimit = std::chrono::seconds(1);

// Bounded: libjack may have ended its thread inside a callback. A client without a fence runs no
// callback of ours.
struct CallbackFence {
    std::atomic<jack_client_t*> client{nullptr};
    std::atomic<uint32_t> inside{0};
};
std::array<CallbackFence, 8> fences;  // `client` written under mutex

CallbackFence* FenceOf(jack_client_t* client) {
    for (CallbackFence& fence : fences) {
        if (fence.client.load(std::memory_order_acquire) == client) return &fence;
    }
    return nullptr;
}

}  // namespace

// A fence whose client never left its callback (its thread ended inside) is taken last.
void GiveFence(jack_client_t* client) {
    if (FenceOf(client)) return;
    CallbackFence* free = &fences[0];
    for (CallbackFence& fence : fences) {
        if (!fence.client.load(std::memory_order_acquire)) {
            free = &fence;
            break;
        }
    }
    free->inside.store(0, std::memory_order_release);
    free->client.store(client, std::memory_order_release);
}

// Clients let go may run their cycles until they are released, and share the published client's
// slots: only the published client's cycles go on into Process.
int ProcessOfPublishedClient(jack_nframes_t frames, void* arg) {
    auto* client = static_cast<jack_client_t*>(arg);
    Backend& b = State();
    CallbackFence* fence = FenceOf(client);
    if (!fence) return 0;
    fence->inside.fetch_add(1, std::memory_order_seq_cst);
    if (b.client.load(std::memory_order_seq_cst) == client) Process(frames, &b);
    fence->inside.fetch_sub(1, std::memory_order_release);
    return 0;
}

void WaitForCallbacks(std::unique_lock<std::mutex>& lock, jack_client_t* client) {
    CallbackFence* fence = FenceOf(client);
    if (!fence) return;
    if (fence->inside.load(std::memory_order_seq_cst) != 0) {
        lock.unlock();
        PollUntil([&] { return fence->inside.load(std::memory_order_acquire) == 0; }, kCallbackFenceLimit);
        lock.lock();
    }
    if (fence->inside.load(std::memory_order_acquire) == 0) fence->client.store(nullptr, std::memory_order_release);
}

}  // namespace MidiServices::Jack
