// The built bundle loaded by our test host: factory, processing, arpeggiator on host time, state,
// MIDI mapping, track context and the instance bridge.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <atomic>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "engine/shaping/BuildVersion.h"
#include "engine/shaping/ModifierChain.h"
#include "formats/RecordJson.h"
#include "tests/plugin/PluginFixture.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstmidimapping2.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace TestHost;

namespace {

const char* kTransposeUp12 = R"([{"type":1,"transpose":12}])";

std::vector<Event> OfType(const std::vector<Event>& events, uint16 type) {
    std::vector<Event> found;
    for (const Event& event : events)
        if (event.type == type) found.push_back(event);
    return found;
}

std::string Narrow(const char16* text) {
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

// ---------------------------------------------------------------- factory

TEST(PluginFactory, DescribesProcessorAndControllerAndIsShared) {
    LoadedModule& module = Module();
    ASSERT_NE(module.factory, nullptr) << module.error;
    PFactoryInfo info{};
    ASSERT_EQ(module.factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Brenmoor");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    ASSERT_EQ(module.factory->countClasses(), 2);

    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ(module.factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)), kResultOk);
    struct Expected {
        FUID cid;
        const char* category;
        const char* name;
        uint32 flags;
        const char* subCategories;
    } expected[] = {
        {FUID(0x5A71A1F0, 0x4B794A14, 0xA2B39F01, 0x661D30E7), kVstAudioEffectClass, "Korvane", 1, "Instrument"},
        {FUID(0x338AF2C1, 0xE70448B5, 0xA92F5DE1, 0xA8C70932), kVstComponentControllerClass, "Korvane Controller", 0,
         ""},
    };
    for (int32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        PClassInfo2 info2{};
        ASSERT_EQ(factory3->getClassInfo2(i, &info2), kResultOk);
        EXPECT_TRUE(FUID::fromTUID(info2.cid) == expected[i].cid);
        EXPECT_EQ(info2.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(info2.category, expected[i].category);
        EXPECT_STREQ(info2.name, expected[i].name);
        EXPECT_EQ(info2.classFlags, expected[i].flags);
        EXPECT_STREQ(info2.subCategories, expected[i].subCategories);
        EXPECT_STREQ(info2.vendor, "");
        EXPECT_STREQ(info2.version, BuildVersion);
        EXPECT_STREQ(info2.sdkVersion, "VST 3.8.1");
        PClassInfoW infoW{};
        ASSERT_EQ(factory3->getClassInfoUnicode(i, &infoW), kResultOk);
        EXPECT_EQ(Narrow(infoW.name), expected[i].name);
    }
    factory3->release();

    // A second GetPluginFactory hands out the same factory with one more reference.
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module.handle, "GetPluginFactory"));
    IPluginFactory* again = getFactory();
    EXPECT_EQ(again, module.factory);
    EXPECT_EQ(again->release(), 2u);  // the module's own reference and ours remain

    // The processor names its controller.
    Instance instance;
    TUID controllerId;
    ASSERT_EQ(instance.component->getControllerClassId(controllerId), kResultOk);
    EXPECT_TRUE(FUID::fromTUID(controllerId) == expected[1].cid);
}

TEST(PluginFactory, UnknownClassIsRefused) {
    TUID unknown = {};
    void* object = reinterpret_cast<void*>(1);
    EXPECT_NE(Module().factory->createInstance(unknown, IComponent::iid, &object), kResultOk);
    EXPECT_EQ(object, nullptr);
}

// The bundle's module carries no debug information; it lies beside the bundle, named by the module.
std::vector<std::string> SectionNames(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr) || bytes.compare(0, 4, ELFMAG) != 0) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const auto section = [&](size_t i) {
        Elf64_Shdr entry{};
        const size_t at = header.e_shoff + i * header.e_shentsize;
        if (at + sizeof entry <= bytes.size()) std::memcpy(&entry, bytes.data() + at, sizeof entry);
        return entry;
    };
    const Elf64_Shdr strings = section(header.e_shstrndx);
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const size_t at = strings.sh_offset + section(i).sh_name;
        if (at < bytes.size()) names.emplace_back(bytes.c_str() + at);
    }
    return names;
}

TEST(PluginBundle, ModuleShipsWithoutDebugInformation) {
    const std::filesystem::path bundle = KORVANE_PLUGIN_BUNDLE;
    const std::vector<std::string> module = SectionNames((bundle / "Contents/x86_64-linux/Korvane.so").string());
    ASSERT_FALSE(module.empty());
    for (const std::string& name : module) EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
    EXPECT_NE(std::find(module.begin(), module.end(), ".gnu_debuglink"), module.end());
    const std::vector<std::string> debug = SectionNames((bundle.parent_path() / "Korvane.so.debug").string());
    EXPECT_NE(std::find(debug.begin(), debug.end(), ".debug_info"), debug.end());
}

// ---------------------------------------------------------------- processing

TEST(PluginProcessing, BusesAndSampleSizes) {
    Instance instance;
    EXPECT_EQ(instance.component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(instance.component->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(instance.component->getBusCount(kEvent, kOutput), 1);
    BusInfo bus{};
    ASSERT_EQ(instance.component->getBusInfo(kEvent, kInput, 0, bus), kResultOk);
    EXPECT_EQ(Narrow(bus.name), "MIDI In");
    EXPECT_EQ(bus.channelCount, 16);
    EXPECT_EQ(instance.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(instance.processor->canProcessSampleSize(kSample64), kResultFalse);
}

TEST(PluginProcessing, NoteOffsLeaveOnTheirNoteOnsPitchEvenAfterTheChainChanged) {
    Instance instance;
    ASSERT_EQ(instance.SetStateText(kTransposeUp12), kResultOk);
    Block first;
    first.inputs = {NoteOn(0, 60, 0.5f, 0, 7), NoteOn(1, 62, 0.5f), NoteOn(2, 62, 0.25f)};
    const auto on = instance.Process(first);
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on[0].noteOn.pitch, 72);
    EXPECT_NEAR(on[0].noteOn.velocity, 0.5f, 1e-6);

    ASSERT_EQ(instance.SetStateText("[]"), kResultOk);
    Block second;
    // Same note id, different pitch: the id decides. Without ids the oldest entry goes first.
    second.inputs = {NoteOff(0, 61, 0, 7), NoteOff(1, 62), NoteOff(2, 62), NoteOff(3, 62)};
    const auto off = instance.Process(second);
    ASSERT_EQ(off.size(), 4u);
    EXPECT_EQ(off[0].noteOff.pitch, 72);
    EXPECT_EQ(off[1].noteOff.pitch, 74);
    EXPECT_EQ(off[2].noteOff.pitch, 74);
    EXPECT_EQ(off[3].noteOff.pitch, 62);  // no mapping left: the (now empty) chain
}

TEST(PluginProcessing, HiddenParametersBecomeControlChanges) {
    Instance instance;
    struct Case {
        ParamID id;
        double value;
        int controlNumber;
        int channel;
        int outValue;
    } cases[] = {
        {0x515A0000 + 3 * 128 + 74, 0.5, 74, 3, 64},  // 63.5 rounds away from zero
        {0x515A0000 + 2047, 1.0, 127, 15, 127},
        {0x515A0800 + 2, 0.25, 128, 2, 32},       // aftertouch: kAfterTouch
        {0x515A0000, 7.0, 0, 0, 127},             // out of range: clamped
        {0x515A0000 + 1, std::nan(""), 1, 0, 0},  // not a number: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Block block;
        block.parameters.Add(c.id, 17, c.value);
        block.parameters.Add(0x515A0810, 0, 0.5);  // outside both ranges: ignored
        block.parameters.Add(0x12345678, 0, 0.5);
        const auto out = instance.Process(block);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, Event::kLegacyMIDICCOutEvent);
        EXPECT_EQ(out[0].sampleOffset, 17);
        EXPECT_EQ(out[0].midiCCOut.controlNumber, c.controlNumber);
        EXPECT_EQ(out[0].midiCCOut.channel, c.channel);
        EXPECT_EQ(out[0].midiCCOut.value, c.outValue);
    }
}

TEST(PluginProcessing, VelocityCurveAlsoShapesControllerValuesAndNoteOffs) {
    Instance instance;
    // A fixed output range 100..100: every value above 0 becomes 100.
    ASSERT_EQ(instance.SetStateText(R"([{"type":0,"curveType":0,"curveStrength":0,"minOutputVelocity":100,)"
                                    R"("maxOutputVelocity":100}])"),
              kResultOk);
    Block block;
    block.parameters.Add(0x515A0000 + 74, 0, 0.5);
    block.inputs = {NoteOn(1, 60, 0.2f), NoteOff(2, 60)};
    block.inputs[1].noteOff.velocity = 0.5f;
    const auto out = instance.Process(block);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(out[0].midiCCOut.value, 64);
    EXPECT_NE(out[1].noteOn.velocity, 0.2f);
    EXPECT_NE(out[2].noteOff.velocity, 0.5f);
}

TEST(PluginProcessing, EventsAtOneOffsetComeOutSustainDownNoteOffsOthersSustainUp) {
    Instance instance;
    Block block;
    block.inputs = {ControlChange(5, 64, 0), NoteOn(5, 60, 0.5f),       ControlChange(5, 1, 10),
                    NoteOff(5, 61),          ControlChange(5, 64, 127), NoteOn(0, 50, 0.5f)};
    const auto out = instance.Process(block);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].sampleOffset, 0);
    EXPECT_EQ(out[1].midiCCOut.controlNumber, 64);
    EXPECT_EQ(out[1].midiCCOut.value, 127);
    EXPECT_EQ(out[2].type, Event::kNoteOffEvent);
    EXPECT_EQ(out[3].type, Event::kNoteOnEvent);
    EXPECT_EQ(out[4].midiCCOut.controlNumber, 1);
    EXPECT_EQ(out[5].midiCCOut.controlNumber, 64);
    EXPECT_EQ(out[5].midiCCOut.value, 0);
}

