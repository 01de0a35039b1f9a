// The GSM link object of port E and its packet-data bearer.
//
// Where the link's words land for the MDM replies: the modem facts of the
// telephony stand-in (operator, network type, firmware, IMEI, model) are read
// by the handlers straight from it; the link keeps the store's modem words
// (auto dial, PIN, bearer, APN, login, password, watchdog, band, base
// station) in its GSM settings record and the status block.
#include "net/GsmLink.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "config/ConfigKeys.h"
#include "net/NtripRequest.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Socket.h"
#include "platform/Telephony.h"
#include "runtime/Hooks.h"
#include "runtime/Wait.h"

namespace {

constexpr uint32_t kInvalidCasterPortSubCode = 132;
constexpr uint32_t kRadioConfirmMs = 10000;

// The phone's "Status" word, or false when it cannot be read.
bool PhoneStatus(uint32_t* status) {
  platform::RegistryKey key;
  return key.Open(platform::RegistryRoot::kLocalMachine, "System\\State\\Phone") == 0 &&
         key.QueryDword("Status", status) == 0;
}

void CopySetting(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

}  // namespace

namespace {
std::atomic<uint8_t> g_modemOn{0};
}  // namespace

uint8_t GsmModemOnFlag() { return g_modemOn.load(); }
void SetGsmModemOnFlag(uint8_t value) { g_modemOn.store(value); }

CGNSSGsmSettings::~CGNSSGsmSettings() {
  ClearSecret(pinCode, sizeof pinCode);
  ClearSecret(password, sizeof password);
}

CGNSSStatus GetPhoneRadioOn(uint32_t* on) {
  uint32_t status = 0;
  if (!PhoneStatus(&status)) return CGNSSPhoneStateUnreadable;
  *on = (status & 0x10) == 0 ? 1 : 0;
  return CGNSSStatusOk;
}

CGNSSStatus GetPhoneSignalRaw(uint32_t* rssi) {
  platform::RegistryKey key;
  if (key.Open(platform::RegistryRoot::kLocalMachine, "System\\State\\Phone") != 0 ||
      key.QueryDword("Signal Strength Raw", rssi) != 0) {
    return CGNSSPhoneStateUnreadable;
  }
  return CGNSSStatusOk;
}

CGNSSStatus GetPhoneNetworkState(CGNSSPhoneNetworkState& record) {
  for (uint32_t& value : record) value = 0;
  uint32_t status = 0;
  if (!PhoneStatus(&status)) return CGNSSPhoneStateUnreadable;
  if ((status & 0x20000) != 0) record[0] = 3;
  if ((status & 0x200000) != 0) {
    record[1] = 0;
  } else if ((status & 0x400000) != 0) {
    record[1] = 1;
  } else if ((status & 0x800000) != 0) {
    record[1] = 2;
  }
  return CGNSSStatusOk;
}

// ---- the packet-data bearer -----------------------------------------------------------

namespace {

// A caster without a port. A host name is looked up first: one that does
// not resolve fails as such (37), one that does fails at its connect, since
// nothing listens on port 0 (37). Only the address form is an invalid
// caster port (alarm 75, 66).
CGNSSStatus RefusePortZero(const char* host) {
  if (std::isalpha(static_cast<unsigned char>(host[0])) != 0) {
    uint32_t address = 0;
    if (!platform::ResolveIpv4(host, &address)) {
      std::printf("CGNSSGSMPSD : gethostbyname failed\n");
    } else {
      std::printf("CGNSSGSMPSD : connect failed\n");
    }
    return CGNSSLinkOpenFailed;
  }
  runtime::RaiseAlarm(kAlarmInvalidCasterPort, kInvalidCasterPortSubCode);
  std::printf("CGNSSGSMPSD : port <= 0\n");
  return CGNSSGsmInvalidPort;
}

}  // namespace

const CGNSSLinkTraceNames& CGNSSConnectionGSM::TraceNames() const {
  static constexpr CGNSSLinkTraceNames kPacketData{"GSM PSD : ", "GSM PSD: ", "GSM PSD: ", "CGNSSGSMPSD: ",
                                                   "CGNSSGSMPSD : ", true, false};
  return kPacketData;
}

bool CGNSSGSMPSD::Establish() {
  const std::shared_ptr<platform::Telephony> telephony = platform::AcquireTelephony();
  return telephony && telephony->EstablishPacketData();
}

namespace {

// A changed field, traced "GSMPSD : <what> <value held before>".
void TraceChange(const char* what, const char* before, const char* after) {
  if (std::strcmp(before, after) != 0) std::printf("GSMPSD : %s %s\n", what, before);
}

void TraceChange(const char* what, uint32_t before, uint32_t after) {
  if (before != after) std::printf("GSMPSD : %s %u\n", what, before);
}

// A changed secret is traced without its value.
void TraceSecretChange(const char* what, const char* before, const char* after) {
  if (std::strcmp(before, after) != 0) std::printf("GSMPSD : %s (changed)\n", what);
}

}  // namespace

CGNSSStatus CGNSSGSMPSD::LoadPsdSettings() {
  const CGNSSLinkSettings before = m_owner.Settings();
  m_owner.CGNSSConnectionETH::LoadSettings();
  CGNSSLinkSettings& s = m_owner.Settings();
  TraceChange("SetIP", before.casterAddress, s.casterAddress);
  TraceChange("SetLogin", before.casterLogin, s.casterLogin);
  TraceSecretChange("SetPassword", before.casterPassword, s.casterPassword);
  TraceChange("SetMountPoint", before.mountPoint, s.mountPoint);
  TraceChange("Set TCP port", before.casterPort, s.casterPort);
  TraceChange("Set PSD type", before.linkType, s.linkType);
  if (before.socketType != s.socketType) {
    std::printf("GSMIPT : Set IPT type %s\n", s.socketType == 1 ? "UDP" : "TCP");
  }
  TraceChange("SetDIP", before.dipAddress, s.dipAddress);
  TraceChange("Set DIP port", before.dipPort, s.dipPort);
  TraceChange("SetDIPLogin", before.dipLogin, s.dipLogin);
  TraceSecretChange("SetDIPPassword", before.dipPassword, s.dipPassword);
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSGSMPSD::Connect(uint32_t action) {
  if (action == 0) {
    // A missing caster port is a failure, never a connection.
    if (m_owner.Settings().casterPort == 0) return RefusePortZero(m_owner.Settings().casterAddress);
    if (m_owner.CGNSSConnectionETH::GetLinkState() == 0 && !Establish()) {
      std::printf("%sCGNSSStatusOpenFailed\n", m_owner.TraceNames().ntripFailed);
      m_owner.LogLinkLine(CRepeatedLines::Kind::kFailure, "GSM PSD: Connect Error (no packet data)");
      return CGNSSLinkOpenFailed;
    }
  }
  if (action == 1) {
    // A connection that was up is given time to close before the next one.
    const bool wasUp = m_owner.CGNSSConnectionETH::GetLinkState() != 0;
    const CGNSSStatus status = m_owner.CGNSSConnectionETH::Connect(action);
    // The pause gives way to a newer command on the link and to the stop.
    if (wasUp) (void)runtime::Pause(m_owner.Work(), CGNSSConnectionGSM::kPsdDisconnectWaitMs);
    return status;
  }
  // "Release" drops nothing on the host.
  return m_owner.CGNSSConnectionETH::Connect(action);
}

CGNSSStatus CGNSSGSMPSD::ConnectDIP(uint32_t action, const char* address, uint16_t port) {
  const bool opening = action == 0 && m_owner.CGNSSConnectionETH::GetLinkState() == 0 && address != nullptr &&
                       address[0] != '\0' && std::strcmp(address, "0.0.0.0") != 0 && port != 0;
  if (opening && !Establish()) {
    std::printf("%sCGNSSStatusOpenFailed\n", m_owner.TraceNames().dip);
    m_owner.LogLinkLine(CRepeatedLines::Kind::kFailure, "GSM PSD: Connect Error (no packet data)");
    return CGNSSLinkOpenFailed;
  }
  const CGNSSStatus status = m_owner.CGNSSConnectionETH::ConnectDIP(action, address, port);
  if (opening && status != CGNSSLinkEnded) {
    char line[120];
    if (status == CGNSSStatusOk) {
      std::snprintf(line, sizeof line, "Connected on %s port %d", address, static_cast<int>(port));
    } else {
      std::snprintf(line, sizeof line, "Fail to Connect on %s port %d", address, static_cast<int>(port));
    }
    m_owner.LogDipLine(line, status == CGNSSStatusOk ? CRepeatedLines::Kind::kState : CRepeatedLines::Kind::kStep);
  }
  return status;
}

CGNSSStatus CGNSSGSMPSD::Read(uint8_t* buffer, uint32_t size, uint32_t* count) {
  return m_owner.CGNSSConnectionETH::Read(buffer, size, count);
}

CGNSSStatus CGNSSGSMPSD::Write(const void* data, uint32_t length, uint32_t* count) {
  return m_owner.CGNSSConnectionETH::Write(data, length, count);
}

CGNSSStatus CGNSSGSMPSD::Send(const void* data, uint32_t length) {
  return m_owner.CGNSSConnectionETH::Send(data, length);
}

uint8_t CGNSSGSMPSD::Connected() const {
  return static_cast<uint8_t>(m_owner.CGNSSConnectionETH::GetLinkState());
}

uint32_t CGNSSGSMPSD::Kind() const { return m_owner.CGNSSConnectionETH::GetPsdSocket(); }

// ---- the link ------------------------------------------------------------------------------

CGNSSConnectionGSM::CGNSSConnectionGSM(uint8_t letter)
    : CGNSSConnectionETH(letter),
      m_psd(std::make_unique<CGNSSGSMPSD>(*this)),
      m_csd(std::make_unique<CGNSSGSMCSD>(*this)) {}

CGNSSConnectionGSM::~CGNSSConnectionGSM() {
  Connect(1);
  m_csd.reset();
}

CGNSSStatus CGNSSConnectionGSM::SwitchRadio(bool on, uint32_t powerWord) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_powerWord = powerWord;
  }
  // A radio already in the wanted state gets no command (the power check
  // hands its pair to this slot on every mail until the modem is set up).
  uint32_t radioOn = 0;
  if (GetPhoneRadioOn(&radioOn) == CGNSSStatusOk && (radioOn == 1) == on) return CGNSSStatusOk;
  const std::shared_ptr<platform::Telephony> telephony = platform::AcquireTelephony();
  if (!telephony || !telephony->SetRadio(on, std::chrono::milliseconds(kRadioConfirmMs))) {
    return CGNSSLinkOpenFailed;
  }
  // A radio switched on registers once its SIM is open: the PIN goes now,
  // not at the first dial (a packet-data link never dials).
  if (on) {
    std::string pin;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      pin = m_gsm.pinCode;
    }
    if (pin.empty()) pin = cfg::Get(cfg::gsm_param::pin_code);
    GiveSimPin(*telephony, std::move(pin));
  }
  return CGNSSStatusOk;
}

