// The differential-input tracker: settings, the four station slots, the
// station ID of a frame and the per-format handlers that fill a slot.
#include "corrections/dgps/RtcInputStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "IO/src/Rtcm2Framer.h"
#include "corrections/Msg4095Codec.h"
#include "corrections/Rtcm3Codec.h"
#include "corrections/dgps/CmrMessages.h"
#include "corrections/dgps/RefStationMessages.h"
#include "output/ExternalPosition.h"

namespace {

// The distance of a slot whose distance cannot be computed, so it sorts after every real distance.
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kEarthRadius = 6378137.0;
// A position is plausible when its distance from the Earth's centre is within 25 km of the
// equatorial radius, whatever the latitude.
constexpr double kPlausibleWindow = 25000.0;
constexpr double kReferenceRenewal = 300.0;  // s between two considered type 3 positions
constexpr size_t kMaxRtcm2Payload = 255;

// A time with week 0 and seconds 0 counts as never stamped.
bool IsSet(const CGNSSTime& t) { return t.m_week != 0 || t.m_seconds != 0.0; }

bool Valid(const CRefPosition& p) { return p.Wgs84().position.Valid(); }
void SetValid(CRefPosition& p, bool valid) { p.Wgs84().position.SetValid(valid); }

// Two positions differ when a coordinate differs, when one carries an
// antenna height and the other not, or when both carry different heights.
bool Differ(const CRefPosition& a, const CRefPosition& b) {
  // Coordinates are compared exactly, so any change of a received position counts as new.
  const CRefFrame& fa = a.Wgs84();
  const CRefFrame& fb = b.Wgs84();
  if (fa.position.X() != fb.position.X() || fa.position.Y() != fb.position.Y() || fa.position.Z() != fb.position.Z()) {
    return true;
  }
  if (fa.heightValid != fb.heightValid) return true;
  return fa.heightValid != 0 && fa.antennaHeight != fb.antennaHeight;
}

bool Plausible(const CRefPosition& p) {
  const CGNSSPosition& q = p.Wgs84().position;
  const double r = std::sqrt(q.X() * q.X() + q.Y() * q.Y() + q.Z() * q.Z());
  return std::fabs(r - kEarthRadius) < kPlausibleWindow;
}

// Copies at most `length` characters of a received name into a name field:
// at most 31 and a NUL, so that cut names compare with cut names.
void CopyName(char (&out)[kRtcNameBytes], const char* name, size_t length) {
  // Stops at `length`, at 31 characters or at a NUL, and zeroes the rest. A 40-character name
  // keeps its first 31, and two cut names then compare equal over all 32 bytes.
  size_t n = 0;
  while (n < length && n < kRtcNameBytes - 1 && name[n] != '\0') ++n;
  std::memcpy(out, name, n);
  std::memset(out + n, 0, kRtcNameBytes - n);
}

void CopyName(char (&out)[kRtcNameBytes], const std::string& name) { CopyName(out, name.data(), name.size()); }

bool SameName(const char (&a)[kRtcNameBytes], const char (&b)[kRtcNameBytes]) {
  return std::strncmp(a, b, kRtcNameBytes) == 0;
}

// The slot format of a `base_DGPSMsg` name; 8 for any other name.
uint32_t FormatOfBaseName(const char* name) {
  static constexpr struct {
    const char* name;
    uint32_t format;
  } kNames[] = {{"RT2", kRtcFormatRtcm2}, {"RT3", kRtcFormatRtcm3}, {"CMR", kRtcFormatCmr},
                {"CMP", kRtcFormatCmrPlus}, {"KLP", kRtcFormatMsg4095}};
  // Anything other than these five names gives kRtcFormatAny.
  for (const auto& n : kNames) {
    if (std::strcmp(name, n.name) == 0) return n.format;
  }
  return kRtcFormatAny;
}

bool SkippedEntry(const CRtcBaseEntry& e) { return e.port == kRtcNoPort || std::strcmp(e.name, "NONE") == 0; }

uint32_t SlotFormatOfKind(uint32_t kind, uint32_t number) {
  switch (kind) {
    case kRtcKindTPacket: return kRtcFormatTPacket;
    case kRtcKindRtcm2: return kRtcFormatRtcm2;
    case kRtcKindCmr: return kRtcFormatCmr;
    case kRtcKindProprietary: return kRtcFormatProprietary;
    // A 4095 message travels as an RTCM 3 frame but has its own slot format.
    case kRtcKindRtcm3: return number == kMsg4095MessageNumber ? kRtcFormatMsg4095 : kRtcFormatRtcm3;
    default: return kRtcFormatAny;
  }
}

// The numbers that may create a slot. Any other RTCM 3 number only updates a slot that already
// exists on its port.
bool BindsRtcm3Slot(uint32_t number) {
  return (number >= 1001 && number <= 1013) || number == 1029 || number == 1033 ||
         (number >= 1071 && number <= 1085);
}

}  // namespace

// ---------------------------------------------------------------------------
// Slot

void CRtcStationInfo::Reset() {
  // Clearing flags frees the slot. Health 6 and the largest distance mark a slot that has not been
  // heard from yet.
  flags = 0;
  stationId = gl_InvalidValue;
  port = kRtcNoPort;
  format = 0;
  stationId2 = gl_InvalidValue;
  l1PhaseCenter = CRefPosition{};
  arp = CRefPosition{};
  groundMark = CRefPosition{};
  std::fill(std::begin(l2Offsets), std::end(l2Offsets), 0.0);
  l2OffsetsPresent = 0;
  distance = kLargest;
  msg4095AntennaHeight = 0.0;
  referenceTime.Clear();
  slantHeight = antennaRadius = verticalHeight = offsetAzimuth = offsetDistance = 0.0;
  std::memset(antennaName, 0, sizeof antennaName);
  offsetsSource = 0;
  std::fill(std::begin(l1Offsets), std::end(l1Offsets), 0.0);
  std::memset(lastReceivedAntenna, 0, sizeof lastReceivedAntenna);
  std::memset(unknownConfiguredAntenna, 0, sizeof unknownConfiguredAntenna);
  receiverSource = 0;
  std::memset(receiverName, 0, sizeof receiverName);
  lastTime.Clear();
  health = 6;
  texts = CRtcTextStore{};
  msg1029 = CRtc1029Store{};
  messages.Clear();
  mask4095 = 0;
  cmrMask = 0;
}

