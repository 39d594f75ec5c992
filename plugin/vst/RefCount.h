// Reference counting and interface lookup shared by our SDK base classes (component, controller,
// factory, editor view). Objects start with one reference, the creator's.
//
// Threads: addRef and release may be called on any thread; queryInterface only reads.
#pragma once

#include <atomic>

#include "pluginterfaces/base/funknown.h"

namespace Korvane::Vst3Sdk {

// True (and one more reference taken) when iid names interface I of self.
template <typename I, typename T>
bool QueryAs(const Steinberg::TUID queried, void** obj, T* self) {
    if (!Steinberg::FUnknownPrivate::iidEqual(queried, I::iid)) return false;
    self->addRef();
    *obj = static_cast<I*>(self);
    return true;
}

// queryInterface of an object implementing the interfaces Is...: the first one that matches
// (FUnknown answers with the first interface), else kNoInterface with obj cleared.
template <typename First, typename... Rest, typename T>
Steinberg::tresult QueryInterfaces(const Steinberg::TUID queried, void** obj, T* self) {
    if (!obj) return Steinberg::kInvalidArgument;
    if (QueryAs<First>(queried, obj, self) || (QueryAs<Rest>(queried, obj, self) || ...)) return Steinberg::kResultOk;
    if (Steinberg::FUnknownPrivate::iidEqual(queried, Steinberg::FUnknown::iid)) {
        self->addRef();
        *obj = static_cast<First*>(self);
        return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

}  // namespace Korvane::Vst3Sdk

// addRef and release of an object reachable through several FUnknown bases; deletes it at zero.
#define KORVANE_VST_REFCOUNT                                               \
public:                                                                    \
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount_; } \
    Steinberg::uint32 PLUGIN_API release() override {                      \
        const Steinberg::uint32 left = --refCount_;                        \
        if (left == 0) delete this;                                        \
        return left;                                                       \
    }                                                                      \
                                                                           \
private:                                                                   \
    std::atomic<Steinberg::uint32> refCount_{1};
