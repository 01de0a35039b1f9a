#include "net/Network.h"

#include "net/ClientIO.h"
#include "net/GsmIO.h"
#include "net/ServerIO.h"

void InstallNetworkTransports() {
  RegisterServerTransport();
  RegisterClientTransport();
  RegisterGsmTransport();
}
