// PipeWire's JACK: the port-less client that makes our links (LinksClient.h).
#include "platform/midi/jack/LinksClient.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "platform/midi/jack/HeldClient.h"
#include "platform/midi/jack/Diagnostics.h"
#include "platform/midi/jack/PollUntil.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

// Each library hears of the other's doings a moment late.
constexpr auto kHearingLimit = std::chrono::milliseconds(100);

// The housekeeper's (the session's open and close take them while it does not run).
jack_client_t* linker = nullptr;
bool linkerSpoiled = false;  // its library took an error of its server for its end
std::atomic<void (*)()> beforeOpen{nullptr};

// Our port as the links client's library knows it: the port of that name, once it is the same
// port (a port of ours just let go may still carry the name there).
bool LinkerKnows(jack_client_t* client, const char* name) {
    jack_port_t* theirs = jack_port_by_name(linker, name);
    if (!theirs) return false;
    jack_port_t* mine = jack_port_by_name(client, name);
    return !mine || !jack_port_is_mine(client, mine) || jack_port_uuid(mine) == jack_port_uuid(theirs);
}

}  // namespace

jack_client_t* TakeLinksClient() {
    linkerSpoiled = false;
    return std::exchange(linker, nullptr);
}

// PipeWire's library (0.3.65) takes any error its server reports as the end of the client it
// reports to, and fails that client's every later request. A link whose port goes while the library
// still holds its handle brings one (the server no longer knows the handle). Our links are made by
// a port-less client of their own, opened when first needed and replaced when it fails, so the
// client with our ports and cycles lives on. Its library learns of our new ports a moment after
// ours does: it is given that moment.
int ConnectPorts(jack_client_t* client, const char* source, const char* destination) {
    if (!PipeWireLibrary() || client != HeldClient()) return jack_connect(client, source, destination);
    if (linker && linkerSpoiled) jack_client_close(TakeLinksClient());
    if (!linker) {
        long limit = 0;
        if (DescriptorsLeft(limit) < kDescriptorsForAnOpen && limit >= 0) return ENFILE;
        const std::string name = HeldClientName() + " links";
        if (void (*hook)() = beforeOpen.load()) hook();
        linker = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!linker) return jack_connect(client, source, destination);
    }
    PollUntil([&] { return LinkerKnows(client, source) && LinkerKnows(client, destination); }, kHearingLimit);
    const int result = jack_connect(linker, source, destination);
    // EINVAL: a port it does not know (yet, or any more); anything else but success is its
    // server's error, which spoils every later request of it.
    if (result != 0 && result != EEXIST && result != EINVAL) linkerSpoiled = true;
    if (result != 0) return result;
    // Our client carries the link from when its library has heard of it: until then what we write
    // to the port goes nowhere (a renamed loopback's first cycle on its new port).
    jack_port_t* mine = jack_port_by_name(client, source);
    const char* other = destination;
    if (!mine || !jack_port_is_mine(client, mine)) {
        mine = jack_port_by_name(client, destination);
        other = source;
    }
    if (mine) PollUntil([&] { return jack_port_connected_to(mine, other) != 0; }, kHearingLimit);
    return result;
}

void SetBeforeLinksClientOpens(void (*hook)()) { beforeOpen.store(hook); }

}  // namespace MidiServices::Jack
