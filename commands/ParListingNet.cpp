// The configuration listing's sections ETH, RDP, MDM, NET, XDR and OUT.
//
// The network links (the modem of port 'E', the direct-IP and NTRIP links
// of ports 'E', 'P' and 'Q', port 'I' and its data streams) are read once per
// listing into the facts (commands/ParLinkFacts.cpp); the sections print them.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/ParListingSections.h"
#include "config/ConfigKeys.h"

using parlisting::Close;
using parlisting::Lookup;
using parlisting::Open;
using parlisting::ReceiverName;
using parlisting::SubBlock;
using parlisting::kRuleEquals;
using parlisting::kRulePlus;
using parlisting::kRuleTitle;

namespace {

// Indexed by a stored 0/1 value; used for the DHCP mode and a radio's scrambler.
constexpr const char* kOffOn[] = {"OFF", "ON"};
// The position of each name is the stored protocol number, so the order must follow that
// numbering: values 0 to 8 have names.
constexpr const char* kRadioProtocol[] = {"TRANSPARENT", "TRIMTALK",  "DSNP",            "SATEL", "TrimMarkII/IIe",
                                          "TT450S",      "TRIMMARK3", "Transparent FST", "Q-Wave"};
// PDL radios have two FEC states and ADL radios three, and ParFecName picks the table by radio
// type. A stored 2 names "FEC-2" on an ADL radio but lies outside the PDL table.
constexpr const char* kFecPdl[] = {"OFF", "Hamming FEC ON"};
constexpr const char* kFecAdl[] = {"OFF", "FEC-1; FEC-2(SATEL)", "FEC-2"};
// Indexed by the stored RF level. Used for the current power of ADL radios whose model ID is not
// 3.
constexpr const char* kRadioPower[] = {"100mW", "500mW", "1W", "2W", "4W"};
constexpr const char* kBand[] = {"850/1900", "900/1800", "900/1900"};
constexpr const char* kModemProtocol[] = {"CSD", "PSD"};
constexpr const char* kCsdMode[] = {"V.32", "V.110"};
constexpr const char* kIpProtocol[] = {"TCP", "UDP"};
// Entry 0 is empty and is never returned, because ParStreamModeName accepts only 1 and 2.
constexpr const char* kStreamMode[] = {"", "SERVER", "CLIENT"};
constexpr const char* kStreamIpMode[] = {"TCP/IP", "UDP/IP"};
// Port I's TCP/IP mode, looked up by the stored mode number.
constexpr const char* kTcpMode[] = {"OFF", "ON/PROTECTED", "ON/NOT PROTECTED"};
constexpr const char* kNotConnected = "NOT CONNECTED";

}  // namespace

// Each name function passes its table to parlisting::Lookup, so a table's length bounds the values
// that have a name.
const char* ParRadioProtocolName(uint32_t value) { return Lookup(kRadioProtocol, value); }
const char* ParFecName(bool adl, uint32_t value) { return adl ? Lookup(kFecAdl, value) : Lookup(kFecPdl, value); }
const char* ParRadioPowerName(uint32_t value) { return Lookup(kRadioPower, value); }
const char* ParModemBandName(uint32_t value) { return Lookup(kBand, value); }
const char* ParModemProtocolName(uint32_t value) { return Lookup(kModemProtocol, value); }
const char* ParCsdModeName(uint32_t value) { return Lookup(kCsdMode, value); }
const char* ParIpProtocolName(uint32_t value) { return Lookup(kIpProtocol, value); }
// This function does its own range check instead of calling Lookup, so mode 0 does not yield the
// empty first entry. For example, 0 gives kParOutOfTable, 1 gives "SERVER" and 2 gives "CLIENT".
const char* ParStreamModeName(uint32_t value) {
  return value == 1 || value == 2 ? kStreamMode[value] : kParOutOfTable;
}
const char* ParStreamIpModeName(uint32_t value) { return Lookup(kStreamIpMode, value); }

// ---------------------------------------------------------------------------
// ETH