std::string CRtcStationInfo::GetTextMessage() const {
  // Text fields may fill their arrays without a NUL, so strnlen bounds the copy.
  if (format == kRtcFormatRtcm2) {
    const CRtcTextEntry& e = texts.banks[texts.current].entries[0];
    return std::string(e.text, strnlen(e.text, sizeof e.text));
  }
  if (format == kRtcFormatRtcm3) {
    return std::string(msg1029.text, strnlen(msg1029.text, sizeof msg1029.text));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Derived positions

void ComputeGroundMark(CRtcStationInfo& slot, CRtcStationServices* services) {
  const bool l1 = Valid(slot.l1PhaseCenter);
  const bool arp = Valid(slot.arp);
  // Only an unknown ground mark is computed, and the L1 phase centre is preferred over the ARP as
  // its start.
  if (!Valid(slot.groundMark) && (l1 || arp)) {
    slot.groundMark = l1 ? slot.l1PhaseCenter : slot.arp;
    // The vertical part of a slant height: slant 2.0 m with radius 0.1 m gives sqrt(4 - 0.01) =
    // 1.9975 m. A slant not above the radius gives 0.
    const double slant = slot.slantHeight > slot.antennaRadius
                             ? std::sqrt(slot.slantHeight * slot.slantHeight - slot.antennaRadius * slot.antennaRadius)
                             : 0.0;
    // The mark lies offsetDistance away, against the azimuth's direction, and below by the
    // vertical height plus the slant part.
    const double north = -slot.offsetDistance * std::cos(slot.offsetAzimuth);
    const double east = -slot.offsetDistance * std::sin(slot.offsetAzimuth);
    slot.groundMark.Wgs84().position.ApplyLocalOffset(north, east, -(slot.verticalHeight + slant));
    slot.groundMark.Wgs84().heightValid = 0;
  }
  // The trace is written whenever services exist, including when nothing was computed.
  if (services != nullptr) {
    const CGNSSPosition& g = slot.groundMark.Wgs84().position;
    char text[160];
    std::snprintf(text, sizeof text, "ComputeGroundMark L1P %d ARP %d => %f %f %f\r\n", l1 ? 1 : 0, arp ? 1 : 0, g.X(),
                  g.Y(), g.Z());
    services->Trace(text);
  }
}

void ComputeL1PhaseCenter(CRtcStationInfo& slot) {
  if (Valid(slot.l1PhaseCenter)) return;
  // The ARP is preferred: its L1 offsets are added. From the ground mark, the steps of
  // ComputeGroundMark are undone.
  if (Valid(slot.arp)) {
    slot.l1PhaseCenter = slot.arp;
    slot.l1PhaseCenter.Wgs84().position.ApplyLocalOffset(slot.l1Offsets[0], slot.l1Offsets[1], slot.l1Offsets[2]);
  } else if (Valid(slot.groundMark)) {
    const double slant = slot.slantHeight > slot.antennaRadius
                             ? std::sqrt(slot.slantHeight * slot.slantHeight - slot.antennaRadius * slot.antennaRadius)
                             : 0.0;
    slot.l1PhaseCenter = slot.groundMark;
    slot.l1PhaseCenter.Wgs84().position.ApplyLocalOffset(slot.offsetDistance * std::cos(slot.offsetAzimuth),
                                                         slot.offsetDistance * std::sin(slot.offsetAzimuth),
                                                         slot.verticalHeight + slant);
  } else {
    return;
  }
  slot.l1PhaseCenter.Wgs84().heightValid = 0;
}

void ComputeArp(CRtcStationInfo& slot) {
  // The inverse of the ARP branch of ComputeL1PhaseCenter, done only when the ARP is unknown and
  // L1 is known.
  if (Valid(slot.arp) || !Valid(slot.l1PhaseCenter)) return;
  slot.arp = slot.l1PhaseCenter;
  slot.arp.Wgs84().position.ApplyLocalOffset(-slot.l1Offsets[0], -slot.l1Offsets[1], -slot.l1Offsets[2]);
}

// ---------------------------------------------------------------------------
// Tracker

// The decoded records of one message, reused under the lock: no allocation per message.
struct CRtcInputStats::Scratch {
  // One set per tracker, so handlers may use it only while holding m_lock.
  CRefDataPacket packet;
  CExternalPosition external;
  Rtcm3Message rtcm3;
  CGNSSMsg4095Record msg4095;
};

CRtcInputStats::CRtcInputStats(CRtcStationServices* services)
    : m_services(services), m_scratch(std::make_unique<Scratch>()) {
  Reset();
}

CRtcInputStats::~CRtcInputStats() = default;

void CRtcInputStats::SetServices(CRtcStationServices* services) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_services = services;
}

void CRtcInputStats::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_settings = CRtcSettings{};
  // The defaults, with ageMax2 set to 600.
  m_settings.ageMax2 = 600.0;
  for (CRtcStationInfo& slot : m_slots) slot.Reset();
}

void CRtcInputStats::SetSettings(const CRtcSettings& settings) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_settings = settings;
}