TEST(PluginProcessing, HostRefusalAndUnreadableEvents) {
    Instance instance;
    EventList inputs;
    inputs.events = {NoteOn(0, 60, 0.5f), NoteOn(1, 61, 0.5f), NoteOn(2, 62, 0.5f), NoteOn(3, 63, 0.5f)};
    inputs.unreadableAt = 3;
    EventList outputs;
    outputs.refuseFrom = 2;
    ProcessData data{};
    data.numSamples = 64;
    data.inputEvents = &inputs;
    data.outputEvents = &outputs;
    EXPECT_EQ(instance.processor->process(data), kResultFalse);
    ASSERT_EQ(outputs.events.size(), 2u);
    EXPECT_EQ(outputs.events[1].noteOn.pitch, 61);

    // No output list: nothing but silence, and success.
    data.outputEvents = nullptr;
    EXPECT_EQ(instance.processor->process(data), kResultOk);
}

// A host's output list gets at most 8192 events of one block; the rest are dropped, and the host's
// console hears of it once per instance.
TEST(PluginProcessing, OverflowingOutputIsCutAndReportedOnce) {
    testing::internal::CaptureStderr();
    {
        Instance instance;
        for (int i = 0; i < 2; ++i) {
            Block block;
            for (int k = 0; k < 8300; ++k) block.inputs.push_back(ControlChange(k % 512, 1, k % 128));
            EXPECT_EQ(instance.Process(block).size(), 8192u);
        }
    }  // the report comes from the bridge thread, or at the latest when the instance goes
    const std::string logged = testing::internal::GetCapturedStderr();
    const std::string line = "more than 8192 output events";
    const size_t first = logged.find(line);
    EXPECT_NE(first, std::string::npos) << logged;
    if (first != std::string::npos) {
        EXPECT_EQ(logged.find(line, first + 1), std::string::npos) << logged;
    }
}

// ---------------------------------------------------------------- arpeggiator on host time

// One arpeggiator at 1/16 with a single-step pattern, so every step plays the held note.
const char* kArpeggiator16th =
    R"({"modifiers":[],"processors":[{"uniqueId":42,"active":true,"settings":{"stepRateIndex":4,"stepCount":1,)"
    R"("stepOffsets":[0],"stepMuted":[0],"stepTies":[0],"stepVelocityOffsets":[0],"stepGateLength":[100]}}]})";

struct Played {
    double samplePosition;
    Event event;
};

// Runs blocks on a moving transport and collects note events with their absolute positions.
std::vector<Played> RunTransport(Instance& instance, int blocks, double tempo, std::vector<Event> firstInputs = {}) {
    std::vector<Played> played;
    for (int i = 0; i < blocks; ++i) {
        const double start = instance.samplePosition;
        Block block = instance.PlayingBlock(tempo);
        if (i == 0) block.inputs = firstInputs;
        for (const Event& event : instance.Process(block)) played.push_back({start + event.sampleOffset, event});
    }
    return played;
}

TEST(PluginArpeggiator, StepsFollowTheHostPositionRoundedPerStep) {
    Instance instance;
    ASSERT_EQ(instance.SetStateText(kArpeggiator16th), kResultOk);
    // A stopped block with a context first, so the first playing block is a transport start.
    Block stopped;
    stopped.context.sampleRate = 44100;
    instance.Process(stopped);
    const auto played = RunTransport(instance, 50, 120.0, {NoteOn(0, 60, 0.8f)});
    std::vector<double> ons;
    for (const Played& p : played)
        if (p.event.type == Event::kNoteOnEvent) ons.push_back(p.samplePosition);
    ASSERT_GE(ons.size(), 4u);
    // 0.25 quarter note at 120 bpm and 44100 Hz is 5512.5 samples, rounded per step.
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(ons[k], k * 5512.5, 0.5) << k;
    // Every note-on but the last is ended before (or at) the next one.
    int offs = 0;
    for (const Played& p : played) offs += p.event.type == Event::kNoteOffEvent;
    EXPECT_EQ(offs, static_cast<int>(ons.size()) - 1);
}

TEST(PluginArpeggiator, TempoChangeStretchesTheSteps) {
    Instance instance;
    ASSERT_EQ(instance.SetStateText(kArpeggiator16th), kResultOk);
    // 60 bpm: a sixteenth is 11025 samples.
    const auto played = RunTransport(instance, 70, 60.0, {NoteOn(0, 60, 0.8f)});
    std::vector<double> ons;
    for (const Played& p : played)
        if (p.event.type == Event::kNoteOnEvent) ons.push_back(p.samplePosition);
    ASSERT_GE(ons.size(), 3u);
    EXPECT_EQ(ons[1] - ons[0], 11025);
    EXPECT_EQ(ons[2] - ons[1], 11025);
}

TEST(PluginArpeggiator, LoopBackResetsAndReleasingTheKeyStops) {
    Instance instance;
    ASSERT_EQ(instance.SetStateText(kArpeggiator16th), kResultOk);
    RunTransport(instance, 20, 120.0, {NoteOn(0, 60, 0.8f)});
    // Loop: the position jumps back to 0 while playing.
    instance.samplePosition = 0;
    Block loop = instance.PlayingBlock();
    const auto out = instance.Process(loop);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0].type, Event::kNoteOffEvent);  // the sounding note ends at offset 0
    EXPECT_EQ(out[0].sampleOffset, 0);
    EXPECT_EQ(out[1].type, Event::kNoteOnEvent);  // and the arpeggio restarts at the block start
    EXPECT_EQ(out[1].sampleOffset, 0);

    Block release = instance.PlayingBlock();
    release.inputs = {NoteOff(100, 60)};
    const auto released = instance.Process(release);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].type, Event::kNoteOffEvent);
    EXPECT_EQ(released[0].sampleOffset, 100);
    Block after = instance.PlayingBlock();
    EXPECT_TRUE(instance.Process(after).empty());
}

TEST(PluginArpeggiator, ForwardJumpsResyncOrPlayOnlyTheLastOverdueStep) {
    for (const double jump : {9.0, 7.0}) {
        SCOPED_TRACE(jump);
        Instance instance;
        ASSERT_EQ(instance.SetStateText(kArpeggiator16th), kResultOk);
        RunTransport(instance, 4, 120.0, {NoteOn(0, 60, 0.8f)});
        instance.samplePosition += jump * 22050.0;  // quarter notes at 120 bpm
        Block block = instance.PlayingBlock();
        const auto out = instance.Process(block);
        // Either way no note is left without its note-off, and at most one step sounds at offset 0.
        int onsAtZero = 0;
        for (const Event& event : out) onsAtZero += event.type == Event::kNoteOnEvent && event.sampleOffset == 0;
        EXPECT_LE(onsAtZero, 1);
        const auto ons = OfType(out, Event::kNoteOnEvent);
        ASSERT_FALSE(ons.empty());
        const auto offs = OfType(out, Event::kNoteOffEvent);
        EXPECT_EQ(offs.size(), 1u);  // the note sounding before the jump
        if (!offs.empty()) {
            EXPECT_EQ(offs[0].sampleOffset, 0);
        }
    }
}

TEST(PluginArpeggiator, UnusableHostTimeFallsBackInsteadOfLooping) {
    Instance instance;
    ASSERT_EQ(instance.SetStateText(kArpeggiator16th), kResultOk);
    for (const double tempo : {double(INFINITY), std::nan(""), -5.0, 0.0}) {
        Block block = instance.PlayingBlock(120.0);
        block.context.tempo = tempo;
        block.context.projectTimeMusic = std::nan("");
        block.inputs = {NoteOn(0, 60, 0.8f)};
        const auto out = instance.Process(block);
        EXPECT_LE(OfType(out, Event::kNoteOnEvent).size(), 2u);
    }
}

TEST(PluginArpeggiator, DeactivatedArpeggiatorReleasesItsNotes) {
    Instance instance;
    ASSERT_EQ(instance.SetStateText(kArpeggiator16th), kResultOk);
    const auto played = RunTransport(instance, 2, 120.0, {NoteOn(0, 60, 0.8f)});
    ASSERT_EQ(OfType(std::vector<Event>{played[0].event}, Event::kNoteOnEvent).size(), 1u);
    std::string inactive = kArpeggiator16th;
    inactive.replace(inactive.find("\"active\":true"), 13, "\"active\":false");
    ASSERT_EQ(instance.SetStateText(inactive), kResultOk);
    Block block = instance.PlayingBlock();
    const auto out = instance.Process(block);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, Event::kNoteOffEvent);
    EXPECT_EQ(out[0].sampleOffset, 0);
}

