#include "net/EthernetState.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/XData.h"
#include "net/ServerIO.h"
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
  // was switched off by command.
  if (portI != nullptr && cfg::Is(cfg::ethernet_component::power, "ON")) {
    if (const std::shared_ptr<CGNSSStreamIO> io = portI->Transport()) io->Wake();
  }
  LogPortLine("Port I connected");
}
