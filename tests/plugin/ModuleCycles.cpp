// A host that unloads the plug-in's module between uses: each cycle loads the module, makes an
// instance, opens its editor in an X window of ours on $DISPLAY and runs the host loop until the
// editor has drawn its frame, then closes the editor and the instance, calls ModuleExit and
// dlcloses the module. After each cycle it prints "cycle N drawn" and whether the module left
// memory ("unloaded" or "still loaded"). The host itself links none of the drawing libraries the
// module brings, so they come and go with the module unless the module keeps them.
//
// Usage: korvane_module_cycles_host BUNDLE CYCLES
// Exit status 0 after CYCLES cycles; 1 when a cycle failed (the reason on standard error).
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "tests/plugin/EditorHost.h"

using namespace Steinberg;

extern "C" const char* __lsan_default_suppressions() { return TestHost::kDrawingLibraryCaches; }

namespace {

int Fail(int cycle, const std::string& what) {
    std::fprintf(stderr, "cycle %d: %s\n", cycle, what.c_str());
    return 1;
}

// One cycle; empty when the editor drew its frame and everything closed again.
std::string RunCycle(const std::string& bundle, Display* display) {
    std::unique_ptr<TestHost::LoadedModule> module = TestHost::LoadBundle(bundle, false);
    if (!module->factory) return "cannot load the bundle: " + module->error;
    TestHost::HostApplication host;
    TestHost::HostedInstance instance;
    std::string failed = instance.Open(module->factory, &host);
    if (!failed.empty()) return failed;

    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 480, 240, 0, 0, 0x000000);
    XMapWindow(display, parent);
    XSync(display, False);
    TestHost::HostFrame loop;
    IPlugView* view = instance.controller->createView(Vst::ViewType::kEditor);
    if (!view) {
        failed = "no editor";
    } else if (view->setFrame(&loop) != kResultOk ||
               view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID) != kResultOk) {
        failed = "the editor did not attach";
    } else {
        XMapSubwindows(display, parent);
        XSync(display, False);
        // A generous limit: only a lost editor takes this long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool drawn = false;
        while (!drawn && std::chrono::steady_clock::now() < deadline) {
            loop.Pump();
            drawn = TestHost::FrameDrawn(display, parent);
        }
        if (!drawn) failed = "the editor did not draw its frame";
        // A moment of the editor's life with its timers running, as a user looking at it.
        const auto shown = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < shown) loop.Pump();
        view->removed();
        if (!loop.handlers.empty() || !loop.timers.empty()) failed = "the editor left itself in the host's loop";
    }
    if (view) {
        view->setFrame(nullptr);
        view->release();
    }
    XDestroyWindow(display, parent);
    XSync(display, False);
    instance.Close();
    module.reset();  // the factory released, ModuleExit, dlclose
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BUNDLE CYCLES\n", argv[0]);
        return 2;
    }
    const std::string bundle = argv[1];
    const int cycles = std::atoi(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return Fail(0, "no X display");
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::string failed = RunCycle(bundle, display);
        if (!failed.empty()) return Fail(cycle, failed);
        void* still = dlopen(TestHost::BundleModulePath(bundle).c_str(), RTLD_LAZY | RTLD_NOLOAD);
        std::printf("cycle %d drawn, module %s\n", cycle, still ? "still loaded" : "unloaded");
        std::fflush(stdout);
        if (still) dlclose(still);
    }
    XCloseDisplay(display);
    return 0;
}
