#include "audio/PianoPlayback.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "audio/AudioOutputs.h"
#include "audio/MiniaudioDevices.h"
#include "audio/SoundFontLoader.h"
#include "audio/SoundFontVoices.h"
#include "platform/threads/ThreadNames.h"

PianoRequests PianoNoteRequests{};

namespace {

constexpr float kPianoGainDb = -4.0f;
constexpr int32_t kPianoVoices = 64;

// The UI thread's record of the running playback.
struct Playback {
    PianoPlaybackState state;
    std::unique_ptr<SoundFontSynth> synth;
    ma_context context{};
    ma_device device{};
    bool running = false;             // the device is started
    bool contextInitialized = false;  // our own context for a chosen back end
};

Playback& GetPlayback() {
    static Playback playback;
    return playback;
}

ma_backend_callbacks& CustomBackend() {
    static ma_backend_callbacks callbacks{};
    return callbacks;
}

// A start under way on its own thread, and whether the caller has been told it started.
struct PendingStart {
    std::future<bool> result;
    bool announced = true;
    bool stopWhenEnded = false;  // a stop asked for while the start was under way
};

PendingStart& GetPendingStart() {
    static PendingStart pending;
    return pending;
}

bool StartUnderWay(const PendingStart& pending) {
    return pending.result.valid() && pending.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void ClearNoteArrays(Playback& playback) {
    for (std::atomic<uint8_t>& request : PianoNoteRequests) request.store(0, std::memory_order_relaxed);
    playback.state.previous.fill(0);
}

void PlaybackDataCallback(ma_device* device, void* output, const void*, ma_uint32 frameCount) {
    auto& state = *static_cast<PianoPlaybackState*>(device->pUserData);
    // The device thread already runs at the library's highest thread priority (its context
    // default), so only its name is set here.
    if (state.threadNamed.exchange(1) == 0) Platform::SetThreadDescription("QVZ Playback");
    RenderPianoPlayback(state, PianoNoteRequests, static_cast<float*>(output), frameCount);
}

std::unique_ptr<SoundFontSynth> LoadPiano() {
    const std::string_view resource = FindAudioResource(kPianoSoundFontResource);
    if (resource.empty()) return nullptr;
    SoundFontLoadResult loaded = LoadSoundFont(resource);
    if (!loaded.synth) return nullptr;
    SetSoundFontOutput(*loaded.synth, 0, 44100.0f, kPianoGainDb);
    const int32_t voices = std::max<int32_t>(kPianoVoices, static_cast<int32_t>(loaded.synth->voices.size()));
    if (!SetSoundFontVoicePool(*loaded.synth, voices)) return nullptr;
    return std::move(loaded.synth);
}

// The back end the setting names exactly, or none.
bool FindBackend(std::string_view name, ma_backend& backend) {
    if (name.empty()) return false;
    const auto found = std::find(AudioBackendNames.begin(), AudioBackendNames.end(), name);
    if (found == AudioBackendNames.end()) return false;
    backend = static_cast<ma_backend>(found - AudioBackendNames.begin());
    return true;
}

// Opens the device on our own context for the chosen back end (none: the default order); false
// (context released) when it cannot, so the caller falls back.
bool OpenOnChosenContext(Playback& p, ma_device_config config, std::string_view audioDriver,
                         std::string_view audioDevice, bool audioExclusiveMode) {
    ma_backend backend{};
    const std::vector<ma_backend> order =
        FindBackend(audioDriver, backend) ? std::vector<ma_backend>{backend} : OutputBackends();
    ma_context_config contextConfig = ma_context_config_init();
    contextConfig.custom = CustomBackend();
    if (order.empty() ||
        ma_context_init(order.data(), static_cast<ma_uint32>(order.size()), &contextConfig, &p.context) != MA_SUCCESS)
        return false;
    p.contextInitialized = true;
    ma_device_id id{};
    if (!audioDevice.empty()) {
        ma_device_info* playback = nullptr;
        ma_uint32 count = 0;
        if (ma_context_get_devices(&p.context, &playback, &count, nullptr, nullptr) == MA_SUCCESS) {
            for (ma_uint32 i = 0; i < count; ++i) {
                if (AudioDeviceIdToString(p.context.backend, playback[i].id) == audioDevice) {
                    id = playback[i].id;
                    config.playback.pDeviceID = &id;
                    break;
                }
            }
        }
    }
    if (audioExclusiveMode && SupportsExclusiveMode(&p.context, config.playback.pDeviceID))
        config.playback.shareMode = ma_share_mode_exclusive;
    ma_result result = ma_device_init(&p.context, &config, &p.device);
    if (result != MA_SUCCESS && config.playback.shareMode == ma_share_mode_exclusive) {
        config.playback.shareMode = ma_share_mode_shared;
        result = ma_device_init(&p.context, &config, &p.device);
    }
    if (result == MA_SUCCESS) return true;
    ma_context_uninit(&p.context);
    p.contextInitialized = false;
    return false;
}

}  // namespace

uint32_t PlaybackPeriodFrames(uint32_t audioBufferSize) {
    const bool accepted =
        std::find(PlaybackBufferSizes.begin(), PlaybackBufferSizes.end(), audioBufferSize) != PlaybackBufferSizes.end();
    return accepted ? audioBufferSize : 512;
}

bool StartPianoPlayback(std::string_view audioDriver, std::string_view audioDevice, uint32_t audioBufferSize,
                        bool audioExclusiveMode) {
    Playback& p = GetPlayback();
    if (p.running) return true;
    std::unique_ptr<SoundFontSynth> synth = LoadPiano();
    if (!synth) return false;

    ma_device_config config = ma_device_config_init(ma_device_type_playback);
    config.playback.format = ma_format_f32;
    config.playback.channels = 2;
    config.sampleRate = 44100;
    config.periodSizeInFrames = PlaybackPeriodFrames(audioBufferSize);
    config.dataCallback = PlaybackDataCallback;
    // The synthesiser renders any number of frames: let each of the server's cycles ask for its own
    // share, instead of filling a second buffer of one period in front of the device (a request
    // then waited up to that period longer to be heard).
    config.noFixedSizedCallback = MA_TRUE;
    config.pUserData = &p.state;
    config.playback.shareMode = ma_share_mode_shared;
    config.playback.pDeviceID = nullptr;

    // Else the default device of the default order, which has no null back end: a start that
    // reaches no output fails instead of seeming to play.
    if (!OpenOnChosenContext(p, config, audioDriver, audioDevice, audioExclusiveMode) &&
        !OpenOnChosenContext(p, config, "", "", false))
        return false;

    p.synth = std::move(synth);
    p.state.synth = p.synth.get();
    p.running = true;
    p.state.threadNamed.store(0);
    ClearNoteArrays(p);
    if (ma_device_start(&p.device) == MA_SUCCESS) return true;
    ma_device_uninit(&p.device);
    if (p.contextInitialized) ma_context_uninit(&p.context);
    p.contextInitialized = false;
    p.state.synth = nullptr;
    p.synth.reset();
    p.running = false;
    return false;
}

PianoStart RequestPianoPlayback(std::string_view audioDriver, std::string_view audioDevice, uint32_t audioBufferSize,
                                bool audioExclusiveMode) {
    PendingStart& pending = GetPendingStart();
    if (StartUnderWay(pending)) return PianoStart::Starting;
    if (pending.stopWhenEnded) StopPianoPlayback();  // then a new start, with these settings
    if (pending.result.valid() && !pending.result.get()) return PianoStart::Failed;
    if (GetPlayback().running) {
        if (pending.announced) return PianoStart::Running;
        pending.announced = true;
        return PianoStart::Started;
    }
    pending.announced = false;
    pending.result = std::async(
        std::launch::async,
        [driver = std::string(audioDriver), device = std::string(audioDevice), audioBufferSize, audioExclusiveMode] {
            return StartPianoPlayback(driver, device, audioBufferSize, audioExclusiveMode);
        });
    return PianoStart::Starting;
}

void StopPianoPlayback() {
    PendingStart& pending = GetPendingStart();
    if (pending.result.valid()) pending.result.get();
    pending.announced = true;
    pending.stopWhenEnded = false;
    Playback& p = GetPlayback();
    if (p.running) {
        ma_device_uninit(&p.device);  // the callback has returned for good when this completes
        p.running = false;
    }
    if (p.contextInitialized) {
        ma_context_uninit(&p.context);
        p.contextInitialized = false;
    }
    p.state.synth = nullptr;
    p.synth.reset();
    ClearNoteArrays(p);
}

void StopPianoPlaybackWithoutWaiting() {
    PendingStart& pending = GetPendingStart();
    if (StartUnderWay(pending)) {
        pending.stopWhenEnded = true;
        return;
    }
    StopPianoPlayback();
}

PianoQuit StopPianoPlaybackForQuit(std::chrono::milliseconds wait) {
    const PendingStart& pending = GetPendingStart();
    if (pending.result.valid() && pending.result.wait_for(wait) != std::future_status::ready)
        return PianoQuit::StartLeftRunning;
    StopPianoPlayback();
    return PianoQuit::Stopped;
}

void SetPianoCustomBackend(const ma_backend_callbacks& callbacks) { CustomBackend() = callbacks; }

bool PianoPlaybackRunning() { return !StartUnderWay(GetPendingStart()) && GetPlayback().running; }

std::string_view PianoPlaybackBackend() {
    if (!PianoPlaybackRunning()) return {};
    const auto backend = static_cast<size_t>(GetPlayback().device.pContext->backend);
    return backend < AudioBackendNames.size() ? AudioBackendNames[backend] : std::string_view("Unknown");
}

void RenderPianoPlayback(PianoPlaybackState& state, const PianoRequests& requests, float* output, uint32_t frameCount) {
    if (state.synth == nullptr) {
        if (frameCount > 0) std::memset(output, 0, sizeof(float) * 2 * frameCount);
        return;
    }
    for (int32_t note = 0; note < 128; ++note) {
        const uint8_t requested = requests[note].load(std::memory_order_relaxed);
        uint8_t& previous = state.previous[note];
        if (requested != 0 && previous == 0)
            SoundFontNoteOn(*state.synth, note, requested / 127.0f);
        else if (requested == 0 && previous != 0)
            SoundFontNoteOff(*state.synth, note);
        previous = requested;
    }
    SoundFontRender(*state.synth, output, static_cast<int32_t>(frameCount));
}