void CGNSSConnectionGSM::GiveSimPin(platform::Telephony& telephony, std::string pin) {
  switch (telephony.UnlockSim(pin)) {
    case platform::Telephony::SimPin::kRefused:
      // The link stays down: the modem cannot register with its SIM locked.
      runtime::RaiseAlarm(kAlarmGsmPinInvalid, 0);
      break;
    case platform::Telephony::SimPin::kOpen:
      // The SIM took its PIN (or asks for none): a refusal before is over.
      runtime::ClearAlarm(kAlarmGsmPinInvalid, 0);
      break;
    default: break;
  }
  ClearSecret(pin.data(), pin.size());
}

void CGNSSConnectionGSM::OpenSim() {
  std::shared_ptr<platform::Telephony> telephony;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    telephony = m_telephony;
  }
  // The PIN stored now: a new one is given, the one refused is not.
  if (telephony) GiveSimPin(*telephony, cfg::Get(cfg::gsm_param::pin_code));
}

bool CGNSSConnectionGSM::SimPinRefused() const {
  std::shared_ptr<platform::Telephony> telephony;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    telephony = m_telephony;
  }
  return telephony && telephony->PinRefused();
}

CGNSSStatus CGNSSConnectionGSM::GetPhoneStatus(uint32_t record[2]) {
  uint32_t on = 0;
  if (GetPhoneRadioOn(&on) != CGNSSStatusOk) return CGNSSGsmDialFailed;
  std::lock_guard<std::mutex> guard(m_lock);
  record[0] = on;
  record[1] = m_powerWord;
  return CGNSSStatusOk;
}