CRtcSettings CRtcInputStats::Settings() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_settings;
}

bool CRtcInputStats::IsAcceptedPort(uint8_t port) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return IsAcceptedPortLocked(port);
}

bool CRtcInputStats::IsAcceptedPortLocked(uint8_t port) const {
  // In manual mode only the two configured ports are accepted. In automatic mode, ports 'E' and
  // 'P' are accepted only when the first input port is one of them, and every other port is
  // accepted.
  if (m_settings.manual) {
    return port != kRtcNoPort && (port == m_settings.inputPorts[0] || port == m_settings.inputPorts[1]);
  }
  if (port == 'E' || port == 'P') {
    return m_settings.inputPorts[0] == 'E' || m_settings.inputPorts[0] == 'P';
  }
  return true;
}

InvalidValue CRtcInputStats::ExtractStationId(uint32_t index, const uint8_t* m, size_t length) {
  if (m == nullptr) return gl_InvalidValue;
  // Index 3 is a 'T' packet, whose station is the packed-decimal byte 2.
  if (index == 3) {
    if (length < 3) return gl_InvalidValue;
    return static_cast<int32_t>((m[2] >> 4) * 10u + (m[2] & 0x0Fu));
  }
  // RTCM 2: each byte carries 6 bits with bit 0 sent first, so the bits are reversed and four
  // bytes make a 24-bit word. When its top bit is set, the word is complemented. The station is
  // the low 10 bits.
  if (index >= 5 && index <= 25) {
    if (length < 4) return gl_InvalidValue;
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      uint32_t six = 0;
      for (uint32_t b = 0; b < 6; ++b) six |= ((m[i] >> b) & 1u) << (5 - b);  // first bit sent is the most significant
      bits = (bits << 6) | six;
    }
    if ((bits & 0x800000u) != 0) bits = ~bits & 0xFFFFFFu;
    return static_cast<int32_t>(bits & 0x3FFu);
  }
  if (index >= 39 && index <= 42) {
    if (length < 5) return gl_InvalidValue;
    return static_cast<int32_t>(m[4] & 0x1Fu);
  }
  if (index == 43 || index == 44) {
    if (length < 5) return gl_InvalidValue;
    return static_cast<int32_t>(m[4]);
  }
  if (index == 55 || index == 56) return 1010;
  // RTCM 3: 12 bits from the low nibble of byte 4 and all of byte 5. Bytes 0x03, 0xE9 give 0x3E9 =
  // 1001.
  if ((index >= 58 && index <= 70) || index == 77 || index == 81 || (index >= 82 && index <= 91)) {
    if (length < 6) return gl_InvalidValue;
    return static_cast<int32_t>(((m[4] & 0x0Fu) << 8) | m[5]);
  }
  if (index == 109) {
    // Sub-type 3 carries no station ID after its version: its frames never bind a slot.
    if (length < 7 || (m[4] & 0x0Fu) == 3) return gl_InvalidValue;
    // Five bits of byte 5 and the top 7 bits of byte 6: 0x01, 0x02 give (1 << 7) | 1 = 129.
    return static_cast<int32_t>(((m[5] & 0x1Fu) << 7) | (m[6] >> 1));
  }
  return gl_InvalidValue;
}

bool CRtcInputStats::IsFresh(const CRtcStationInfo& slot) const {
  // A slot that was never stamped is never fresh, so it can be replaced at once in rover mode.
  if (!IsSet(slot.lastTime)) return false;
  const CGNSSTime now = m_services != nullptr ? m_services->Now() : CGNSSTime::Now();
  return CGNSSTime::Diff(now, slot.lastTime) <= m_settings.ageMax;
}

CRtcStationInfo* CRtcInputStats::GetSlot(InvalidValue station, uint8_t port, uint32_t format) {
  if (port == kRtcNoPort) return nullptr;
  for (CRtcStationInfo& slot : m_slots) {
    if (!slot.InUse() || slot.port != port) continue;
    if (format != kRtcFormatAny && slot.format != format) continue;
    // An output slot's station field holds the port letter of its base entry, and output slots
    // match on that field alone.
    if (port == kRtcOutputPort) {
      if (slot.stationId == station) return &slot;
    } else if (format == kRtcFormatProprietary || (station != gl_InvalidValue && slot.stationId == station)) {
      return &slot;
    }
  }
  return nullptr;
}

CRtcStationInfo* CRtcInputStats::FindSlot(uint8_t port, uint32_t format) {
  if (port == kRtcNoPort) return nullptr;
  for (CRtcStationInfo& slot : m_slots) {
    if (slot.InUse() && slot.port == port && (format == kRtcFormatAny || slot.format == format)) return &slot;
  }
  return nullptr;
}

CRtcStationInfo* CRtcInputStats::AllocSlot(InvalidValue station, uint8_t port, uint32_t format) {
  if (CRtcStationInfo* found = GetSlot(station, port, format)) return found;
  if (port == kRtcNoPort) return nullptr;
  CRtcStationInfo* chosen = nullptr;
  // A free slot is taken first.
  for (CRtcStationInfo& slot : m_slots) {
    if (!slot.InUse()) {
      chosen = &slot;
      break;
    }
  }
  for (size_t i = 0; chosen == nullptr && i < kRtcSlots; ++i) {
    CRtcStationInfo& slot = m_slots[i];
    // In rover mode the first stale slot is replaced. In base mode the first slot that no
    // configured entry claims is replaced, even if it is fresh.
    if (!m_settings.base) {
      if (!IsFresh(slot)) chosen = &slot;
      continue;
    }
    bool matched = false;
    for (const CRtcBaseEntry& e : m_settings.entries) {
      if (SkippedEntry(e)) continue;
      const uint32_t entryFormat = FormatOfBaseName(e.name);
      // The entries are compared in order, so entries after an unknown name cannot protect a slot.
      if (entryFormat == kRtcFormatAny) break;  // an unknown name ends the comparison
      // An output slot stands for a configured entry through the port letter kept in its station
      // field.
      const uint8_t slotPort = slot.port == kRtcOutputPort ? static_cast<uint8_t>(slot.stationId.Value()) : slot.port;
      if (slot.format == entryFormat && slotPort == e.port) {
        matched = true;
        break;
      }
    }
    if (!matched) chosen = &slot;
  }
  if (chosen == nullptr) return nullptr;
  chosen->Reset();
  // Bit 0 of flags marks the slot as in use. The input ID is also copied to stationId2.
  chosen->flags |= 1u;
  chosen->stationId = station;
  chosen->port = port;
  chosen->format = format;
  if (port != kRtcOutputPort) chosen->stationId2 = station;
  return chosen;
}

