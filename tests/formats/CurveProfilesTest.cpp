/*
 * Tests how velocity and aftertouch curve tables are read from JSON, given ids and searched.
 * LoadBuiltInProfiles fills two global tables from embedded resources, and the tests of shipped
 * data read those globals after loading them. LoadProfileTableFromText works on a table passed in
 * and returns an error text, or no value on success, while ParseProfileTable takes parsed JSON and
 * throws. Tests that expect log output run in a fixture that routes the log into one shared
 * vector, which has to be cleared before each new check of its size.
 */
#include "formats/CurveProfiles.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/shaping/Seams.h"

namespace {

using nlohmann::json;

// Captures what the loader logs; installed per test and removed again.
std::vector<std::pair<Korvane::LogLevel, std::string>> LoggedEntries;
// A plain function whose address is the sink, so it has no state of its own and writes to the
// file-level vector. The text is copied because a string_view does not own its characters.
void CaptureLog(Korvane::LogLevel level, std::string_view text) {
    LoggedEntries.emplace_back(level, std::string(text));
}

// Tests built on this fixture can check both the returned report and the logged one. The vector is
// emptied before the sink goes in, so entries from an earlier test cannot be counted in the next.
class ProfileLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoggedEntries.clear();
        Korvane::SetLogSink(&CaptureLog);
    }
    void TearDown() override { Korvane::SetLogSink(nullptr); }
};

// Builds the expected points from plain ints, so the tables below can be written as number pairs.
// Order and duplicates are kept. The cast to uint8_t would silently wrap a value above 255, so
// pass only values that fit.
std::vector<CurvePoint> Points(std::initializer_list<std::pair<int, int>> pairs) {
    std::vector<CurvePoint> points;
    for (auto [in, out] : pairs) points.push_back(CurvePoint{static_cast<uint8_t>(in), static_cast<uint8_t>(out)});
    return points;
}

// ---------------------------------------------------------------- ids

TEST(ProfileIdTest, HashesCompactJsonPairOfCategoryAndName) {
    // FNV-1a 64 of the compact JSON text, worked out with python3 (json.dumps(..., separators=(',', ':'),
    // ensure_ascii=False)).
    struct Case {
        const char* category;
        const char* name;
        uint64_t id;
    };
    // The hash covers category and name together, so "Linear" under "Dynamics" and under "Other"
    // gets two different ids. Hashing a JSON array also keeps the border between the two strings:
    // ["A","BC"] and ["AB","C"] are different texts, though the joined letters are the same. These
    // numbers come from outside the C++ code, so a change in escaping or spacing shows up here.
    const Case cases[] = {
        {"Dynamics", "Linear", 0xde90673302764aa6ull},  // the 21 bytes ["Dynamics","Linear"]
        {"Doepfer LMK4+", "Preset 1", 0x91c5d2a05eaf7a4dull},
        {"Doepfer LMK4+", "Preset 32", 0x1e13f29267155fe9ull},
        {"Doepfer LMK4+", "Preset 8", 0x55eeb3a03d03a05eull},
        {"Other", "Linear", 0x3f8d8f9dfe3e68e2ull},
        // Quotes and control characters escaped, other characters as raw UTF-8.
        {"Say \"hi\"", "Tab\there \xc3\xa9", 0x0bfc55e8bd686c90ull},
    };
    for (const Case& c : cases) EXPECT_EQ(ComputeProfileId(c.category, c.name), c.id) << c.category << " / " << c.name;
}

// ---------------------------------------------------------------- shipped tables

TEST(BuiltInProfilesTest, ResourcesAreEmbeddedAndUnknownIdsAreMissing) {
    EXPECT_FALSE(FindProfileResource(kVelocityProfileResourceId).empty());
    EXPECT_FALSE(FindProfileResource(kAftertouchProfileResourceId).empty());
    // An id without a resource gives an empty result, not an error. Empty text is also what the
    // loader reports as an unavailable resource.
    EXPECT_TRUE(FindProfileResource(117).empty());
    EXPECT_TRUE(FindProfileResource(120).empty());
}

