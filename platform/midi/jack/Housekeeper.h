// The back end's two threads of its own (Housekeeper.cpp): the housekeeper, which keeps the
// client, its ports and links, and the delivery thread, which hands what the process callback
// read to the message handlers.
#pragma once

#include <mutex>

namespace MidiServices::Jack {

void HousekeeperMain();
void DeliveryMain();
// Wakes the delivery thread whatever it waits for (to see stopDelivery).
void WakeDelivery();
// Ends connections that were disconnected: their ports go once the process callback has let go.
// Called with the lock held; returns with it held (released while the ports go).
void FinishClosedConnections(std::unique_lock<std::mutex>& lock);

}  // namespace MidiServices::Jack
