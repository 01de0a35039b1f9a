// The network subsystem's public entry: what the program installs at start-up.
#pragma once

// Registers the network transports with the port table (port type 10, the
// TCP server of port I; port type 11, the web status port; port type 12,
// the network clients P and Q). Call once before the ports open.
void InstallNetworkTransports();