TEST(BuiltInProfilesTest, LoadBothTablesInResourceOrder) {
    // The tables are globals that another test in the same process may have filled already.
    // Clearing them makes sure the rows checked below come from this load.
    VelocityProfiles.clear();
    AftertouchProfiles.clear();
    ASSERT_TRUE(LoadBuiltInProfiles());

    // Position i holds the number of points expected in row i, so these lists must change together
    // with the shipped tables. Row 2 of the velocity table, for instance, has 11 points.
    const std::vector<size_t> velocityCounts = {2,  2,  11, 9, 9,  9, 10, 10, 9, 8,  11, 11, 12, 2,  3, 2, 3,
                                                10, 11, 10, 8, 11, 9, 8,  9,  8, 10, 7,  8,  10, 12, 2, 2};
    const std::vector<size_t> aftertouchCounts = {2, 3, 3, 10, 7, 8, 4, 7, 3};
    const std::pair<const std::vector<VelocityProfile>*, const std::vector<size_t>*> tables[] = {
        {&VelocityProfiles, &velocityCounts}, {&AftertouchProfiles, &aftertouchCounts}};

    // These must be ASSERTs: the loop runs to the size of the loaded table and indexes the count
    // lists with it, so an extra row would read past their end.
    ASSERT_EQ(VelocityProfiles.size(), 33u);
    ASSERT_EQ(AftertouchProfiles.size(), 9u);
    for (auto [table, counts] : tables) {
        for (size_t i = 0; i < table->size(); ++i) {
            const VelocityProfile& profile = (*table)[i];
            // Row 0 is the linear curve and row i after it is named by its own position, so row 32
            // must be "Preset 32". A row moved or dropped in the resource breaks the names that
            // follow.
            const std::string category = i == 0 ? "Dynamics" : "Doepfer LMK4+";
            const std::string name = i == 0 ? "Linear" : "Preset " + std::to_string(i);
            EXPECT_EQ(profile.category, category) << i;
            EXPECT_EQ(profile.name, name) << i;
            EXPECT_EQ(profile.points.size(), (*counts)[i]) << name;
            // This only shows that the stored id agrees with ComputeProfileId. The literal ids
            // after the loop pin the values themselves.
            EXPECT_EQ(profile.id, ComputeProfileId(category, name)) << name;
        }
    }
    // "Linear" has the same id in both tables.
    EXPECT_EQ(VelocityProfiles[0].id, 0xde90673302764aa6ull);
    EXPECT_EQ(AftertouchProfiles[0].id, 0xde90673302764aa6ull);
    EXPECT_EQ(VelocityProfiles[1].id, 0x91c5d2a05eaf7a4dull);
    EXPECT_EQ(VelocityProfiles[32].id, 0x1e13f29267155fe9ull);
    // Velocity row 8 has the same category and name and therefore the same id. Ids are unique only
    // within one table, so a lookup has to know which table it means.
    EXPECT_EQ(AftertouchProfiles[8].id, 0x55eeb3a03d03a05eull);
}

