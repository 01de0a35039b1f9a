// ETH and TCP.
#include "commands/NetworkCommands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "IO/command/CommandRecord.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "config/SecretText.h"
#include "net/ServerIO.h"
#include "platform/Socket.h"

namespace {

constexpr uint32_t kModelVardine = 2;
constexpr uint8_t kServerPort = 'I';
constexpr size_t kMaxPairs = 4;
constexpr size_t kMaxEthernetPairs = 7;

bool IsVardine() { return config::ReceiverModelCode() == kModelVardine; }

// Port I's server transport, or null.
std::shared_ptr<CGNSSStreamIOServer> ServerTransport() {
  CGNSSStream* stream = GetStreamByPort(kServerPort);
  if (stream == nullptr) return nullptr;
  return std::dynamic_pointer_cast<CGNSSStreamIOServer>(stream->Transport());
}

// True on port I when its client has logged in with a correct UID (secure mode).
bool IsLoggedInPort(const CGNSSPortStream& port) {
  if (port.Letter() != kServerPort) return false;
  const std::shared_ptr<CGNSSStreamIOServer> server = ServerTransport();
  return server != nullptr && server->TcpMode() == kTcpModeSecure && server->ClientLoggedIn();
}

// A decimal number as "%d" reads it (leading digits); false when none.
bool ReadNumber(const char* text, long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return end != text;
}

// The name/value pairs after "PAR", at most `most`, each applied in order
// also after a failure (an absent name is no pair): 6 when the first name is
// absent or any pair failed, else 0.
CommandStatus ApplyPairs(const CommandRecord& record, size_t most, bool (*apply)(const char* name, const char* value)) {
  if (record.fields[1] == nullptr) return CGNSSStatusRefused;
  bool failed = false;
  for (size_t pair = 0; pair < most; ++pair) {
    const size_t at = 1 + 2 * pair;
    if (at >= record.fieldCount || record.fields[at] == nullptr) continue;
    if (!apply(record.fields[at], at + 1 < record.fieldCount ? record.fields[at + 1] : nullptr)) failed = true;
  }
  return failed ? CGNSSStatusRefused : CGNSSStatusOk;
}

// ---- TCP ---------------------------------------------------------------------

CommandStatus TcpQuery(CGNSSPortStream& port) {
  const std::string login = cfg::Get(cfg::TCP_settings::login);
  const std::string password = cfg::Get(cfg::TCP_settings::password);
  const std::shared_ptr<CGNSSStreamIOServer> server = ServerTransport();
  uint8_t o[4];
  platform::Ipv4Octets(server != nullptr ? server->CurrentAddress() : 0xFFFFFFFF, o);
  char text[200];
  std::snprintf(text, sizeof text, "$PQRVR,TCP,MOD=%d,LGN=%s,PWD=%s,ADD=%u.%u.%u.%u,PRT=%d",
                static_cast<int>(cfg::Get(cfg::TCP_settings::mode)), login.c_str(),
                ShownSecret(password, IsLoggedInPort(port)), o[0], o[1], o[2], o[3],
                static_cast<int>(cfg::Get(cfg::TCP_settings::port)));
  port.SendAnswer(text, 1);
  return CGNSSStatusOk;
}

bool TcpPair(const char* name, const char* value) {
  if (name == nullptr) return false;
  long number = 0;
  if (std::strcmp(name, "MOD") == 0) {
    if (!ReadNumber(value, &number) || number < 0 || number > 0xFF) return false;
    if (cfg::Set(cfg::TCP_settings::mode, static_cast<uint8_t>(number)) != CGNSSStatusOk) return false;
    const auto mode = static_cast<uint32_t>(number);
    if (CGNSSStream* server = GetStreamByPort(kServerPort)) server->PostControl(CGNSSServerControlMode, &mode);
    std::printf("TCP,PAR,MOD,%d %d %s\n", static_cast<int>(number), 0, "OK");
    return true;
  }
  if (std::strcmp(name, "LGN") == 0 || std::strcmp(name, "PWD") == 0) {
    if (value == nullptr || *value == '\0') return false;
    const auto& key = name[0] == 'L' ? cfg::TCP_settings::login : cfg::TCP_settings::password;
    return cfg::Set(key, value) == CGNSSStatusOk;
  }
  if (std::strcmp(name, "PRT") == 0) {
    if (!ReadNumber(value, &number) || number < 0 || number > 0xFFFF) return false;
    if (cfg::Set(cfg::TCP_settings::port, static_cast<uint16_t>(number)) != CGNSSStatusOk) return false;
    const auto tcpPort = static_cast<uint32_t>(number);
    if (CGNSSStream* server = GetStreamByPort(kServerPort)) server->PostControl(CGNSSServerControlPort, &tcpPort);
    return true;
  }
  return false;
}

CommandStatus TcpSettings(const CGNSSPortStream& port, const CommandRecord& record) {
  // A client cannot change the server's login or port from its own connection.
  if (port.Letter() == kServerPort) return CGNSSStatusRefused;
  return ApplyPairs(record, kMaxPairs, TcpPair);
}

// The client login "UID,<login>,<password>". The logged-in flag is port I's
// transport's, per connection (net/ServerIO.h): the secure mode's hold and
// its end map onto that flag, never onto the stream's daisy-chain state,
// which stays idle.
CommandStatus TcpLogin(CGNSSPortStream& port, const CommandRecord& record) {
  port.SendAnswer("$PQRVR,ACK", 1);
  bool ok = true;
  const std::shared_ptr<CGNSSStreamIOServer> server =
      port.Letter() == kServerPort ? ServerTransport() : nullptr;
  if (server != nullptr && cfg::Get(cfg::TCP_settings::mode) == kTcpModeSecure) {
    const char* login = record.fields[1] != nullptr ? record.fields[1] : "";
    const char* password = record.fields[2] != nullptr ? record.fields[2] : "";
    std::string storedLogin = cfg::Get(cfg::TCP_settings::login);
    std::string storedPassword = cfg::Get(cfg::TCP_settings::password);
    ok = storedLogin == login && storedPassword == password;
    std::fill(storedPassword.begin(), storedPassword.end(), '\0');
    if (ok) ok = server->LogInClient();
  }
  port.SendAnswer(ok ? "$PQRVR,TCP,OK" : "$PQRVR,TCP,FAIL", 1);
  return CGNSSStatusAnswered;
}

// ---- ETH ---------------------------------------------------------------------

// Four octets "%u.%u.%u.%u", each at most 255.
bool ReadAddress(const char* text, uint8_t out[4]) {
  uint32_t address = 0;
  if (text == nullptr || !platform::ParseIpv4(text, &address)) return false;
  platform::Ipv4Octets(address, out);
  return true;
}

bool StoreAddress(const cfg::Key<uint8_t>& key, const uint8_t octets[4]) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (cfg::Set(key, octets[i], 0, i) != CGNSSStatusOk) return false;
  }
  return true;
}

