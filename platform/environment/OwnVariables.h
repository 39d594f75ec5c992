// Environment variables the program sets for itself: the programs it starts get them as the
// user gave them.
//
// Offers:
//  - SetOwnVariable: sets a variable of this process, remembering the value it had (or that it
//    had none).
//  - EnvironmentForChildren: this process's environment with each such variable as it was.
// Does not offer: unsetting a variable, changing one again once set.
//
// Threads: SetOwnVariable only while no other thread reads the environment (setenv beside getenv
// is a race); EnvironmentForChildren any thread.
#pragma once

#include <string>
#include <vector>

namespace Platform {

// False (nothing changed) for a name already set this way, or one setenv refuses.
bool SetOwnVariable(const std::string& name, const std::string& value);

// "NAME=value" entries, for execve and posix_spawn.
std::vector<std::string> EnvironmentForChildren();

// The entries of `environment` with each of `own` (name, the user's value, whether the user set
// one) as the user had it.
struct OwnVariable {
    std::string name;
    std::string userValue;
    bool userSet = false;
};
std::vector<std::string> WithUsersValues(const char* const* environment, const std::vector<OwnVariable>& own);

}  // namespace Platform
