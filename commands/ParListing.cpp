// The configuration listing: the line writer, the name tables and helpers,
// the selection of sections, and the sections STA, RCV, RTK, PRT, MEM, SES
// and RXC (the other six: ParListingNet.cpp).
#include "commands/ParListing.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "IO/command/Dispatch.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "commands/ParListingSections.h"
#include "commands/RtcMessageMaps.h"
#include "config/ConfigKeys.h"
#include "config/SecretText.h"
#include "output/EpochView.h"
#include "output/NmeaBuffer.h"
#include "runtime/Hooks.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

// ---------------------------------------------------------------------------
// Sinks and the line writer

std::string CParMemorySink::Joined() const {
  // Concatenates the collected blocks in the order they were added, giving the whole listing as
  // one text; with no blocks it gives an empty string.
  std::string all;
  for (const std::string& block : blocks) all += block;
  return all;
}

// m_work is a wait object owned by this stream's port and is used only by Pause. m_io is locked on
// every use, so a transport that no longer exists shows up as null, not as a stale pointer.
CParStreamSink::CParStreamSink(CGNSSStream& stream)
    : m_stream(stream), m_work(runtime::cOwner::Port(stream.Letter()), 0), m_io(stream.Transport()) {}

// The "gone" answer is sticky: once AnswerGone has reported true, the transport is never asked
// again. A transport that no longer exists does not count as a departed peer, so writes are still
// tried through the stream.
bool CParStreamSink::PeerGone() {
  if (!m_gone) {
    const std::shared_ptr<CGNSSStreamIO> io = m_io.lock();
    m_gone = io != nullptr && io->AnswerGone();
  }
  return m_gone;
}

void CParStreamSink::WriteBlock(const char* text, size_t length) {
  // No write is tried once the peer has gone, so a listing to a closed session costs no port time.
  if (PeerGone()) return;
  // The port's writer waits for room for as long as a full mail needs on its
  // line; a block that is still short goes on from where it stopped while
  // the port takes something, and is given up after a second write that
  // takes nothing.
  size_t sent = 0;
  // idle counts consecutive writes that took nothing and resets on any progress. For a 300-byte
  // block, takes of 200, 0 and 100 finish it; takes of 200, 0 and 0 stop at 200 sent.
  int idle = 0;
  while (sent < length && idle < 2) {
    const int32_t n = WriteCommandAnswer(m_stream, text + sent, static_cast<uint32_t>(length - sent));
    if (n > 0) {
      sent += static_cast<size_t>(n);
      idle = 0;
    } else {
      ++idle;
    }
  }
  // Nobody to tell about a block for a peer that has gone.
  if (sent < length && !PeerGone()) {
    // 96 bytes holds the fixed text, one letter and two 32-bit byte counts.
    char line[96];
    std::snprintf(line, sizeof line, "PAR listing: port %c took %u of %u bytes", m_stream.Letter(),
                  static_cast<unsigned>(sent), static_cast<unsigned>(length));
    // The loss goes to the transport's own log while it exists, otherwise to the runtime log.
    if (const std::shared_ptr<CGNSSStreamIO> io = m_io.lock()) {
      io->LogAnswerLoss(line);
    } else {
      runtime::LogLine(line);
    }
  }
}

// Pause spaces out blocks. A wait that ends for any reason other than its timeout marks the sink
// as gone, so every later WriteBlock and Pause of this listing returns at once.
void CParStreamSink::Pause(uint32_t ms) {
  if (PeerGone()) return;
  if (runtime::Pause(m_work, ms) != runtime::cWaitEnd::kTimeout) m_gone = true;
}

// Formats one line into the block. With flush 0 the line is appended, and the pending block is
// written first if the line would bring it to kParBlockSize. With any other flush value the line
// closes the block and everything leaves. The return is the change in the block's position: the
// line's length less any bytes sent before it.
int32_t ParListWriteLine(CParListBlock& block, int flush, const char* format, ...) {
  char line[kParLineSize];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length it wanted even when it cut the text, and a negative value on a
  // format error. An error is treated as an empty line.
  const int wanted = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  size_t length = wanted < 0 ? 0 : static_cast<size_t>(wanted);
  // A cut line keeps its first sizeof line - 3 characters and still ends in CR LF, so the
  // listing's line structure survives an overlong value.
  if (length >= sizeof line) {
    // Cut to fit, still ending the line.
    length = sizeof line - 1;
    line[length - 2] = '\r';
    line[length - 1] = '\n';
    line[length] = '\0';
  }
  int32_t offset = 0;
  if (flush == 0) {
    // The test is ">=", so the position plus the new line always stays below kParBlockSize, and
    // the nul copied with the line stays inside that limit too.
    if (block.position + length >= kParBlockSize) {
      block.sink.WriteBlock(block.text, block.position);
      block.sink.Pause(kParPauseMs);
      // For example, at position 1000 with a 40-byte line that does not fit, the 1000 bytes leave,
      // the line lands at 0 and the call returns 40 - 1000 = -960.
      offset = -static_cast<int32_t>(block.position);
      block.position = 0;
      block.text[0] = '\0';
    }
    // The copy includes the nul, so text is a valid C string after every append.
    std::memcpy(block.text + block.position, line, length + 1);
    block.position += static_cast<uint32_t>(length);
    return offset + static_cast<int32_t>(length);
  }
  // The closing line: appended (after writing a block it would fill), then
  // the whole block leaves; the position comes back to the block's start.
  const int32_t before = static_cast<int32_t>(block.position);
  // As in the append path, a closing line that would reach kParBlockSize sends the pending text
  // first. In that case the closing line is then written alone.
  if (block.position + length >= kParBlockSize) {
    block.sink.WriteBlock(block.text, block.position);
    block.sink.Pause(kParPauseMs);
    block.position = 0;
  }
  std::memcpy(block.text + block.position, line, length + 1);
  block.position += static_cast<uint32_t>(length);
  // The closing line is always written out and followed by a pause, so a section never leaves text
  // waiting in its block.
  block.sink.WriteBlock(block.text, block.position);
  block.sink.Pause(kParPauseMs);
  block.position = 0;
  block.text[0] = '\0';
  // The returned value counts only the bytes pending before the closing line, with a minus sign;
  // the closing line's own length is not part of it.
  return -before;
}

// ---------------------------------------------------------------------------
// Name tables

using parlisting::Lookup;

namespace {

// Element 0 is null. ParDynamicsName accepts only 1 to 9, so the null is never returned.
constexpr const char* kDynamics[] = {nullptr,     "STATIC",   "QUASI_STATIC", "WALKING",  "SHIP",
                                     "AUTOMOBILE", "AIRCRAFT", "UNLIMITED",    "ADAPTIVE", "USER_DEFINED"};
// Codes 5 to 8 hold empty texts; only 0 to 4 and 9 have names.
constexpr const char* kMasking[] = {"NO MASKING", "REFERENCE STATION", "STATIC BASE", "MOVING BASE", "ROVER",
                                    "",           "",                  "",            "",            "USER DEFINED"};
// Indexed by the port's baud-rate code, for example code 9 gives "115200" and code 0 gives "300".
constexpr const char* kBaud[] = {"300",    "600",    "1200",   "2400",   "4800",    "9600",    "19200",  "38400",
                                 "57600",  "115200", "230400", "460800", "921600",  "1428571", "2500000", "5000000"};
constexpr const char* kMemory[] = {"INTERNAL", "SD CARD", "USB MEMORY"};
// Codes 1 and 2 both name an external location.
constexpr const char* kMove[] = {"INTERNAL", "EXTERNAL", "EXTERNAL"};
// Codes 1 and 2 both read YES.
constexpr const char* kNoYes[] = {"NO", "YES", "YES"};
constexpr const char* kRinex[] = {"NO", "V2.11", "V2.11 - HATANAKA", "V3.01", "V3.01 - HATANAKA"};

}  // namespace