TEST(BuiltInProfilesTest, TellingRowsHoldTheirPoints) {
    ASSERT_TRUE(LoadBuiltInProfiles());
    struct Case {
        const std::vector<VelocityProfile>* table;
        size_t index;
        std::vector<CurvePoint> points;
    };
    // Picks rows with distinct shapes: the identity line, constant rows (velocity 31 stays at 64,
    // velocity 32 at 127), falling rows, and one that stays at 0 up to input 17 before it climbs.
    // A mix-up of in and out, or of the two tables, would change these.
    const Case cases[] = {
        {&VelocityProfiles, 0, Points({{0, 0}, {127, 127}})},
        {&AftertouchProfiles, 0, Points({{0, 0}, {127, 127}})},
        {&VelocityProfiles, 1, Points({{0, 1}, {127, 127}})},
        {&VelocityProfiles, 2,
         Points({{0, 1},
                 {12, 1},
                 {31, 8},
                 {48, 16},
                 {61, 28},
                 {71, 39},
                 {81, 52},
                 {93, 68},
                 {104, 85},
                 {115, 103},
                 {127, 126}})},
        {&VelocityProfiles, 29,
         Points({{0, 125},
                 {22, 125},
                 {37, 122},
                 {49, 118},
                 {61, 112},
                 {76, 97},
                 {91, 77},
                 {102, 58},
                 {120, 17},
                 {127, 1}})},
        {&VelocityProfiles, 31, Points({{0, 64}, {127, 64}})},
        {&VelocityProfiles, 32, Points({{0, 127}, {127, 127}})},
        {&AftertouchProfiles, 1, Points({{0, 0}, {17, 0}, {127, 127}})},
        {&AftertouchProfiles, 8, Points({{0, 127}, {16, 127}, {127, 0}})},
    };
    for (const Case& c : cases) EXPECT_EQ((*c.table)[c.index].points, c.points) << (*c.table)[c.index].name;
}

// The authored rows: each spans inputs 0..127 in rising order and never turns back (rising, or
// falling for the two rows the tables call falling).
TEST(BuiltInProfilesTest, AuthoredRowsAreMonotoneOverTheWholeInputRange) {
    ASSERT_TRUE(LoadBuiltInProfiles());
    // A row is identified by table and index together. Index 8 falls in the aftertouch table but
    // not in the velocity table, so the index alone would pick the wrong direction.
    const std::pair<const std::vector<VelocityProfile>*, size_t> falling[] = {{&VelocityProfiles, 29},
                                                                              {&AftertouchProfiles, 8}};
    for (const auto* table : {&VelocityProfiles, &AftertouchProfiles}) {
        for (size_t i = 0; i < table->size(); ++i) {
            const auto& points = (*table)[i].points;
            bool isFalling = false;
            for (auto [t, index] : falling) isFalling = isFalling || (t == table && index == i);
            // front() and back() need a row that is not empty. The loader guarantees that by
            // refusing rows with fewer than two points.
            EXPECT_EQ(points.front().in, 0) << (*table)[i].name;
            EXPECT_EQ(points.back().in, 127) << (*table)[i].name;
            for (size_t p = 1; p < points.size(); ++p) {
                // Inputs must rise strictly, so no input value occurs twice in a shipped row.
                // Outputs may repeat: velocity row 31 goes from 64 to 64 and passes as rising, and
                // row 29 starts with 125 twice before it falls. The loader itself does not demand
                // this order, so this test is what holds the shipped data to it.
                EXPECT_LT(points[p - 1].in, points[p].in) << (*table)[i].name;
                if (isFalling)
                    EXPECT_GE(points[p - 1].out, points[p].out) << (*table)[i].name;
                else
                    EXPECT_LE(points[p - 1].out, points[p].out) << (*table)[i].name;
            }
        }
    }
}

TEST(BuiltInProfilesTest, FindProfileById) {
    ASSERT_TRUE(LoadBuiltInProfiles());
    const VelocityProfile* found = FindProfile(VelocityProfiles, 0x1e13f29267155fe9ull);
    // A failed lookup gives nullptr, so the test has to stop here before the name is read.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Preset 32");
    EXPECT_EQ(FindProfile(AftertouchProfiles, 0x1e13f29267155fe9ull), nullptr);  // only 8 aftertouch presets
    EXPECT_EQ(FindProfile(VelocityProfiles, 0), nullptr);
}

// ---------------------------------------------------------------- broken tables

constexpr const char* kTwoPoints = R"([{"in": 0, "out": 0}, {"in": 127, "out": 127}])";

