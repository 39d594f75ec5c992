/*
 * Plays the host's side of the plug-in interface: it maps a bundle's shared object, drives a
 * processor and controller pair through their life cycle, and answers the calls they make back.
 * LoadBundle supplies the factory that HostedInstance::Open takes, so a module has to outlive the
 * instances made from it, and Close has to come before the module is destroyed. The event lists,
 * parameter queues and streams keep their contents in plain containers that a test fills
 * beforehand and inspects afterwards. Some carry switches that make them refuse, shorten or leave
 * data unterminated, so a plug-in can be run against a less helpful host.
 */
#include "tests/plugin/TestHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;
using Korvane::Vst3Sdk::QueryInterfaces;

namespace TestHost {

// The order matters: the factory's code and the exit function both live in the mapped module, so
// dlclose comes last. Each step is guarded because a load can stop partway and leave later members
// null.
LoadedModule::~LoadedModule() {
    if (factory) factory->release();
    if (moduleExit) moduleExit();
    if (handle) dlclose(handle);
}

// "/x/Foo.vst3" gives "/x/Foo.vst3/Contents/x86_64-linux/Foo.so". Without a slash the search
// yields npos, and npos + 1 wraps to 0, so the whole path is the name. A trailing slash would
// leave the name empty.
std::string BundleModulePath(const std::string& bundlePath) {
    const std::string name = bundlePath.substr(bundlePath.find_last_of('/') + 1);
    return bundlePath + "/Contents/x86_64-linux/" + name.substr(0, name.rfind(".vst3")) + ".so";
}

// Returns a module object even on failure; callers check factory or error, not the pointer itself.
// Whatever was acquired before the failure is given back by the destructor.
std::unique_ptr<LoadedModule> LoadBundle(const std::string& bundlePath, bool keepMapped) {
    auto module = std::make_unique<LoadedModule>();
    // Kept mapped, the module's static data stays reachable and sanitizer reports can name its code.
    module->handle =
        dlopen(BundleModulePath(bundlePath).c_str(), RTLD_LAZY | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
    if (!module->handle) {
        module->error = dlerror();
        return module;
    }
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(module->handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()>(dlsym(module->handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module->handle, "GetPluginFactory"));
    if (!entry || !exit || !getFactory) {
        module->error = "missing entry point";
        return module;
    }
    if (!entry(module->handle)) {
        module->error = "ModuleEntry failed";
        return module;
    }
    // Stored only once ModuleEntry has succeeded, so the destructor does not call ModuleExit for a
    // module that refused to start.
    module->moduleExit = exit;
    module->factory = getFactory();
    if (!module->factory) module->error = "no factory";
    return module;
}

// Each step relies on the ones before it, and the first failure returns its name. Interfaces
// obtained up to then stay in the members, so Close is still needed to release them after a failed
// Open.
std::string HostedInstance::Open(IPluginFactory* factory, IHostApplication* host) {
    PClassInfo processorInfo{};
    PClassInfo controllerInfo{};
    // Relies on the factory listing the processor class at index 0 and the controller class at
    // index 1.
    if (factory->getClassInfo(0, &processorInfo) != kResultOk || factory->getClassInfo(1, &controllerInfo) != kResultOk)
        return "getClassInfo";
    if (factory->createInstance(processorInfo.cid, IComponent::iid, reinterpret_cast<void**>(&component)) != kResultOk)
        return "create the processor";
    if (factory->createInstance(controllerInfo.cid, IEditController::iid, reinterpret_cast<void**>(&controller)) !=
        kResultOk)
        return "create the controller";
    // Each successful query adds a reference of its own, which is why Close releases five pointers
    // although there are only two objects.
    if (component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk ||
        component->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&componentPoint)) != kResultOk ||
        controller->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint)) != kResultOk)
        return "queryInterface";
    if (component->initialize(host) != kResultOk) return "initialize the processor";
    if (controller->initialize(host) != kResultOk) return "initialize the controller";
    // Connected in both directions, so either side can send messages to the other.
    if (componentPoint->connect(controllerPoint) != kResultOk || controllerPoint->connect(componentPoint) != kResultOk)
        return "connect";
    // The sample rate, sample size and largest block of 512 frames have to be known before
    // activation; processing is switched on only after that.
    ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
    if (processor->setupProcessing(setup) != kResultOk) return "setupProcessing";
    if (component->setActive(true) != kResultOk) return "setActive";
    if (processor->setProcessing(true) != kResultOk) return "setProcessing";
    return {};
}

