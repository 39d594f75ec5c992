#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "plugin/PluginBridge.h"
#include "plugin/PluginIds.h"
#include "platform/unicode/CodePages.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/vstspeaker.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Korvane::Vst3 {

namespace {

// A UTF-16 buffer the host filled: read up to the first terminator only.
std::string Utf8Of(const char16_t* units, size_t capacity) {
    size_t length = 0;
    while (length < capacity && units[length] != 0) ++length;
    return Platform::ConvertUtf16ToUtf8(std::u16string_view(units, length)).value_or(std::string());
}

// A host stream may deliver any number of bytes per read: read until all have come or it ends.
bool ReadAll(IBStream* stream, void* buffer, int32 bytes) {
    auto* at = static_cast<char*>(buffer);
    int32 total = 0;
    while (total < bytes) {
        int32 read = 0;
        if (stream->read(at + total, bytes - total, &read) != kResultOk || read <= 0 || read > bytes - total)
            return false;
        total += read;
    }
    return true;
}

bool UsableSetupRate(double rate) { return std::isfinite(rate) && rate >= 1000.0 && rate <= 1536000.0; }

bool WriteAll(IBStream* stream, const void* buffer, int32 bytes) {
    int32 written = 0;
    return stream->write(const_cast<void*>(buffer), bytes, &written) == kResultOk && written == bytes;
}

}  // namespace

std::string MakeInstanceId() {
    std::random_device device;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        char word[9];
        std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(device()));
        id += word;
    }
    return id;
}

PluginProcessor::PluginProcessor()
    : lists(std::make_shared<const PluginLists>()),
      trackName(std::make_shared<const std::string>()),
      trackColor(std::make_shared<const std::optional<uint32_t>>()),
      instanceId(MakeInstanceId()) {
    setControllerClass(FUID(ControllerClassIdWords[0], ControllerClassIdWords[1], ControllerClassIdWords[2],
                            ControllerClassIdWords[3]));
    output.Reserve(kMaxOutputEvents);
}

PluginProcessor::~PluginProcessor() {
    StopBridgeThread();
    LogDroppedOutputOnce();
    RemoveBridgeFiles(instanceId);
}

void PluginProcessor::LogDroppedOutputOnce() {
    if (droppedOutputLogged || !outputDropped.load(std::memory_order_relaxed)) return;
    droppedOutputLogged = true;
    // The plug-in has no log of its own: the host's console is where a user can see it.
    std::fprintf(stderr,
                 "Korvane: a block produced more than %zu output events; the rest were dropped (instance %s, "
                 "reported once)\n",
                 kMaxOutputEvents, instanceId.c_str());
    std::fflush(stderr);
}

FUnknown* PluginProcessor::createInstance(void*) {
    return static_cast<IAudioProcessor*>(new (std::nothrow) PluginProcessor());
}

void PluginProcessor::StartBridgeThread() {
    bridgeThread = std::jthread([this](std::stop_token stop) { BridgeThreadLoop(*this, stop); });
}

void PluginProcessor::StopBridgeThread() {
    if (!bridgeThread.joinable()) return;
    bridgeThread.request_stop();
    bridgeThread.join();
}

tresult PLUGIN_API PluginProcessor::initialize(FUnknown* context) {
    const tresult result = AudioEffect::initialize(context);
    if (result != kResultOk) return result;
    // A second initialize (after terminate) must not change hostName under a running thread.
    StopBridgeThread();
    IHostApplication* host = nullptr;
    if (context && context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&host)) == kResultOk &&
        host) {
        String128 name{};
        if (host->getName(name) == kResultOk) {
            name[127] = 0;
            std::string utf8 = Utf8Of(name, 128);
            if (!utf8.empty()) hostName = std::move(utf8);
        }
        host->release();
    }
    addAudioOutput(u"Audio Out", SpeakerArr::kStereo);
    addEventInput(u"MIDI In", 16);
    addEventOutput(u"MIDI Out", 16);
    StartBridgeThread();
    return kResultOk;
}

tresult PLUGIN_API PluginProcessor::terminate() { return AudioEffect::terminate(); }

