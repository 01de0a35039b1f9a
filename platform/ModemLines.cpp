#include "platform/ModemLines.h"

#include <charconv>

namespace platform {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The integer at the start of `s` (spaces skipped), -1 when none.
int32_t Number(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  int32_t value = -1;
  // from_chars stops at the first non-digit, so " 5,1" gives 5; text with no leading digits gives
  // -1.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end != s.data() ? value : -1;
}

// The field after the n-th comma, or the whole text for n 0.
std::string_view Field(std::string_view s, int n) {
  for (; n > 0; --n) {
    const size_t comma = s.find(',');
    // Fewer than n commas gives an empty view, which callers treat as "field absent".
    if (comma == std::string_view::npos) return {};
    s.remove_prefix(comma + 1);
  }
  return s;
}

ModemLine Line(ModemLineKind kind, std::string_view text, int32_t value = -1) { return ModemLine{kind, value, text}; }

}  // namespace

bool IsFinalResult(ModemLineKind kind) {
  switch (kind) {
    case ModemLineKind::kOk:
    case ModemLineKind::kError:
    case ModemLineKind::kConnect:
    case ModemLineKind::kBusy:
    case ModemLineKind::kNoAnswer:
    case ModemLineKind::kNoCarrier:
    case ModemLineKind::kNoDialtone:
      return true;
    default:
      return false;
  }
}

ModemLine ClassifyModemLine(std::string_view line) {
  struct Code {
    std::string_view text;
    ModemLineKind kind;
  };
  // Only whole-line matches use this table; CONNECT is tested apart because it may carry a speed,
  // and both dial-tone spellings map to one kind.
  static constexpr Code kCodes[] = {{"OK", ModemLineKind::kOk},
                                    {"ERROR", ModemLineKind::kError},
                                    {"BUSY", ModemLineKind::kBusy},
                                    {"NO ANSWER", ModemLineKind::kNoAnswer},
                                    {"NO CARRIER", ModemLineKind::kNoCarrier},
                                    {"NO DIALTONE", ModemLineKind::kNoDialtone},
                                    {"NO DIAL TONE", ModemLineKind::kNoDialtone},
                                    {"RING", ModemLineKind::kRing}};
  for (const Code& c : kCodes) {
    if (line == c.text) return Line(c.kind, line);
  }
  if (line == "CONNECT" || StartsWith(line, "CONNECT ")) return Line(ModemLineKind::kConnect, line);
  if (StartsWith(line, "+CME ERROR:")) return Line(ModemLineKind::kError, line);
  if (StartsWith(line, "+CREG: ")) {
    // "+CREG: <stat>" unsolicited; "+CREG: <n>,<stat>" answering AT+CREG?.
    const std::string_view second = Field(line.substr(7), 1);
    // "+CREG: 1,5" has a second field "5", giving 5; "+CREG: 5" has none, so the first field is
    // read, also giving 5.
    return Line(ModemLineKind::kRegistration, line, second.empty() ? Number(line.substr(7)) : Number(second));
  }
  if (StartsWith(line, "+CSQ: ")) return Line(ModemLineKind::kSignal, line, Number(line.substr(6)));
  if (StartsWith(line, "+CFUN: ")) return Line(ModemLineKind::kFunction, line, Number(line.substr(7)));
  if (StartsWith(line, "+CGATT: ")) return Line(ModemLineKind::kAttach, line, Number(line.substr(8)));
  if (StartsWith(line, "+CPIN: ")) {
    const std::string_view code = line.substr(7);
    // Any code other than READY or SIM PIN, such as SIM PUK, gives -1.
    return Line(ModemLineKind::kPin, line, code == "READY" ? 0 : code == "SIM PIN" ? 1 : -1);
  }
  if (StartsWith(line, "+COPS: ")) {
    // For `+COPS: 0,0,"Op",7`, field 2 is `"Op",7`; the quotes at 0 and 3 give the name Op, and
    // the field after the closing quote gives 7.
    const std::string_view name = Field(line.substr(7), 2);
    const size_t open = name.find('"');
    const size_t close = open == std::string_view::npos ? open : name.find('"', open + 1);
    // A reply without a quoted name, such as "+COPS: 0", gives an empty text rather than the whole
    // line.
    if (close == std::string_view::npos) return Line(ModemLineKind::kOperator, {}, -1);
    return Line(ModemLineKind::kOperator, name.substr(open + 1, close - open - 1),
                Number(Field(name.substr(close), 1)));
  }
  return Line(ModemLineKind::kText, line);
}

// Stops after the first finished line, so the caller feeds the remaining bytes (size minus the
// count returned) again.
size_t ModemLineReader::Feed(const char* data, size_t size, ModemLine* line, bool* complete) {
  *complete = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c != '\r' && c != '\n') {
      // Bytes past kMaxLine are dropped, but the line still ends at its CR or LF.
      if (length_ < kMaxLine) buffer_[length_++] = c;
      continue;
    }
    // The LF of a CR LF pair finds an empty buffer and is skipped, so each pair yields one line.
    if (length_ == 0) continue;
    *line = ClassifyModemLine(std::string_view(buffer_, length_));
    length_ = 0;
    *complete = true;
    return i + 1;
  }
  // All bytes were taken without a line end; the partial line stays buffered for the next call.
  return size;
}

uint32_t PhoneStatusWord(bool radioOn, int32_t registration) {
  uint32_t word = radioOn ? 0 : kPhoneStatusRadioOff;
  // Registration 1 or 5 gives class 2 and 2 gives class 1. Radio off gives 0x10 | 0x200000.
  if (radioOn && (registration == 1 || registration == 5)) {
    word |= kPhoneStatusClass2;
  } else if (radioOn && registration == 2) {
    word |= kPhoneStatusClass1;
  } else {
    word |= kPhoneStatusClass0;
  }
  return word;
}

uint32_t DisconnectReason(ModemLineKind kind, bool wasConnected) {
  switch (kind) {
    case ModemLineKind::kBusy:
      return kDisconnectBusy;
    case ModemLineKind::kNoAnswer:
      return kDisconnectNoAnswer;
    case ModemLineKind::kNoCarrier:
      return wasConnected ? kDisconnectNormal : kDisconnectUnreachable;
    case ModemLineKind::kNoDialtone:
      return kDisconnectNoDialtone;
    default:
      return 0;
  }
}

}  // namespace platform