namespace {

void AddressLine(CParListBlock& b, const char* label, const uint8_t bytes[4]) {
  ParListWriteLine(b, 0, "%s%u.%u.%u.%u\r\n", label, bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Reads elements 0 to 3 of instance 0 of a stored address key. The stored IP address and mask come
// from the store this way, while the current IP, gateway and DNS addresses come from the gathered
// facts.
void StoredAddressLine(CParListBlock& b, const char* label, const cfg::Key<uint8_t>& key) {
  uint8_t bytes[4];
  for (uint32_t e = 0; e < 4; ++e) bytes[e] = cfg::Get(key, 0, e);
  AddressLine(b, label, bytes);
}

}  // namespace

// Only model 2 has this section; on any other model it returns before writing anything, not even
// the opening lines.
void ParListEthernet(CParListBlock& b, const CParListFacts& facts) {
  if (facts.model != 2) return;
  namespace mail = cfg::email_info;
  namespace dyn = cfg::dyn_info;
  Open(b, " ETHERNET INFORMATION:        |\r\n");
  ParListWriteLine(b, 0, " ETHERNET PORT                | %s\r\n", cfg::Get(cfg::ethernet_component::power).c_str());
  ParListWriteLine(b, 0, " ETHERNET STATUS              | %s\r\n",
                   facts.portIStream && facts.ethernetConnected ? "CONNECTED" : kNotConnected);
  // The six MAC bytes are printed as lowercase two-digit hex separated by colons.
  ParListWriteLine(b, 0, " MAC ADDRESS                  | %02x:%02x:%02x:%02x:%02x:%02x\r\n", facts.mac[0], facts.mac[1],
                   facts.mac[2], facts.mac[3], facts.mac[4], facts.mac[5]);
  AddressLine(b, " CURRENT IP ADDRESS           | ", facts.ip);
  ParListWriteLine(b, 0, " DHCP MODE                    | %s\r\n", Lookup(kOffOn, facts.dhcp));
  StoredAddressLine(b, " IP ADDRESS                   | ", cfg::ethernet_component::IPaddress);
  StoredAddressLine(b, " SUB NETWORK MASK             | ", cfg::ethernet_component::network_mask);
  AddressLine(b, " GATEWAY IP ADDRESS           | ", facts.gateway);
  AddressLine(b, " DNS1 IP ADDRESS              | ", facts.dns1);
  AddressLine(b, " DNS2 IP ADDRESS              | ", facts.dns2);
  // Any nonzero stored DynDNS mode shows as ON.
  ParListWriteLine(b, 0, " DynDNS                       | %s\r\n", cfg::Get(dyn::mode) != 0 ? "ON" : "OFF");
  ParListWriteLine(b, 0, " DynDNS SYSTEM                | %s\r\n", cfg::Get(dyn::system).c_str());
  ParListWriteLine(b, 0, " DynDNS USERNAME              | %s\r\n", cfg::Get(dyn::username).c_str());
  ParListWriteLine(b, 0, " DynDNS HOSTNAME              | %s\r\n", cfg::Get(dyn::hostname).c_str());
  ParListWriteLine(b, 0, " DynDNS PERIOD                | %u\r\n", static_cast<unsigned>(cfg::Get(dyn::period)));
  ParListWriteLine(b, 0, " TCP/IP MODE (I)              | %s\r\n", Lookup(kTcpMode, cfg::Get(cfg::TCP_settings::mode)));
  ParListWriteLine(b, 0, " TCP/IP PORT                  | %u\r\n", static_cast<unsigned>(cfg::Get(cfg::TCP_settings::port)));
  ParListWriteLine(b, 0, " WEB MODE                     | %s\r\n", cfg::Get(cfg::web_info::web_state).c_str());
  // The web port comes from the gathered facts, not from the store.
  ParListWriteLine(b, 0, " WEB PORT                     | %u\r\n", static_cast<unsigned>(facts.webPort));
  ParListWriteLine(b, 0, " SMTP SERVER                  | %s\r\n", cfg::Get(mail::smtp_name).c_str());
  ParListWriteLine(b, 0, " SMTP PORT                    | %u\r\n", static_cast<unsigned>(cfg::Get(mail::smtp_port)));
  ParListWriteLine(b, 0, " SMTP USERNAME                | %s\r\n", cfg::Get(mail::user_name).c_str());
  // ParMaskSecret hides a set password and shows an empty one as empty, so the secret itself never
  // reaches the listing.
  ParListWriteLine(b, 0, " SMTP PASSWORD                | %s\r\n", ParMaskSecret(cfg::Get(mail::user_password)));
  // The internet port is stored as a single port letter and printed with %c.
  ParListWriteLine(b, 0, " INTERNET PORT USED           | %c\r\n", cfg::Get(mail::IPP_port));
  ParListWriteLine(b, 0, " SENDER                       | %s\r\n", cfg::Get(mail::sender_address).c_str());
  ParListWriteLine(b, 0, " EMAIL ADDRESS                | %s\r\n", cfg::Get(mail::dest_address).c_str());
  ParListWriteLine(b, 0, " EMAIL NOTIFICATION LEVEL     | %u\r\n", static_cast<unsigned>(cfg::Get(mail::level)));
  Close(b);
}

// ---------------------------------------------------------------------------
// RDP

namespace {

// Nothing is printed when the channel table type is NONE or the channel count is zero. Otherwise
// all 49 slots are scanned, whatever the count, and a slot is skipped only when both of its
// frequencies are 0. The label is the slot index, starting at 0. Frequencies are scaled by 1e-6
// with four decimals, so a stored 446012500 prints as 446.0125.
void RadioChannels(CParListBlock& b, uint32_t instance) {
  namespace ch = cfg::channelsTD;
  if (cfg::Is(ch::typeTableTD, "NONE", instance) || cfg::Get(ch::nb_channel, instance) == 0) return;
  for (uint32_t c = 0; c < 49; ++c) {
    const uint32_t rx = cfg::Get(ch::receive_frq, instance, c);
    const uint32_t tx = cfg::Get(ch::transmit_frq, instance, c);
    if (rx == 0 && tx == 0) continue;
    ParListWriteLine(b, 0, " CHANNEL %2u                   | RX:%.4f TX:%.4f\r\n", c, rx * 1e-6, tx * 1e-6);
  }
}

// PDL, KDL and ADL radios get a SENSITIVITY line. The stored codes LOW, MED and HIG become LOWER,
// MEDIUM and HIGH, and any other code shows as OFF. Scrambler, FEC and modulation follow only for
// PDL and ADL, and the power line only for ADL.
void RadioModemLines(CParListBlock& b, const std::string& type, uint32_t instance) {
  namespace td = cfg::configTD;
  const bool pdl = type == "PDL";
  const bool adl = type == "ADL";
  if (type == "PDL" || type == "KDL" || type == "ADL") {
    const std::string s = cfg::Get(td::sensitivity, instance);
    ParListWriteLine(b, 0, " SENSITIVITY                  | %s\r\n",
                     s == "LOW" ? "LOWER" : s == "MED" ? "MEDIUM" : s == "HIG" ? "HIGH" : "OFF");
  }
  if (!pdl && !adl) return;
  ParListWriteLine(b, 0, " SCRAMBLER                    | %s\r\n", Lookup(kOffOn, cfg::Get(td::scrambler, instance)));
  ParListWriteLine(b, 0, " FEC                          | %s\r\n", ParFecName(adl, cfg::Get(td::FEC, instance)));
  ParListWriteLine(b, 0, " MODULATION                   | %s\r\n", cfg::Get(td::modulation, instance).c_str());
  if (!adl) return;
  const uint32_t level = cfg::Get(td::RF_level, instance);
  // Model ID 3 reads the power in watts from the advancedPower table at the RF level's element.
  // Other models name the level through kRadioPower.
  if (cfg::Get(td::modelID, instance) == 3) {
    ParListWriteLine(b, 0, " CURRENT POWER                | %dW\r\n",
                     static_cast<int>(cfg::Get(cfg::advancedPower::power, instance, level)));
  } else {
    ParListWriteLine(b, 0, " CURRENT POWER                | %s\r\n", ParRadioPowerName(level));
  }
}

}  // namespace

// The internal radio is instance 2 of the radio configuration. External radios are instances 0, 1
// and 3.
void ParListRadio(CParListBlock& b, const CParListFacts& facts) {
  namespace td = cfg::configTD;
  Open(b, " INTERNAL RADIO:              |\r\n");
  constexpr uint32_t kInternal = 2;
  const std::string type = cfg::Get(cfg::typeTD::typeTD, kInternal);
  ParListWriteLine(b, 0, " TYPE                         | %s\r\n", type.c_str());
  // The power state bits add suffixes after ON or OFF. A powered radio with state 3 prints "ON
  // Internal External".
  ParListWriteLine(b, 0, " POWER                        | %s%s%s\r\n", facts.radioPowered ? "ON" : "OFF",
                   (facts.radioPowerState & 1u) != 0 ? " Internal" : "",
                   (facts.radioPowerState & 2u) != 0 ? " External" : "");
  ParListWriteLine(b, 0, " POWER MODE                   | %s\r\n",
                   cfg::Is(td::power, "AUT", kInternal) ? "AUTOMATIC" : "MANUAL");
  // Channel, protocol and modem details appear only for a known radio type whose validity flag is
  // set. Otherwise the section stops at the power mode.
  if (type != "NONE" && type != "UNKNOWN" && cfg::Get(td::validity, kInternal) != 0) {
    ParListWriteLine(b, 0, " CHANNEL                      | %u\r\n", static_cast<unsigned>(cfg::Get(td::channel, kInternal)));
    if (type == "PDL" || type == "KDL" || type == "ADL") {
      ParListWriteLine(b, 0, " PROTOCOL                     | %s\r\n", ParRadioProtocolName(cfg::Get(td::protocolTD, kInternal)));
      ParListWriteLine(b, 0, " AIR LINK SPEED (bds)         | %u\r\n", static_cast<unsigned>(cfg::Get(td::linkspeed, kInternal)));
    }
    RadioModemLines(b, type, kInternal);
    RadioChannels(b, kInternal);
  }
  // The instance becomes the port letter as 'A' + instance, so instances 0, 1 and 3 show as ports
  // A, B and D. Instance 2 is the internal radio and is not repeated here.
  for (const uint32_t instance : {0u, 1u, 3u}) {
    const std::string external = cfg::Get(cfg::typeTD::typeTD, instance);
    if (external == "NONE") continue;
    SubBlock(b, " EXTERNAL RADIO:              |\r\n");
    ParListWriteLine(b, 0, " PORT                         | %c\r\n", static_cast<char>('A' + instance));
    ParListWriteLine(b, 0, " TYPE                         | %s\r\n", external.c_str());
    // An external radio without validity shows only its port and type. The loop still reaches
    // Close after the last instance.
    if (cfg::Get(td::validity, instance) == 0) continue;
    ParListWriteLine(b, 0, " CHANNEL                      | %u\r\n", static_cast<unsigned>(cfg::Get(td::channel, instance)));
    // LFE and LFA radios have no protocol or air link speed lines, and LFA has no channel table
    // either.
    if (external != "LFE" && external != "LFA") {
      ParListWriteLine(b, 0, " PROTOCOL                     | %s\r\n", ParRadioProtocolName(cfg::Get(td::protocolTD, instance)));
      ParListWriteLine(b, 0, " AIR LINK SPEED (bds)         | %u\r\n", static_cast<unsigned>(cfg::Get(td::linkspeed, instance)));
    }
    RadioModemLines(b, external, instance);
    if (external != "LFA") RadioChannels(b, instance);
  }
  Close(b);
}

// ---------------------------------------------------------------------------
// MDM

void ParListModem(CParListBlock& b, const CParListFacts& facts) {
  namespace gsm = cfg::gsm_param;
  namespace csd = cfg::csd_mode;
  Open(b, " MODEM:                       |\r\n");
  const CParModemFacts& modem = facts.modem;
  // Without a modem on port E the section holds a single STATUS NONE line.
  if (!modem.present) {
    ParListWriteLine(b, 0, " STATUS                       | NONE\r\n");
    Close(b);
    return;
  }
  ParListWriteLine(b, 0, " STATUS                       | %s\r\n", ParModemStatusName(modem));
  // A stored power mode of AUT shows as AUTOMATIC; any other value shows as MANUAL.
  ParListWriteLine(b, 0, " POWER MODE                   | %s\r\n", cfg::Is(gsm::power_mode, "AUT") ? "AUTOMATIC" : "MANUAL");
  ParListWriteLine(b, 0, " PIN CODE                     | %s\r\n", ParMaskSecret(cfg::Get(gsm::pin_code)));
  const std::string network = cfg::Get(gsm::network);
  ParListWriteLine(b, 0, " NETWORK                      | %s\r\n", network.c_str());
  ParListWriteLine(b, 0, " BAND                         | %s\r\n", ParModemBandName(cfg::Get(gsm::band)));
  ParListWriteLine(b, 0, " PROTOCOL                     | %s\r\n", ParModemProtocolName(cfg::Get(gsm::protocol)));
  ParListWriteLine(b, 0, " CSD MODE                     | %s\r\n", ParCsdModeName(cfg::Get(gsm::csd_mode)));
  ParListWriteLine(b, 0, " APN                          | %s\r\n", cfg::Get(gsm::apn).c_str());
  ParListWriteLine(b, 0, " APN LOGIN                    | %s\r\n", cfg::Get(gsm::login).c_str());
  ParListWriteLine(b, 0, " APN PASSWORD                 | %s\r\n", ParMaskSecret(cfg::Get(gsm::password)));
  ParListWriteLine(b, 0, " IP PROTOCOL                  | %s\r\n", ParIpProtocolName(cfg::Get(gsm::type)));
  ParListWriteLine(b, 0, " PHONE NUMBER                 | %s\r\n", cfg::Get(csd::phone_number).c_str());
  // Only the stored character 'Y' counts as YES.
  ParListWriteLine(b, 0, " AUTO-CONNECT                 | %s\r\n", cfg::Get(csd::auto_dial) == 'Y' ? "YES" : "NO");
  ParListWriteLine(b, 0, " MAX REDIAL                   | %u\r\n", static_cast<unsigned>(cfg::Get(csd::number_of_redial)));
  // The level is rounded to a whole number. It reads -2 while the modem is dialling.
  ParListWriteLine(b, 0, " LEVEL                        | %.0f\r\n", static_cast<double>(modem.level));
  ParListWriteLine(b, 0, " WATCHDOG TIMEOUT (minutes)   | %u\r\n",
                   static_cast<unsigned>(cfg::Get(cfg::modem_watchdog::modem_timeout)));
  // Only two module identifiers have display names. Any other identifier prints an empty model.
  ParListWriteLine(b, 0, " MODEL                        | %s\r\n",
                   modem.model == "Q2687H" ? "Q2687" : modem.model == "Q26EX001" ? "Q26 Extreme" : "");
  // This second NETWORK line shows the active generation only on an 800 board set to AUT, where
  // networkType 2 means 3G. Every other case prints a fixed 2G.
  if (facts.board800 && network == "AUT") {
    ParListWriteLine(b, 0, " NETWORK                      | Automatic(%s)\r\n", modem.networkType == 2 ? "3G" : "2G");
  } else {
    ParListWriteLine(b, 0, " NETWORK                      | 2G\r\n");
  }
  Close(b);
}

// ---------------------------------------------------------------------------
// NET

namespace {

// The state after an enabled data stream's "ON".
void DataStreamState(char* out, size_t size, const CParListFacts& facts, uint32_t mode,
                     const CParDataStreamFacts& stream) {
  if (facts.portIStream && mode == 1) {
    std::snprintf(out, size, " - CONNECTED (%u)", static_cast<unsigned>(stream.clients));
    return;
  }
  static constexpr const char* kClientState[] = {" - NOT CONNECTED", " - INIT", " - IN PROGRESS", " - CONNECTED"};
  const uint32_t state = facts.portIStream && mode == 2 && stream.state <= 3 ? stream.state : 0u;
  std::snprintf(out, size, "%s", kClientState[state]);
}

}  // namespace

void ParListNetwork(CParListBlock& b, const CParListFacts& facts) {
  namespace psd = cfg::psd_mode;
  // Model 2 lists three direct-IP and NTRIP instances; other models list one.
  const uint32_t instances = facts.model == 2 ? 3u : 1u;
  // Chooses a title by port letter. Any letter other than E or P gets the Q title.
  const auto title = [](char port, const char* e, const char* p, const char* q) {
    return port == 'E' ? e : port == 'P' ? p : q;
  };
  for (uint32_t i = 0; i < instances; ++i) {
    // Each instance's stored port letter picks both its title and the link facts through
    // ParLinkOf. A letter other than E, P or Q gets ParLinkOf's linkless facts.
    const char port = cfg::Get(psd::ipp_port, i);
    // Only the first block opens with the equals rule; later blocks are separated by plus rules.
    ParListWriteLine(b, 0, "%s", i == 0 ? kRuleEquals : kRulePlus);
    ParListWriteLine(b, 0, "%s",
                     title(port, " DIRECT IP - MODEM (E):       |\r\n", " DIRECT IP - ETHERNET (P):    |\r\n",
                           " DIRECT IP - ETHERNET (Q):    |\r\n"));
    ParListWriteLine(b, 0, "%s", kRuleTitle);
    // Connection kind 1 is direct IP here; the NTRIP loop below asks with kind 2.
    ParListWriteLine(b, 0, " STATUS                       | %s\r\n", ParLinkStateName(ParLinkOf(facts, port), 1));
    ParListWriteLine(b, 0, " ADDRESS                      | %s\r\n", cfg::Get(psd::dip_address, i).c_str());
    ParListWriteLine(b, 0, " PORT                         | %u\r\n", static_cast<unsigned>(cfg::Get(psd::dip_port, i)));
    ParListWriteLine(b, 0, " LOGIN                        | %s\r\n", cfg::Get(psd::dip_login, i).c_str());
    ParListWriteLine(b, 0, " PASSWORD                     | %s\r\n", ParMaskSecret(cfg::Get(psd::dip_password, i)));
  }
  for (uint32_t i = 0; i < instances; ++i) {
    const char port = cfg::Get(psd::ipp_port, i);
    ParListWriteLine(b, 0, "%s", kRulePlus);
    ParListWriteLine(b, 0, "%s",
                     title(port, " NTRIP - MODEM (E):           |\r\n", " NTRIP - ETHERNET (P):        |\r\n",
                           " NTRIP - ETHERNET (Q):        |\r\n"));
    ParListWriteLine(b, 0, "%s", kRuleTitle);
    ParListWriteLine(b, 0, " STATUS                       | %s\r\n", ParLinkStateName(ParLinkOf(facts, port), 2));
    ParListWriteLine(b, 0, " ADDRESS                      | %s\r\n", cfg::Get(psd::ip_address, i).c_str());
    ParListWriteLine(b, 0, " PORT                         | %u\r\n", static_cast<unsigned>(cfg::Get(psd::port, i)));
    ParListWriteLine(b, 0, " LOGIN                        | %s\r\n", cfg::Get(psd::login, i).c_str());
    ParListWriteLine(b, 0, " PASSWORD                     | %s\r\n", ParMaskSecret(cfg::Get(psd::password, i)));
    // Any nonzero stored NTRIP type shows as SERVER.
    ParListWriteLine(b, 0, " MODE                         | %s\r\n", cfg::Get(psd::type, i) != 0 ? "SERVER" : "CLIENT");
    ParListWriteLine(b, 0, " MOUNT POINT                  | %s\r\n", cfg::Get(psd::mountpoint, i).c_str());
  }
  // Data streaming exists only on model 2. Streams I1 to I9 are stored at indices 0 to 8.
  if (facts.model == 2) {
    namespace ds = cfg::data_streaming;
    SubBlock(b, " DATA STREAMING:              |\r\n");
    for (uint32_t n = 1; n <= 9; ++n) {
      const std::string enable = cfg::Get(ds::enable, n - 1);
      const uint32_t mode = cfg::Get(ds::mode, n - 1);
      // 48 bytes hold the longest state text, " - CONNECTED (255)". The buffer stays empty unless
      // the stream is enabled.
      char state[48] = "";
      // The state is appended only when the enable text is exactly "ON", so a disabled stream
      // shows its enable text alone.
      if (enable == "ON") DataStreamState(state, sizeof state, facts, mode, facts.dataStreams[n - 1]);
      ParListWriteLine(b, 0, " I%u STATUS                    | %s%s\r\n", n, enable.c_str(), state);
      char tail[128];
      // A server (mode 1) shows only its port, while other modes show host:port. Server mode on
      // TCP with port 5000 prints "SERVER - TCP/IP  - 5000", with a double space, because the tail
      // begins with a space.
      if (mode == 1) {
        std::snprintf(tail, sizeof tail, " - %u", static_cast<unsigned>(cfg::Get(ds::port, n - 1)));
      } else {
        std::snprintf(tail, sizeof tail, " - %s:%u", cfg::Get(ds::host, n - 1).c_str(),
                      static_cast<unsigned>(cfg::Get(ds::port, n - 1)));
      }
      ParListWriteLine(b, 0, " I%u CONNECTION TYPE           | %s - %s %s\r\n", n, ParStreamModeName(mode),
                       ParStreamIpModeName(cfg::Get(ds::IP_mode, n - 1)), tail);
    }
  }
  Close(b);
}

// ---------------------------------------------------------------------------
// XDR

void ParListSensors(CParListBlock& b, const CParListFacts& facts) {
  namespace s = cfg::sensor;
  Open(b, " METEOROLOGICAL UNIT:         |\r\n");
  // Model 1 has one element per unit and other models three. Instance 0 is the meteorological unit
  // and instance 1 the tiltmeter.
  const uint32_t elements = facts.model == 1 ? 1u : 3u;
  for (uint32_t instance = 0; instance < 2; ++instance) {
    if (instance == 1) SubBlock(b, " TILTMETER:                   |\r\n");
    for (uint32_t e = 0; e < elements; ++e) {
      // Each element's lines are labelled with its stored port character.
      const char port = cfg::Get(s::port, instance, e);
      ParListWriteLine(b, 0, " %c: STATUS                    | %s\r\n", port, cfg::Get(s::power, instance, e).c_str());
      ParListWriteLine(b, 0, " %c: INITIALIZATION STRING     | %s\r\n", port, cfg::Get(s::init, instance, e).c_str());
      ParListWriteLine(b, 0, " %c: TRIGGER COMMAND           | %s\r\n", port, cfg::Get(s::trigger, instance, e).c_str());
      ParListWriteLine(b, 0, " %c: INTERVAL (s)              | %u\r\n", port, cfg::Get(s::interval, instance, e));
    }
  }
  Close(b);
}

// ---------------------------------------------------------------------------
// OUT

namespace {

// Whether the model lists the row of port `letter` (a digit: a data stream).
bool ListsPort(uint32_t model, char letter, bool rawTable) {
  // Digits 1 to 9 are data stream rows and appear only on model 2. Model 1 hides B, D, E, F, I, P,
  // Q and S. Since strchr also finds the terminator, a zero letter is hidden there too. Model 3
  // hides D and R; model 2 hides D, S, and E in the RAW table. Other models list every row.
  if (letter >= '1' && letter <= '9') return model == 2;
  switch (model) {
    case 1: return std::strchr("BDEFIPQS", letter) == nullptr;
    case 3: return letter != 'D' && letter != 'R';
    case 2: return letter != 'D' && letter != 'S' && !(rawTable && letter == 'E');
    default: return true;
  }
}

// Both forms are five characters wide, " I3: " or " A:  ", so each row lines up under headers that
// start with five spaces.
std::string RowHead(char letter) {
  char text[16];
  if (letter >= '1' && letter <= '9') {
    std::snprintf(text, sizeof text, " I%c: ", letter);
  } else {
    std::snprintf(text, sizeof text, " %c:  ", letter);
  }
  return text;
}

// An enable text of exactly "ON" counts as enabled; any other text is passed on for ParPeriodText
// to show. alwaysOn marks the XDR column.
template <class Enable, class Rate>
std::string Period(const Enable& enable, const Rate& rate, uint32_t instance, uint32_t e, bool alwaysOn) {
  const std::string text = cfg::Get(enable, instance, e);
  return ParPeriodText(text == "ON", text, cfg::Get(rate, instance, e), alwaysOn);
}

template <class Enable>
std::string EnableText(const Enable& enable, uint32_t instance, uint32_t e) {
  char text[16];
  std::snprintf(text, sizeof text, "%-3s ", cfg::Get(enable, instance, e).c_str());
  return text;
}

// The instances of a raw or KELP table: periods from `first` to `lastPeriod`,
// then enable texts up to `last`.
struct TableColumns {
  // A RAW table with {0, 2, 10} prints instances 0 to 2 (MPC, DPC, PBN) as periods and 3 to 10 as
  // enable texts, 11 columns in all. A KLP table with {1, 2, 7} prints 1 and 2 as periods and 3 to
  // 7 as enable texts, 7 columns, so instance 0 is not shown.
  uint32_t first, lastPeriod, last;
};

// The RAW or KLP table: its rows (20 port elements) and the empty line after.
template <class Ident, class Enable, class Rate>
void RawOrKelpTable(CParListBlock& b, uint32_t model, const char* title, const char* header, const Ident& ident,
                    const Enable& enable, const Rate& rate, TableColumns columns, bool rawTable) {
  ParListWriteLine(b, 0, "%s", title);
  ParListWriteLine(b, 0, "%s", header);
  // The table scans the 20 port elements of instance 0 of the ident key. Each element's stored
  // letter names its row.
  for (uint32_t e = 0; e < 20; ++e) {
    const char letter = cfg::Get(ident, 0, e);
    if (!ListsPort(model, letter, rawTable)) continue;
    std::string row = RowHead(letter);
    for (uint32_t i = columns.first; i <= columns.lastPeriod; ++i) row += Period(enable, rate, i, e, false);
    for (uint32_t i = columns.lastPeriod + 1; i <= columns.last; ++i) row += EnableText(enable, i, e);
    ParListWriteLine(b, 0, "%s\r\n", row.c_str());
  }
  ParListWriteLine(b, 0, "\r\n");
}

}  // namespace

void ParListOutputs(CParListBlock& b, const CParListFacts& facts) {
  Open(b, " OUTPUT INFORMATION           |\r\n");
  const uint32_t model = facts.model;
  namespace raw = cfg::raw_output_message;
  namespace klp = cfg::kelp_output_message;
  // Only the RAW table passes rawTable true, so model 2 hides port E in RAW but keeps it in the
  // other tables.
  RawOrKelpTable(b, model, " RAW:\r\n", "     MPC DPC PBN SNV SNG SNW SAL SAG SAW ION SBD\r\n", raw::ident_port,
                 raw::enable, raw::outputRate, {0, 2, 10}, true);
  RawOrKelpTable(b, model, " KLP:\r\n", "     MES PVT ATR NAV DAT EVT RNX\r\n", klp::ident_port, klp::enable,
                 klp::outputRate, {1, 2, 7}, false);
  namespace nme = cfg::outputNMEAMsg;
  ParListWriteLine(b, 0, " NME:\r\n");
  ParListWriteLine(b, 0, "     ALM DTM GGA GLL GNS GRS GSA GST GSV HDT RMC VTG XDR ZDA\r\n");
  // The NMEA table scans 23 port elements. Instances 0 to 13 follow the header order, so instance
  // 12 is XDR, which is passed as always on.
  for (uint32_t e = 0; e < 23; ++e) {
    const char letter = cfg::Get(nme::ident_port, 0, e);
    if (!ListsPort(model, letter, false)) continue;
    std::string row = RowHead(letter);
    for (uint32_t i = 0; i <= 13; ++i) row += Period(nme::enable, nme::outputRate, i, e, i == 12);
    ParListWriteLine(b, 0, "%s\r\n", row.c_str());
  }
  ParListWriteLine(b, 0, "\r\n");
  // Model 2 has one more column, TTT.
  ParListWriteLine(b, 0, model == 2 ? "     ATT CRT DCR DDS DPO POS RRE SAT SGA SGL SGP VEC LTN PTT TTT\r\n"
                                    : "     ATT CRT DCR DDS DPO POS RRE SAT SGA SGL SGP VEC LTN PTT\r\n");
  // These 13 NMEA instances give the ATT to LTN columns in header order. PTT and TTT come after
  // them from event message instances 0 and 1.
  static constexpr uint32_t kProprietary[] = {15, 16, 17, 18, 19, 22, 23, 24, 25, 26, 27, 28, 31};
  for (uint32_t e = 0; e < 23; ++e) {
    const char letter = cfg::Get(nme::ident_port, 0, e);
    if (!ListsPort(model, letter, false)) continue;
    std::string row = RowHead(letter);
    for (const uint32_t i : kProprietary) row += Period(nme::enable, nme::outputRate, i, e, false);
    row += EnableText(cfg::outputEVENTMsg::enable, 0, e);
    // TTT is added only on model 2, matching its header.
    if (model == 2) row += EnableText(cfg::outputEVENTMsg::enable, 1, e);
    ParListWriteLine(b, 0, "%s\r\n", row.c_str());
  }
  Close(b);
}
