// The main window and the program's run: one instance per user, start-up, the window and its
// loop, and the orderly shut-down (also on a termination signal).
#include <SDL.h>

#include <poll.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ItemReport.h"
#include "app/MainWindow.h"
#include "app/Signals.h"
#include "app/Startup.h"
#include "app/UiContext.h"
#include "app/WindowPlacement.h"
#include "engine/runtime/Snapshots.h"
#include "engine/shaping/BuildVersion.h"
#include "formats/Settings.h"
#include "platform/singleinstance/SingleInstance.h"
#include "platform/tray/Tray.h"
#include "platform/window/DisplayScale.h"
#include "services/Log.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "ui/CoveredWindows.h"
#include "ui/MessageDialog.h"
#include "ui/UiScale.h"
#include "windows/EventIntake.h"
#include "windows/Frame.h"
#include "windows/ShellRequests.h"

Platform::FrameHost MainWindow;

namespace {

bool WindowDestroyed = false;
Platform::Tray TrayIcon;

void ShowSystemMessageBox(std::string_view caption, std::string_view text) {
    (void)Platform::ShowErrorBox(std::string(caption), std::string(text));
}

bool VisibleAndNotMinimised() {
    return Platform::IsMainWindowVisible(MainWindow) && !Platform::IsMainWindowMinimised(MainWindow);
}

// Hiding to the tray releases the UI; without a tray host the window is minimised instead, so it
// can always be reached again.
void HideToTray() {
    if (Platform::HideActionFor(TrayAvailable()) == Platform::HideAction::Hide) {
        Platform::HideMainWindow(MainWindow);
        ReleaseUi(MainWindow);
    } else {
        Platform::MinimiseMainWindow(MainWindow);
    }
}

std::vector<PlacementRect> UsableDisplayAreas() {
    std::vector<PlacementRect> areas;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect r{};
        if (SDL_GetDisplayUsableBounds(i, &r) == 0 || SDL_GetDisplayBounds(i, &r) == 0)
            areas.push_back({r.x, r.y, r.x + r.w, r.y + r.h});
    }
    return areas;
}

WindowPlacement CurrentPlacement() {
    WindowPlacement placement;
    const Platform::WindowRect& r = MainWindow.normalRect;
    placement.normalPosition = {r.left, r.top, r.right, r.bottom};
    switch (Platform::CurrentWindowShow(MainWindow)) {
        case Platform::WindowShow::Hidden:
            placement.showCmd = kShowHidden;
            break;
        case Platform::WindowShow::Normal:
            placement.showCmd = kShowNormal;
            break;
        case Platform::WindowShow::Minimised:
            placement.showCmd = kShowMinimised;
            break;
        case Platform::WindowShow::Maximised:
            placement.showCmd = kShowMaximised;
            placement.flags = kRestoreToMaximised;
            break;
    }
    return placement;
}

// The window's end: placement saved, loop left after this pass.
void DestroyMainWindowNow() {
    if (WindowDestroyed) return;
    (void)SaveWindowPlacementFile(GetAppDataFolder(), CurrentPlacement());
    WindowDestroyed = true;
}

void RestoreWindowPlacement() {
    // Without a tray host a hidden start could never be reached: the window is shown anyway.
    const bool hide = Platform::StartsHidden(CurrentSettings.hideOnStartup, TrayAvailable());
    if (std::optional<WindowPlacement> placement = LoadWindowPlacementFile(GetAppDataFolder())) {
        const PlacementRect r = KeepOnDisplays(placement->normalPosition, UsableDisplayAreas());
        Platform::PlaceMainWindow(MainWindow, {r.left, r.top, r.right, r.bottom});
    }
    if (!hide) ShowMainWindowWithUi();
}

void HandleClose() {
    ShellRequests& requests = TheShellRequests();
    if (CurrentSettings.minimizeToTrayOnClose && !requests.quit) {
        HideToTray();
        return;
    }
    if (ComputeConfigurationHash(false) == LastSavedConfigurationHash || requests.forceClose) {
        requests.forceClose = false;
        DestroyMainWindowNow();
        return;
    }
    ShowMainWindowWithUi();
    OpenUnsavedChangesDialog();
}

void HandleWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_CLOSE:
            HandleClose();
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            if (CurrentSettings.minimizeToTray && TrayAvailable()) {
                Platform::HideMainWindow(MainWindow);
                ReleaseUi(MainWindow);
            }
            break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
            OnDisplayScaleChanged(Platform::DesktopDisplayScale(event.data1));
            break;
        }
        default:
            break;
    }
}

void PumpEvents() {
    Platform::PollFrameEvents([](const SDL_Event& event) {
        Platform::ProcessHostEvent(MainWindow, event);
        if (event.type == SDL_WINDOWEVENT && event.window.windowID == SDL_GetWindowID(MainWindow.window)) {
            HandleWindowEvent(event.window);
        } else if (event.type == SDL_QUIT) {
            // The last window's close arrives as SDL_WINDOWEVENT_CLOSE too; SDL_QUIT alone (a
            // session ending) ends the window as the system's end of session does.
        }
    });
    ShellRequests& requests = TheShellRequests();
    if (requests.closePending) {
        requests.closePending = false;
        HandleClose();
    }
    if (requests.show) {
        requests.show = false;
        ShowMainWindowWithUi();
    }
    if (requests.hide) {
        requests.hide = false;
        if (VisibleAndNotMinimised()) HideToTray();
    }
}

// The tray's menu follows the window's state; its choices act as the tray commands do.
void ServeTray() {
    Platform::PumpTray(TrayIcon);
    Platform::SetTrayMenu(
        TrayIcon, Platform::BuildTrayMenu(VisibleAndNotMinimised(), Tr("app.hide"), Tr("app.open"), Tr("app.quit")));
    for (int command : Platform::TakeTrayCommands(TrayIcon)) {
        if (command == Platform::kTrayToggleCommand) {
            ToggleMainWindow();
        } else if (command == Platform::kTrayQuitCommand) {
            RequestQuit();
        }
    }
    // A tray host that went away would leave a window hidden to the tray unreachable: show it. A
    // window the user minimised stays so (X11 reports it hidden too).
    if (!TrayAvailable() && MainWindow.hiddenByProgram) ShowMainWindowWithUi();
}

// How long a pass may wait without drawing: the engine's event rings and the log queue are
// emptied at least this often.
constexpr int kIdlePassMs = 250;

// What wakes a waiting pass besides the window system: a second start, a termination signal, the
// tray. timeoutMs may be shortened by the tray's own timers.
std::vector<pollfd> WakeSources(const Platform::SingleInstance& instance, int& timeoutMs) {
    std::vector<pollfd> fds;
    if (instance.listenFd >= 0) fds.push_back({instance.listenFd, POLLIN, 0});
    if (TerminationWakeFd() >= 0) fds.push_back({TerminationWakeFd(), POLLIN, 0});
    Platform::AddTrayPollFds(TrayIcon, fds, timeoutMs);
    return fds;
}

// Sleeps until the window system, the tray, a second start or a termination signal has something,
// or the idle pass is due.
void WaitWhileNotDrawing(const Platform::SingleInstance& instance) {
    int timeoutMs = kIdlePassMs;
    std::vector<pollfd> fds = WakeSources(instance, timeoutMs);
    Platform::WaitForHostEvents(MainWindow, std::move(fds), timeoutMs);
}

// After an unchanged frame: the same wake-ups, at most until the next refresh period, when the
// next frame looks again at what the engine, the log and the animations changed.
void WaitAfterUnchangedFrame(const Platform::SingleInstance& instance) {
    int timeoutMs = kIdlePassMs;
    std::vector<pollfd> fds = WakeSources(instance, timeoutMs);
    Platform::WaitForNextFrame(MainWindow, std::move(fds), timeoutMs);
}