// Joins the strings into JSON without escaping them, so category and name must not contain quotes
// or backslashes. The points are pasted in as raw JSON, which lets a test pass malformed ones:
// Entry("A", "B", "[7]") gives {"category": "A", "name": "B", "points": [7]}.
std::string Entry(const std::string& category, const std::string& name, const std::string& points = kTwoPoints) {
    return R"({"category": ")" + category + R"(", "name": ")" + name + R"(", "points": )" + points + "}";
}

TEST_F(ProfileLogTest, BrokenTablesReportTheFirstProblemAndKeepTheTable) {
    // A good entry put in front of a bad one moves the bad one to a higher index, which shows that
    // the reported index counts from 0 and is not fixed. It also serves as the first half of a
    // duplicate.
    const std::string ok = Entry("Dynamics", "Linear");
    const std::string prefix = "Could not load velocity profiles: ";
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    // Some rows sit on a border. Empty text counts as a missing resource, not as bad JSON. A
    // duplicate is reported at the later entry, so good, A/B, good gives index 2. 1.0 is refused
    // although it is whole, because JSON parsing stores it as a float. 18446744073709551615 is the
    // largest 64-bit unsigned value: it passes the integer check and must then fail the range
    // check, which it could escape if it were narrowed first.
    const Case cases[] = {
        {"object", R"({"name": "Linear"})", "The velocity profile table must be an array."},
        {"no bytes", "", "The bundled velocity profile resource is unavailable."},
        {"third lacks category", "[" + ok + "," + Entry("A", "B") + R"(, {"name": "C", "points": [] }])",
         "Velocity profile at index 2 must include string name, category, and an array of points."},
        {"element not object", "[5]",
         "Velocity profile at index 0 must include string name, category, and an array of points."},
        {"name a number", R"([{"category": "A", "name": 3, "points": []}])",
         "Velocity profile at index 0 must include string name, category, and an array of points."},
        {"points an object", R"([{"category": "A", "name": "B", "points": {}}])",
         "Velocity profile at index 0 must include string name, category, and an array of points."},
        {"empty name", "[" + Entry("A", "") + "]",
         "Velocity profile at index 0 must have non-empty name and category."},
        {"empty category", "[" + ok + "," + Entry("", "B") + "]",
         "Velocity profile at index 1 must have non-empty name and category."},
        {"duplicate", "[" + ok + "," + Entry("A", "B") + "," + ok + "]",
         "Velocity profile at index 2 has a duplicate name and category."},
        {"one point", "[" + Entry("A", "B", R"([{"in": 0, "out": 0}])") + "]",
         "Velocity profile at index 0 must contain at least two points."},
        {"fractional in", "[" + Entry("A", "B", R"([{"in": 0, "out": 0}, {"in": 0.5, "out": 3}])") + "]",
         "Velocity profile at index 0 points must contain integer in and out values."},
        {"whole float out", "[" + Entry("A", "B", R"([{"in": 0, "out": 1.0}, {"in": 5, "out": 3}])") + "]",
         "Velocity profile at index 0 points must contain integer in and out values."},
        {"missing out", "[" + Entry("A", "B", R"([{"in": 0, "out": 0}, {"in": 5}])") + "]",
         "Velocity profile at index 0 points must contain integer in and out values."},
        {"point an array", "[" + Entry("A", "B", R"([[0, 0], {"in": 5, "out": 5}])") + "]",
         "Velocity profile at index 0 points must contain integer in and out values."},
        {"in 128", "[" + Entry("A", "B", R"([{"in": 128, "out": 0}, {"in": 5, "out": 5}])") + "]",
         "Velocity profile at index 0 point values must be between 0 and 127."},
        {"in -1", "[" + Entry("A", "B", R"([{"in": -1, "out": 0}, {"in": 5, "out": 5}])") + "]",
         "Velocity profile at index 0 point values must be between 0 and 127."},
        {"out 128", "[" + Entry("A", "B", R"([{"in": 0, "out": 0}, {"in": 5, "out": 128}])") + "]",
         "Velocity profile at index 0 point values must be between 0 and 127."},
        {"huge unsigned",
         "[" + Entry("A", "B", R"([{"in": 18446744073709551615, "out": 0}, {"in": 5, "out": 5}])") + "]",
         "Velocity profile at index 0 point values must be between 0 and 127."},
        // Check order: the name check comes before the points, the duplicate before the point
        // count, the point count before the points, the integer check of a point before its range.
        {"empty name before points", R"([{"category": "A", "name": "", "points": [1]}])",
         "Velocity profile at index 0 must have non-empty name and category."},
        {"duplicate before count", "[" + ok + "," + Entry("Dynamics", "Linear", "[]") + "]",
         "Velocity profile at index 1 has a duplicate name and category."},
        {"count before points", "[" + Entry("A", "B", "[7]") + "]",
         "Velocity profile at index 0 must contain at least two points."},
        {"type before range", "[" + Entry("A", "B", R"([{"in": 200, "out": 0.5}, {"in": 5, "out": 5}])") + "]",
         "Velocity profile at index 0 points must contain integer in and out values."},
        {"earlier point first", "[" + Entry("A", "B", R"([{"in": 200, "out": 0}, {"in": 0.5, "out": 5}])") + "]",
         "Velocity profile at index 0 point values must be between 0 and 127."},
    };
    for (const Case& c : cases) {
        // Each case starts with a fresh table holding one marker row. If a failed load cleared the
        // table, added to it or replaced it, the size or the name checked at the end would differ.
        std::vector<VelocityProfile> table = {VelocityProfile{7, "Kept", "Here", Points({{0, 0}, {1, 1}})}};
        LoggedEntries.clear();
        const std::optional<std::string> report = LoadProfileTableFromText(ProfileTableKind::Velocity, c.text, table);
        // The report is dereferenced next, so a missing one must end the test here.
        ASSERT_TRUE(report.has_value()) << c.what;
        EXPECT_EQ(*report, prefix + c.error) << c.what;
        // One failure gives exactly one log entry, with the same text as the returned report. The
        // size is asserted first because the entry is then read by index.
        ASSERT_EQ(LoggedEntries.size(), 1u) << c.what;
        EXPECT_EQ(LoggedEntries[0].first, Korvane::LogLevel::Error) << c.what;
        EXPECT_EQ(LoggedEntries[0].second, prefix + c.error) << c.what;
        ASSERT_EQ(table.size(), 1u) << c.what;
        EXPECT_EQ(table[0].name, "Kept") << c.what;
    }
}