// Runs Open backwards: stop processing, deactivate, disconnect, terminate, release. The null
// checks let it follow a partly completed Open.
void HostedInstance::Close() {
    if (processor) {
        processor->setProcessing(false);
        component->setActive(false);
    }
    if (componentPoint && controllerPoint) {
        componentPoint->disconnect(controllerPoint);
        controllerPoint->disconnect(componentPoint);
    }
    if (controller) controller->terminate();
    if (component) component->terminate();
    // References go only after both terminate calls, with the component and controller pointers
    // last.
    for (FUnknown* object :
         {static_cast<FUnknown*>(componentPoint), static_cast<FUnknown*>(controllerPoint),
          static_cast<FUnknown*>(processor), static_cast<FUnknown*>(controller), static_cast<FUnknown*>(component)})
        if (object) object->release();
    *this = HostedInstance{};
}

// ---------------------------------------------------------------- attribute list and message

tresult PLUGIN_API AttributeList::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IAttributeList>(queried, obj, this);
}

// An id holds one value of one type. Setting it again replaces both, so after setFloat on the same
// id getInt returns kResultFalse.
tresult PLUGIN_API AttributeList::setInt(AttrID id, int64 value) {
    if (!id) return kInvalidArgument;
    values[id] = value;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::getInt(AttrID id, int64& value) {
    // A null id is treated as not found, which avoids building a std::string key from a null
    // pointer.
    const auto found = id ? values.find(id) : values.end();
    if (found == values.end() || !std::holds_alternative<int64>(found->second)) return kResultFalse;
    value = std::get<int64>(found->second);
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setFloat(AttrID id, double value) {
    if (!id) return kInvalidArgument;
    values[id] = value;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::getFloat(AttrID id, double& value) {
    const auto found = id ? values.find(id) : values.end();
    if (found == values.end() || !std::holds_alternative<double>(found->second)) return kResultFalse;
    value = std::get<double>(found->second);
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setString(AttrID id, const TChar* string) {
    if (!id || !string) return kInvalidArgument;
    // Copies up to the terminating zero, so the caller's buffer is not needed afterwards.
    values[id] = std::u16string(string);
    return kResultOk;
}

// The size counts bytes, not characters. With 10 bytes there are 5 units, so "abcdefg" comes back
// as "abcd" and a terminator; the cut is not reported.
tresult PLUGIN_API AttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) {
    const auto found = id ? values.find(id) : values.end();
    if (found == values.end() || !std::holds_alternative<std::u16string>(found->second) || !string) return kResultFalse;
    const std::u16string& text = std::get<std::u16string>(found->second);
    const size_t units = sizeInBytes / sizeof(TChar);
    if (units == 0) return kResultFalse;
    if (unterminatedStrings) {
        // Repeats the text until the buffer is full: "ab" in 3 units gives "aba". Empty text is
        // replaced by 'x', which also avoids a modulo by zero.
        for (size_t i = 0; i < units; ++i) string[i] = text.empty() ? u'x' : text[i % text.size()];
        return kResultOk;
    }
    const size_t copied = std::min(text.size(), units - 1);
    std::copy_n(text.data(), copied, string);
    string[copied] = 0;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    // A null pointer is accepted only together with a size of 0.
    if (!id || (!data && sizeInBytes)) return kInvalidArgument;
    values[id] = std::string(static_cast<const char*>(data), sizeInBytes);
    return kResultOk;
}

tresult PLUGIN_API AttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
    const auto found = id ? values.find(id) : values.end();
    if (found == values.end() || !std::holds_alternative<std::string>(found->second)) return kResultFalse;
    const std::string& bytes = std::get<std::string>(found->second);
    // Hands out the list's own storage, not a copy. The pointer holds until this id is set again
    // or the list is destroyed.
    data = bytes.data();
    sizeInBytes = static_cast<uint32>(bytes.size());
    return kResultOk;
}

Message::Message() : attributes(new AttributeList()) {}
// The list is reference counted, so the message gives up its reference instead of deleting it.
Message::~Message() { attributes->release(); }

tresult PLUGIN_API Message::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IMessage>(queried, obj, this);
}

// ---------------------------------------------------------------- host application

tresult PLUGIN_API HostApplication::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IHostApplication>(queried, obj, this);
}

