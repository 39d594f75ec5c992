// The module's exported entry points (Linux): ModuleEntry and ModuleExit around the host's use of
// the module, GetPluginFactory for the factory with the processor and controller classes.
#include <cairo.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <glib-object.h>
#include <hb.h>
#include <pango/pango.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstring>
#include <mutex>

#include "engine/shaping/BuildVersion.h"
#include "plugin/PluginController.h"
#include "plugin/PluginIds.h"
#include "plugin/PluginProcessor.h"
#include "plugin/vst/PluginFactory.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "vstgui/lib/vstguiinit.h"

using namespace Steinberg;

#define KORVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex factoryMutex;
Korvane::Vst3Sdk::PluginFactory* factory = nullptr;  // one reference held by the module
int moduleEntries = 0;

template <size_t N>
void Copy(char8 (&target)[N], const char* text) {
    std::strncpy(target, text, N - 1);
    target[N - 1] = 0;
}

PClassInfo2 ClassInfo(const uint32_t (&words)[4], const char* category, const char* name, uint32 flags,
                      const char* subCategories) {
    PClassInfo2 info{};
    FUID(words[0], words[1], words[2], words[3]).toTUID(info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    Copy(info.category, category);
    Copy(info.name, name);
    info.classFlags = flags;
    Copy(info.subCategories, subCategories);
    Copy(info.vendor, "");
    Copy(info.version, BuildVersion);
    Copy(info.sdkVersion, "VST 3.8.1");
    return info;
}

// The text-drawing libraries the editor loads with the module register GObject types (PangoFontMap,
// PangoCairoFontMap, ...) in GLib's type registry, and hand GLib, fontconfig and each other
// pointers into themselves. GLib never forgets a type (libgobject itself is never unloaded), so
// once a host's dlclose of the module took these libraries along, the next load could not register
// their types again and the next editor hung in its first text layout. Each is kept loaded for
// the rest of the process (RTLD_NODELETE on the copy already loaded), as GLib does with itself;
// the module itself still unloads when the host lets it go.
void KeepDrawingLibrariesLoaded() {
    const void* functions[] = {
        reinterpret_cast<const void*>(&g_type_name),
        reinterpret_cast<const void*>(&g_malloc),
        reinterpret_cast<const void*>(&pango_font_map_get_type),
        reinterpret_cast<const void*>(&pango_fc_font_map_get_type),
        reinterpret_cast<const void*>(&pango_cairo_font_map_get_type),
        reinterpret_cast<const void*>(&cairo_create),
        reinterpret_cast<const void*>(&FcInit),
        reinterpret_cast<const void*>(&FT_Init_FreeType),
        reinterpret_cast<const void*>(&hb_font_create),
    };
    for (const void* function : functions) {
        Dl_info library{};
        if (dladdr(function, &library) == 0 || library.dli_fname == nullptr) continue;
        if (void* handle = dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
    }
}

}  // namespace

// VSTGUI's font list loads a fontconfig configuration of its own for its first text and hands it
// to its pango font map, whose reference is never given back; in the fontconfig kept above each
// load of the module would leave one configuration (some 180 kB) behind. The module is linked
// with this in place of VSTGUI's call (--wrap): the first configuration is kept for the process
// on the font map's type, which GLib never forgets, and handed to every later load.
extern "C" FcConfig* __real_FcInitLoadConfigAndFonts();
extern "C" __attribute__((visibility("hidden"))) FcConfig* __wrap_FcInitLoadConfigAndFonts() {
    const GQuark key = g_quark_from_string("korvane-vstgui-font-config");
    const GType keeper = pango_fc_font_map_get_type();
    if (auto* kept = static_cast<FcConfig*>(g_type_get_qdata(keeper, key))) return FcConfigReference(kept);
    FcConfig* config = __real_FcInitLoadConfigAndFonts();
    if (config) g_type_set_qdata(keeper, key, FcConfigReference(config));
    return config;
}

KORVANE_EXPORT bool ModuleEntry(void* sharedLibraryHandle) {
    std::lock_guard lock(factoryMutex);
    // VSTGUI finds the bundle's Resources folder from the module's handle.
    if (moduleEntries++ == 0) {
        KeepDrawingLibrariesLoaded();
        VSTGUI::init(sharedLibraryHandle);
    }
    return true;
}

KORVANE_EXPORT bool ModuleExit() {
    std::lock_guard lock(factoryMutex);
    if (moduleEntries == 0) return false;
    if (--moduleEntries == 0) {
        if (factory) factory->release();
        factory = nullptr;
        VSTGUI::exit();
    }
    return true;
}

KORVANE_EXPORT IPluginFactory* PLUGIN_API GetPluginFactory() {
    std::lock_guard lock(factoryMutex);
    if (!factory) {
        PFactoryInfo info("Brenmoor", "https://brenmoor.example/korvane", "support@brenmoor.example",
                          PFactoryInfo::kUnicode);
        factory = new Korvane::Vst3Sdk::PluginFactory(info);
        factory->registerClass(ClassInfo(Korvane::Vst3::ProcessorClassIdWords, kVstAudioEffectClass, "Korvane",
                                         Vst::kDistributable, "Instrument"),
                               &Korvane::Vst3::PluginProcessor::createInstance);
        factory->registerClass(
            ClassInfo(Korvane::Vst3::ControllerClassIdWords, kVstComponentControllerClass, "Korvane Controller", 0, ""),
            &Korvane::Vst3::PluginController::createInstance);
    }
    factory->addRef();
    return factory;
}
