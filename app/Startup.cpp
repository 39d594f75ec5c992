#include "app/Startup.h"

#include <fmt/format.h>

#include <chrono>

#include "app/StartupPreset.h"
#include "audio/PianoPlayback.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "engine/shaping/BuildVersion.h"
#include "engine/shaping/UiThread.h"
#include "formats/BridgePaths.h"
#include "formats/CurveProfiles.h"
#include "formats/EditorState.h"
#include "formats/PortConfig.h"
#include "formats/RemoteControl.h"
#include "formats/RoutesPresets.h"
#include "formats/Settings.h"
#include "formats/StateFiles.h"
#include "midibackend/Backend.h"
#include "midibackend/Connections.h"
#include "midibackend/Loopbacks.h"
#include "midibackend/Ports.h"
#include "services/Log.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "windows/EventIntake.h"
#include "windows/MidiPortsWindow.h"
#include "windows/Notifications.h"
#include "windows/RoutesDialogs.h"

int StartApplication() {
    MarkUiThread();
    InstallEngineLogSink();
    InstallEngineThreadNameSetter();
    InstallEngineTextLookup();
    PostLogEntry(LogLevel::Debug, fmt::format("Initializing Korvane {}...", BuildVersion));
    if (const size_t stale = RemoveStaleProgramTemporaryFiles(GetAppDataFolder(), GetBridgeRoot()); stale > 0)
        PostLogEntry(LogLevel::Debug, fmt::format("Removed {} temporary files an earlier run left unfinished.", stale));

    LoadSettings(GetAppDataFolder());
    LocalesFolder = LocalesFolderBesideExecutable();
    (void)SetLanguage(CurrentSettings.language);
    (void)LoadBuiltInProfiles();  // each failing table is logged and stays empty
    ShowWelcomeDialog = !CurrentSettings.hideWelcomeOnStartup;

    const int midi = Midi::Init();
    if (midi != 0) {
        DrainLogQueue();
        return midi;
    }
    InstallPianoFeed();
    if (!StartMidiThread()) {
        LogError("Could not start the MIDI thread.");
        DrainLogQueue();
        Midi::Shutdown();
        return 1;
    }
    Midi::RefreshPorts();
    // The first synchronisation that knows the saved names: one the MIDI system refuses (a name
    // written into config.json by hand) is told to the user, as a rename in the ports window is.
    ReportRefusedLoopbackRenames(Midi::SyncLoopbackEndpoints());
    Midi::RefreshPorts();
    LoadEditorState(GetAppDataFolder());

    // Connections open before the start-up preset loads: its routes' triggers fire as it loads
    // and would otherwise reach no output.
    Midi::UpdateConnections();

    if (!CurrentSettings.startupRoutePreset.empty()) {
        RoutesPresetLoadOptions options;
        options.internalClockBpmLocked = CurrentSettings.internalClockBpmLocked;
        options.globalScaleLocked = CurrentEditorState.globalScaleLocked;
        options.recentRoutePresets = &CurrentEditorState.recentRoutePresets;
        options.saveEditorState = &SaveEditorStateNow;
        (void)LoadStartupRoutesPreset(GetAppDataFolder(), CurrentSettings.startupRoutePreset, options);
    }
    LastSavedConfigurationHash = ComputeConfigurationHash(true);
    PublishRoutesSnapshot(LastSavedConfigurationHash);
    LoadRemoteControl(GetAppDataFolder());
    return 0;
}

namespace {

// How long the quit waits for a start of the piano still under way: a start that answers does so
// well within it; one still under way after it waits on a server that does not answer.
constexpr std::chrono::milliseconds kPianoStartQuitWait{2000};

}  // namespace

ShutdownOutcome ShutdownApplication() {
    ShutdownOutcome outcome;
    if (StopPianoPlaybackForQuit(kPianoStartQuitWait) == PianoQuit::StartLeftRunning) {
        outcome.pianoStartLeftRunning = true;
        LogWarning(
            "The piano's audio output was still starting (the audio server does not answer); quitting without it.");
    }
    StopMidiThread();  // refuses new events first, then joins after the queue is drained
    ReleaseRetiredSnapshots();
    (void)SavePortConfig(GetAppDataFolder());
    Midi::Shutdown();
    (void)SaveEditorState(GetAppDataFolder());
    (void)SaveSettings(GetAppDataFolder());
    (void)SaveRemoteControl(GetAppDataFolder());
    DrainLogQueue();
    return outcome;
}