bool EthernetPair(const char* name, const char* value) {
  std::printf("Set ETHERNET Param %s: %s\n", name, value != nullptr ? value : "");
  if (value == nullptr || *value == '\0') return false;
  if (std::strcmp(name, "DHP") == 0) {
    if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0) return false;
    // The listening address follows at the next listen.
    return cfg::Set(cfg::ethernet_component::mode, static_cast<uint8_t>(value[0] - '0')) == CGNSSStatusOk;
  }
  if (std::strcmp(name, "NMS") == 0) return true;
  uint8_t octets[4];
  if (!ReadAddress(value, octets)) return false;
  if (std::strcmp(name, "ADD") == 0) {
    StoreAddress(cfg::ethernet_component::IPaddress, octets);
    return true;
  }
  // The mask, gateway and name servers are kept in the store only: the
  // answer is the store's status.
  if (std::strcmp(name, "MSK") == 0) return StoreAddress(cfg::ethernet_component::network_mask, octets);
  if (std::strcmp(name, "GTW") == 0) return StoreAddress(cfg::ethernet_component::gateway, octets);
  if (std::strcmp(name, "DN1") == 0) return StoreAddress(cfg::ethernet_component::DNS_1_IPaddress, octets);
  if (std::strcmp(name, "DN2") == 0) return StoreAddress(cfg::ethernet_component::DNS_2_IPaddress, octets);
  return false;
}


CommandStatus EthernetPower(const char* state) {
  const bool on = std::strcmp(state, "ON") == 0;
  if (!on && std::strcmp(state, "OFF") != 0) return CGNSSStatusRefused;
  const CGNSSStatus status = cfg::Set(cfg::ethernet_component::power, state);
  CGNSSStream* server = GetStreamByPort(kServerPort);
  if (server == nullptr) return status;
  if (on) {
    if (const std::shared_ptr<CGNSSStreamIO> io = server->Transport()) io->Wake();
  } else {
    server->PostControl(CGNSSServerControlEthernetOff, nullptr);
  }
  return status;
}

}  // namespace

CommandStatus OnCommandTCP(CGNSSPortStream& port, CommandRecord& record) {
  // The login works on port I on every model: a server in secure mode greets
  // every model's client with the UID request.
  if (record.mode == kCommandModeSet && record.fieldCount == 3 && record.fields[0] != nullptr &&
      std::strcmp(record.fields[0], "UID") == 0) {
    return TcpLogin(port, record);
  }
  if (!IsVardine()) return CGNSSStatusRefused;
  if (record.mode == kCommandModeQuery) return record.fieldCount == 0 ? TcpQuery(port) : CGNSSStatusRefused;
  if (record.mode == kCommandModeSet && record.fieldCount >= 3 && record.fields[0] != nullptr &&
      std::strcmp(record.fields[0], "PAR") == 0) {
    return TcpSettings(port, record);
  }
  return CGNSSStatusRefused;
}

CommandStatus OnCommandETH(CGNSSPortStream& /*port*/, CommandRecord& record) {
  if (!IsVardine()) return CGNSSStatusRefused;
  if (record.mode == kCommandModeQuery) return CGNSSStatusFailed;
  if (record.mode != kCommandModeSet || record.fieldCount == 0 || record.fields[0] == nullptr) {
    return CGNSSStatusRefused;
  }
  if (record.fieldCount == 1) return EthernetPower(record.fields[0]);
  if (record.fieldCount <= 15 && std::strcmp(record.fields[0], "PAR") == 0) {
    return ApplyPairs(record, kMaxEthernetPairs, EthernetPair);
  }
  return CGNSSStatusRefused;
}

void RegisterNetworkCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "ETH", OnCommandETH);
  RegisterCommandHandler(kCommandClassProprietary, "TCP", OnCommandTCP);
}
