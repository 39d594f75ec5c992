/*
 * Builds the lists of playback devices, one for the default back-end order and one for each back
 * end that opens, and the text that identifies a device. Each list comes from a context opened
 * just for it and released once names, ids and exclusive-mode support have been copied out.
 * Playback finds the chosen device by comparing the same id text, so changing a back end's form
 * makes ids already stored stop matching.
 */
#include "audio/AudioOutputs.h"

#include <algorithm>
#include <cstring>

#include "audio/MiniaudioDevices.h"

namespace {

// Text of a fixed char array up to its NUL or its size.
std::string BoundedText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

std::string HexEncode(const unsigned char* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
    }
    return text;
}

std::string AudioDeviceIdToString(ma_backend backend, const ma_device_id& id) {
    switch (backend) {
        // The id is 16-bit units up to a zero or 64 units, written low byte first: the unit 0x007B
        // becomes "7b00". At most 64 units fill the 128 bytes exactly.
        case ma_backend_wasapi: {
            size_t units = 0;
            while (units < 64 && id.wasapi[units] != 0) ++units;
            unsigned char bytes[128];
            for (size_t i = 0; i < units; ++i) {
                bytes[2 * i] = static_cast<unsigned char>(id.wasapi[i] & 0xFF);
                bytes[2 * i + 1] = static_cast<unsigned char>((id.wasapi[i] >> 8) & 0xFF);
            }
            return HexEncode(bytes, units * 2);
        }
        case ma_backend_dsound:
            // Encoded at full length, because a zero byte is a valid part of this binary id and
            // does not end it.
            return HexEncode(id.dsound, sizeof id.dsound);
        case ma_backend_winmm:
            return std::to_string(id.winmm);
        case ma_backend_coreaudio:
            return BoundedText(id.coreaudio, sizeof id.coreaudio);
        case ma_backend_sndio:
            return BoundedText(id.sndio, sizeof id.sndio);
        case ma_backend_audio4:
            return BoundedText(id.audio4, sizeof id.audio4);
        case ma_backend_pulseaudio:
            return BoundedText(id.pulse, sizeof id.pulse);
        case ma_backend_alsa:
            return BoundedText(id.alsa, sizeof id.alsa);
        case ma_backend_oss:
            return BoundedText(id.oss, sizeof id.oss);
        case ma_backend_jack:
            // JACK devices all share this text, so a search by id stops at the first one.
            return "default";
        case ma_backend_aaudio:
            return std::to_string(id.aaudio);
        case ma_backend_opensl:
            return std::to_string(id.opensl);
        case ma_backend_webaudio:
            return BoundedText(id.webaudio, sizeof id.webaudio);
        default:
            return {};
    }
}

bool SupportsExclusiveMode(ma_context* context, const ma_device_id* id) {
    ma_device_info info;
    // A null id asks about the default device. A failed query counts as no support, and one native
    // format with the flag is enough for support.
    if (ma_context_get_device_info(context, ma_device_type_playback, id, &info) != MA_SUCCESS) return false;
    for (ma_uint32 i = 0; i < info.nativeDataFormatCount; ++i)
        if (info.nativeDataFormats[i].flags & MA_DATA_FORMAT_FLAG_EXCLUSIVE_MODE) return true;
    return false;
}

std::vector<ma_backend> OutputBackends() {
    // The null back end has the highest number in the library's enumeration, so this size has room
    // for all of them and the call cannot run out of space.
    ma_backend enabled[ma_backend_null + 1];
    size_t count = 0;
    if (ma_get_enabled_backends(enabled, ma_backend_null + 1, &count) != MA_SUCCESS) return {};
    std::vector<ma_backend> backends;
    for (size_t i = 0; i < count; ++i)
        if (enabled[i] != ma_backend_custom && enabled[i] != ma_backend_null) backends.push_back(enabled[i]);
    return backends;
}

bool EnumerateOutputDevices(const ma_backend* backend, AudioOutputList& list) {
    // An empty order would make the library take its own, which ends with the null back end.
    const std::vector<ma_backend> order = backend != nullptr ? std::vector<ma_backend>{*backend} : OutputBackends();
    ma_context context;
    // Failing here leaves the caller's list untouched, as nothing has been written to it yet.
    if (order.empty() ||
        ma_context_init(order.data(), static_cast<ma_uint32>(order.size()), nullptr, &context) != MA_SUCCESS)
        return false;
    if (backend == nullptr) {
        list.key.clear();
        list.label = "System Default";
    } else if (static_cast<size_t>(*backend) < AudioBackendNames.size()) {
        list.key = list.label = std::string(AudioBackendNames[static_cast<size_t>(*backend)]);
    } else {
        list.key = list.label = "Unknown";
    }
    list.devices.clear();
    // The system-default entry is added before the devices are queried, so the list still holds
    // it, and the result is still true, when that query fails.
    list.devices.push_back({"", "", true, SupportsExclusiveMode(&context, nullptr)});
    ma_device_info* playback = nullptr;
    ma_uint32 playbackCount = 0;
    if (ma_context_get_devices(&context, &playback, &playbackCount, nullptr, nullptr) == MA_SUCCESS) {
        for (ma_uint32 i = 0; i < playbackCount; ++i) {
            AudioOutputDevice device;
            device.name = BoundedText(playback[i].name, sizeof playback[i].name);
            // Uses the back end the context really opened, since the default order may have
            // settled on any of its entries and the id is only readable in that one's form.
            device.id = AudioDeviceIdToString(context.backend, playback[i].id);
            // An empty id is reserved for the system-default entry, so a device without id text
            // takes its name.
            if (device.id.empty()) device.id = device.name;
            device.isDefault = playback[i].isDefault != 0;
            device.supportsExclusive = SupportsExclusiveMode(&context, &playback[i].id);
            list.devices.push_back(std::move(device));
        }
    }
    // Sorting starts after the system-default entry to keep it first. The stable sort moves only
    // default devices forward: A, B (default), C becomes B, A, C.
    std::stable_sort(
        list.devices.begin() + 1, list.devices.end(),
        [](const AudioOutputDevice& a, const AudioOutputDevice& b) { return a.isDefault && !b.isDefault; });
    // The device array belongs to the context, so it must be released only after the loop has
    // copied from it.
    ma_context_uninit(&context);
    return true;
}

std::vector<AudioOutputList> ListAudioOutputs() {
    std::vector<AudioOutputList> lists;
    AudioOutputList list;
    if (EnumerateOutputDevices(nullptr, list)) lists.push_back(std::move(list));
    // Each back end is opened alone, so one that fails is left out without affecting the others.
    // The one behind the default list appears again here under its own name.
    for (const ma_backend backend : OutputBackends()) {
        AudioOutputList one;
        if (EnumerateOutputDevices(&backend, one)) lists.push_back(std::move(one));
    }
    return lists;
}
