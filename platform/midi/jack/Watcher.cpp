// The watcher: JACK's client, port, rename and connection notifications and the shutdown notice
// (in either of its two forms). Each calls the watcher handler (the program's raises a flag) and
// kicks the housekeeper, which keeps the connections' ports linked to the devices' ports; the
// shutdown notice also marks the client dead so that the housekeeper lets go of it and waits for
// the next server.
#include "platform/midi/jack/PortList.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

void OnClientRegistration(const char* name, int registered, void* client) {
    if (!registered) ClientLeft(static_cast<jack_client_t*>(client), name);
    KickHousekeeper();
    NotifyWatcher(registered ? WatcherEvent::Added : WatcherEvent::Removed);
}

void OnPortRegistration(jack_port_id_t id, int registered, void* client) {
    PortNoticed(static_cast<jack_client_t*>(client), id, registered != 0);
    KickHousekeeper();
    NotifyWatcher(registered ? WatcherEvent::Added : WatcherEvent::Removed);
}

void OnPortRename(jack_port_id_t, const char* oldName, const char* newName, void* client) {
    PortRenamed(static_cast<jack_client_t*>(client), oldName, newName);
    KickHousekeeper();
    NotifyWatcher(WatcherEvent::Updated);
}

// A link someone else broke is made again.
void OnPortConnect(jack_port_id_t, jack_port_id_t, int, void*) { KickHousekeeper(); }

void OnShutdown(jack_status_t, const char*, void* client) {
    ClientShutDown(static_cast<jack_client_t*>(client));
    NotifyWatcher(WatcherEvent::Removed);
}

// PipeWire's JACK calls only the callback set with jack_on_shutdown, jackd only the one set with
// jack_on_info_shutdown when both are set: both are set, and a second notice changes nothing.
void OnPlainShutdown(void* client) { OnShutdown(JackServerError, nullptr, client); }

}  // namespace

void NotifyWatcher(WatcherEvent event) {
    if (WatcherHandler handler = State().watcher.load(std::memory_order_acquire)) handler(event);
}

void InstallNotifications(jack_client_t* client) {
    jack_set_client_registration_callback(client, &OnClientRegistration, client);
    jack_set_port_registration_callback(client, &OnPortRegistration, client);
    jack_set_port_rename_callback(client, &OnPortRename, client);
    jack_set_port_connect_callback(client, &OnPortConnect, nullptr);
    jack_on_shutdown(client, &OnPlainShutdown, client);
    jack_on_info_shutdown(client, &OnShutdown, client);
    InstallPortList(client);
}

bool StartWatcher(WatcherHandler handler, Error*) {
    State().watcher.store(handler, std::memory_order_release);
    return true;
}

void StopWatcher() { State().watcher.store(nullptr, std::memory_order_release); }

}  // namespace MidiServices::Jack