tresult PLUGIN_API HostApplication::getName(String128 out) {
    // String128 has 128 units, so at most 127 are copied and the last stays free for the
    // terminator.
    const size_t units = std::min<size_t>(name.size(), 127);
    std::copy_n(name.data(), units, out);
    out[units] = 0;
    return kResultOk;
}

// Makes just two kinds of object, and only when the class and the requested interface name the
// same one. The caller receives the new object and has to release it.
tresult PLUGIN_API HostApplication::createInstance(TUID cid, TUID requested, void** obj) {
    if (FUnknownPrivate::iidEqual(cid, IMessage::iid) && FUnknownPrivate::iidEqual(requested, IMessage::iid)) {
        *obj = static_cast<IMessage*>(new Message());
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(cid, IAttributeList::iid) &&
        FUnknownPrivate::iidEqual(requested, IAttributeList::iid)) {
        *obj = static_cast<IAttributeList*>(new AttributeList());
        return kResultOk;
    }
    *obj = nullptr;
    return kResultFalse;
}

// ---------------------------------------------------------------- events and parameters

tresult PLUGIN_API EventList::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IEventList>(queried, obj, this);
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
    // unreadableAt is -1 by default and negative indices are already refused, so by default it
    // blocks nothing.
    if (index < 0 || index >= getEventCount() || index == unreadableAt) return kResultFalse;
    e = events[static_cast<size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Event& e) {
    // With refuseFrom at 2, events 0 and 1 are stored and later ones refused; 0 refuses from the
    // start, and a negative value sets no limit.
    if (refuseFrom >= 0 && getEventCount() >= refuseFrom) return kResultFalse;
    events.push_back(e);
    return kResultOk;
}

tresult PLUGIN_API ParamQueue::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IParamValueQueue>(queried, obj, this);
}

tresult PLUGIN_API ParamQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= getPointCount()) return kResultFalse;
    sampleOffset = points[static_cast<size_t>(index)].first;
    value = points[static_cast<size_t>(index)].second;
    return kResultOk;
}

// Points are kept in the order of the calls and are not sorted by offset, so a test can also build
// an unordered queue.
tresult PLUGIN_API ParamQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    index = getPointCount();
    points.emplace_back(sampleOffset, value);
    return kResultOk;
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IParameterChanges>(queried, obj, this);
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return queues[static_cast<size_t>(index)].get();
}

// Keeps one queue per id: a known id returns its existing queue and index, and a new one is
// appended. The queues are held through unique_ptr, so pointers returned earlier stay valid when
// the vector grows.
IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (size_t i = 0; i < queues.size(); ++i) {
        if (queues[i]->id != id) continue;
        index = static_cast<int32>(i);
        return queues[i].get();
    }
    index = getParameterCount();
    queues.push_back(std::make_unique<ParamQueue>(id));
    return queues.back().get();
}

// Repeated calls with one id add points to the same queue; the two indices are required by the
// interface and dropped here.
void ParameterChanges::Add(ParamID id, int32 offset, double value) {
    int32 index = 0;
    int32 pointIndex = 0;
    addParameterData(id, index)->addPoint(offset, value, pointIndex);
}

// ---------------------------------------------------------------- stream

