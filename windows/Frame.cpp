/*
 * Runs one frame in a fixed order: housekeeping first, then the backing area and the windows, and
 * last the status bar, the message dialog and the toasts. A preset asked for by remote control is
 * loaded before PublishAndRecordRoutes, so it is published in the same frame, while route edits
 * made in the windows after that call wait for the next one. The hash it returns is passed on to
 * the routing window and the onscreen keyboard.
 */
#include "windows/Frame.h"

#include <algorithm>
#include <string>

#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/RoutesHistory.h"
#include "engine/shaping/UiThread.h"
#include "formats/EditorState.h"
#include "formats/RemoteControl.h"
#include "formats/RoutesPresets.h"
#include "formats/Settings.h"
#include "imgui.h"
#include "services/Log.h"
#include "services/Services.h"
#include "services/UpdateCheck.h"
#include "ui/MessageDialog.h"
#include "ui/UiScale.h"
#include "windows/CurveEditor.h"
#include "windows/DefaultLayout.h"
#include "windows/GlobalScale.h"
#include "windows/LogWindow.h"
#include "windows/MainMenu.h"
#include "windows/MidiPortsWindow.h"
#include "windows/ModifierEditor.h"
#include "windows/Notifications.h"
#include "windows/OnscreenKeyboard.h"
#include "windows/ProcessorEditor.h"
#include "windows/RemoteControlWindow.h"
#include "windows/RouteConfiguration.h"
#include "windows/RoutesDialogs.h"
#include "windows/RoutingWindow.h"
#include "windows/RunningInstances.h"
#include "windows/SettingsWindow.h"
#include "windows/ShellRequests.h"
#include "windows/StatusBar.h"
#include "windows/Visualizer.h"
#include "windows/VstInstances.h"

namespace {

void LoadRemoteProgram() {
    // Taking the request also clears it, with -1 standing for none, so a program is tried once
    // even if its load fails.
    const int32_t program = PendingRemoteProgram.exchange(-1);
    if (program < 0) return;
    const std::optional<std::string> name = RemoteProgramPresetName(program, CurrentRemoteControl.mappings);
    // A program for which no preset name is found is ignored without a log entry.
    if (!name) return;
    RoutesPresetLoadOptions options;
    // The options carry the user's locks into the load and point straight at the live list of
    // recent presets, which belongs to CurrentEditorState.
    options.internalClockBpmLocked = CurrentSettings.internalClockBpmLocked;
    options.globalScaleLocked = CurrentEditorState.globalScaleLocked;
    options.recentRoutePresets = &CurrentEditorState.recentRoutePresets;
    options.saveEditorState = &SaveEditorStateNow;
    // No message box: a controller switching set-ups must not stop the UI, but the failure is listed.
    std::string error;
    if (!LoadRoutesPreset(GetAppDataFolder(), *name, options, &error))
        PostLogEntry(LogLevel::Error, "Could not load the routes preset \"" + *name + "\" for program " +
                                          std::to_string(program) + ": " + (error.empty() ? "unknown error" : error));
}

// Without docking the windows share the main window's area above the status bar. The host draws
// no background: the frame is cleared to the window colour already, and a second full-window fill
// costs a software renderer as much as everything else together.
void DrawMainArea() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    // One text line plus the frame padding above and below: a 16 pixel font with padding 4 gives
    // 24, so a work area 720 high leaves 696 for the host.
    const float strip = style.FramePadding.y * 2.0f + ImGui::GetFontSize();
    // A main window lower than the strip would otherwise give a negative height.
    const ImVec2 size(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - strip));
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    // The host covers the whole area, so it must take no input and never come to the front;
    // otherwise it would catch clicks meant for the windows above it.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoInputs;
    ImGui::Begin("##KorvaneMainArea", nullptr, flags);
    // Begin has already read the three values, so they are popped at once and do not leak into the
    // windows drawn later. The count must match the pushes above.
    ImGui::PopStyleVar(3);
    // ImGui requires End after Begin whatever Begin returned, so its result is not tested.
    ImGui::End();
}

}  // namespace

void DrawUi() {
    KORVANE_ASSERT_UI_THREAD();
    ApplyUiScale(false);
    // Testing for Idle keeps the check from being started anew in each frame once it has left that
    // state.
    if (CurrentSettings.checkForUpdatesOnStartup && CurrentUpdateState == UpdateState::Idle) StartUpdateCheck();
    PollUpdateCheck();
    LoadRemoteProgram();
    ScanRunningInstancesWhenDue(Korvane::SteadyClockWholeMs());
    DrawMainMenuBar();
    DrawMainArea();

    // One root modal at a time, the message dialog first: two modals opened in one frame close
    // each other, and the quit question must stay answerable.
    const bool messageOpen = MessageDialog.open;
    if (!messageOpen) DrawAboutWindow();

    const uint64_t configurationHash = PublishAndRecordRoutes(Korvane::SteadyClockWholeMs());

    DrawRemoteControlWindow();
    DrawRoutingWindow(configurationHash);
    DrawRoutesDialogs();
    // Per route, by index: a route window may replace its route but never changes the list.
    for (size_t i = 0; i < Routes.size(); ++i) {
        if (GetRouteEditorState(Routes[i].uniqueId).configurationVisible) DrawRouteConfigurationWindow(Routes[i], {});
        // Looked up after the configuration window has been drawn, because that window may have
        // replaced the route, and with it the uniqueId that selects this state.
        RouteEditorState& state = GetRouteEditorState(Routes[i].uniqueId);
        if (state.editorVisible || state.modifierPreviewVisible)
            DrawModifierEditorWindow(Routes[i], {}, nullptr, nullptr, {}, {}, true, 1, kNoId);
        for (Korvane::Processor& processor : Routes[i].processors) {
            auto& editors = state.processorEditors;
            // find, unlike the index operator, adds no entry for a processor whose editor has none
            // yet. The window name built from uniqueId keeps several open processor editors apart.
            const auto entry = editors.find(processor.uniqueId);
            if (entry != editors.end() && entry->second.editorVisible)
                DrawProcessorEditorWindow(Routes[i], processor, "processor_" + std::to_string(processor.uniqueId),
                                          &entry->second.editorVisible, true);
        }
        DrawPortModifierEditors(Routes[i], Routes[i].inputs, Routes[i].inputModifiers, state.inputModifierEditors, 0,
                                "ports.direction_input", "input_modifiers");
        DrawPortModifierEditors(Routes[i], Routes[i].outputs, Routes[i].outputModifiers, state.outputModifierEditors, 2,
                                "ports.direction_output", "output_modifiers");
    }
    DrawMidiPortsWindow();
    DrawOnscreenKeyboardWindow(configurationHash);
    DrawGlobalScaleWindow();
    DrawVisualizerWindow();
    DrawLogWindow();
    DrawSettingsWindow();
    DrawVstPluginsWindow();
    UpdateVstInstanceEditors();
    FinishLayoutFrame();
    DrawStatusBar();

    const MessageDialogResult answer = DrawMessageDialog();
    // Both answers are compared with the quit action, so a dialog asked for another purpose does
    // not end the program. A cancelled quit question has to withdraw the pending request.
    if (answer.confirmed == kMessageActionQuit) RequestForcedQuit();
    if (answer.cancelled == kMessageActionQuit) CancelQuitRequest();
    // The welcome dialog comes last in line and waits while the message dialog or the About window
    // holds the screen.
    if (!messageOpen && !CurrentEditorState.aboutVisible) DrawWelcomeDialog();
    DrawLogToasts();
    EndCurvePlotFrame();
}
