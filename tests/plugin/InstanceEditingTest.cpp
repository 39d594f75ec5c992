// The desktop program's instance editing against the real plug-in: the built bundle, loaded by our
// test host with its bridge running under a private app data folder, is listed by the program's
// scan, edited through an editing session (the frame's UpdateVstInstanceEditors sends the
// command), and its process() output shows the new chain; the Edit menu's undo takes it back.
// Instances of another version and with unreadable lists are instance files written here, as only
// another build could report them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/shaping/BuildVersion.h"
#include "formats/BridgePaths.h"
#include "formats/EditorState.h"
#include "formats/InstanceBridge.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "tests/plugin/PluginFixture.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Theme.h"
#include "windows/MainMenu.h"
#include "windows/RoutingWindow.h"
#include "windows/RunningInstances.h"
#include "windows/VstInstances.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace TestHost;

namespace {

// One frame of the program's instance handling: the scan (when due), the window and the sessions.
void ProgramFrame() {
    ScanRunningInstancesWhenDue(SteadyClockMs());
    DrawVstPluginsWindow();
    UpdateVstInstanceEditors();
    ImGui::EndFrame();
    ImGui::NewFrame();
}

// Pitch of the note-on a block with note 60 gives, or -1 when the block gives none.
int ProcessedPitch(Instance& instance) {
    Block on;
    on.inputs = {NoteOn(0, 60, 0.5f)};
    const std::vector<Event> events = instance.Process(on);
    Block off;
    off.inputs = {NoteOff(0, 60)};
    (void)instance.Process(off);
    for (const Event& event : events)
        if (event.type == Event::kNoteOnEvent) return event.noteOn.pitch;
    return -1;
}

// Runs program frames and host blocks until the plug-in's output has that pitch (20 s at most).
bool FramesUntilPitch(Instance& instance, int pitch) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        ProgramFrame();
        if (ProcessedPitch(instance) == pitch) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

const VstInstanceInfo* Listed(const std::string& id) {
    for (const VstInstanceInfo& info : RunningInstances)
        if (info.instanceId == id) return &info;
    return nullptr;
}

// Runs program frames until the instance is listed with that display name (20 s at most).
const VstInstanceInfo* FramesUntilListed(const std::string& id, const std::string& displayName) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        ProgramFrame();
        const VstInstanceInfo* info = Listed(id);
        if (info && VstInstanceDisplayName(*info) == displayName) return info;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// An instance file as another process would keep writing it; its heartbeat is fresh when written.
void WriteForeignInstance(const std::string& id, const std::string& version, const nlohmann::json& processors) {
    const nlohmann::json file = {{"instanceId", id},
                                 {"version", version},
                                 {"name", "Korvane"},
                                 {"hostName", "Other Host"},
                                 {"trackName", "Track " + id.substr(0, 2)},
                                 {"revision", 1},
                                 {"heartbeatMs", WallClockMs()},
                                 {"modifiers", nlohmann::json::array()},
                                 {"processors", processors}};
    std::filesystem::create_directories(BridgeRoot() / "instances");
    std::ofstream(InstancesFilePath(BridgeRoot(), id)) << file.dump();
}

}  // namespace

TEST(InstanceEditing, DesktopEditReachesThePluginAndUndoTakesItBack) {
    ASSERT_EQ(GetBridgeRoot(), BridgeRoot());  // the program and the plug-in share the private root
    ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
    CurrentEditorState = EditorState();
    CurrentEditorState.vstVisible = true;
    ImGuiFrame frame;

    Instance instance;
    ChannelContext::IInfoListener* listener = nullptr;
    ASSERT_EQ(
        instance.controller->queryInterface(ChannelContext::IInfoListener::iid, reinterpret_cast<void**>(&listener)),
        kResultOk);
    AttributeList track;
    track.setString(ChannelContext::kChannelNameKey, u"Lead");
    ASSERT_EQ(listener->setChannelContextInfos(&track), kResultOk);
    listener->release();
    const nlohmann::json file =
        WaitForInstanceFile([](const nlohmann::json& f) { return f.value("trackName", "") == "Lead"; });
    ASSERT_TRUE(file.is_object());
    const std::string id = file.value("instanceId", "");

    // Listed with its host and track names; no command before an edit.
    const VstInstanceInfo* listed = FramesUntilListed(id, "Korvane Test Host - Lead");
    ASSERT_NE(listed, nullptr);
    OpenVstInstanceSession(*listed);
    VstInstanceSession& session = VstInstanceSessions.at(id);
    EXPECT_EQ(session.route.name, "VST: Korvane Test Host - Lead");
    EXPECT_FALSE(session.readOnly);
    ProgramFrame();
    EXPECT_FALSE(std::filesystem::exists(CommandsFilePath(BridgeRoot(), id)));
    EXPECT_EQ(ProcessedPitch(instance), 60);

    // The chain editor's edit (the editor itself is another window): Transpose +12 appended to the
    // session's chain while that editor has focus.
    FocusedVstInstanceId = id;
    Korvane::Modifier transpose;
    transpose.type = Korvane::ModifierType::Transpose;
    transpose.transpose = 12;
    session.route.modifiers.push_back(transpose);
    ASSERT_TRUE(FramesUntilPitch(instance, 72));
    EXPECT_EQ(session.revision, 1u);

    // Undo from the Edit menu acts on the session: the plug-in plays the note untransposed again.
    ASSERT_TRUE(CanUndoNow());
    UndoNow();
    EXPECT_TRUE(session.route.modifiers.empty());
    ASSERT_TRUE(FramesUntilPitch(instance, 60));
    EXPECT_EQ(session.revision, 2u);
    ASSERT_TRUE(CanRedoNow());

    // A second instance of another version: listed with its badge, never opened.
    const std::string mismatched = "00000000000000000000000000000bbb";
    WriteForeignInstance(mismatched, "0.0.1", nlohmann::json::array());
    const VstInstanceInfo* other = FramesUntilListed(mismatched, "Other Host - Track 00");
    ASSERT_NE(other, nullptr);
    OpenVstInstanceSession(*other);
    EXPECT_FALSE(VstInstanceSessions.contains(mismatched));

    // A third whose processor list this build cannot read: read-only, and never sent a command.
    const std::string unreadable = "00000000000000000000000000000ccc";
    WriteForeignInstance(unreadable, BuildVersion, nlohmann::json::parse(R"([{"kind":"looper"}])"));
    const VstInstanceInfo* third = FramesUntilListed(unreadable, "Other Host - Track 00");
    ASSERT_NE(third, nullptr);
    OpenVstInstanceSession(*third);
    VstInstanceSession& readOnly = VstInstanceSessions.at(unreadable);
    EXPECT_TRUE(readOnly.readOnly);
    FocusedVstInstanceId = unreadable;
    EXPECT_FALSE(CanUndoNow());
    for (int i = 0; i < 5; ++i) {
        readOnly.route.modifiers.push_back(transpose);
        ProgramFrame();
    }
    EXPECT_TRUE(readOnly.route.modifiers.empty());
    EXPECT_FALSE(std::filesystem::exists(CommandsFilePath(BridgeRoot(), unreadable)));

    std::filesystem::remove(InstancesFilePath(BridgeRoot(), mismatched));
    std::filesystem::remove(InstancesFilePath(BridgeRoot(), unreadable));
    VstInstanceSessions.clear();
    RunningInstances.clear();
    FocusedVstInstanceId.clear();
}
