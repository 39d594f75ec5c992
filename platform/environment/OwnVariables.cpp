// Environment variables the program sets for itself (OwnVariables.h).
#include "platform/environment/OwnVariables.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

// POSIX asks the program to declare this itself.
extern char** environ;

namespace Platform {
namespace {

std::mutex ownMutex;
std::vector<OwnVariable> ownVariables;  // under ownMutex

}  // namespace

bool SetOwnVariable(const std::string& name, const std::string& value) {
    std::lock_guard lock(ownMutex);
    for (const OwnVariable& own : ownVariables) {
        // A second call would remember the program's own value as the user's, so it is refused.
        if (own.name == name) return false;
    }
    const char* before = std::getenv(name.c_str());
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    OwnVariable own{name, before ? before : "", before != nullptr};
    if (setenv(name.c_str(), value.c_str(), 1) != 0) return false;
    ownVariables.push_back(std::move(own));
    return true;
}

std::vector<std::string> WithUsersValues(const char* const* environment, const std::vector<OwnVariable>& own) {
    std::vector<std::string> entries;
    const auto ownOf = [&](std::string_view entry) -> const OwnVariable* {
        const size_t equals = entry.find('=');
        // An entry without '=' counts as all name, since substr then takes the whole text.
        const std::string_view name = entry.substr(0, equals);
        for (const OwnVariable& variable : own) {
            if (variable.name == name) return &variable;
        }
        return nullptr;
    };
    // With own holding LANG (user value "de", set), the entries LANG=C and HOME=/h give HOME=/h,
    // then LANG=de. Had the user not set LANG, it would be left out altogether, not passed on
    // empty.
    for (size_t i = 0; environment && environment[i]; ++i) {
        if (!ownOf(environment[i])) entries.emplace_back(environment[i]);
    }
    for (const OwnVariable& variable : own) {
        if (variable.userSet) entries.push_back(variable.name + "=" + variable.userValue);
    }
    return entries;
}

std::vector<std::string> EnvironmentForChildren() {
    std::lock_guard lock(ownMutex);
    return WithUsersValues(environ, ownVariables);
}

}  // namespace Platform