void RunMainLoop(Platform::SingleInstance& instance) {
    while (!WindowDestroyed) {
        PumpEvents();
        ServeTray();
        if (TerminationRequested()) {
            // A termination signal ends the session like a system shut-down: the window goes and
            // the normal shut-down saves every state file.
            DestroyMainWindowNow();
            break;
        }
        if (Platform::TakeShowRequests(instance)) ShowMainWindowWithUi();
        ProcessUiEvents();
        ReleaseRetiredSnapshots();
        if (WindowDestroyed) break;
        if (!VisibleAndNotMinimised()) {
            WaitWhileNotDrawing(instance);
            continue;
        }
        if (!EnsureUiCreated(MainWindow)) {
            Platform::HideMainWindow(MainWindow);
            ReleaseUi(MainWindow);
            continue;
        }
        Platform::BeginHostFrame(MainWindow);
        BeginItemReportFrame();
        Platform::NewHostFrame(MainWindow);
        DrawUi();
        ImGui::Render();
        DropCoveredDrawing(*ImGui::GetDrawData());
        EndItemReportFrame(MainWindow.window);
        SaveLayoutWhenDue();
        const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        if (!Platform::EndHostFrame(MainWindow, bg.x, bg.y, bg.z, bg.w)) WaitAfterUnchangedFrame(instance);
    }
}

}  // namespace

bool TrayAvailable() { return Platform::TrayHostPresent(TrayIcon); }

void ShowMainWindowWithUi() {
    if (!EnsureUiCreated(MainWindow)) return;
    Platform::ShowMainWindow(MainWindow);
    Platform::RaiseMainWindow(MainWindow);
}

void ToggleMainWindow() {
    if (VisibleAndNotMinimised()) {
        HideToTray();
        return;
    }
    ShowMainWindowWithUi();
}

int RunDesktopProgram() {
    InstallTerminationSignals();  // before any thread exists, so every thread inherits it
    IgnoreFileSizeLimitSignal();
    Platform::KeepFreedHeapForFrames();

    const std::filesystem::path runtimeFolder = Platform::DefaultRuntimeFolder();
    Platform::SingleInstance instance;
    switch (Platform::AcquireSingleInstance(runtimeFolder, instance)) {
        case Platform::InstanceResult::Failed:
            return 1;
        case Platform::InstanceResult::AlreadyRunning:
            (void)Platform::AskFirstInstanceToShow(runtimeFolder);
            return 0;
        case Platform::InstanceResult::First:
            break;
    }
    SetMessageBoxHandler(&ShowSystemMessageBox);

    const int started = StartApplication();
    if (started != 0) {
        Platform::ReleaseSingleInstance(instance);
        return started;
    }

    int exitCode = 0;
    if (!Platform::InitVideo()) {
        LogError(std::string("Could not open the display: ") + SDL_GetError());
        exitCode = 1;
    } else {
        MonitorDpiScale = Platform::PrimaryDisplayScale();
        const float scale = ClampDpiScale(MonitorDpiScale);
        const std::string title = std::string("Korvane ") + BuildVersion;
        if (!Platform::CreateMainWindow(MainWindow, title, 100, 100, static_cast<int>(1280 * scale),
                                        static_cast<int>(800 * scale))) {
            LogError(std::string("Could not create the main window: ") + SDL_GetError());
            exitCode = 1;
        } else {
            if (!Platform::CreateTray(TrayIcon, title, "audio-card"))
                LogWarning("No tray icon (no display for GTK or no session bus): hiding minimises instead");
            RestoreWindowPlacement();
            if (VisibleAndNotMinimised() && !EnsureUiCreated(MainWindow)) {
                exitCode = 1;
            } else {
                RunMainLoop(instance);
            }
            ReleaseUi(MainWindow);
            Platform::DestroyMainWindow(MainWindow);
            Platform::DestroyTray(TrayIcon);
        }
        Platform::QuitVideo();
    }
    const ShutdownOutcome shutdown = ShutdownApplication();
    Platform::ReleaseSingleInstance(instance);
    if (shutdown.pianoStartLeftRunning) {
        // Everything is saved and the log written, but a piano start is still blocked in the audio
        // library. Returning would run the static destructors: the start's future waits for it
        // (the very hang the quit avoided) and the playback record it writes to would be released
        // under it. End here without them.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