// Codes 0 and 10 and above give kParOutOfTable instead of reading the table.
const char* ParDynamicsName(uint32_t value) {
  return value >= 1 && value < 10 ? kDynamics[value] : kParOutOfTable;
}
const char* ParMaskingName(uint32_t value) { return Lookup(kMasking, value); }
const char* ParBaudName(uint32_t value) { return Lookup(kBaud, value); }
const char* ParMemoryName(uint32_t value) {
  // 9: volume 1 on a removable medium.
  if (value == 9) return "INTERNAL (REMOVABLE)";
  return Lookup(kMemory, value);
}
const char* ParMoveName(uint32_t value) { return Lookup(kMove, value); }
const char* ParNoYesName(uint32_t value) { return Lookup(kNoYes, value); }
const char* ParRinexName(uint32_t value) { return Lookup(kRinex, value); }

// A secret's text is never printed. An empty one stays empty, so a reader can tell "none set" from
// "set".
const char* ParMaskSecret(const std::string& secret) { return secret.empty() ? "" : kMaskedSecret; }

// ---------------------------------------------------------------------------
// Forms

std::string ParRateText(uint32_t tenths) {
  // Rates are stored in tenths of a second. Each piece is five characters wide for up to 9999
  // seconds, matching the "1001 " columns of the headers above the rows.
  char text[32];
  // 5 gives " 0.5 ". 25 gives 2.5 s, which the integer branch truncates to "   2 ". 0 gives "   0
  // ", because zero is not inside the open range (0, 1).
  const double seconds = tenths * 0.1;
  if (seconds > 0.0 && seconds < 1.0) {
    std::snprintf(text, sizeof text, "%4.1f ", seconds);
  } else {
    std::snprintf(text, sizeof text, "%4d ", static_cast<int>(seconds));
  }
  return text;
}

// Gives a four-character period column. A disabled output shows its enable text padded to three,
// for example "OFF ". An enabled one shows " ON " when alwaysOn is set or the rate is zero (below
// 0.0001). Rates below 0.1 show ".05 ", rates below 1 show one decimal ("0.5 "), and others show
// three zero-padded digits (5 gives "005 ").
std::string ParPeriodText(bool enabled, const std::string& enableText, double rate, bool alwaysOn) {
  char text[32];
  if (!enabled) {
    std::snprintf(text, sizeof text, "%-3s ", enableText.c_str());
  } else if (alwaysOn || rate < 0.0001) {
    std::snprintf(text, sizeof text, " ON ");
  } else if (rate < 0.1) {
    std::snprintf(text, sizeof text, ".05 ");
  } else if (rate < 1.0) {
    std::snprintf(text, sizeof text, "%.1f ", rate);
  } else {
    std::snprintf(text, sizeof text, "%03d ", static_cast<int>(rate));
  }
  return text;
}

// Start and end are hhmmss numbers, kept to six digits by the modulo and split into hh:mm:ss. For
// example, 83000 becomes "083000" and is shown as "08:30:00". The interval prints as "%06.2lf", so
// 1.0 shows as "001.00". The running session is marked with '*' right after its name.
std::string ParSessionLine(const std::string& name, bool running, char flag, uint32_t start, uint32_t end,
                           double interval) {
  char s[16];
  char e[16];
  std::snprintf(s, sizeof s, "%06u", start % 1000000u);
  std::snprintf(e, sizeof e, "%06u", end % 1000000u);
  const char mark = running ? '*' : ' ';
  char line[kParLineSize];
  // A one-character name keeps the columns with one more blank.
  if (name.size() == 1) {
    // Name, mark and blanks take five characters for names of one or two characters (1+1+3 and
    // 2+1+2), so the START column lines up for both. Longer names push the columns right.
    std::snprintf(line, sizeof line, "%s%c   %c   %c%c:%c%c:%c%c   %c%c:%c%c:%c%c   %06.2lf\r\n", name.c_str(),
                  mark, flag, s[0], s[1], s[2], s[3], s[4], s[5], e[0], e[1], e[2], e[3], e[4], e[5], interval);
  } else {
    std::snprintf(line, sizeof line, "%s%c  %c   %c%c:%c%c:%c%c   %c%c:%c%c:%c%c   %06.2lf\r\n", name.c_str(),
                  mark, flag, s[0], s[1], s[2], s[3], s[4], s[5], e[0], e[1], e[2], e[3], e[4], e[5], interval);
  }
  return line;
}

// Splits at the two-character sequence backslash and 'n', not at a newline character. Empty pieces
// are dropped except the first, so the result always has at least one element. "A\\n\\nB" gives
// "A","B"; "\\nB" gives "","B"; "" gives one empty piece.
std::vector<std::string> ParCommentPieces(const std::string& comment) {
  std::vector<std::string> pieces;
  size_t at = 0;
  for (;;) {
    const size_t next = comment.find("\\n", at);
    const std::string piece = comment.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (pieces.empty() || !piece.empty()) pieces.push_back(piece);
    if (next == std::string::npos) break;
    at = next + 2;
  }
  return pieces;
}

// Builds the three time lines of STA from one clock reading. Rounding each remainder to hundredths
// keeps the hours, minutes and seconds from disagreeing at a boundary.
CParTimeLines ParTimeLines(const CGNSSTime& now, double leapSeconds) {
  CParTimeLines out;
  const CGNSSDateTime date = now.ToCalendarUtcOffset(-leapSeconds);
  char text[kParLineSize];
  // UTC time of day: hours, minutes and seconds each from the rounded rest.
  double tod = date.m_secondsOfDay;
  const bool negative = tod < 0.0;
  // For example, 45296.499 s rounds to 45296.5. That gives 12 hours, a rest of 2096.5, 34 minutes,
  // and 56.5 seconds, printed as "123456.50".
  tod = std::round(std::fabs(tod) * 100.0) / 100.0;
  const int hours = static_cast<int>(tod / 3600.0);
  double rest = std::round((tod - hours * 3600.0) * 100.0) / 100.0;
  const int minutes = static_cast<int>(rest / 60.0);
  const double seconds = std::round((rest - minutes * 60.0) * 100.0) / 100.0;
  std::snprintf(text, sizeof text, negative ? "-%02d%02d%05.2f\r\n" : "%02d%02d%05.2f\r\n", hours, minutes, seconds);
  out.utc = text;
  // The UTC calendar date back to week and seconds, without leap seconds.
  const CGNSSTime utc = CalendarToGNSSTime(date, 0.0);
  // The millisecond count is truncated, not rounded.
  const uint32_t weekMs = static_cast<uint32_t>(utc.m_seconds * 1000.0);
  std::snprintf(text, sizeof text, " GPS TIME SCALE               | %d:%u\r\n", utc.m_week,
                static_cast<unsigned>(weekMs));
  out.gps = text;
  // GLONASS: Moscow time (+3 h) less the leap-second correction; the day
  // count moves on with the milliseconds when they pass a day.
  const uint32_t dayOfWeek = static_cast<uint32_t>(utc.m_seconds / 86400.0);
  // Example: 255600 s into the week gives dayOfWeek 2 and 82800000 ms into that day. Adding
  // 10800000 and removing 18 s of leap seconds gives 93582000, which passes a day. So ms becomes
  // 7182000 and day moves on by one.
  int64_t day = static_cast<int64_t>(utc.m_week) * 7 + dayOfWeek + 5;
  int64_t ms = static_cast<int64_t>(utc.m_seconds * 1000.0) - static_cast<int64_t>(dayOfWeek) * 86400000 +
               10800000 - std::llround(leapSeconds * 1000.0);
  // At most one day is carried. A result below zero is printed as it stands.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++day;
  }
  std::snprintf(text, sizeof text, " GLO TIME SCALE               | %lld:%lld\r\n", static_cast<long long>(day),
                static_cast<long long>(ms));
  out.glo = text;
  return out;
}

