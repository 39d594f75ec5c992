// The one field list of a modifier feeds the JSON converters and the configuration hash: every
// field it names survives a round trip through JSON under its key, and changes the hash unless the
// list says it is left out.
#include "engine/shaping/RecordFields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/runtime/Snapshots.h"
#include "formats/RecordJson.h"

namespace {

using nlohmann::json;

// Some other valid value of the field.
void Change(bool& v) { v = !v; }
void Change(double& v) { v += 0.5; }
void Change(std::string& v) { v += "-- changed"; }
void Change(KeyMask& v) { ++v.min; }
void Change(std::vector<CurvePoint>& v) { v.push_back({1, 2}); }
template <class T>
void Change(T& v) {
    if constexpr (std::is_enum_v<T>)
        v = static_cast<T>(static_cast<std::underlying_type_t<T>>(v) + 1);
    else
        v = static_cast<T>(v + 1);
}

TEST(ModifierFieldListTest, EveryFieldRoundTripsUnderItsKeyAndHashesUnlessLeftOut) {
    Korvane::Modifier base;
    base.uniqueId = 77;
    std::vector<std::string> keys;
    Korvane::VisitModifierFields(base, [&](const char* key, auto&, bool) { keys.push_back(key); });
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());  // no key twice
    EXPECT_EQ(json(base).size(), keys.size());                                       // nothing else written

    for (size_t index = 0; index < keys.size(); ++index) {
        SCOPED_TRACE(keys[index]);
        Korvane::Modifier changed = base;
        bool hashed = false;
        size_t at = 0;
        Korvane::VisitModifierFields(changed, [&](const char*, auto& field, bool fieldHashed) {
            if (at++ != index) return;
            Change(field);
            hashed = fieldHashed;
        });
        const json written = changed;
        EXPECT_NE(written.at(keys[index]), json(base).at(keys[index]));
        Korvane::Modifier read;
        ASSERT_TRUE(ReadModifier(written, read));
        EXPECT_EQ(json(read), written);
        EXPECT_EQ(HashModifier(changed) != HashModifier(base), hashed);
    }
}

}  // namespace
