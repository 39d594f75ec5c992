// Devices coming and going while the program reads the port list: clients of other programs, each
// with MIDI ports of both directions, open and close in rounds while another thread lists the
// endpoints without pause, as the UI thread does after every device notice. The list read must
// never meet a port on its way out (PipeWire's library sorts the ports it found after letting go
// of its lock), and must show what the server holds once the devices settle. Skips without a
// server unless KORVANE_JACK_SERVER is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi/MidiServices.h"
#include "tests/midibackend/jack/JackTestClient.h"

using namespace JackTest;

namespace {

// A device of another program: a client with many MIDI ports of each direction (a bridge's), so
// that one leaving takes many ports out of the graph at once.
constexpr int kPortsEachWay = 16;

struct ChurnDevice {
    jack_client_t* client = nullptr;
    std::string name;

    explicit ChurnDevice(const std::string& wanted) {
        client = jack_client_open(wanted.c_str(), JackNoStartServer, nullptr);
        if (!client) return;
        name = jack_get_client_name(client);
        for (int i = 1; i <= kPortsEachWay; ++i) {
            jack_port_register(client, ("out " + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput,
                               0);
            jack_port_register(client, ("in " + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        }
        jack_activate(client);
    }
    // Deactivated first: PipeWire 0.3.65's library, closing an active client while the server
    // starts or pauses it, can take the command after its socket is gone (a crash in the device).
    ~ChurnDevice() {
        if (!client) return;
        jack_deactivate(client);
        jack_client_close(client);
    }
    ChurnDevice(const ChurnDevice&) = delete;
    ChurnDevice& operator=(const ChurnDevice&) = delete;
};

// Runs the action on every item, each on a thread of its own, and waits for them all.
template <typename Items, typename Action>
void ForEachAtOnce(Items& items, Action action) {
    std::vector<std::thread> threads;
    for (auto& item : items) threads.emplace_back([&] { action(item); });
    for (std::thread& thread : threads) thread.join();
}

bool Listed(const std::vector<MidiServices::EndpointInfo>& endpoints, const std::string& id) {
    return std::any_of(endpoints.begin(), endpoints.end(), [&](const auto& e) { return e.deviceId == id; });
}

std::string WhatIsListed(const std::vector<std::string>& names, const std::string& kept) {
    std::string out = "\nexpected " + kept;
    for (auto& n : names) out += " " + n;
    out += "\nlisted:";
    std::map<std::string, int> clients;
    for (const auto& e : MidiServices::ListEndpoints(nullptr)) clients[e.deviceId.substr(0, e.deviceId.find(':', 5))]++;
    for (auto& [c, n] : clients) out += " " + c + "=" + std::to_string(n);
    return out;
}

class JackDeviceChurn : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("KORVANE_JACK_SERVER") && !std::getenv("JACK_DEFAULT_SERVER")) {
            GTEST_SKIP() << "no JACK server (run through scripts/with-jack)";
        }
        MidiServices::UseBackend(MidiServices::Backend::Jack);
        ASSERT_TRUE(MidiServices::OpenSession(UniqueName("churn"), nullptr));
        ASSERT_TRUE(WaitUntil([] { return MidiServices::ServerRunning(); }));
    }
    void TearDown() override { MidiServices::CloseSession(); }
};

TEST_F(JackDeviceChurn, ThePortListIsReadWhileDevicesLeave) {
    constexpr int kRounds = 8;
    constexpr size_t kDevices = 16;
    ChurnDevice kept(UniqueName("kept"));
    ASSERT_TRUE(kept.client);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            MidiServices::ListEndpoints(nullptr);
            MidiServices::ListLegacyPorts(MidiServices::Direction::Input, nullptr);
            reads.fetch_add(1);
        }
    });
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() {
            stop = true;
            thread.join();
        }
    } joined{stop, reader};
    std::vector<std::string> lastNames;
    for (int round = 0; round < kRounds; ++round) {
        // The devices come side by side, and all but the last round's leave together.
        std::vector<std::unique_ptr<ChurnDevice>> devices(kDevices);
        ForEachAtOnce(devices, [](auto& device) { device = std::make_unique<ChurnDevice>(UniqueName("dev")); });
        const size_t staying = round + 1 < kRounds ? 0 : kDevices / 2;
        lastNames.clear();
        for (size_t d = 0; d < staying; ++d) {
            if (devices[d]->client) lastNames.push_back(devices[d]->name);
        }
        std::vector<std::unique_ptr<ChurnDevice>> leaving(std::make_move_iterator(devices.begin() + long(staying)),
                                                          std::make_move_iterator(devices.end()));
        ForEachAtOnce(leaving, [](auto& device) { device.reset(); });
        if (staying == 0) continue;
        // The devices settled: the list shows each port still there and none that went.
        ASSERT_TRUE(WaitUntil([&] {
            const auto endpoints = MidiServices::ListEndpoints(nullptr);
            if (!Listed(endpoints, "jack:" + kept.name + ":out 1")) return false;
            for (const std::string& name : lastNames) {
                if (!Listed(endpoints, "jack:" + name + ":out 2") || !Listed(endpoints, "jack:" + name + ":in 1"))
                    return false;
            }
            size_t devicePorts = 0;
            for (const auto& e : endpoints) devicePorts += e.deviceId.rfind("jack:", 0) == 0;
            return devicePorts == 2 * kPortsEachWay * (lastNames.size() + 1);
        })) << "the list does not show the devices that stayed, or shows ones that left"
            << WhatIsListed(lastNames, kept.name);
    }
    EXPECT_GT(reads.load(), 0u);
}

}  // namespace
