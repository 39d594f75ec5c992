// The editor opens as a host opens it: the controller's view attached to an X11 window of ours on
// a private Xvfb server, VSTGUI running on our run loop. A screenshot of the window must show the
// frame drawn from "korvane.uidesc"; it is saved beside the build for a person to look at. Several
// editors open at once, each in its own host loop, close in any order.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "tests/ChildProcess.h"
#include "tests/plugin/EditorHost.h"
#include "tests/plugin/PluginFixture.h"

using namespace Steinberg;
using namespace TestHost;

extern "C" const char* __lsan_default_suppressions() { return TestHost::kDrawingLibraryCaches; }

namespace {

// A private X server on a display number it picks itself.
struct Xvfb {
    pid_t pid = -1;
    std::string display;

    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The server ends with the test process, even when the test crashes.
        if (TestProcess::SpawnTied(&pid, {"Xvfb", "-displayfd", fd, "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                                   &actions, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char buffer[32] = {};
        size_t used = 0;
        // The server writes its display number once it accepts connections.
        while (pid > 0 && used < sizeof buffer - 1) {
            const ssize_t n = read(fds[0], buffer + used, sizeof buffer - 1 - used);
            if (n <= 0) break;
            used += static_cast<size_t>(n);
            if (std::memchr(buffer, '\n', used)) break;
        }
        close(fds[0]);
        if (used > 0) display.assign(":").append(buffer, std::strcspn(buffer, "\n"));
    }
    ~Xvfb() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

void SavePng(XImage* image, const char* path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) reinterpret_cast<uint32_t*>(data + y * stride)[x] = PixelAt(image, x, y);
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, path);
    cairo_surface_destroy(surface);
}

// One editor as a host keeps it: its instance, its view, its host window and the host's loop.
struct OpenEditor {
    Instance instance;
    HostFrame loop;
    IPlugView* view = nullptr;
    Window parent = 0;
    Display* display;

    OpenEditor(Display* x, int left) : display(x) {
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), left, 0, 480, 240, 0, 0, 0x000000);
        XMapWindow(display, parent);
        XSync(display, False);
        view = instance.controller->createView(Vst::ViewType::kEditor);
        EXPECT_NE(view, nullptr);
        if (!view) return;
        EXPECT_EQ(view->setFrame(&loop), kResultOk);
        EXPECT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID), kResultOk);
        XMapSubwindows(display, parent);
        XSync(display, False);
    }
    void Close() {
        if (!view) return;
        EXPECT_EQ(view->removed(), kResultOk);
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
        // Nothing of the plug-in is left in this host's loop.
        EXPECT_TRUE(loop.handlers.empty());
        EXPECT_TRUE(loop.timers.empty());
    }
    ~OpenEditor() {
        Close();
        XDestroyWindow(display, parent);
        XSync(display, False);
    }
    // Paints the plug-in's window over and makes the X server ask for it again.
    void Spoil() {
        Window root = 0, up = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XQueryTree(display, parent, &root, &up, &children, &count);
        ASSERT_GT(count, 0u);
        const Window child = children[0];
        XFree(children);
        GC gc = XCreateGC(display, child, 0, nullptr);
        XSetForeground(display, gc, 0x000000);
        XFillRectangle(display, child, gc, 0, 0, 480, 240);
        XFreeGC(display, gc);
        XSync(display, False);
        ASSERT_FALSE(FrameDrawn(display, parent));
        XClearArea(display, child, 0, 0, 0, 0, True);
        XSync(display, False);
    }
};

// What a host sees of an editor that has not drawn: its window's state, what its loop holds and
// the colours where the frame's colours should be.
std::string DescribeUndrawn(Display* display, const OpenEditor& editor) {
    std::ostringstream text;
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, editor.parent, &root, &up, &children, &count);
    XWindowAttributes attributes{};
    if (count == 0)
        text << "no plug-in window";
    else if (!XGetWindowAttributes(display, children[0], &attributes))
        text << "plug-in window gone";
    else
        text << "plug-in window "
             << (attributes.map_state == IsViewable   ? "viewable"
                 : attributes.map_state == IsUnmapped ? "unmapped"
                                                      : "unviewable");
    if (children) XFree(children);
    text << ", its loop holds " << editor.loop.handlers.size() << " handlers and " << editor.loop.timers.size()
         << " timers";
    if (XImage* image = XGetImage(display, editor.parent, 0, 0, 480, 240, AllPlanes, ZPixmap)) {
        text << std::hex << ", pixels " << PixelAt(image, 4, 4) << " " << PixelAt(image, 100, 17) << " "
             << PixelAt(image, 100, 150);
        XDestroyImage(image);
    }
    return text.str();
}

