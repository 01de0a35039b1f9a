// The Ethernet state callback of port I's server: the platform's network
// notification (platform/NetworkState.h) calls it with the interface's link
// state, 1 connected or 0 disconnected.
#pragma once

#include <cstdint>

// On a change of state: "Callback Ethernet function %d (%d)" (the new state,
// the one before) on the console; 0 tells port I's stream that the
// connection is lost, writes "Port I disconnected" and marks the receiver's
// address unknown; 1 wakes port I's read task (it listens again while the
// stored Ethernet power is "ON"), gives the receiver the address port I
// listens on, and writes "Port I connected". The state before the first call
// is connected.
void OnEthernetState(uint32_t connected);
