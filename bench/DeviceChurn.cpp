// Devices coming and going beside busy routes, as a user's bridge plugs 32 of them in and out
// (run through scripts/with-pipewire or scripts/with-jack; not part of CI):
//   korvane_device_churn [rounds] [messages a second per device]
// The program runs as the JACK tests run it: its back end, MIDI thread and the UI thread's handling
// of device changes (Midi::FollowDeviceChanges every 10 ms on the main thread); the devices run in
// a child process, as another program's would. 32 devices' ports are enabled in config.json and
// each device is routed from its "out" to its "in" before any is there; the program's client stays
// open across rounds. Each round 32 clients come up 50 ms apart, each with the routed pair and a
// direct pair ("direct out" linked to its own "direct in"), send a numbered stream on both outputs
// from their process callbacks (the same events at the same frames, 1,000 a second), stop 2 s after
// the last is up, and go down again.
// Per round: what the route lost after its first arrival, what it lost while the direct path got it
// and the device ran (routed-only), messages read twice, the direct path's loss, the cycles the
// routed-only losses were sent in and how many of those lie outside the cycles the server skipped or
// ran late for our client, and the skipped cycles of our client and of the devices. Exit status 0
// when no round had a routed-only loss outside our skipped or late cycles, a duplicate or a device
// the route never reached.
// CHURN_VERBOSE=1 lists each round's lost cycles and our disturbed ones; CHURN_KEPT=1 keeps the
// devices from the first round on (the same traffic with no port or link of ours made or let go);
// CHURN_UNROUTED=1 enables and routes nothing; CHURN_FORWARDER=1 puts a plain client that passes each
// device's "out" to its "in" in the program's place (the server's own losses on the same graph).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "formats/PortConfig.h"
#include "midibackend/Backend.h"
#include "midibackend/Ports.h"
#include "platform/midi/MidiServices.h"
#include "platform/midi/jack/Diagnostics.h"
#include "services/Services.h"
#include "tests/formats/TempFolder.h"
#include "tests/midibackend/jack/JackCountingClient.h"
#include "tests/midibackend/jack/JackMidiClient.h"
#include "tests/midibackend/jack/JackTestClient.h"
#include "tests/midibackend/jack/ProgramRun.h"