// Runs every given host loop (and those of alsoOpen, as a host runs all of its loops) until each
// editor has drawn its frame (or 20 s have passed); a timeout says what each undrawn one shows.
::testing::AssertionResult PumpUntilDrawn(Display* display, const std::vector<OpenEditor*>& editors,
                                          const std::vector<OpenEditor*>& alsoOpen = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (OpenEditor* editor : alsoOpen) editor->loop.Pump();
        bool all = true;
        for (OpenEditor* editor : editors) {
            editor->loop.Pump();
            all = all && FrameDrawn(display, editor->parent);
        }
        if (all) return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "not drawn within 20 s";
    for (size_t i = 0; i < editors.size(); ++i)
        if (!FrameDrawn(display, editors[i]->parent))
            failure << "; editor " << i << ": " << DescribeUndrawn(display, *editors[i]);
    return failure;
}

// Each test on a private X server of its own, the plug-in pointed at it.
class PluginEditor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", server.display.c_str(), 1);
        display = XOpenDisplay(server.display.c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    Xvfb server;
    Display* display = nullptr;
};

TEST_F(PluginEditor, OpensInTheHostWindowAndDrawsTheFrame) {
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 480, 240, 0, 0, 0x000000);
    XMapWindow(display, parent);
    XSync(display, False);

    Instance instance;
    IPlugView* view = instance.controller->createView(Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 480);
    EXPECT_EQ(size.getHeight(), 240);

    HostFrame frame;
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID), kResultOk);
    // As a host does for an embedded editor: show the window the plug-in created in ours.
    XMapSubwindows(display, parent);
    XSync(display, False);

    // Run the loop until the frame's colours show (or give up after 20 s).
    bool drawn = false;
    XImage* image = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!drawn && std::chrono::steady_clock::now() < deadline) {
        frame.Pump();
        if (image) XDestroyImage(image);
        image = XGetImage(display, parent, 0, 0, 480, 240, AllPlanes, ZPixmap);
        drawn = image && FrameDrawnIn(image);
    }
    ASSERT_NE(image, nullptr);
    SavePng(image, KORVANE_EDITOR_SCREENSHOT);
    EXPECT_TRUE(drawn) << "background, accent bar and panel not all found; see " << KORVANE_EDITOR_SCREENSHOT;
    // Text was drawn in the title and in the version label the controller fills.
    for (const int top : {36, 206}) {
        int textPixels = 0;
        for (int y = top; y < top + 20; ++y)
            for (int x = 16; x < 200; ++x) textPixels += !Near(PixelAt(image, x, y), 0x1D2128);
        EXPECT_GT(textPixels, 50) << top;
    }
    XDestroyImage(image);

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(frame.handlers.empty());
    EXPECT_TRUE(frame.timers.empty());
    view->setFrame(nullptr);
    view->release();
    XDestroyWindow(display, parent);
}

// Two editors open at once, each in its own host loop: closing either leaves the other drawing
// (its repaint needs the X connection and a timer, which must now run in its own loop), and an
// editor opens again after both have closed.
TEST_F(PluginEditor, TwoEditorsCloseInEitherOrderAndOneReopens) {
    for (const bool firstClosesFirst : {true, false}) {
        SCOPED_TRACE(firstClosesFirst ? "first opened closes first" : "last opened closes first");
        auto first = std::make_unique<OpenEditor>(display, 0);
        auto second = std::make_unique<OpenEditor>(display, 300);
        ASSERT_TRUE(PumpUntilDrawn(display, {first.get(), second.get()}));
        std::unique_ptr<OpenEditor>& closing = firstClosesFirst ? first : second;
        std::unique_ptr<OpenEditor>& staying = firstClosesFirst ? second : first;
        closing->Close();
        closing.reset();
        staying->Spoil();
        EXPECT_TRUE(PumpUntilDrawn(display, {staying.get()})) << "the remaining editor no longer repaints";
        staying->Close();
        staying.reset();
    }
    {
        OpenEditor again(display, 0);
        EXPECT_TRUE(PumpUntilDrawn(display, {&again}));
        again.Spoil();
        EXPECT_TRUE(PumpUntilDrawn(display, {&again}));
    }
}

