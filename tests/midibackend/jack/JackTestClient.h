// Small JACK clients of the tests and benchmarks: a device with one MIDI output port ("out", what
// it sends) and one MIDI input port ("in", what it receives); a forwarder that copies "in" to
// "out" through a thread (callback -> ring -> thread -> ring -> callback); and a private server
// started with posix_spawn and always stopped: a jackd, or under scripts/with-pipewire a PipeWire
// daemon.
//
// Threads: Send/TakeReceived from one test thread; the rest runs in JACK's threads.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/ChildProcess.h"

#include "tests/midibackend/jack/JackMidiClient.h"

extern char** environ;

namespace JackTest {

struct Event {
    uint32_t frame = 0;  // absolute frame time
    std::vector<uint8_t> bytes;
    int64_t cycleTime = 0;  // jack_get_time() when the cycle it came in ran
};

// Polls until the condition holds or a generous deadline passes (no fixed sleep synchronises).
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30),
                      const std::function<void()>& between = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (between) between();
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// A name unique to this process and call.
inline std::string UniqueName(const std::string& base) {
    static std::atomic<int> counter{0};
    return base + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

class Device {
public:
    explicit Device(const std::string& name) {
        toSend_ = jack_ringbuffer_create(1 << 20);
        received_ = jack_ringbuffer_create(1 << 22);
        // Plugged in again when the server refuses its activation, as a user would.
        const MidiClient opened = OpenMidiClient(name, &Device::Process, &Device::Xrun, this, 3);
        client_ = opened.client;
        name_ = opened.name;
        in_ = opened.in;
        out_ = opened.out;
        ready_.store(true, std::memory_order_release);
    }
    ~Device() { Close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool Ok() const { return client_ != nullptr; }
    const std::string& Name() const { return name_; }
    std::string OutPort() const { return name_ + ":out"; }
    std::string InPort() const { return name_ + ":in"; }
    jack_client_t* Client() const { return client_; }

    // Queues one event for the next cycle, at the frame offset in it (events of a cycle must come
    // in offset order); the frame it leaves at is recorded (TakeSentFrames).
    bool Send(const std::vector<uint8_t>& bytes, uint32_t offset = 0) {
        const uint32_t header[2] = {uint32_t(bytes.size()), offset};
        if (jack_ringbuffer_write_space(toSend_) < sizeof header + header[0]) return false;
        jack_ringbuffer_write(toSend_, reinterpret_cast<const char*>(header), sizeof header);
        jack_ringbuffer_write(toSend_, reinterpret_cast<const char*>(bytes.data()), header[0]);
        return true;
    }

    std::vector<Event> TakeReceived() {
        std::vector<Event> events;
        for (;;) {
            uint32_t header[2];
            if (jack_ringbuffer_read_space(received_) < sizeof header) break;
            jack_ringbuffer_peek(received_, reinterpret_cast<char*>(header), sizeof header);
            // The process callback writes the header before the bytes: wait for the whole event.
            if (jack_ringbuffer_read_space(received_) < sizeof header + sizeof(int64_t) + header[1]) break;
            jack_ringbuffer_read_advance(received_, sizeof header);
            Event event;
            event.frame = header[0];
            jack_ringbuffer_read(received_, reinterpret_cast<char*>(&event.cycleTime), sizeof event.cycleTime);
            event.bytes.resize(header[1]);
            jack_ringbuffer_read(received_, reinterpret_cast<char*>(event.bytes.data()), header[1]);
            events.push_back(std::move(event));
        }
        return events;
    }

    // Frames at which events left, in order.
    std::vector<uint32_t> TakeSentFrames() {
        std::vector<uint32_t> frames;
        const size_t end = sentCount_.load(std::memory_order_acquire);
        for (; sentTaken_ < end && sentTaken_ < sentFrames_.size(); ++sentTaken_)
            frames.push_back(sentFrames_[sentTaken_]);
        return frames;
    }

    // Process callbacks run so far.
    uint64_t Cycles() const { return cycles_.load(std::memory_order_acquire); }

    // The next process callback takes this long before it does anything (a program that stalls:
    // the clients it feeds wait for it).
    void StallNextCycle(std::chrono::milliseconds length) {
        stalled_.store(false, std::memory_order_release);
        stall_.store(length.count(), std::memory_order_release);
    }
    // Whether the stall asked for has begun.
    bool Stalled() const { return stalled_.load(std::memory_order_acquire); }

    // How late the server ran its cycles at worst since the last call, in microseconds.
    int64_t TakeLongestCycleGap() { return longestGap_.exchange(0); }
    // The largest distance, in microseconds, between a cycle's start time as the server states
    // it (what it maps timestamps to frames by) and the time the cycle ran here, since the last
    // call: how far that mapping strayed.
    int64_t TakeLargestCycleStartError() { return largestStartError_.exchange(0); }

    // The server's xruns since the last call: cycles whose clients did not finish in time, whose
    // output the server may have dropped.
    int TakeXruns() { return xruns_.exchange(0); }

    // Cycles of the server the callback did not run in since the last call (PipeWire's JACK,
    // loaded, skips a client's cycle now and then and says nothing of it): what they brought is lost.
    uint64_t TakeSkipped() { return skipped_.exchange(0); }
    // Whether the server skipped a cycle of it in its frames [begin, end).
    bool SkippedWithin(jack_nframes_t begin, jack_nframes_t end) const { return gaps_.Touches(begin, end); }

    void Close() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
        client_ = nullptr;
        if (toSend_) jack_ringbuffer_free(toSend_);
        if (received_) jack_ringbuffer_free(received_);
        toSend_ = received_ = nullptr;
    }

private:
    static int Xrun(void* arg) {
        static_cast<Device*>(arg)->xruns_.fetch_add(1);
        return 0;
    }

    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Device*>(arg);
        // The client is active before its handle and ports are stored.
        if (!self->ready_.load(std::memory_order_acquire)) return 0;
        if (const int64_t stall = self->stall_.exchange(0, std::memory_order_acq_rel); stall > 0) {
            self->stalled_.store(true, std::memory_order_release);
            const timespec length{time_t(stall / 1000), long(stall % 1000) * 1000 * 1000};
            nanosleep(&length, nullptr);
        }
        self->cycles_.fetch_add(1, std::memory_order_release);
        const jack_nframes_t start = jack_last_frame_time(self->client_);
        self->skipped_.fetch_add(self->gaps_.Missed(start, frames), std::memory_order_relaxed);
        const int64_t now = int64_t(jack_get_time());
        // How late the server runs: the time since the last cycle, and how far the cycle's own
        // start time (which the server maps timestamps to frames by) is from now.
        jack_nframes_t cycleFrames = 0;
        jack_time_t cycleStart = 0, nextStart = 0;
        float periodUsecs = 0;
        int64_t lag = self->lastCycle_ != 0 ? now - self->lastCycle_ : 0;
        if (jack_get_cycle_times(self->client_, &cycleFrames, &cycleStart, &nextStart, &periodUsecs) == 0) {
            const int64_t startError = std::abs(now - int64_t(cycleStart));
            lag = std::max(lag, startError);
            if (startError > self->largestStartError_.load(std::memory_order_relaxed))
                self->largestStartError_.store(startError, std::memory_order_relaxed);
        }
        if (lag > self->longestGap_.load(std::memory_order_relaxed))
            self->longestGap_.store(lag, std::memory_order_relaxed);
        self->lastCycle_ = now;
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        uint8_t* data = self->sendBuffer_.data();
        uint32_t lastOffset = 0;  // offsets in a buffer never go back: a smaller one waits for the last
        for (;;) {
            uint32_t header[2];
            if (jack_ringbuffer_read_space(self->toSend_) < sizeof header) break;
            jack_ringbuffer_peek(self->toSend_, reinterpret_cast<char*>(header), sizeof header);
            const uint32_t size = header[0], offset = std::clamp<uint32_t>(header[1], lastOffset, frames - 1);
            // The sender writes the header before the bytes: wait for the whole event.
            if (size > self->sendBuffer_.size() || jack_ringbuffer_read_space(self->toSend_) < sizeof header + size)
                break;
            if (jack_midi_max_event_size(out) < size) break;  // the port is full: next cycle
            jack_ringbuffer_read_advance(self->toSend_, sizeof header);
            jack_ringbuffer_read(self->toSend_, reinterpret_cast<char*>(data), size);
            if (jack_midi_event_write(out, offset, data, size) != 0) continue;
            lastOffset = offset;
            const size_t index = self->sentCount_.load(std::memory_order_relaxed);
            if (index < self->sentFrames_.size()) {
                self->sentFrames_[index] = start + offset;
                self->sentCount_.store(index + 1, std::memory_order_release);
            }
        }
        void* in = jack_port_get_buffer(self->in_, frames);
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) != 0) continue;
            const uint32_t header[2] = {start + event.time, uint32_t(event.size)};
            if (jack_ringbuffer_write_space(self->received_) < sizeof header + sizeof now + event.size) break;
            jack_ringbuffer_write(self->received_, reinterpret_cast<const char*>(header), sizeof header);
            jack_ringbuffer_write(self->received_, reinterpret_cast<const char*>(&now), sizeof now);
            jack_ringbuffer_write(self->received_, reinterpret_cast<const char*>(event.buffer), event.size);
        }
        return 0;
    }

    std::atomic<bool> ready_{false};
    jack_client_t* client_ = nullptr;
    std::string name_;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_ringbuffer_t* toSend_ = nullptr;
    jack_ringbuffer_t* received_ = nullptr;
    std::vector<uint8_t> sendBuffer_ = std::vector<uint8_t>(1 << 16);
    std::vector<uint32_t> sentFrames_ = std::vector<uint32_t>(1 << 20);
    std::atomic<size_t> sentCount_{0};
    size_t sentTaken_ = 0;
    int64_t lastCycle_ = 0;  // JACK's thread only
    CycleGaps gaps_;         // fed on JACK's thread
    std::atomic<uint64_t> skipped_{0};
    std::atomic<int64_t> longestGap_{0};
    std::atomic<int64_t> largestStartError_{0};
    std::atomic<int> xruns_{0};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<int64_t> stall_{0};  // milliseconds
    std::atomic<bool> stalled_{false};
};