// Without a process context the steps follow the rate the host gave in setupProcessing; 44100 Hz
// only when it gave none. A sixteenth at the fallback 120 bpm is 0.125 s.
TEST(PluginArpeggiator, WithoutAContextTheSetupRateTimesTheSteps) {
    struct Case {
        double setupRate;
        double samplesPerStep;
    } cases[] = {{48000.0, 6000.0}, {96000.0, 12000.0}, {0.0, 5512.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setupRate);
        Instance instance;
        instance.Restart(c.setupRate);
        ASSERT_EQ(instance.SetStateText(kArpeggiator16th), kResultOk);
        std::vector<double> ons;
        for (int i = 0; i < 100; ++i) {
            Block block;
            block.withContext = false;
            if (i == 0) block.inputs = {NoteOn(0, 60, 0.8f)};
            for (const Event& event : instance.Process(block))
                if (event.type == Event::kNoteOnEvent) ons.push_back(i * 512.0 + event.sampleOffset);
        }
        ASSERT_GE(ons.size(), 4u);
        for (size_t k = 1; k < 4; ++k) EXPECT_NEAR(ons[k] - ons[0], k * c.samplesPerStep, 0.5) << k;
    }
}

// The arpeggiator stops with the host's transport: the note it sounds ends in the first stopped
// block, and nothing follows while the transport stands.
TEST(PluginArpeggiator, StoppingTheTransportEndsTheSoundingNote) {
    Instance instance;
    ASSERT_EQ(instance.SetStateText(kArpeggiator16th), kResultOk);
    const auto played = RunTransport(instance, 3, 120.0, {NoteOn(0, 60, 0.8f)});
    int sounding = 0;
    for (const Played& p : played) sounding += p.event.type == Event::kNoteOnEvent ? 1 : -1;
    ASSERT_EQ(sounding, 1);
    for (int i = 0; i < 4; ++i) {
        Block stopped = instance.PlayingBlock();
        instance.samplePosition -= stopped.numSamples;  // a standing transport
        stopped.context.state &= ~ProcessContext::kPlaying;
        const auto out = instance.Process(stopped);
        if (i == 0) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].type, Event::kNoteOffEvent);
            EXPECT_EQ(out[0].noteOff.pitch, 60);
            EXPECT_EQ(out[0].sampleOffset, 0);
        } else {
            EXPECT_TRUE(out.empty()) << i;
        }
    }
}

// Whatever the plug-in left sounding when processing stopped (an arpeggiated note and a note through
// the chain) ends at offset 0 of the first block after processing resumes.
TEST(PluginArpeggiator, NotesLeftSoundingEndWhenProcessingResumes) {
    enum class Pause { Processing, Activation, SampleRateChange };
    for (const Pause pause : {Pause::Processing, Pause::Activation, Pause::SampleRateChange}) {
        SCOPED_TRACE(static_cast<int>(pause));
        Instance instance;
        nlohmann::json lists = nlohmann::json::parse(kArpeggiator16th);
        lists["modifiers"] = nlohmann::json::parse(kTransposeUp12);
        lists["processors"][0]["settings"]["channelMask"] = 1;  // the arpeggiator takes the first channel only
        ASSERT_EQ(instance.SetStateText(lists.dump()), kResultOk);
        RunTransport(instance, 2, 120.0, {NoteOn(0, 60, 0.8f, 0), NoteOn(0, 50, 0.8f, 1, 9)});
        switch (pause) {
            case Pause::Processing:
                instance.processor->setProcessing(false);
                instance.processor->setProcessing(true);
                break;
            case Pause::Activation:
                instance.processor->setProcessing(false);
                instance.component->setActive(false);
                instance.component->setActive(true);
                instance.processor->setProcessing(true);
                break;
            case Pause::SampleRateChange:
                instance.Restart(48000.0);
                break;
        }
        Block block = instance.PlayingBlock();
        const auto out = instance.Process(block);
        std::set<std::tuple<int, int, int>> ended;  // channel, pitch, note id
        for (const Event& event : out)
            if (event.type == Event::kNoteOffEvent && event.sampleOffset == 0)
                ended.insert({event.noteOff.channel, event.noteOff.pitch, event.noteOff.noteId});
        EXPECT_TRUE(ended.count({0, 72, -1})) << "the arpeggiated note (through the chain)";
        EXPECT_TRUE(ended.count({1, 62, 9})) << "the chain's note";
        // Once only: the next block has no further note-offs for the chain's note.
        Block next = instance.PlayingBlock();
        for (const Event& event : instance.Process(next))
            EXPECT_FALSE(event.type == Event::kNoteOffEvent && event.noteOff.channel == 1);
    }
}

// A key held into the arpeggiator while the plug-in is paused, its release lost (a host passes no
// note-off to an inactive plug-in): once the plug-in runs again it no longer plays that key.
TEST(PluginArpeggiator, KeysReleasedWhilePausedAreForgotten) {
    enum class Pause { Processing, Activation };
    for (const Pause pause : {Pause::Processing, Pause::Activation}) {
        SCOPED_TRACE(static_cast<int>(pause));
        Instance instance;
        ASSERT_EQ(instance.SetStateText(kArpeggiator16th), kResultOk);
        const auto before = RunTransport(instance, 20, 120.0, {NoteOn(0, 60, 0.8f)});
        int onsBefore = 0;
        for (const Played& p : before) onsBefore += p.event.type == Event::kNoteOnEvent;
        ASSERT_GT(onsBefore, 1);
        instance.processor->setProcessing(false);
        if (pause == Pause::Activation) {
            instance.component->setActive(false);
            instance.component->setActive(true);
        }
        instance.processor->setProcessing(true);
        int ons = 0;
        for (const Played& p : RunTransport(instance, 100, 120.0)) ons += p.event.type == Event::kNoteOnEvent;
        EXPECT_EQ(ons, 0);
        // A key pressed again plays.
        int again = 0;
        for (const Played& p : RunTransport(instance, 20, 120.0, {NoteOn(0, 62, 0.8f)}))
            again += p.event.type == Event::kNoteOnEvent;
        EXPECT_GT(again, 1);
    }
}

// A host stating its position at a finite resolution (floored to ticks), at 48 kHz and 120 bpm.
struct TickHost {
    Instance instance;
    int32 blockSize = 512;
    double ticksPerQuarter = 0;  // 0: the exact position
    double tempo = 120.0;
    double statedTempo = 120.0;  // what the host says, when its position moves at another tempo

    Block Next() {
        const double beat = instance.samplePosition * tempo / (48000.0 * 60.0);
        Block block = instance.PlayingBlock(statedTempo, blockSize);
        block.context.sampleRate = 48000.0;
        block.context.projectTimeMusic =
            ticksPerQuarter > 0 ? std::floor(beat * ticksPerQuarter) / ticksPerQuarter : beat;
        return block;
    }
    // Sample positions of the note-ons of the blocks that start before `until`.
    std::vector<double> NoteOnsUntil(double until, std::vector<Event> firstInputs = {}) {
        std::vector<double> ons;
        for (bool first = true; instance.samplePosition < until; first = false) {
            const double start = instance.samplePosition;
            Block block = Next();
            if (first) block.inputs = firstInputs;
            for (const Event& event : instance.Process(block))
                if (event.type == Event::kNoteOnEvent && start + event.sampleOffset < until)
                    ons.push_back(start + event.sampleOffset);
        }
        return ons;
    }
};

// Hosts round their position (Ardour to 1/1920 quarter note); the steps stay on the grid of the
// exact position, each within one sample of it, and none plays twice. A sixteenth is 6000 samples.
TEST(PluginArpeggiator, StepsStayOnTheGridWhenTheHostRoundsItsPosition) {
    constexpr double kFourSeconds = 4 * 48000.0;
    for (const int32 blockSize : {512, 1024}) {
        for (const double ticks : {0.0, 1920.0, 960.0, 480.0}) {
            SCOPED_TRACE(testing::Message() << blockSize << " samples, " << ticks << " ticks");
            TickHost host;
            host.blockSize = blockSize;
            host.ticksPerQuarter = ticks;
            ASSERT_EQ(host.instance.SetStateText(kArpeggiator16th), kResultOk);
            const std::vector<double> ons = host.NoteOnsUntil(kFourSeconds, {NoteOn(0, 60, 0.8f)});
            ASSERT_EQ(ons.size(), 32u);
            for (size_t k = 0; k < ons.size(); ++k) EXPECT_NEAR(ons[k], k * 6000.0, 1.0) << k;
        }
    }
}

// A host whose position moves slower than the tempo it states (as through a tempo ramp) drifts
// behind the blocks' own timing; that is no jump back, so the arpeggio never restarts.
TEST(PluginArpeggiator, PositionDriftIsNoJumpBack) {
    TickHost host;
    host.blockSize = 1024;
    host.ticksPerQuarter = 1920;
    host.tempo = 119.8;
    ASSERT_EQ(host.instance.SetStateText(kArpeggiator16th), kResultOk);
    const std::vector<double> ons = host.NoteOnsUntil(8 * 48000.0, {NoteOn(0, 60, 0.8f)});
    ASSERT_GE(ons.size(), 60u);
    // A sixteenth is 6000 samples at 120 bpm, 6010 at 119.8.
    for (size_t k = 1; k < ons.size(); ++k) EXPECT_NEAR(ons[k] - ons[k - 1], 6010.0, 25.0) << k;
}

