/*
 * Gives the plug-in tests one shared bundle and a host-like instance to drive. The first instance
 * triggers the lazy setup in order: temporary folder, environment variable, then module, all held
 * as function statics for the rest of the run. Tests load state, build blocks that advance a
 * simulated transport, and run them through the processor while heap and lock calls are counted.
 * What the plug-in's threads publish is read back by polling files under the same bridge root.
 */
#include "tests/plugin/PluginFixture.h"

#include "tests/formats/TempFolder.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace TestHost {

const std::filesystem::path& BridgeRoot() {
    // Removed at exit, after the module (loaded later, so unloaded first) and its instances.
    static const TempFolder folder;
    static const std::filesystem::path root = [] {
        EXPECT_FALSE(folder.path().empty());
        // The bridge root is read by every instance's thread: set once, before any instance exists.
        setenv("LOCALAPPDATA", folder.path().c_str(), 1);
        return folder.path() / "Korvane" / "vst3";
    }();
    return root;
}

LoadedModule& Module() {
    // Called for its side effects: the folder static must be constructed before the module static,
    // as statics are destroyed in reverse order.
    BridgeRoot();
    static std::unique_ptr<LoadedModule> module = LoadBundle(KORVANE_PLUGIN_BUNDLE);
    return *module;
}

Instance::Instance() {
    IPluginFactory* factory = Module().factory;
    if (!factory) {
        // A constructor cannot use ASSERT macros, so this records the failure and leaves the
        // instance unopened; the other methods need an opened one.
        ADD_FAILURE() << "no factory: " << Module().error;
        return;
    }
    EXPECT_EQ(Open(factory, &host), "");
}

Instance::~Instance() { Close(); }

// VST 3 allows setupProcessing only while the component is inactive, hence the unwinding and
// rebuilding in mirrored order.
void Instance::Restart(double sampleRate) {
    EXPECT_EQ(processor->setProcessing(false), kResultOk);
    EXPECT_EQ(component->setActive(false), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 512, sampleRate};
    EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
    EXPECT_EQ(component->setActive(true), kResultOk);
    EXPECT_EQ(processor->setProcessing(true), kResultOk);
}

tresult Instance::SetStateText(const std::string& text) {
    MemoryStream stream;
    stream.bytes = StateBytes(text);
    return component->setState(&stream);
}

std::string Instance::StateText() {
    MemoryStream stream;
    EXPECT_EQ(component->getState(&stream), kResultOk);
    // Drops the four-byte length in front of the text; a shorter stream gives an empty string.
    return stream.bytes.size() >= 4 ? stream.bytes.substr(4) : std::string();
}

std::vector<Event> Instance::Process(Block& block, tresult* result) {
    TestHost::StereoBlock buffers(block.numSamples, 1.0f);
    buffers.inputs.events = block.inputs;
    buffers.outputs.events.reserve(kMaxBlockOutputs);  // so that the host side makes no heap call inside
    buffers.data.inputParameterChanges = &block.parameters;
    buffers.data.processContext = block.withContext ? &block.context : nullptr;
    // Counting starts after the buffers are prepared and stops before the checks, so the fixture's
    // own allocations stay out of the figures.
    LockCallCounter locks;
    HeapCallCounter counter;
    const tresult r = processor->process(buffers.data);
    processHeapCalls = counter.Stop();
    processLockCalls = locks.Stop();
    if (result) *result = r;
    for (float sample : buffers.left) EXPECT_EQ(sample, 0.0f);
    return buffers.outputs.events;
}

Block Instance::PlayingBlock(double tempo, int32 numSamples) {
    Block block;
    block.numSamples = numSamples;
    block.context.state =
        ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
    block.context.tempo = tempo;
    block.context.sampleRate = 44100.0;
    // Quarter notes: at 120 bpm, sample 22050 gives 22050 * 120 / 2646000 = 1.0. The transport
    // advances when a block is built, even if it is never processed.
    block.context.projectTimeMusic = samplePosition * tempo / (44100.0 * 60.0);
    samplePosition += numSamples;
    return block;
}

nlohmann::json WaitForInstanceFile(const std::function<bool(const nlohmann::json&)>& accept) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        // With the error code, a folder that does not exist yet yields no entries instead of
        // throwing.
        for (const auto& entry : std::filesystem::directory_iterator(BridgeRoot() / "instances", error)) {
            if (entry.path().extension() != ".json") continue;
            std::ifstream file(entry.path());
            // Parsing without exceptions: a half-written file comes back discarded and is tried
            // again on the next pass.
            const nlohmann::json value = nlohmann::json::parse(file, nullptr, false);
            if (!value.is_discarded() && accept(value)) return value;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

Event NoteOn(int32 offset, int pitch, float velocity, int channel, int noteId) {
    Event event{};
    event.type = Event::kNoteOnEvent;
    event.sampleOffset = offset;
    event.noteOn = {static_cast<int16>(channel), static_cast<int16>(pitch), 0.0f, velocity, 0, noteId};
    return event;
}

Event NoteOff(int32 offset, int pitch, int channel, int noteId) {
    Event event{};
    event.type = Event::kNoteOffEvent;
    event.sampleOffset = offset;
    // Unlike the note-on, velocity precedes the note id and tuning comes last.
    event.noteOff = {static_cast<int16>(channel), static_cast<int16>(pitch), 0.0f, noteId, 0.0f};
    return event;
}

Event ControlChange(int32 offset, int controller, int value, int channel) {
    Event event{};
    event.type = Event::kLegacyMIDICCOutEvent;
    event.sampleOffset = offset;
    // The controller number is unsigned because aftertouch is 128, beyond int8.
    event.midiCCOut = {static_cast<uint8>(controller), static_cast<int8>(channel), static_cast<int8>(value), 0};
    return event;
}

}  // namespace TestHost
