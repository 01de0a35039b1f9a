// The DgpsOut1 task: distribution of the board's correction blocks, radio
// frames and pacing, the transformation messages and the 'X' slots.
#include "corrections/dgps/DgpsOut1.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "IO/src/PortTable.h"
#include "IO/src/Radio.h"
#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "corrections/dgps/TaskMailLoop.h"
#include "runtime/Hooks.h"
#include "runtime/Kernel.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

// Mail code 255 ends the task's loop: HandleMail returns false for it before any other check.
constexpr uint32_t kStopCode = 255;
constexpr uint32_t kBoardBlockCode = 101;
constexpr uint8_t kBoardPort = 'G';
constexpr uint8_t kStreamPort = 'I';
// The value that RefreshSettings gives m_baseMode for the "BAS" mode; ROV gives 2, BKP 3, anything
// else 0, and HandleMail forwards nothing unless the mode equals this.
constexpr uint32_t kModeBase = 1;

// Ages in tenths of a second: the queue's limit, and the one in overflow.
constexpr uint32_t kLateTenths = 40;
// IsLate uses the shorter limit while already in overflow, so a 4 s delay starts the overflow and
// the block ages must drop below 1 s before it ends.
constexpr uint32_t kLateInOverflowTenths = 10;
// Tenths of a second in a week and in half a week, used to carry a block's age across the week's
// rollover.
constexpr uint32_t kWeekTenths = 6048000;
constexpr uint32_t kHalfWeekTenths = 3024000;

// Radio pacing: (frame length + 40) x 10 / 4800 s.
constexpr uint32_t kPacingOverhead = 40;
constexpr uint32_t kPacingBitsPerByte = 10;
constexpr uint32_t kPacingBaud = 4800;

// Indexes 92, 93 and 94 are the three slots of m_transforms, kept in m_rates and aged like any
// other RTCM 3 index.
constexpr uint32_t kTransformIndex = 92;  // 1021; 1022 and 1023 follow
// A message not seen within five of its configured periods counts as old in AgeOutputMessages.
constexpr double kAgeingPeriods = 5.0;


// The write word that carries a destination mask (bit n: stream n on port
// I; ports take bit 0), as the other output tasks write.
constexpr int32_t kMaskedWriteTag = 20;

// Message indexes of each format (step 6 of the loop).
uint32_t FormatOfIndex(uint32_t index) {
  // Index ranges: RTCM 2 5..25, RTCM 3 58..94, CMR 39..42 (CMR types 0..3), and 116 alone; every
  // other index has no format and is dropped.
  if (index >= 5 && index <= 25) return kDgpsOutRtcm2;
  if (index >= 58 && index <= 94) return kDgpsOutRtcm3;
  if (index >= 39 && index <= 42) return kDgpsOutCmr;
  if (index == 116) return kDgpsOutKelp;
  return kDgpsOutNoFormat;
}

// Board blocks name their format in the three characters after "$PQRVR,", at offset 7.
uint32_t FormatOfBlock(const uint8_t* block, size_t length) {
  static constexpr struct {
    const char* code;
    uint32_t format;
  } kCodes[] = {{"RT2", kDgpsOutRtcm2}, {"RT3", kDgpsOutRtcm3}, {"CMR", kDgpsOutCmr},       {"CMP", kDgpsOutCmrPlus},
                {"ATR", kDgpsOutKelp},  {"RPC", kDgpsOutSentences}, {"BPS", kDgpsOutSentences}};
  // Ten bytes cover the seven-byte prefix and the three-letter code that memcmp reads.
  if (length < 10) return kDgpsOutNoFormat;
  for (const auto& c : kCodes) {
    if (std::memcmp(block + 7, c.code, 3) == 0) return c.format;
  }
  return kDgpsOutNoFormat;
}

bool StartsWith(const uint8_t* data, size_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(data, prefix, n) == 0;
}

