/*
 * Registers the server, client, web and GSM transports, one call each, in that order.
 */
#include "net/Network.h"

#include "net/ClientIO.h"
#include "net/GsmIO.h"
#include "net/ServerIO.h"
#include "net/WebIO.h"

void InstallNetworkTransports() {
  RegisterServerTransport();
  RegisterClientTransport();
  RegisterWebTransport();
  RegisterGsmTransport();
}
