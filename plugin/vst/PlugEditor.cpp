#include "plugin/vst/PlugEditor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <utility>

#include "vstgui/lib/cframe.h"
#include "vstgui/lib/platform/platform_x11.h"
#include "vstgui/lib/platform/platformfactory.h"
#include "vstgui/lib/platform/linux/linuxfactory.h"
#include "vstgui/lib/platform/linux/x11platform.h"
#include "vstgui/uidescription/icontroller.h"
#include "vstgui/uidescription/uiattributes.h"
#include "vstgui/uidescription/uidescription.h"

#include <cairo/cairo-xcb.h>
#include <xcb/xcb.h>

using namespace Steinberg;

namespace Korvane::Vst3Sdk {

namespace {

// VSTGUI's one run loop for all open editors (its X connection and timers are process-wide), on
// top of the hosts' loops: each open editor lends the loop of its host window, and every handler
// or timer is registered in one of them through a small FUnknown wrapper the host calls back.
// A registration lands in the loop of the editor opened last; when an editor closes, whatever
// still sits in its loop is unregistered there and moves to another open editor's loop, so no
// host keeps a wrapper of ours past the close of the window that lent the loop.
class SharedRunLoop final : public VSTGUI::IRunLoop, public VSTGUI::AtomicReferenceCounted {
public:
    ~SharedRunLoop() override {
        for (Entry& entry : entries) Unregister(entry);
        for (Linux::IRunLoop* host : hosts) host->release();
    }

    void AddHost(Linux::IRunLoop* host) {
        host->addRef();
        hosts.push_back(host);
    }
    void RemoveHost(Linux::IRunLoop* host) {
        const auto found = std::find(hosts.begin(), hosts.end(), host);
        if (found == hosts.end()) return;
        hosts.erase(found);
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->host != host) {
                ++it;
                continue;
            }
            Unregister(*it);
            if (!hosts.empty() && Register(*it, hosts.back())) {
                ++it;
            } else {
                it->wrapper->release();
                it = entries.erase(it);
            }
        }
        host->release();
    }
    bool HasHosts() const { return !hosts.empty(); }
    size_t HostCount() const { return hosts.size(); }

    bool registerEventHandler(int fd, VSTGUI::IEventHandler* handler) override {
        return Add({handler, nullptr, fd, 0, new EventWrapper(handler), nullptr});
    }
    bool unregisterEventHandler(VSTGUI::IEventHandler* handler) override { return Remove(handler, nullptr); }
    bool registerTimer(uint64_t interval, VSTGUI::ITimerHandler* handler) override {
        return Add({nullptr, handler, 0, interval, new TimerWrapper(handler, this), nullptr});
    }
    bool unregisterTimer(VSTGUI::ITimerHandler* handler) override { return Remove(nullptr, handler); }

private:
    class EventWrapper final : public Linux::IEventHandler {
        KORVANE_VST_REFCOUNT
    public:
        explicit EventWrapper(VSTGUI::IEventHandler* target) : handler(target) {}
        virtual ~EventWrapper() = default;
        tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
            return QueryInterfaces<Linux::IEventHandler>(queried, obj, this);
        }
        void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override { handler->onEvent(); }

    private:
        VSTGUI::IEventHandler* handler;
    };
    class TimerWrapper final : public Linux::ITimerHandler {
        KORVANE_VST_REFCOUNT
    public:
        TimerWrapper(VSTGUI::ITimerHandler* target, SharedRunLoop* owner) : handler(target), loop(owner) {}
        virtual ~TimerWrapper() = default;
        tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
            return QueryInterfaces<Linux::ITimerHandler>(queried, obj, this);
        }
        void PLUGIN_API onTimer() override {
            handler->onTimer();
            loop->DrainEvents();
        }

    private:
        VSTGUI::ITimerHandler* handler;
        SharedRunLoop* loop;  // unregisters this wrapper before it goes
    };

    // X events that a request's reply pulled off the socket wait in the connection's queue, and the
    // descriptor no longer says so: with one connection for several windows, an editor's first
    // expose could wait there for the next unrelated event. Every timer tick empties the queue.
    void DrainEvents() {
        drained.clear();
        for (const Entry& entry : entries)
            if (entry.event) drained.push_back(entry.event);
        for (VSTGUI::IEventHandler* handler : drained)
            if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.event == handler; }))
                handler->onEvent();
    }

    struct Entry {
        VSTGUI::IEventHandler* event;  // one of event and timer is set
        VSTGUI::ITimerHandler* timer;
        int fd;
        uint64_t interval;
        FUnknown* wrapper;      // ours: one reference
        Linux::IRunLoop* host;  // where it is registered now
    };

    static bool Register(Entry& entry, Linux::IRunLoop* host) {
        const tresult result = entry.event
                                   ? host->registerEventHandler(static_cast<EventWrapper*>(entry.wrapper), entry.fd)
                                   : host->registerTimer(static_cast<TimerWrapper*>(entry.wrapper), entry.interval);
        entry.host = result == kResultOk ? host : nullptr;
        return entry.host != nullptr;
    }
    static void Unregister(Entry& entry) {
        if (!entry.host) return;
        if (entry.event)
            entry.host->unregisterEventHandler(static_cast<EventWrapper*>(entry.wrapper));
        else
            entry.host->unregisterTimer(static_cast<TimerWrapper*>(entry.wrapper));
        entry.host = nullptr;
    }
    bool Add(Entry entry) {
        if (hosts.empty() || !Register(entry, hosts.back())) {
            entry.wrapper->release();
            return false;
        }
        entries.push_back(entry);
        return true;
    }
    bool Remove(VSTGUI::IEventHandler* event, VSTGUI::ITimerHandler* timer) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (event ? it->event != event : it->timer != timer) continue;
            Entry entry = *it;
            entries.erase(it);
            Unregister(entry);
            entry.wrapper->release();
            return true;
        }
        return false;
    }

    std::vector<Linux::IRunLoop*> hosts;  // one reference each; the last opened last
    std::vector<Entry> entries;
    std::vector<VSTGUI::IEventHandler*> drained;  // DrainEvents' list, kept for its capacity
};