// ---------------------------------------------------------------------------
// Section frame

namespace parlisting {

// The first 30 characters form the label column, and '+' marks where the value column starts.
// kRuleTitle ends with '|' after the label column only.
const char* const kRuleEquals = "==============================+=================================\r\n";
const char* const kRulePlus = "------------------------------+---------------------------------\r\n";
const char* const kRuleTitle = "------------------------------|\r\n";

// Every section starts with an equals rule, its title line and a title rule, all appended without
// a flush.
void Open(CParListBlock& b, const char* title) {
  ParListWriteLine(b, 0, "%s", kRuleEquals);
  ParListWriteLine(b, 0, "%s", title);
  ParListWriteLine(b, 0, "%s", kRuleTitle);
}

void SubBlock(CParListBlock& b, const char* title) {
  ParListWriteLine(b, 0, "%s", kRulePlus);
  ParListWriteLine(b, 0, "%s", title);
  ParListWriteLine(b, 0, "%s", kRuleTitle);
}

// Close writes the only flush line of a section, so the section's whole remaining text leaves
// here.
void Close(CParListBlock& b) { ParListWriteLine(b, 1, "%s", kRuleEquals); }

// For model 3 the name points into facts.handheldName, so it stays valid only while facts does.
const char* ReceiverName(const CParListFacts& facts) {
  switch (facts.model) {
    case 1: return facts.board800 ? "Tessera800" : "Tessera500";
    case 2: return facts.board800 ? "Vardine800" : "Vardine500";
    case 3: return facts.handheldName.c_str();
    default: return "Unknown";
  }
}

}  // namespace parlisting

using parlisting::Close;
using parlisting::Open;
using parlisting::ReceiverName;
using parlisting::SubBlock;
using parlisting::kRuleEquals;
using parlisting::kRulePlus;
using parlisting::kRuleTitle;

