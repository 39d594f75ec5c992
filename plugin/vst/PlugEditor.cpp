#include "plugin/vst/PlugEditor.h"

#include <cstring>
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

// VSTGUI's run loop on top of the host's: each registered handler or timer gets a small FUnknown
// object the host calls back.
class HostRunLoop final : public VSTGUI::IRunLoop, public VSTGUI::AtomicReferenceCounted {
public:
    explicit HostRunLoop(Linux::IRunLoop* hostLoop) : host(hostLoop) { host->addRef(); }
    ~HostRunLoop() override {
        for (auto& entry : events) entry.second->release();
        for (auto& entry : timers) entry.second->release();
        host->release();
    }

    bool registerEventHandler(int fd, VSTGUI::IEventHandler* handler) override {
        auto* wrapper = new EventWrapper(handler);
        if (host->registerEventHandler(wrapper, fd) != kResultOk) {
            wrapper->release();
            return false;
        }
        events.emplace_back(handler, wrapper);
        return true;
    }
    bool unregisterEventHandler(VSTGUI::IEventHandler* handler) override {
        for (auto it = events.begin(); it != events.end(); ++it) {
            if (it->first != handler) continue;
            host->unregisterEventHandler(it->second);
            it->second->release();
            events.erase(it);
            return true;
        }
        return false;
    }
    bool registerTimer(uint64_t interval, VSTGUI::ITimerHandler* handler) override {
        auto* wrapper = new TimerWrapper(handler);
        if (host->registerTimer(wrapper, interval) != kResultOk) {
            wrapper->release();
            return false;
        }
        timers.emplace_back(handler, wrapper);
        return true;
    }
    bool unregisterTimer(VSTGUI::ITimerHandler* handler) override {
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->first != handler) continue;
            host->unregisterTimer(it->second);
            it->second->release();
            timers.erase(it);
            return true;
        }
        return false;
    }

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

    Linux::IRunLoop* host;
    std::vector<std::pair<VSTGUI::IEventHandler*, EventWrapper*>> events;
    std::vector<std::pair<VSTGUI::ITimerHandler*, TimerWrapper*>> timers;
};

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
    VSTGUI::X11::FrameConfig config;
    config.runLoop = VSTGUI::owned<VSTGUI::IRunLoop>(new HostRunLoop(hostLoop));
    hostLoop->release();
    if (!LoadDescription()) return kResultFalse;

    if (!controller) controller = new DescriptionController(this, delegate);
    VSTGUI::CView* view = description->createView(templateName.c_str(), controller);
    if (!view) return kResultFalse;
    const VSTGUI::CRect size = view->getViewSize();
    rect = ViewRect(0, 0, static_cast<int32>(size.getWidth()), static_cast<int32>(size.getHeight()));
    frame = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, size.getWidth(), size.getHeight()), nullptr);
    frame->addView(view);
    // VSTGUI's X11 layer connects to the display through the factory's run loop before it looks
    // at the frame's configuration, so the factory must know the host's loop first.
    if (auto* linux = VSTGUI::getPlatformFactory().asLinuxFactory()) linux->setRunLoop(config.runLoop);
    if (!frame->open(parent, VSTGUI::PlatformType::kX11EmbedWindowID, &config)) {
        frame->forget();
        frame = nullptr;
        return kResultFalse;
    }
    return kResultOk;
}

tresult PLUGIN_API PlugEditor::removed() {
    if (!frame) return kResultFalse;
    frame->close();  // releases the frame
    frame = nullptr;
    // The factory keeps the first frame's run loop; it must not outlive this host window.
    if (auto* linux = VSTGUI::getPlatformFactory().asLinuxFactory()) linux->setRunLoop(nullptr);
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
