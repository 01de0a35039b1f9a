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

// The link state word: connected until the start reads the interface's state.
std::atomic<uint32_t> g_ethernetState{1};

void LogPortLine(const char* text) {
  runtime::LogLine(text);
  std::printf("%s\r\n", text);
}

void TellLinkDown() {
  if (CGNSSStream* portI = GetStreamByPort('I')) portI->PostControl(CGNSSServerControlConnectionLost, nullptr);
  LogPortLine("Port I disconnected");
  if (CGNSSFactoryCache* cache = FactoryCache()) cache->SetIpAddress(nullptr);
}

}  // namespace

void SetEthernetLinkStateAtStart(uint32_t connected) { g_ethernetState.store(connected != 0 ? 1 : 0); }

void ReportEthernetLinkStateAtStart() {
  if (g_ethernetState.load() == 0) TellLinkDown();
}

uint32_t GetEthernetLinkState() { return g_ethernetState.load(); }

void OnEthernetState(uint32_t connected) {
  const uint32_t state = connected != 0 ? 1 : 0;
  const uint32_t before = g_ethernetState.exchange(state);
  if (state == before) return;
  std::printf("Callback Ethernet function %d (%d)\n", static_cast<int>(state), static_cast<int>(before));
  if (state == 0) {
    TellLinkDown();
    return;
  }
  CGNSSStream* portI = GetStreamByPort('I');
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