namespace {

// ---------------------------------------------------------------------------
// STA

void ListStatus(CParListBlock& b, const CParListFacts& facts) {
  Open(b, " STATUS INFORMATION           |\r\n");
  // This label has no CR LF; the next line written supplies either the position or "NO POSITION"
  // to finish it.
  ParListWriteLine(b, 0, " STORED POSITION              | ");
  // The position that GGA prints with the same antenna set-up: the local
  // system's when it is on and held, else the site's (from a copy).
  bool printed = false;
  if (facts.hasEpoch) {
    // Uses the same antenna set-up that was read with the epoch, so the printed position matches
    // what the receiver's own output reports for it.
    const CSelectedPosition p = SelectPosition(facts.epoch, facts.antenna, false);
    if (p.present) {
      CNmeaBuffer buffer;
      NmeaBufferReset(buffer);
      NmeaBufferAppendLatLon(buffer, kNmeaLatitude, p.lat, 6);
      NmeaBufferAppendChar(buffer, ',');
      NmeaBufferAppendLatLon(buffer, kNmeaLongitude, p.lon, 6);
      NmeaBufferAppendChar(buffer, ',');
      NmeaBufferAppendNumber(buffer, p.h, 3, 0, false);
      ParListWriteLine(b, 0, "%s\r\n", buffer.m_text);
      printed = true;
    }
  }
  if (!printed) ParListWriteLine(b, 0, "NO POSITION\r\n");
  // The same leap-second removal as ParTimeLines, so the DATE line and the UTC TIME line describe
  // the same instant.
  const CGNSSDateTime date = facts.now.ToCalendarUtcOffset(-facts.leapSeconds);
  ParListWriteLine(b, 0, " DATE [dd.mm.yyyy]            | %02d.%02d.%04d\r\n", date.m_day, date.m_month, date.m_year);
  const CParTimeLines times = ParTimeLines(facts.now, facts.leapSeconds);
  ParListWriteLine(b, 0, " UTC TIME [hhmmss.ms]         | %s", times.utc.c_str());
  ParListWriteLine(b, 0, "%s", times.gps.c_str());
  ParListWriteLine(b, 0, "%s", times.glo.c_str());
  // Element 0 holds totals, and elements 1 to 3 hold system codes 1 to 3. The lines print them in
  // the order GPS (1), SBA (3), GLO (2).
  uint32_t tracked[4] = {};
  uint32_t used[4] = {};
  if (facts.hasEpoch) {
    const CGNSSPvtEpoch& pvt = facts.epoch.pvt;
    // The loop never reads past kPvtMaxSatellites, however large the epoch's own count is.
    const uint32_t count = std::min<uint32_t>(pvt.m_satCount, kPvtMaxSatellites);
    for (uint32_t i = 0; i < count; ++i) {
      const CGNSSPvtSatellite& sat = pvt.m_sats[i];
      if (sat.m_useState != 1 && sat.m_useState != 2) continue;
      // A satellite with a system code above 3 still counts in the totals but in no system column.
      // For example, (GPS, used), (GLO, tracked) and (code 7, used) give "3 (GPS:1 SBA:0 GLO:1)"
      // tracked and "2 (GPS:1 SBA:0 GLO:0)" used.
      const uint32_t system = sat.m_system <= 3 ? sat.m_system : 0;
      ++tracked[0];
      if (system != 0) ++tracked[system];
      if (sat.m_useState == 2) {
        ++used[0];
        if (system != 0) ++used[system];
      }
    }
  }
  ParListWriteLine(b, 0, " SVS TRACKED                  | %u (GPS:%u SBA:%u GLO:%u)\r\n", tracked[0], tracked[1],
                   tracked[3], tracked[2]);
  ParListWriteLine(b, 0, " SVS USED                     | %u (GPS:%u SBA:%u GLO:%u)\r\n", used[0], used[1], used[3],
                   used[2]);
  // Position modes 2, 5 and 4 are shown as statuses 1, 2 and 3. Any other mode, or no epoch, shows
  // 0.
  int solution = 0;
  if (facts.hasEpoch) {
    switch (facts.epoch.position.mode) {
      case 2: solution = 1; break;
      case 5: solution = 2; break;
      case 4: solution = 3; break;
      default: solution = 0; break;
    }
  }
  ParListWriteLine(b, 0, " SOLUTION STATUS              | %d\r\n", solution);
  // The local system's name appears only when local coordinates are on and the epoch's local
  // solution is valid; otherwise WGS84 is shown.
  if (facts.hasEpoch && cfg::Is(cfg::LCS_system::state, "ON") && facts.epoch.position.localValid != 0) {
    ParListWriteLine(b, 0, " COORDINATE SYSTEM            | %s\r\n", facts.epoch.position.localName);
  } else {
    ParListWriteLine(b, 0, " COORDINATE SYSTEM            | WGS84\r\n");
  }
  Close(b);
}

// ---------------------------------------------------------------------------
// RCV

void RateRow(CParListBlock& b, const uint16_t* rows, size_t count) {
  // Four blanks line the first rate up under the first message number of the header line.
  std::string text = "    ";
  // Each entry is a row of the rate table, found from the message number by RtcMessageNumberToBit.
  for (size_t i = 0; i < count; ++i) text += ParRateText(cfg::Get(cfg::base_RTCMsg::rate, rows[i]));
  ParListWriteLine(b, 0, "%s\r\n", text.c_str());
}

void ListCommon(CParListBlock& b, const CParListFacts& facts) {
  namespace ant = cfg::antenna_reduction_mode;
  Open(b, " COMMON SETTINGS:             |\r\n");
  ParListWriteLine(b, 0, " RECEIVER                     | %s\r\n", ReceiverName(facts));
  // The firmware and both board identifications are joined without separators. A board whose
  // stream is absent contributes nothing.
  ParListWriteLine(b, 0, " VERSION                      | S%s%s%s\r\n", facts.firmware.c_str(),
                   facts.boardIdent[0].c_str(), facts.boardIdent[1].c_str());
  ParListWriteLine(b, 0, " REFERENCE CLOCK              | %s\r\n",
                   cfg::Is(cfg::external_clock::state, "OFF") ? "INTERNAL" : "EXTERNAL");
  ParListWriteLine(b, 0, " GNSS CONFIGURATION           | %s\r\n", cfg::Get(cfg::CFG_tracking::signal_type).c_str());
  if (cfg::Is(cfg::GPS_tracking::state, "OFF")) {
    ParListWriteLine(b, 0, " GPS ALLOWED TO TRACK         | OFF\r\n");
  } else {
    ParListWriteLine(b, 0, " GPS ALLOWED TO TRACK         | %s,%s,%s,%s\r\n", cfg::Get(cfg::GPS_tracking::state).c_str(),
                     cfg::Get(cfg::GPS_tracking::first_signal).c_str(),
                     cfg::Get(cfg::GPS_tracking::second_signal).c_str(),
                     cfg::Get(cfg::GPS_tracking::third_signal).c_str());
  }
  ParListWriteLine(b, 0, " GLO ALLOWED TO TRACK         | %s\r\n",
                   cfg::Is(cfg::fonction_GLO::glonass_track, "ON") ? "ON" : "OFF");
  ParListWriteLine(b, 0, " SBA ALLOWED TO TRACK         | %s\r\n", cfg::Get(cfg::trackSBAS::state).c_str());
  ParListWriteLine(b, 0, " GAL ALLOWED TO TRACK         | OFF\r\n");
  ParListWriteLine(b, 0, " PRIMARY GNSS SYSTEM          | %s\r\n", cfg::Get(cfg::primary_system::system).c_str());
  const uint32_t pop = cfg::Get(cfg::pop_info::pop);
  // A damaged file may hold a rate of 0: no period then.
  ParListWriteLine(b, 0, " MEAS,POS UPDATE PERIOD [msec]| %u\r\n", pop != 0 ? 1000u / pop : 0u);
  ParListWriteLine(b, 0, " DYNAMIC                      | %s\r\n", ParDynamicsName(cfg::Get(cfg::fonction_DYN::dynamics_rcv)));
  ParListWriteLine(b, 0, " USER DYNAMIC PARAMETERS      | %.1f,%.1f,%.1f,%.1f\r\n",
                   cfg::Get(cfg::fonction_DYN::h_velocity), cfg::Get(cfg::fonction_DYN::h_acceleration),
                   cfg::Get(cfg::fonction_DYN::v_velocity), cfg::Get(cfg::fonction_DYN::v_acceleration));
  ParListWriteLine(b, 0, " CLOCK STEERING               | %s\r\n", cfg::Get(cfg::clock_steering::state).c_str());
  ParListWriteLine(b, 0, " ANTENNA REDUCTION MODE       | %s\r\n", cfg::Get(ant::ant_mode).c_str());
  // Only the antenna type letter chosen decides which heights show. Slant shows slant, radius and
  // offset; vertical shows the height; fields of the other type print 0.000.
  const bool slant = cfg::Get(ant::ant_type) == 'S';
  const bool vertical = cfg::Get(ant::ant_type) == 'V';
  ParListWriteLine(b, 0, " ANTENNA SLANT [m]            | %.3f\r\n", slant ? cfg::Get(ant::ant_height_slant) : 0.0);
  ParListWriteLine(b, 0, " ANTENNA RADIUS [m]           | %.3f\r\n", slant ? cfg::Get(ant::ant_radius) : 0.0);
  ParListWriteLine(b, 0, " ANTENNA VERTICAL OFFSET [m]  | %.3f\r\n",
                   slant ? cfg::Get(ant::ant_offset_slant_ARP) : 0.0);
  ParListWriteLine(b, 0, " ANTENNA HEIGHT [m]           | %.3f\r\n",
                   vertical ? cfg::Get(ant::ant_height_vertical) : 0.0);
  // The azimuth is stored in radians; π/2 shows as 90.000.
  ParListWriteLine(b, 0, " ANTENNA HORIZ. AZIMUTH [deg] | %.3f\r\n", cfg::Get(ant::ant_h_azim) * 180.0 / M_PI);
  ParListWriteLine(b, 0, " ANTENNA HORIZ. OFFSET  [m]   | %.3f\r\n", cfg::Get(ant::ant_h_dist));
  ParListWriteLine(b, 0, " OWN ANTENNA NAME             | %s\r\n", cfg::Get(cfg::antenna_name::name, 0).c_str());
  if (facts.model == 2) {
    ParListWriteLine(b, 0, " OW2 ANTENNA NAME             | %s\r\n", cfg::Get(cfg::antenna_name::name, 1).c_str());
  }
  ParListWriteLine(b, 0, " OUTPUT ADJUSTMENT TO ANTENNA | %s\r\n", cfg::Get(cfg::antenna_reduction::name).c_str());
  ParListWriteLine(b, 0, " OUTPUT ELEVATION MASK [deg]  | %02u\r\n",
                   static_cast<unsigned>(cfg::Get(cfg::elevation_mask::elevation_value)));
  ParListWriteLine(b, 0, " CODE CORRELATOR MODE         | STROBE CORRELATOR\r\n");
  ParListWriteLine(b, 0, " CODE SMOOTHING INTERVAL [sec]| 100,600,1800\r\n");
  ParListWriteLine(b, 0, " ADJUST GLONASS BIASES        | %s\r\n", cfg::Get(cfg::GlnBias::state).c_str());
  ParListWriteLine(b, 0, " POSITION ELEVATION MASK [deg]| %02u\r\n",
                   static_cast<unsigned>(cfg::Get(cfg::satellite_elevation_mask::elevation_satellite)));
  ParListWriteLine(b, 0, " MAX # OF SVs USED IN PVT     | %02u\r\n", static_cast<unsigned>(cfg::Get(cfg::SVM_mask::max_obs)));
  ParListWriteLine(b, 0, " OUTPUT POSITION TYPE (UP TO) | RTK\r\n");
  ParListWriteLine(b, 0, " VECTOR DATA OUTPUT MODE      | %s\r\n",
                   cfg::Is(cfg::VEC_mode::state, "TT") ? "TIME TAGGED" : "FAST");
  ParListWriteLine(b, 0, " PPS PERIOD [sec]             | %.1f\r\n", cfg::Get(cfg::PPS_settings::rate));
  ParListWriteLine(b, 0, " PPS OFFSET [msec]            | %.4f\r\n", cfg::Get(cfg::PPS_settings::offset));
  ParListWriteLine(b, 0, " PPS SYNCHRONIZED EDGE        | %s\r\n",
                   cfg::Get(cfg::PPS_settings::edge) == 'R' ? "RISING" : "FALLING");
  ParListWriteLine(b, 0, " EVENT MARKER EDGE            | %s\r\n",
                   cfg::Get(cfg::event_marker::edge) == 'R' ? "RISING" : "FALLING");
  ParListWriteLine(b, 0, " ENABLE LOCAL COORD. SYSTEM   | %s\r\n", cfg::Get(cfg::LCS_system::state).c_str());
  ParListWriteLine(b, 0, " SIGN OF RESIDUALS (HOR/VER)  | %s%s\r\n",
                   cfg::Is(cfg::LCS_sign_of_residual::sign_hor, "PLS") ? "PLUS" : "MINUS",
                   cfg::Is(cfg::LCS_sign_of_residual::sign_ver, "PLS") ? "/PLUS" : "/MINUS");
  if (facts.hasPowerPort) {
    ParListWriteLine(b, 0, " LOW POWER ON VOLTAGE [Volt]  | %.01lf\r\n", facts.lowPowerOnVolts);
    ParListWriteLine(b, 0, " HIGH POWER ON VOLTAGE [Volt] | %.01lf\r\n", facts.highPowerOnVolts);
  }
  ParListWriteLine(b, 0, " NMEA POSITION TYPE           | %u,%u\r\n", static_cast<unsigned>(cfg::Get(cfg::npt::nmea_like_mode)),
                   static_cast<unsigned>(cfg::Get(cfg::npt::nmea_mode)));
  if (facts.model == 2) {
    // Second-board peer kinds 14, 15 and 16 have names; any other kind, including none read, shows
    // NONE.
    const char* second = facts.secondBoardKind == 14   ? "KX100"
                         : facts.secondBoardKind == 15 ? "KX500"
                         : facts.secondBoardKind == 16 ? "KX800"
                                                       : "NONE";
    ParListWriteLine(b, 0, " SECOND GNSS BOARD            | %s, %s\r\n", cfg::Get(cfg::power_component::heading).c_str(),
                     second);
  }
  ParListWriteLine(b, 0, " KELP VERSION                 | V%u\r\n", static_cast<unsigned>(cfg::Get(cfg::kelp_version::version)));

  SubBlock(b, " OBSERVATION OUTPUT MASKING:  |\r\n");
  ParListWriteLine(b, 0, " TYPE                         | %s\r\n", ParMaskingName(cfg::Get(cfg::masking_ALL::state)));
  ParListWriteLine(b, 0, " USER PARAMETERS:             | \r\n");
  ParListWriteLine(b, 0, " BY SNR [dBHz]                | %u,%u\r\n", static_cast<unsigned>(cfg::Get(cfg::masking_SNR::diff_data)),
                   static_cast<unsigned>(cfg::Get(cfg::masking_SNR::raw_data)));
  ParListWriteLine(b, 0, " BY TRACKING TIME [sec]       | %u,%u\r\n", static_cast<unsigned>(cfg::Get(cfg::masking_CTT::diff_data)),
                   static_cast<unsigned>(cfg::Get(cfg::masking_CTT::raw_data)));
  ParListWriteLine(b, 0, " BY NAVIGATION DATA           | %s,%s\r\n", cfg::Get(cfg::masking_NAV::diff_data).c_str(),
                   cfg::Get(cfg::masking_NAV::raw_data).c_str());
  ParListWriteLine(b, 0, " BY CHANNEL WARNINGS          | %s,%s\r\n", cfg::Get(cfg::masking_WRN::diff_data).c_str(),
                   cfg::Get(cfg::masking_WRN::raw_data).c_str());

  SubBlock(b, " DIFF GENERATOR SETTINGS:     |\r\n");
  ParListWriteLine(b, 0, " OWN RECEIVER NAME            | %s\r\n", ReceiverName(facts));
  ParListWriteLine(b, 0, " STATION ID                   | %u\r\n",
                   static_cast<unsigned>(cfg::Get(cfg::pos_base_station::id_base_station)));
  ParListWriteLine(b, 0, " TEXT MESSAGE                 | %s\r\n", cfg::Get(cfg::userMsg::msg).c_str());
  {
    char lat[64] = "";
    char lon[64] = "";
    // The height is reduced to match the antenna reduction mode. With an ellipsoid height of
    // 100.0, a vertical height of 1.5 and phaseUp of 0.08, ON gives 98.420, ARP gives 99.920, and
    // other modes give 100.000.
    FormatLatitude(lat, sizeof lat, "%02d%09.6f,%c,", cfg::Get(cfg::pos_base_station::latitude_station));
    FormatLongitude(lon, sizeof lon, "%03d%09.6f,%c,", cfg::Get(cfg::pos_base_station::longitude_station));
    double height = cfg::Get(cfg::pos_base_station::ellipsoide);
    if (cfg::Is(ant::ant_mode, "ON")) height -= cfg::Get(ant::ant_height_vertical) + facts.antenna.phaseUp;
    if (cfg::Is(ant::ant_mode, "ARP")) height -= facts.antenna.phaseUp;
    ParListWriteLine(b, 0, " REFERENCE POSITION TYPE      | %s%s%.03lf\r\n", lat, lon, height);
  }
  {
    std::string types;
    for (uint32_t i = 0; i < 2; ++i) {
      const char port = cfg::Get(cfg::base_DGPSMsg::port_em, i);
      const std::string msg = cfg::Get(cfg::base_DGPSMsg::base_msg, i);
      // An entry is skipped when its port is 'N' or its message is NONE. Each kept entry adds the
      // port letter, a colon, the message and a blank, so two blank entries leave the value empty.
      if (port == 'N' || msg == "NONE") continue;
      char piece[64];
      std::snprintf(piece, sizeof piece, "%c:%s ", port, msg.c_str());
      types += piece;
    }
    ParListWriteLine(b, 0, " DATA TYPE                    | %s\r\n", types.c_str());
  }
  ParListWriteLine(b, 0, " KELP-RNX SCENARIO            | %u\r\n", static_cast<unsigned>(cfg::Get(cfg::base_RNX_KLPMsg::scenario)));
  // Stored in tenths: 10 shows as 1.0.
  ParListWriteLine(b, 0, " KELP-RNX PERIOD [sec]        | %.1f\r\n", cfg::Get(cfg::base_RNX_KLPMsg::rate_obs) * 0.1);
  ParListWriteLine(b, 0, " KELP-ATR (RNM,ANM) [sec]     | %u\r\n", static_cast<unsigned>(cfg::Get(cfg::base_RNX_KLPMsg::rate_att)));

  static constexpr int32_t kRt3First[] = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008};
  static constexpr int32_t kRt3Second[] = {1009, 1010, 1011, 1012, 1013, 1019, 1020, 1029, 1033};
  // RTCM 2: 18/19 and 20/21 share a row, written in both columns.
  static constexpr int32_t kRt2[] = {1, 3, 9, 16, 18, 18, 20, 20, 22, 23, 24, 31, 32, 34, 36};
  // 16 rows cover the longest table, RT2, which has 15 entries.
  uint16_t rows[16];
  ParListWriteLine(b, 0, " RT3:\r\n");
  ParListWriteLine(b, 0, "    1001 1002 1003 1004 1005 1006 1007 1008\r\n");
  for (size_t i = 0; i < 8; ++i) rows[i] = RtcMessageNumberToBit(kRt3First[i]);
  RateRow(b, rows, 8);
  ParListWriteLine(b, 0, "    1009 1010 1011 1012 1013 1019 1020 1029 1033\r\n");
  for (size_t i = 0; i < 9; ++i) rows[i] = RtcMessageNumberToBit(kRt3Second[i]);
  RateRow(b, rows, 9);
  ParListWriteLine(b, 0, " RT2:\r\n");
  ParListWriteLine(b, 0, "       1    3    9   16   18   19   20   21   22   23   24   31   32   34   36\r\n");
  for (size_t i = 0; i < 15; ++i) rows[i] = RtcMessageNumberToBit(kRt2[i]);
  RateRow(b, rows, 15);
  ParListWriteLine(b, 0, " CMR/CMP:\r\n");
  ParListWriteLine(b, 0, "       0    1    2    3\r\n");
  {
    std::string text = "    ";
    // The CMR rates are instances 0 to 3 of their own group, not rows of the RTCM table.
    for (uint32_t i = 0; i < 4; ++i) text += ParRateText(cfg::Get(cfg::base_CMRMsg::rate, i));
    ParListWriteLine(b, 0, "%s\r\n", text.c_str());
  }
  ParListWriteLine(b, 0, " DBEN:\r\n");
  ParListWriteLine(b, 0, "     RPC  BPS\r\n");
  // RPC is a rate in tenths like the other rates, while BPS prints its stored number as it is.
  ParListWriteLine(b, 0, "    %s%4u \r\n", ParRateText(cfg::Get(cfg::base_DBNMsg::rate_meas)).c_str(),
                   static_cast<unsigned>(cfg::Get(cfg::base_DBNMsg::rate_pos)));
  Close(b);
}

