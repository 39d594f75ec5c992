// The environment the program's children get: a variable the program set for itself comes back
// as the user gave it, or not at all, and nothing else changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/environment/OwnVariables.h"

namespace {

TEST(OwnVariables, ChildrenGetTheUsersValues) {
    struct Case {
        const char* name;
        std::vector<const char*> environment;
        std::vector<Platform::OwnVariable> own;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"the user had none", {"HOME=/h", "PIPEWIRE_PROPS={ ours }", "PATH=/bin"}, {{"PIPEWIRE_PROPS", "", false}},
         {"HOME=/h", "PATH=/bin"}},
        {"the user had one",
         {"PIPEWIRE_PROPS={ ours theirs }", "HOME=/h"},
         {{"PIPEWIRE_PROPS", "{ theirs }", true}},
         {"HOME=/h", "PIPEWIRE_PROPS={ theirs }"}},
        {"the user had an empty one", {"PIPEWIRE_PROPS=x"}, {{"PIPEWIRE_PROPS", "", true}}, {"PIPEWIRE_PROPS="}},
        {"a name that only begins like ours stays",
         {"PIPEWIRE_PROPS_X=1", "PIPEWIRE_PROP=2", "PIPEWIRE_PROPS=3"},
         {{"PIPEWIRE_PROPS", "", false}},
         {"PIPEWIRE_PROPS_X=1", "PIPEWIRE_PROP=2"}},
        {"none of ours", {"A=1", "B=2"}, {}, {"A=1", "B=2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> environment = c.environment;
        environment.push_back(nullptr);
        EXPECT_EQ(Platform::WithUsersValues(environment.data(), c.own), c.expected);
    }
}

// The process sees its own value; its children the user's, however often they are asked for.
TEST(OwnVariables, TheProcessSeesItsOwnValueAndChildrenTheUsers) {
    // A name of its own each run: a variable is the program's own for the rest of the process.
    static int run = 0;
    const std::string name = "KORVANE_OWN_VARIABLE_TEST_" + std::to_string(run++);
    ASSERT_EQ(setenv(name.c_str(), "user", 1), 0);
    ASSERT_TRUE(Platform::SetOwnVariable(name, "ours"));
    EXPECT_STREQ(std::getenv(name.c_str()), "ours");
    EXPECT_FALSE(Platform::SetOwnVariable(name, "again"));
    EXPECT_STREQ(std::getenv(name.c_str()), "ours");
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::string> children = Platform::EnvironmentForChildren();
        EXPECT_EQ(std::count_if(children.begin(), children.end(),
                                [&](const std::string& e) { return e.starts_with(name + "="); }),
                  1);
        EXPECT_NE(std::find(children.begin(), children.end(), name + "=user"), children.end());
    }
}

}  // namespace
