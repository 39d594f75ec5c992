// The plug-in's process() on 512-sample blocks: 100 note and controller events through a
// 3-modifier chain (8-point velocity curve, transpose, scale), beside the same events through
// ApplyModifierChain directly; and an arpeggiator on host time sounding 64 held notes. Heap
// allocations are counted per block (global operator new is replaced in this binary, and the
// plug-in code is linked in statically).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/AllocationCounter.h"
#include "engine/shaping/ModifierChain.h"
#include "formats/RecordJson.h"
#include "plugin/PluginIds.h"
#include "plugin/PluginProcessor.h"
#include "tests/plugin/TestHost.h"

using namespace Korvane;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

std::vector<Modifier> ThreeModifierChain() {
    Modifier curve;
    curve.type = ModifierType::VelocityCurve;
    curve.curveType = CurveType::Custom;
    curve.calibrationInterpolation = CurveInterpolation::MonotoneCubic;
    for (int i = 0; i < 8; ++i) {
        const int in = 1 + i * 126 / 7;
        curve.curvePoints.push_back({static_cast<uint8_t>(in), static_cast<uint8_t>(1 + in * in / 127)});
    }
    Modifier transpose;
    transpose.type = ModifierType::Transpose;
    transpose.transpose = 5;
    Modifier scale;
    scale.type = ModifierType::Scale;
    scale.scaleType = 1;
    scale.scaleRoot = 2;
    return {curve, transpose, scale};
}

// The processor with a state holding these lists (through the component state, as a host sets it).
Vst3::PluginProcessor* MakeProcessor(const std::vector<Modifier>& modifiers, const std::vector<Processor>& processors) {
    auto* processor = new Vst3::PluginProcessor();
    nlohmann::json state = {{"modifiers", ModifierListToJson(modifiers)},
                            {"processors", ProcessorListToJson(processors)}};
    TestHost::MemoryStream stream;
    stream.bytes = TestHost::StateBytes(state.dump());
    if (processor->setState(&stream) != kResultOk) std::abort();
    return processor;
}

struct BlockBuffers {
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);
    float* channels[2] = {left.data(), right.data()};
    AudioBusBuffers bus{};
    TestHost::EventList inputs;
    TestHost::EventList outputs;
    TestHost::ParameterChanges parameters;
    ProcessContext context{};
    ProcessData data{};

    BlockBuffers() {
        bus.numChannels = 2;
        bus.channelBuffers32 = channels;
        data.numSamples = 512;
        data.numOutputs = 1;
        data.outputs = &bus;
        data.inputEvents = &inputs;
        data.outputEvents = &outputs;
        data.inputParameterChanges = &parameters;
        data.processContext = &context;
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
        context.tempo = 120.0;
        context.sampleRate = 44100.0;
        outputs.events.reserve(4096);
    }
    void Advance() {
        context.projectTimeMusic += 512 * context.tempo / (context.sampleRate * 60.0);
        outputs.events.clear();
    }
};

// 40 note-ons with their 40 note-offs in one block, plus 20 controller parameter points.
void FillHundredEvents(BlockBuffers& block) {
    for (int i = 0; i < 40; ++i) {
        Event on{};
        on.type = Event::kNoteOnEvent;
        on.sampleOffset = i * 6;
        on.noteOn = {static_cast<int16>(i & 15), static_cast<int16>(36 + i), 0.0f, (1 + (i * 37) % 127) / 127.0f, 0, i};
        Event off{};
        off.type = Event::kNoteOffEvent;
        off.sampleOffset = 256 + i * 6;
        off.noteOff = {static_cast<int16>(i & 15), static_cast<int16>(36 + i), 0.5f, i, 0.0f};
        block.inputs.events.push_back(on);
        block.inputs.events.push_back(off);
    }
    for (int i = 0; i < 20; ++i) block.parameters.Add(Vst3::kControllerParamBase + 74 + 128 * (i & 15), i * 25, i / 20.0);
}

void BM_PluginProcessHundredEvents(benchmark::State& state) {
    Vst3::PluginProcessor* processor = MakeProcessor(ThreeModifierChain(), {});
    BlockBuffers block;
    FillHundredEvents(block);
    for (int i = 0; i < 4; ++i) {  // steady state: mappings and outputs at their working size
        processor->process(block.data);
        block.Advance();
    }
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) {
        processor->process(block.data);
        block.Advance();
    }
    state.counters["allocs/block"] = benchmark::Counter(
        static_cast<double>(HeapAllocationCount() - before) / static_cast<double>(state.iterations()));
    processor->release();
}

// The same 100 events as value sets (velocities and values as the plug-in reads them from the host's
// events) through the chain runner, no plug-in around it.
void BM_DirectChainHundredEvents(benchmark::State& state) {
    const std::vector<Modifier> chain = ThreeModifierChain();
    std::vector<ModifierValues> inputs;
    for (int i = 0; i < 40; ++i) {
        ModifierValues on;
        on.note = static_cast<uint8_t>(36 + i);
        on.channel = static_cast<uint8_t>(i & 15);
        on.velocity = static_cast<float>((1 + (i * 37) % 127) / 127.0f) * 127.0;
        on.isNoteOn = true;
        ModifierValues off = on;
        off.isNoteOn = false;
        off.velocity = 0.5f * 127.0;
        inputs.push_back(on);
        inputs.push_back(off);
    }
    for (int i = 0; i < 20; ++i) {
        ModifierValues cc;
        cc.channel = static_cast<uint8_t>(i & 15);
        cc.ccNumber = 74;
        cc.ccValue = std::lround(i / 20.0 * 127.0);
        inputs.push_back(cc);
    }
    for (auto _ : state) {
        for (const ModifierValues& input : inputs) {
            ModifierValues values = input;
            ApplyModifierChain(chain, values);
            benchmark::DoNotOptimize(values);
        }
    }
}

// One arpeggiator (chord mode, 1/128 steps) holding 64 notes, on a moving transport.
void BM_PluginArpeggiatorSixtyFourNotes(benchmark::State& state) {
    Processor arpeggiator;
    arpeggiator.settings.mode = ArpeggiatorMode::Chord;
    arpeggiator.settings.stepRateIndex = 7;
    arpeggiator.settings.stepCount = 1;
    arpeggiator.settings.stepOffsets = {0};
    arpeggiator.settings.keyMask.min = 0;
    arpeggiator.settings.keyMask.max = 127;
    Vst3::PluginProcessor* processor = MakeProcessor({}, {arpeggiator});
    BlockBuffers block;
    for (int i = 0; i < 64; ++i) {
        Event on{};
        on.type = Event::kNoteOnEvent;
        on.noteOn = {0, static_cast<int16>(30 + i), 0.0f, 0.8f, 0, -1};
        block.inputs.events.push_back(on);
    }
    processor->process(block.data);
    block.inputs.events.clear();
    block.Advance();
    for (int i = 0; i < 4; ++i) {
        processor->process(block.data);
        block.Advance();
    }
    uint64_t notes = 0;
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) {
        processor->process(block.data);
        notes += block.outputs.events.size();
        block.Advance();
    }
    state.counters["allocs/block"] = benchmark::Counter(
        static_cast<double>(HeapAllocationCount() - before) / static_cast<double>(state.iterations()));
    state.counters["events/block"] =
        benchmark::Counter(static_cast<double>(notes) / static_cast<double>(state.iterations()));
    processor->release();
}

}  // namespace

BENCHMARK(BM_PluginProcessHundredEvents);
BENCHMARK(BM_DirectChainHundredEvents);
BENCHMARK(BM_PluginArpeggiatorSixtyFourNotes);