// A host at 48 kHz whose tempo changes once, as a step at one sample or a ramp between two; its
// position is that tempo's exact integral, stated exact, floored or rounded to ticks, with or
// without the tempo. With a loop it does not split its blocks at the loop's end (unless splitsLoop):
// the position goes back to the loop's start inside a block, and the next block starts where that
// leads.
struct TempoMapHost {
    Instance instance;
    int32 blockSize = 1024;
    double from = 120.0;
    double to = 120.0;
    double changeFrom = 0.0;  // samples; changeTo == changeFrom is a step
    double changeTo = 0.0;
    double ticksPerQuarter = 0;  // 0: the exact position
    bool nearestTick = false;    // rounds to the nearest tick instead of flooring
    bool statesTempo = true;
    double loopStart = 0;        // quarter notes
    double loopEnd = 0;          // 0: no loop
    bool splitsLoop = false;     // ends a block at the loop's end and goes on at its start
    bool statesLoop = true;      // kCycleActive with the loop's bounds
    bool loopInSamples = false;  // unsplit, goes back by the loop's length in whole samples
    // What an unsplit loop's host states for a block starting where the loop ends: its start, or
    // (going back only inside a block) its end or a hair before it.
    enum class AtSeam { LoopStart, LoopEnd, JustBeforeEnd } atSeam = AtSeam::LoopStart;
    int glitchBlock = -1;  // this block states glitchTempo instead
    double glitchTempo = 0.0;
    int blocks = 0;
    double beatAtBlock = 0.0;  // the next block's start, on the host's time
    double hostSample = 0.0;   // the same in samples of a split loop's host
    int32 rest = 0;            // samples of the host's block still due after a split

    static constexpr double kRate = 48000.0;
    double TempoAt(double sample) const {
        if (sample < changeFrom) return from;
        if (sample >= changeTo) return to;
        return from + (to - from) * (sample - changeFrom) / (changeTo - changeFrom);
    }
    // Quarter notes from sample 0 to `sample`, without the loop.
    double BeatAt(double sample) const {
        const double ramp = changeTo - changeFrom;
        const double before = std::min(sample, changeFrom);
        const double during = std::clamp(sample - changeFrom, 0.0, ramp);
        const double after = std::max(sample - changeTo, 0.0);
        return (before * from + during * (from + TempoAt(changeFrom + during)) / 2 + after * to) / (kRate * 60.0);
    }
    double SampleAt(double beat) const {
        double low = 0, high = 1e9;
        for (int i = 0; i < 200; ++i) (BeatAt((low + high) / 2) < beat ? low : high) = (low + high) / 2;
        return (low + high) / 2;
    }
    // A split loop's bounds in samples: where the host's position reaches them, to the sample.
    double LoopStartSample() const { return std::round(SampleAt(loopStart)); }
    double LoopEndSample() const { return std::round(SampleAt(loopEnd)); }
    Block Next() {
        const double start = instance.samplePosition;
        int32 samples = rest > 0 ? rest : blockSize;
        rest = 0;
        if (splitsLoop && hostSample < LoopEndSample() && hostSample + samples > LoopEndSample()) {
            rest = samples - static_cast<int32>(LoopEndSample() - hostSample);
            samples -= rest;
        }
        const bool inSamples = splitsLoop || loopInSamples;
        Block block = instance.PlayingBlock(TempoAt(inSamples ? hostSample : start), samples);
        block.context.sampleRate = kRate;
        if (!statesTempo) block.context.state &= ~ProcessContext::kTempoValid;
        if (blocks++ == glitchBlock) block.context.tempo = glitchTempo;
        const double beat = inSamples                                                   ? BeatAt(hostSample)
                            : beatAtBlock == loopEnd && atSeam == AtSeam::JustBeforeEnd ? loopEnd - 1e-12
                                                                                        : beatAtBlock;
        const double ticks = beat * ticksPerQuarter;
        block.context.projectTimeMusic = ticksPerQuarter == 0 ? beat
                                         : nearestTick        ? std::round(ticks) / ticksPerQuarter
                                                              : std::floor(ticks) / ticksPerQuarter;
        if (loopEnd > 0 && statesLoop) {
            block.context.state |= ProcessContext::kCycleActive;
            block.context.cycleStartMusic = loopStart;
            block.context.cycleEndMusic = loopEnd;
        }
        hostSample += samples;
        if (loopEnd > 0 && inSamples && hostSample >= LoopEndSample())
            hostSample -= LoopEndSample() - LoopStartSample();
        beatAtBlock += BeatAt(start + samples) - BeatAt(start);
        if (loopEnd > 0 && !inSamples) {
            if (std::fabs(beatAtBlock - loopEnd) < 1e-9) beatAtBlock = loopEnd;  // not a sum's rounding
            if (beatAtBlock > loopEnd || (beatAtBlock == loopEnd && atSeam == AtSeam::LoopStart))
                beatAtBlock -= loopEnd - loopStart;
        }
        return block;
    }
    // The samples where the host's position reaches each sixteenth, the loop's passes one after the
    // other, up to `until`.
    std::vector<double> Places(double until) const {
        std::vector<double> places;
        for (int k = 0; loopEnd == 0 || k * 0.25 < loopEnd; ++k) {
            if (SampleAt(k * 0.25) >= until) return places;
            places.push_back(SampleAt(k * 0.25));
        }
        const bool inSamples = splitsLoop || loopInSamples;
        const double passStart = inSamples ? LoopStartSample() : SampleAt(loopStart);
        const double passEnd = inSamples ? LoopEndSample() : SampleAt(loopEnd);
        for (double begin = passEnd;; begin += passEnd - passStart) {
            for (int k = 0; loopStart + k * 0.25 < loopEnd; ++k) {
                const double place = begin + SampleAt(loopStart + k * 0.25) - passStart;
                if (place >= until) return places;
                places.push_back(place);
            }
        }
    }
    // Sample positions of the note-ons in the blocks before `until`, a key held from the first.
    std::vector<double> NoteOnsUntil(double until) {
        std::vector<double> ons;
        for (bool first = true; instance.samplePosition < until; first = false) {
            const double start = instance.samplePosition;
            Block block = Next();
            if (first) block.inputs = {NoteOn(0, 60, 0.8f)};
            for (const Event& event : instance.Process(block))
                if (event.type == Event::kNoteOnEvent) ons.push_back(start + event.sampleOffset);
        }
        return ons;
    }
};

