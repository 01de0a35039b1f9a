// The telephony stand-in: the GSM modem of the device as a line service over
// an AT-command modem on <root>/dev/MODEM.
//
// One Telephony object owns the modem device for the process. Its reader
// thread (the line's callback thread) reads the modem's result lines in
// command mode, answers the commands sent meanwhile and turns unsolicited
// codes and call results into call-state messages for the line's callback.
// AT commands go out in command mode only, one at a time.
//
// The line sequence: Start (the line exists when the modem answers "AT" with
// "OK"), OpenLine (echo off, the PIN when the SIM asks for it, registration
// events on, and "ATS0=0" when waiting for calls so that the modem never
// answers by itself), MakeCall ("AT+CBST=<bearer>,0,1", "ATD<number>") or
// Answer ("ATA"), DataDevice (the same device in data mode), Drop (guard
// time, "+++", guard time, "ATH"), CloseLine, and the destructor.
//
// Call states reach the callback on the reader thread:
//   "RING"                                   offering
//   "CONNECT" to ATD                         connected
//   "CONNECT" to ATA                         reply (0), then connected
//   "BUSY", "NO ANSWER", "NO CARRIER",
//   "NO DIALTONE"                            disconnected, with the reason bits
//                                            of DisconnectReason (ModemLines.h)
//   a failed ATA                             reply (error), then disconnected
//   the carrier lost in data mode (the
//   lines file's DCD, or "NO CARRIER")       disconnected (remote party)
// "ERROR" at once to ATD is no call state: MakeCall answers false.
//
// Phone state: HKLM "System\State\Phone" holds "Status" (PhoneStatusWord:
// 0x10 while the radio is off, from "AT+CFUN?"; the network class bits from
// "+CREG", which the modem reports as events after "AT+CREG=1") and "Signal
// Strength Raw" (the rssi of "AT+CSQ"). A registration event asks the modem
// for its radio state and then its signal at once (once the command out, if
// any, has ended), so a radio switched off shows in "Status" without polling
// and a new registration comes with its signal; ReadModuleFacts asks the
// signal too. Values are written only when they change.
//
// The PIN never appears in a log, a trace or an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class SerialPort;
struct SerialTimeouts;

// Line messages and call states (the numbers of the line interface).
inline constexpr uint32_t kLineMessageCallState = 2;
inline constexpr uint32_t kLineMessageClose = 3;
inline constexpr uint32_t kLineMessageReply = 12;

inline constexpr uint32_t kCallStateIdle = 0x1;
inline constexpr uint32_t kCallStateOffering = 0x2;
inline constexpr uint32_t kCallStateDialing = 0x10;
inline constexpr uint32_t kCallStateBusy = 0x40;
inline constexpr uint32_t kCallStateConnected = 0x100;
inline constexpr uint32_t kCallStateDisconnected = 0x4000;

// One message: for kLineMessageCallState, param1 is the state and param2 its
// detail (the disconnect reason); for kLineMessageReply, param2 is 0 on
// success, else an error.
struct LineMessage {
  uint32_t message = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
};
using LineCallback = std::function<void(const LineMessage&)>;

// The module's facts, read in command mode; while a call holds the line the
// last values read stand.
struct ModemFacts {
  std::string operatorName;
  int32_t accessTechnology = -1;  // "+COPS" act: 0 2G, 2 3G; -1 not registered
  std::string firmware;           // AT+CGMR
  std::string imei;               // AT+CGSN
  std::string model;              // AT+CGMM
  int32_t rssi = 99;              // AT+CSQ, 99 unknown
  int32_t registration = 0;       // +CREG stat
  bool radioOn = false;           // AT+CFUN?
};

struct TelephonyOptions {
  std::string device = "MODEM";  // under <root>/dev/
  // The modem's answer to a command, in real time (the modem's own clock).
  std::chrono::milliseconds answerWait{2000};
  // The silence before and after "+++".
  std::chrono::milliseconds guardTime{1000};
  // How long MakeCall waits for an at-once refusal of ATD.
  std::chrono::milliseconds dialRefusalWait{1000};
};

// The data device of one call ("comm/datamodem"): the modem device in data
// mode, read and written through platform/Serial. Bytes the line's reader
// took past the "CONNECT" line are the call's first: the device reports them
// queued and reads them before the line's own (a receive purge drops them). Once its call has ended
// (hung up, or the carrier lost) every operation on it fails and a wait in
// progress ends, so that its reader never takes the answers of command mode.
// It must not outlive the Telephony object that gave it.
class TelephonyDataDevice {
 public:
  bool SetEventMask(uint32_t mask);
  // As SerialPort::WaitEvent; false, with no event, once the call has ended.
  bool WaitEvent(uint32_t* events);
  bool ClearError(uint32_t* errors, uint32_t* inQueue);
  bool Read(void* buffer, size_t count, size_t* done);
  bool Write(const void* data, size_t count, size_t* done);
  bool Purge(uint32_t actions);
  bool SetTimeouts(const SerialTimeouts& timeouts);
  bool GetModemStatus(uint32_t* status);
  // The call it was taken for is still up.
  bool CallUp() const;

