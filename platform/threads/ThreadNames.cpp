#include "platform/threads/ThreadNames.h"

#include <pthread.h>

#include <string>

namespace Platform {

std::string_view CutThreadName(std::string_view name) {
    // A NUL would end the name early anyway; keep what the kernel would see.
    name = name.substr(0, name.find('\0'));
    if (name.size() <= MaxThreadNameBytes) return name;
    size_t cut = MaxThreadNameBytes;
    // Step back over continuation bytes so the cut falls before a lead byte.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

void SetThreadDescription(std::string_view name) {
    const std::string_view cut = CutThreadName(name);
    if (cut.empty()) return;
    char buffer[MaxThreadNameBytes + 1] = {};
    cut.copy(buffer, cut.size());
    pthread_setname_np(pthread_self(), buffer);
}

}  // namespace Platform