// Through a tempo change, a host without a tempo, a loop the host splits at its end or does not,
// and one block stating an unusable tempo, each sixteenth plays once (one at each seam), at its place on the host's time: the sample where the position reaches
// it (after a loop's end, counted again from the loop's start). A block's tempo is the one stated
// at its start, so a step change falls where no step follows it in its block, and in a ramp a
// step may lie a little over a sample off. Where the host rounds its position, a block's start is
// known to a tick at first, to a sample or two once later blocks have narrowed it down; without
// a tempo, to half a tick.
TEST(PluginArpeggiator, StepsKeepTheirPlaceWhereTheHostsTimeIsNotPlain) {
    struct Case {
        std::string what;
        std::function<void(TempoMapHost&)> set;
        double tolerance;  // samples
        double seconds = 4;
    } cases[] = {
        {"120 to 100 bpm in the middle of a 2,048-sample block",
         [](TempoMapHost& h) { h.blockSize = 2048, h.to = 100, h.changeFrom = h.changeTo = 19 * 2048 + 1024; }, 1.0},
        {"97 to 137.5 bpm", [](TempoMapHost& h) { h.from = 97, h.to = 137.5, h.changeFrom = h.changeTo = 50000; }, 1.0},
        {"120 to 97 bpm, floored to 1/960",
         [](TempoMapHost& h) { h.to = 97, h.changeFrom = h.changeTo = 50000, h.ticksPerQuarter = 960; }, 2.0},
        {"120 to 97 bpm, rounded to 1/1920",
         [](TempoMapHost& h) {
             h.to = 97, h.changeFrom = h.changeTo = 50000, h.ticksPerQuarter = 1920, h.nearestTick = true;
         },
         2.0},
        {"a ramp from 120 to 60 bpm",
         [](TempoMapHost& h) { h.blockSize = 512, h.to = 60, h.changeFrom = 30000, h.changeTo = 150000; }, 1.5},
        {"no tempo stated, 90 bpm, 256-sample blocks",
         [](TempoMapHost& h) { h.from = h.to = 90, h.blockSize = 256, h.statesTempo = false; }, 1.0},
        {"no tempo stated, 60 bpm, 1,024-sample blocks",
         [](TempoMapHost& h) { h.from = h.to = 60, h.statesTempo = false; }, 1.0},
        {"no tempo stated, 90 bpm floored to 1/960",
         [](TempoMapHost& h) { h.from = h.to = 90, h.statesTempo = false, h.ticksPerQuarter = 960; },
         48000.0 * 60 / 90 / 960 / 2},
        {"a one-bar loop not split at its end", [](TempoMapHost& h) { h.loopEnd = 4; }, 1.0, 10},
        // Every fourth pass of that loop ends where a block starts; one of 12 blocks, every pass.
        {"a one-bar loop not split, a block starting at its end stating the end",
         [](TempoMapHost& h) { h.loopEnd = 4, h.atSeam = TempoMapHost::AtSeam::LoopEnd; }, 1.0, 10},
        {"a loop not split ending at a block's last sample",
         [](TempoMapHost& h) { h.loopEnd = (47 * 1024 - 1) / 24000.0; }, 0.5, 10},
        {"a loop of 12 blocks not split, a block starting at its end stating a hair before it",
         [](TempoMapHost& h) { h.loopEnd = 12 * 1024 / 24000.0, h.atSeam = TempoMapHost::AtSeam::JustBeforeEnd; }, 1.0,
         10},
        // Loops the host splits at the seam, going back by whole samples: the loop's start may lie
        // up to a sample before its block, and a step due at the loop's end is the seam's step.
        {"a loop over beats 1-3 split at its end, unstated, 97 bpm floored to 1/960",
         [](TempoMapHost& h) {
             h.from = h.to = 97, h.ticksPerQuarter = 960, h.loopStart = 1, h.loopEnd = 3, h.splitsLoop = true,
             h.statesLoop = false;
         },
         2.0, 10},
        {"a loop over beats 1-3 split at its end, 137.5 bpm floored to 1/480",
         [](TempoMapHost& h) {
             h.from = h.to = 137.5, h.ticksPerQuarter = 480, h.loopStart = 1, h.loopEnd = 3, h.splitsLoop = true;
         },
         2.0, 10},
        {"a loop over beats 4-8 split at its end, 110 bpm floored to 1/480",
         [](TempoMapHost& h) {
             h.from = h.to = 110, h.ticksPerQuarter = 480, h.loopStart = 4, h.loopEnd = 8, h.splitsLoop = true;
         },
         2.0, 10},
        {"a loop over beats 4-8 split at its end, unstated, 110 bpm",
         [](TempoMapHost& h) {
             h.from = h.to = 110, h.loopStart = 4, h.loopEnd = 8, h.splitsLoop = true, h.statesLoop = false;
         },
         1.0, 10},
        {"a loop over beats 4-8 split at its end, 91.3 bpm",
         [](TempoMapHost& h) { h.from = h.to = 91.3, h.loopStart = 4, h.loopEnd = 8, h.splitsLoop = true; }, 1.0, 10},
        {"a loop over beats 1-2 not split, by whole samples, 97 bpm floored to 1/960",
         [](TempoMapHost& h) {
             h.from = h.to = 97, h.ticksPerQuarter = 960, h.loopStart = 1, h.loopEnd = 2, h.loopInSamples = true;
         },
         2.0, 10},
        {"a loop over beats 1-3 not split, by whole samples, 137.5 bpm floored to 1/480",
         [](TempoMapHost& h) {
             h.from = h.to = 137.5, h.ticksPerQuarter = 480, h.loopStart = 1, h.loopEnd = 3, h.loopInSamples = true;
         },
         2.0, 10},
    };
    std::vector<Case> rows(std::begin(cases), std::end(cases));
    // One block among those at 97 bpm (floored to 1/960) states a tempo no host means: the grid
    // goes on as before.
    for (const double glitch : {0.0, -97.0, double(NAN), double(INFINITY), 1e9}) {
        std::ostringstream what;
        what << "one block stating a tempo of " << glitch << " among 97 bpm, floored to 1/960";
        rows.push_back({what.str(),
                        [glitch](TempoMapHost& h) {
                            h.from = h.to = 97, h.ticksPerQuarter = 960, h.glitchBlock = 40, h.glitchTempo = glitch;
                        },
                        2.0});
    }
    for (const Case& c : rows) {
        SCOPED_TRACE(c.what);
        TempoMapHost host;
        c.set(host);
        ASSERT_EQ(host.instance.SetStateText(kArpeggiator16th), kResultOk);
        const std::vector<double> ons = host.NoteOnsUntil(c.seconds * TempoMapHost::kRate);
        const std::vector<double> places = host.Places(host.instance.samplePosition);
        EXPECT_EQ(ons.size(), places.size());
        for (size_t k = 0; k < std::min(ons.size(), places.size()); ++k)
            EXPECT_NEAR(ons[k], places[k], c.tolerance) << k;
    }
}

// A real jump back, a loop or a locate, restarts the arpeggio at the block start also on a host
// that rounds its position; one within the rounding does not, nor one short of the jump limit
// (2/480 quarter note: 100 samples at 120 bpm, 124 at 97) wherever the rounding puts the stated
// position, after which the steps follow the host's position.
TEST(PluginArpeggiator, JumpsBackRestartButRoundingDoesNot) {
    struct Case {
        const char* what;
        double backSamples;  // -1: to the start
        double ticks;        // 0: the exact position
        bool restarts;
        double tempo = 120;
    } cases[] = {{"loop to the start", -1.0, 960, true},
                 {"locate one step back", 6000.0, 960, true},
                 {"locate a hundredth of a quarter note back", 240.0, 960, true},
                 {"just beyond the jump limit", 110.0, 960, true},
                 {"just beyond the jump limit, exact", 110.0, 0, true},
                 {"short of the jump limit", 75.0, 960, false},
                 {"just short of the jump limit", 90.0, 960, false},
                 {"a sample short of the jump limit", 99.0, 960, false},
                 {"short of the jump limit, 97 bpm", 111.0, 960, false, 97},
                 {"two samples short of the jump limit, 97 bpm", 122.0, 960, false, 97},
                 {"short of the jump limit, exact", 75.0, 0, false},
                 {"within the rounding", 12.0, 960, false}};
    // Where the jump lands between two ticks: one block of `lead` samples before it moves that.
    for (const Case& c : cases) {
        for (const int32 lead : {0, 700}) {
            SCOPED_TRACE(testing::Message() << c.what << ", a block of " << lead << " samples before");
            TickHost host;
            host.blockSize = 1024;
            host.ticksPerQuarter = c.ticks;
            host.tempo = host.statedTempo = c.tempo;
            const double quarter = 48000.0 * 60 / c.tempo;
            ASSERT_EQ(host.instance.SetStateText(kArpeggiator16th), kResultOk);
            // Three quarter notes in, 3000 samples after a step.
            host.NoteOnsUntil(3 * quarter - 1024.0 + 3000.0, {NoteOn(0, 60, 0.8f)});
            if (lead > 0) {
                host.blockSize = lead;
                Block block = host.Next();
                host.instance.Process(block);
                host.blockSize = 1024;
            }
            host.instance.samplePosition -= c.backSamples < 0 ? host.instance.samplePosition : c.backSamples;
            const double blockStart = host.instance.samplePosition;
            Block block = host.Next();
            const auto out = host.instance.Process(block);
            const bool restarted = out.size() >= 2 && out[0].type == Event::kNoteOffEvent && out[0].sampleOffset == 0 &&
                                   out[1].type == Event::kNoteOnEvent && out[1].sampleOffset == 0;
            EXPECT_EQ(restarted, c.restarts);
            if (c.restarts) continue;
            EXPECT_TRUE(OfType(out, Event::kNoteOnEvent).empty());
            // The next step at its place on the host's position (a sixteenth every quarter / 4
            // samples of its count), not where the steps before the jump would have put it: within a
            // sample of an exact position, within the tick of a floored one.
            const std::vector<double> ons = host.NoteOnsUntil(blockStart + quarter / 4 + 2000.0);
            ASSERT_FALSE(ons.empty());
            EXPECT_NEAR(ons[0], std::ceil(blockStart / (quarter / 4)) * quarter / 4,
                        c.ticks == 0 ? 1.0 : quarter / c.ticks);
        }
    }
}

// ---------------------------------------------------------------- bypass