// The loop VSTGUI's factory holds while any editor is open (main thread only).
SharedRunLoop* OpenEditorsLoop = nullptr;

void LendHostLoop(Linux::IRunLoop* host) {
    if (!OpenEditorsLoop) {
        OpenEditorsLoop = new SharedRunLoop();
        if (auto* linux = VSTGUI::getPlatformFactory().asLinuxFactory()) linux->setRunLoop(OpenEditorsLoop);
    }
    OpenEditorsLoop->AddHost(host);
}

bool LastOpenEditor() { return OpenEditorsLoop && OpenEditorsLoop->HostCount() == 1; }

// Cairo keeps state per X connection (found again by the connection's address) until its device is
// finished, and VSTGUI disconnects without finishing it: a later connection at the same address
// would meet the old one's screens and caches. Finish it while the connection still stands.
void FinishCairoDevice(xcb_connection_t* connection) {
    if (!connection || xcb_connection_has_error(connection)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return;
    xcb_visualtype_t* visual = nullptr;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem && !visual; xcb_depth_next(&depth))
        for (auto type = xcb_depth_visuals_iterator(depth.data); type.rem; xcb_visualtype_next(&type))
            if (type.data->visual_id == screen->root_visual) {
                visual = type.data;
                break;
            }
    if (!visual) return;
    // A surface of this connection leads to its device (the one cairo holds for the connection).
    cairo_surface_t* probe = cairo_xcb_surface_create(connection, screen->root, visual, 1, 1);
    cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(probe));
    cairo_surface_destroy(probe);
    if (!device) return;
    cairo_device_finish(device);
    cairo_device_destroy(device);
}

void ReturnHostLoop(Linux::IRunLoop* host) {
    if (!OpenEditorsLoop) return;
    OpenEditorsLoop->RemoveHost(host);
    if (OpenEditorsLoop->HasHosts()) return;
    // The last editor closed: VSTGUI has let go of its X connection and timers.
    SharedRunLoop* loop = OpenEditorsLoop;
    OpenEditorsLoop = nullptr;
    if (auto* linux = VSTGUI::getPlatformFactory().asLinuxFactory()) linux->setRunLoop(nullptr);
    loop->forget();
}

}  // namespace

// Hands each created view to the delegate; controls need no listener (the editor shows state).
class PlugEditor::DescriptionController final : public VSTGUI::IController {
public:
    DescriptionController(PlugEditor* owningEditor, EditorDelegate* viewDelegate)
        : editor(owningEditor), delegate(viewDelegate) {}
    void valueChanged(VSTGUI::CControl*) override {}
    VSTGUI::CView* verifyView(VSTGUI::CView* view, const VSTGUI::UIAttributes& attributes,
                              const VSTGUI::IUIDescription* description) override {
        return delegate ? delegate->verifyView(view, attributes, description, editor) : view;
    }

private:
    PlugEditor* editor;
    EditorDelegate* delegate;
};

PlugEditor::PlugEditor(FUnknown* owningObject, EditorDelegate* viewDelegate, std::string templateToOpen,
                       std::string descriptionFileName)
    : owner(owningObject),
      delegate(viewDelegate),
      templateName(std::move(templateToOpen)),
      descriptionFile(std::move(descriptionFileName)) {
    if (owner) owner->addRef();
}

PlugEditor::~PlugEditor() {
    removed();
    setFrame(nullptr);
    if (description) description->forget();
    delete controller;
    if (owner) owner->release();
}

