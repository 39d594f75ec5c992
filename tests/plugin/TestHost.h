// A small VST3 host for tests: loads the built bundle with dlopen as a host does (ModuleEntry,
// GetPluginFactory, ModuleExit), and offers the host objects a plug-in calls back: host
// application (name, messages, attribute lists), event lists, parameter changes, memory streams.
// Objects a test owns on the stack ignore reference counts; objects the plug-in asks the host to
// create are reference counted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "plugin/vst/RefCount.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace TestHost {

// Reference counts of objects the test owns: never deletes.
#define TEST_HOST_STATIC_REFCOUNT                                \
public:                                                          \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; } \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

// The loaded bundle: dlopen, ModuleEntry and the factory; ModuleExit and dlclose at the end.
struct LoadedModule {
    void* handle = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    std::string error;
    bool (*moduleExit)() = nullptr;

    ~LoadedModule();
};
// Loads <bundle>/Contents/x86_64-linux/<name>.so; error says why when factory stays null. With
// keepMapped the module stays mapped after dlclose (RTLD_NODELETE), as many hosts keep modules;
// without it dlclose unloads it, as hosts that unload a module between uses do.
std::unique_ptr<LoadedModule> LoadBundle(const std::string& bundlePath, bool keepMapped = true);
// The module's file inside the bundle.
std::string BundleModulePath(const std::string& bundlePath);

// A processor and its controller as a host makes them: created through the factory, initialised
// with the host application, connected both ways, set up for 32-bit processing at 44100 Hz,
// activated and processing. Close undoes it in a host's order and releases every interface.
struct HostedInstance {
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;

    // Empty when every step succeeded, else the failed step's name (the later steps are skipped).
    std::string Open(Steinberg::IPluginFactory* factory, Steinberg::Vst::IHostApplication* host);
    void Close();
};

class AttributeList final : public Steinberg::Vst::IAttributeList {
    KORVANE_VST_REFCOUNT
public:
    virtual ~AttributeList() = default;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::tresult PLUGIN_API setInt(AttrID id, Steinberg::int64 value) override;
    Steinberg::tresult PLUGIN_API getInt(AttrID id, Steinberg::int64& value) override;
    Steinberg::tresult PLUGIN_API setFloat(AttrID id, double value) override;
    Steinberg::tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    Steinberg::tresult PLUGIN_API setString(AttrID id, const Steinberg::Vst::TChar* string) override;
    Steinberg::tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* string,
                                            Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API setBinary(AttrID id, const void* data, Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API getBinary(AttrID id, const void*& data, Steinberg::uint32& sizeInBytes) override;

    using Value = std::variant<Steinberg::int64, double, std::u16string, std::string>;
    std::map<std::string, Value> values;
    // When set, getString fills the whole buffer without a terminator (a careless host).
    bool unterminatedStrings = false;
};

class Message final : public Steinberg::Vst::IMessage {
    KORVANE_VST_REFCOUNT
public:
    Message();
    virtual ~Message();
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::FIDString PLUGIN_API getMessageID() override { return id.empty() ? nullptr : id.c_str(); }
    void PLUGIN_API setMessageID(Steinberg::FIDString newId) override { id = newId ? newId : ""; }
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes; }

    std::string id;
    AttributeList* attributes;
};

class HostApplication final : public Steinberg::Vst::IHostApplication {
    TEST_HOST_STATIC_REFCOUNT
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID requested, void** obj) override;
    std::u16string name = u"Korvane Test Host";
};

class EventList final : public Steinberg::Vst::IEventList {
    TEST_HOST_STATIC_REFCOUNT
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::int32 PLUGIN_API getEventCount() override { return static_cast<Steinberg::int32>(events.size()); }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;

    std::vector<Steinberg::Vst::Event> events;
    int refuseFrom = -1;    // addEvent refuses the event with this index and later ones
    int unreadableAt = -1;  // getEvent fails for this index
};

class ParamQueue final : public Steinberg::Vst::IParamValueQueue {
    TEST_HOST_STATIC_REFCOUNT
public:
    explicit ParamQueue(Steinberg::Vst::ParamID queueId) : id(queueId) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32>(points.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

    Steinberg::Vst::ParamID id;
    std::vector<std::pair<Steinberg::int32, double>> points;
};

class ParameterChanges final : public Steinberg::Vst::IParameterChanges {
    TEST_HOST_STATIC_REFCOUNT
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32>(queues.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;
    void Add(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);

    std::vector<std::unique_ptr<ParamQueue>> queues;
};

class MemoryStream final : public Steinberg::IBStream {
    TEST_HOST_STATIC_REFCOUNT
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                       Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;

    std::string bytes;
    size_t position = 0;
    int64_t writeLimit = -1;  // bytes a write may still store; -1 for no limit
    int32_t readChunk = 0;    // most bytes one read delivers (as some hosts' streams do); 0 for no limit
};

// A component state stream: 32-bit little-endian length, then the text.
std::string StateBytes(const std::string& text);
std::string StateBytes(uint32_t declaredLength, const std::string& text);

// One real-time block of 32-bit samples on one stereo output bus, with its input and output event
// lists; `data` points at the record's own members, so it is neither copied nor moved.
struct StereoBlock {
    explicit StereoBlock(Steinberg::int32 numSamples, float fill = 0.0f);
    StereoBlock(const StereoBlock&) = delete;
    StereoBlock& operator=(const StereoBlock&) = delete;

    std::vector<float> left, right;
    float* channels[2];
    Steinberg::Vst::AudioBusBuffers bus{};
    EventList inputs;
    EventList outputs;
    Steinberg::Vst::ProcessData data{};
};

// One 512-frame stereo block in real-time mode with a note-on (or note-off) of note 60 on
// channel 0; the pitch of the first note-on the plug-in puts out, or -1 when it puts out none.
int Note60BlockPitch(Steinberg::Vst::IAudioProcessor* processor, bool noteOn);

}  // namespace TestHost
