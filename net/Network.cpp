#include "net/Network.h"

#include "net/ServerIO.h"

void InstallNetworkTransports() { RegisterServerTransport(); }
