// Editing sessions of running plug-in instances: the command revision, the debounced undo history,
// read-only sessions over states this build cannot read, the retry back-off of failed command
// writes, and the instances window drawn headless.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/shaping/BuildVersion.h"
#include "formats/BridgePaths.h"
#include "formats/EditorState.h"
#include "formats/InstanceBridge.h"
#include "formats/RecordJson.h"
#include "tests/ProgramState.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Theme.h"
#include "windows/MainMenu.h"
#include "windows/RunningInstances.h"
#include "windows/VstInstances.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const json kTranspose12 = json::parse(R"([{"type":1,"transpose":12}])");
const json kUnreadableModifiers = json::parse(R"([{"type":1,"transpose":"up"}])");
const json kUnreadableProcessors = json::parse(R"([{"kind":"looper"}])");

VstInstanceInfo MakeInfo(const std::string& id, uint64_t revision = 0, json modifiers = json::array(),
                         json processors = json::array()) {
    VstInstanceInfo info;
    info.instanceId = id;
    info.version = BuildVersion;
    info.name = "Korvane";
    info.hostName = "Host";
    info.trackName = "Track " + id.substr(0, 2);
    info.revision = revision;
    info.modifiers = std::move(modifiers);
    info.processors = std::move(processors);
    return info;
}

// A private bridge root with instance files, and clean globals before and after.
class VstSessionTest : public ProgramStateTest {
protected:
    void SetUp() override {
        ScopedEnvironment::Set("LOCALAPPDATA", temp.Path().c_str());
        root = GetBridgeRoot();
        Reset();
    }
    void TearDown() override { Reset(); }
    static void Reset() {
        VstInstanceSessions.clear();
        RunningInstances.clear();
        FocusedVstInstanceId.clear();
    }

    void WriteInstanceFile(const VstInstanceInfo& info) {
        fs::create_directories(root / "instances");
        json file = {{"instanceId", info.instanceId}, {"version", info.version},     {"name", info.name},
                     {"hostName", info.hostName},     {"trackName", info.trackName}, {"revision", info.revision},
                     {"heartbeatMs", WallClockMs()},  {"modifiers", info.modifiers}, {"processors", info.processors}};
        std::ofstream(InstancesFilePath(root, info.instanceId)) << file.dump();
    }
    json ReadCommand(const std::string& id) {
        std::ifstream file(CommandsFilePath(root, id));
        return file ? json::parse(file, nullptr, false) : json();
    }
    bool CommandExists(const std::string& id) { return fs::exists(CommandsFilePath(root, id)); }

    // The instance listed and running, its session opened.
    VstInstanceSession& Open(const VstInstanceInfo& info) {
        WriteInstanceFile(info);
        RunningInstances = {info};
        OpenVstInstanceSession(info);
        return VstInstanceSessions.at(info.instanceId);
    }

    TemporaryFolder temp;
    ScopedEnvironment environment{"LOCALAPPDATA"};
    fs::path root;
};

Korvane::Modifier Transpose(int8_t semitones) {
    Korvane::Modifier modifier;
    modifier.type = Korvane::ModifierType::Transpose;
    modifier.transpose = semitones;
    return modifier;
}

}  // namespace

TEST_F(VstSessionTest, CommandRevisionIsAboveBothSides) {
    struct Case {
        uint64_t own;
        uint64_t instance;
        uint64_t sent;
    };
    for (const Case& c : {Case{0, 0, 1}, Case{4, 2, 5}, Case{2, 9, 10}, Case{7, 7, 8}}) {
        SCOPED_TRACE(testing::Message() << "own " << c.own << ", instance " << c.instance);
        Reset();
        const VstInstanceInfo info = MakeInfo("0123456789abcdef", c.instance);
        VstInstanceSession& session = Open(info);
        session.revision = c.own;
        session.route.modifiers.push_back(Transpose(12));
        ASSERT_TRUE(SendVstInstanceChanges(session, info, root, 1000));
        const json command = ReadCommand(info.instanceId);
        EXPECT_EQ(command["revision"], c.sent);
        EXPECT_EQ(command["version"], BuildVersion);
        ASSERT_EQ(command["modifiers"].size(), 1u);
        EXPECT_EQ(command["modifiers"][0]["transpose"], 12);
        EXPECT_EQ(session.revision, c.sent);
        EXPECT_EQ(session.baseline, SerializeModifiersAndProcessors(session.route));
        // Nothing left to send.
        EXPECT_FALSE(SendVstInstanceChanges(session, info, root, 1001));
    }
}

