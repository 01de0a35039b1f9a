// The Ethernet state callback of port I's server: the platform's network
// notification (platform/NetworkState.h) calls it with the interface's link
// state, 1 connected or 0 disconnected. The link state word it keeps is what
// the ETH listing shows.
#pragma once

#include <cstdint>

// On a change of state: "Callback Ethernet function %d (%d)" (the new state,
// the one before) on the console; 0 tells port I's stream that the
// connection is lost, writes "Port I disconnected" and marks the receiver's
// address unknown; 1 wakes port I's read task (it listens again while the
// stored Ethernet power is "ON"), gives the receiver the address port I
// listens on, and writes "Port I connected".
void OnEthernetState(uint32_t connected);

// At start, before the ports open: the interface's state as the word's first
// value, taken silently, so that port I's server, once it listens, gives the
// receiver its address only while the link is up.
void SetEthernetLinkStateAtStart(uint32_t connected);

// Once the service runs: a link found down at start is told as a change to 0
// is (port I told, "Port I disconnected", the address unknown).
void ReportEthernetLinkStateAtStart();

// The Ethernet link state word: 1 connected, 0 disconnected.
uint32_t GetEthernetLinkState();
