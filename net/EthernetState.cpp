#include "net/EthernetState.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/XData.h"
#include "net/ServerIO.h"
#include "platform/Socket.h"
#include "runtime/Hooks.h"

namespace {

std::atomic<uint32_t> g_ethernetState{1};

void LogPortLine(const char* text) {
  runtime::LogLine(text);
  std::printf("%s\r\n", text);
}

}  // namespace

void OnEthernetState(uint32_t connected) {
  const uint32_t state = connected != 0 ? 1 : 0;
  const uint32_t before = g_ethernetState.exchange(state);
  if (state == before) return;
  std::printf("Callback Ethernet function %d (%d)\n", static_cast<int>(state), static_cast<int>(before));
  CGNSSStream* portI = GetStreamByPort('I');
  if (state == 0) {
    if (portI != nullptr) portI->PostControl(CGNSSServerControlConnectionLost, nullptr);
    LogPortLine("Port I disconnected");
    if (CGNSSFactoryCache* cache = FactoryCache()) cache->SetIpAddress(nullptr);
    return;
  }
  // The read task's Ethernet event: it listens again, unless the Ethernet
  // was switched off by command. A server that still listens gives the
  // receiver its address back at once; one that listens anew does so itself.
  const std::shared_ptr<CGNSSStreamIO> io = portI != nullptr ? portI->Transport() : nullptr;
  if (io != nullptr && cfg::Is(cfg::ethernet_component::power, "ON")) io->Wake();
  const auto* server = dynamic_cast<const CGNSSStreamIOServer*>(io.get());
  if (CGNSSFactoryCache* cache = FactoryCache(); cache != nullptr && server != nullptr && server->ListeningPort() != 0) {
    uint8_t octets[4];
    platform::Ipv4Octets(server->CurrentAddress(), octets);
    cache->SetIpAddress(octets);
  }
  LogPortLine("Port I connected");
}
