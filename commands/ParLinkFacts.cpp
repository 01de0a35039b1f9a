// The network facts of the configuration listing: the links of ports E, P
// and Q (NET), the modem of port E (MDM), and port I's Ethernet state and
// data streams (ETH, NET), read from the running link objects and server.
//
// Where the listing's words come from:
//  - link state and connection kind: the link's own (GetLinkState,
//    GetPsdSocket); dialling: the modem link's status block ("4 dialling");
//    automatic dialling: the stored "auto_dial" that the modem link loads;
//  - the modem's status record: connected as above, powered from the phone
//    state, state 2 with level -2 while it dials, otherwise the phone's raw
//    signal strength; network type and model from the module's facts;
//  - Ethernet "connected": port I has its server and the Ethernet link state
//    word is 1; the data streams: the server's entries 1 to 9.
#include <memory>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "commands/ParListing.h"
#include "config/ConfigKeys.h"
#include "net/ClientLink.h"
#include "net/EthernetState.h"
#include "net/GsmLink.h"
#include "net/ServerIO.h"
#include "platform/Registry.h"
#include "platform/Telephony.h"

namespace {

constexpr char kLinkLetters[3] = {'E', 'P', 'Q'};
const CParLinkFacts kNoLink{};

float PhoneSignalRaw() {
  platform::RegistryKey key;
  uint32_t raw = 0;
  if (key.Open(platform::RegistryRoot::kLocalMachine, "System\\State\\Phone") != 0 ||
      key.QueryDword("Signal Strength Raw", &raw) != 0) {
    return 0.0f;
  }
  return static_cast<float>(raw);
}

void ReadModem(CParModemFacts& modem) {
  modem = CParModemFacts{};
  auto* gsm = dynamic_cast<CGNSSConnectionGSM*>(GetConnectionByPort('E'));
  if (gsm == nullptr) return;
  modem.present = true;
  modem.connected = gsm->GetLinkState() != 0;
  modem.powered = gsm->GetPhoneState() != 0;
  if (gsm->StatusBlock().linkStatus == kGsmLinkDialling) {
    modem.state = 2;
    modem.level = -2.0f;
  } else {
    modem.level = PhoneSignalRaw();
  }
  if (!modem.powered) return;
  if (const std::shared_ptr<platform::Telephony> telephony = platform::AcquireTelephony()) {
    const platform::ModemFacts module = telephony->ReadModuleFacts();
    modem.networkType = module.accessTechnology == 2 ? 2u : 0u;
    modem.model = module.model;
  }
}

}  // namespace

const CParLinkFacts& ParLinkOf(const CParListFacts& facts, char letter) {
  for (uint32_t i = 0; i < 3; ++i) {
    if (kLinkLetters[i] == letter) return facts.links[i];
  }
  return kNoLink;
}

const char* ParLinkStateName(const CParLinkFacts& link, uint32_t kind) {
  if (!link.present || link.mode != kind) return "NOT CONNECTED";
  if (link.connected) return "CONNECTED";
  if (link.dialing) return "DIALING";
  if (link.autoDial) return "AUTOMATIC DIAL PROGRAMMED";
  return "NOT CONNECTED";
}

const char* ParModemStatusName(const CParModemFacts& modem) {
  if (modem.connected) return "ONLINE";
  if (!modem.powered) return "OFF";
  if (modem.state == 2) return modem.level == -2.0f ? "DIALING" : "INIT";
  return "ON";
}

void ParReadLinkFacts(CParListFacts& facts) {
  for (uint32_t i = 0; i < 3; ++i) {
    CParLinkFacts& out = facts.links[i];
    out = CParLinkFacts{};
    const uint8_t letter = static_cast<uint8_t>(kLinkLetters[i]);
    CGNSSConnection* link = GetConnectionByPort(letter);
    if (link == nullptr || GetStreamByPort(letter) == nullptr) continue;
    out.present = true;
    out.mode = link->GetPsdSocket();
    out.connected = link->GetLinkState() != 0;
    if (const auto* gsm = dynamic_cast<const CGNSSConnectionGSM*>(link)) {
      out.dialing = gsm->StatusBlock().linkStatus == kGsmLinkDialling;
      out.autoDial = cfg::Get(cfg::csd_mode::auto_dial) == 'Y';
    }
  }
  ReadModem(facts.modem);
  facts.portIStream = false;
  facts.ethernetConnected = false;
  for (CParDataStreamFacts& stream : facts.dataStreams) stream = CParDataStreamFacts{};
  const CGNSSStream* portI = GetStreamByPort('I');
  if (portI == nullptr) return;
  const std::shared_ptr<CGNSSStreamIO> transport = portI->Transport();
  const auto* server = dynamic_cast<const CGNSSStreamIOServer*>(transport.get());
  if (server == nullptr) return;
  facts.portIStream = true;
  facts.ethernetConnected = GetEthernetLinkState() == 1;
  for (uint32_t n = 1; n <= 9; ++n) {
    const CGNSSStreamIOServer::EntryState entry = server->Entry(n);
    facts.dataStreams[n - 1].state = entry.connectionState;
    facts.dataStreams[n - 1].clients = entry.clients;
  }
}