// The host's bypass switch: events pass by unchanged while it is on; the first bypassed block ends
// what the chain and the arpeggiator left sounding, and the first block after it ends what passed
// by, so no note outlives the switch in either direction.
TEST(PluginBypass, PassesEventsUnchangedAndEndsNotesAcrossTheSwitch) {
    Instance instance;
    ParamID bypassId = 0;
    for (int32 i = 0; i < instance.controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(instance.controller->getParameterInfo(i, info), kResultOk);
        if (!(info.flags & ParameterInfo::kIsBypass)) continue;
        EXPECT_EQ(bypassId, 0u) << "one bypass parameter";
        bypassId = info.id;
        EXPECT_EQ(info.stepCount, 1);
        EXPECT_TRUE(info.flags & ParameterInfo::kCanAutomate);
    }
    ASSERT_NE(bypassId, 0u);
    EXPECT_FALSE(bypassId - 0x515A0000u < 2048u + 16u) << "the hidden parameters' ids stay theirs";

    nlohmann::json lists = nlohmann::json::parse(kArpeggiator16th);
    lists["modifiers"] = nlohmann::json::parse(kTransposeUp12);
    lists["processors"][0]["settings"]["channelMask"] = 1;  // the arpeggiator takes the first channel only
    ASSERT_EQ(instance.SetStateText(lists.dump()), kResultOk);
    RunTransport(instance, 2, 120.0, {NoteOn(0, 60, 0.8f, 0), NoteOn(0, 50, 0.8f, 1, 9)});

    using Note = std::tuple<int, int, int>;  // channel, pitch, note id
    auto notes = [](const std::vector<Event>& out, uint16 type, bool atStartOnly) {
        std::multiset<Note> found;
        for (const Event& e : out) {
            if (e.type != type || (atStartOnly && e.sampleOffset != 0)) continue;
            found.insert(type == Event::kNoteOnEvent ? Note{e.noteOn.channel, e.noteOn.pitch, e.noteOn.noteId}
                                                     : Note{e.noteOff.channel, e.noteOff.pitch, e.noteOff.noteId});
        }
        return found;
    };

    Block on = instance.PlayingBlock();
    on.parameters.Add(bypassId, 100, 1.0);
    on.inputs = {NoteOn(10, 40, 0.5f, 1, 11), ControlChange(20, 7, 99, 2)};
    on.parameters.Add(0x515A0000 + 3 * 128 + 74, 30, 0.5);
    auto out = instance.Process(on);
    // The switch, too, makes no heap or lock call on the audio thread.
    auto noCalls = [&](const char* block) {
        if (HeapCallsCountable()) {
            EXPECT_EQ(instance.processHeapCalls, 0u) << block;
        }
        EXPECT_EQ(instance.processLockCalls, 0u) << block;
    };
    noCalls("entering bypass");
    EXPECT_EQ(notes(out, Event::kNoteOffEvent, true), (std::multiset<Note>{{0, 72, -1}, {1, 62, 9}}));
    EXPECT_EQ(notes(out, Event::kNoteOnEvent, false), (std::multiset<Note>{{1, 40, 11}}));
    ASSERT_EQ(OfType(out, Event::kLegacyMIDICCOutEvent).size(), 2u);

    // Still bypassed: the chain's old note-off and a held key pass as they come; the arpeggiator
    // plays nothing.
    for (int i = 0; i < 3; ++i) {
        Block by = instance.PlayingBlock();
        if (i == 0)
            by.inputs = {NoteOff(0, 50, 1, 9), NoteOn(5, 60, 0.8f, 0), NoteOff(6, 60, 0), NoteOn(7, 64, 0.8f, 0)};
        out = instance.Process(by);
        noCalls("bypassed");
        if (i == 0) {
            EXPECT_EQ(notes(out, Event::kNoteOffEvent, false), (std::multiset<Note>{{1, 50, 9}, {0, 60, -1}}));
            EXPECT_EQ(notes(out, Event::kNoteOnEvent, false), (std::multiset<Note>{{0, 60, -1}, {0, 64, -1}}));
        } else {
            EXPECT_TRUE(out.empty()) << i;
        }
    }

    Block off = instance.PlayingBlock();
    off.parameters.Add(bypassId, 0, 0.0);
    off.inputs = {NoteOn(5, 45, 0.5f, 1)};
    out = instance.Process(off);
    noCalls("leaving bypass");
    EXPECT_EQ(notes(out, Event::kNoteOffEvent, true), (std::multiset<Note>{{1, 40, -1}, {0, 64, -1}}));
    EXPECT_EQ(notes(out, Event::kNoteOnEvent, false), (std::multiset<Note>{{1, 57, -1}}));
    // Once only.
    Block after = instance.PlayingBlock();
    EXPECT_TRUE(OfType(instance.Process(after), Event::kNoteOffEvent).empty());
}

// ---------------------------------------------------------------- component state

TEST(PluginState, RoundTripsAndEmptyForms) {
    Instance instance;
    EXPECT_EQ(instance.StateText(), R"({"modifiers":[],"processors":[]})");
    ASSERT_EQ(instance.SetStateText(kArpeggiator16th), kResultOk);
    const std::string saved = instance.StateText();
    EXPECT_NE(saved.find("\"uniqueId\":42"), std::string::npos);
    Instance other;
    ASSERT_EQ(other.SetStateText(saved), kResultOk);
    EXPECT_EQ(other.StateText(), saved);

    ASSERT_EQ(other.SetStateText(kTransposeUp12), kResultOk);  // a bare array: modifiers only
    EXPECT_NE(other.StateText().find("\"processors\":[]"), std::string::npos);
    ASSERT_EQ(other.SetStateText(""), kResultOk);  // length 0: both empty
    EXPECT_EQ(other.StateText(), R"({"modifiers":[],"processors":[]})");
}

TEST(PluginState, RefusedStatesKeepTheCurrentLists) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"oversized length", StateBytes(0x400001, "[]")},
        {"truncated text", StateBytes(100, "[{\"type\":1")},
        {"truncated length", std::string("\x02\x00", 2)},
        {"not JSON", StateBytes("{modifiers: nope")},
        {"not an object or array", StateBytes("42")},
        {"member of the wrong type", StateBytes(R"({"modifiers":{}})")},
        {"unknown processor kind", StateBytes(R"({"processors":[{"kind":"looper"}]})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance instance;
        ASSERT_EQ(instance.SetStateText(kTransposeUp12), kResultOk);
        MemoryStream stream;
        stream.bytes = c.bytes;
        EXPECT_EQ(instance.component->setState(&stream), kResultFalse);
        Block block;
        block.inputs = {NoteOn(0, 60, 0.5f)};
        const auto out = instance.Process(block);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].noteOn.pitch, 72);  // the chain still plays
    }
}

TEST(PluginState, UnreadableStateIsSavedBackUnchanged) {
    Instance instance;
    ASSERT_EQ(instance.SetStateText(kTransposeUp12), kResultOk);
    const std::string future = R"({"modifiers":[{"transpose":"a newer form"}]})";
    EXPECT_EQ(instance.SetStateText(future), kResultFalse);
    EXPECT_EQ(instance.StateText(), future);
    // A failed write is reported.
    MemoryStream full;
    full.writeLimit = 10;
    EXPECT_EQ(instance.component->getState(&full), kResultFalse);
    EXPECT_EQ(instance.component->getState(nullptr), kResultFalse);
    EXPECT_EQ(instance.component->setState(nullptr), kResultFalse);
}

// Host streams that deliver a few bytes per read: the whole state is read all the same, and one
// that ends early is still refused.
TEST(PluginState, StreamsDeliveringFewBytesPerReadAreReadWhole) {
    for (const int32_t chunk : {1, 16}) {
        SCOPED_TRACE(chunk);
        Instance instance;
        MemoryStream stream;
        stream.readChunk = chunk;
        stream.bytes = StateBytes(kArpeggiator16th);
        ASSERT_EQ(instance.component->setState(&stream), kResultOk);
        EXPECT_NE(instance.StateText().find("\"uniqueId\":42"), std::string::npos);

        MemoryStream truncated;
        truncated.readChunk = chunk;
        truncated.bytes = StateBytes(100, "[{\"type\":1");
        EXPECT_EQ(instance.component->setState(&truncated), kResultFalse);
        EXPECT_NE(instance.StateText().find("\"uniqueId\":42"), std::string::npos);
    }
}

// Whatever loads can be saved: a loaded state goes back as it came (a bare array in the object
// form), however long its lists would be written out. A failed write changes nothing.
TEST(PluginState, TenThousandModifiersRoundTrip) {
    std::string tenThousand = "[";
    for (int i = 0; i < 10000; ++i) {
        tenThousand += i ? "," : "";
        tenThousand += R"({"uniqueId":)";
        tenThousand += std::to_string(1000 + i);
        tenThousand += i == 9999 ? R"(,"type":1,"transpose":5})" : R"(,"type":1})";
    }
    tenThousand += "]";

    Instance instance;
    ASSERT_EQ(instance.SetStateText(tenThousand), kResultOk);
    MemoryStream refusing;
    refusing.writeLimit = 10;
    EXPECT_EQ(instance.component->getState(&refusing), kResultFalse);
    const std::string saved = instance.StateText();
    const nlohmann::json written = nlohmann::json::parse(saved, nullptr, false);
    ASSERT_TRUE(written.is_object());
    ASSERT_EQ(written["modifiers"].size(), 10000u);
    EXPECT_EQ(written["modifiers"][9999]["uniqueId"], 10999);
    EXPECT_EQ(written["modifiers"][9999]["transpose"], 5);
    Instance other;
    ASSERT_EQ(other.SetStateText(saved), kResultOk);
    EXPECT_TRUE(other.StateText() == saved) << "the saved state reads back to the same text";
    Block block;
    block.inputs = {NoteOn(0, 60, 0.5f)};
    const auto out = other.Process(block);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].noteOn.pitch, 65);
}

// ---------------------------------------------------------------- controller

TEST(PluginController, HiddenParameters) {
    Instance instance;
    ASSERT_EQ(instance.controller->getParameterCount(), 2065);  // and the bypass switch
    struct Case {
        int32 index;
        ParamID id;
        const char* title;
    } cases[] = {{0, 0x515A0000, "MIDI CC"},
                 {2047, 0x515A07FF, "MIDI CC"},
                 {2048, 0x515A0800, "MIDI Aftertouch"},
                 {2063, 0x515A080F, "MIDI Aftertouch"}};
    for (const Case& c : cases) {
        ParameterInfo info{};
        ASSERT_EQ(instance.controller->getParameterInfo(c.index, info), kResultOk);
        EXPECT_EQ(info.id, c.id);
        EXPECT_EQ(Narrow(info.title), c.title);
        EXPECT_EQ(info.flags, 17);
        EXPECT_EQ(info.stepCount, 127);
        EXPECT_EQ(info.defaultNormalizedValue, 0.0);
    }
    ParameterInfo info{};
    EXPECT_NE(instance.controller->getParameterInfo(2065, info), kResultOk);
}

