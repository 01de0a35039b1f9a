// The GSM link of port E: the link object with its two bearers, the
// circuit-switched data call (CGNSSGSMCSD, over the telephony stand-in) and
// the packet-data connection (CGNSSGSMPSD, over host sockets). Every
// bearer-dependent operation asks IsPSD first and hands the call on, so the
// rest of the system never sees which bearer is configured.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/ClientLink.h"
#include "runtime/Wait.h"

namespace platform {
class Telephony;
class TelephonyDataDevice;
struct LineMessage;
}  // namespace platform

// Statuses of the GSM link.
inline constexpr CGNSSStatus CGNSSGsmAnswerFailed = 33;
inline constexpr CGNSSStatus CGNSSGsmInvalidPort = 66;
inline constexpr CGNSSStatus CGNSSGsmDialFailed = 67;  // also: phone state unreadable
inline constexpr CGNSSStatus CGNSSGsmNoNumber = 69;
// A dial's attempt failed with attempts left: its redial pause and next
// attempt (connect action 8) are due.
inline constexpr CGNSSStatus CGNSSGsmRedialDue = 70;

// Link status values of the status block.
inline constexpr uint32_t kGsmLinkIdle = 1;
inline constexpr uint32_t kGsmLinkDialling = 4;

// Alarm "GSM pin code invalid": the SIM refused its PIN.
inline constexpr uint32_t kAlarmGsmPinInvalid = 45;

// The mail the telephony callback posts to mailbox 22 for an offered call.
inline constexpr uint32_t kGsmMailCallOffered = 119;

// The link's status block (20 bytes): network class, counter, link status,
// seven status bytes.
struct CGNSSGsmStatusBlock {
  uint32_t networkClass = 0;
  uint32_t counter = 0;
  uint32_t linkStatus = kGsmLinkIdle;
  uint8_t bytes[7] = {};
  bool operator==(const CGNSSGsmStatusBlock&) const = default;
};

// The GSM fields of the link settings record.
struct CGNSSGsmSettings {
  uint32_t autoDial = 0;
  char pinCode[9] = {};
  uint32_t packetData = 1;  // 1 PSD, 0 CSD
  uint32_t csdBearer = 14;  // "AT+CBST" speed code: 7 or 14
  char apn[33] = {};
  char login[33] = {};
  char password[33] = {};
  uint8_t modemWatchdog = 255;
  uint32_t bandCode = 5;
  uint8_t baseStation = 0;  // 1 when the receiver is a base ("BAS")
  CGNSSGsmStatusBlock status;
  // The data call's fields.
  uint32_t csdEnabled = 1;
  char phoneNumber[21] = {};
  uint8_t numberOfRedial = 5;
  // FTP (the same in both modes).
  char ftpAddress[33] = "0.0.0.0";
  uint16_t ftpPort = 0;
  ~CGNSSGsmSettings();
};

// The phone state of Part "network link objects": 0, or 84 when the
// registry's "System\State\Phone" cannot be read.
inline constexpr CGNSSStatus CGNSSPhoneStateUnreadable = 84;
// *on is 1 when the radio is on ("Status" bit 0x10 clear).
CGNSSStatus GetPhoneRadioOn(uint32_t* on);
// The phone's "Signal Strength Raw" (the modem's rssi).
CGNSSStatus GetPhoneSignalRaw(uint32_t* rssi);
// The phone state record: nine values, which the maintenance status shows
// as GSM, INIT, NETWORK, BAT, SIGNAL, SERVICE, MESSAGE, CALL and SMS.
inline constexpr size_t kPhoneNetworkStateValues = 9;
using CGNSSPhoneNetworkState = uint32_t[kPhoneNetworkStateValues];
// Clears the record, then from "Status": record[0] 3 when bit 0x20000 is
// set; record[1] the network class (0, 1, 2).
CGNSSStatus GetPhoneNetworkState(CGNSSPhoneNetworkState& record);

class CGNSSConnectionGSM;