// ---------------------------------------------------------------------------
// RTK

void ListRtk(CParListBlock& b, const CParListFacts& facts) {
  namespace br = cfg::fonction_base_rover_DGPS;
  Open(b, " RTK SETTINGS:                |\r\n");
  ParListWriteLine(b, 0, " AMB. FIXING PROBABILITY      | %.1f\r\n", cfg::Get(cfg::ambiguity_fixing::fixing_conf_level));
  ParListWriteLine(b, 0, " NETWORK USAGE GPS:GLO        | %u:%u\r\n",
                   static_cast<unsigned>(cfg::Get(cfg::fonction_RTK::network_op_gps)),
                   static_cast<unsigned>(cfg::Get(cfg::fonction_RTK::network_op_glo)));
  ParListWriteLine(b, 0, " VRS ASSUMPTION               | %u\r\n", static_cast<unsigned>(cfg::Get(cfg::vrs_info::mode)));
  ParListWriteLine(b, 0, " FAST RTK MODE                | %s\r\n", cfg::Get(cfg::fonction_FST::fast_mode).c_str());
  // fct_mode decides both mode lines: ROV turns the rover on, BKP shows the backup port instead,
  // and BAS turns the base on. moving 0 is a static base; in the base line, 1 is moving and any
  // other value is current position.
  const std::string mode = cfg::Get(br::fct_mode);
  const uint32_t moving = cfg::Get(br::moving);
  // 16 bytes hold "BACK UP:" with one port letter.
  char port[16] = "";
  if (mode == "BKP") std::snprintf(port, sizeof port, "BACK UP:%c", cfg::Get(br::port));
  ParListWriteLine(b, 0, " ROVER MODE                   | %s%s\r\n",
                   mode == "ROV" ? "ON" : (mode == "BKP" ? port : "OFF"), moving != 0 ? ", MOVING BASE" : ", STATIC BASE");
  ParListWriteLine(b, 0, " BASE MODE                    | %s%s, %u\r\n", mode == "BAS" ? "ON" : "OFF",
                   moving == 0   ? ", STATIC POSITION"
                   : moving == 1 ? ", MOVING POSITION"
                                 : ", CURRENT POSITION",
                   static_cast<unsigned>(cfg::Get(br::diffdat_use)));
  // The names of the station received stand for the stored ones unless the
  // stored ones are marked as set up by the user.
  if (cfg::Get(cfg::antenna_name::setupID, 2) != 1 && !facts.receivedAntenna.empty()) {
    ParListWriteLine(b, 0, " REFERENCE ANTENNA NAME       | %s %s\r\n", facts.receivedAntenna.c_str(),
                     facts.antennaFromStation ? "(RECEIVED)" : "");
  } else {
    ParListWriteLine(b, 0, " REFERENCE ANTENNA NAME       | %s\r\n", cfg::Get(cfg::antenna_name::name, 2).c_str());
  }
  // A received receiver name is always tagged "(RECEIVED)", while the antenna name is tagged only
  // when the station supplied the offsets too.
  if (cfg::Get(cfg::receiver_name::setupID, 1) != 1 && !facts.receivedReceiver.empty()) {
    ParListWriteLine(b, 0, " REFERENCE RECEIVER NAME      | %s (RECEIVED)\r\n", facts.receivedReceiver.c_str());
  } else {
    ParListWriteLine(b, 0, " REFERENCE RECEIVER NAME      | %s\r\n", cfg::Get(cfg::receiver_name::name, 1).c_str());
  }
  {
    const std::string rover = cfg::Get(cfg::rover_mode_DGPS::dgps_rover_mode);
    std::string text = rover;
    // Only manual mode lists ports. Up to two letters are added and 'N' entries are skipped, for
    // example "MAN,A,C".
    if (rover == "MAN") {
      for (uint32_t e = 0; e < 2; ++e) {
        const char p = cfg::Get(cfg::rover_mode_DGPS::dgpsin_port, 0, e);
        if (p == 'N') continue;
        text += ',';
        text += p;
      }
    }
    ParListWriteLine(b, 0, " INPUT PORT                   | %s\r\n", text.c_str());
  }
  SubBlock(b, " ARROW SETTINGS:              |\r\n");
  ParListWriteLine(b, 0, " ARROW MODE                   | %s\r\n", cfg::Get(cfg::heading_mode::mode).c_str());
  ParListWriteLine(b, 0, " INPUT PORT                   | %c\r\n", cfg::Get(cfg::heading_mode::input_port));
  ParListWriteLine(b, 0, " ARROW BASELINE LENGTH [m]    | %.3f\r\n", cfg::Get(cfg::heading_baseline::baseline));
  ParListWriteLine(b, 0, " ARROW HEADING OFFSET [deg]   | %.3f\r\n", cfg::Get(cfg::heading_offsets::azimuth));
  ParListWriteLine(b, 0, " ARROW ELEVATION OFFSET [deg] | %.3f\r\n", cfg::Get(cfg::heading_offsets::elevation));
  ParListWriteLine(b, 0, " ARROW MAX ELEVATION [deg]    | %u\r\n",
                   static_cast<unsigned>(cfg::Get(cfg::heading_param::max_baseline_elev)));
  ParListWriteLine(b, 0, " ARROW BASELINE LEN SIGMA [m] | %.3f\r\n", cfg::Get(cfg::heading_param::max_baseline_error));
  Close(b);
}

