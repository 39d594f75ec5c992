/*
 * Tests loading and saving the port list, which lives in the global Ports and is published to
 * readers through PortsSnapshot. Each test starts from one known port, runs a load or save on a
 * temporary folder, then compares Ports, the snapshot, its generation and the files left behind. A
 * usable file replaces the list, an unusable one is set aside and leaves just the on-screen
 * keyboard port, and a missing one changes nothing. Ports are compared as text, so a mismatch
 * prints the differing fields.
 */
#include "formats/PortConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/shaping/Fnv1a.h"
#include "engine/shaping/Records.h"
#include "engine/runtime/Snapshots.h"
#include "tests/ProgramState.h"
#include "tests/formats/StateFileTestSupport.h"
#include "tests/formats/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The endpoint id is derived from the name, so "Old" gives "dev:Old", and the hash is taken from
// that id. Fields not set here keep the defaults of Port.
Port MakePort(uint64_t id, const char* name, PortDirection direction) {
    Port port;
    port.uniqueId = id;
    port.endpointName = "Device";
    port.endpointId = std::string("dev:") + name;
    port.endpointHash = Fnv1a64(port.endpointId);
    port.name = name;
    port.direction = direction;
    return port;
}

// Every field, endpoint hash included.
std::string Describe(const Port& p) {
    // A field added to Port must be added here as well, or these tests will not notice when it is
    // lost or changed.
    return std::to_string(p.uniqueId) + "|" + p.endpointName + "|" + p.endpointId + "|" +
           std::to_string(p.endpointHash) + "|" + p.name + "|" + p.customName + "|" + std::to_string(p.loopbackIndex) +
           "|" + std::to_string(static_cast<int>(p.direction)) + "|" + std::to_string(p.group) + "|" +
           std::to_string(p.available) + "|" + std::to_string(p.enabled);
}

// Keeps the order of the list, so comparing two results also checks each port's position.
std::vector<std::string> Describe(const std::vector<Port>& ports) {
    std::vector<std::string> out;
    for (const Port& port : ports) out.push_back(Describe(port));
    return out;
}

// The expected list whenever a load finds no stored ports it can use.
std::vector<std::string> KeyboardOnly() { return {Describe(MakeOnScreenKeyboardPort())}; }

class PortConfigTest : public ProgramStateTest {
protected:
    // The starting port is in none of the test files, so finding it after a load means the list
    // was left alone. Publishing it puts the snapshot in step with Ports before a test notes the
    // generation.
    void SetUp() override {
        Ports = {MakePort(11, "Old", PortDirection::Output)};
        PublishPortsSnapshot();
    }
    fs::path File() const { return temp.path() / "config.json"; }
    TempFolder temp;
};

TEST_F(PortConfigTest, NoFileOrNoFolderLeavesPortsAndPublishesNothing) {
    const std::vector<std::string> before = Describe(Ports);
    const uint64_t generation = PortsSnapshot.Generation();
    LoadPortConfig(temp.path());
    LoadPortConfig(fs::path());
    // Loading is not a reset: without a file the current ports stay, and the unchanged generation
    // shows that nothing was published.
    EXPECT_EQ(Describe(Ports), before);
    EXPECT_EQ(PortsSnapshot.Generation(), generation);
    EXPECT_TRUE(FolderNames(temp.path()).empty());
}

TEST_F(PortConfigTest, EmptyListsGiveTheKeyboardPortOnly) {
    // A missing "ports" key counts as an empty list. Text after the value and a leading UTF-8 byte
    // order mark are tolerated, whereas ReadJsonFile refuses trailing text.
    for (const char* text : {"{}", R"({"ports": []})", R"({"ports": []} trailing)", "\xEF\xBB\xBF{}"}) {
        SCOPED_TRACE(text);
        WriteWholeFile(File(), text);
        // From the second text on, Ports already holds just the keyboard port, so the rising
        // generation is what proves that this load took effect.
        const uint64_t generation = PortsSnapshot.Generation();
        LoadPortConfig(temp.path());
        EXPECT_EQ(Describe(Ports), KeyboardOnly());
        EXPECT_EQ(Describe(*PortsSnapshot.Load()), KeyboardOnly());
        EXPECT_GT(PortsSnapshot.Generation(), generation);
        EXPECT_FALSE(fs::exists(temp.path() / "config.json.corrupt"));
    }
}

