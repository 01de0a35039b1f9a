// RTC: the RTCM output rates of a base (forwarded to the board at once while
// the receiver is a base with that family on), the user text message, the
// switch and parameters of the transformation messages 1021 to 1023, the
// message rate list, and the status listing of the differential link.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/src/Stream.h"
#include "commands/BaseOutputSupport.h"
#include "commands/GnssCommandSupport.h"
#include "commands/OutputSettings.h"
#include "commands/ReceiverCommands.h"
#include "commands/RtcInputStatus.h"
#include "commands/RtcMessageMaps.h"
#include "config/ConfigKeys.h"
#include "gnss/BoardChannel.h"
#include "gnss/BoardOutputs.h"
#include "gnss/EpochStore.h"
#include "output/SitePosition.h"
#include "runtime/Trace.h"

using gnsscmd::Given;
using gnsscmd::Model;

namespace {

namespace rows = cfg::base_RTCMsg;

// Callbacks given by SetRtcInputStatusSource; until then, and for any callback left null, the
// listing falls back to placeholder lines and the slot reset does nothing.
RtcInputStatusSource g_statusSource;

// Index ranges in the store's message-index space, as read from the msg item of each rate row:
// RTCM 2 spans 5 to 25 and RTCM 3 spans 58 to 94.
constexpr uint32_t kRtcm2First = 5, kRtcm2Last = 25;
constexpr uint32_t kRtcm3First = 58, kRtcm3Last = 94;
constexpr uint32_t kRtcm3BoardLast = 91;  // 1021 to 1023 are the service's own
// The indexes of RTCM 2 types 18 and 20, which also drive types 19 and 21 with the same rate in
// SendRate and in the MSI reply.
constexpr uint32_t kIndexType18 = 14, kIndexType20 = 16;
// Longest user text: a longer one is refused on set and left out of the status listing.
constexpr uint32_t kMaxUserMessage = 90;

// Indexes a base holds back while bit 0 of the differential data use is set:
// RTCM 2 types 31, 32, 34, 36, messages 1009 to 1012, 1020 and 1031.
bool HeldBackByDataUse(uint32_t index) {
  return (index >= 21 && index <= 24) || (index >= 66 && index <= 69) || index == 76 || index == 79;
}

bool IsRtcm2Index(uint32_t index) { return index >= kRtcm2First && index <= kRtcm2Last; }

// ---------------------------------------------------------------------------
// TYP

void SendRate(uint32_t index, const std::string& tail) {
  // Any index outside the RTCM 2 range goes out as RT3. The message number comes from the index,
  // and the tail carries the rate.
  const char* family = IsRtcm2Index(index) ? "RT2" : "RT3";
  SendBaseCommand("$PQRVS,%s,%d,%c,%s", family, static_cast<int>(RtcIndexToMessageNumber(index)), kBoardOutputPort,
                  tail.c_str());
  if (index == kIndexType18) SendBaseCommand("$PQRVS,RT2,19,%c,%s", kBoardOutputPort, tail.c_str());
  if (index == kIndexType20) SendBaseCommand("$PQRVS,RT2,21,%c,%s", kBoardOutputPort, tail.c_str());
}

CommandStatus AllRatesOff(uint32_t first, uint32_t last, const char* family) {
  // Each row whose message index lies in [first, last] gets a zero rate; store failures are
  // ignored, and the board "ALL OFF" sentence is sent in any case.
  for (uint32_t row = 0; row <= kRtcLastRow; ++row) {
    const uint32_t index = cfg::Get(rows::msg, row);
    if (index >= first && index <= last) (void)cfg::Set(rows::rate, 0u, row, 0, false);
  }
  // Any mode: the board stops these messages whatever the receiver is.
  SendBaseCommand("$PQRVS,%s,ALL,%c,OFF", family, kBoardOutputPort);
  return CGNSSStatusOk;
}

CommandStatus RtcSetMessageRate(const CGNSSValue& number, const CGNSSValue& periodValue) {
  if (!Given(number)) return CGNSSStatusRefused;
  if (!Given(periodValue)) {
    // With no period given, number 0 switches off all RTCM 2 rates and 1000 all RTCM 3 rates; any
    // other number is refused.
    if (number.AsUInt32() == 0) return AllRatesOff(kRtcm2First, kRtcm2Last, "RT2");
    if (number.AsUInt32() == 1000) return AllRatesOff(kRtcm3First, kRtcm3Last, "RT3");
    return CGNSSStatusRefused;
  }
  // A number with no row maps beyond kRtcLastRow and is refused, as is a period RtcPeriodAccepted
  // rejects for this model.
  const uint32_t row = RtcMessageNumberToBit(static_cast<int32_t>(number.AsUInt16()));
  const double period = periodValue.AsDouble();
  if (row > kRtcLastRow || !RtcPeriodAccepted(period, Model())) return CGNSSStatusRefused;
  // Stored in tenths; the MSI reply and the listing multiply by 0.1, so a stored 5 reads back as
  // 0.5 s.
  const uint32_t tenths = PeriodTenths(period);
  if (cfg::Set(rows::rate, tenths, row, 0, false) != CGNSSStatusOk) return CGNSSStatusRefused;

  const uint32_t index = cfg::Get(rows::msg, row);
  // Outside base mode the rate is only stored. The board hears of it only while the matching
  // correction family is output somewhere.
  if (!IsBaseMode()) return CGNSSStatusOk;
  const bool rtcm2 = IsRtcm2Index(index) && IsAnyOutputOn(kCorrectionRtcm2);
  // RTCM 3 indexes above kRtcm3BoardLast (92 to 94) are stored but never forwarded.
  const bool rtcm3 = index >= kRtcm3First && index <= kRtcm3BoardLast && IsAnyOutputOn(kCorrectionRtcm3);
  if (!rtcm2 && !rtcm3) return CGNSSStatusOk;
  // With bit 0 of the differential data use set, the indexes of HeldBackByDataUse keep their
  // stored rate without a board sentence.
  if (HeldBackByDataUse(index) && (cfg::Get(cfg::fonction_base_rover_DGPS::diffdat_use) & 1u) != 0) {
    return CGNSSStatusOk;
  }
  SendRate(index, RateTail(tenths, period));
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// MSG, LCS

CommandStatus RtcSendUserMessage(const CGNSSValue& text) {
  // The length is checked before the board-field check and before the store is written, so a text
  // of 91 characters leaves both untouched.
  if (!Given(text) || std::strlen(text.AsString()) > kMaxUserMessage) return CGNSSStatusRefused;
  // The text becomes one field of a board sentence.
  if (!CheckBoardFields("MSG", {{"user message", text.AsString()}})) return CGNSSStatusRefused;
  (void)cfg::Set(cfg::userMsg::msg, text.AsString());
  char sentence[kBoardSentenceSize];
  if (!FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,MSG,,%s", text.AsString())) return CGNSSStatusRefused;
  (void)SendBoardSentence(sentence, 0);
  return CGNSSStatusOk;
}

// The keyword patterns are tried in order and the first that parses wins. "TYP,n" with two fields
// leaves the period empty, so RtcSetMessageRate takes its switch-off branch.
CommandStatus RtcSetTwoFields(const CommandRecord& record) {
  CGNSSValue v[3];
  if (ParseArgs(record, "MSG,%s08", v) == CGNSSStatusOk) {
    // The user message is refused on model 3, while LCS and TYP are not.
    if (Model() == 3) return CGNSSStatusRefused;
    return RtcSendUserMessage(v[1]);
  }
  if (ParseArgs(record, "LCS,%s08", v) == CGNSSStatusOk) {
    if (!Given(v[1])) return CGNSSStatusRefused;
    // A refused store write of the grid switch gives Failed here, not Refused.
    return cfg::Set(cfg::base_RTCMsg_grid::state, v[1].AsString()) == CGNSSStatusOk ? CGNSSStatusOk
                                                                                     : CGNSSStatusFailed;
  }
  if (ParseArgs(record, "TYP,%u16,%f", v) == CGNSSStatusOk) return RtcSetMessageRate(v[1], v[2]);
  return CGNSSStatusRefused;
}

// ---------------------------------------------------------------------------
// Transformation parameters

enum ParamKind : uint8_t { kText, kUnsigned, kReal };

// One parameter: its kind, its accepted range (texts: the longest length)
// and the store item it goes to.
struct Param {
  // For kText, max is the longest length and min is unused; for kUnsigned only max is checked.
  ParamKind kind;
  double min, max;
  uint32_t group, item;
};

// An empty value is never in range. Reals must make IsInRange return 1.
bool ParamInRange(const Param& p, const CGNSSValue& value) {
  if (!Given(value)) return false;
  switch (p.kind) {
    case kText: return std::strlen(value.AsString()) <= p.max;
    case kUnsigned: return value.AsUInt32() <= p.max;
    default: return IsInRange(value, p.min, p.max) == 1;
  }
}

// The incoming value is rebuilt as the store type of its kind and written to group `p.group`, item
// `p.item`, at `instance` (0 unless given).
CGNSSStatus StoreParam(const Param& p, const CGNSSValue& value, uint32_t instance = 0) {
  CGNSSValue v;
  switch (p.kind) {
    case kText: v = CGNSSValue::String(value.AsString()); break;
    case kUnsigned: v = CGNSSValue::UInt(value.AsUInt32()); break;
    default: v = CGNSSValue::Double(value.AsDouble());
  }
  return cfg::Write(p.group, instance, p.item, 0, v, true);
}

template <size_t N>
bool AllInRange(const Param (&params)[N], const CGNSSValue* values) {
  // Every value is checked before StoreAll writes any, so a single out-of-range field leaves the
  // store as it was.
  for (size_t i = 0; i < N; ++i) {
    if (!ParamInRange(params[i], values[i])) return false;
  }
  return true;
}

template <size_t N>
CommandStatus StoreAll(const Param (&params)[N], const CGNSSValue* values) {
  // Stops at the first refused write; the items written before it stay stored.
  for (size_t i = 0; i < N; ++i) {
    if (StoreParam(params[i], values[i]) != CGNSSStatusOk) return CGNSSStatusRefused;
  }
  return CGNSSStatusOk;
}

// kMt1021 follows kMt1021Format field by field after the keyword: 2 texts, 5 unsigned, 15 reals
// and 2 unsigned, 24 in all, hence 25 fields.
constexpr uint32_t k1021 = 102;
constexpr Param kMt1021[24] = {
    {kText, 0, 31, k1021, 263},
    {kText, 0, 31, k1021, 264},
    {kUnsigned, 0, 255, k1021, 265},
    {kUnsigned, 0, 1023, k1021, 266},
    {kUnsigned, 0, 16, k1021, 267},
    {kUnsigned, 0, 3, k1021, 268},
    {kUnsigned, 0, 2, k1021, 269},
    {kReal, -90.0, 90.0, k1021, 270},
    {kReal, -180.0, 180.0, k1021, 271},
    {kReal, 0.0, 9.0, k1021, 272},
    {kReal, 0.0, 9.0, k1021, 273},
    {kReal, -4194.303, 4194.303, k1021, 274},
    {kReal, -4194.303, 4194.303, k1021, 275},
    {kReal, -4194.303, 4194.303, k1021, 276},
    {kReal, -42949.67294, 42949.67294, k1021, 277},
    {kReal, -42949.67294, 42949.67294, k1021, 278},
    {kReal, -42949.67294, 42949.67294, k1021, 279},
    {kReal, -167.77215, 167.77215, k1021, 280},
    {kReal, 0.0, 16777.215, k1021, 281},
    {kReal, 0.0, 33554.431, k1021, 282},
    {kReal, 0.0, 16777.215, k1021, 283},
    {kReal, 0.0, 33554.431, k1021, 284},
    {kUnsigned, 0, 7, k1021, 285},
    {kUnsigned, 0, 7, k1021, 286},
};

constexpr double kRotationPointLimit = 17179869.184;
// The three rotation-point coordinates of 1022, stored in group 103.
constexpr Param kMt1022Point[3] = {
    {kReal, -kRotationPointLimit, kRotationPointLimit, 103, 287},
    {kReal, -kRotationPointLimit, kRotationPointLimit, 103, 288},
    {kReal, -kRotationPointLimit, kRotationPointLimit, 103, 289},
};

constexpr uint32_t kGrid = 104;
// Follows kMt1023GridFormat after "MT1023,GRD": 3 unsigned, 7 reals and 4 unsigned, 14 in all,
// hence 16 fields.
constexpr Param kMt1023Grid[14] = {
    {kUnsigned, 0, 255, kGrid, 265},       {kUnsigned, 0, 1, kGrid, 290},    {kUnsigned, 0, 1, kGrid, 291},
    {kReal, -90.0, 90.0, kGrid, 270},      {kReal, -180.0, 180.0, kGrid, 271}, {kReal, 0.0, 2047.5, kGrid, 292},
    {kReal, 0.0, 2047.5, kGrid, 293},      {kReal, -0.127, 0.127, kGrid, 294}, {kReal, -0.127, 0.127, kGrid, 295},
    {kReal, -163.84, 163.84, kGrid, 296},  {kUnsigned, 0, 2, kGrid, 297},    {kUnsigned, 0, 2, kGrid, 298},
    {kUnsigned, 0, 7, kGrid, 285},         {kUnsigned, 0, 7, kGrid, 286},
};

constexpr const char* kMt1021Format =
    "MT1021,%s08,%s08,%u16,%u16,%u08,%u08,%u08,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,"
    "%f64,%f64,%u08,%u08";
// 2 texts, 5 unsigned, 18 reals and 2 unsigned: 27 parameters, 28 fields with the keyword. The
// three extra reals form the rotation point.
constexpr const char* kMt1022Format =
    "MT1022,%s08,%s08,%u16,%u16,%u08,%u08,%u08,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,"
    "%f64,%f64,%f64,%f64,%f64,%u08,%u08";
constexpr const char* kMt1023GridFormat =
    "MT1023,GRD,%u16,%u08,%u08,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%u08,%u08,%u08,%u08";
// A residual kind followed by 16 residuals: 18 fields with the keyword.
constexpr const char* kMt1023Format =
    "MT1023,%s08,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64,%f64";

CommandStatus RtcSetMt1021(const CGNSSValue* values) {
  if (!AllInRange(kMt1021, values)) return CGNSSStatusRefused;
  return StoreAll(kMt1021, values);
}

// values: the 27 parameters; the rotation point is 19 to 21 (1-based).
CommandStatus RtcSetMt1022(const CGNSSValue* values) {
  // The point is checked first; RtcSetMt1021 then checks the other 24 before storing, so a bad
  // field in either part stores nothing.
  const CGNSSValue* point = values + 18;
  if (!AllInRange(kMt1022Point, point)) return CGNSSStatusRefused;
  CGNSSValue others[24];
  // values 0 to 17 and 21 to 26 line up with kMt1021: for example values[21], the 22nd parameter,
  // lands in others[18], which kMt1021 sends to item 281.
  for (size_t i = 0; i < 18; ++i) others[i] = values[i];
  for (size_t i = 18; i < 24; ++i) others[i] = values[i + 3];
  if (RtcSetMt1021(others) != CGNSSStatusOk) return CGNSSStatusRefused;
  return StoreAll(kMt1022Point, point);
}

CommandStatus RtcSetMt1023(const CGNSSValue* values) {
  namespace residuals = cfg::rtc_1023_residuals;
  if (!Given(values[0])) return CGNSSStatusRefused;
  const char* kind = values[0].AsString();
  // HRS residuals may reach ±0.255; any other kind, valid or not, gets ±0.00765, and an unknown
  // kind is refused further down.
  const double limit = std::strcmp(kind, "HRS") == 0 ? 0.255 : 0.00765;
  for (size_t n = 1; n <= 16; ++n) {
    if (!Given(values[n]) || IsInRange(values[n], -limit, limit) != 1) return CGNSSStatusRefused;
  }
  uint32_t item = 0;
  if (std::strcmp(kind, "LRS") == 0) item = residuals::latitude.item;
  if (std::strcmp(kind, "GRS") == 0) item = residuals::longitude.item;
  if (std::strcmp(kind, "HRS") == 0) item = residuals::altitude.item;
  // Only LRS, GRS and HRS choose an item; any other kind leaves 0 and is refused before anything
  // is written.
  if (item == 0) return CGNSSStatusRefused;
  // Residual n goes to instance n of the residual group, so the 16 values fill instances 0 to 15
  // of one item; write results are ignored.
  for (uint32_t n = 0; n < 16; ++n) {
    (void)cfg::Write(residuals::kGroup.group, n, item, 0, CGNSSValue::Double(values[n + 1].AsDouble()), true);
  }
  return CGNSSStatusOk;
}

CommandStatus RtcSet(const CommandRecord& record) {
  CGNSSValue v[28];
  // The field count, keyword included, chooses the parser; each multi-field case skips the keyword
  // fields before handing the values on.
  switch (record.fieldCount) {
    case 2: return RtcSetTwoFields(record);
    case 3:
      if (ParseArgs(record, "TYP,%u16,%f", v) != CGNSSStatusOk) return CGNSSStatusRefused;
      return RtcSetMessageRate(v[1], v[2]);
    case 25:
      if (ParseArgs(record, kMt1021Format, v) != CGNSSStatusOk) return CGNSSStatusRefused;
      return RtcSetMt1021(v + 1);
    case 28:
      if (ParseArgs(record, kMt1022Format, v) != CGNSSStatusOk) return CGNSSStatusRefused;
      return RtcSetMt1022(v + 1);
    case 16:
      if (ParseArgs(record, kMt1023GridFormat, v) != CGNSSStatusOk) return CGNSSStatusRefused;
      if (!AllInRange(kMt1023Grid, v + 2)) return CGNSSStatusRefused;
      return StoreAll(kMt1023Grid, v + 2);
    case 18:
      if (ParseArgs(record, kMt1023Format, v) != CGNSSStatusOk) return CGNSSStatusRefused;
      return RtcSetMt1023(v + 1);
    default: return CGNSSStatusRefused;
  }
}

// ---------------------------------------------------------------------------
// MSI

CommandStatus RtcMsiReply(CGNSSPortStream& port) {
  // 40 rows with MSM on, otherwise 30. The count sent is two higher, matching the 19 and 21
  // entries added after types 18 and 20; with MSM off it reads "$PQRVR,RTC,MSI,32".
  const uint32_t count = cfg::Is(cfg::MSM_state_info::state, "ON") ? 40 : 30;
  std::string text = "$PQRVR,RTC,MSI," + std::to_string(count + 2);
  char entry[32];
  for (uint32_t row = 0; row < count; ++row) {
    const uint32_t index = cfg::Get(rows::msg, row);
    // Stored tenths become seconds: a stored 10 prints as ",1004,1.0" for a row holding 1004.
    const double rate = cfg::Get(rows::rate, row) * 0.1;
    std::snprintf(entry, sizeof entry, ",%d,%.1f", static_cast<int>(RtcIndexToMessageNumber(index)), rate);
    text += entry;
    if (index == kIndexType18 || index == kIndexType20) {
      std::snprintf(entry, sizeof entry, ",%d,%.1f", index == kIndexType18 ? 19 : 21, rate);
      text += entry;
    }
  }
  AppendNmeaChecksum(text);
  // A failed write on the port gives Refused.
  return gnsscmd::WritePlain(port, text.c_str()) ? CGNSSStatusOk : CGNSSStatusRefused;
}

// ---------------------------------------------------------------------------
// Status listing

// The message numbers of a slot, each followed by "/".
void AppendNumbers(std::string& block, const RtcInputSlotStatus& slot) {
  char number[8];
  // Format 1 lists bits 1001 to 1085 as four digits, and any other format lists bits 1 to 59 as
  // two: bits 1 and 3 give "01/03/".
  const bool rtcm3 = slot.format == 1;
  for (uint32_t n = rtcm3 ? 1001 : 1; n <= (rtcm3 ? 1085u : 59u); ++n) {
    if (!slot.numbers.test(n)) continue;
    std::snprintf(number, sizeof number, rtcm3 ? "%04d/" : "%02d/", static_cast<int>(n));
    block += number;
  }
}

// The numbers' last "/" gives way to the line end.
void EndNumbers(std::string& block) {
  // "01/03/" ends as "01/03\r\n"; with no numbers set only the line end is added.
  if (!block.empty() && block.back() == '/') block.pop_back();
  block += "\r\n";
}

bool IsListedFormat(const std::string& format) { return format == "RT2" || format == "RT3"; }

void AppendStationLines(std::string& block) {
  uint16_t stationId = 0;
  uint16_t age = 0;
  // Without an epoch store, or without a site record, the station id and age stay 0.
  if (gl_EpochStore != nullptr) {
    gl_EpochStore->m_site.Inspect(0, [&](const CGNSSSiteRecord& record) {
      CGNSSSitePosition site;
      site.Load(record);
      stationId = site.stationId;
      age = site.diffAge;
    });
  }
  RtcInputSlotStatus slot;
  if (g_statusSource.findStation != nullptr && g_statusSource.findStation(stationId, &slot) &&
      (slot.format == 0 || slot.format == 1)) {
    const uint32_t ageMax = cfg::Get(cfg::age_max_correction_DGPS1::age_max);
    // SYNC shows '*' unless a last correction exists and is older than the configured age. With a
    // maximum of 30 and 45 s since the last one it shows blank; with no correction yet it shows
    // '*'.
    const bool stale = slot.hasLastCorrection && slot.secondsSinceLast > ageMax;
    char line[128];
    std::snprintf(line, sizeof line, "  SYNC:%c     VER:%s    STID:%04d  STHE:%d\r\n", stale ? ' ' : '*',
                  slot.format == 0 ? "V2.3" : "V3", static_cast<int>(stationId), static_cast<int>(slot.health));
    block += line;
    std::snprintf(line, sizeof line, "  AGE:+%04d  TYPE:", static_cast<int>(age));
    block += line;
    AppendNumbers(block, slot);
    EndNumbers(block);
    block += "  MSG: " + slot.textMessage + " \r\n";
    return;
  }
  namespace outputs = cfg::base_DGPSMsg;
  const bool base = IsBaseMode();
  // A base listing RT2 or RT3 on either output gets placeholder station fields, followed by the
  // numbers each such output reports.
  if (base && (IsListedFormat(cfg::Get(outputs::base_msg, 0)) || IsListedFormat(cfg::Get(outputs::base_msg, 1)))) {
    block += "  SYNC:      VER:      STID:0000  STHE:0 \r\n  AGE:+0000  TYPE:";
    for (uint32_t output = 0; output < 2; ++output) {
      const std::string format = cfg::Get(outputs::base_msg, output);
      if (!IsListedFormat(format) || g_statusSource.outputSlot == nullptr) continue;
      RtcInputSlotStatus seen;
      const uint32_t kind = format == "RT2" ? 0 : 1;
      if (!g_statusSource.outputSlot(cfg::Get(outputs::port_em, output), kind, &seen)) continue;
      // The format is forced to the output's family, so AppendNumbers walks the range matching RT2
      // or RT3 whatever outputSlot filled in.
      seen.format = kind;
      AppendNumbers(block, seen);
    }
    EndNumbers(block);
    block += "  MSG: \r\n";
    return;
  }
  // Neither a station slot nor a listed base output: every field is left blank.
  block += "  SYNC:      VER:      STID:0000  STHE:0 \r\n  AGE:+0000  TYPE: \r\n  MSG: \r\n";
}

void AppendModeLine(std::string& block) {
  namespace outputs = cfg::base_DGPSMsg;
  const std::string mode = cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode);
  if (mode == "ROV") {
    block += "  MODE:ROV PORT:";
    // A rover lists AUT, or up to two input ports with 'N' left out: 'A' and 'N' give "A", while
    // 'A' and 'B' give "A,B".
    if (cfg::Is(cfg::rover_mode_DGPS::dgps_rover_mode, "AUT")) {
      block += "AUT";
    } else {
      const char first = cfg::Get(cfg::rover_mode_DGPS::dgpsin_port, 0, 0);
      const char second = cfg::Get(cfg::rover_mode_DGPS::dgpsin_port, 0, 1);
      if (first != 'N') block += first;
      if (first != 'N' && second != 'N') block += ',';
      if (second != 'N') block += second;
    }
    block += " VER:\r\n";
    return;
  }
  std::string ports, versions;
  // Only base mode collects ports, and only for RT2 and RT3 outputs, with ports and versions in
  // the same order.
  if (mode == "BAS") {
    for (uint32_t output = 0; output < 2; ++output) {
      const std::string format = cfg::Get(outputs::base_msg, output);
      if (!IsListedFormat(format)) continue;
      if (!ports.empty()) {
        ports += ',';
        versions += ',';
      }
      ports += cfg::Get(outputs::port_em, output);
      versions += format == "RT2" ? "V2.3" : "V3";
    }
  }
  // Any mode other than ROV with no listed output prints MODE:OFF.
  block += ports.empty() ? "  MODE:OFF PORT:    VER:\r\n" : "  MODE:BAS PORT:" + ports + " VER:" + versions + "\r\n";
}

// A header line and its "FRQ:" line of the rows given.
void AppendRateTable(std::string& block, const char* header, std::initializer_list<uint32_t> tableRows) {
  block += header;
  block += "\r\n  FRQ:";
  char column[16];
  // Rows may repeat: the callers list rows 4 and 5 twice so that types 19 and 21 show the rates of
  // 18 and 20.
  for (uint32_t row : tableRows) {
    const double seconds = cfg::Get(rows::rate, row) * 0.1;
    // Only rates strictly between 0 and 1 s keep a decimal. Others are cut to whole seconds, so a
    // stored 25 (2.5 s) shows as 2 and a stored 5 as "  0.5".
    if (seconds > 0.0 && seconds < 1.0) {
      std::snprintf(column, sizeof column, "% 5.1f", seconds);
    } else {
      std::snprintf(column, sizeof column, "% 5d", static_cast<int>(static_cast<uint32_t>(seconds)));
    }
    block += column;
  }
  block += "\r\n";
}

// Sections run in a fixed order: station status, mode, station id, then the RTCM 2, RTCM 3, MSM
// (only with MSM on) and grid (only with LCS on) rate tables, the user message, and a closing
// blank line.
CommandStatus RtcStatusListing(CGNSSPortStream& port) {
  std::string block = "STATUS:\r\n";
  AppendStationLines(block);
  block += "SETUP:\r\n";
  AppendModeLine(block);
  block += "  STI:" + std::to_string(cfg::Get(cfg::pos_base_station::id_base_station)) + "\r\n";
  AppendRateTable(block, "  TYP:    1    3    9   16   18   19   20   21   22 ", {0, 1, 2, 3, 4, 4, 5, 5, 6});
  AppendRateTable(block, "  TYP:   23   24   31   32   34   36 ", {7, 8, 9, 10, 11, 12});
  AppendRateTable(block, "  TYP: 1001 1002 1003 1004 1005 1006 1007 1008 ", {13, 14, 15, 16, 17, 18, 19, 20});
  AppendRateTable(block, "  TYP: 1009 1010 1011 1012 1013 1019 1020 1029 1033",
                  {21, 22, 23, 24, 25, 26, 27, 28, 29});
  if (cfg::Is(cfg::MSM_state_info::state, "ON")) {
    AppendRateTable(block, "  TYP: 1071 1072 1073 1074 1075 1081 1082 1083 1084 1085",
                    {30, 31, 32, 33, 34, 35, 36, 37, 38, 39});
  }
  if (cfg::Is(cfg::base_RTCMsg_grid::state, "ON")) {
    AppendRateTable(block, "  TYP: 1021 1022 1023", {40, 41, 42});
  }
  block += "  MSG:";
  const std::string message = cfg::Get(cfg::userMsg::msg);
  // A stored message longer than kMaxUserMessage leaves the MSG field empty.
  if (message.size() <= kMaxUserMessage) block += message;
  block += "\r\n\r\n";
  return gnsscmd::WritePlain(port, block.c_str()) ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus RtcQuery(CGNSSPortStream& port, const CommandRecord& record) {
  // With no field the full listing is sent, except on model 3; with one field only MSI and LCS are
  // answered.
  if (record.fieldCount == 0) return Model() == 3 ? CGNSSStatusRefused : RtcStatusListing(port);
  CGNSSValue v[1];
  if (record.fieldCount != 1) return CGNSSStatusRefused;
  if (ParseArgs(record, "MSI", v) == CGNSSStatusOk) return RtcMsiReply(port);
  if (ParseArgs(record, "LCS", v) == CGNSSStatusOk) {
    return gnsscmd::Answer(port, "$PQRVR,RTC,LCS,%s", cfg::Get(cfg::base_RTCMsg_grid::state).c_str());
  }
  return CGNSSStatusRefused;
}

CommandStatus OnCommandRTC(CGNSSPortStream& port, CommandRecord& record) {
  // Modes other than set and query are refused.
  if (record.mode == kCommandModeSet) return RtcSet(record);
  if (record.mode == kCommandModeQuery) return RtcQuery(port, record);
  return CGNSSStatusRefused;
}

}  // namespace

// The callbacks given here are used by every later listing and slot reset.
void SetRtcInputStatusSource(const RtcInputStatusSource& source) { g_statusSource = source; }

// With no reset callback given, nothing happens.
void ResetRtcInputSlots() {
  if (g_statusSource.resetSlots != nullptr) g_statusSource.resetSlots();
}

// Enters RTC in the keyword table.
void RegisterRtcCommand() { RegisterCommandHandler(kCommandClassProprietary, "RTC", OnCommandRTC); }
