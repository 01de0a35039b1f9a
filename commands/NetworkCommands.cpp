// ETH, TCP, TEST, NTR, DIP and DDN.
#include "commands/NetworkCommands.h"
#include "commands/WorkStarts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "IO/command/CommandRecord.h"
#include "IO/command/Dispatch.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/Receiver.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "config/SecretText.h"
#include "config/WriteBatch.h"
#include "config/XData.h"
#include "net/ClientLink.h"
#include "net/GsmTask.h"
#include "net/ServerIO.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Wait.h"
#include "platform/Socket.h"

using gnsscmd::ReadNumber;

namespace {

constexpr uint8_t kServerPort = 'I';
constexpr size_t kMaxNetworkPairs = 4;
constexpr size_t kMaxEthernetPairs = 7;

bool IsVardine() { return config::ReceiverModelCode() == kModelVardine; }

// Port I's server transport, or null.
std::shared_ptr<CGNSSStreamIOServer> ServerTransport() {
  CGNSSStream* stream = GetStreamByPort(kServerPort);
  if (stream == nullptr) return nullptr;
  return std::dynamic_pointer_cast<CGNSSStreamIOServer>(stream->Transport());
}


// A decimal number as "%d" reads it (leading digits); false when none.

// Gathers one name/value pair's writes and the notices that follow them;
// false when the pair is refused.
using PairGatherer = bool (*)(const char* name, const char* value, cfg::WriteBatch& batch);

// The name/value pairs after "PAR", at most `most`, in order; an absent name
// is no pair, and `firstRequired` refuses an absent first name (6). Every
// pair is checked before anything is stored: 6 with nothing changed when any
// pair is refused, else every pair's writes are made, then its notices, and 0.
CommandStatus ApplyPairs(const CommandRecord& record, size_t most, bool firstRequired, PairGatherer gather) {
  if (firstRequired && (record.fieldCount < 2 || record.fields[1] == nullptr)) return CGNSSStatusRefused;
  cfg::WriteBatch batch;
  bool failed = false;
  for (size_t pair = 0; pair < most; ++pair) {
    const size_t at = 1 + 2 * pair;
    if (at >= record.fieldCount || record.fields[at] == nullptr) continue;
    if (!gather(record.fields[at], at + 1 < record.fieldCount ? record.fields[at + 1] : nullptr, batch)) failed = true;
  }
  if (failed || batch.Refused()) return CGNSSStatusRefused;
  return batch.Commit() == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

}  // namespace

bool IsLoggedInPort(const CGNSSPortStream& port) {
  if (port.Letter() != kServerPort) return false;
  const std::shared_ptr<CGNSSStreamIOServer> server = ServerTransport();
  return server != nullptr && server->TcpMode() == kTcpModeSecure && server->ClientLoggedIn();
}

namespace {

// ---- TCP ---------------------------------------------------------------------

CommandStatus TcpQuery(CGNSSPortStream& port) {
  const std::string login = cfg::Get(cfg::TCP_settings::login);
  const std::string password = cfg::Get(cfg::TCP_settings::password);
  const std::shared_ptr<CGNSSStreamIOServer> server = ServerTransport();
  // The receiver's current address, from its cache; without a receiver, the
  // address port I listens on.
  uint8_t o[4];
  if (const CGNSSFactoryCache* cache = FactoryCache()) {
    cache->GetIpAddress(o);
  } else {
    platform::Ipv4Octets(server != nullptr ? server->CurrentAddress() : 0xFFFFFFFF, o);
  }
  char text[200];
  std::snprintf(text, sizeof text, "$PQRVR,TCP,MOD=%d,LGN=%s,PWD=%s,ADD=%u.%u.%u.%u,PRT=%d",
                static_cast<int>(cfg::Get(cfg::TCP_settings::mode)), login.c_str(),
                ShownSecret(password, IsLoggedInPort(port)), o[0], o[1], o[2], o[3],
                static_cast<int>(cfg::Get(cfg::TCP_settings::port)));
  port.SendAnswer(text, 1);
  return CGNSSStatusOk;
}

bool TcpPair(const char* name, const char* value, cfg::WriteBatch& batch) {
  if (name == nullptr) return false;
  long number = 0;
  if (std::strcmp(name, "MOD") == 0) {
    if (!ReadNumber(value, &number) || number < 0 || number > 0xFF) return false;
    if (batch.Set(cfg::TCP_settings::mode, static_cast<uint8_t>(number)) != CGNSSStatusOk) return false;
    // Once stored, the server applies the mode at once.
    batch.Then([mode = static_cast<uint32_t>(number)] {
      if (CGNSSStream* server = GetStreamByPort(kServerPort)) server->PostControl(CGNSSServerControlMode, &mode);
      std::printf("TCP,PAR,MOD,%d %d %s\n", static_cast<int>(mode), 0, "OK");
    });
    return true;
  }
  if (std::strcmp(name, "LGN") == 0 || std::strcmp(name, "PWD") == 0) {
    if (value == nullptr || *value == '\0') return false;
    if (name[0] == 'P' && IsMaskedSecret(value)) return true;  // the stored password stays
    const auto& key = name[0] == 'L' ? cfg::TCP_settings::login : cfg::TCP_settings::password;
    return batch.Set(key, value) == CGNSSStatusOk;
  }
  if (std::strcmp(name, "PRT") == 0) {
    if (!ReadNumber(value, &number) || number < 0 || number > 0xFFFF) return false;
    if (batch.Set(cfg::TCP_settings::port, static_cast<uint16_t>(number)) != CGNSSStatusOk) return false;
    batch.Then([tcpPort = static_cast<uint32_t>(number)] {
      if (CGNSSStream* server = GetStreamByPort(kServerPort)) server->PostControl(CGNSSServerControlPort, &tcpPort);
    });
    return true;
  }
  return false;
}

CommandStatus TcpSettings(const CGNSSPortStream& port, const CommandRecord& record) {
  // A client cannot change the server's login or port from its own connection.
  if (port.Letter() == kServerPort) return CGNSSStatusRefused;
  return ApplyPairs(record, kMaxNetworkPairs, true, TcpPair);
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

void StoreAddress(cfg::WriteBatch& batch, const cfg::Key<uint8_t>& key, const uint8_t octets[4]) {
  for (uint32_t i = 0; i < 4; ++i) (void)batch.Set(key, octets[i], 0, i);
}

// The receiver's cached address becomes unknown until port I listens again.
void ForgetCurrentAddress() {
  if (CGNSSFactoryCache* cache = FactoryCache()) cache->SetIpAddress(nullptr);
}

// The gateway and name servers are kept in the configuration store, which
// stands in for the device's non-volatile data block: once stored, the
// receiver's cache takes them.
void StoreCachedAddress(cfg::WriteBatch& batch, const cfg::Key<uint8_t>& key, const uint8_t octets[4],
                        void (CGNSSFactoryCache::*set)(const uint8_t*)) {
  StoreAddress(batch, key, octets);
  batch.Then([set, copy = std::array<uint8_t, 4>{octets[0], octets[1], octets[2], octets[3]}] {
    if (CGNSSFactoryCache* cache = FactoryCache()) (cache->*set)(copy.data());
  });
}

bool EthernetPair(const char* name, const char* value, cfg::WriteBatch& batch) {
  std::printf("Set ETHERNET Param %s: %s\n", name, value != nullptr ? value : "");
  if (value == nullptr || *value == '\0') return false;
  if (std::strcmp(name, "DHP") == 0) {
    if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0) return false;
    // The listening address follows at the next listen.
    const uint8_t mode = static_cast<uint8_t>(value[0] - '0');
    if (batch.Set(cfg::ethernet_component::mode, mode) != CGNSSStatusOk) return false;
    batch.Then([mode] {
      if (CGNSSFactoryCache* cache = FactoryCache()) cache->SetDhcpMode(mode);
      ForgetCurrentAddress();
    });
    return true;
  }
  if (std::strcmp(name, "NMS") == 0) return true;
  uint8_t octets[4];
  if (!ReadAddress(value, octets)) return false;
  if (std::strcmp(name, "ADD") == 0) {
    StoreAddress(batch, cfg::ethernet_component::IPaddress, octets);
    batch.Then([] {
      if (cfg::Get(cfg::ethernet_component::mode) == 0) ForgetCurrentAddress();
    });
    return true;
  }
  if (std::strcmp(name, "MSK") == 0) {
    StoreAddress(batch, cfg::ethernet_component::network_mask, octets);
    return true;
  }
  if (std::strcmp(name, "GTW") == 0) {
    StoreCachedAddress(batch, cfg::ethernet_component::gateway, octets, &CGNSSFactoryCache::SetGatewayAddress);
    return true;
  }
  if (std::strcmp(name, "DN1") == 0) {
    StoreCachedAddress(batch, cfg::ethernet_component::DNS_1_IPaddress, octets, &CGNSSFactoryCache::SetDns1Address);
    return true;
  }
  if (std::strcmp(name, "DN2") == 0) {
    StoreCachedAddress(batch, cfg::ethernet_component::DNS_2_IPaddress, octets, &CGNSSFactoryCache::SetDns2Address);
    return true;
  }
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


// ---- NTR ---------------------------------------------------------------------

constexpr uint32_t kAlarmEthInDip = 79;
constexpr uint32_t kAlarmEthInNtrip = 80;
constexpr uint32_t kAlarmGsmInDip = 40;
constexpr uint32_t kAlarmGsmInNtrip = 41;
constexpr uint32_t kAlarmGsmInFtp = 208;
constexpr size_t kTablePiece = 1000;
constexpr uint32_t kTablePiecePauseMs = 500;  // after each piece of a table longer than one
constexpr uint32_t kTableSettleMs = 50;       // before the table and after it

bool IsLinkLetter(char c) { return c == 'E' || c == 'P' || c == 'Q'; }

// The link port check: E, P or Q with a stream.
bool LinkPortOk(uint8_t letter) { return IsLinkLetter(static_cast<char>(letter)) && GetStreamByPort(letter) != nullptr; }

// A one-letter port field, or the stored last port ('N' counts as E).
uint8_t PortField(const char* field, const cfg::Key<char>& last) {
  if (field != nullptr && field[0] != '\0') return field[1] == '\0' ? static_cast<uint8_t>(field[0]) : 0;
  const char stored = cfg::Get(last);
  return static_cast<uint8_t>(stored == 'N' || stored == '\0' ? 'E' : stored);
}

// The busy test: the link's mode when it is connected, else 0. Port E is
// tested only when it runs packet data, which it never does before the modem
// exists.
uint32_t BusyMode(uint8_t letter) {
  CGNSSConnection* link = GetConnectionByPort(letter);
  if (link == nullptr || link->IsPSD() == 0 || link->GetLinkState() == 0) return kLinkModeNone;
  return link->GetPsdSocket();
}

// The mode test of the OFF forms: the link mode alone.
uint32_t LinkMode(uint8_t letter) {
  CGNSSConnection* link = GetConnectionByPort(letter);
  if (link == nullptr || link->IsPSD() == 0) return kLinkModeNone;
  return link->GetPsdSocket();
}

// A request to the Gsm task: {code, link port, asking port}. A request that
// replaces the link's use (a mount point, a direct-IP peer) or switches it
// off (`supersedes`) first ends the work of the link asked before it, in
// flight or still queued (a connect, a source table, a login): the Gsm task,
// held by a connect, reads it at once.
CommandStatus PostLinkMail(uint32_t code, uint8_t link, uint8_t asking, bool supersedes) {
  if (GetMailBox(kGsmMailBoxId) == nullptr) return CGNSSStatusFailed;
  const runtime::cGeneration generation = supersedes ? runtime::Supersede(LinkOwner(link)) : 0;
  return PostLinkRequest(code, link, asking, generation) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusFailed;
}

}  // namespace

CommandStatus PostGsmAfterAck(CGNSSPortStream& port, uint32_t code, uint8_t link, const char* failAnswer,
                              bool supersedes) {
  if (port.AnswerWanted() != 1) return PostLinkMail(code, link, port.Letter(), supersedes);
  if (GetMailBox(kGsmMailBoxId) == nullptr) return CGNSSStatusFailed;
  // The work it replaces ends before the ACK; the ACK goes out before the
  // Gsm task can answer the request's result.
  const runtime::cGeneration generation = supersedes ? runtime::Supersede(LinkOwner(link)) : 0;
  port.SendAnswer("$PQRVR,ACK", 1);
  if (PostLinkRequest(code, link, port.Letter(), generation) != CGNSSStatusOk) port.SendAnswer(failAnswer, 1);
  return CGNSSStatusAnswered;
}

namespace {

const cfg::Key<uint8_t>& LastNetworkType(uint8_t letter) {
  return letter == 'Q' ? cfg::net_save::last_network_type_Q : cfg::net_save::last_network_type_E_P;
}

bool IsGsmPort(uint8_t letter) {
  CGNSSStream* stream = GetStreamByPort(letter);
  return stream != nullptr && stream->CurrentPortType() == kPortTypeGsm;
}

CommandStatus NtrLoad(CGNSSPortStream& port, const char* field) {
  const uint8_t letter = PortField(field, cfg::net_save::last_ntr_par_port);
  if (!LinkPortOk(letter)) return CGNSSStatusRefusedNoAlarm;
  const bool gsm = letter == 'E';
  switch (BusyMode(letter)) {
    case kLinkModeDip: runtime::RaiseAlarm(gsm ? kAlarmGsmInDip : kAlarmEthInDip, 0); return CGNSSStatusRefusedNoAlarm;
    case kLinkModeNtrip:
      runtime::RaiseAlarm(gsm ? kAlarmGsmInNtrip : kAlarmEthInNtrip, 0);
      return CGNSSStatusRefusedNoAlarm;
    case kLinkModeFtp:
      if (gsm) runtime::RaiseAlarm(kAlarmGsmInFtp, 0);
      return CGNSSStatusRefusedNoAlarm;
    default: break;
  }
  // A table never ends the link's data connection (asked before it, it is
  // refused); the Gsm task replaces a table under way itself.
  return PostGsmAfterAck(port, gsm_mail::kSourceTable, letter, "$PQRVR,NTR,FAIL", false);
}

CommandStatus NtrMountPoint(CGNSSPortStream& port, const CommandRecord& record) {
  const uint8_t letter = PortField(record.fieldCount > 2 ? record.fields[2] : nullptr, cfg::net_save::last_ntr_par_port);
  if (!LinkPortOk(letter)) return CGNSSStatusRefusedNoAlarm;
  const char* mount = record.fieldCount > 1 ? record.fields[1] : nullptr;
  if (mount != nullptr && std::strcmp(mount, "OFF") == 0) {
    cfg::Set(LastNetworkType(letter), 0);
    if (LinkMode(letter) != kLinkModeNtrip) return CGNSSStatusOk;
    const CommandStatus status = PostLinkMail(gsm_mail::kDisconnect, letter, port.Letter(), true);
    return status == CGNSSStatusOk ? CGNSSStatusAnswered : status;
  }
  if (mount != nullptr && cfg::Set(cfg::psd_mode::mountpoint, mount, LinkInstance(letter)) != CGNSSStatusOk) {
    return CGNSSStatusFailed;
  }
  return PostGsmAfterAck(port, gsm_mail::kMountPoint, letter, "$PQRVR,NTR,FAIL", true);
}

// The caster settings: the target port is the first IPP pair's.
CommandStatus NtrSettings(CGNSSPortStream& port, const CommandRecord& record) {
  if (record.fieldCount < 2 || record.fields[1] == nullptr) return CGNSSStatusRefused;
  uint8_t letter = 0;
  for (size_t at = 1; at + 1 < record.fieldCount && at <= 11; at += 2) {
    if (record.fields[at] == nullptr || std::strcmp(record.fields[at], "IPP") != 0) continue;
    const char* v = record.fields[at + 1];
    if (v == nullptr || v[0] == '\0' || v[1] != '\0' || !IsLinkLetter(v[0])) return CGNSSStatusRefused;
    letter = static_cast<uint8_t>(v[0]);
    break;
  }
  if (letter == 0) letter = PortField(nullptr, cfg::net_save::last_ntr_par_port);
  if (!LinkPortOk(letter)) return CGNSSStatusRefusedNoAlarm;
  const uint32_t inst = LinkInstance(letter);
  // Every pair is checked before anything is stored: one refused pair
  // leaves every caster setting as it was.
  cfg::WriteBatch batch;
  bool failed = false;
  for (size_t at = 1; at <= 11; at += 2) {
    if (at >= record.fieldCount || record.fields[at] == nullptr) continue;
    const char* name = record.fields[at];
    const char* value = at + 1 < record.fieldCount && record.fields[at + 1] != nullptr ? record.fields[at + 1] : "";
    const size_t length = std::strlen(value);
    bool ok = false;
    long number = 0;
    if (std::strcmp(name, "ADD") == 0) {
      ok = length < 33 && batch.Set(cfg::psd_mode::ip_address, value, inst) == CGNSSStatusOk &&
           batch.Set(cfg::psd_mode::host_name, value, inst) == CGNSSStatusOk;
    } else if (std::strcmp(name, "PRT") == 0) {
      ok = ReadNumber(value, &number) && number >= 0 && number <= 0xFFFFFFFFL &&
           batch.Set(cfg::psd_mode::port, static_cast<uint32_t>(number), inst) == CGNSSStatusOk;
    } else if (std::strcmp(name, "PWD") == 0 && IsMaskedSecret(value)) {
      ok = true;  // the stored password stays
    } else if (std::strcmp(name, "LGN") == 0 || std::strcmp(name, "PWD") == 0) {
      const auto& key = name[0] == 'L' ? cfg::psd_mode::login : cfg::psd_mode::password;
      ok = length < 33 && batch.Set(key, value, inst) == CGNSSStatusOk;
    } else if (std::strcmp(name, "TYP") == 0) {
      ok = length == 1 && value[0] >= '0' && value[0] <= '9' &&
           batch.Set(cfg::psd_mode::type, static_cast<uint32_t>(value[0] - '0'), inst) == CGNSSStatusOk;
    } else if (std::strcmp(name, "IPP") == 0) {
      ok = IsVardine() && length == 1 && batch.Set(cfg::psd_mode::ipp_port, value[0], inst) == CGNSSStatusOk &&
           batch.Set(cfg::net_save::last_ntr_par_port, value[0]) == CGNSSStatusOk;
    }
    if (!ok) failed = true;
  }
  if (failed || batch.Commit() != CGNSSStatusOk) return CGNSSStatusRefused;
  cfg::Set(LastNetworkType(letter), IsGsmPort(letter) ? 1u : 2u);
  // New caster settings end a source table or a login waiting for the
  // caster's answer: the Gsm task ends them before its ACK. They end no
  // request of the link's use that came before them.
  const CommandStatus status = PostLinkMail(gsm_mail::kSettingsChanged, letter, port.Letter(), false);
  return status == CGNSSStatusOk ? CGNSSStatusAnswered : status;
}

CommandStatus NtrQuery(CGNSSPortStream& port, const char* field) {
  const uint8_t letter = PortField(field, cfg::net_save::last_ntr_par_port);
  if (!LinkPortOk(letter)) return CGNSSStatusRefusedNoAlarm;
  const uint32_t inst = LinkInstance(letter);
  const std::string address = cfg::Get(cfg::psd_mode::ip_address, inst);
  const std::string login = cfg::Get(cfg::psd_mode::login, inst);
  const std::string password = cfg::Get(cfg::psd_mode::password, inst);
  char text[300];
  int n = std::snprintf(text, sizeof text, "$PQRVR,NTR,ADD=%s,PRT=%d,LGN=%s,PWD=%s,TYP=%d", address.c_str(),
                        static_cast<int>(cfg::Get(cfg::psd_mode::port, inst)), login.c_str(),
                        ShownSecret(password, IsLoggedInPort(port)),
                        static_cast<int>(cfg::Get(cfg::psd_mode::type, inst)));
  if (IsVardine() && n > 0 && static_cast<size_t>(n) < sizeof text) {
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",IPP=%c", cfg::Get(cfg::psd_mode::ipp_port, inst));
  }
  port.SendAnswer(text, 1);
  return CGNSSStatusOk;
}

CommandStatus NtrMountQuery(CGNSSPortStream& port, const char* field) {
  const uint8_t letter = PortField(field, cfg::net_save::last_ntr_par_port);
  if (!LinkPortOk(letter)) return CGNSSStatusRefusedNoAlarm;
  char text[160];
  if (BusyMode(letter) == kLinkModeNtrip) {
    const std::string mount = cfg::Get(cfg::psd_mode::mountpoint, LinkInstance(letter));
    std::snprintf(text, sizeof text, "$PQRVR,NTR,MTP,%s", mount.c_str());
  } else {
    std::snprintf(text, sizeof text, "$PQRVR,NTR,MTP,OFF");
  }
  port.SendAnswer(text, 1);
  return CGNSSStatusOk;
}

CommandStatus NtrTable(CGNSSPortStream& port, const char* field) {
  const uint8_t letter = PortField(field, cfg::net_save::last_ntr_par_port);
  if (!LinkPortOk(letter)) return CGNSSStatusRefusedNoAlarm;
  const std::shared_ptr<const std::string> table = GetStreamByPort(letter)->Link().PublishedSourceTable();
  if (table == nullptr || table->empty()) {
    static constexpr char kEmpty[] =
        "SOURCETABLE 200 OK\r\nServer: NTRIP NtripCaster 0.1.5/1.0\r\nContent-Type: text/plain\r\n"
        "Content-Length: 0\r\nENDSOURCETABLE\r\n";
    WriteCommandAnswer(port, kEmpty, sizeof kEmpty - 1);
    return CGNSSStatusAnswered;
  }
  // The periodic outputs pause while the table goes out; the flag comes back
  // on every path. The listing's pauses give way to the service's stop (and
  // to a newer command on the port): the rest of the table is not sent then.
  const runtime::cWork listing(runtime::cOwner::Port(port.Letter()), 0);
  const bool wasAllowed = port.WriteAllowed();
  port.SetWriteAllowed(false);
  (void)runtime::Pause(listing, kTableSettleMs);
  static constexpr char kHead[] = "$PQRVR,NTR,TBL\r\n";
  WriteCommandAnswer(port, kHead, sizeof kHead - 1);
  const size_t length = table->size();
  if (length <= kTablePiece) {
    WriteCommandAnswer(port, table->data(), static_cast<uint32_t>(length));
  } else {
    for (size_t at = 0; at < length; at += kTablePiece) {
      WriteCommandAnswer(port, table->data() + at, static_cast<uint32_t>(std::min(kTablePiece, length - at)));
      if (runtime::Pause(listing, kTablePiecePauseMs) != runtime::cWaitEnd::kTimeout) break;
    }
  }
  port.SetWriteAllowed(wasAllowed);
  (void)runtime::Pause(listing, kTableSettleMs);
  return CGNSSStatusOk;
}

bool Is(const char* field, const char* text) { return field != nullptr && std::strcmp(field, text) == 0; }


// ---- DIP ---------------------------------------------------------------------

// The RIP and PAR forms: {field count, RIP form, login fields at, IPP at} (0: none).
struct DipForm {
  size_t fields;
  bool rip;
  size_t loginAt;
  size_t ippAt;
};
constexpr DipForm kDipForms[] = {
    {4, true, 0, 0},  {5, false, 0, 0}, {6, true, 0, 4},  {7, false, 0, 5},  {8, true, 4, 0},
    {9, false, 5, 0}, {10, true, 4, 8}, {10, true, 6, 4}, {11, false, 5, 9},
};

CommandStatus DipSettings(CGNSSPortStream& port, const CommandRecord& record) {
  const size_t n = record.fieldCount;
  const bool rip = Is(record.fields[0], "RIP");
  // The two 10-field forms differ in where IPP stands.
  const DipForm* form = nullptr;
  for (const DipForm& f : kDipForms) {
    if (f.fields != n || f.rip != rip) continue;
    if (f.ippAt != 0 && !Is(record.fields[f.ippAt], "IPP") && n == 10) continue;
    form = &f;
    break;
  }
  if (form == nullptr) return CGNSSStatusRefused;
  for (size_t i = 0; i < n; ++i) {
    if (record.fields[i] == nullptr) return CGNSSStatusRefused;
  }
  if (!rip && !Is(record.fields[1], "ADD")) return CGNSSStatusRefused;
  if (form->ippAt != 0 && !IsVardine()) return CGNSSStatusRefused;
  const size_t at = rip ? 1 : 2;  // the address
  uint8_t letter = 0;
  if (form->ippAt != 0) {
    const char* v = record.fields[form->ippAt + 1];
    if (v[0] == '\0' || v[1] != '\0' || !IsLinkLetter(v[0])) return CGNSSStatusRefused;
    letter = static_cast<uint8_t>(v[0]);
  } else {
    letter = PortField(nullptr, cfg::net_save::last_dip_par_port);
  }
  if (!LinkPortOk(letter)) return CGNSSStatusRefusedNoAlarm;
  if (!Is(record.fields[at + 1], "PRT")) return CGNSSStatusFailed;
  if (form->loginAt != 0 && (!Is(record.fields[form->loginAt], "LGN") || !Is(record.fields[form->loginAt + 2], "PWD"))) {
    return CGNSSStatusFailed;
  }
  // Every field is checked before anything is stored: a refused DIP leaves
  // the link's settings as they were.
  const uint32_t inst = LinkInstance(letter);
  const char* address = record.fields[at];
  long number = 0;
  cfg::WriteBatch batch;
  (void)batch.Set(LastNetworkType(letter), IsGsmPort(letter) ? 3u : 4u);
  if (std::strlen(address) >= 33 || batch.Set(cfg::psd_mode::dip_address, address, inst) != CGNSSStatusOk) {
    return CGNSSStatusFailed;
  }
  if (!ReadNumber(record.fields[at + 2], &number) || number < 0 || number > 0xFFFF ||
      batch.Set(cfg::psd_mode::dip_port, static_cast<uint32_t>(number), inst) != CGNSSStatusOk) {
    return CGNSSStatusFailed;
  }
  const char* login = form->loginAt != 0 ? record.fields[form->loginAt + 1] : "";
  const char* password = form->loginAt != 0 ? record.fields[form->loginAt + 3] : "";
  if (std::strlen(login) >= 33 || batch.Set(cfg::psd_mode::dip_login, login, inst) != CGNSSStatusOk) {
    return CGNSSStatusFailed;
  }
  // The mask an answer shows keeps the stored password.
  if (!IsMaskedSecret(password) &&
      (std::strlen(password) >= 33 || batch.Set(cfg::psd_mode::dip_password, password, inst) != CGNSSStatusOk)) {
    return CGNSSStatusFailed;
  }
  if (form->ippAt != 0 && batch.Set(cfg::psd_mode::ipp_port, static_cast<char>(letter), inst) != CGNSSStatusOk) {
    return CGNSSStatusFailed;
  }
  (void)batch.Set(cfg::net_save::last_dip_par_port, static_cast<char>(letter));
  if (batch.Commit() != CGNSSStatusOk) return CGNSSStatusFailed;
  if (!rip) return CGNSSStatusOk;
  const CommandStatus status = PostLinkMail(gsm_mail::kDipConnect, letter, port.Letter(), true);
  return status == CGNSSStatusOk ? CGNSSStatusAnswered : status;
}

CommandStatus DipSwitch(CGNSSPortStream& port, const CommandRecord& record) {
  const uint8_t letter =
      PortField(record.fieldCount > 1 ? record.fields[1] : nullptr, cfg::net_save::last_dip_par_port);
  const bool on = Is(record.fields[0], "ON");
  if (!on && !Is(record.fields[0], "OFF")) return CGNSSStatusRefused;
  if (!LinkPortOk(letter)) return CGNSSStatusRefusedNoAlarm;
  CommandStatus status = CGNSSStatusOk;
  if (on) {
    status = PostLinkMail(gsm_mail::kDipConnect, letter, port.Letter(), true);
  } else {
    cfg::Set(LastNetworkType(letter), 0);
    if (LinkMode(letter) != kLinkModeDip) return CGNSSStatusOk;
    status = PostLinkMail(gsm_mail::kDisconnect, letter, port.Letter(), true);
  }
  return status == CGNSSStatusOk ? CGNSSStatusAnswered : status;
}

CommandStatus DipQuery(CGNSSPortStream& port, const char* field) {
  const uint8_t letter = PortField(field, cfg::net_save::last_dip_par_port);
  if (!LinkPortOk(letter)) return CGNSSStatusRefusedNoAlarm;
  const uint32_t inst = LinkInstance(letter);
  const std::string address = cfg::Get(cfg::psd_mode::dip_address, inst);
  const std::string login = cfg::Get(cfg::psd_mode::dip_login, inst);
  const std::string password = cfg::Get(cfg::psd_mode::dip_password, inst);
  std::string text = "$PQRVR,DIP,RIP," + address + ",PRT," + std::to_string(cfg::Get(cfg::psd_mode::dip_port, inst));
  if (!login.empty()) text += ",LGN," + login;
  if (!password.empty()) text += std::string(",PWD,") + ShownSecret(password, IsLoggedInPort(port));
  if (IsVardine()) text += std::string(",IPP,") + cfg::Get(cfg::psd_mode::ipp_port, inst);
  port.SendAnswer(text.c_str(), 1);
  return CGNSSStatusOk;
}


// ---- DDN ---------------------------------------------------------------------

constexpr uint32_t kAlarmDynDnsConfig = 103;
constexpr uint32_t kAlarmDynDnsConnection = 105;
constexpr uint32_t kDynDnsPolls = 11;
constexpr uint32_t kDynDnsPollMs = 3000;
constexpr size_t kMaxDynDnsPairs = 6;

// The receiver's dynamic-DNS client. Its protocol and servers are not part of
// the receiver's behaviour: stopping, starting and the settings notice do
// nothing and the registration test never succeeds, so enabling dynamic DNS
// ends in "$PQRVR,DDN,FAIL" and its alarm after the polls.
struct DynDnsClient {
  static void Stop() {}
  static void Start() {}
  static void SettingsChanged() {}
  static bool Registered() { return false; }
};

// Restarts the client and polls it for a registration (11 polls 3 s apart);
// when none succeeds, dynamic DNS is switched off with the alarm.
void DynDnsRegister(CGNSSPortStream& port) {
  DynDnsClient::Stop();
  DynDnsClient::Start();
  // The polls give way to the service's stop: the asker is told that the
  // registration failed, and nothing else changes.
  const runtime::cWork polls(runtime::cOwner::Port(port.Letter()), 0);
  for (uint32_t poll = 0; poll < kDynDnsPolls; ++poll) {
    if (runtime::Pause(polls, kDynDnsPollMs) != runtime::cWaitEnd::kTimeout) {
      port.SendAnswer("$PQRVR,DDN,FAIL", 1);
      return;
    }
    if (DynDnsClient::Registered()) {
      port.SendAnswer("$PQRVR,DDN,OK", 1);
      return;
    }
  }
  cfg::Set(cfg::dyn_info::mode, static_cast<uint8_t>(0));
  port.SendAnswer("$PQRVR,DDN,FAIL", 1);
  runtime::RaiseAlarm(kAlarmDynDnsConnection, 0);
}

// Gathers a text pair when it is shorter than `limit`: false when refused.
bool DynDnsText(cfg::WriteBatch& batch, const cfg::Key<cfg::Text>& key, const char* value, size_t limit,
                bool* changed) {
  if (std::strlen(value) >= limit) return false;
  if (cfg::Is(key, value)) return true;
  *changed = true;
  return batch.Set(key, value) == CGNSSStatusOk;
}

// Every pair is checked before anything is stored: one refused pair leaves
// every dynamic-DNS setting as it was.
CommandStatus DynDnsSettings(CGNSSPortStream& port, const CommandRecord& record) {
  cfg::WriteBatch batch;
  bool refused = false;
  bool modeChanged = false;
  bool othersChanged = false;
  for (size_t pair = 0; pair < kMaxDynDnsPairs; ++pair) {
    const size_t at = 1 + 2 * pair;
    if (at >= record.fieldCount || record.fields[at] == nullptr) continue;
    const char* name = record.fields[at];
    const char* value = at + 1 < record.fieldCount && record.fields[at + 1] != nullptr ? record.fields[at + 1] : "";
    long number = 0;
    bool ok = true;
    if (std::strcmp(name, "DYN") == 0) {
      ok = (std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0);
      const auto mode = static_cast<uint8_t>(value[0] - '0');
      if (ok && cfg::Get(cfg::dyn_info::mode) != mode) {
        modeChanged = true;
        ok = batch.Set(cfg::dyn_info::mode, mode) == CGNSSStatusOk;
      }
    } else if (std::strcmp(name, "SYS") == 0) {
      ok = DynDnsText(batch, cfg::dyn_info::system, value, 101, &othersChanged);
    } else if (std::strcmp(name, "USR") == 0) {
      ok = DynDnsText(batch, cfg::dyn_info::username, value, 33, &othersChanged);
    } else if (std::strcmp(name, "PWD") == 0) {
      // The mask an answer shows keeps the stored password (no change).
      ok = IsMaskedSecret(value) || DynDnsText(batch, cfg::dyn_info::password, value, 33, &othersChanged);
    } else if (std::strcmp(name, "HNM") == 0) {
      ok = DynDnsText(batch, cfg::dyn_info::hostname, value, 101, &othersChanged);
    } else if (std::strcmp(name, "PER") == 0) {
      ok = ReadNumber(value, &number) && number >= 60 && number <= 3600;
      if (ok && cfg::Get(cfg::dyn_info::period) != static_cast<uint16_t>(number)) {
        othersChanged = true;
        ok = batch.Set(cfg::dyn_info::period, static_cast<uint16_t>(number)) == CGNSSStatusOk;
      }
    } else {
      ok = false;
    }
    if (!ok) refused = true;
  }
  if (refused || batch.Commit() != CGNSSStatusOk) {
    runtime::RaiseAlarm(kAlarmDynDnsConfig, 0);
    return CGNSSStatusRefused;
  }
  port.SendAnswer("$PQRVR,ACK", 1);
  if (othersChanged) DynDnsClient::SettingsChanged();
  const bool enabled = cfg::Get(cfg::dyn_info::mode) == 1;
  if (!modeChanged && !othersChanged) {
    if (enabled) port.SendAnswer("$PQRVR,DDN,OK", 1);
  } else if (modeChanged && !enabled) {
    DynDnsClient::Stop();
  } else if (enabled) {
    DynDnsRegister(port);
  }
  return CGNSSStatusAnswered;
}

CommandStatus DynDnsQuery(CGNSSPortStream& port) {
  const std::string system = cfg::Get(cfg::dyn_info::system);
  const std::string user = cfg::Get(cfg::dyn_info::username);
  const std::string password = cfg::Get(cfg::dyn_info::password);
  const std::string host = cfg::Get(cfg::dyn_info::hostname);
  char text[400];
  std::snprintf(text, sizeof text, "$PQRVR,DDN,DYN=%d,SYS=%s,USR=%s,PWD=%s,HNM=%s,PER=%d",
                static_cast<int>(cfg::Get(cfg::dyn_info::mode)), system.c_str(), user.c_str(),
                ShownSecret(password, IsLoggedInPort(port)), host.c_str(),
                static_cast<int>(cfg::Get(cfg::dyn_info::period)));
  port.SendAnswer(text, 1);
  return CGNSSStatusOk;
}

// ---- TEST --------------------------------------------------------------------

constexpr uint8_t kMaintenancePort = 'W';
constexpr const char* kTestAccessKey = "Software\\TQ5\\Maintenance";
constexpr const char* kTestAccessValue = "TestAccessWord";
constexpr const char* kTestAccessDefault = "QUARRY";

// The access word of TEST: the registry's setting, QUARRY when it has none.
std::string TestAccessWord() {
  platform::RegistryKey key;
  std::string word;
  if (key.Open(platform::RegistryRoot::kLocalMachine, kTestAccessKey) != 0 ||
      key.QueryString(kTestAccessValue, &word) != 0 || word.empty()) {
    return kTestAccessDefault;
  }
  return word;
}

}  // namespace

CommandStatus OnCommandDDN(CGNSSPortStream& port, CommandRecord& record) {
  if (!IsVardine()) return CGNSSStatusRefused;
  const size_t n = record.fieldCount;
  if (record.mode == kCommandModeQuery) return n == 0 ? DynDnsQuery(port) : CGNSSStatusRefused;
  if (record.mode != kCommandModeSet || n == 0) return CGNSSStatusRefused;
  if (n == 1 && Is(record.fields[0], "SET")) {
    if (cfg::Get(cfg::dyn_info::mode) != 1) return CGNSSStatusRefused;
    DynDnsClient::Stop();
    DynDnsClient::Start();
    return CGNSSStatusOk;
  }
  if (n >= 2 && n <= 13 && Is(record.fields[0], "PAR")) return DynDnsSettings(port, record);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandTEST(CGNSSPortStream& port, CommandRecord& record) {
  if (!IsVardine() || port.Letter() != kMaintenancePort || record.mode != kCommandModeSet ||
      record.fieldCount != 1 || record.fields[0] == nullptr) {
    return CGNSSStatusRefused;
  }
  std::string word = TestAccessWord();
  const bool match = word == record.fields[0];
  std::fill(word.begin(), word.end(), '\0');
  if (!match) return CGNSSStatusRefused;
  return gl_Config != nullptr ? gl_Config->SyncData() : CGNSSStatusFailed;
}

CommandStatus OnCommandDIP(CGNSSPortStream& port, CommandRecord& record) {
  const size_t n = record.fieldCount;
  if (record.mode == kCommandModeQuery) return n <= 1 ? DipQuery(port, n == 1 ? record.fields[0] : nullptr) : CGNSSStatusRefused;
  if (record.mode != kCommandModeSet || n == 0 || record.fields[0] == nullptr) return CGNSSStatusRefused;
  if (n <= 2) return DipSwitch(port, record);
  if (n >= 4 && n <= 11) return DipSettings(port, record);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandNTR(CGNSSPortStream& port, CommandRecord& record) {
  const size_t n = record.fieldCount;
  const char* first = n > 0 ? record.fields[0] : nullptr;
  const char* second = n > 1 ? record.fields[1] : nullptr;
  if (record.mode == kCommandModeSet) {
    if (Is(first, "LOD")) return n <= 2 ? NtrLoad(port, second) : CGNSSStatusRefused;
    if (Is(first, "MTP")) return n <= 3 ? NtrMountPoint(port, record) : CGNSSStatusRefused;
    if (Is(first, "PAR")) return n <= 13 ? NtrSettings(port, record) : CGNSSStatusRefused;
    return CGNSSStatusRefused;
  }
  if (record.mode == kCommandModeQuery) {
    if (Is(first, "TBL")) return n <= 2 ? NtrTable(port, second) : CGNSSStatusRefused;
    if (Is(first, "MTP")) return n <= 2 ? NtrMountQuery(port, second) : CGNSSStatusRefused;
    return n <= 1 ? NtrQuery(port, first) : CGNSSStatusRefused;
  }
  return CGNSSStatusRefused;
}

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
    // Only TCP requires the first pair: for ETH an absent first name counts
    // as no pair.
    return ApplyPairs(record, kMaxEthernetPairs, false, EthernetPair);
  }
  return CGNSSStatusRefused;
}

void RegisterNetworkCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "ETH", OnCommandETH, workstarts::ETH);
  RegisterCommandHandler(kCommandClassProprietary, "TCP", OnCommandTCP);
  RegisterCommandHandler(kCommandClassProprietary, "NTR", OnCommandNTR, workstarts::NTR);
  RegisterCommandHandler(kCommandClassProprietary, "DIP", OnCommandDIP, workstarts::DIP);
  RegisterCommandHandler(kCommandClassProprietary, "DDN", OnCommandDDN, workstarts::DDN);
  RegisterCommandHandler(kCommandClassProprietary, "TEST", OnCommandTEST);
}
