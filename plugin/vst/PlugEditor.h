// Our VSTGUI editor view (IPlugView): opens a VSTGUI frame built from one template of a UI
// description file of the bundle's Resources folder inside the host's X11 window
// ("X11EmbedWindowID"), and runs VSTGUI's timers and file descriptors on the host's
// Linux::IRunLoop (which the host's IPlugFrame offers). Several editors may be open at once, in one
// host loop or several: each lends its loop while it is open and takes back what sits in it when
// it closes; the others keep working. A delegate sees every view the description
// creates (verifyView). Offers: fixed size (the template's), no resizing, no keyboard hooks, no
// content scaling. Not offered: Wayland, other platforms, the live UI editor.
//
// VSTGUI must have been initialised with the module's handle (ModuleEntry) so it finds the
// Resources folder.
//
// Threads: the host's main (UI) thread only.
#pragma once

#include <string>

#include "plugin/vst/RefCount.h"
#include "pluginterfaces/gui/iplugview.h"

namespace VSTGUI {
class CFrame;
class CView;
class UIAttributes;
class IUIDescription;
class UIDescription;
}  // namespace VSTGUI

namespace Korvane::Vst3Sdk {

class PlugEditor;

// Sees each view the description creates; returns the view to use (normally the same).
class EditorDelegate {
public:
    virtual VSTGUI::CView* verifyView(VSTGUI::CView* view, const VSTGUI::UIAttributes& attributes,
                                      const VSTGUI::IUIDescription* description, PlugEditor* editor) = 0;

protected:
    ~EditorDelegate() = default;
};

class PlugEditor : public Steinberg::IPlugView {
    KORVANE_VST_REFCOUNT
public:
    // owner is kept alive (one reference) while the view exists; delegate belongs to it.
    PlugEditor(Steinberg::FUnknown* owner, EditorDelegate* delegate, std::string templateName,
               std::string descriptionFile);
    virtual ~PlugEditor();

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    VSTGUI::CFrame* getFrame() const { return frame; }

private:
    class DescriptionController;

    bool LoadDescription();
    void ReturnLoop();

    Steinberg::FUnknown* owner;
    EditorDelegate* delegate;
    std::string templateName;
    std::string descriptionFile;
    Steinberg::IPlugFrame* plugFrame = nullptr;
    Steinberg::Linux::IRunLoop* lentLoop = nullptr;  // while the frame is open
    VSTGUI::UIDescription* description = nullptr;
    bool descriptionParsed = false;
    DescriptionController* controller = nullptr;
    VSTGUI::CFrame* frame = nullptr;
    Steinberg::ViewRect rect{0, 0, 0, 0};
};

}  // namespace Korvane::Vst3Sdk
