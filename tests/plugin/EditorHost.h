// What a host lends the plug-in's editor on Linux: an IPlugFrame with the host's run loop (file
// descriptors and timers, pumped by the host), and a look at the X window to tell whether the
// editor drew its frame. Header only, on X11 alone: the module-cycles host must not load the
// drawing libraries the module brings.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugin/vst/RefCount.h"
#include "pluginterfaces/gui/iplugview.h"
#include "tests/plugin/TestHost.h"

namespace TestHost {

// Caches the system's font and drawing libraries keep for the life of the process (not ours), for
// the leak checker's suppressions of a process that opens the editor.
inline constexpr const char* kDrawingLibraryCaches =
    "leak:libfontconfig.so\nleak:libpango\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libcairo.so\n";

// IPlugFrame with the Linux run loop a host offers the editor: file descriptors and timers.
class HostFrame final : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop {
    TEST_HOST_STATIC_REFCOUNT
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override {
        return Korvane::Vst3Sdk::QueryInterfaces<Steinberg::IPlugFrame, Steinberg::Linux::IRunLoop>(queried, obj, this);
    }
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView*, Steinberg::ViewRect*) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override {
        handler->addRef();
        handlers.push_back({handler, fd});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override {
        for (auto it = handlers.begin(); it != handlers.end(); ++it) {
            if (it->handler != handler) continue;
            handler->release();
            handlers.erase(it);
            return Steinberg::kResultOk;
        }
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval ms) override {
        handler->addRef();
        timers.push_back({handler, ms, std::chrono::steady_clock::now()});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override {
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->handler != handler) continue;
            handler->release();
            timers.erase(it);
            return Steinberg::kResultOk;
        }
        return Steinberg::kResultFalse;
    }

    // One pass of the loop: ready descriptors, then due timers.
    void Pump() {
        std::vector<pollfd> polled;
        for (const Handler& h : handlers) polled.push_back({h.fd, POLLIN, 0});
        poll(polled.data(), polled.size(), 10);
        for (size_t i = 0; i < polled.size() && i < handlers.size(); ++i)
            if (polled[i].revents & POLLIN) handlers[i].handler->onFDIsSet(handlers[i].fd);
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < timers.size(); ++i) {
            if (now - timers[i].last < std::chrono::milliseconds(timers[i].interval)) continue;
            timers[i].last = now;
            timers[i].handler->onTimer();
        }
    }

    struct Handler {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        Steinberg::Linux::ITimerHandler* handler;
        Steinberg::Linux::TimerInterval interval;
        std::chrono::steady_clock::time_point last;
    };
    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

inline uint32_t PixelAt(XImage* image, int x, int y) {
    return static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
}

inline bool Near(uint32_t pixel, uint32_t rgb) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((pixel >> shift) & 0xFF);
        const int b = static_cast<int>((rgb >> shift) & 0xFF);
        if (std::abs(a - b) > 8) return false;
    }
    return true;
}

// The frame's background, accent bar and panel colours are all in the image.
inline bool FrameDrawnIn(XImage* image) {
    return Near(PixelAt(image, 4, 4), 0x1D2128) && Near(PixelAt(image, 100, 17), 0xE0A030) &&
           Near(PixelAt(image, 100, 150), 0x2A303B);
}

// The same on screen, in this 480 x 240 window.
inline bool FrameDrawn(Display* display, Window window) {
    XImage* image = XGetImage(display, window, 0, 0, 480, 240, AllPlanes, ZPixmap);
    if (!image) return false;
    const bool drawn = FrameDrawnIn(image);
    XDestroyImage(image);
    return drawn;
}

}  // namespace TestHost