uint8_t CGNSSConnectionGSM::GetPhoneState() const {
  uint32_t on = 0;
  return GetPhoneRadioOn(&on) == CGNSSStatusOk ? static_cast<uint8_t>(on) : 0;
}

uint32_t CGNSSConnectionGSM::NetworkClass() const {
  CGNSSPhoneNetworkState network{};
  return GetPhoneNetworkState(network) == CGNSSStatusOk ? network[1] : 0;
}

bool CGNSSConnectionGSM::AutoDial() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_gsm.autoDial != 0;
}

void CGNSSConnectionGSM::RefreshStatus() {
  CGNSSPhoneNetworkState network{};
  if (GetPhoneNetworkState(network) != CGNSSStatusOk) return;
  std::lock_guard<std::mutex> guard(m_lock);
  m_gsm.status.networkClass = network[1];
}

uint32_t CGNSSConnectionGSM::CallNumber() const { return m_csd->CallNumber(); }

uint32_t CGNSSConnectionGSM::IsPSD() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_gsm.packetData;
}

void CGNSSConnectionGSM::ResetStatus() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_gsm.status = CGNSSGsmStatusBlock{};
}

bool CGNSSConnectionGSM::HasModem() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_telephony != nullptr;
}

CGNSSStatus CGNSSConnectionGSM::LoadSettings() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The link holds the line service while it exists, so that the modem's
    // events (registration, radio) keep reaching the phone state.
    if (!m_telephony) m_telephony = platform::AcquireTelephony();
    CGNSSGsmSettings& s = m_gsm;
    s.autoDial = cfg::Get(cfg::csd_mode::auto_dial) == 'Y' ? 1 : 0;
    CopySetting(s.pinCode, sizeof s.pinCode, cfg::Get(cfg::gsm_param::pin_code));
    s.packetData = cfg::Get(cfg::gsm_param::protocol) != 0 ? 1 : 0;
    s.csdBearer = cfg::Get(cfg::gsm_param::csd_mode) == 0 ? 7 : 14;
    CopySetting(s.apn, sizeof s.apn, cfg::Get(cfg::gsm_param::apn));
    CopySetting(s.login, sizeof s.login, cfg::Get(cfg::gsm_param::login));
    CopySetting(s.password, sizeof s.password, cfg::Get(cfg::gsm_param::password));
    s.modemWatchdog = cfg::Get(cfg::csd_mode::modem_watch_dog);
    const uint32_t band = cfg::Get(cfg::gsm_param::band);
    s.bandCode = band == 1 ? 5 : band == 2 ? 6 : 4;
    s.baseStation = cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode) == "BAS" ? 1 : 0;
  }
  return IsPSD() == 1 ? m_psd->LoadPsdSettings() : m_csd->LoadCsdSettings();
}