// The program's unsent edit wins over a newer instance state; a state newer than the session's
// revision is taken over only when nothing is pending.
TEST_F(VstSessionTest, NewerInstanceStateIsTakenOverOnlyWithoutPendingEdits) {
    VstInstanceInfo info = MakeInfo("0123456789abcdef", 3);
    VstInstanceSession& session = Open(info);
    EXPECT_EQ(session.revision, 3u);

    info.revision = 6;
    info.modifiers = kTranspose12;
    session.route.processors.resize(1);  // pending local edit
    SyncVstInstanceSession(session, info);
    EXPECT_TRUE(session.route.modifiers.empty());
    ASSERT_EQ(session.route.processors.size(), 1u);

    session.route.processors.clear();  // back to the baseline: the newer state is loaded
    SyncVstInstanceSession(session, info);
    ASSERT_EQ(session.route.modifiers.size(), 1u);
    EXPECT_EQ(session.route.modifiers[0].transpose, 12);
    EXPECT_EQ(session.revision, 6u);
    EXPECT_EQ(session.baseline, SerializeModifiersAndProcessors(session.route));
    EXPECT_EQ(session.historyPosition, 1u);  // a reload does not touch the history

    info.hostName = "Other";
    info.trackName = "Renamed";
    SyncVstInstanceSession(session, info);
    EXPECT_EQ(session.route.name, "VST: Other - Renamed");
}

TEST_F(VstSessionTest, UndoHistoryIsDebounced) {
    VstInstanceSession& session = Open(MakeInfo("0123456789abcdef"));
    // Frames of edits: an entry is committed once the chain has differed from the current entry
    // for more than 1000 ms; returning to the current entry ends the pending time.
    struct Frame {
        uint64_t nowMs;
        int8_t semitones;  // 0: no modifier
        size_t entries;
    };
    const Frame frames[] = {
        {1000, 1, 1}, {1500, 2, 1}, {2000, 3, 1}, {2001, 4, 2},  // one entry for the burst
        {2100, 0, 2}, {3000, 0, 2}, {3050, 4, 2},                // away and back before it counts
        {3100, 5, 2}, {4100, 5, 2}, {4101, 5, 3},                // timed from 3100, not from 2100
    };
    std::map<int8_t, Korvane::Modifier> made;  // one modifier (and id) per value, so chains repeat
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.nowMs);
        session.route.modifiers.clear();
        if (frame.semitones != 0) {
            if (!made.contains(frame.semitones)) made[frame.semitones] = Transpose(frame.semitones);
            session.route.modifiers.push_back(made[frame.semitones]);
        }
        session.RecordEdit(SerializeModifiersAndProcessors(session.route), frame.nowMs);
        EXPECT_EQ(session.history.size(), frame.entries);
        EXPECT_EQ(session.historyPosition, frame.entries);
    }
    EXPECT_EQ(session.history[1].modifiers[0].transpose, 4);
    EXPECT_EQ(session.history[2].modifiers[0].transpose, 5);
}

TEST_F(VstSessionTest, UndoRightAfterAnEditRecordsItSoRedoBringsItBack) {
    VstInstanceSession& session = Open(MakeInfo("0123456789abcdef"));
    FocusedVstInstanceId = "0123456789abcdef";
    ASSERT_EQ(GetActiveVstInstanceSession(), &session);
    EXPECT_FALSE(CanUndoNow());
    EXPECT_FALSE(CanRedoNow());

    session.route.modifiers = {Transpose(12)};
    session.RecordEdit(SerializeModifiersAndProcessors(session.route), 5000);  // under 1000 ms: not recorded
    EXPECT_EQ(session.history.size(), 1u);
    EXPECT_TRUE(CanUndoNow());  // position 1, but the chain differs from the first entry
    UndoNow();
    EXPECT_TRUE(session.route.modifiers.empty());
    EXPECT_EQ(session.historyPosition, 1u);
    EXPECT_TRUE(CanRedoNow());
    RedoNow();
    ASSERT_EQ(session.route.modifiers.size(), 1u);
    EXPECT_EQ(session.route.modifiers[0].transpose, 12);

    // Undo again, then a new unrecorded edit: redo is refused.
    UndoNow();
    session.route.processors.resize(1);
    EXPECT_FALSE(CanRedoNow());
    RedoNow();
    EXPECT_TRUE(session.route.modifiers.empty());
    EXPECT_EQ(session.route.processors.size(), 1u);

    // Without a focused instance editor the routes' history is used, not the session's.
    FocusedVstInstanceId.clear();
    EXPECT_EQ(GetActiveVstInstanceSession(), nullptr);
}