// Hosts ask for other view types to learn whether there is one: only the editor has a view.
TEST(PluginController, OnlyTheEditorViewTypeHasAView) {
    Instance instance;
    IPlugView* editor = instance.controller->createView(ViewType::kEditor);
    ASSERT_NE(editor, nullptr);
    editor->release();
    for (const char* name : {"", "Editor", "editor2", "Something"})
        EXPECT_EQ(instance.controller->createView(name), nullptr) << name;
    EXPECT_EQ(instance.controller->createView(nullptr), nullptr);
}

TEST(PluginController, MidiMapping) {
    Instance instance;
    IMidiMapping* mapping = nullptr;
    ASSERT_EQ(instance.controller->queryInterface(IMidiMapping::iid, reinterpret_cast<void**>(&mapping)), kResultOk);
    struct Case {
        int32 bus;
        int16 channel;
        int16 controller;
        tresult result;
        ParamID id;
    } cases[] = {
        {0, 15, 127, kResultOk, 0x515A0000 + 2047},
        {0, 2, 128, kResultOk, 0x515A0800 + 2},
        {0, 0, 0, kResultOk, 0x515A0000},
        {1, 0, 1, kResultFalse, 0},
        {0, 16, 1, kResultFalse, 0},
        {0, -1, 1, kResultFalse, 0},
        {0, 0, 129, kResultFalse, 0},
        {0, 0, -1, kResultFalse, 0},
    };
    for (const Case& c : cases) {
        ParamID id = 0;
        EXPECT_EQ(mapping->getMidiControllerAssignment(c.bus, c.channel, c.controller, id), c.result);
        if (c.result == kResultOk) {
            EXPECT_EQ(id, c.id);
        }
    }
    mapping->release();

    IMidiMapping2* mapping2 = nullptr;
    ASSERT_EQ(instance.controller->queryInterface(IMidiMapping2::iid, reinterpret_cast<void**>(&mapping2)), kResultOk);
    EXPECT_EQ(mapping2->getNumMidi1ControllerAssignments(kInput), 2064u);
    EXPECT_EQ(mapping2->getNumMidi1ControllerAssignments(kOutput), 0u);
    EXPECT_EQ(mapping2->getNumMidi2ControllerAssignments(kInput), 0u);
    EXPECT_EQ(mapping2->getMidi2ControllerAssignments(kInput, {0, nullptr}), kResultOk);
    std::vector<Midi1ControllerParamIDAssignment> entries(2064, Midi1ControllerParamIDAssignment{7, 7, 7, 7});
    EXPECT_EQ(mapping2->getMidi1ControllerAssignments(kInput, {2063, entries.data()}), kResultFalse);
    EXPECT_EQ(entries[0].pId, 7u);  // nothing written
    EXPECT_EQ(mapping2->getMidi1ControllerAssignments(kOutput, {2064, entries.data()}), kResultFalse);
    ASSERT_EQ(mapping2->getMidi1ControllerAssignments(kInput, {2064, entries.data()}), kResultOk);
    EXPECT_EQ(entries[128].pId, 0x515A0800u);
    EXPECT_EQ(entries[128].controller, 128);
    EXPECT_EQ(entries[129].pId, 0x515A0080u);
    EXPECT_EQ(entries[129].channel, 1);
    EXPECT_EQ(entries[129].controller, 0);
    mapping2->release();
}

TEST(PluginController, TrackContextReachesTheProcessorAndTheInstanceFile) {
    Instance instance;
    ChannelContext::IInfoListener* listener = nullptr;
    ASSERT_EQ(
        instance.controller->queryInterface(ChannelContext::IInfoListener::iid, reinterpret_cast<void**>(&listener)),
        kResultOk);
    AttributeList empty;
    EXPECT_EQ(listener->setChannelContextInfos(&empty), kResultFalse);
    EXPECT_EQ(listener->setChannelContextInfos(nullptr), kResultFalse);

    AttributeList both;
    both.setString(ChannelContext::kChannelNameKey, u"Lead Synth");
    both.setInt(ChannelContext::kChannelColorKey, 0x1FF336699);
    EXPECT_EQ(listener->setChannelContextInfos(&both), kResultOk);
    EXPECT_FALSE(WaitForInstanceFile([](const nlohmann::json& f) {
                     return f.value("trackName", "") == "Lead Synth" && f["trackColor"] == 0xFF336699u &&
                            f.value("hostName", "") == "Korvane Test Host";
                 }).is_null());

    AttributeList colorOnly;
    colorOnly.setInt(ChannelContext::kChannelColorKey, 0x112233);
    EXPECT_EQ(listener->setChannelContextInfos(&colorOnly), kResultOk);
    EXPECT_FALSE(WaitForInstanceFile([](const nlohmann::json& f) {
                     return f.value("trackName", "") == "Lead Synth" && f["trackColor"] == 0x112233u;
                 }).is_null());

    // A host that fills the name buffer to the end without a terminator.
    AttributeList careless;
    careless.unterminatedStrings = true;
    careless.setString(ChannelContext::kChannelNameKey, u"Pad");
    EXPECT_EQ(listener->setChannelContextInfos(&careless), kResultOk);
    EXPECT_FALSE(
        WaitForInstanceFile([](const nlohmann::json& f) { return f.value("trackName", "").size() == 127; }).is_null());
    listener->release();
}

// ---------------------------------------------------------------- instance bridge

void WriteCommand(const std::string& instanceId, const nlohmann::json& command) {
    std::filesystem::create_directories(BridgeRoot() / "commands");
    std::ofstream(BridgeRoot() / "commands" / (instanceId + ".json")) << command.dump();
}

TEST(PluginBridge, InstanceFileCommandsAndRemoval) {
    std::string id;
    {
        Instance instance;
        const nlohmann::json first = WaitForInstanceFile([](const nlohmann::json&) { return true; });
        ASSERT_TRUE(first.is_object());
        id = first.value("instanceId", "");
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(first.value("name", ""), "Korvane");
        EXPECT_EQ(first.value("version", ""), BuildVersion);
        EXPECT_EQ(first["revision"], 0);
        EXPECT_TRUE(first["trackColor"].is_null());
        EXPECT_TRUE(first["heartbeatMs"].is_number_integer());

        const nlohmann::json transpose = nlohmann::json::parse(kTransposeUp12);
        // Foreign version and an unknown processor kind: ignored.
        WriteCommand(
            id,
            {{"revision", 3}, {"version", "0.0.1"}, {"modifiers", transpose}, {"processors", nlohmann::json::array()}});
        WriteCommand(id, {{"revision", 4},
                          {"version", BuildVersion},
                          {"modifiers", transpose},
                          {"processors", nlohmann::json::array({{{"kind", "looper"}}})}});
        // Give the thread passes over both before the valid command replaces them.
        EXPECT_FALSE(WaitForInstanceFile([&](const nlohmann::json& f) {
                         return f["heartbeatMs"] > first["heartbeatMs"].get<int64_t>() + 600;
                     }).is_null());
        Block block;
        block.inputs = {NoteOn(0, 60, 0.5f)};
        EXPECT_EQ(instance.Process(block)[0].noteOn.pitch, 60);

        WriteCommand(id, {{"revision", 5},
                          {"version", BuildVersion},
                          {"modifiers", transpose},
                          {"processors", nlohmann::json::array()}});
        EXPECT_FALSE(WaitForInstanceFile([](const nlohmann::json& f) {
                         return f["revision"] == 5 && f["modifiers"].size() == 1;
                     }).is_null());
        Block after;
        after.inputs = {NoteOn(0, 60, 0.5f)};
        EXPECT_EQ(instance.Process(after)[0].noteOn.pitch, 72);

        // setState replaces the lists; the same revision is not applied again.
        ASSERT_EQ(instance.SetStateText("[]"), kResultOk);
        EXPECT_FALSE(WaitForInstanceFile([](const nlohmann::json& f) {
                         return f["revision"] == 5 && f["modifiers"].empty();
                     }).is_null());
        Block last;
        last.inputs = {NoteOn(0, 60, 0.5f)};
        EXPECT_EQ(instance.Process(last)[0].noteOn.pitch, 60);
    }
    EXPECT_FALSE(std::filesystem::exists(BridgeRoot() / "instances" / (id + ".json")));
    EXPECT_FALSE(std::filesystem::exists(BridgeRoot() / "commands" / (id + ".json")));
}

TEST(PluginBridge, TwoInstancesHaveDifferentIds) {
    Instance a;
    Instance b;
    std::set<std::string> ids;
    WaitForInstanceFile([&](const nlohmann::json& f) {
        ids.insert(f.value("instanceId", ""));
        return ids.size() == 2;
    });
    EXPECT_EQ(ids.size(), 2u);
}

// ---------------------------------------------------------------- real time