// Packs the last two decimal digits into one byte, one digit per nibble; 137 becomes 37, stored as
// 0x37.
uint8_t Bcd(uint32_t value) {
  value %= 100;
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

// Six data bits of an RTCM 2 byte in the order they were sent.
uint32_t ReversedSix(uint8_t byte) {
  uint32_t out = 0;
  // Bit i of the byte becomes bit 5 - i, so bit 0 ends up as the highest of the six.
  for (int i = 0; i < 6; ++i) out |= ((byte >> i) & 1u) << (5 - i);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames and indexes

size_t WrapRadioFrame(uint8_t* out, size_t capacity, const uint8_t* data, size_t length, char letter,
                      uint32_t station, uint32_t period) {
  // Frame layout: 0x02, letter, BCD station, length (two bytes for 'X', high first; one for 'R'),
  // BCD period, data, 16-bit checksum high first, 0x03. That is 8 bytes of overhead for 'R' and 9
  // for 'X'.
  size_t frameLength = 0;
  if (letter == 'R' && length >= 1 && length <= kRadioFrameMaxR) {
    frameLength = length + 8;
  } else if (letter == 'X' && length >= 1 && length <= kRadioFrameMaxX) {
    frameLength = length + 9;
  }
  // Returns 0 when the data is empty or too long for the letter, or when the buffer cannot hold
  // the frame; Distribute treats 0 as "too long".
  if (frameLength == 0 || out == nullptr || data == nullptr || capacity < frameLength) return 0;
  size_t at = 0;
  out[at++] = 0x02;
  out[at++] = static_cast<uint8_t>(letter);
  out[at++] = Bcd(station);
  if (letter == 'X') out[at++] = static_cast<uint8_t>(frameLength >> 8);
  out[at++] = static_cast<uint8_t>(frameLength);
  out[at++] = Bcd(period);
  std::memcpy(out + at, data, length);
  at += length;
  // The checksum covers every byte before it; for 'R' with 10 data bytes, the frame is 18 bytes
  // and 15 of them are summed.
  const uint16_t sum = Checksum16(out, frameLength - 3);
  out[at++] = static_cast<uint8_t>(sum >> 8);
  out[at++] = static_cast<uint8_t>(sum);
  out[at++] = 0x03;
  return at;
}

uint32_t DgpsOutMessageIndex(uint32_t format, const uint8_t* payload, size_t length) {
  switch (format) {
    case kDgpsOutRtcm2: {
      if (length < 3) return 0;
      // The first three bytes give 18 bits in sent order; bits 9..4 of that word hold the message
      // type.
      uint32_t word = (ReversedSix(payload[0]) << 12) | (ReversedSix(payload[1]) << 6) | ReversedSix(payload[2]);
      // When the word's top bit is set, the 18 bits are taken as complemented and inverted back
      // before the type is read.
      if ((word & 0x20000u) != 0) word = ~word & 0x3FFFFu;
      return RtcmTypeToIndex((word >> 4) & 0x3Fu);
    }
    case kDgpsOutRtcm3:
      if (length < 5) return 0;
      // The 12-bit message number sits after the three-byte frame header: all of byte 3 and the
      // high nibble of byte 4.
      return RtcmTypeToIndex((uint32_t{payload[3]} << 4) | (payload[4] >> 4));
    case kDgpsOutCmr: {
      if (length < 6) return 0;
      const uint32_t type = payload[5] >> 5;
      // The top three bits of byte 5 give the CMR type; types 0..3 map to indexes 39..42, and any
      // other type to 0 (no index).
      return type <= 3 ? 39 + type : 0;
    }
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Settings

CDgpsOut1::CDgpsOut1(CRtcInputStats& stats, CDgpsOut1Ports& ports) : m_stats(stats), m_ports(ports) { Init(); }

// Resets every table and flag to its empty state; the constructor calls it, and so does Run before
// the task object exists.
void CDgpsOut1::Init() {
  for (auto& format : m_elements) {
    for (Element& e : format) e = Element{};
  }
  std::memset(m_rates, 0, sizeof m_rates);
  for (double& p : m_periods) p = 0.0;
  for (uint32_t& s : m_stations) s = 0;
  for (Transform& t : m_transforms) t = Transform{};
  for (bool& s : m_seen) s = false;
  for (Monitor& m : m_groups) m = Monitor{};
  m_baseMode = 0;
  m_grid = false;
  m_overflow = false;
  m_tooLongR = m_tooLongX = false;
}

// The first call for a monitor only records the group's change count and reports a change, so the
// first RefreshSettings loads everything.
bool CDgpsOut1::Changed(uint32_t group, Monitor& monitor) {
  if (!monitor.seen) {
    monitor.seen = true;
    monitor.count = cfg::GetChangeCount({group, 0});
    return true;
  }
  return cfg::GetIfChanged({group, 0}, &monitor.count) != 0;
}

void CDgpsOut1::RefreshSettings() {
  static constexpr uint32_t kGroups[] = {13, 37, 38, 28, 29, 30, 31, 26, 11, 101, 102, 103, 104, 105};
  // Slots 0..9 (groups 13 to 101) drive mode, stations, outputs and rates. Slot 10 (group 102)
  // rebuilds 1021, slots 10 and 11 rebuild 1022, and slots 12 and 13 (groups 104, 105) rebuild the
  // 1023 grid.
  bool changed[14] = {};
  bool any = false;
  // Changed runs for all 14 groups on every call, so each monitor's stored count stays current
  // even when an earlier group already changed.
  for (uint32_t i = 0; i < 14; ++i) {
    changed[i] = Changed(kGroups[i], m_groups[i]);
    if (i < 10) any = any || changed[i];
  }
  if (any) {
    const std::string mode = cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode);
    // Only "BAS" enables forwarding; unknown strings give 0.
    m_baseMode = mode == "BAS" ? 1 : mode == "ROV" ? 2 : mode == "BKP" ? 3 : 0;
    m_grid = cfg::Is(cfg::base_RTCMsg_grid::state, "ON");
    m_stations[kDgpsOutRtcm2] = cfg::Get(cfg::pos_base_station::id_base_station_RTCM23);
    m_stations[kDgpsOutRtcm3] = cfg::Get(cfg::pos_base_station::id_base_station_RTCM30);
    m_stations[kDgpsOutCmr] = m_stations[kDgpsOutCmrPlus] = cfg::Get(cfg::pos_base_station::id_base_station_CMR);
    m_stations[kDgpsOutKelp] = m_stations[kDgpsOutSentences] = cfg::Get(cfg::pos_base_station::id_base_station_KLP);
    LoadOutputs();
    LoadRates();
  }
  // 1022 carries the fields of 1021 too, so it follows both groups.
  if (changed[10]) BuildHelmert(false);
  if (changed[10] || changed[11]) BuildHelmert(true);
  if (changed[12] || changed[13]) BuildGrid();
}

void CDgpsOut1::LoadOutputs() {
  for (uint32_t f = 0; f < kDgpsOutFormats; ++f) {
    for (uint32_t e = 0; e < kDgpsOutElements; ++e) {
      Element& el = m_elements[f][e];
      el = Element{};
      el.enabled = cfg::Is(cfg::outputDIFMsg::enable, "ON", f, e);
      // Elements past the port elements are the streams of port 'I', numbered from 1; these stream
      // numbers become the bits of the write mask in Distribute.
      if (e >= kDgpsOutPortElements) {
        el.letter = kStreamPort;
        el.stream = static_cast<uint8_t>(e - kDgpsOutPortElements + 1);
        continue;
      }
      el.letter = static_cast<uint8_t>(cfg::Get(cfg::outputDIFMsg::ident_port, f, e, 'N'));
      // Each port's own radio: A, B, D and F have one, the others none.
      const uint32_t radio = RadioIndexFromPort(el.letter);
      // Only ports with a radio index below 4 get a radio type and protocol; other ports keep the
      // defaults from Element{}, so IsPaced is false for them unless those defaults say otherwise.
      if (radio < 4) {
        el.radioType = static_cast<uint8_t>(RadioModelFromName(cfg::Get(cfg::typeTD::typeTD, radio).c_str()));
        el.protocol = cfg::Get(cfg::configTD::protocolTD, radio);
      }
    }
  }
}

void CDgpsOut1::LoadRates() {
  std::memset(m_rates, 0, sizeof m_rates);
  // Each format's period comes from its smallest nonzero rate in tenths: RTCM rows at 10 and 50
  // give 10, so the period is 1.0 s.
  uint32_t smallest[kDgpsOutFormats] = {};
  const auto keep = [&](uint32_t format, uint32_t rate) {
    if (rate != 0 && (smallest[format] == 0 || rate < smallest[format])) smallest[format] = rate;
  };
  for (uint32_t row = 0; row < 43; ++row) {
    const uint32_t index = cfg::Get(cfg::base_RTCMsg::msg, row);
    const uint32_t rate = cfg::Get(cfg::base_RTCMsg::rate, row);
    const uint32_t format = FormatOfIndex(index);
    // Only RTCM 2 and 3 rows fill m_rates, which SendTransformMessages and AgeOutputMessages read
    // by message index.
    if (format != kDgpsOutRtcm2 && format != kDgpsOutRtcm3) continue;
    m_rates[index] = static_cast<uint16_t>(rate);
    keep(format, rate);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t rate = cfg::Get(cfg::base_CMRMsg::rate, i);
    keep(kDgpsOutCmr, rate);
    keep(kDgpsOutCmrPlus, rate);
  }
  // Kelp and sentence outputs take a single configured rate each instead of a minimum.
  smallest[kDgpsOutKelp] = cfg::Get(cfg::base_RNX_KLPMsg::rate_obs);
  smallest[kDgpsOutSentences] = cfg::Get(cfg::base_DBNMsg::rate_meas);
  for (uint32_t f = 0; f < kDgpsOutFormats; ++f) m_periods[f] = smallest[f] * 0.1;
}

// rotationPoint false fills slot 0 (1021), true fills slot 1 (1022) with the rotation point's X, Y
// and Z. The name strings stay alive until the encoding finishes.
void CDgpsOut1::BuildHelmert(bool rotationPoint) {
  namespace p = cfg::rtc_1021;
  const std::string source = cfg::Get(p::source_name);
  const std::string target = cfg::Get(p::target_name);
  Rtcm3HelmertParams h;
  h.sourceName = source.c_str();
  h.targetName = target.c_str();
  h.systemId = cfg::Get(p::system_ID);
  h.transformation = cfg::Get(p::transf);
  h.plateNumber = cfg::Get(p::plate_number);
  h.computation = cfg::Get(p::comput_indicator);
  h.heightIndicator = cfg::Get(p::height_indicator);
  h.latitudeOrigin = cfg::Get(p::lat_origin);
  h.longitudeOrigin = cfg::Get(p::lon_origin);
  h.nsExtension = cfg::Get(p::NS_extension);
  h.ewExtension = cfg::Get(p::EW_extension);
  h.dx = cfg::Get(p::dX);
  h.dy = cfg::Get(p::dY);
  h.dz = cfg::Get(p::dZ);
  h.rx = cfg::Get(p::RX);
  h.ry = cfg::Get(p::RY);
  h.rz = cfg::Get(p::RZ);
  h.scale = cfg::Get(p::dScale);
  h.as = cfg::Get(p::dAs);
  h.bs = cfg::Get(p::dBs);
  h.at = cfg::Get(p::dAt);
  h.bt = cfg::Get(p::dBt);
  h.horizontalQuality = cfg::Get(p::hor_quality);
  h.verticalQuality = cfg::Get(p::ver_quality);
  h.xp = cfg::Get(cfg::rtc_1022::X_coor);
  h.yp = cfg::Get(cfg::rtc_1022::Y_coor);
  h.zp = cfg::Get(cfg::rtc_1022::Z_coor);
  Transform& t = m_transforms[rotationPoint ? 1 : 0];
  t.length = EncodeRtcm3Helmert(h, rotationPoint, t.frame, rotationPoint ? kRtcm1022Store : kRtcm1021Store);
}

void CDgpsOut1::BuildGrid() {
  namespace p = cfg::rtc_1023_header;
  Rtcm3GridParams g;
  g.systemId = cfg::Get(p::system_ID);
  g.horizontalShift = cfg::Get(p::hor_shift);
  g.verticalShift = cfg::Get(p::ver_shift);
  g.latitudeOrigin = cfg::Get(p::lat_origin);
  g.longitudeOrigin = cfg::Get(p::lon_origin);
  g.nsGrid = cfg::Get(p::NS_grid);
  g.ewGrid = cfg::Get(p::EW_grid);
  g.meanLatitude = cfg::Get(p::mean_lat_offset);
  g.meanLongitude = cfg::Get(p::mean_lon_offset);
  g.meanHeight = cfg::Get(p::mean_alt_offset);
  g.horizontalInterpolation = cfg::Get(p::hor_interpolation);
  g.verticalInterpolation = cfg::Get(p::ver_interpolation);
  g.horizontalQuality = cfg::Get(p::hor_quality);
  g.verticalQuality = cfg::Get(p::ver_quality);
  for (uint32_t n = 0; n < kRtcm1023Points; ++n) {
    g.residuals[n].latitude = cfg::Get(cfg::rtc_1023_residuals::latitude, n);
    g.residuals[n].longitude = cfg::Get(cfg::rtc_1023_residuals::longitude, n);
    g.residuals[n].height = cfg::Get(cfg::rtc_1023_residuals::altitude, n);
  }
  const CGNSSTime now = m_ports.Now();
  // The grid message carries the modified Julian day of the time it is built, not of the time it
  // is sent.
  g.modifiedJulianDay = GpsModifiedJulianDay(now.m_week, now.m_seconds);
  Transform& t = m_transforms[2];
  t.length = EncodeRtcm3Grid1023(g, t.frame, kRtcm1023Store);
}

size_t CDgpsOut1::TransformFrame(uint32_t which, const uint8_t** frame) const {
  // Slots 0..2 hold 1021, 1022 and 1023; any other value yields 0 and leaves *frame unchanged.
  if (which > 2) return 0;
  if (frame != nullptr) *frame = m_transforms[which].frame;
  return m_transforms[which].length;
}

// ---------------------------------------------------------------------------
// Mails

bool CDgpsOut1::HandleMail(const CGNSSMail& mail) {
  // Settings are refreshed before every mail, including the stop code, so each mail is handled
  // under the current configuration.
  RefreshSettings();
  if (mail.code == kStopCode) return false;
  // The reconfigure mail only triggers ageing of the tracker's output messages.
  if (mail.code == CGNSSMailReconfigure) {
    AgeOutputMessages();
    return true;
  }
  // Only mails from the board's port in base mode go further; the rest are counted in notBase.
  if (mail.param != kBoardPort || m_baseMode != kModeBase) {
    ++m_counts.notBase;
    return true;
  }
  if (mail.code == kBoardBlockCode) {
    HandleBoardBlock(mail);
    return true;
  }
  // For plain corrections, the low byte of the code is the message index.
  const uint32_t format = FormatOfIndex(mail.code & 0xFFu);
  if (format == kDgpsOutNoFormat || !AnyEnabled(format)) return true;
  // The length is clipped to the mail's payload buffer before any read.
  const size_t length = mail.length < CGNSSMail::kPayloadSize ? mail.length : CGNSSMail::kPayloadSize;
  DistributeBlock(format, mail.data, length);
  return true;
}

void CDgpsOut1::HandleBoardBlock(const CGNSSMail& mail) {
  // Late board blocks are dropped and counted; they also move the overflow state.
  if (IsLate(mail.aux)) {
    ++m_counts.lateBlocks;
    return;
  }
  const size_t length = mail.length < CGNSSMail::kPayloadSize ? mail.length : CGNSSMail::kPayloadSize;
  const uint32_t format = FormatOfBlock(mail.data, length);
  if (format == kDgpsOutNoFormat) return;
  if (AnyEnabled(format)) DistributeBlock(format, mail.data, length);
  // With the grid setting on, each RTCM 3 block may bring one due transformation message, even
  // when no output for RTCM 3 is enabled.
  if (m_grid && format == kDgpsOutRtcm3) SendTransformMessages();
}

// The age runs from the block's post on port 'G' (its time of week in
// tenths) to now, across the week's end.
bool CDgpsOut1::IsLate(uint32_t postedTenths) {
  const double seconds = m_ports.Now().m_seconds * 10.0;
  // The current time of week in tenths; posted holds the same unit.
  uint32_t now = seconds > 0.0 ? static_cast<uint32_t>(seconds) : 0;
  // Across the week's end: posted 6047990 with now 5 becomes now 6048005, an age of 15 tenths.
  if (now < postedTenths && postedTenths - now >= kHalfWeekTenths) now += kWeekTenths;
  const uint32_t age = now >= postedTenths ? now - postedTenths : postedTenths - now;
  const bool late = m_overflow ? age >= kLateInOverflowTenths : age >= kLateTenths;
  if (late) {
    // The log line is written only on entry into overflow, not for each late block.
    if (!m_overflow) m_ports.Log("Output DIF Overflow");
    m_overflow = true;
    return true;
  }
  m_overflow = false;
  return false;
}

bool CDgpsOut1::AnyEnabled(uint32_t format) const {
  if (format >= kDgpsOutFormats) return false;
  for (const Element& e : m_elements[format]) {
    if (e.enabled) return true;
  }
  return false;
}

// m_outputCount counts each block passed here, including blocks later rejected for their envelope.
void CDgpsOut1::DistributeBlock(uint32_t format, const uint8_t* data, size_t length) {
  m_outputCount += 1.0;
  const uint8_t* payload = data;
  size_t payloadLength = length;
  // A board block carries its data length after "$PQRVR,XXX,"; the block
  // is taken only when that field agrees with its size.
  if (StartsWith(data, length, "$PQRVR") && !StartsWith(data, length, "$PQRVR,RPC") &&
      !StartsWith(data, length, "$PQRVR,BPS")) {
    if (length < kDgpsBlockEnvelope) {
      ++m_counts.badEnvelopes;
      return;
    }
    // The data length is big-endian in bytes 11 and 12, right after "$PQRVR,XXX,"; 100 there
    // requires a block of 100 + kDgpsBlockEnvelope bytes.
    const size_t field = (size_t{data[11]} << 8) | data[12];
    if (field + kDgpsBlockEnvelope != length) {
      ++m_counts.badEnvelopes;
      return;
    }
    payload = data + kDgpsBlockHeader;
    payloadLength = field;
  }
  Distribute(format, payload, payloadLength, DgpsOutMessageIndex(format, payload, payloadLength));
}

bool CDgpsOut1::IsPaced(const Element& e) const {
  // Pacing applies to KVL radios, and to KDL radios only with protocol 2.
  return e.radioType == kRadioKVL || (e.radioType == kRadioKDL && e.protocol == 2);
}

void CDgpsOut1::NoteTooLong(char letter, size_t length) {
  // The counter rises for every oversized frame; the log line comes once per letter until a frame
  // of that letter fits again.
  bool& flag = letter == 'R' ? m_tooLongR : m_tooLongX;
  ++m_counts.radioTooLong;
  if (flag) return;
  flag = true;
  char line[96];
  std::snprintf(line, sizeof line, "DgpsOut1: %zu bytes too long for a radio '%c' frame", length, letter);
  m_ports.Log(line);
}

void CDgpsOut1::Distribute(uint32_t format, const uint8_t* payload, size_t length, uint32_t index) {
  if (format >= kDgpsOutFormats) return;
  // Time stamps per index feed AgeOutputMessages; index 0 (unknown) is not recorded.
  if (index != 0 && index < kRtcmIndexCount) {
    m_seen[index] = true;
    m_lastSeen[index] = m_ports.Now();
  }
  const uint32_t number = (format == kDgpsOutRtcm2 || format == kDgpsOutRtcm3) && index != 0 ? RtcmIndexToType(index) : 0;
  const char letter = format == kDgpsOutRtcm2 ? 'R' : 'X';
  // The period in the frame is truncated to whole seconds, so a 0.5 s period is written as 0.
  const uint32_t period = static_cast<uint32_t>(m_periods[format]);
  uint32_t mask = 0;
  for (uint32_t i = 0; i < kDgpsOutElements; ++i) {
    const Element& e = m_elements[format][i];
    // Stream elements gather into one mask and are written once after the loop; port elements are
    // written one by one.
    if (!e.enabled || !m_ports.IsPortReady(e.letter)) continue;
    if (i >= kDgpsOutPortElements) {
      mask |= 1u << e.stream;
      continue;
    }
    const uint8_t* out = payload;
    size_t outLength = length;
    // A paced element receives the data wrapped in a radio frame built into m_frame, which each
    // paced element overwrites in turn.
    const bool paced = IsPaced(e) && length != 0;
    if (paced) {
      outLength = WrapRadioFrame(m_frame, sizeof m_frame, payload, length, letter, m_stations[format], period);
      if (outLength == 0) {
        NoteTooLong(letter, length);
        continue;
      }
      (letter == 'R' ? m_tooLongR : m_tooLongX) = false;
      out = m_frame;
    }
    if (outLength == 0) continue;
    // Output statistics are kept only for RTCM messages with a known type.
    if (number != 0) m_stats.RecordOutputMessage(e.letter, number);
    m_ports.Write(e.letter, 1, out, outLength);
    if (paced) {
      // Waits for the frame's air time at 4800 baud: a 68-byte frame waits (68 + 40) x 10 x 1000 /
      // 4800 = 225 ms.
      m_ports.Pause(static_cast<uint32_t>((outLength + kPacingOverhead) * kPacingBitsPerByte * 1000 / kPacingBaud));
    }
  }
  if (mask != 0 && length != 0) m_ports.Write(kStreamPort, mask, payload, length);
}

// ---------------------------------------------------------------------------
// Transformation messages and ageing, on the service clock

bool CDgpsOut1::Elapsed(bool stamped, const CGNSSTime& since, double seconds, const CGNSSTime& now) const {
  // Never-stamped means due at once.
  if (!stamped) return true;
  const double elapsed = CGNSSTime::Diff(now, since);
  // A clock set back starts the wait again from now.
  return elapsed < 0.0 || elapsed >= seconds;
}

void CDgpsOut1::SendTransformMessages() {
  const CGNSSTime now = m_ports.Now();
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t index = kTransformIndex + k;
    const uint32_t rate = m_rates[index];
    Transform& t = m_transforms[k];
    // A rate of 0 disables the slot; the first due slot among 1021, 1022, 1023 is handled and the
    // loop then returns, so one call sends at most one.
    if (rate == 0 || !Elapsed(t.sent, t.lastSent, rate * 0.1, now)) continue;
    // The slot is stamped even when its frame is empty, so an empty slot still waits out its
    // period.
    t.sent = true;
    t.lastSent = now;
    if (t.length != 0) Distribute(kDgpsOutRtcm3, t.frame, t.length, index);
    return;
  }
}

void CDgpsOut1::AgeOutputMessages() {
  const CRtcSettings settings = m_stats.Settings();
  const CGNSSTime now = m_ports.Now();
  for (const CRtcBaseEntry& entry : settings.entries) {
    // Entries without a port are skipped.
    if (entry.port == kRtcNoPort || entry.port == 0) continue;
    for (uint32_t index = 5; index <= 94; ++index) {
      // Only RTCM 2 (5..25) and RTCM 3 (58..94) indexes are aged.
      if (index > 25 && index < 58) continue;
      const uint32_t rate = m_rates[index];
      const bool old = rate == 0 || Elapsed(m_seen[index], m_lastSeen[index], rate * kAgeingPeriods * 0.1, now);
      // An index with no rate is always old; a false return from the removal ends the scan for
      // this entry.
      if (old && !m_stats.RemoveOutputMessage(entry.port, RtcmIndexToType(index))) break;
    }
  }
}

// ---------------------------------------------------------------------------
// Task

namespace {

// The port table's streams, the service clock and the daily log.
class CPortTableOutputs final : public CDgpsOut1Ports {
 public:
  bool IsPortReady(uint8_t letter) override {
    CGNSSStream* stream = GetStreamByPort(letter);
    if (stream == nullptr || !stream->IsOpen()) return false;
    if (letter != 'D') return true;
    const CGNSSLinkProtocol& link = stream->Link();
    auto lock = link.LockRadio();
    // Port 'D' is ready only when its link holds an ADL radio, checked under the radio lock.
    return link.HasRadioLink() && link.Radio() != nullptr && link.Radio()->GetRadioType() == kRadioADL;
  }
  void Write(uint8_t letter, uint32_t mask, const uint8_t* data, size_t length) override {
    // The selection travels with the write, so that another task's write
    // to the same port cannot change it in between.
    if (CGNSSStream* stream = GetStreamByPort(letter)) {
      // Ports pass mask 1; 'I' passes the stream bits.
      stream->WriteOutput(data, static_cast<uint32_t>(length), static_cast<int32_t>(mask), kMaskedWriteTag);
    }
  }
  // The pacing gives way to the service's stop.
  void Pause(uint32_t milliseconds) override { (void)runtime::Pause(runtime::StopOnlyWork(), milliseconds); }
  CGNSSTime Now() override { return CGNSSTime::Now(); }
  void Log(const char* line) override { runtime::LogLine(line); }
};

}  // namespace

cTask_dgps_out_1::cTask_dgps_out_1() : cTask(kDgpsOut1TaskId, "DgpsOut1", 180.0, 0, 60000) {}

cTask_dgps_out_1::~cTask_dgps_out_1() = default;

uint32_t cTask_dgps_out_1::Run() {
  // Init here is the task's own, called before the mailbox lookup.
  Init();
  cMailBox* mailBox = GetMailBox(10);
  // Without mailbox 10 the task ends at once.
  if (mailBox == nullptr) return 0;
  // ports lives on this frame for the whole loop, so the references that CDgpsOut1 keeps stay
  // valid until Run returns.
  CPortTableOutputs ports;
  auto task = std::make_unique<CDgpsOut1>(GetRtcInputStats(), ports);
  dgps::RunTaskMailLoop(*mailBox, gl_ThreadArray[kDgpsOut1TaskId], *task);
  return 0;
}

cTask* CreateDgpsOut1Task() { return new cTask_dgps_out_1(); }