// An unreadable modifier or processor list: the session opened from it is read-only with an empty
// chain; a readable session whose instance turns unreadable keeps its lists. No command is
// written either way until the instance reports a readable state.
TEST_F(VstSessionTest, UnreadableStatesAreNeverOverwritten) {
    struct Case {
        const char* name;
        json modifiers;
        json processors;
    };
    const Case cases[] = {{"modifiers", kUnreadableModifiers, json::array()},
                          {"processors", kTranspose12, kUnreadableProcessors},
                          {"both", kUnreadableModifiers, kUnreadableProcessors}};
    ImGuiFrame frame;
    ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
    for (const Case& c : cases) {
        for (const bool atOpen : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (atOpen ? ", at open" : ", at reload"));
            Reset();
            std::error_code ignored;
            fs::remove_all(root, ignored);
            const std::string id = "00000000000000aa";
            VstInstanceInfo info = MakeInfo(id, 2);
            if (atOpen) {
                info.modifiers = c.modifiers;
                info.processors = c.processors;
            } else {
                info.modifiers = json::parse(R"([{"type":1,"transpose":5}])");
            }
            VstInstanceSession& session = Open(info);
            EXPECT_EQ(session.readOnly, atOpen);
            const std::string before = SerializeModifiersAndProcessors(session.route);
            if (!atOpen) {
                // A newer state, of which one list (or both) cannot be read.
                info.revision = 3;
                info.modifiers = c.modifiers;
                info.processors = c.processors;
                WriteInstanceFile(info);
                RunningInstances = {info};
                UpdateVstInstanceEditors();
                ImGui::EndFrame();
                ImGui::NewFrame();
            }
            // Frames with an edit each: taken back, never sent.
            for (int i = 0; i < 3; ++i) {
                session.route.modifiers.push_back(Transpose(12));
                UpdateVstInstanceEditors();
                ImGui::EndFrame();
                ImGui::NewFrame();
            }
            EXPECT_TRUE(session.readOnly);
            EXPECT_EQ(SerializeModifiersAndProcessors(session.route), before);
            EXPECT_EQ(session.route.modifiers.size(), atOpen ? 0u : 1u);
            EXPECT_FALSE(CommandExists(id));
            EXPECT_FALSE(session.CanUndo());
            EXPECT_EQ(session.revision, 2u);

            // A readable state arrives: taken over, read-only ends, the next edit is sent.
            info.revision = 4;
            info.modifiers = kTranspose12;
            info.processors = json::array();
            WriteInstanceFile(info);
            RunningInstances = {info};
            UpdateVstInstanceEditors();
            EXPECT_FALSE(session.readOnly);
            ASSERT_EQ(session.route.modifiers.size(), 1u);
            EXPECT_EQ(session.route.modifiers[0].transpose, 12);
            EXPECT_FALSE(CommandExists(id));
            session.route.modifiers.clear();
            UpdateVstInstanceEditors();
            EXPECT_EQ(ReadCommand(id)["revision"], 5);
            ImGui::EndFrame();
            ImGui::NewFrame();
        }
    }
}

TEST_F(VstSessionTest, FailedWritesAreRetriedWithABackOff) {
    const VstInstanceInfo info = MakeInfo("0123456789abcdef", 1);
    VstInstanceSession& session = Open(info);
    // A file where the commands folder belongs: no command can be written.
    { std::ofstream(root / "commands") << "x"; }
    session.route.modifiers.push_back(Transpose(12));

    // Attempt times: each failure doubles the wait (100, 200, 400 ms ...), frames in between try
    // nothing.
    struct Frame {
        uint64_t nowMs;
        uint32_t failures;  // after the frame
    };
    const Frame frames[] = {{1000, 1}, {1016, 1}, {1099, 1}, {1100, 2}, {1299, 2},  {1300, 3}, {1699, 3},
                            {1700, 4}, {2500, 5}, {4100, 6}, {7300, 7}, {10499, 7}, {10500, 8}};
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.nowMs);
        EXPECT_FALSE(SendVstInstanceChanges(session, info, root, frame.nowMs));
        EXPECT_EQ(session.sendFailures, frame.failures);
    }
    EXPECT_EQ(session.nextSendMs, 10500 + kCommandRetryMaxMs);  // the wait stops growing
    EXPECT_EQ(session.revision, 1u);
    EXPECT_NE(session.baseline, SerializeModifiersAndProcessors(session.route));

    // The folder becomes writable: the next due attempt writes, and the schedule is reset.
    fs::remove(root / "commands");
    EXPECT_FALSE(SendVstInstanceChanges(session, info, root, 10501));
    EXPECT_TRUE(SendVstInstanceChanges(session, info, root, 10500 + kCommandRetryMaxMs));
    EXPECT_EQ(session.sendFailures, 0u);
    EXPECT_EQ(ReadCommand(info.instanceId)["revision"], 2);
}