TEST_F(PortConfigTest, UnusableFileGivesTheKeyboardPortOnlyAndIsKept) {
    // A missing "ports" key is fine, but null or an object under it is not. One entry of the wrong
    // type, or one name that is a number, makes the whole file unusable rather than dropping that
    // entry.
    const char* const texts[] = {"",
                                 "not json",
                                 "[]",
                                 "5",
                                 R"({"ports": {}})",
                                 R"({"ports": [1]})",
                                 R"({"ports": [{"name": 5}]})",
                                 R"({"ports": null})"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Restored on each pass, because the previous load left the keyboard port and would hide a
        // load that did nothing.
        Ports = {MakePort(11, "Old", PortDirection::Output)};
        WriteWholeFile(File(), text);
        // Created anew for each text, so the count below covers one load: a single line per
        // unusable file.
        CapturedLog log;
        LoadPortConfig(temp.path());
        EXPECT_EQ(Describe(Ports), KeyboardOnly());
        EXPECT_EQ(Describe(*PortsSnapshot.Load()), KeyboardOnly());
        // The file is moved aside, not copied: the original name is free again and the content
        // survives byte for byte under the new one.
        EXPECT_FALSE(fs::exists(File()));
        EXPECT_EQ(ReadWholeFile(temp.path() / "config.json.corrupt"), text);
        EXPECT_EQ(log.lines().size(), 1u);
        fs::remove(temp.path() / "config.json.corrupt");  // the next copy would take the next number
    }
}

TEST_F(PortConfigTest, StoredKeyboardPortKeepsOnlyItsCustomNameAndPosition) {
    // The id 18446744073709551614 is 2^64 - 2, the one the keyboard port carries. The entry is
    // recognised by that id, since its stored name is "Stale".
    WriteWholeFile(File(), R"({"ports": [
        {"uniqueId": 5, "name": "A", "direction": 2},
        {"uniqueId": 18446744073709551614, "customName": "Pads", "enabled": false, "available": false,
         "name": "Stale", "direction": 2, "group": 3, "endpointId": "x", "loopbackIndex": 4},
        {"uniqueId": 18446744073709551614, "customName": "Second", "name": "Copy"}]})");
    LoadPortConfig(temp.path());
    // Three stored entries give three ports: a keyboard port found in the file is rebuilt in its
    // place and no further one is appended.
    ASSERT_EQ(Ports.size(), 3u);
    EXPECT_EQ(Ports[0].uniqueId, 5u);
    Port keyboard = MakeOnScreenKeyboardPort();
    keyboard.customName = "Pads";
    EXPECT_EQ(Describe(Ports[1]), Describe(keyboard));
    // Both flags are false in the file, so a load that trusted the stored values would leave the
    // keyboard port switched off.
    EXPECT_TRUE(Ports[1].enabled && Ports[1].available);
    // Only the first stored keyboard port is replaced; the second is kept as stored.
    EXPECT_EQ(Ports[2].name, "Copy");
    EXPECT_EQ(Ports[2].customName, "Second");
    // The hash is not restored from the file, so a loaded port holds kNoId.
    EXPECT_EQ(Ports[2].endpointHash, kNoId);
}

TEST_F(PortConfigTest, MissingKeyboardPortIsAppended) {
    // Entries with nothing but an id are accepted, so the other keys are optional. The keyboard
    // port goes after them, which keeps the stored order.
    WriteWholeFile(File(), R"({"ports": [{"uniqueId": 5}, {"uniqueId": 6}]})");
    LoadPortConfig(temp.path());
    ASSERT_EQ(Ports.size(), 3u);
    EXPECT_EQ(Ports[0].uniqueId, 5u);
    EXPECT_EQ(Ports[1].uniqueId, 6u);
    EXPECT_EQ(Describe(Ports[2]), Describe(MakeOnScreenKeyboardPort()));
}