// ---------------------------------------------------------------------------
// PRT

void ListPorts(CParListBlock& b, const CParListFacts& facts) {
  namespace cp = cfg::config_port;
  Open(b, " PORT SETTINGS:               |\r\n");
  // The instance is the port letter's position in the alphabet, as the calls show: 0 for A, 1 for
  // B, 3 for D and 5 for F.
  const auto baud = [](uint32_t instance) {
    const uint32_t code = cfg::Get(cp::code_baud_rate, instance);
    return std::make_pair(code, ParBaudName(code));
  };
  {
    const auto [code, text] = baud(0);
    ParListWriteLine(b, 0, " PORT A                       | %u (%sbds), RTS/CTS %s, RS%s\r\n", code, text,
                     cfg::Get(cp::cts_protocol, 0).c_str(), cfg::Get(cp::type_serial, 0).c_str());
  }
  // Ports B and F and the extended port line appear only for model 2.
  if (facts.model == 2) {
    const auto [code, text] = baud(1);
    ParListWriteLine(b, 0, " PORT B                       | %u (%sbds), RTS/CTS %s\r\n", code, text,
                     cfg::Get(cp::cts_protocol, 1).c_str());
  }
  ParListWriteLine(b, 0, " PORT C (BLUETOOTH)           | NAME: %s PIN: %s\r\n", facts.bluetoothName.c_str(),
                   ShownBluetoothPin(cfg::Get(cfg::BTH::pin)));
  {
    const auto [code, text] = baud(3);
    ParListWriteLine(b, 0, " PORT D (INTERNAL RADIO)      | %u (%sbds)\r\n", code, text);
  }
  if (facts.model == 2) {
    const auto [code, text] = baud(5);
    ParListWriteLine(b, 0, " PORT F                       | %u (%sbds), RTS/CTS %s\r\n", code, text,
                     cfg::Get(cp::cts_protocol, 5).c_str());
    ParListWriteLine(b, 0, " EXTENDED PORT                | %s\r\n", cfg::Get(cfg::power_component::ECP_ports).c_str());
  }
  Close(b);
}