 private:
  friend class Telephony;
  struct Link;
  TelephonyDataDevice(Link* link, uint64_t call) : m_link(link), m_call(call) {}
  Link* m_link;
  uint64_t m_call;
};

class Telephony {
 public:
  // Opens the modem device and asks "AT". Null when the device is missing or
  // does not answer "OK" in time: there is no telephony device.
  static std::unique_ptr<Telephony> Start(const TelephonyOptions& options = {});
  // Hangs up a call that is up, stops the reader thread, closes the device.
  ~Telephony();
  Telephony(const Telephony&) = delete;
  Telephony& operator=(const Telephony&) = delete;

  // The line's callback (empty: none), called on the reader thread without
  // any lock held, so it may call back into this object. Once SetCallback
  // has returned on another thread, the old callback runs no more.
  void SetCallback(LineCallback callback);

  // Opens the line: echo off, the PIN when the SIM asks (false when it is
  // refused or missing), registration events on, and for a line that waits
  // for calls "ATS0=0". False when the modem does not answer.
  bool OpenLine(bool waitForCalls, std::string_view pin);
  // What the SIM says to the PIN it is given.
  enum class SimPin : uint8_t {
    kOpen,      // open (no PIN asked, or the PIN taken)
    kRefused,   // the PIN refused, now or before
    kLocked,    // a PIN asked and none given, or the SIM blocked (PUK)
    kNoAnswer,  // the modem did not answer
  };
  // Gives the PIN when the SIM asks for it ("+CPIN: SIM PIN"). The modem
  // registers only once the SIM is open. A PIN the SIM refused is never
  // sent again (a SIM blocks after three wrong ones): it is answered
  // kRefused at once, until another PIN opens the SIM.
  SimPin UnlockSim(std::string_view pin);
  // The SIM refused the last PIN it was given and has not been opened since.
  bool PinRefused() const;
  // Closes the line (the device stays open for the phone state).
  void CloseLine();
  bool LineOpen() const;

  // Dials: "AT+CBST=<bearer>,0,1" then "ATD<number>". False when the line is
  // not open, a call is up, the modem refuses the dial at once, or
  // `givenUp` answers true just before the ATD would be written (nothing is
  // written then). The wait for an at-once refusal ends early once `givenUp`
  // answers true, checked again at each WakeDialWait: the dial then stays
  // out, as after the wait, until Drop. `givenUp` is asked under the line's
  // locks: it must only read atomics.
  bool MakeCall(std::string_view number, int bearer, const std::function<bool()>& givenUp = nullptr);
  // Makes MakeCall's wait for an at-once refusal look at its `givenUp`
  // again, once an ATD being written has been written: after it returns, a
  // `givenUp` that answers true lets no ATD out. Never waits for the modem
  // (at most for a command line's write): a wait's wake may call it.
  void WakeDialWait();
  // Answers the offered call ("ATA"): true when sent; the result comes as a
  // reply message.
  bool Answer();
  // The data device of the connected call ("comm/datamodem"), else null.
  std::unique_ptr<TelephonyDataDevice> DataDevice();
  bool CallConnected() const;
  // Hangs up: with a carrier, guard time, "+++", guard time; then "ATH".
  // True when the modem confirms.
  bool Drop();

  // Switches the radio ("AT+CFUN=1|0"): true when the modem confirms within
  // `wait`. Refused while a call holds the line.
  bool SetRadio(bool on, std::chrono::milliseconds wait);
  // Asks the radio, registration and signal again ("AT+CFUN?", "AT+CREG?",
  // "AT+CSQ") and updates the phone state. False in data mode or without an
  // answer.
  bool RefreshPhoneState();
  // Reads the module facts in command mode ("AT+COPS?", "AT+CSQ",
  // "AT+CGMR", "AT+CGSN", "AT+CGMM") and publishes the signal; in data mode
  // the last values.
  ModemFacts ReadModuleFacts();
  // The packet bearer: up when the host network is up, the modem registered
  // and "AT+CGATT=1" answered "OK".
  bool EstablishPacketData();

  // A command line for tests and the module texts: the first information
  // line of the answer in *info; true on "OK".
  bool Command(std::string_view command, std::string* info = nullptr);

 private:
  struct State;
  explicit Telephony(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// The process's line service, shared: started by the first caller (null
// when there is no modem), kept while anyone holds it.
std::shared_ptr<Telephony> AcquireTelephony();
// The options the next start uses (tests shorten the guard time).
void SetTelephonyOptions(const TelephonyOptions& options);

// The host network is up: an interface other than none is up and running.
bool HostNetworkUp();

}  // namespace platform