// What the Gsm task asks of port E's modem beyond the link operations (the
// test gives a fake).
class CGsmModemControl {
 public:
  virtual ~CGsmModemControl() = default;
  // Slot 1: the radio on or off, with the power word for the next status.
  virtual CGNSSStatus SwitchRadio(bool on, uint32_t powerWord) = 0;
  // {radio on, power word}; 67 when the phone state cannot be read.
  virtual CGNSSStatus GetPhoneStatus(uint32_t record[2]) = 0;
  // 0 when the modem is off.
  virtual uint8_t GetPhoneState() const = 0;
  // The network class of the phone state: 0 none, 1 searching, 2 registered.
  virtual uint32_t NetworkClass() const = 0;
  // A dial is in progress (link status 4).
  virtual bool Dialling() const = 0;
  // The number of port E's latest data call (dialled, dialled again or
  // offered; 0 before the first): a loss report names the call it is of.
  virtual uint32_t CallNumber() const { return 0; }
  virtual bool AutoDial() const = 0;
  // The link's settings refreshed (GetSettings with the link's own status block).
  virtual void RefreshStatus() = 0;
  virtual void SetHold() = 0;
  virtual void ClearHold() = 0;
  virtual void SetModemFlag(uint8_t value) = 0;
  // The FTP client's peer, and the connection to it (connection kind 3).
  virtual void FtpPeer(std::string* address, uint16_t* port) const = 0;
  virtual CGNSSStatus ConnectFtp() = 0;
  // Told when a modem-off request (51) for this link has been handled.
  virtual void ModemOffHandled() {}
  // Reads the operator and the network type again (the modem has registered).
  virtual void ReadNetworkFacts() {}
  // A modem device answers the link (after LoadSettings).
  virtual bool HasModem() const { return true; }
  // Gives a SIM that waits for its PIN the stored one (the radio is on).
  virtual void OpenSim() {}
  // Whether a hang-up pauses for the line to settle before the link's next
  // step (the default): not when none follows by itself (the user's hang-up,
  // the switch-off, whose radio off comes at once).
  virtual void SettleAfterHangUp(bool /*settle*/) {}
  // The generation of the modem's work that the dial under way (or the last)
  // runs as (0: none); read by the Gsm task while no step of the dial runs.
  virtual runtime::cGeneration DialWorkGeneration() const { return 0; }
};

// The receiver's modem-on flag: 1 while the phone radio is on, written by
// the phone-state notification and by the Gsm task after each mail; read by
// the board supervision (FindActiveGsmConnection).
uint8_t GsmModemOnFlag();
void SetGsmModemOnFlag(uint8_t value);

class CGNSSGSMCSD {
 public:
  explicit CGNSSGSMCSD(CGNSSConnectionGSM& owner);
  ~CGNSSGSMCSD();
  CGNSSGSMCSD(const CGNSSGSMCSD&) = delete;
  CGNSSGSMCSD& operator=(const CGNSSGSMCSD&) = delete;

  CGNSSStatus LoadCsdSettings();
  CGNSSStatus GetCsdSettings(CGNSSGsmSettings& record) const;
  CGNSSStatus DialCall(uint32_t action);
  CGNSSStatus ReadCsd(uint8_t* buffer, uint32_t size, uint32_t* count);
  CGNSSStatus WriteCsd(const void* data, uint32_t size, uint32_t* count);
  // Ends a ReadCsd waiting on the data device (the port closes).
  void InterruptRead();
  uint8_t Connected() const { return m_connected.load(); }
  // Dial attempts of the current connect.
  uint8_t RedialNumber() const { return m_redialNumber; }
  // The call result: 0 connected, 1 failed, 2 dialling or offered, 3 idle.
  uint32_t CallResult() const { return m_callResult.load(); }
  // The number of the latest call (each dial attempt and offered call
  // takes the next, NextLinkNumber), and of the latest that came up.
  uint32_t CallNumber() const { return m_call.load(); }
  uint32_t ConnectedCall() const { return m_connectedCall.load(); }
  // Whether the next hang-ups pause for the line to settle (the Gsm task's).
  void SetSettle(bool settle) { m_settle = settle; }
  // The generation of the dial's work (runtime/Wait.h).
  runtime::cGeneration WorkGeneration() const { return m_dialWork.Generation(); }

 private:
  void OnLineMessage(const platform::LineMessage& message);
  bool InitTelephony();
  void ShutdownTelephony();
  bool TakeDataDevice();
  void DropCall(bool close);
  void MarkConnected(const char* trace);
  CGNSSStatus GiveUp(bool logTries);
  // A failed attempt: the dial gives up (its attempts made), or
  // CGNSSGsmRedialDue.
  CGNSSStatus RedialAfterFailure(const char* again, const char* maxReached);
  // One ATD (MakeCall), and the wait for its result (the call up, or a
  // failure), as a wait of the dial's work: the dial's end ends it at once,
  // whether the modem has refused the ATD, answered it, or said nothing.
  // True when the ATD went out and was not refused at once; the dial's end
  // (m_dialWork.Ended()) is then the caller's to take.
  bool Attempt(const char* number, int bearer);
  // The call result, as the line's callback writes it: the attempt's wait
  // hears of it.
  void SetCallResult(uint32_t result);
  // The dial's work ended (a newer command on the modem, or the stop): the
  // dial ends with its attempts, quietly (no dial error, no alarm); a dial
  // still out is hung up. CGNSSLinkEnded.
  CGNSSStatus EndDial();
  // The generation under which a dial asked now runs: the modem command's
  // that asked (the request's work), else the modem's now.
  runtime::cGeneration DialGeneration() const;