// Hosts open the editor anew on every click: one editor closes and reopens many times, alone (each
// close is the last, so the X connection goes and comes back) and beside a second that stays open.
TEST_F(PluginEditor, OneEditorReopensManyTimesAloneAndBesideAnother) {
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside a second editor" : "alone");
        std::unique_ptr<OpenEditor> other;
        if (beside) {
            other = std::make_unique<OpenEditor>(display, 300);
            ASSERT_TRUE(PumpUntilDrawn(display, {other.get()}));
        }
        for (int cycle = 0; cycle < 60; ++cycle) {
            SCOPED_TRACE(cycle);
            OpenEditor editor(display, 0);
            std::vector<OpenEditor*> alsoOpen;
            if (other) alsoOpen.push_back(other.get());
            ASSERT_TRUE(PumpUntilDrawn(display, {&editor}, alsoOpen));
        }
        if (other) {
            other->Spoil();
            EXPECT_TRUE(PumpUntilDrawn(display, {other.get()})) << "the editor that stayed open no longer repaints";
        }
    }
}

}  // namespace

namespace {

enum class LineRead { Line, End, Silent };

// Reads one line from the descriptor, waiting at most `limit` for each byte.
LineRead ReadLine(int fd, std::chrono::seconds limit, std::string& line) {
    line.clear();
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0) return LineRead::Silent;
        char c = 0;
        if (read(fd, &c, 1) != 1) return LineRead::End;
        if (c == '\n') return LineRead::Line;
        line += c;
    }
}

// What the module-cycles host reported: its lines (without their heap figures), the heap after
// each cycle, and how it ended.
struct ModuleCycles {
    std::vector<std::string> reports;
    std::vector<double> heap;
    bool hung = false;
    int status = 0;
};

ModuleCycles RunModuleCycles(int cycles, bool withEditor) {
    ModuleCycles run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> arguments = {KORVANE_MODULE_CYCLES_HOST, KORVANE_PLUGIN_BUNDLE, std::to_string(cycles)};
    if (!withEditor) arguments.push_back("--no-editor");
    pid_t pid = -1;
    const int spawned = TestProcess::SpawnTied(&pid, arguments, &actions, environ, "KILL");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        run.status = -1;
        return run;
    }
    // A cycle that hangs never reports; the limit per cycle is generous for a loaded machine.
    std::string line;
    LineRead read = LineRead::Line;
    while ((read = ReadLine(fds[0], std::chrono::seconds(180), line)) == LineRead::Line) {
        const size_t heap = line.find(", heap ");
        if (heap != std::string::npos) {
            run.heap.push_back(std::stod(line.substr(heap + 7)));
            line.resize(heap);
        }
        run.reports.push_back(line);
    }
    close(fds[0]);
    run.hung = read == LineRead::Silent;
    if (run.hung) kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
    return run;
}

}  // namespace

// A host that unloads the module after each use and loads it again opens the editor every time:
// the libraries the editor draws text with outlive the module, so their types stay registered.
// And the editor keeps nothing per load: after 20 loads the heap has grown no more than it does
// when no editor is opened (glibc's list of exit handlers, never shrunk, grows with every load of
// any module, and the sanitizers' allocator adds a handler of its own for each of the module's).
TEST_F(PluginEditor, ModuleUnloadedAndLoadedAgainDrawsItsEditorEveryCycle) {
    constexpr int kCycles = 20;
    const ModuleCycles drawn = RunModuleCycles(kCycles, true);
    EXPECT_FALSE(drawn.hung) << "the host hung after " << drawn.reports.size() << " cycles";
    std::vector<std::string> expected;
    for (int cycle = 1; cycle <= kCycles; ++cycle)
        expected.push_back("cycle " + std::to_string(cycle) + " drawn, module unloaded");
    EXPECT_EQ(drawn.reports, expected);
    EXPECT_TRUE(WIFEXITED(drawn.status) && WEXITSTATUS(drawn.status) == 0) << "status " << drawn.status;

    // The growth without an editor, per load, from fewer loads.
    const ModuleCycles closed = RunModuleCycles(kCycles / 2, false);
    ASSERT_EQ(drawn.heap.size(), size_t{kCycles});
    ASSERT_EQ(closed.heap.size(), size_t{kCycles / 2});
    const double drawnGrowth = drawn.heap.back() - drawn.heap.front();
    const double closedGrowth =
        (closed.heap.back() - closed.heap.front()) / (closed.heap.size() - 1) * (drawn.heap.size() - 1);
    EXPECT_LT(drawnGrowth - closedGrowth, 256.0 * 1024)
        << "with editors " << drawnGrowth << " bytes, without " << closedGrowth;
}