CGNSSStatus CGNSSConnectionGSM::SetFtpAddress(const char* address, uint16_t port) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::snprintf(m_gsm.ftpAddress, sizeof m_gsm.ftpAddress, "%s", address != nullptr ? address : "");
  m_gsm.ftpPort = port;
  return CGNSSStatusOk;
}

void CGNSSConnectionGSM::FtpPeer(std::string* address, uint16_t* port) const {
  std::lock_guard<std::mutex> guard(m_lock);
  *address = m_gsm.ftpAddress;
  *port = m_gsm.ftpPort;
}

CGNSSStatus CGNSSConnectionGSM::ConnectFtp() {
  if (IsPSD() != 1) return CGNSSLinkOpenFailed;
  std::string address;
  uint16_t port = 0;
  FtpPeer(&address, &port);
  const CGNSSStatus status = m_psd->ConnectDIP(0, address.c_str(), port);
  m_ftp.store(status == CGNSSStatusOk ? 1 : 0);
  return status;
}

CGNSSGsmStatusBlock CGNSSConnectionGSM::StatusBlock() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_gsm.status;
}

void CGNSSConnectionGSM::SetLinkStatus(uint32_t status) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_gsm.status.linkStatus = status;
}

CGNSSStatus CGNSSConnectionGSM::GetSettings(CGNSSGsmSettings& record) {
  CGNSSPhoneNetworkState network{};
  const bool readable = GetPhoneNetworkState(network) == CGNSSStatusOk;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const CGNSSGsmSettings& s = m_gsm;
    record.autoDial = s.autoDial;
    record.packetData = s.packetData;
    record.csdBearer = s.csdBearer;
    std::memcpy(record.apn, s.apn, sizeof record.apn);
    std::memcpy(record.login, s.login, sizeof record.login);
    std::memcpy(record.password, s.password, sizeof record.password);
    record.baseStation = s.baseStation;
    if (readable) {
      record.status.networkClass = network[1];
    } else {
      record.status = s.status;
    }
    // The caller's block becomes the link's: callers fill theirs from
    // StatusBlock() first, or a dial in progress loses its "4 dialling".
    m_gsm.status = record.status;
  }
  return IsPSD() == 1 ? CGNSSStatusOk : m_csd->GetCsdSettings(record);
}