int CRtcInputStats::AllocSlotIndex(InvalidValue station, uint8_t port, uint32_t format) {
  std::lock_guard<std::mutex> guard(m_lock);
  const CRtcStationInfo* slot = AllocSlot(station, port, format);
  // The position in m_slots, or -1 when no slot was found or could be taken.
  return slot != nullptr ? static_cast<int>(slot - m_slots) : -1;
}

int CRtcInputStats::GetSlotIndex(InvalidValue station, uint8_t port, uint32_t format) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // GetSlot changes nothing, so casting away const is needed only to reuse it under the lock.
  const CRtcStationInfo* slot = const_cast<CRtcInputStats*>(this)->GetSlot(station, port, format);
  return slot != nullptr ? static_cast<int>(slot - m_slots) : -1;
}

int CRtcInputStats::FindSlotIndex(uint8_t port, uint32_t format) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const CRtcStationInfo* slot = const_cast<CRtcInputStats*>(this)->FindSlot(port, format);
  return slot != nullptr ? static_cast<int>(slot - m_slots) : -1;
}

int CRtcInputStats::FindInputByFormatIndex(uint32_t format) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (uint32_t i = 0; i < kRtcSlots; ++i) {
    const CRtcStationInfo& s = m_slots[i];
    // Input slots only: output slots and unbound slots are skipped.
    if (s.InUse() && s.port != kRtcOutputPort && s.port != kRtcNoPort && s.format == format) return static_cast<int>(i);
  }
  return -1;
}

int CRtcInputStats::FindReferenceIndex(InvalidValue station) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return FindReferenceLocked(station);
}

int CRtcInputStats::FindReferenceLocked(InvalidValue station) const {
  for (uint32_t i = 0; i < kRtcSlots; ++i) {
    const CRtcStationInfo& s = m_slots[i];
    if (s.InUse() && s.stationId == station && IsFresh(s)) return static_cast<int>(i);
  }
  return -1;
}

int CRtcInputStats::FindReference(InvalidValue station, CRtcStationInfo* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const int index = FindReferenceLocked(station);
  // The slot is copied while the lock is held, so the caller gets one consistent snapshot.
  if (index >= 0) *out = m_slots[index];
  return index;
}

void CRtcInputStats::ComputeGroundMarkOf(CRtcStationInfo& slot) const {
  std::lock_guard<std::mutex> guard(m_lock);  // the services, as the handlers use them
  ComputeGroundMark(slot, m_services);
}

CRtcStationInfo CRtcInputStats::CopySlot(uint32_t i) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // An index out of range reads slot 0.
  return m_slots[i < kRtcSlots ? i : 0];
}

bool CRtcInputStats::StampSlot(InvalidValue station, uint8_t port, uint32_t format, const CGNSSTime& time) {
  std::lock_guard<std::mutex> guard(m_lock);
  CRtcStationInfo* slot = GetSlot(station, port, format);
  if (slot == nullptr) return false;
  slot->lastTime = time;
  return true;
}

void CRtcInputStats::ResetSlots() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (CRtcStationInfo& slot : m_slots) {
    // Output slots survive; only SetBaseOutputs rebuilds them.
    if (slot.port != kRtcOutputPort) slot.Reset();
  }
}

void CRtcInputStats::ExpireSlots() {
  std::lock_guard<std::mutex> guard(m_lock);
  ExpireSlotsLocked();
}

void CRtcInputStats::ExpireSlotsLocked() {
  for (CRtcStationInfo& slot : m_slots) {
    // In base mode every slot in use is cleared, output slots included. In rover mode only stale
    // slots are cleared.
    if (slot.InUse() && (m_settings.base || !IsFresh(slot))) slot.Reset();
  }
}

void CRtcInputStats::SetBaseOutputs() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Expiry comes first. In base mode this empties the table, so each entry then gets a fresh
  // output slot keyed by its port letter, with FormatOfBaseName's format.
  ExpireSlotsLocked();
  if (!m_settings.base) return;
  for (const CRtcBaseEntry& e : m_settings.entries) {
    if (SkippedEntry(e)) continue;
    if (CRtcStationInfo* slot = AllocSlot(static_cast<int32_t>(e.port), kRtcOutputPort, FormatOfBaseName(e.name))) {
      FillAntennaInfo(*slot);
    }
  }
}

void CRtcInputStats::RefreshAntennas() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (CRtcStationInfo& slot : m_slots) {
    if (slot.InUse()) FillAntennaInfo(slot);
  }
}