// Pins the exact file format: two-space indents, sorted keys, numeric directions and no final
// newline. The endpoint hash is absent, and é is written as raw UTF-8. Changing a key or number
// here means that existing files may no longer load as before.
TEST_F(PortConfigTest, GoldenText) {
    Port port = MakePort(7, "Synth \xC3\xA9", PortDirection::Output);
    port.customName = "Lead";
    port.loopbackIndex = 2;
    port.group = 4;
    port.available = true;
    // The keyboard port is saved like any other. Its id exceeds the signed 64-bit range, so it
    // must be written as an unsigned number.
    Ports = {port, MakeOnScreenKeyboardPort()};
    ASSERT_TRUE(SavePortConfig(temp.path()));
    EXPECT_EQ(ReadWholeFile(File()),
              "{\n"
              "  \"ports\": [\n"
              "    {\n"
              "      \"available\": true,\n"
              "      \"customName\": \"Lead\",\n"
              "      \"direction\": 2,\n"
              "      \"enabled\": false,\n"
              "      \"endpointId\": \"dev:Synth \xC3\xA9\",\n"
              "      \"endpointName\": \"Device\",\n"
              "      \"group\": 4,\n"
              "      \"loopbackIndex\": 2,\n"
              "      \"name\": \"Synth \xC3\xA9\",\n"
              "      \"uniqueId\": 7\n"
              "    },\n"
              "    {\n"
              "      \"available\": true,\n"
              "      \"customName\": \"\",\n"
              "      \"direction\": 1,\n"
              "      \"enabled\": true,\n"
              "      \"endpointId\": \"korvane:onscreen-keyboard-input\",\n"
              "      \"endpointName\": \"Korvane\",\n"
              "      \"group\": 255,\n"
              "      \"loopbackIndex\": -1,\n"
              "      \"name\": \"On-screen Keyboard\",\n"
              "      \"uniqueId\": 18446744073709551614\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST_F(PortConfigTest, RoundTripKeepsEverythingButEndpointHashes) {
    // This id has 57 significant bits, more than a double can hold, so passing it through floating
    // point would change it.
    Port a = MakePort(0x123456789ABCDEF0ull, "In", PortDirection::Bidirectional);
    a.enabled = true;
    a.available = true;
    Port b = MakePort(9, "Loop", PortDirection::Undetermined);
    // Index 0 is a real value and must not come back as the -1 that the keyboard port uses.
    b.loopbackIndex = 0;
    b.customName = "My \xE6\x97\xA5";
    Port keyboard = MakeOnScreenKeyboardPort();
    keyboard.customName = "Keys";
    // The keyboard port sits in the middle, so a load that always moved it to the end would fail
    // the comparison.
    Ports = {a, keyboard, b};
    const uint64_t generation = PortsSnapshot.Generation();
    ASSERT_TRUE(SavePortConfig(temp.path()));
    EXPECT_GT(PortsSnapshot.Generation(), generation);  // published on save

    // Cleared so that the ports compared below can only come from the file.
    Ports.clear();
    LoadPortConfig(temp.path());
    // The expected ports lose their hashes because the file does not store them.
    a.endpointHash = kNoId;
    b.endpointHash = kNoId;
    EXPECT_EQ(Describe(Ports), (std::vector<std::string>{Describe(a), Describe(keyboard), Describe(b)}));
    EXPECT_EQ(Describe(*PortsSnapshot.Load()), Describe(Ports));
}

TEST_F(PortConfigTest, FailedSaveIsReportedPublishesAndKeepsTheOldFile) {
    WriteWholeFile(File(), "old");
    // A folder on the temporary name makes the write fail. That name depends on the calling
    // thread, so the save must run on this same thread.
    fs::create_directories(ThisThreadTemporaryPath(File()));
    const uint64_t generation = PortsSnapshot.Generation();
    CapturedLog log;
    EXPECT_FALSE(SavePortConfig(temp.path()));
    // The in-memory list is published even though the disk write failed, so readers of the
    // snapshot do not depend on the disk.
    EXPECT_GT(PortsSnapshot.Generation(), generation);
    EXPECT_EQ(ReadWholeFile(File()), "old");
    // Counted before the next save, so the single line belongs to the first failure alone.
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(SavePortConfig(fs::path()));
}

}  // namespace