// Velocity curve, transpose +5, a script adding 7 to note-ons, and an arpeggiator on channel 2.
nlohmann::json RealTimeLists(const std::string& script) {
    const nlohmann::json modifiers = nlohmann::json::array(
        {{{"type", 0},
          {"curveType", 10},
          {"calibrationInterpolation", 1},
          {"curvePoints", {{{"in", 1}, {"out", 1}}, {{"in", 64}, {"out", 40}}, {{"in", 127}, {"out", 127}}}}},
         {{"type", 1}, {"transpose", 5}},
         {{"uniqueId", 77}, {"type", 4}, {"luaScript", script}}});
    const nlohmann::json processors = nlohmann::json::parse(kArpeggiator16th)["processors"];
    nlohmann::json lists = {{"modifiers", modifiers}, {"processors", processors}};
    lists["processors"][0]["settings"]["channelMask"] = 2;
    return lists;
}

const char* kPlusSeven =
    "function onNoteOn(note, velocity, channel) return note + 7, velocity, channel end\n"
    "function onCC(cc, value, channel) return cc, value, channel end\n";

// A playing block with a new chain note, the previous one's note-off, a controller point and a
// key held for the arpeggiator.
Block BusyBlock(Instance& instance, int i) {
    Block block = instance.PlayingBlock();
    block.inputs = {NoteOn(8, 40 + i % 40, 0.6f, 0, i), NoteOn(16, 70, 0.5f, 1)};
    if (i > 0) block.inputs.push_back(NoteOff(100, 40 + (i - 1) % 40, 0, i - 1));
    block.parameters.Add(0x515A0000 + 74, 32, (i % 128) / 127.0);
    return block;
}

// The lists arrive through the component state or a bridge command; in both cases the script is
// compiled before the first block meets it, and no block makes a heap call on the audio thread.
TEST(PluginRealTime, ProcessMakesNoHeapCallsFromTheFirstBlockOn) {
    if (!HeapCallsCountable()) GTEST_SKIP() << "heap calls are counted in sanitizer builds only";
    for (const bool throughBridge : {false, true}) {
        SCOPED_TRACE(throughBridge ? "bridge command" : "component state");
        Instance instance;
        const nlohmann::json lists = RealTimeLists(kPlusSeven);
        if (throughBridge) {
            const nlohmann::json file = WaitForInstanceFile([](const nlohmann::json&) { return true; });
            ASSERT_TRUE(file.is_object());
            const std::string id = file.value("instanceId", "");
            WriteCommand(id, {{"revision", 1},
                              {"version", BuildVersion},
                              {"modifiers", lists["modifiers"]},
                              {"processors", lists["processors"]}});
            ASSERT_FALSE(WaitForInstanceFile([&](const nlohmann::json& f) {
                             return f.value("instanceId", "") == id && f["revision"] == 1;
                         }).is_null());
        } else {
            ASSERT_EQ(instance.SetStateText(lists.dump()), kResultOk);
        }
        size_t arpeggiated = 0;
        for (int i = 0; i < 24; ++i) {
            Block block = BusyBlock(instance, i);
            const auto out = instance.Process(block);
            EXPECT_EQ(instance.processHeapCalls, 0u) << "block " << i;
            EXPECT_EQ(instance.processLockCalls, 0u) << "block " << i;
            for (const Event& event : out) {
                if (event.type != Event::kNoteOnEvent) continue;
                if (event.noteOn.channel == 0) {
                    EXPECT_EQ(event.noteOn.pitch, 40 + i % 40 + 12) << "block " << i;
                }
                arpeggiated += event.noteOn.channel == 1;
            }
        }
        EXPECT_GT(arpeggiated, 2u);
    }
}

// A script's state lives as long as its modifier id and text: other list changes keep its globals,
// a changed text starts afresh.
TEST(PluginRealTime, ScriptStateSurvivesListChangesThatLeaveItAlone) {
    Instance instance;
    const std::string counting =
        "calls = 0\nfunction onNoteOn(note, velocity, channel) calls = calls + 1 "
        "return 60 + calls, velocity, channel end\n";
    const auto lists = [&](const std::string& script, int transpose) {
        return nlohmann::json{
            {"modifiers",
             {{{"uniqueId", 5}, {"type", 4}, {"luaScript", script}}, {{"type", 1}, {"transpose", transpose}}}},
            {"processors", nlohmann::json::array()}}
            .dump();
    };
    const auto played = [&] {
        Block block;
        block.inputs = {NoteOn(0, 30, 0.5f)};
        const auto out = instance.Process(block);
        return out.empty() ? -1 : out[0].noteOn.pitch;
    };
    ASSERT_EQ(instance.SetStateText(lists(counting, 0)), kResultOk);
    EXPECT_EQ(played(), 61);
    EXPECT_EQ(played(), 62);
    ASSERT_EQ(instance.SetStateText(lists(counting, 10)), kResultOk);  // the script is untouched
    EXPECT_EQ(played(), 73);
    ASSERT_EQ(instance.SetStateText(lists(counting + " ", 0)), kResultOk);  // a new text
    EXPECT_EQ(played(), 61);
}

// Host velocities are floats k / 127; the plug-in's curve outputs for them (and for whole controller
// values and other velocities) are exactly what the modifier itself computes.
TEST(PluginRealTime, VelocityCurvesGiveTheModifiersOwnOutputs) {
    const char* curves[] = {
        R"([{"type":0,"curveType":10,"calibrationInterpolation":1,"curvePoints":[{"in":1,"out":1},)"
        R"({"in":30,"out":70},{"in":90,"out":100},{"in":127,"out":127}]}])",
        R"([{"type":0,"curveType":0,"curveStrength":0.7,"curveFlip":true,"minOutputVelocity":20}])",
        R"([{"type":0,"curveType":3,"curveStrength":-0.4,"keyMask":{"min":50,"max":80},"channelMask":1}])",
    };
    for (const char* text : curves) {
        SCOPED_TRACE(text);
        std::vector<Korvane::Modifier> modifiers;
        ASSERT_TRUE(ReadModifierList(nlohmann::json::parse(text), modifiers));
        Instance instance;
        ASSERT_EQ(instance.SetStateText(text), kResultOk);
        const auto expected = [&](double velocity, uint8_t pitch, uint8_t channel) {
            Korvane::ModifierValues values;
            values.velocity = velocity;
            values.note = pitch;
            values.channel = channel;
            values.isNoteOn = true;
            for (const Korvane::Modifier& modifier : modifiers) modifier.Apply(values);
            return static_cast<float>(std::clamp(values.velocity / 127.0, 0.0, 1.0));
        };
        for (int k = 0; k <= 127; ++k) {
            Block block;
            const float host = static_cast<float>(k) / 127.0f;
            const float odd = static_cast<float>(k) / 127.0f + 0.001f;
            block.inputs = {NoteOn(0, 60, host, 0), NoteOn(1, 40, host, 1), NoteOn(2, 61, odd, 0)};
            block.parameters.Add(0x515A0000 + 7, 3, k / 127.0);
            const auto out = instance.Process(block);
            ASSERT_EQ(out.size(), 4u);
            EXPECT_EQ(out[0].noteOn.velocity, expected(host * 127.0, 60, 0)) << k;
            EXPECT_EQ(out[1].noteOn.velocity, expected(host * 127.0, 40, 1)) << k;
            EXPECT_EQ(out[2].noteOn.velocity, expected(odd * 127.0, 61, 0)) << k;
            Korvane::ModifierValues cc;
            cc.velocity = k;
            cc.channel = 0;
            for (const Korvane::Modifier& modifier : modifiers) modifier.Apply(cc);
            EXPECT_EQ(out[3].midiCCOut.value, std::clamp<long>(std::lround(cc.velocity), 0, 127)) << k;
        }
    }
}

// The host's main thread loads states (each compiling a script) while the audio thread processes:
// every block plays one whole list, never a mix, and the audio thread never frees a snapshot nor
// takes a lock (the C++ runtime's atomic shared-pointer load would take one of a shared pool).
TEST(PluginRealTime, StateLoadsWhileProcessing) {
    Instance instance;
    const auto lists = [](int add) {
        const std::string script = "function onNoteOn(note, velocity, channel) return note + " + std::to_string(add) +
                                   ", velocity, channel end\n";
        return nlohmann::json{
            {"modifiers", {{{"uniqueId", 9}, {"type", 4}, {"luaScript", script}}, {{"type", 1}, {"transpose", add}}}},
            {"processors", nlohmann::json::array()}}
            .dump();
    };
    const std::string states[2] = {StateBytes(lists(1)), StateBytes(lists(2))};
    {
        // The counter sees the module's locks: a state load takes at least one.
        LockCallCounter locks;
        ASSERT_EQ(instance.SetStateText(lists(1)), kResultOk);
        ASSERT_GT(locks.Stop(), 0u);
    }
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < 200; ++i) {
            MemoryStream stream;
            stream.bytes = states[i % 2];
            EXPECT_EQ(instance.component->setState(&stream), kResultOk);
        }
        done = true;
    });
    // At least as many blocks as loads, and on until the loads are over.
    for (int i = 0; i < 200 || !done; ++i) {
        Block block;
        block.inputs = {NoteOn(0, 60, 0.5f)};
        const auto out = instance.Process(block);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(out[0].noteOn.pitch == 62 || out[0].noteOn.pitch == 64) << out[0].noteOn.pitch;
        EXPECT_EQ(instance.processLockCalls, 0u) << "block " << i;
        if (HeapCallsCountable()) {
            EXPECT_EQ(instance.processHeapCalls, 0u);
        }
    }
    host.join();
}

}  // namespace