void CRtcInputStats::FillAntennaInfo(CRtcStationInfo& slot) {
  if (m_services == nullptr) return;
  const bool output = slot.port == kRtcOutputPort;
  // An input slot whose offsets came from a received antenna name (source 2) keeps them.
  if (!output && slot.offsetsSource == 2) return;
  std::memset(slot.antennaName, 0, sizeof slot.antennaName);
  std::memset(slot.lastReceivedAntenna, 0, sizeof slot.lastReceivedAntenna);
  std::memset(slot.unknownConfiguredAntenna, 0, sizeof slot.unknownConfiguredAntenna);
  // Output slots look up the antenna by the model byte, and input slots by 2. Offset sources are 0
  // (not found), 1 (configured antenna) and 2 (received antenna).
  CopyName(slot.antennaName, m_services->ConfiguredAntenna(output ? m_services->ModelByte() : 2));
  double offsets[3] = {};
  const bool found = m_services->FindAntenna(slot.antennaName, offsets);
  slot.offsetsSource = found ? 1 : 0;
  for (int i = 0; i < 3; ++i) slot.l1Offsets[i] = found ? offsets[i] : 0.0;
  if (output) {
    CopyName(slot.receiverName, m_services->ConfiguredReceiver());
    slot.receiverSource = m_services->FindReceiver(slot.receiverName) ? 1 : 0;
  }
}

void CRtcInputStats::Cycle() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (CRtcStationInfo& slot : m_slots) {
    if (slot.InUse()) ComputeDistance(slot);
  }
}

void CRtcInputStats::ComputeDistance(CRtcStationInfo& slot) {
  CGNSSPosition site;
  // Without services, an L1 phase centre or a valid site position, the distance stays at the
  // largest value.
  if (m_services == nullptr || !Valid(slot.l1PhaseCenter) || !m_services->NewestSitePosition(site) || !site.Valid()) {
    slot.distance = kLargest;
    return;
  }
  slot.distance = site.Distance(slot.l1PhaseCenter.Wgs84().position);
}

bool CRtcInputStats::RecordOutputMessage(uint8_t port, uint32_t number) {
  std::lock_guard<std::mutex> guard(m_lock);
  CRtcStationInfo* slot = GetSlot(static_cast<int32_t>(port), kRtcOutputPort, kRtcFormatAny);
  if (slot == nullptr) return false;
  // Number 4095 is never recorded in the output mask.
  if (number != kMsg4095MessageNumber) slot->messages.Set(number);
  return true;
}

bool CRtcInputStats::RemoveOutputMessage(uint8_t port, uint32_t number) {
  std::lock_guard<std::mutex> guard(m_lock);
  CRtcStationInfo* slot = GetSlot(static_cast<int32_t>(port), kRtcOutputPort, kRtcFormatAny);
  if (slot == nullptr) return false;
  slot->messages.Reset(number);
  return true;
}

bool CRtcInputStats::HasOutputMessage(uint8_t port, uint32_t number) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const CRtcStationInfo* slot =
      const_cast<CRtcInputStats*>(this)->GetSlot(static_cast<int32_t>(port), kRtcOutputPort, kRtcFormatAny);
  return slot != nullptr && slot->messages.Test(number);
}

void CRtcInputStats::StoreL1(CRtcStationInfo& slot, const CRefPosition& position, bool distance) {
  slot.l1PhaseCenter = position;
  if (position.Wgs84().heightValid != 0) slot.verticalHeight = position.Wgs84().antennaHeight;
  // A valid new L1 phase centre makes the ARP and the ground mark stale, so the Compute functions
  // can derive them again from it.
  if (Valid(slot.l1PhaseCenter)) {
    SetValid(slot.arp, false);
    SetValid(slot.groundMark, false);
  }
  if (distance) ComputeDistance(slot);
}

void CRtcInputStats::StoreArp(CRtcStationInfo& slot, const CRefPosition& position) {
  slot.arp = position;
  if (position.Wgs84().heightValid != 0) slot.verticalHeight = position.Wgs84().antennaHeight;
  // The same rule as StoreL1, with the ARP as the source. The distance is always updated here.
  if (Valid(slot.arp)) {
    SetValid(slot.l1PhaseCenter, false);
    SetValid(slot.groundMark, false);
  }
  ComputeDistance(slot);
}

void CRtcInputStats::Trace(const char* before, const char* name, const char* after) {
  if (m_services == nullptr) return;
  m_services->Trace((std::string(before) + name + after).c_str());
}

void CRtcInputStats::ApplyAntennaName(CRtcStationInfo& slot, const char* received, size_t length, bool traces) {
  char name[kRtcNameBytes];
  CopyName(name, received, length);
  // The current antenna was received again, so only the received name is noted.
  if (SameName(name, slot.antennaName)) {
    std::memcpy(slot.lastReceivedAntenna, name, sizeof name);
    return;
  }
  char configured[kRtcNameBytes] = {};
  if (m_services != nullptr) CopyName(configured, m_services->ConfiguredAntenna(2));
  // The name was already searched with the same configured antenna, so the search is not repeated
  // for each message.
  if (SameName(name, slot.lastReceivedAntenna) &&
      (SameName(slot.antennaName, configured) || SameName(slot.unknownConfiguredAntenna, configured))) {
    return;
  }
  std::memset(slot.antennaName, 0, sizeof slot.antennaName);
  std::memcpy(slot.lastReceivedAntenna, name, sizeof name);
  if (traces) Trace("STAT: Search Received Antenna ", name, " in data base\r\n");
  double offsets[3] = {};
  // The received name is searched first, then the configured one. When neither is found, the
  // offsets become zero and the configured name is noted as unknown.
  if (m_services != nullptr && m_services->FindAntenna(name, offsets)) {
    std::memcpy(slot.antennaName, name, sizeof name);
    slot.offsetsSource = 2;
    std::copy(offsets, offsets + 3, slot.l1Offsets);
    return;
  }
  if (traces) Trace("STAT: Search Config Antenna ", configured, " in data base\r\n");
  if (m_services != nullptr && m_services->FindAntenna(configured, offsets)) {
    std::memcpy(slot.antennaName, configured, sizeof configured);
    slot.offsetsSource = 1;
    std::copy(offsets, offsets + 3, slot.l1Offsets);
    return;
  }
  if (traces) Trace("STAT: Config Antenna ", configured, " Not found in data base\r\n");
  std::memcpy(slot.unknownConfiguredAntenna, configured, sizeof configured);
  slot.offsetsSource = 0;
  std::fill(std::begin(slot.l1Offsets), std::end(slot.l1Offsets), 0.0);
}

