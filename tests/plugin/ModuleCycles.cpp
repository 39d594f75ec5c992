// A host that unloads the plug-in's module between uses: each cycle loads the module, makes an
// instance, opens its editor in an X window of ours on $DISPLAY and runs the host loop until the
// editor has drawn its frame, then closes the editor and the instance, calls ModuleExit and
// dlcloses the module. After each cycle it prints "cycle N drawn" ("cycle N closed" with
// --no-editor, which opens no editor), whether the module left memory ("unloaded" or "still
// loaded") and the bytes the heap holds ("heap B"). The host itself links none of the drawing
// libraries the module brings, so they come and go with the module unless the module keeps them.
//
// Usage: korvane_module_cycles_host BUNDLE CYCLES [--no-editor]
// Exit status 0 after CYCLES cycles; 1 when a cycle failed (the reason on standard error).
#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "tests/plugin/EditorHost.h"

#ifdef __SANITIZE_ADDRESS__
// g++ ships the sanitizer runtimes without their interface headers; this is its declaration.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace Steinberg;

extern "C" const char* __lsan_default_suppressions() { return TestHost::kDrawingLibraryCaches; }

namespace {

// Bytes allocated and not freed (with the sanitizers' allocator, theirs; freed blocks waiting in
// its quarantine do not count).
size_t HeapInUse() {
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

int Fail(int cycle, const std::string& what) {
    std::fprintf(stderr, "cycle %d: %s\n", cycle, what.c_str());
    return 1;
}

// One cycle; empty when the editor (if any) drew its frame and everything closed again.
std::string RunCycle(const std::string& bundle, Display* display, bool withEditor) {
    std::unique_ptr<TestHost::LoadedModule> module = TestHost::LoadBundle(bundle, false);
    if (!module->factory) return "cannot load the bundle: " + module->error;
    TestHost::HostApplication host;
    TestHost::HostedInstance instance;
    std::string failed = instance.Open(module->factory, &host);
    if (!failed.empty()) return failed;
    if (!withEditor) {
        instance.Close();
        module.reset();
        return {};
    }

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
    const bool withEditor = argc == 3;
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "--no-editor")) {
        std::fprintf(stderr, "usage: %s BUNDLE CYCLES [--no-editor]\n", argv[0]);
        return 2;
    }
    const std::string bundle = argv[1];
    const int cycles = std::atoi(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return Fail(0, "no X display");
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::string failed = RunCycle(bundle, display, withEditor);
        if (!failed.empty()) return Fail(cycle, failed);
        void* still = dlopen(TestHost::BundleModulePath(bundle).c_str(), RTLD_LAZY | RTLD_NOLOAD);
        std::printf("cycle %d %s, module %s, heap %zu\n", cycle, withEditor ? "drawn" : "closed",
                    still ? "still loaded" : "unloaded", HeapInUse());
        std::fflush(stdout);
        if (still) dlclose(still);
    }
    XCloseDisplay(display);
    return 0;
}