  CGNSSConnectionGSM& m_owner;
  // The dial under way (runtime/Wait.h): its attempts, its redial pauses and
  // its checks end once a newer command on the modem, or the stop, ends it.
  runtime::cWork m_dialWork;
  bool m_settle = true;
  uint8_t m_redialNumber = 0;
  uint8_t m_checkCount = 0;
  std::atomic<uint8_t> m_connected{0};
  // Written by the telephony callback's thread (SetCallResult, under
  // m_resultLock, which the attempt's wait takes).
  std::atomic<uint32_t> m_callResult{3};
  std::mutex m_resultLock;
  std::condition_variable m_resultChanged;
  std::atomic<uint32_t> m_connectInHand{0};
  std::atomic<bool> m_answerPending{false};
  std::atomic<bool> m_disconnecting{false};
  std::atomic<bool> m_initialised{false};
  std::atomic<uint32_t> m_call{0};
  std::atomic<uint32_t> m_connectedCall{0};
  std::shared_ptr<platform::Telephony> m_telephony;  // the Gsm task's
  mutable std::mutex m_dataLock;
  std::shared_ptr<platform::TelephonyDataDevice> m_data;
  std::mutex m_numberLock;  // the phone number, written by the Gsm task, read by the callback
};

// The packet-data bearer: the same NTRIP client/server and direct-IP
// connections as ports P and Q (the link's Ethernet part, over host
// sockets), once the modem's packet bearer is established.
class CGNSSGSMPSD {
 public:
  explicit CGNSSGSMPSD(CGNSSConnectionGSM& owner) : m_owner(owner) {}
  CGNSSStatus LoadPsdSettings();
  CGNSSStatus Connect(uint32_t action);
  CGNSSStatus ConnectDIP(uint32_t action, const char* address, uint16_t port);
  CGNSSStatus Read(uint8_t* buffer, uint32_t size, uint32_t* count);
  CGNSSStatus Write(const void* data, uint32_t length, uint32_t* count);
  CGNSSStatus Send(const void* data, uint32_t length);
  uint8_t Connected() const;
  uint32_t Kind() const;

 private:
  // The connection manager's "establish": the host network up, the modem
  // registered and attached.
  bool Establish();
  CGNSSConnectionGSM& m_owner;
};

class CGNSSConnectionGSM : public CGNSSConnectionETH, public CGsmModemControl {
 public:
  explicit CGNSSConnectionGSM(uint8_t letter = 'E');
  ~CGNSSConnectionGSM() override;

  // Slot 1: switches the modem's radio ("AT+CFUN=1|0"); 0 when the modem
  // confirms within 10 s, 37 otherwise. The power word is kept for the next
  // GetPhoneStatus.
  CGNSSStatus SwitchRadio(bool on, uint32_t powerWord) override;
  CGNSSStatus GetPhoneStatus(uint32_t record[2]) override;
  uint8_t GetModemFlag() const { return m_modemFlag.load(); }
  void SetModemFlag(uint8_t value) override { m_modemFlag.store(value); }
  uint8_t GetPhoneState() const override;
  uint32_t NetworkClass() const override;
  bool Dialling() const override { return StatusBlock().linkStatus == kGsmLinkDialling; }
  runtime::cGeneration DialWorkGeneration() const override { return m_csd->WorkGeneration(); }
  uint32_t CallNumber() const override;
  bool AutoDial() const override;
  // The status block's network class read again. Only that field is
  // written, under the lock: the command handler's refresh runs beside the
  // Gsm task, whose dial check may take the call as up meanwhile, and a
  // block copied before that would bring back its "4 dialling".
  void RefreshStatus() override;
  uint32_t IsPSD() const override;
  void ResetStatus();
  CGNSSStatus LoadSettings() override;
  CGNSSStatus SetFtpAddress(const char* address, uint16_t port);
  void FtpPeer(std::string* address, uint16_t* port) const override;
  CGNSSStatus ConnectFtp() override;
  // Copies the link's settings into `record`, and the record's status block
  // into the link: a caller fills its record's block from the link first
  // (StatusBlock) or a dial in progress loses its "4 dialling".
  CGNSSStatus GetSettings(CGNSSGsmSettings& record);
  CGNSSStatus ConnectDIP(uint32_t action, const char* address, uint16_t port) override;
  CGNSSStatus Connect(uint32_t action) override;
  CGNSSStatus Read(uint8_t* buffer, uint32_t size, uint32_t* count) override;
  CGNSSStatus Write(const void* data, uint32_t length, uint32_t* count) override;
  CGNSSStatus Send(const void* data, uint32_t length) override;
  uint32_t GetLinkState() const override;
  uint32_t GetPsdSocket() const override;
  void SetHold() override { m_hold.store(1); }
  void ClearHold() override { m_hold.store(0); }
  uint8_t Hold() const { return m_hold.load(); }
  CGNSSStatus SendEmail() { return CGNSSLinkNotOffered; }
  uint32_t CellularConnect() const;
  CGNSSStatus OpenPsdSocket(const char* host, uint16_t port, uint32_t transport);
  CGNSSStatus ResetEvent();

