// Our plug-in factory on the VST3 interfaces (IPluginFactory3): the factory information and the
// registered classes, each with its create function. Class infos are answered in all three forms
// (PClassInfo, PClassInfo2, PClassInfoW).
//
// Threads: any host thread; the class list is filled before the factory is handed out and then
// only read.
#pragma once

#include <vector>

#include "plugin/vst/RefCount.h"
#include "pluginterfaces/base/ipluginbase.h"

namespace Korvane::Vst3Sdk {

// Creates one instance; returns it with one reference as the interface the host asked for first
// (the caller queries the rest), or null.
using CreateFunction = Steinberg::FUnknown* (*)(void* context);

class PluginFactory : public Steinberg::IPluginFactory3 {
    KORVANE_VST_REFCOUNT
public:
    explicit PluginFactory(const Steinberg::PFactoryInfo& info);
    virtual ~PluginFactory();

    void registerClass(const Steinberg::PClassInfo2& info, CreateFunction create);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString requested,
                                                 void** obj) override;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

private:
    struct Entry {
        Steinberg::PClassInfo2 info;
        CreateFunction create = nullptr;
    };
    Steinberg::PFactoryInfo factoryInfo;
    std::vector<Entry> classes;
    Steinberg::FUnknown* hostContext = nullptr;
};

}  // namespace Korvane::Vst3Sdk