// Connects two ports by full name; true when connected (or already). Waits up to 10 s for the
// ports to be known to `client`: PipeWire's JACK tells a client of another's new ports a moment
// after that one's activation has returned.
inline bool Connect(jack_client_t* client, const std::string& from, const std::string& to) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!jack_port_by_name(client, from.c_str()) || !jack_port_by_name(client, to.c_str())) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int result = jack_connect(client, from.c_str(), to.c_str());
    return result == 0 || result == EEXIST;
}

// The JACK server is PipeWire's (scripts/with-pipewire sets KORVANE_PIPEWIRE).
inline bool OnPipeWire() {
    const char* flag = std::getenv("KORVANE_PIPEWIRE");
    return flag && std::string_view(flag) == "1";
}

// A name from the pool scripts/with-jack takes its servers' names from, held under that name's
// lock until the returned descriptor closes. JACK's registry holds eight servers for the machine
// and frees a dead server's entry only for a server of the same name: with the names of all
// our servers from one pool of six, at most six run at once, and an entry left by a jackd that
// died is claimed back by the next server of its name. Waits while every name is taken.
inline std::string ClaimServerName(int& lockFd) {
    const std::string folder = "/tmp/korvane-jack-slots-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    for (;;) {
        for (int slot = 0; slot < 6; ++slot) {
            // No O_CLOEXEC: the jackd started under this name holds the lock too, so a server
            // that outlives this process keeps its name from the next one.
            const int fd = open((folder + "/" + std::to_string(slot)).c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0) continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                lockFd = fd;
                return "korvane-slot-" + std::to_string(slot);
            }
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a back-off while all are taken
    }
}