TEST_F(VstSessionTest, InstancesOfAnotherVersionCannotBeEdited) {
    VstInstanceInfo other = MakeInfo("00000000000000bb");
    other.version = "0.0.1";
    WriteInstanceFile(other);
    RunningInstances = {other};
    OpenVstInstanceSession(other);
    EXPECT_TRUE(VstInstanceSessions.empty());
    // Windows remembered from an earlier run do not open it either, and they are not drawn.
    GetRouteEditorState(InstanceEditorKey(other.instanceId)).configurationVisible = true;
    ImGuiFrame frame;
    UpdateVstInstanceEditors();
    EXPECT_FALSE(VstInstanceSessions.contains(other.instanceId));
    EXPECT_FALSE(SendInstanceCommand(root, other.instanceId, 1, kTranspose12, json::array()));
}

TEST_F(VstSessionTest, RememberedWindowsReopenAndGoWithTheirInstance) {
    const VstInstanceInfo info = MakeInfo("0123456789abcdef", 0, kTranspose12);
    WriteInstanceFile(info);
    RunningInstances = {info};
    RouteEditorState& state = GetRouteEditorState(InstanceEditorKey(info.instanceId));
    state.editorVisible = true;  // the chain editor was open at the last exit
    ImGuiFrame frame;
    UpdateVstInstanceEditors();
    ASSERT_TRUE(VstInstanceSessions.at(info.instanceId).opened);
    EXPECT_FALSE(state.configurationVisible);  // restored to its value before the reopening
    EXPECT_EQ(VstInstanceSessions.at(info.instanceId).route.modifiers.size(), 1u);

    FocusedVstInstanceId = info.instanceId;
    RunningInstances.clear();  // the instance is gone: its windows close, the session stays
    UpdateVstInstanceEditors();
    EXPECT_FALSE(state.editorVisible);
    EXPECT_TRUE(FocusedVstInstanceId.empty());
    EXPECT_TRUE(VstInstanceSessions.at(info.instanceId).opened);
}

TEST(VstInstances, CountActiveEntries) {
    struct Case {
        const char* list;
        uint64_t count;
    };
    for (const Case& c :
         {Case{"[]", 0}, Case{"{}", 0}, Case{"[{}]", 1}, Case{R"([{"active":false},{"active":true}])", 1},
          Case{R"([null, 3, {"active":1}, {"x":0}])", 1}}) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(CountActiveEntries(json::parse(c.list)), c.count);
    }
}

// The window and a session's windows over several frames: balanced, with a track colour, a
// version badge, a read-only badge and a filter that matches nothing.
TEST_F(VstSessionTest, WindowDrawsBalancedFrames) {
    ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
    VstInstanceInfo a = MakeInfo("0123456789abcdef", 0, kTranspose12);
    a.trackColor = 0x33AA55;
    VstInstanceInfo b = MakeInfo("00000000000000bb");
    b.version.clear();
    VstInstanceInfo c = MakeInfo("00000000000000cc", 0, json::array(), kUnreadableProcessors);
    WriteInstanceFile(a);
    WriteInstanceFile(c);
    RunningInstances = {a, b, c};
    OpenVstInstanceSession(a);
    OpenVstInstanceSession(c);
    CurrentEditorState.vstVisible = true;
    ImGuiFrame frame;
    for (const char* filter : {"", "track", "nothing matches"}) {
        std::snprintf(VstFilterText, sizeof VstFilterText, "%s", filter);
        DrawVstPluginsWindow();
        UpdateVstInstanceEditors();
        ImGui::EndFrame();
        ImGui::NewFrame();
    }
    VstFilterText[0] = '\0';
    EXPECT_TRUE(VstInstanceSessions.at(c.instanceId).readOnly);
    EXPECT_FALSE(VstInstanceSessions.at(a.instanceId).readOnly);
    EXPECT_FALSE(CommandExists(c.instanceId));
}