CGNSSStatus CGNSSConnectionGSM::ConnectDIP(uint32_t action, const char* address, uint16_t port) {
  return IsPSD() == 1 ? m_psd->ConnectDIP(action, address, port) : CGNSSStatusOk;
}

CGNSSStatus CGNSSConnectionGSM::Connect(uint32_t action) {
  if (action == 3 || action == 4) {
    // Neither bearer has anything to recycle.
    std::printf("GSM : Connect(%u) nothing to do\n", action);
    return CGNSSStatusOk;
  }
  if (action == 1) m_ftp.store(0);
  return IsPSD() == 1 ? m_psd->Connect(action) : m_csd->DialCall(action);
}

CGNSSStatus CGNSSConnectionGSM::Read(uint8_t* buffer, uint32_t size, uint32_t* count) {
  return IsPSD() == 1 ? m_psd->Read(buffer, size, count) : m_csd->ReadCsd(buffer, size, count);
}

CGNSSStatus CGNSSConnectionGSM::Write(const void* data, uint32_t length, uint32_t* count) {
  return IsPSD() == 1 ? m_psd->Write(data, length, count) : m_csd->WriteCsd(data, length, count);
}

CGNSSStatus CGNSSConnectionGSM::Send(const void* data, uint32_t length) {
  return IsPSD() == 1 ? m_psd->Send(data, length) : CGNSSLinkNotOffered;
}

uint32_t CGNSSConnectionGSM::GetLinkState() const {
  return IsPSD() == 1 ? m_psd->Connected() : m_csd->Connected();
}

uint32_t CGNSSConnectionGSM::GetPsdSocket() const {
  if (IsPSD() != 1) return kLinkModeNone;
  return m_ftp.load() != 0 ? kLinkModeFtp : m_psd->Kind();
}

uint32_t CGNSSConnectionGSM::CellularConnect() const {
  if (IsPSD() != 1) return 1;
  const std::shared_ptr<platform::Telephony> telephony = platform::AcquireTelephony();
  return telephony && !platform::HostNetworkUp() ? 0 : 1;
}

CGNSSStatus CGNSSConnectionGSM::OpenPsdSocket(const char* host, uint16_t port, uint32_t transport) {
  if (host == nullptr) return CGNSSLinkOpenFailed;
  if (port == 0) return RefusePortZero(host);
  // "0.0.0.0" names no peer: nothing to connect to.
  if (std::strcmp(host, "0.0.0.0") == 0) return CGNSSLinkOpenFailed;
  const CGNSSStatus opened = OpenSocketByIP(host, port, transport);
  if (opened == CGNSSLinkEnded) return opened;
  if (opened != CGNSSStatusOk) {
    std::printf("CGNSSGSMPSD : connect failed\n");
    return CGNSSLinkOpenFailed;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSConnectionGSM::ResetEvent() {
  CGNSSConnectionETH::Connect(1);
  return CGNSSStatusOk;
}

void CGNSSConnectionGSM::SetOnCallConnected(std::function<void()> onConnected) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_onConnected = std::move(onConnected);
}

void CGNSSConnectionGSM::NotifyConnected() {
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    notify = m_onConnected;
  }
  if (notify) notify();
}

void CGNSSConnectionGSM::ReadNetworkFacts() {
  std::shared_ptr<platform::Telephony> telephony;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    telephony = m_telephony;
  }
  if (telephony) (void)telephony->ReadModuleFacts();
}

void CGNSSConnectionGSM::ModemOffHandled() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_modemOffs;
  m_modemOffChanged.notify_all();
}

uint64_t CGNSSConnectionGSM::ModemOffsHandled() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_modemOffs;
}

bool CGNSSConnectionGSM::WaitModemOffHandled(uint64_t seen, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_modemOffChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_modemOffs > seen; });
}