namespace {

using namespace JackTest;

constexpr int kDevices = 32;
constexpr size_t kMaxNumbers = 2 * 128 * 127;  // the note pairs' numbering (CountingClient::Encode)

// What one input port of a device received of the stream, counted in its process callback.
struct Received {
    std::array<std::atomic<uint8_t>, kMaxNumbers> seen{};  // times each number arrived
    std::atomic<int64_t> first{-1};                        // the first number that arrived
};

// A device: "out" and "direct out" send the same numbered note stream; "in" hears it through the
// program's route, "direct in" straight from "direct out".
class ChurnDevice {
public:
    ChurnDevice(const std::string& name, uint32_t perSecond) : perSecond_(perSecond) {
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        for (auto [port, shortName, flags] :
             {std::tuple{&out_, "out", JackPortIsOutput}, std::tuple{&in_, "in", JackPortIsInput},
              std::tuple{&directOut_, "direct out", JackPortIsOutput},
              std::tuple{&directIn_, "direct in", JackPortIsInput}})
            *port = jack_port_register(client_, shortName, JACK_DEFAULT_MIDI_TYPE, flags, 0);
        jack_set_process_callback(client_, &ChurnDevice::Process, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
            return;
        }
        name_ = jack_get_client_name(client_);
        jack_connect(client_, (name_ + ":direct out").c_str(), (name_ + ":direct in").c_str());
    }
    // Linked to a forwarding client's pair instead of being routed by the program (the control).
    void LinkTo(const std::string& forwarder, int index) {
        const std::string pair = " " + std::to_string(index);
        jack_connect(client_, (name_ + ":out").c_str(), (forwarder + ":in" + pair).c_str());
        jack_connect(client_, (forwarder + ":out" + pair).c_str(), (name_ + ":in").c_str());
    }
    // Deactivated first: PipeWire 0.3.65's library, closing an active client while the server
    // starts or pauses it, can take the command after its socket is gone.
    ~ChurnDevice() {
        if (!client_) return;
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    ChurnDevice(const ChurnDevice&) = delete;
    ChurnDevice& operator=(const ChurnDevice&) = delete;

    bool Ok() const { return client_ != nullptr; }
    const std::string& Name() const { return name_; }
    void Send(bool on) { sending_.store(on, std::memory_order_release); }
    // The counts start afresh (in the process callback, before its next cycle counts).
    void Restart() {
        reset_.store(true, std::memory_order_release);
        WaitUntil([&] { return !reset_.load(std::memory_order_acquire); }, std::chrono::seconds(5));
    }
    uint64_t Sent() const { return sent_.load(std::memory_order_acquire); }
    uint32_t SentAt(uint64_t number) const { return sentAt_[number].load(std::memory_order_relaxed); }
    const Received& Routed() const { return routed_; }
    const Received& Direct() const { return direct_; }
    uint64_t Skipped() const { return skipped_.load(std::memory_order_relaxed); }
    const CycleGaps& Gaps() const { return gaps_; }

private:
    static void Count(void* buffer, Received& into) {
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 3) continue;
            const uint8_t status = event.buffer[0] & 0xF0;
            if ((status != 0x80 && status != 0x90) || event.buffer[2] == 0) continue;
            const uint64_t k = 2 * (uint64_t(event.buffer[1]) + 128 * uint64_t(event.buffer[2] - 1)) + (status == 0x80);
            if (k >= kMaxNumbers) continue;
            if (into.first.load(std::memory_order_relaxed) < 0) into.first.store(int64_t(k), std::memory_order_relaxed);
            into.seen[k].fetch_add(1, std::memory_order_relaxed);
        }
    }

    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<ChurnDevice*>(arg);
        if (!self->directIn_) return 0;
        if (self->reset_.load(std::memory_order_acquire)) {
            for (Received* received : {&self->routed_, &self->direct_}) {
                for (auto& seen : received->seen) seen.store(0, std::memory_order_relaxed);
                received->first.store(-1, std::memory_order_relaxed);
            }
            self->sent_.store(0, std::memory_order_relaxed);
            self->skipped_.store(0, std::memory_order_relaxed);
            self->elapsed_ = 0;
            self->reset_.store(false, std::memory_order_release);
        }
        const jack_nframes_t start = jack_last_frame_time(self->client_);
        self->skipped_.fetch_add(self->gaps_.Missed(start, frames), std::memory_order_relaxed);
        Count(jack_port_get_buffer(self->in_, frames), self->routed_);
        Count(jack_port_get_buffer(self->directIn_, frames), self->direct_);
        void* out = jack_port_get_buffer(self->out_, frames);
        void* directOut = jack_port_get_buffer(self->directOut_, frames);
        jack_midi_clear_buffer(out);
        jack_midi_clear_buffer(directOut);
        if (!self->sending_.load(std::memory_order_acquire)) return 0;
        // The stream's count by the cycles run: a cycle the server skipped sends nothing on
        // either path, so both paths owe the same numbers.
        const uint64_t rate = jack_get_sample_rate(self->client_);
        self->elapsed_ += frames;
        const uint64_t due = std::min<uint64_t>(self->elapsed_ * self->perSecond_ / rate, kMaxNumbers);
        uint64_t k = self->sent_.load(std::memory_order_relaxed);
        const uint64_t first = k;
        for (; k < due; ++k) {
            uint8_t bytes[3];
            CountingClient::Encode(k, bytes);  // decoded in Count
            const jack_nframes_t offset = jack_nframes_t((k - first) * frames / std::max<uint64_t>(due - first, 1));
            jack_midi_event_write(out, offset, bytes, 3);
            jack_midi_event_write(directOut, offset, bytes, 3);
            self->sentAt_[k].store(start, std::memory_order_relaxed);
        }
        self->sent_.store(k, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::string name_;
    jack_port_t *out_ = nullptr, *in_ = nullptr, *directOut_ = nullptr, *directIn_ = nullptr;
    const uint32_t perSecond_;
    std::atomic<bool> sending_{false};
    std::atomic<bool> reset_{false};
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> skipped_{0};
    uint64_t elapsed_ = 0;
    CycleGaps gaps_;  // the server's cycles this device did not run in
    std::array<std::atomic<uint32_t>, kMaxNumbers> sentAt_{};
    Received routed_, direct_;
};

// CHURN_FORWARDER=1, the control: a plain client in the program's place passes each device's "out"
// to its "in" in the same cycle, and counts the cycles the server skipped or ran late for it as the
// program's back end counts its own. Empty when not asked for.
const std::string& ForwarderName() {
    static const std::string name =
        std::getenv("CHURN_FORWARDER") ? "churnfwd" + std::to_string(getpid() % 100000) : std::string();
    return name;
}

class Forwarder {
public:
    explicit Forwarder(const std::string& name) {
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        for (int i = 0; i < kDevices; ++i) {
            ins_[size_t(i)] = jack_port_register(client_, ("in " + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                 JackPortIsInput, 0);
            outs_[size_t(i)] = jack_port_register(client_, ("out " + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                  JackPortIsOutput, 0);
        }
        jack_set_process_callback(client_, &Forwarder::Process, this);
        jack_activate(client_);
    }
    ~Forwarder() {
        if (!client_) return;
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    bool Ok() const { return client_ != nullptr; }
    // Its figures in the back end's terms.
    MidiServices::Jack::Diagnostics Read() const {
        MidiServices::Jack::Diagnostics d;
        d.messagesRead = d.eventsWritten = passed_.load(std::memory_order_acquire);
        d.skippedCycles = skipped_.load(std::memory_order_acquire);
        d.lateCycles = late_.load(std::memory_order_acquire);
        d.periodFrames = client_ ? jack_get_buffer_size(client_) : 0;
        const uint64_t count = rangeCount_.load(std::memory_order_acquire);
        for (uint64_t i = count > ranges_.size() ? count - ranges_.size() : 0; i < count; ++i) {
            const uint64_t range = ranges_[i % ranges_.size()].load(std::memory_order_relaxed);
            d.disturbedFrames.push_back({uint32_t(range >> 32), uint32_t(range)});
        }
        return d;
    }

private:
    static jack_nframes_t ServerFrame(jack_client_t* client) {
        jack_nframes_t frame = 0;
        jack_time_t current = 0, next = 0;
        float period = 0;
        return jack_get_cycle_times(client, &frame, &current, &next, &period) == 0 ? frame
                                                                                   : jack_last_frame_time(client);
    }
    void Note(uint32_t begin, uint32_t end) {
        const uint64_t at = rangeCount_.load(std::memory_order_relaxed);
        ranges_[at % ranges_.size()].store(uint64_t(begin) << 32 | end, std::memory_order_relaxed);
        rangeCount_.store(at + 1, std::memory_order_release);
    }
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Forwarder*>(arg);
        const jack_nframes_t start = ServerFrame(self->client_);
        if (self->known_ && start != self->next_) {
            const int32_t gap = int32_t(start - self->next_);
            self->skipped_.fetch_add(gap > 0 ? (uint64_t(gap) + frames - 1) / frames : 1, std::memory_order_relaxed);
            self->Note(gap > 0 ? self->next_ : start, start + frames);
        }
        self->next_ = start + frames;
        self->known_ = true;
        uint64_t passed = 0;
        for (size_t i = 0; i < size_t(kDevices); ++i) {
            void* in = jack_port_get_buffer(self->ins_[i], frames);
            void* out = jack_port_get_buffer(self->outs_[i], frames);
            jack_midi_clear_buffer(out);
            const uint32_t count = jack_midi_get_event_count(in);
            for (uint32_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, in, e) == 0)
                    passed += jack_midi_event_write(out, event.time, event.buffer, event.size) == 0;
            }
        }
        self->passed_.fetch_add(passed, std::memory_order_relaxed);
        if (ServerFrame(self->client_) != start) {
            self->late_.fetch_add(1, std::memory_order_relaxed);
            self->Note(start, start + 2 * frames);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::array<jack_port_t*, kDevices> ins_{}, outs_{};
    bool known_ = false;  // process callback only
    jack_nframes_t next_ = 0;
    std::atomic<uint64_t> passed_{0}, skipped_{0}, late_{0};
    std::array<std::atomic<uint64_t>, 1024> ranges_{};
    std::atomic<uint64_t> rangeCount_{0};
};

struct DeviceFigures {
    uint64_t sent = 0;            // since the route's first arrival
    uint64_t routedLost = 0;      // of those, missing on the route
    uint64_t directLost = 0;      // missing on the direct path (since its first arrival)
    uint64_t routedOnlyLost = 0;  // missing on the route while the direct path got them, outside the
                                  // device's own skipped cycles
    uint64_t duplicates = 0;      // routed arrivals of a number already counted
    bool routedNever = false;     // no routed message arrived at all
};

// A message sent in the device's cycle S is read in our cycle S, leaves in our cycle S + 1 and is
// read by the device in that cycle: a cycle the server skipped for the device in [S, S + 3 periods)
// loses it on the route alone (the direct path's buffer waits for the device's next cycle).
DeviceFigures Figure(const ChurnDevice& device, uint32_t period, std::set<uint32_t>& lostCycles) {
    DeviceFigures f;
    const uint64_t sent = device.Sent();
    const int64_t routedFirst = device.Routed().first.load(), directFirst = device.Direct().first.load();
    f.routedNever = routedFirst < 0;
    for (uint64_t k = 0; k < sent; ++k) {
        const uint8_t routed = device.Routed().seen[k].load(), direct = device.Direct().seen[k].load();
        if (routed > 1) f.duplicates += routed - 1;
        if (directFirst >= 0 && int64_t(k) >= directFirst && direct == 0) ++f.directLost;
        if (routedFirst < 0 || int64_t(k) < routedFirst) continue;
        ++f.sent;
        if (routed == 0) {
            ++f.routedLost;
            if (direct > 0 && !device.Gaps().Touches(device.SentAt(k), device.SentAt(k) + 3 * period)) {
                ++f.routedOnlyLost;
                lostCycles.insert(device.SentAt(k));
            }
        }
    }
    return f;
}

bool HaveServer() {
    if (std::getenv("JACK_DEFAULT_SERVER")) return true;
    jack_client_t* probe = jack_client_open("korvane-churn-probe", JackNoStartServer, nullptr);
    if (probe) jack_client_close(probe);
    return probe != nullptr;
}

// The devices' names, the same every round so that their saved ports and routes find them.
std::string DeviceName(int index) {
    static const std::string prefix = "churn" + std::to_string(getpid() % 100000) + "-";
    return prefix + std::to_string(index);
}

// 32 devices' ports enabled and saved, unavailable, and a route from each device's "out" to its
// "in", as config.json and the start-up routes preset leave them.
void PresetDevicesAndRoutes() {
    Routes.clear();
    for (int i = 0; i < kDevices; ++i) {
        const std::string from = "jack:" + DeviceName(i) + ":out", to = "jack:" + DeviceName(i) + ":in";
        ::Route route;
        for (auto [id, direction] : {std::pair{from, PortDirection::Input}, {to, PortDirection::Output}}) {
            Port port;
            port.endpointId = id;
            port.endpointName = DeviceName(i);
            port.name = id.substr(5);
            port.direction = direction;
            port.group = 0;
            port.uniqueId = Midi::PortUniqueId(id, 0, static_cast<uint8_t>(direction));
            port.enabled = true;
            Ports.push_back(port);
            (direction == PortDirection::Input ? route.inputs : route.outputs).push_back(port.uniqueId);
        }
        Routes.push_back(route);
    }
    if (!SavePortConfig(GetAppDataFolder())) std::fprintf(stderr, "churn: config.json not saved\n");
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
}

bool AllAvailable(bool wanted) {
    const auto snapshot = PortsSnapshot.Load();
    int matching = 0;
    for (const Port& port : *snapshot)
        matching += port.endpointId.starts_with("jack:" + DeviceName(0).substr(0, DeviceName(0).size() - 1)) &&
                    port.available == wanted;
    return matching == 2 * kDevices;
}

// The devices' side, in a process of its own as another program's devices are (so that neither's
// threads wait on the other's memory map): a round for each 'g' read from `commands`, its figures
// written to `results` as lines of "key value ..." ending with "end".
int DeviceHost(int commands, int results, uint32_t perSecond) {
    FILE* in = fdopen(commands, "r");
    FILE* out = fdopen(results, "w");
    jack_client_t* clock = jack_client_open("churn-devices-clock", JackNoStartServer, nullptr);
    if (!in || !out || !clock) return 2;
    jack_set_process_callback(
        clock, [](jack_nframes_t, void*) { return 0; }, nullptr);
    jack_activate(clock);
    const uint32_t period = jack_get_buffer_size(clock);
    // CHURN_KEPT=1: the devices come once and stay; each round only sends (the same traffic without
    // the program's ports and links coming and going).
    const bool kept = std::getenv("CHURN_KEPT") != nullptr;
    std::vector<std::unique_ptr<ChurnDevice>> devices;
    for (int command; (command = std::fgetc(in)) != EOF && command != 'q';) {
        if (command != 'g') continue;
        std::fprintf(out, "start %u\n", jack_frame_time(clock));
        for (int i = 0; i < kDevices; ++i) {
            if (kept && devices.size() == size_t(kDevices)) {
                devices[size_t(i)]->Restart();
                devices[size_t(i)]->Send(true);
                continue;
            }
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            devices.push_back(std::make_unique<ChurnDevice>(DeviceName(i), perSecond));
            if (devices.back()->Ok() && !ForwarderName().empty()) devices.back()->LinkTo(ForwarderName(), i);
            std::fprintf(out, "opened %u %d\n", jack_frame_time(clock), devices.back()->Ok());
            if (devices.back()->Ok()) devices.back()->Send(true);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (auto& device : devices) device->Send(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (auto& device : devices) {
            if (!device->Ok()) continue;
            std::set<uint32_t> lost;
            const DeviceFigures f = Figure(*device, period, lost);
            std::fprintf(out, "device %llu %llu %llu %llu %llu %d %llu", (unsigned long long)f.sent,
                         (unsigned long long)f.routedLost, (unsigned long long)f.directLost,
                         (unsigned long long)f.routedOnlyLost, (unsigned long long)f.duplicates, int(f.routedNever),
                         (unsigned long long)device->Skipped());
            for (uint32_t frame : lost) std::fprintf(out, " %u", frame);
            std::fprintf(out, "\n");
            if (const int64_t first = device->Routed().first.load(); first >= 0)
                std::fprintf(out, "routed %u\n", device->SentAt(uint64_t(first)));
        }
        std::fprintf(out, "end\n");
        std::fflush(out);
        if (!kept) devices.clear();
    }
    jack_deactivate(clock);
    jack_client_close(clock);
    return 0;
}

// One round's figures as the device host wrote them.
struct RoundFigures {
    DeviceFigures total;
    uint64_t lossy = 0, worst = 0, deviceSkips = 0, notOpened = 0, neverRouted = 0;
    uint32_t start = 0;
    std::vector<uint32_t> openedAt;
    std::vector<uint32_t> routedFrom;    // where each device's route first carried
    std::map<uint32_t, int> lostCycles;  // the devices that lost messages sent in each cycle
};

// When the server's frame `start` (not long past) began, in seconds of the monotonic clock.
double RoundBeganAt(jack_client_t* client, uint32_t start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int32_t ago = int32_t(jack_frame_time(client) - start);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - double(ago) / jack_get_sample_rate(client);
}

// ", <count><what>", or nothing for none.
std::string Note(uint64_t count, const char* what) {
    std::string note;
    if (count > 0) note.append(", ").append(std::to_string(count)).append(what);
    return note;
}

bool ReadRound(FILE* from, RoundFigures& round) {
    char line[65536];
    while (std::fgets(line, sizeof line, from)) {
        char* rest = nullptr;
        if (std::strncmp(line, "end", 3) == 0) return true;
        if (std::strncmp(line, "start ", 6) == 0) round.start = uint32_t(std::strtoul(line + 6, nullptr, 10));
        if (std::strncmp(line, "opened ", 7) == 0) {
            round.openedAt.push_back(uint32_t(std::strtoul(line + 7, &rest, 10)));
            round.notOpened += std::strtol(rest, nullptr, 10) == 0;
        }
        if (std::strncmp(line, "routed ", 7) == 0)
            round.routedFrom.push_back(uint32_t(std::strtoul(line + 7, nullptr, 10)));
        if (std::strncmp(line, "device ", 7) != 0) continue;
        rest = line + 7;
        uint64_t v[7];
        for (uint64_t& value : v) value = std::strtoull(rest, &rest, 10);
        round.total.sent += v[0];
        round.total.routedLost += v[1];
        round.total.directLost += v[2];
        round.total.routedOnlyLost += v[3];
        round.total.duplicates += v[4];
        round.neverRouted += v[5];
        round.deviceSkips += v[6];
        round.worst = std::max(round.worst, v[3]);
        round.lossy += v[3] > 0;
        for (char* end = rest;; rest = end) {
            const unsigned long frame = std::strtoul(rest, &end, 10);
            if (end == rest) break;
            ++round.lostCycles[uint32_t(frame)];
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const uint32_t perSecond = argc > 2 ? uint32_t(std::atoi(argv[2])) : 1000;
    if (!HaveServer()) {
        std::fprintf(stderr, "churn: no JACK server (run through scripts/with-pipewire or scripts/with-jack)\n");
        return 2;
    }
    DeviceName(0);  // the names' prefixes are this process's
    ForwarderName();
    // Before any thread: the devices' process.
    int toHost[2], fromHost[2];
    if (pipe(toHost) != 0 || pipe(fromHost) != 0) return 2;
    const pid_t host = fork();
    if (host < 0) return 2;
    if (host == 0) {
        close(toHost[1]);
        close(fromHost[0]);
        _exit(DeviceHost(toHost[0], fromHost[1], perSecond));
    }
    close(toHost[0]);
    close(fromHost[1]);
    FILE* toDevices = fdopen(toHost[1], "w");
    FILE* fromDevices = fdopen(fromHost[0], "r");
    const TempFolder folder;
    setenv("LOCALAPPDATA", folder.path().c_str(), 1);
    MidiServices::UseBackend(MidiServices::Backend::Jack);
    // CHURN_UNROUTED=1: nothing enabled or routed (what the devices' coming and going costs alone).
    const bool routed = !std::getenv("CHURN_UNROUTED"), kept = std::getenv("CHURN_KEPT") != nullptr;
    std::unique_ptr<Forwarder> forwarder;
    if (!ForwarderName().empty()) {
        forwarder = std::make_unique<Forwarder>(ForwarderName());
        if (!forwarder->Ok()) return 2;
    } else {
        if (routed) PresetDevicesAndRoutes();
        InitMidiProcessingQueue();
        if (Midi::Init() != 0 || !StartMidiThread()) {
            std::fprintf(stderr, "churn: the program did not start\n");
            return 2;
        }
    }
    const auto readFigures = [&] { return forwarder ? forwarder->Read() : MidiServices::Jack::ReadDiagnostics(); };
    // The server's frames, for where the losses lie.
    jack_client_t* clock = jack_client_open("churn-clock", JackNoStartServer, nullptr);
    if (!clock) return 2;
    jack_set_process_callback(
        clock, [](jack_nframes_t, void*) { return 0; }, nullptr);
    jack_activate(clock);
    const ProcessThreadWaits waits(clock);
    // The UI thread: device changes followed every 10 ms, as the main loop's passes do.
    std::atomic<bool> stop{false};
    int failed = 0;
    std::mutex dropsMutex;
    std::vector<std::pair<uint32_t, uint64_t>> drops;  // frame seen, outgoing messages dropped
    uint64_t droppedSeen = readFigures().outboundDropped;
    std::thread rounder([&] {
        std::printf(
            "round | routed lost of sent | routed-only lost | devices with | worst | duplicates | "
            "direct lost | cycles lost | program skipped, late | devices skipped\n");
        for (int round = 1; round <= rounds; ++round) {
            const auto before = readFigures();
            std::fputc('g', toDevices);
            std::fflush(toDevices);
            RoundFigures f;
            if (!ReadRound(fromDevices, f)) {
                std::printf("round %d: the devices' process ended\n", round);
                ++failed;
                break;
            }
            const auto after = readFigures();
            // Lost cycles outside those the server skipped or ran late for our client: a message
            // sent in cycle S is read in our cycle S and leaves in our cycle S + 1.
            const uint32_t period = after.periodFrames ? after.periodFrames : 256;
            uint64_t unexplained = 0, withheld = 0;
            std::string where;
            for (const auto& [frame, devicesLost] : f.lostCycles) {
                bool disturbed = false;
                for (const auto& range : after.disturbedFrames)
                    disturbed |= int32_t(range.end - frame) > 0 && int32_t(frame + 2 * period - range.begin) > 0;
                const bool held = waits.Within(frame, frame + 2 * period);
                unexplained += !disturbed;
                withheld += held;
                where.append(" ").append(std::to_string(int32_t(frame - f.start) / int32_t(period)));
                where.append(disturbed ? "d" : "")
                    .append(held ? "w" : "")
                    .append("/")
                    .append(std::to_string(devicesLost));
                if (!disturbed) {
                    // Outside: how far (in cycles) from where the nearest device's route began to carry.
                    int32_t nearest = INT32_MAX;
                    for (uint32_t from : f.routedFrom) {
                        const int32_t distance = int32_t(frame - from) / int32_t(period);
                        if (std::abs(distance) < std::abs(nearest)) nearest = distance;
                    }
                    where.append("(").append(std::to_string(nearest)).append(")");
                }
            }
            if (std::getenv("CHURN_VERBOSE")) {
                std::string dropped;
                {
                    std::lock_guard lock(dropsMutex);
                    for (const auto& [frame, count] : drops) {
                        if (int32_t(frame - f.start) < 0) continue;
                        dropped.append(" ").append(std::to_string(count)).append("@");
                        dropped.append(std::to_string(int32_t(frame - f.start) / int32_t(period)));
                    }
                    drops.clear();
                }
                std::printf("  outgoing dropped (count@cycle seen):%s\n", dropped.c_str());
                std::printf("  program: read %llu, wrote %llu, dropped in %llu, out %llu, inputs rewritten %llu\n",
                            (unsigned long long)(after.messagesRead - before.messagesRead),
                            (unsigned long long)(after.eventsWritten - before.eventsWritten),
                            (unsigned long long)(after.inboundDropped - before.inboundDropped),
                            (unsigned long long)(after.outboundDropped - before.outboundDropped),
                            (unsigned long long)(after.inputsRewritten - before.inputsRewritten));
                std::string ranges;
                for (const auto& range : after.disturbedFrames) {
                    if (int32_t(range.begin - f.start) < 0) continue;
                    ranges.append(" ").append(std::to_string(int32_t(range.begin - f.start) / int32_t(period)));
                    ranges.append("-").append(std::to_string(int32_t(range.end - f.start) / int32_t(period)));
                }
                std::string opened;
                for (uint32_t frame : f.openedAt)
                    opened.append(" ").append(std::to_string(int32_t(frame - f.start) / int32_t(period)));
                std::printf(
                    "  lost cycles (from the round's start; d: in the program's disturbed ones, w: after a wait "
                    "of our process thread for a processor; /devices that lost; (cycles from the nearest route's first "
                    "carried cycle)):%s\n"
                    "  program's disturbed cycles:%s\n  devices opened at:%s\n  the round began at %.6f s "
                    "(monotonic clock), a cycle %u frames\n",
                    where.c_str(), ranges.c_str(), opened.c_str(), RoundBeganAt(clock, f.start), period);
            }
            const bool bad = unexplained > 0 || f.total.duplicates > 0 || (routed && f.neverRouted > 0);
            failed += bad;
            std::printf(
                "%5d | %llu of %llu | %llu | %llu | %llu | %llu | %llu | %zu (%llu outside the program's "
                "skipped or late; %llu after a wait for a processor) | %llu, %llu | %llu%s%s\n",
                round, (unsigned long long)f.total.routedLost, (unsigned long long)f.total.sent,
                (unsigned long long)f.total.routedOnlyLost, (unsigned long long)f.lossy, (unsigned long long)f.worst,
                (unsigned long long)f.total.duplicates, (unsigned long long)f.total.directLost, f.lostCycles.size(),
                (unsigned long long)unexplained, (unsigned long long)withheld,
                (unsigned long long)(after.skippedCycles - before.skippedCycles),
                (unsigned long long)(after.lateCycles - before.lateCycles), (unsigned long long)f.deviceSkips,
                Note(f.neverRouted, " never routed").c_str(), Note(f.notOpened, " not opened").c_str());
            std::fflush(stdout);
            if (routed && !kept && !forwarder &&
                !WaitUntil([] { return AllAvailable(false); }, std::chrono::seconds(30)))
                std::printf("round %d: the program still lists devices that left\n", round);
        }
        std::printf(
            "rounds %d, with a routed-only loss outside the program's skipped or late cycles, a duplicate "
            "or a device never routed: %d\n",
            rounds, failed);
        stop = true;
    });
    while (!stop.load()) {
        UiFrame();
        // Where the program dropped outgoing messages (a connection without its port), to the frame.
        if (const uint64_t now = readFigures().outboundDropped; now != droppedSeen) {
            std::lock_guard lock(dropsMutex);
            drops.emplace_back(jack_frame_time(clock), now - droppedSeen);
            droppedSeen = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    rounder.join();
    std::fputc('q', toDevices);
    std::fclose(toDevices);
    int status = 0;
    waitpid(host, &status, 0);
    jack_deactivate(clock);
    jack_client_close(clock);
    if (forwarder) {
        forwarder.reset();
    } else {
        StopProgram();
    }
    return failed > 0 ? 1 : 0;
}