// ---------------------------------------------------------------------------
// Handlers

uint32_t CRtcInputStats::ProcessMessage(const CRtcMessageHeader& header, const uint8_t* frame, size_t length,
                                        InvalidValue station) {
  const uint32_t format = SlotFormatOfKind(header.kind, header.number);
  // Rejected before the lock is taken: a kind without a slot format, or no frame.
  if (format == kRtcFormatAny || frame == nullptr) return kRtcNotDecoded;
  std::lock_guard<std::mutex> guard(m_lock);
  if (!IsAcceptedPortLocked(header.port)) return kRtcPortRefused;
  CRtcStationInfo* slot = nullptr;
  // An RTCM 3 number that creates no slot uses the port's existing RTCM 3 slot, whatever its
  // station.
  if (format == kRtcFormatRtcm3 && !BindsRtcm3Slot(header.number)) {
    slot = FindSlot(header.port, kRtcFormatRtcm3);
  } else {
    slot = AllocSlot(station, header.port, format);
  }
  if (slot == nullptr) return kRtcNoSlot;
  switch (format) {
    case kRtcFormatTPacket: return ProcessTPacket(*slot, frame, length);
    case kRtcFormatRtcm2: return ProcessRtcm2(*slot, header.number, frame, length);
    case kRtcFormatCmr: return ProcessCmr(*slot, header.index, frame, length);
    case kRtcFormatProprietary: return ProcessProprietary(*slot, header.index, frame, length);
    case kRtcFormatRtcm3: return ProcessRtcm3(*slot, header.number, frame, length);
    default: return ProcessMsg4095(*slot, frame, length);
  }
}

uint32_t CRtcInputStats::ProcessTPacket(CRtcStationInfo& slot, const uint8_t* frame, size_t length) {
  CRefDataPacket* packet = &m_scratch->packet;
  *packet = CRefDataPacket{};
  if (DecodeTPacket(*packet, frame, length) != kTPacketDecoded) return kRtcNotDecoded;
  // The distance waits for the next Cycle.
  if (Differ(packet->position, slot.l1PhaseCenter)) StoreL1(slot, packet->position, false);
  return Valid(packet->position) ? kRtcTaken : kRtcNotTaken;
}

// The port framer checked every word: the payload is re-framed without
// parity, from the state after a complete word (bit count 2, empty
// register). A fresh framer with parity only confirms its lock on the first
// message, and one at bit count 0 reads every word two bits off.
bool CRtcInputStats::FrameRtcm2(const uint8_t* payload, size_t length, CGNSSRtcm2Framer& framer) {
  framer.Reset();
  framer.bitCount = 2;
  // Each payload byte carries 6 bits, and at most 255 bytes are read.
  for (size_t i = 0; i < length && i < kMaxRtcm2Payload; ++i) {
    if (framer.PushBitsNoParity(payload[i] & 0x3Fu, 6) == 1) return true;
  }
  return false;
}