tresult PLUGIN_API MemoryStream::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IBStream>(queried, obj, this);
}

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytes < 0) return kInvalidArgument;
    // A seek may leave the position beyond the end; the min turns that into 0 available bytes
    // instead of an unsigned wraparound.
    const size_t available = bytes.size() - std::min(position, bytes.size());
    size_t n = std::min<size_t>(available, static_cast<size_t>(numBytes));
    // With readChunk at 4, a 10-byte stream asked for 10 delivers 4, 4 and 2. The result is still
    // kResultOk, and the end shows as a count of 0, so readers have to loop on the count.
    if (readChunk > 0) n = std::min<size_t>(n, static_cast<size_t>(readChunk));
    if (n) std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    if (numBytesRead) *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytes < 0) return kInvalidArgument;
    size_t n = static_cast<size_t>(numBytes);
    // writeLimit is a budget over all writes. From 10, a write of 6 leaves 4, and the next write
    // of 6 stores only 4. That too returns kResultOk, so the shortfall shows only in
    // numBytesWritten.
    if (writeLimit >= 0) n = std::min<size_t>(n, static_cast<size_t>(writeLimit));
    if (writeLimit >= 0) writeLimit -= static_cast<int64_t>(n);
    // Only ever grows: writing in the middle overwrites without cutting the tail, and a gap left
    // by a seek past the end is filled with zeros.
    if (bytes.size() < position + n) bytes.resize(position + n);
    if (n) std::memcpy(bytes.data() + position, buffer, n);
    position += n;
    if (numBytesWritten) *numBytesWritten = static_cast<int32>(n);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    // A mode other than set or current counts from the end.
    int64 base = mode == kIBSeekSet   ? 0
                 : mode == kIBSeekCur ? static_cast<int64>(position)
                                      : static_cast<int64>(bytes.size());
    // A target before the start is refused and leaves the position as it was; one past the end is
    // accepted.
    if (base + pos < 0) return kInvalidArgument;
    position = static_cast<size_t>(base + pos);
    if (result) *result = static_cast<int64>(position);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
    if (pos) *pos = static_cast<int64>(position);
    return kResultOk;
}

// Writes the lowest byte first: 0x0102 becomes 02 01 00 00. The declared length is separate from
// the text, so a test can make the two disagree.
std::string StateBytes(uint32_t declaredLength, const std::string& text) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((declaredLength >> (8 * i)) & 0xFF);
    return bytes + text;
}

std::string StateBytes(const std::string& text) { return StateBytes(static_cast<uint32_t>(text.size()), text); }

// left, right and channels are declared in this order, so both vectors exist before their data
// pointers are taken. Resizing either vector later would leave channels dangling.
StereoBlock::StereoBlock(Steinberg::int32 numSamples, float fill)
    : left(static_cast<size_t>(std::max(numSamples, Steinberg::int32(0))), fill),
      right(left),
      channels{left.data(), right.data()} {
    using namespace Steinberg::Vst;
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    // Keeps the number as given: a negative count yields empty buffers but still reaches the
    // plug-in as negative.
    data.numSamples = numSamples;
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputEvents = &inputs;
    data.outputEvents = &outputs;
}

int Note60BlockPitch(Steinberg::Vst::IAudioProcessor* processor, bool noteOn) {
    using namespace Steinberg::Vst;
    StereoBlock block(512);
    Event event{};
    event.type = noteOn ? Event::kNoteOnEvent : Event::kNoteOffEvent;
    if (noteOn)
        event.noteOn = {0, 60, 0.0f, 0.5f, 0, -1};
    else
        event.noteOff = {0, 60, 0.0f, -1, 0.0f};
    block.inputs.events = {event};
    // Room reserved up front keeps the list from allocating during process for up to 64 output
    // events.
    block.outputs.events.reserve(64);
    processor->process(block.data);
    // Only note-ons count, so a block that yields nothing but note-offs gives -1.
    for (const Event& out : block.outputs.events)
        if (out.type == Event::kNoteOnEvent) return out.noteOn.pitch;
    return -1;
}

}  // namespace TestHost