tresult PLUGIN_API PlugEditor::queryInterface(const TUID queried, void** obj) {
    return QueryInterfaces<IPlugView>(queried, obj, this);
}

bool PlugEditor::LoadDescription() {
    if (description) return descriptionParsed;
    description = new VSTGUI::UIDescription(VSTGUI::CResourceDescription(descriptionFile.c_str()));
    descriptionParsed = description->parse();
    if (!descriptionParsed) return false;
    // The template's size is the view's size before it is attached.
    const VSTGUI::UIAttributes* attributes = description->getViewAttributes(templateName.c_str());
    VSTGUI::CPoint size;
    if (attributes && attributes->getPointAttribute("size", size)) {
        rect = ViewRect(0, 0, static_cast<int32>(size.x), static_cast<int32>(size.y));
    }
    return true;
}

tresult PLUGIN_API PlugEditor::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API PlugEditor::attached(void* parent, FIDString type) {
    if (!parent || frame || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    if (!plugFrame) return kResultFalse;
    Linux::IRunLoop* hostLoop = nullptr;
    if (plugFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&hostLoop)) != kResultOk || !hostLoop)
        return kResultFalse;
    if (!LoadDescription()) {
        hostLoop->release();
        return kResultFalse;
    }
    if (!controller) controller = new DescriptionController(this, delegate);
    VSTGUI::CView* view = description->createView(templateName.c_str(), controller);
    if (!view) {
        hostLoop->release();
        return kResultFalse;
    }
    const VSTGUI::CRect size = view->getViewSize();
    rect = ViewRect(0, 0, static_cast<int32>(size.getWidth()), static_cast<int32>(size.getHeight()));
    frame = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, size.getWidth(), size.getHeight()), nullptr);
    frame->addView(view);
    // VSTGUI's X11 layer connects to the display through the factory's run loop before it looks
    // at the frame's configuration, so the factory must know the loop first.
    LendHostLoop(hostLoop);
    lentLoop = hostLoop;  // our reference, returned in removed
    VSTGUI::X11::FrameConfig config;
    config.runLoop = VSTGUI::shared<VSTGUI::IRunLoop>(OpenEditorsLoop);
    if (!frame->open(parent, VSTGUI::PlatformType::kX11EmbedWindowID, &config)) {
        frame->forget();
        frame = nullptr;
        ReturnLoop();
        return kResultFalse;
    }
    // The host maps our window from its own X connection once we return; the server must have made
    // the window by then, or that map finds no window and the editor never shows (VSTGUI's requests
    // are only flushed, and the server may take the host's first).
    xcb_connection_t* connection = VSTGUI::X11::RunLoop::instance().getXcbConnection();
    if (connection && !xcb_connection_has_error(connection))
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return kResultOk;
}

void PlugEditor::ReturnLoop() {
    if (!lentLoop) return;
    ReturnHostLoop(lentLoop);
    lentLoop->release();
    lentLoop = nullptr;
}

tresult PLUGIN_API PlugEditor::removed() {
    if (!frame) return kResultFalse;
    // The last editor's frame takes VSTGUI's X connection with it: hold the connection over the
    // close so that cairo's state for it can be finished before it goes.
    const bool last = LastOpenEditor();
    if (last) VSTGUI::X11::RunLoop::init();
    frame->close();  // releases the frame, and with it its timers
    frame = nullptr;
    if (last) {
        FinishCairoDevice(VSTGUI::X11::RunLoop::instance().getXcbConnection());
        VSTGUI::X11::RunLoop::exit();  // disconnects
    }
    ReturnLoop();
    return kResultOk;
}

tresult PLUGIN_API PlugEditor::onWheel(float) { return kResultFalse; }
tresult PLUGIN_API PlugEditor::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API PlugEditor::onKeyUp(char16, int16, int16) { return kResultFalse; }

tresult PLUGIN_API PlugEditor::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    if (rect.getWidth() == 0) LoadDescription();
    *size = rect;
    return kResultOk;
}

tresult PLUGIN_API PlugEditor::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    return newSize->getWidth() == rect.getWidth() && newSize->getHeight() == rect.getHeight() ? kResultOk
                                                                                              : kResultFalse;
}

tresult PLUGIN_API PlugEditor::onFocus(TBool) { return kResultOk; }

tresult PLUGIN_API PlugEditor::setFrame(IPlugFrame* newFrame) {
    if (newFrame) newFrame->addRef();
    if (plugFrame) plugFrame->release();
    plugFrame = newFrame;
    return kResultOk;
}

tresult PLUGIN_API PlugEditor::canResize() { return kResultFalse; }

tresult PLUGIN_API PlugEditor::checkSizeConstraint(ViewRect* size) {
    if (!size) return kInvalidArgument;
    *size = rect;
    return kResultOk;
}

}  // namespace Korvane::Vst3Sdk
