/*
 * Keeps a list of class descriptions paired with create functions and answers the host's questions
 * from it. Classes are added with registerClass, and the order of registration gives the index the
 * host passes to the three getClassInfo methods. createInstance searches the same list by class id
 * and hands the create function the context last stored through setHostContext, so an instance
 * gets the context that was set when it was created.
 */
#include "plugin/vst/PluginFactory.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;

namespace Korvane::Vst3Sdk {

namespace {

// ASCII and UTF-8 text widened unit by unit (the class infos hold ASCII only).
template <size_t N>
void Widen(const char8* text, char16 (&out)[N]) {
    size_t i = 0;
    // The i + 1 bound keeps one unit for the terminator: with N = 4, "abcde" becomes "abc" and a
    // zero. The cast through unsigned char stops a byte such as 0xC3 from sign-extending to 0xFFC3
    // where char is signed.
    for (; i + 1 < N && text[i] != 0; ++i) out[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

}  // namespace

PluginFactory::PluginFactory(const PFactoryInfo& info) : factoryInfo(info) {}

PluginFactory::~PluginFactory() {
    if (hostContext) hostContext->release();
}

void PluginFactory::registerClass(const PClassInfo2& info, CreateFunction create) { classes.push_back({info, create}); }

tresult PLUGIN_API PluginFactory::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IPluginFactory3, IPluginFactory2, IPluginFactory>(queried, obj, this);
}

tresult PLUGIN_API PluginFactory::getFactoryInfo(PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    *info = factoryInfo;
    return kResultOk;
}

int32 PLUGIN_API PluginFactory::countClasses() { return static_cast<int32>(classes.size()); }

tresult PLUGIN_API PluginFactory::getClassInfo(int32 index, PClassInfo* info) {
    if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
    const PClassInfo2& source = classes[static_cast<size_t>(index)].info;
    *info = PClassInfo{};
    std::memcpy(info->cid, source.cid, sizeof(TUID));
    info->cardinality = source.cardinality;
    std::memcpy(info->category, source.category, sizeof(info->category));
    std::memcpy(info->name, source.name, sizeof(info->name));
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
    if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
    *info = classes[static_cast<size_t>(index)].info;
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
    const PClassInfo2& source = classes[static_cast<size_t>(index)].info;
    *info = PClassInfoW{};
    std::memcpy(info->cid, source.cid, sizeof(TUID));
    info->cardinality = source.cardinality;
    std::memcpy(info->category, source.category, sizeof(info->category));
    Widen(source.name, info->name);
    info->classFlags = source.classFlags;
    std::memcpy(info->subCategories, source.subCategories, sizeof(info->subCategories));
    Widen(source.vendor, info->vendor);
    Widen(source.version, info->version);
    Widen(source.sdkVersion, info->sdkVersion);
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::createInstance(FIDString cid, FIDString requested, void** obj) {
    if (!cid || !requested || !obj) return kInvalidArgument;
    *obj = nullptr;
    for (const Entry& entry : classes) {
        if (!FUnknownPrivate::iidEqual(entry.info.cid, cid)) continue;
        FUnknown* instance = entry.create(hostContext);
        if (!instance) return kOutOfMemory;
        // The create function returned one reference and a successful query adds the host's own,
        // so the release below leaves the host's in place. When the query fails, the same release
        // gives up the only reference the factory held.
        const tresult result = instance->queryInterface(requested, obj);
        instance->release();
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    return kNoInterface;
}

tresult PLUGIN_API PluginFactory::setHostContext(FUnknown* context) {
    // Taking the new reference before dropping the old one keeps the object alive when the host
    // sets the same context again.
    if (context) context->addRef();
    if (hostContext) hostContext->release();
    hostContext = context;
    return kResultOk;
}

}  // namespace Korvane::Vst3Sdk