TEST_F(ProfileLogTest, AftertouchTableReportsUnderItsOwnNameWithTheSameTexts) {
    std::vector<VelocityProfile> table;
    // Comparing an optional with a string holds only if a value is present, so this checks both
    // that there is a report and what it says. Only the prefix depends on the kind. The rest still
    // says "velocity profile", as ParseProfileTable is not told which kind of table it reads.
    EXPECT_EQ(LoadProfileTableFromText(ProfileTableKind::Aftertouch, "{}", table),
              "Could not load aftertouch profiles: The velocity profile table must be an array.");
    EXPECT_EQ(LoadProfileTableFromText(ProfileTableKind::Aftertouch, "", table),
              "Could not load aftertouch profiles: The bundled velocity profile resource is unavailable.");
    EXPECT_EQ(LoadProfileTableFromText(ProfileTableKind::Aftertouch, "[" + Entry("A", "") + "]", table),
              "Could not load aftertouch profiles: Velocity profile at index 0 must have non-empty name and category.");
    EXPECT_TRUE(table.empty());
}

TEST_F(ProfileLogTest, TextThatIsNotJsonIsReportedWithTheParserMessage) {
    std::vector<VelocityProfile> table;
    // Covers text that breaks off early, text that is no JSON at all, and a complete array with
    // something after it. The last two must not pass as the valid empty array they begin with; the
    // parser of nlohmann json does not accept comments unless told to.
    for (const char* text : {"[", "[{\"category\": \"A\"", "not json", "[] trailing", "[] // comment"}) {
        LoggedEntries.clear();
        const std::optional<std::string> report = LoadProfileTableFromText(ProfileTableKind::Velocity, text, table);
        ASSERT_TRUE(report.has_value()) << text;
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(report->rfind("Could not load velocity profiles: ", 0), 0u) << *report;
        // Checks only that some message follows the prefix. Its wording belongs to the JSON
        // library and may change with it.
        EXPECT_GT(report->size(), std::string("Could not load velocity profiles: ").size()) << text;
        EXPECT_EQ(LoggedEntries.size(), 1u) << text;
    }
    EXPECT_TRUE(table.empty());
}