// The command run with this process's hard limit of open files as its soft limit too: a test may
// lower its own, which the servers and tools it starts must not share.
inline std::vector<std::string> WithFullOpenFilesLimit(std::vector<std::string> command) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return command;
    const std::string hard = limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
    command.insert(command.begin(), {"prlimit", "--nofile=" + hard + ":" + hard, "--"});
    return command;
}

// A private jackd with the dummy driver, under a name of the pool above; stopped on destruction
// (and by the kernel should this process die first, so no orphan keeps one of JACK's few server
// slots). On PipeWire a PipeWire daemon instead, with scripts/with-pipewire's runtime folder and
// configuration and a socket of its own (PipeWire has no registry of servers to share).
class PrivateServer {
public:
    // synchronous: the server waits for every client each cycle (up to 10 s) instead of skipping
    // a late one, whose MIDI of that cycle is then lost without an xrun reported; tests that
    // count every message on a loaded machine need it.
    // PipeWire's graph never waits for a late client: there `synchronous` changes nothing.
    explicit PrivateServer(bool synchronous = false)
        : synchronous_(synchronous),
          name_(OnPipeWire() ? UniqueName("korvane-pipewire") : ClaimServerName(lockFd_)),
          log_("/tmp/" + name_ + ".jackd.log") {}
    ~PrivateServer() {
        Stop();
        unlink(log_.c_str());
        if (lockFd_ >= 0) close(lockFd_);
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    const std::string& Name() const { return name_; }
    // The server's process while it runs (jackd, or the PipeWire daemon); 0 otherwise.
    pid_t Pid() const { return pid_; }

    // What names this server to a JACK client opened in this process or a child: jackd's libjack
    // reads JACK_DEFAULT_SERVER, PipeWire's PIPEWIRE_REMOTE.
    std::vector<std::pair<std::string, std::string>> ClientEnvironment() const {
        std::vector<std::pair<std::string, std::string>> env{{"JACK_DEFAULT_SERVER", name_}};
        if (OnPipeWire()) env.emplace_back("PIPEWIRE_REMOTE", name_);
        return env;
    }

    // Starts it and waits until a client can connect. A jackd that exits at once (JACK's
    // machine-wide registry of servers may be full for a while) is started again, within a
    // generous deadline; what the last one said goes to stderr when none came up.
    bool Start() {
        Stop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!Spawn()) return false;
            bool exited = false;
            // The probe is another process: a client opened in this one while the program's
            // client of the previous server is not closed yet would have libjack close and free it.
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
            const bool up = WaitUntil([&] { return (exited = Exited()) || ProbeAnswers(); },
                                      std::max(left, std::chrono::seconds(1)));
            if (up && !exited) return true;
            if (!exited || std::chrono::steady_clock::now() >= deadline) break;
            // Gone at once: again after a pause (a back-off, not a wait for anything).
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        Stop();
        std::fprintf(stderr, "jackd -n %s did not come up; it said:\n%s\n", name_.c_str(), ReadLog().c_str());
        return false;
    }

