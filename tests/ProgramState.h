// The program's shared state for tests: the route and port lists with their published snapshots
// and hashes, the undo history, the engine's single words, the settings, the editor state and the
// remote control. A ProgramStateGuard starts its scope from the values the program starts with
// and puts back what it found when it ends, so a test neither sees nor leaves another's state.
// ProgramStateTest holds one for the whole of each test, SetUp and TearDown included.
//
// UI thread only, as the state itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/runtime/EngineWords.h"
#include "engine/runtime/RoutesHistory.h"
#include "engine/runtime/Snapshots.h"
#include "formats/EditorState.h"
#include "formats/RemoteControl.h"
#include "formats/Settings.h"

class ProgramStateGuard {
public:
    ProgramStateGuard() : saved_(Capture()) { Restore(Fresh()); }
    ~ProgramStateGuard() { Restore(saved_); }
    ProgramStateGuard(const ProgramStateGuard&) = delete;
    ProgramStateGuard& operator=(const ProgramStateGuard&) = delete;

private:
    struct Values {
        RouteList routes;
        PortList ports{MakeOnScreenKeyboardPort()};
        std::shared_ptr<const RouteList> routesSnapshot = std::make_shared<const RouteList>();
        std::shared_ptr<const PortList> portsSnapshot =
            std::make_shared<const PortList>(PortList{MakeOnScreenKeyboardPort()});
        uint64_t lastPublishedRoutesHash = ~0ull;
        std::unordered_map<uint64_t, uint64_t> savedRouteHashes;
        uint64_t lastSavedConfigurationHash = 0;
        std::vector<RoutesHistoryEntry> history;
        uint64_t historyPosition = 0;
        uint64_t historyPendingSinceMs = 0;
        uint16_t internalClockBpm = 120;
        uint16_t globalScaleMask = 0x0FFF;
        uint8_t globalScaleRoot = 0;
        uint64_t remoteControlInputPortId = ~0ull;
        uint32_t voiceMemoryResetMs = 3000;
        int32_t pendingRemoteProgram = -1;
        AppSettings settings;
        EditorState editorState;
        RemoteControlConfig remoteControl;
    };

    static Values Fresh() { return Values{}; }

    static Values Capture() {
        return Values{Routes,
                      Ports,
                      RoutesSnapshot.Load(),
                      PortsSnapshot.Load(),
                      LastPublishedRoutesHash,
                      SavedRouteHashes,
                      LastSavedConfigurationHash,
                      RoutesHistory,
                      RoutesHistoryPosition,
                      RoutesHistoryPendingSinceMs,
                      InternalClockBpm.load(),
                      GlobalScaleMask.load(),
                      GlobalScaleRoot.load(),
                      RemoteControlInputPortId.load(),
                      VoiceMemoryResetMs.load(),
                      PendingRemoteProgram.load(),
                      CurrentSettings,
                      CurrentEditorState,
                      CurrentRemoteControl};
    }

    static void Restore(const Values& v) {
        Routes = v.routes;
        Ports = v.ports;
        RoutesSnapshot.Store(v.routesSnapshot);
        PortsSnapshot.Store(v.portsSnapshot);
        LastPublishedRoutesHash = v.lastPublishedRoutesHash;
        SavedRouteHashes = v.savedRouteHashes;
        LastSavedConfigurationHash = v.lastSavedConfigurationHash;
        RoutesHistory = v.history;
        RoutesHistoryPosition = v.historyPosition;
        RoutesHistoryPendingSinceMs = v.historyPendingSinceMs;
        InternalClockBpm.store(v.internalClockBpm);
        GlobalScaleMask.store(v.globalScaleMask);
        GlobalScaleRoot.store(v.globalScaleRoot);
        RemoteControlInputPortId.store(v.remoteControlInputPortId);
        VoiceMemoryResetMs.store(v.voiceMemoryResetMs);
        PendingRemoteProgram.store(v.pendingRemoteProgram);
        CurrentSettings = v.settings;
        CurrentEditorState = v.editorState;
        CurrentRemoteControl = v.remoteControl;
    }

    Values saved_;
};

// A fixture whose every test runs on the program's start-up state.
class ProgramStateTest : public ::testing::Test {
private:
    ProgramStateGuard state_;
};