TEST_F(ProfileLogTest, EmptyArrayLoadsAnEmptyTableWithoutReport) {
    std::vector<VelocityProfile> table = {VelocityProfile{7, "Old", "Old", Points({{0, 0}, {1, 1}})}};
    // No value means success. The old row must be gone afterwards: a successful load replaces the
    // table even with nothing, while a failed one leaves it alone.
    EXPECT_FALSE(LoadProfileTableFromText(ProfileTableKind::Velocity, "[]", table).has_value());
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(LoggedEntries.empty());
}

TEST_F(ProfileLogTest, SameNameInAnotherCategoryUnsortedPointsAndExtraKeysAreAccepted) {
    // The loader is looser than the shipped data. Only the pair of category and name must be
    // unique, unknown keys such as "comment" and "x" are ignored, and input 10 may follow 90 and
    // occur twice.
    const std::string text = "[" + Entry("Dynamics", "Linear") + "," +
                             R"({"category": "Other", "name": "Linear", "comment": 5,
                                 "points": [{"in": 90, "out": 3, "x": true}, {"in": 10, "out": 127}, {"in": 10, "out": 0}]}])";
    std::vector<VelocityProfile> table;
    ASSERT_FALSE(LoadProfileTableFromText(ProfileTableKind::Velocity, text, table).has_value());
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].id, 0xde90673302764aa6ull);
    // The same id that the hash test lists for "Other" and "Linear", so the loader hashes the
    // category read from the entry.
    EXPECT_EQ(table[1].id, 0x3f8d8f9dfe3e68e2ull);
    EXPECT_EQ(table[1].category, "Other");
    EXPECT_EQ(table[1].points, Points({{90, 3}, {10, 127}, {10, 0}}));  // as given, not sorted
    EXPECT_TRUE(LoggedEntries.empty());
}

TEST(ParseProfileTableTest, RaisesRuntimeErrorOnParsedValues) {
    EXPECT_THROW(ParseProfileTable(json(nullptr)), std::runtime_error);
    // EXPECT_THROW cannot look at the message, hence the try block. The text carries no "Could not
    // load" prefix here; that appears only in reports from LoadProfileTableFromText. FAIL is
    // reached only if nothing was thrown.
    try {
        ParseProfileTable(json::parse(R"([{"category": "A", "name": "B", "points": [{"in": 0, "out": 0}]}])"));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Velocity profile at index 0 must contain at least two points.");
    }
    // A value built in memory with a signed integer point is checked the same way.
    json table = json::array({{{"category", "A"},
                               {"name", "B"},
                               {"points", json::array({{{"in", int64_t{0}}, {"out", int64_t{5}}},
                                                       {{"in", int64_t{127}}, {"out", int64_t{127}}}})}}});
    // The library stores non-negative numbers from parsed text as unsigned, but an int64_t set in
    // code as signed. The integer check has to accept both kinds, or tables built in memory would
    // be refused.
    const std::vector<VelocityProfile> profiles = ParseProfileTable(table);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].points, Points({{0, 5}, {127, 127}}));
}

}  // namespace