uint32_t CRtcInputStats::ProcessRtcm2(CRtcStationInfo& slot, uint32_t type, const uint8_t* frame, size_t length) {
  // Every type is recorded, including types not decoded here and frames that fail below.
  slot.messages.Set(type);
  if (type != 3 && type != 16 && type != 22 && type != 23 && type != 24 && type != 32 && type != 36) return kRtcTaken;

  CGNSSRtcm2Framer framer;
  // The framer's index must match the type in the header, or the frame is not decoded.
  if (!FrameRtcm2(frame, length, framer) || framer.messageIndex != Rtcm2MessageIndex(type)) return kRtcNotDecoded;

  switch (type) {
    case 3:
    case 32: {
      CRtcm2Msg3 msg(type == 3 ? kRtcm2IndexType3 : kRtcm2IndexType32);
      if (msg.Decode(framer) != 0) return kRtcNotDecoded;
      // A new type 3 or 32 position is taken only when no ARP is known, or when 300 s have passed
      // since a type 24 or ARP time was stored.
      const bool considered = !Valid(slot.arp) || CGNSSTime::Diff(msg.GetTime(), slot.referenceTime) >= kReferenceRenewal;
      if (!considered) return kRtcTaken;
      if (Valid(slot.l1PhaseCenter) && !Differ(msg.m_position, slot.l1PhaseCenter)) return kRtcTaken;
      if (Valid(msg.m_position) && Plausible(msg.m_position)) {
        StoreL1(slot, msg.m_position, true);
        slot.health = msg.m_health;
      }
      return kRtcNotTaken;
    }
    case 16:
    case 36: {
      CRtcm2Message msg(type == 16 ? kRtcm2IndexType16 : kRtcm2IndexType36);
      if (msg.Decode(framer) != 0) return kRtcNotDecoded;
      slot.health = msg.m_health;
      // The other bank becomes current with the previous bank's ring.
      CRtcTextStore& store = slot.texts;
      // The other bank takes a copy of the current ring and receives the new text, then becomes
      // current, so a reader of the current bank sees either the old ring or the new one.
      const CRtcTextStore::Bank& previous = store.banks[store.current];
      store.current ^= 1u;
      CRtcTextStore::Bank& bank = store.banks[store.current];
      bank = previous;
      // The first text goes to entry newest. Each later text advances newest modulo the capacity,
      // overwriting the oldest entry once the ring is full.
      if (bank.count != 0) bank.newest = static_cast<uint8_t>((bank.newest + 1u) % bank.capacity);
      CRtcTextEntry& e = bank.entries[bank.newest];
      if ((e.flags & 1u) != 0) e = CRtcTextEntry{};
      e.kind = msg.m_kind;
      e.stationId = msg.m_stationId;
      e.sequence = msg.m_sequence;
      e.length = msg.m_wordCount;
      e.health = msg.m_health;
      static_assert(sizeof e.text == sizeof msg.m_text);
      std::memcpy(e.text, msg.m_text, sizeof e.text);
      e.time = m_services != nullptr ? m_services->Now() : CGNSSTime::Now();
      e.flags |= 1u;
      ++bank.count;
      return kRtcTaken;
    }
    case 22: {
      CRtcm2Msg22 msg;
      if (msg.Decode(framer) != 0) return kRtcNotDecoded;
      // Offsets are attached to a known L1 position only. Without one, the message is accepted and
      // ignored.
      if (!Valid(slot.l1PhaseCenter)) return kRtcTaken;
      if ((msg.m_flags & 0x3u) != 0x3u) return kRtcBadValidity;
      CRefPosition copy = slot.l1PhaseCenter;
      CRefFrame& f = copy.Wgs84();
      std::copy(msg.m_l1, msg.m_l1 + 3, f.aux);
      f.auxValid = 1;
      // 0x9 means both the "any" bit and the height bit. A new height makes the ground mark stale.
      if ((msg.m_flags & 0x9u) == 0x9u) {
        f.antennaHeight = msg.m_height;
        f.heightValid = 1;
        slot.verticalHeight = msg.m_height;
        SetValid(slot.groundMark, false);
      }
      if ((msg.m_flags & 0x5u) == 0x5u) {
        std::copy(msg.m_l2, msg.m_l2 + 3, slot.l2Offsets);
        slot.l2OffsetsPresent = 1;
      }
      StoreL1(slot, copy, true);
      return kRtcTaken;
    }
    case 23: {
      CRtcm2Msg23 msg;
      if (msg.Decode(framer) != 0) return kRtcNotDecoded;
      ApplyAntennaName(slot, msg.m_descriptor, msg.m_descriptorLength, false);
      return kRtcTaken;
    }
    default: {  // 24
      CRtcm2Msg24 msg;
      if (msg.Decode(framer) != 0) return kRtcNotDecoded;
      CRefPosition point = msg.m_position;
      // A repeated ARP only refreshes the reference time, which delays the next type 3 position by
      // 300 s.
      if (Valid(slot.arp) && !Differ(point, slot.arp)) {
        slot.referenceTime = msg.GetTime();
        return kRtcTaken;
      }
      if ((msg.m_flags & 0x3u) == 0x3u) {
        point.Wgs84().antennaHeight = msg.m_height;
        point.Wgs84().heightValid = 1;
        slot.verticalHeight = msg.m_height;
      }
      if (!Valid(point)) return kRtcNotTaken;
      StoreArp(slot, point);
      slot.referenceTime = msg.GetTime();
      return kRtcTaken;
    }
  }
}

uint32_t CRtcInputStats::ProcessCmr(CRtcStationInfo& slot, uint32_t index, const uint8_t* frame, size_t length) {
  // CMR indexes 39..42 set mask bits 1..4: index 40 sets bit 2.
  if (index >= 39 && index <= 42) slot.cmrMask |= 1u << (index - 38);
  if (index != 40 && index != 44) {
    return (index == 39 || index == 41 || index == 42 || index == 43 || index == 117) ? kRtcTaken : kRtcNotDecoded;
  }
  CCmrMsg1 msg1;
  CCmrMsg2 msg2;
  // Index 40 decodes as the first CMR layout and 44 as the second; both yield a position and
  // antenna geometry.
  CCmrMessageBase& msg = index == 40 ? static_cast<CCmrMessageBase&>(msg1) : msg2;
  const uint32_t status = index == 40 ? msg1.Decode(frame, length) : msg2.Decode(frame, length);
  if (status != 0) return kRtcNotDecoded;
  // The geometry is taken only with a new valid position, and the ground mark is then derived from
  // it.
  if (Differ(msg.m_position, slot.l1PhaseCenter) && Valid(msg.m_position)) {
    msg.GetAntennaGeometry(slot.slantHeight, slot.antennaRadius, slot.verticalHeight, slot.offsetAzimuth,
                           slot.offsetDistance);
    StoreL1(slot, msg.m_position, true);
    ComputeGroundMark(slot, m_services);
  }
  return kRtcTaken;
}

uint32_t CRtcInputStats::ProcessProprietary(CRtcStationInfo& slot, uint32_t index, const uint8_t* frame,
                                            size_t length) {
  // Only index 56 carries an external position; other proprietary frames are accepted unread.
  if (index != 56) return kRtcTaken;
  CExternalPosition* parsed = &m_scratch->external;
  ResetExternalPosition(*parsed);
  parsed->position.ClearValues();
  if (ParseExternalPositionSentence(*parsed, frame, length) != 0) return kRtcNotDecoded;
  if (!Differ(parsed->position, slot.l1PhaseCenter)) return kRtcTaken;
  if (Valid(parsed->position) && Plausible(parsed->position)) {
    GetExternalPositionFields(*parsed, slot.slantHeight, slot.antennaRadius, slot.verticalHeight, slot.offsetAzimuth,
                              slot.offsetDistance);
    // The sentence gives the ground mark, so the L1 phase centre and ARP are cleared and L1 is
    // derived from the mark before the distance.
    slot.groundMark = parsed->position;
    if (Valid(slot.groundMark)) {
      SetValid(slot.l1PhaseCenter, false);
      SetValid(slot.arp, false);
    }
    ComputeL1PhaseCenter(slot);
    ComputeDistance(slot);
  }
  return kRtcNotTaken;
}