// ---------------------------------------------------------------------------
// MEM

void VolumeLines(CParListBlock& b, const CParVolumeFacts& volume, const char* sizeLabel, const char* usedLabel) {
  // The test on total also keeps the percentage from dividing by zero. With 250 bytes used of
  // 1000, the line ends " 25%". An unreadable volume shows "..." in both lines.
  if (volume.available && volume.total > 0.0) {
    ParListWriteLine(b, 0, "%s%.0f\r\n", sizeLabel, volume.total);
    ParListWriteLine(b, 0, "%s%.0f (%3.f%%)\r\n", usedLabel, volume.used, volume.used / volume.total * 100.0);
  } else {
    ParListWriteLine(b, 0, "%s...\r\n", sizeLabel);
    ParListWriteLine(b, 0, "%s... (...%%)\r\n", usedLabel);
  }
}

void ListMemory(CParListBlock& b, const CParListFacts& facts) {
  Open(b, " MEMORY INFORMATION:          |\r\n");
  ParListWriteLine(b, 0, " CURRENT MEMORY               | %s\r\n", ParMemoryName(cfg::Get(cfg::supportSelected::recordTarget)));
  ParListWriteLine(b, 0, " EXTENDED INTERNAL MEMORY     | NOT AVAILABLE\r\n");
  VolumeLines(b, facts.internal, " INTERNAL SIZE (bytes)        | ", " INTERNAL USED (bytes)        | ");
  VolumeLines(b, facts.usb, " EXTERNAL SIZE (bytes)        | ", " EXTERNAL USED (bytes)        | ");
  // Both 'Y' and 'R' read as recording.
  ParListWriteLine(b, 0, " RECORD STATUS                | %s\r\n",
                   facts.recordLetter == 'Y' || facts.recordLetter == 'R' ? "YES" : "NO");
  ParListWriteLine(b, 0, " DATA RECORDING DURATION      | %umn\r\n", static_cast<unsigned>(cfg::Get(cfg::DRDuration::duration)));
  ParListWriteLine(b, 0, " RING FILE BUFFER             | %s\r\n", cfg::Get(cfg::ring_file::state) == 'Y' ? "YES" : "NO");
  ParListWriteLine(b, 0, " RING FILE BUFFER DURATION    | %umn\r\n", static_cast<unsigned>(cfg::Get(cfg::ring_file::duration)));
  ParListWriteLine(b, 0, " RECORD FILE TYPE             | %u\r\n", static_cast<unsigned>(cfg::Get(cfg::record_file_type::type)));
  ParListWriteLine(b, 0, " RING FILE MEMORY             | %s\r\n",
                   cfg::Get(cfg::ring_file_memory::state) == 'Y' ? "YES" : "NO");
  Close(b);
}

// ---------------------------------------------------------------------------
// SES

void FtpPath(CParListBlock& b, const char* label, const std::string& path) {
  // A remote path of "." is shown as empty.
  ParListWriteLine(b, 0, "%s%s\r\n", label, path == "." ? "" : path.c_str());
}

void ListSessions(CParListBlock& b, const CParListFacts& facts) {
  namespace sp = cfg::ses_par;
  namespace ftp = cfg::ses_ftp_settings;
  Open(b, " SESSION INFORMATION:         |\r\n");
  ParListWriteLine(b, 0, " SESSION IN USE               | %s\r\n", cfg::Get(sp::use) == 'Y' ? "YES" : "NO");
  ParListWriteLine(b, 0, " REFERENCE DAY                | %u\r\n", static_cast<unsigned>(cfg::Get(sp::reference_day)));
  const uint32_t offset = cfg::Get(sp::offset);
  // The offset is read as mmss with hours always 00, so 1530 shows as "00:15:30".
  ParListWriteLine(b, 0, " OFFSET [hh:mm:ss]            | %02d:%02u:%02u\r\n", 0, offset / 100u, offset % 100u);
  ParListWriteLine(b, 0, " SITE NAME                    | %s\r\n", cfg::Get(sp::site).c_str());
  ParListWriteLine(b, 0, " MEMORY LOCATION              | %s\r\n", ParMemoryName(cfg::Get(sp::memory)));
  ParListWriteLine(b, 0, " RINEX CONVERSION             | %s\r\n", ParRinexName(cfg::Get(sp::conversion)));
  ParListWriteLine(b, 0, " FILE COMPRESSION             | %s\r\n", ParNoYesName(cfg::Get(sp::compression)));
  ParListWriteLine(b, 0, " RINEX PERIOD 1               | %u\r\n", static_cast<unsigned>(cfg::Get(sp::per)));
  ParListWriteLine(b, 0, " RINEX PERIOD 2               | %u\r\n", static_cast<unsigned>(cfg::Get(sp::pe2)));
  ParListWriteLine(b, 0, " RINEX GLONASS                | %s\r\n", cfg::Get(sp::glo_conversion).c_str());
  ParListWriteLine(b, 0, " RINEX SBAS                   | %s\r\n", cfg::Get(sp::sba_conversion).c_str());
  ParListWriteLine(b, 0, " RINEX GALILEO                | OFF\r\n");
  ParListWriteLine(b, 0, " G-FILE DELETION              | %s\r\n", ParNoYesName(cfg::Get(sp::gfile_deletion)));
  if (facts.model == 2 && facts.board800) {
    ParListWriteLine(b, 0, " SLEEP MODE                   | %s\r\n", cfg::Get(sp::sleep_mode) == 'Y' ? "YES" : "NO");
  }
  ParListWriteLine(b, 0, " FILE MOVE                    | %s\r\n", ParNoYesName(cfg::Get(sp::file_move_into)));
  ParListWriteLine(b, 0, " FILE MOVE LOCATION           | %s\r\n", ParMoveName(cfg::Get(sp::memory_to_move)));
  ParListWriteLine(b, 0, " SUBDIRECTORY FORMAT          | %s\r\n", cfg::Get(sp::subdirectory_format).c_str());
  ParListWriteLine(b, 0, " AUTOMATIC FTP TRANSFER       | %s\r\n", ParNoYesName(cfg::Get(sp::ftp_transfer)));
  if (facts.model == 2) {
    ParListWriteLine(b, 0, " FTP SERVER ADDRESS           | %s\r\n", cfg::Get(ftp::ip_host_address).c_str());
    ParListWriteLine(b, 0, " FTP PORT                     | %u\r\n", static_cast<unsigned>(cfg::Get(ftp::port)));
    ParListWriteLine(b, 0, " FTP LOGIN                    | %s\r\n", cfg::Get(ftp::login).c_str());
    ParListWriteLine(b, 0, " FTP PASSWORD                 | %s\r\n", ParMaskSecret(cfg::Get(ftp::password)));
    FtpPath(b, " FTP PATH                     | ", cfg::Get(ftp::remote_path));
    ParListWriteLine(b, 0, " FTP SUBDIRECTORY FORMAT      | %s\r\n", cfg::Get(ftp::subdirectory_format).c_str());
    ParListWriteLine(b, 0, " INTERNET PORT USED           | %c\r\n", cfg::Get(ftp::ipp_port));
    ParListWriteLine(b, 0, " BACK-UP FTP MODE             | %u\r\n", static_cast<unsigned>(cfg::Get(ftp::backup_mode)));
    ParListWriteLine(b, 0, " BACK-UP FTP SERVER ADDRESS   | %s\r\n", cfg::Get(ftp::backup_ip_host_address).c_str());
    ParListWriteLine(b, 0, " BACK-UP FTP PORT             | %u\r\n", static_cast<unsigned>(cfg::Get(ftp::backup_port)));
    ParListWriteLine(b, 0, " BACK-UP FTP LOGIN            | %s\r\n", cfg::Get(ftp::backup_login).c_str());
    ParListWriteLine(b, 0, " BACK-UP FTP PASSWORD         | %s\r\n", ParMaskSecret(cfg::Get(ftp::backup_password)));
    FtpPath(b, " BACK-UP FTP PATH             | ", cfg::Get(ftp::backup_remote_path));
  }
  // The count comes from instance 0 and is printed as stored. The rows below are every instance
  // with a non-empty name, listed only when that count is not zero.
  const uint32_t sessions = cfg::Get(cfg::ses_set::nb_sessions, 0);
  ParListWriteLine(b, 0, " SESSION NUMBER               | %u\r\n", sessions);
  if (sessions != 0) {
    ParListWriteLine(b, 0, " SESSIONS:\r\n");
    ParListWriteLine(b, 0, "         START      END        INT\r\n");
    for (uint32_t i = 0; i < cfg::ses_set::kGroup.instances; ++i) {
      const std::string name = cfg::Get(cfg::ses_set::name, i);
      if (name.empty()) continue;
      // The running session is matched by instance index, so only the row whose index equals
      // runningSession gets the '*'.
      const std::string line = ParSessionLine(name, facts.runningSession == static_cast<int32_t>(i),
                                              cfg::Get(cfg::ses_set::flag, i), cfg::Get(cfg::ses_set::start_time, i),
                                              cfg::Get(cfg::ses_set::end_time, i),
                                              cfg::Get(cfg::ses_set::rec_interval, i));
      ParListWriteLine(b, 0, "%s", line.c_str());
    }
  }
  Close(b);
}