tresult PLUGIN_API PluginProcessor::setupProcessing(ProcessSetup& setup) {
    const tresult result = AudioEffect::setupProcessing(setup);
    if (result == kResultOk) setupSampleRate.store(UsableSetupRate(setup.sampleRate) ? setup.sampleRate : 0.0);
    return result;
}

tresult PLUGIN_API PluginProcessor::setProcessing(TBool state) {
    if (!state) endSoundingNotes.store(true);
    return AudioEffect::setProcessing(state);
}

tresult PLUGIN_API PluginProcessor::setActive(TBool state) {
    if (!state) endSoundingNotes.store(true);
    return AudioEffect::setActive(state);
}

void PluginProcessor::StoreLists(std::shared_ptr<PluginLists> next) {
    std::lock_guard lock(storeMutex);
    // Scripts are compiled here, so the audio thread meets them ready; unchanged ones carry over.
    const PluginListsPtr current = LoadLists();
    next->prepared = PrepareModifiers(next->modifiers, current->modifiers, current->prepared);
    lists.Store(std::move(next));
}

tresult PLUGIN_API PluginProcessor::getState(IBStream* state) {
    if (!state) return kResultFalse;
    const PluginListsPtr current = LoadLists();
    // An unreadable state goes back as it came, a loaded one as it was loaded (a copy, however
    // long the lists); lists from elsewhere are written out.
    const std::string& kept = !current->unreadState.empty() ? current->unreadState : current->loadedState;
    std::string built;
    if (kept.empty() || kept.size() > kMaxStateTextBytes) built = ComponentStateText(*current);
    const std::string& text = built.empty() ? kept : built;
    // Nothing is written when it would not fit; the lists stay as they are.
    if (text.size() > kMaxStateTextBytes) return kResultFalse;
    const uint32_t n = static_cast<uint32_t>(text.size());
    const unsigned char count[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    if (!WriteAll(state, count, 4)) return kResultFalse;
    if (n > 0 && !WriteAll(state, text.data(), static_cast<int32>(n))) return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API PluginProcessor::setState(IBStream* state) {
    if (!state) return kResultFalse;
    unsigned char count[4];
    if (!ReadAll(state, count, 4)) return kResultFalse;
    const uint32_t n = count[0] | (uint32_t{count[1]} << 8) | (uint32_t{count[2]} << 16) | (uint32_t{count[3]} << 24);
    if (n > kMaxStateTextBytes) return kResultFalse;
    std::string text(n, '\0');
    if (n > 0 && !ReadAll(state, text.data(), static_cast<int32>(n))) return kResultFalse;
    PluginLists next;
    if (ReadComponentStateText(text, next) != StateReadResult::Read) {
        // Keep playing the current lists, and keep the unreadable bytes so that the next save
        // writes them back instead of the current lists.
        const PluginListsPtr current = LoadLists();
        auto kept = std::make_shared<PluginLists>();
        kept->modifiers = current->modifiers;
        kept->processors = current->processors;
        kept->unreadState = std::move(text);
        StoreLists(std::move(kept));
        return kResultFalse;
    }
    next.loadedState = LoadedStateText(std::move(text));
    StoreLists(std::make_shared<PluginLists>(std::move(next)));
    return kResultOk;
}

tresult PLUGIN_API PluginProcessor::notify(IMessage* message) {
    if (!message || !message->getMessageID() || std::strcmp(message->getMessageID(), kTrackContextMessageId) != 0)
        return AudioEffect::notify(message);
    IAttributeList* attributes = message->getAttributes();
    if (!attributes) return kResultFalse;
    bool readAny = false;
    char16_t name[128];
    std::memset(name, 0, sizeof name);
    if (attributes->getString("trackName", name, sizeof name) == kResultOk) {
        name[127] = 0;  // a host may fill the buffer without a terminator
        std::atomic_store(&trackName, std::make_shared<const std::string>(Utf8Of(name, 128)));
        readAny = true;
    }
    int64 color = 0;
    if (attributes->getInt("trackColor", color) == kResultOk) {
        std::atomic_store(&trackColor,
                          std::make_shared<const std::optional<uint32_t>>(static_cast<uint32_t>(color & 0xFFFFFFFF)));
        readAny = true;
    }
    return readAny ? kResultOk : kResultFalse;
}

}  // namespace Korvane::Vst3