  // The link's own record (the Gsm task and the handlers, one at a time).
  CGNSSGsmSettings& Gsm() { return m_gsm; }
  CGNSSGsmStatusBlock StatusBlock() const;
  void SetLinkStatus(uint32_t status);
  CGNSSGSMCSD& Csd() { return *m_csd; }
  CGNSSGSMPSD& Psd() { return *m_psd; }
  // Told when a data call is up and the transport is not yet reading.
  void SetOnCallConnected(std::function<void()> onConnected);
  void NotifyConnected();
  // The modem-off requests handled so far, and a wait (up to `timeoutMs`
  // real milliseconds) until one more than `seen` has been: true when it has.
  void ModemOffHandled() override;
  // "AT+COPS?" and the other module facts, read in command mode.
  void ReadNetworkFacts() override;
  bool HasModem() const override;
  // A PIN refused by the SIM is never given again on its own: a new one
  // stored is given at the next switch-on (`$PQRVS,MDM,ON`). Alarm 45 when
  // the SIM refuses it, until the SIM takes one.
  void OpenSim() override;
  void SettleAfterHangUp(bool settle) override { m_csd->SetSettle(settle); }
  // The SIM refused its PIN and waits for another.
  bool SimPinRefused() const;
  uint64_t ModemOffsHandled() const;
  bool WaitModemOffHandled(uint64_t seen, uint32_t timeoutMs);

  // The packet bearer waits this long after it closed a connection, before
  // the next one may open.
  static constexpr uint32_t kPsdDisconnectWaitMs = 4000;

 protected:
  const char* DipLogPrefix() const override { return "GSM "; }
  // The packet bearer answers a caster's close without a line of its own
  // (the transport traces it, and the Gsm task's "connection lost" line is
  // the day's log's): never the Ethernet link's text.
  void LogPeerClosed() const override {}
  // The packet data's connection lines: "GSM PSD : OpenSocketByIP NTRIP
  // ...", "GSM PSD: DISCONNECT", "CGNSSGSMPSD: OpenSocketByIP DIP ...",
  // "CGNSSGSMPSD : connect failed" and the like.
  const CGNSSLinkTraceNames& TraceNames() const override;

 private:
  std::unique_ptr<CGNSSGSMPSD> m_psd;
  std::unique_ptr<CGNSSGSMCSD> m_csd;
  std::atomic<uint8_t> m_modemFlag{0};
  std::atomic<uint8_t> m_hold{0};
  std::atomic<uint8_t> m_ftp{0};  // the packet connection is the FTP client's
  mutable std::mutex m_lock;  // the status block, the power word, the callback
  CGNSSGsmSettings m_gsm;
  uint32_t m_powerWord = 0;
  std::function<void()> m_onConnected;
  uint64_t m_modemOffs = 0;
  std::condition_variable m_modemOffChanged;
  std::shared_ptr<platform::Telephony> m_telephony;  // held while the link exists (null: no modem yet)
  // Gives the SIM `pin` when it asks for one; alarm 45 when it is refused,
  // cleared once the SIM is open.
  void GiveSimPin(platform::Telephony& telephony, std::string pin);
  friend class CGNSSGSMPSD;
};
