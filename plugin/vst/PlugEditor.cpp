#include "plugin/vst/PlugEditor.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <utility>

#include "vstgui/lib/cframe.h"
#include "vstgui/lib/platform/platform_x11.h"
#include "vstgui/lib/platform/platformfactory.h"
#include "vstgui/lib/platform/linux/linuxfactory.h"
#include "vstgui/uidescription/icontroller.h"
#include "vstgui/uidescription/uiattributes.h"
#include "vstgui/uidescription/uidescription.h"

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

    bool registerEventHandler(int fd, VSTGUI::IEventHandler* handler) override {
        return Add({handler, nullptr, fd, 0, new EventWrapper(handler), nullptr});
    }
    bool unregisterEventHandler(VSTGUI::IEventHandler* handler) override { return Remove(handler, nullptr); }
    bool registerTimer(uint64_t interval, VSTGUI::ITimerHandler* handler) override {
        return Add({nullptr, handler, 0, interval, new TimerWrapper(handler), nullptr});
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
        explicit TimerWrapper(VSTGUI::ITimerHandler* target) : handler(target) {}
        virtual ~TimerWrapper() = default;
        tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
            return QueryInterfaces<Linux::ITimerHandler>(queried, obj, this);
        }
        void PLUGIN_API onTimer() override { handler->onTimer(); }

    private:
        VSTGUI::ITimerHandler* handler;
    };

    struct Entry {
        VSTGUI::IEventHandler* event;  // one of event and timer is set
        VSTGUI::ITimerHandler* timer;
        int fd;
        uint64_t interval;
        FUnknown* wrapper;        // ours: one reference
        Linux::IRunLoop* host;    // where it is registered now
    };

    static bool Register(Entry& entry, Linux::IRunLoop* host) {
        const tresult result =
            entry.event ? host->registerEventHandler(static_cast<EventWrapper*>(entry.wrapper), entry.fd)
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
    : owner(owningObject), delegate(viewDelegate), templateName(std::move(templateToOpen)),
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
    frame->close();  // releases the frame, and with it its timers (and the X connection if last)
    frame = nullptr;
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