    // Stops it and waits until it has exited; its socket is gone once this returns.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            const bool ended =
                WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(60));
            if (!ended) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = 0;
        }
        // A killed server leaves its socket behind (jackd2 keeps them in /dev/shm, PipeWire in the
        // runtime folder).
        unlink(("/dev/shm/jack_" + name_ + "_" + std::to_string(getuid()) + "_0").c_str());
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && OnPipeWire()) {
            unlink((std::string(runtime) + "/" + name_).c_str());
            unlink((std::string(runtime) + "/" + name_ + ".lock").c_str());
        }
    }

private:
    bool Spawn() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args{"jackd", "-n", name_};
        if (synchronous_) args.insert(args.end(), {"-S", "-t", "10000"});
        args.insert(args.end(), {"-d", "dummy", "-r", "48000", "-p", "256"});
        // As scripts/with-pipewire starts its own: no display, no session bus.
        if (OnPipeWire()) {
            args = {"env",
                    "-u",
                    "DISPLAY",
                    "-u",
                    "WAYLAND_DISPLAY",
                    "-u",
                    "DBUS_SESSION_BUS_ADDRESS",
                    "PIPEWIRE_CORE=" + name_,
                    "pipewire"};
        }
        const int result = TestProcess::SpawnTied(&pid_, WithFullOpenFilesLimit(std::move(args)), &actions, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) pid_ = 0;
        return result == 0;
    }

    // True (and reaped) when the server process has exited.
    bool Exited() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return pid_ <= 0;
        pid_ = 0;
        return true;
    }

    std::string ReadLog() const {
        std::string text;
        const int fd = open(log_.c_str(), O_RDONLY);
        if (fd < 0) return text;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
        close(fd);
        return text;
    }

    // jack_lsp run against this server, named through the environment: its --server option
    // copies the name one byte past its buffer, and for names of 24 or 40 characters it aborts
    // every time (the test names grow to that length as a run goes on).
    bool ProbeAnswers() const {
        std::vector<std::string> env{"JACK_NO_START_SERVER=1"};
        for (const auto& [variable, value] : ClientEnvironment()) env.push_back(variable + "=" + value);
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            if (std::none_of(env.begin(), env.end(), [&](const std::string& own) {
                    return text.starts_with(own.substr(0, own.find('=') + 1));
                }))
                env.emplace_back(text);
        }
        // A server half up can hold a client's open for good: the probe has a limit of its own.
        return RunsOk(WithFullOpenFilesLimit({"timeout", "-s", "KILL", "10", "jack_lsp"}), std::move(env));
    }

    static bool RunsOk(std::vector<std::string> args, std::vector<std::string> env) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) return false;
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool synchronous_ = false;
    int lockFd_ = -1;  // before name_: the claim sets it
    std::string name_;
    std::string log_;
    pid_t pid_ = 0;
};

// The ports a port of the client is linked to, as the client sees them.
inline std::vector<std::string> LinksOf(jack_client_t* client, const std::string& port) {
    std::vector<std::string> links;
    jack_port_t* own = jack_port_by_name(client, port.c_str());
    if (const char** names = own ? jack_port_get_all_connections(client, own) : nullptr) {
        for (size_t i = 0; names[i]; ++i) links.emplace_back(names[i]);
        jack_free(names);
    }
    return links;
}

// Our program's client name, from its first loopback's port as another client sees it; empty
// while there is none.
inline std::string OurClientName(jack_client_t* observer) {
    std::string client;
    const char** found = jack_get_ports(observer, ":Korvane 1 A out$", JACK_DEFAULT_MIDI_TYPE, 0);
    if (found != nullptr && found[0] != nullptr)
        client = std::string(found[0]).substr(0, std::strchr(found[0], ':') - found[0]);
    jack_free(static_cast<void*>(found));
    return client;
}

}  // namespace JackTest