// ---------------------------------------------------------------------------
// RXC

void CommentLines(CParListBlock& b, const char* label, const std::string& comment) {
  const std::vector<std::string> pieces = ParCommentPieces(comment);
  // front() is always valid, because ParCommentPieces returns at least one piece. Later pieces go
  // under the value column with a blank label.
  ParListWriteLine(b, 0, "%s%s\r\n", label, pieces.front().c_str());
  for (size_t i = 1; i < pieces.size(); ++i) {
    ParListWriteLine(b, 0, "                              | %s\r\n", pieces[i].c_str());
  }
}

void ListRinex(CParListBlock& b, const CParListFacts& /*facts*/) {
  namespace rx = cfg::embedded_rinex;
  Open(b, " RINEX CONVERTER SETTINGS:    |\r\n");
  // Here 0 is 2.11; the session's RINEX conversion uses kRinex, where 0 is NO.
  static constexpr const char* kVersions[] = {"2.11", "2.11 - Hatanaka", "3.01", "3.01 - Hatanaka"};
  const uint32_t version = cfg::Get(rx::version);
  // Versions 4 and above show kParOutOfTable rather than reading past the four names.
  ParListWriteLine(b, 0, " VERSION                      | %s\r\n", version < 4 ? kVersions[version] : kParOutOfTable);
  ParListWriteLine(b, 0, " COMPRESSION                  | %u\r\n", static_cast<unsigned>(cfg::Get(rx::compression)));
  ParListWriteLine(b, 0, " PERIOD                       | %u\r\n", static_cast<unsigned>(cfg::Get(rx::per)));
  ParListWriteLine(b, 0, " GLONASS                      | %s\r\n", cfg::Get(rx::glo_conversion).c_str());
  ParListWriteLine(b, 0, " SBAS                         | %s\r\n", cfg::Get(rx::sba_conversion).c_str());
  ParListWriteLine(b, 0, " GALILEO                      | OFF\r\n");
  SubBlock(b, " RINEX CONVERTER INFORMATION: |\r\n");
  ParListWriteLine(b, 0, " AGENCY                       | %s\r\n", cfg::Get(rx::agency_name).c_str());
  ParListWriteLine(b, 0, " OBSERVER                     | %s\r\n", cfg::Get(rx::observer_name).c_str());
  ParListWriteLine(b, 0, " ANTENNA MARKER NAME          | %s\r\n", cfg::Get(rx::antenna_marker_name).c_str());
  ParListWriteLine(b, 0, " ANTENNA MARKER NUMBER        | %s\r\n", cfg::Get(rx::antenna_marker_number).c_str());
  CommentLines(b, " OBSERVATION COMMENT          | ", cfg::Get(rx::observation_comments));
  CommentLines(b, " GPS NAVIGATION COMMENT       | ", cfg::Get(rx::gps_navigation_comments));
  CommentLines(b, " GLONASS NAVIGATION COMMENT   | ", cfg::Get(rx::glo_navigation_comments));
  CommentLines(b, " SBAS NAVIGATION COMMENT      | ", cfg::Get(rx::sbas_navigation_comments));
  CommentLines(b, " METEO COMMENT                | ", cfg::Get(rx::meteo_comments));
  ParListWriteLine(b, 0, " SENSOR MODEL                 | %s\r\n", cfg::Get(rx::sensor_model).c_str());
  ParListWriteLine(b, 0, " SENSOR TYPE                  | %s\r\n", cfg::Get(rx::sensor_type).c_str());
  ParListWriteLine(b, 0, " PR ACCURACY [mbar]           | %.1f\r\n", cfg::Get(rx::acc_pressure));
  ParListWriteLine(b, 0, " TD ACCURACY [deg Celsius]    | %.1f\r\n", cfg::Get(rx::acc_temperature));
  ParListWriteLine(b, 0, " HR ACCURACY [percent]        | %.1f\r\n", cfg::Get(rx::acc_humidity));
  Close(b);
}

using SectionFunction = void (*)(CParListBlock&, const CParListFacts&);

// The name is compared exactly and case-sensitively with the queried section field.
struct Section {
  const char* name;
  SectionFunction run;
};

// The order here is the order of the full listing.
constexpr Section kSections[] = {
    {"STA", ListStatus},   {"RCV", ListCommon},    {"RTK", ListRtk},        {"PRT", ListPorts},
    {"MEM", ListMemory},   {"SES", ListSessions},  {"RXC", ListRinex},      {"ETH", ParListEthernet},
    {"RDP", ParListRadio}, {"MDM", ParListModem},  {"NET", ParListNetwork}, {"XDR", ParListSensors},
    {"OUT", ParListOutputs},
};

}  // namespace

// A null or unknown name is refused. A known one gets a fresh block on the sink, and the section's
// Close sends all of its text before the call returns.
CommandStatus ParListSection(CParListSink& sink, const CParListFacts& facts, const char* name) {
  if (name == nullptr) return CGNSSStatusRefused;
  for (const Section& section : kSections) {
    if (std::strcmp(section.name, name) != 0) continue;
    CParListBlock block(sink);
    section.run(block, facts);
    return CGNSSStatusOk;
  }
  return CGNSSStatusRefused;
}

// Always answers Ok. A pause separates sections but is not written before the first or after the
// last.
CommandStatus ParListAll(CParListSink& sink, const CParListFacts& facts) {
  bool first = true;
  for (const Section& section : kSections) {
    // ETH is left out of the full listing for models other than 2, but ParListSection still lists
    // it on request for any model.
    if (std::strcmp(section.name, "ETH") == 0 && facts.model != 2) continue;
    if (!first) sink.Pause(kParPauseMs);
    first = false;
    CParListBlock block(sink);
    section.run(block, facts);
  }
  return CGNSSStatusOk;
}
