// The telephony stand-in's reading of an AT modem's result lines: final
// result codes, unsolicited codes and the information lines it asks for, cut
// from the bytes of the modem device in command mode. Fixed buffers, no
// allocation per line. Also the phone-state words the stand-in publishes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

enum class ModemLineKind : uint8_t {
  kOk,          // "OK"
  kError,       // "ERROR", "+CME ERROR: n"
  kConnect,     // "CONNECT" or "CONNECT <speed>"
  kBusy,        // "BUSY"
  kNoAnswer,    // "NO ANSWER"
  kNoCarrier,   // "NO CARRIER"
  kNoDialtone,  // "NO DIALTONE" (also "NO DIAL TONE")
  kRing,        // "RING"
  kRegistration,  // "+CREG: <stat>" or "+CREG: <n>,<stat>": value = stat
  kSignal,      // "+CSQ: <rssi>,<ber>": value = rssi
  kFunction,    // "+CFUN: <fun>": value = fun
  kPin,         // "+CPIN: <code>": value = 1 when the SIM asks for its PIN, 0 READY
  kOperator,    // "+COPS: <mode>[,<format>,"<name>",<act>]": text = name, value = act (-1 none)
  kAttach,      // "+CGATT: <state>": value = state
  kText,        // any other line (module texts, echo)
};

struct ModemLine {
  ModemLineKind kind = ModemLineKind::kText;
  int32_t value = -1;
  std::string_view text;  // the whole line, or the operator's name; valid until the next Feed
};

// Final result codes end a command's answer; RING and +CREG may come at any time.
bool IsFinalResult(ModemLineKind kind);

// Classifies one line (without its line end).
ModemLine ClassifyModemLine(std::string_view line);

// Cuts lines ended by CR or LF out of a byte stream; empty lines are skipped,
// a line longer than the buffer is cut at its size.
class ModemLineReader {
 public:
  static constexpr size_t kMaxLine = 256;

  // Takes bytes from `data` up to and including the end of the next line and
  // answers how many it took; `line` is set when a line ended.
  size_t Feed(const char* data, size_t size, ModemLine* line, bool* complete);
  void Reset() { length_ = 0; }

 private:
  char buffer_[kMaxLine] = {};
  size_t length_ = 0;
};

// HKLM "System\State\Phone" "Status" bits.
inline constexpr uint32_t kPhoneStatusRadioOff = 0x10;
inline constexpr uint32_t kPhoneStatusClass2 = 0x800000;  // registered (home or roaming)
inline constexpr uint32_t kPhoneStatusClass1 = 0x400000;  // searching
inline constexpr uint32_t kPhoneStatusClass0 = 0x200000;  // no network (not registered, denied, unknown)

// The "Status" word from the radio (+CFUN) and the registration (+CREG stat).
uint32_t PhoneStatusWord(bool radioOn, int32_t registration);

// The disconnect reason of a call ended by a result code (the line interface's
// disconnect-mode bits): NO CARRIER is the remote party's hang-up once
// connected, an unreachable number while dialling; 0 for a code that ends no
// call ("ERROR" at once to a dial is a make-call that fails, not a call state).
uint32_t DisconnectReason(ModemLineKind kind, bool wasConnected);

// The disconnect-mode bits of the line interface.
inline constexpr uint32_t kDisconnectNormal = 0x1;
inline constexpr uint32_t kDisconnectBusy = 0x20;
inline constexpr uint32_t kDisconnectNoAnswer = 0x40;
inline constexpr uint32_t kDisconnectUnreachable = 0x100;
inline constexpr uint32_t kDisconnectNoDialtone = 0x1000;

}  // namespace platform
