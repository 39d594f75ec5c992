// The plug-in's process() on 512-sample blocks: 100 note and controller events through a
// 3-modifier chain (8-point velocity curve, transpose, scale), beside the same events through
// ApplyModifierChain directly; an arpeggiator on host time sounding 64 held notes; and loading a
// state with a script modifier, and blocks through that chain right after such a load and in the
// steady state; an empty block alone (silence and the snapshot hand-off) and blocks while another
// thread replaces the state in a loop. Heap allocations are counted per block (global operator new is replaced in this binary, and the
// plug-in code is linked in statically).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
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

struct BlockBuffers : TestHost::StereoBlock {
    TestHost::ParameterChanges parameters;
    ProcessContext context{};

    BlockBuffers() : StereoBlock(512) {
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

// One block's 100 MIDI events: 40 note-ons and their 40 note-offs (release velocity 64), and 20
// control changes of controller 74. Each path gets them in the form it really receives them.
struct MidiEvent {
    enum Kind { NoteOn, NoteOff, Control } kind;
    int32 offset;
    uint8_t channel, number, value;
};

std::vector<MidiEvent> HundredEvents() {
    std::vector<MidiEvent> events;
    for (int i = 0; i < 40; ++i) {
        const auto channel = static_cast<uint8_t>(i & 15);
        const auto note = static_cast<uint8_t>(36 + i);
        events.push_back({MidiEvent::NoteOn, i * 6, channel, note, static_cast<uint8_t>(1 + (i * 37) % 127)});
        events.push_back({MidiEvent::NoteOff, 256 + i * 6, channel, note, 64});
    }
    for (int i = 0; i < 20; ++i)
        events.push_back(
            {MidiEvent::Control, i * 25, static_cast<uint8_t>(i & 15), 74, static_cast<uint8_t>(i * 127 / 19)});
    return events;
}

// As a host hands them to the plug-in: note events with float velocities (value / 127) and note
// ids, controllers as points of the hidden controller parameters.
void FillHundredEvents(BlockBuffers& block) {
    for (const MidiEvent& m : HundredEvents()) {
        const float velocity = static_cast<float>(m.value) / 127.0f;
        Event event{};
        event.sampleOffset = m.offset;
        switch (m.kind) {
            case MidiEvent::NoteOn:
                event.type = Event::kNoteOnEvent;
                event.noteOn = {m.channel, m.number, 0.0f, velocity, 0, m.number};
                block.inputs.events.push_back(event);
                break;
            case MidiEvent::NoteOff:
                event.type = Event::kNoteOffEvent;
                event.noteOff = {m.channel, m.number, velocity, m.number, 0.0f};
                block.inputs.events.push_back(event);
                break;
            case MidiEvent::Control:
                block.parameters.Add(Vst3::kControllerParamBase + m.number + 128 * m.channel, m.offset,
                                     m.value / 127.0);
                break;
        }
    }
}

// As the desktop program's chain receives them: value sets read from MIDI 1.0 bytes.
std::vector<ModifierValues> DesktopValues() {
    std::vector<ModifierValues> inputs;
    for (const MidiEvent& m : HundredEvents()) {
        ModifierValues values;
        values.channel = m.channel;
        if (m.kind == MidiEvent::Control) {
            values.ccNumber = m.number;
            values.ccValue = m.value;
        } else {
            values.note = m.number;
            values.velocity = m.value;
            values.isNoteOn = m.kind == MidiEvent::NoteOn && m.value > 0;
        }
        inputs.push_back(values);
    }
    return inputs;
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
    state.counters["allocs/block"] = benchmark::Counter(static_cast<double>(HeapAllocationCount() - before) /
                                                        static_cast<double>(state.iterations()));
    processor->release();
}

// The same 100 events through the chain runner, no plug-in around it.
void BM_DirectChainHundredEvents(benchmark::State& state) {
    const std::vector<Modifier> chain = ThreeModifierChain();
    const std::vector<ModifierValues> inputs = DesktopValues();
    for (auto _ : state) {
        for (const ModifierValues& input : inputs) {
            ModifierValues values = input;
            ApplyModifierChain(chain, values);
            benchmark::DoNotOptimize(values);
        }
    }
}

// The three-modifier chain with a script modifier after it (the default script).
std::vector<Modifier> ChainWithScript() {
    std::vector<Modifier> chain = ThreeModifierChain();
    Modifier script;
    script.type = ModifierType::LuaScript;
    chain.push_back(script);
    return chain;
}

// Two component states with that chain whose script texts differ, so that every load compiles.
std::array<std::string, 2> ScriptStates() {
    std::vector<Modifier> chain = ChainWithScript();
    std::array<std::string, 2> states;
    for (std::string& bytes : states) {
        chain.back().luaScript += "\n";
        const nlohmann::json json = {{"modifiers", ModifierListToJson(chain)}, {"processors", nlohmann::json::array()}};
        bytes = TestHost::StateBytes(json.dump());
    }
    return states;
}

// What loading a state with a script modifier costs the host's main thread (the script is compiled
// there).
void BM_PluginSetStateWithScript(benchmark::State& state) {
    Vst3::PluginProcessor* processor = MakeProcessor({}, {});
    const std::array<std::string, 2> states = ScriptStates();
    size_t i = 0;
    for (auto _ : state) {
        TestHost::MemoryStream stream;
        stream.bytes = states[i++ % 2];
        if (processor->setState(&stream) != kResultOk) std::abort();
    }
    processor->release();
}

// A block of the 100 events through that chain: right after such a load (argument 1; the compiled
// script is already in the snapshot) or in the steady state (argument 0), timed alike.
void BM_PluginScriptChainBlock(benchmark::State& state) {
    const bool reload = state.range(0) != 0;
    Vst3::PluginProcessor* processor = MakeProcessor({}, {});
    const std::array<std::string, 2> states = ScriptStates();
    BlockBuffers block;
    FillHundredEvents(block);
    uint64_t allocations = 0;
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (reload || i == 0) {
            TestHost::MemoryStream stream;
            stream.bytes = states[i % 2];
            if (processor->setState(&stream) != kResultOk) std::abort();
        }
        ++i;
        block.Advance();
        const uint64_t before = HeapAllocationCount();
        state.ResumeTiming();
        processor->process(block.data);
        allocations += HeapAllocationCount() - before;
    }
    state.counters["allocs/block"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    processor->release();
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
    state.counters["allocs/block"] = benchmark::Counter(static_cast<double>(HeapAllocationCount() - before) /
                                                        static_cast<double>(state.iterations()));
    state.counters["events/block"] =
        benchmark::Counter(static_cast<double>(notes) / static_cast<double>(state.iterations()));
    processor->release();
}

// An empty block: the silence and the hand-off of the lists to the audio thread, nothing else.
void BM_PluginProcessEmptyBlock(benchmark::State& state) {
    Vst3::PluginProcessor* processor = MakeProcessor(ThreeModifierChain(), {});
    BlockBuffers block;
    for (auto _ : state) {
        processor->process(block.data);
        block.Advance();
    }
    processor->release();
}

// The 100-event block while another thread loads one of two states in a loop (as a host's main
// thread or the bridge may): the audio thread's time per block and its worst block.
void BM_PluginProcessWhileStatesReplaced(benchmark::State& state) {
    Vst3::PluginProcessor* processor = MakeProcessor(ThreeModifierChain(), {});
    std::array<std::string, 2> states;
    for (size_t i = 0; i < states.size(); ++i) {
        std::vector<Modifier> chain = ThreeModifierChain();
        chain[1].transpose = static_cast<int8_t>(i + 1);
        states[i] = TestHost::StateBytes(
            nlohmann::json{{"modifiers", ModifierListToJson(chain)}, {"processors", nlohmann::json::array()}}.dump());
    }
    std::atomic<bool> done{false};
    std::atomic<uint64_t> loads{0};
    std::thread replacer([&] {
        for (size_t i = 0; !done.load(std::memory_order_relaxed); ++i) {
            TestHost::MemoryStream stream;
            stream.bytes = states[i % 2];
            if (processor->setState(&stream) != kResultOk) std::abort();
            loads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    BlockBuffers block;
    FillHundredEvents(block);
    double worst = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        processor->process(block.data);
        worst = std::max(worst,
                         std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        block.Advance();
    }
    done = true;
    replacer.join();
    state.counters["worst_us"] = worst;
    state.counters["loads/block"] =
        benchmark::Counter(static_cast<double>(loads.load()) / static_cast<double>(state.iterations()));
    processor->release();
}

}  // namespace

// Note-offs against the chain's note table. Matched: each block's 32 note-ons end in the same
// block by their ids, so the table stays nearly empty. Unmatched: the note-offs carry other ids
// and keys, so the table stays full (2,048 entries, filled before timing) and every note-on forgets
// the oldest entry. Empty chain, so the table is most of the work.
void BM_PluginNoteTable(benchmark::State& state) {
    const bool unmatched = state.range(0) != 0;
    Vst3::PluginProcessor* processor = MakeProcessor({}, {});
    BlockBuffers block;
    int32 nextId = 0;
    auto fill = [&] {
        block.inputs.events.clear();
        for (int i = 0; i < 32; ++i) {
            Event on{};
            on.type = Event::kNoteOnEvent;
            on.sampleOffset = i * 8;
            on.noteOn = {0, static_cast<int16>(i * 3 % 128), 0.0f, 0.8f, 0, nextId + i};
            block.inputs.events.push_back(on);
        }
        for (int i = 0; i < 32; ++i) {
            Event off{};
            off.type = Event::kNoteOffEvent;
            off.sampleOffset = 256 + i * 8;
            off.noteOff = unmatched ? NoteOffEvent{15, static_cast<int16>(i), 0.5f, 1000000 + nextId + i, 0.0f}
                                    : NoteOffEvent{0, static_cast<int16>(i * 3 % 128), 0.5f, nextId + i, 0.0f};
            block.inputs.events.push_back(off);
        }
        nextId += 32;
    };
    for (int warm = 0; warm < 80; ++warm) {
        fill();
        processor->process(block.data);
        block.Advance();
    }
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        block.Advance();
        state.ResumeTiming();
        processor->process(block.data);
    }
    state.SetItemsProcessed(state.iterations() * 64);
    processor->release();
}

// getState of n minimal modifiers (a transpose each, with its id): loaded through setState (saved
// back as loaded), or sent as the desktop program's bridge sends lists (written out).
void BM_PluginGetState(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    const bool sent = state.range(1) != 0;
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        // Appended piece by piece: GCC 12 takes "," + std::string for an overlapping copy (-Wrestrict).
        text += i ? "," : "";
        text += R"({"uniqueId":)";
        text += std::to_string(1000 + i);
        text += R"(,"type":1})";
    }
    text += "]";
    auto* processor = new Vst3::PluginProcessor();
    TestHost::MemoryStream in;
    in.bytes = TestHost::StateBytes(text);
    if (processor->setState(&in) != kResultOk) std::abort();
    if (sent) {
        auto lists = std::make_shared<Vst3::PluginLists>();
        lists->modifiers = processor->LoadLists()->modifiers;
        processor->StoreLists(std::move(lists));
    }
    size_t written = 0;
    tresult result = kResultOk;
    for (auto _ : state) {
        TestHost::MemoryStream out;
        result = processor->getState(&out);
        written = out.bytes.size();
    }
    state.counters["saved"] = result == kResultOk ? 1 : 0;
    state.counters["bytes"] = static_cast<double>(written);
    processor->release();
}

BENCHMARK(BM_PluginProcessHundredEvents);
BENCHMARK(BM_DirectChainHundredEvents);
BENCHMARK(BM_PluginArpeggiatorSixtyFourNotes);
BENCHMARK(BM_PluginSetStateWithScript);
BENCHMARK(BM_PluginScriptChainBlock)->ArgName("reload")->Arg(0)->Arg(1);
BENCHMARK(BM_PluginProcessEmptyBlock);
BENCHMARK(BM_PluginProcessWhileStatesReplaced)->UseRealTime();
BENCHMARK(BM_PluginNoteTable)->ArgName("unmatched")->Arg(0)->Arg(1);
BENCHMARK(BM_PluginGetState)
    ->ArgNames({"modifiers", "sent"})
    ->ArgsProduct({{1000, 10000, 40000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