uint32_t CRtcInputStats::ProcessRtcm3(CRtcStationInfo& slot, uint32_t number, const uint8_t* frame, size_t length) {
  slot.messages.Set(number);
  // 1005-1008, 1029 and 1033 are decoded. Every other number is only recorded in the mask.
  const bool station = number >= 1005 && number <= 1008;
  if (!station && number != 1029 && number != 1033) return kRtcTaken;

  Rtcm3Message* record = &m_scratch->rtcm3;
  CGNSSBitStream stream;
  CRtcm3Codec codec;
  codec.Connect(&stream);
  const bool decoded = codec.Process(*record, frame, static_cast<uint32_t>(length)) != 0;
  // 1005 gives the ARP; 1006 adds the antenna height.
  if (number == 1005 || number == 1006) {
    if (!decoded) return kRtcNotTaken;
    CRefPosition point;
    point.SetEcef(record->arp.x, record->arp.y, record->arp.z);
    if (number == 1006) {
      point.Wgs84().antennaHeight = record->arp.antennaHeight;
      point.Wgs84().heightValid = 1;
    }
    if (!Differ(point, slot.arp)) return kRtcTaken;
    if (!Valid(point)) return kRtcNotTaken;
    StoreArp(slot, point);
    return kRtcTaken;
  }
  if (!decoded) return kRtcNotDecoded;
  if (number == 1029) {
    const Rtcm3Text& t = record->text;
    CRtc1029Store& s = slot.msg1029;
    s = CRtc1029Store{};
    s.messageNumber = t.messageNumber;
    s.stationId = t.stationId;
    s.modifiedJulianDay = t.modifiedJulianDay;
    s.secondsOfDay = t.secondsOfDay;
    s.characterCount = t.characterCount;
    s.byteCount = t.byteCount;
    // The store was just zeroed and at most 1 byte less than its size is copied, so a long text is
    // cut and still ends in a NUL.
    std::memcpy(s.text, t.text, std::min<size_t>(t.byteCount, sizeof s.text - 1));  // cut to fit, NUL-terminated
    return kRtcTaken;
  }
  const Rtcm3AntennaDescriptor& d = record->antenna;
  // 1033 adds the receiver name. 1007, 1008 and 1033 all apply the antenna descriptor, with
  // traces.
  if (number == 1033) {
    CopyName(slot.receiverName, d.receiverType, d.receiverTypeCount);
    slot.receiverSource = 2;
  }
  ApplyAntennaName(slot, d.descriptor, d.descriptorCount, true);
  return kRtcTaken;
}

uint32_t CRtcInputStats::ProcessMsg4095(CRtcStationInfo& slot, const uint8_t* frame, size_t length) {
  // Frames under 8 bytes cannot hold the sub-type and the byte 7 test, so they are accepted
  // unread.
  if (length < 8) return kRtcTaken;
  const uint32_t subType = frame[4] & 0x0Fu;
  char code = 0;
  if (subType == 4) {
    code = 'l';
  } else if (subType == 7) {
    // Sub-type 7 with either low bit of byte 7 set is a 'k' record; otherwise it is 'h'.
    code = (frame[7] & 3u) != 0 ? 'k' : 'h';
  } else {
    return kRtcTaken;
  }
  // 'h' sets mask bit 1, 'k' sets bit 4 and 'l' sets bit 5. 'h' is only noted and never decoded.
  slot.mask4095 |= 1u << (code == 'h' ? 1 : code == 'k' ? 4 : 5);
  if (code == 'h') return kRtcTaken;

  CGNSSMsg4095Record* record = &m_scratch->msg4095;
  CGNSSBitStream stream;
  CGNSSMsg4095Codec codec;
  codec.Connect(&stream);
  const bool decoded = codec.Decode(*record, frame, static_cast<uint32_t>(length)) != 0;
  if (code == 'k') {
    if (!decoded) return kRtcNotTaken;
    const CGNSSMsg4095EpochStation& s = record->body.epoch.station;
    CRefPosition point;
    point.SetEcef(s.x, s.y, s.z);
    // Only a height of kind 0 updates the stored height. Other kinds reuse the last kind 0 height,
    // 0 at first, which is always marked valid.
    if (s.heightKind == 0) slot.msg4095AntennaHeight = s.antennaHeight;
    point.Wgs84().antennaHeight = slot.msg4095AntennaHeight;
    point.Wgs84().heightValid = 1;
    if (!Differ(point, slot.arp)) return kRtcTaken;
    if (!Valid(point)) return kRtcNotTaken;
    StoreArp(slot, point);
    return kRtcTaken;
  }
  if (!decoded) return kRtcNotDecoded;
  // Sub-type 4 records: kind 1 names the antenna and kind 2 names the receiver.
  if (record->kind == 1) {
    const CGNSSMsg4095ShortText& name = record->body.antenna.Name;
    ApplyAntennaName(slot, name.text, name.length, false);
  } else if (record->kind == 2) {
    const CGNSSMsg4095ShortText& name = record->body.receiver.Name;
    CopyName(slot.receiverName, name.text, name.length);
    slot.receiverSource = 2;
  }
  return kRtcTaken;
}

CRtcInputStats& GetRtcInputStats() {
  // Built on the first call, without services, and shared by every caller afterwards.
  static CRtcInputStats stats;
  return stats;
}
