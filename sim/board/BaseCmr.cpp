/*
 * Packs CMR messages bit by bit with BitWriter into a 255-byte buffer and wraps each message in an
 * STX/ETX packet with a one-byte sum. Encode picks one of four layouts by message type. The
 * observation types read and advance per-satellite, per-band loss-of-lock counters that persist
 * across calls. EncodeNextPage rebuilds the whole description on every call and sends one 16-byte
 * slice of it, with page_ remembering which slice comes next.
 */
#include "sim/board/BaseCmr.h"

#include <algorithm>
#include <cmath>

#include "sim/board/BaseBitWriter.h"

namespace sim {
namespace {

constexpr uint8_t kVersion = 3;
// Each 0x94 page carries at most this many description bytes; the page count rounds up to it.
constexpr std::size_t kPageBytes = 16;
constexpr std::size_t kMaxText = 190;
// The satellite count goes into a 5-bit header field, so 31 is the most it can hold.
constexpr std::size_t kMaxSatellites = 31;

// A phase minus a range, in 1/256 cycle, folded by whole 2048 cycles.
int64_t PhaseMinusRange(double phaseCycles, double range, double lambda) {
  double cycles = phaseCycles - range / lambda;
  // Folds into [-1024, 1024) cycles: 3000 gives floor(4024 / 2048) = 1, so 3000 - 2048 = 952;
  // exactly 1024 becomes -1024.
  cycles -= 2048.0 * std::floor((cycles + 1024.0) / 2048.0);
  // 952 cycles gives 243712; the widest value, 1024 * 256 = 262144, fits the 20-bit signed field.
  return std::llround(cycles * 256.0);
}

uint32_t Strength(const SignalObservation& obs) {
  if (!obs.Has(SignalObservation::kHasSnr)) return 0;
  // 4 dB-Hz steps clamped to 0..15; 45 dB-Hz gives lround(11.25) = 11.
  return static_cast<uint32_t>(std::clamp<long>(std::lround(obs.snr / 4.0), 0, 15));
}

// The header of bytes 4-9.
void CmrHeader(BitWriter& bits, uint8_t type, uint32_t count, const EpochRecord& epoch, const BaseStationInfo& station) {
  bits.Put(kVersion, 3);
  // The 5-bit field keeps the ID modulo 32, so ID 33 is sent as 1.
  bits.Put(station.stationId % 32u, 5);
  bits.Put(type, 3);
  bits.Put(count, 5);
  const auto ms = static_cast<uint64_t>(std::llround(std::fmod(epoch.time.ToSeconds(), 604800.0) * 1000.0));
  // Milliseconds of the week modulo 240 s fit 18 bits: 345600.5 s gives 345600500 ms, which leaves
  // 500.
  bits.Put(ms % 240000u, 18);
  bits.Put(0, 2);  // static
  bits.Put(0, 4);
  bits.Put(0, 8);
}

// The X, Y and Z groups with the antenna height, then the quality byte.
void Coordinates(BitWriter& bits, const BaseStationInfo& station) {
  // The height is clamped to 8.191 m so its millimetres fit the 14-bit signed field; the east and
  // north offsets are always 0.
  const int64_t antenna[3] = {std::llround(std::clamp(station.antennaHeight, 0.0, 8.191) * 1000.0), 0, 0};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    bits.PutSigned(std::llround(station.arp[axis] * 1000.0), 34);
    bits.PutSigned(antenna[axis], 14);
  }
  bits.Put(0, 8);
}

// The short name (right-aligned, leading NULs) and the long name.
void Names(BitWriter& bits, const BaseStationInfo& station) {
  const std::string shortName = station.site.substr(0, 8);
  // Leading NULs right-align the name: "BASE" becomes four NULs followed by B, A, S, E.
  for (std::size_t i = shortName.size(); i < 8; ++i) bits.Put(0, 8);
  for (char c : shortName) bits.Put(static_cast<uint8_t>(c), 8);
  // The receiver name is cut or NUL-padded to exactly 16 bytes.
  for (std::size_t i = 0; i < 16; ++i) bits.Put(i < station.receiver.size() ? static_cast<uint8_t>(station.receiver[i]) : 0, 8);
}

std::string Bytes(const uint8_t* data, const BitWriter& bits) {
  return std::string(reinterpret_cast<const char*>(data), bits.Bytes());
}

}  // namespace

// The length byte caps the data at 255 bytes. The status byte is 0, so the sum only needs type,
// length and data, and just its low byte is sent.
void AppendCmrPacket(uint8_t type, const std::string& data, std::string& out) {
  const std::size_t n = std::min<std::size_t>(data.size(), 255);
  uint32_t sum = type + static_cast<uint32_t>(n);
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<uint8_t>(data[i]);
  out += '\x02';
  out += '\x00';
  out += static_cast<char>(type);
  out += static_cast<char>(n);
  out.append(data, 0, n);
  out += static_cast<char>(sum & 0xFFu);
  out += '\x03';
}

uint8_t BaseCmrEncoder::SlipCount(const EpochSatellite& sat, int band) {
  // GLONASS counters sit in the upper half of the table; the modulo keeps any satellite number
  // inside its half.
  const std::size_t index = (sat.sat.system == GnssSystem::Glonass ? kMaxSatNumber + 1 : 0) + sat.sat.number % (kMaxSatNumber + 1);
  uint8_t& count = slips_[index][static_cast<std::size_t>(band)];
  // The counter lives in slips_, so it grows across epochs but only on encoded epochs. The uint8_t
  // wraps 255 to 0, which gives the modulo 256.
  if (sat.band[static_cast<std::size_t>(band)].Has(SignalObservation::kLossOfLock)) ++count;
  return count;
}

bool BaseCmrEncoder::Encode(uint8_t type, const EpochRecord& epoch, const BaseStationInfo& station,
                            const std::string& text, std::string& out) {
  uint8_t data[255];
  BitWriter bits(data, sizeof data);
  if (type == 1) {
    CmrHeader(bits, 1, 0, epoch, station);
    Coordinates(bits, station);
  } else if (type == 2) {
    CmrHeader(bits, 2, 0, epoch, station);
    Names(bits, station);
    const std::size_t n = std::min(text.size(), kMaxText);
    bits.Put(n, 8);
    for (std::size_t i = 0; i < n; ++i) bits.Put(static_cast<uint8_t>(text[i]), 8);
  } else if (type == 0 || type == 3) {
    const GnssSystem system = type == 0 ? GnssSystem::Gps : GnssSystem::Glonass;
    std::array<const EpochSatellite*, kMaxSatellites> sats{};
    std::size_t count = 0;
    // Satellites beyond the 31st are dropped.
    for (int i = 0; i < epoch.satelliteCount && count < kMaxSatellites; ++i) {
      const EpochSatellite& s = epoch.satellites[static_cast<std::size_t>(i)];
      if (s.sat.system != system || !s.band[0].Has(SignalObservation::kHasCode)) continue;
      // A GLONASS satellite's wavelength depends on its channel, so a satellite whose channel is
      // unknown is skipped.
      if (system == GnssSystem::Glonass && s.glonassChannel == kUnknownGlonassChannel) continue;
      sats[count++] = &s;
    }
    if (count == 0) return false;
    // The header is written after the selection because it carries the count.
    CmrHeader(bits, type, static_cast<uint32_t>(count), epoch, station);
    for (std::size_t k = 0; k < count; ++k) {
      const EpochSatellite& s = *sats[k];
      const SignalObservation& l1 = s.band[0];
      const SignalObservation& l2 = s.band[1];
      const double range = l1.pseudorange;
      const bool l1Phase = l1.Has(SignalObservation::kHasPhase);
      const bool l2Code = l2.Has(SignalObservation::kHasCode);
      const bool l2Phase = l2.Has(SignalObservation::kHasPhase);
      const bool withL2 = l2Code || l2Phase;
      const double lambda1 = Wavelength(s, 0);
      bits.Put(s.sat.number % 32u, 5);
      bits.Put(0, 1);
      bits.Put(l1Phase ? 1 : 0, 1);
      bits.Put(withL2 ? 1 : 0, 1);
      // With GPS L1 (about 0.19 m) the modulus is about 1.58 million cycles, or 12.6 million
      // eighths, which fits the 24 bits.
      bits.Put(static_cast<uint64_t>(std::llround(std::fmod(range, kLightMs) / lambda1 * 8.0)) & 0xFFFFFFu, 24);
      bits.PutSigned(l1Phase ? PhaseMinusRange(l1.phase, range, lambda1) : 0, 20);
      bits.Put(Strength(l1), 4);
      bits.Put(SlipCount(s, 0), 8);
      if (!withL2) continue;
      bits.Put(l2Code ? 1 : 0, 1);
      bits.Put(system == GnssSystem::Gps ? 1 : 0, 1);
      bits.Put(l2Code ? 1 : 0, 1);
      bits.Put(l2Phase ? 1 : 0, 1);
      bits.Put(1, 1);
      bits.Put(0, 3);
      // Centimetres: an L2 range 3.456 m longer gives 346, clamped to 16 bits.
      const int64_t difference = l2Code ? std::llround((l2.pseudorange - range) / 0.01) : 0;
      bits.PutSigned(std::clamp<int64_t>(difference, -32768, 32767), 16);
      bits.PutSigned(l2Phase ? PhaseMinusRange(l2.phase, range, Wavelength(s, 1)) : 0, 20);
      bits.Put(Strength(l2), 4);
      bits.Put(SlipCount(s, 1), 8);
    }
  } else {
    return false;
  }
  // An overflowing message appends nothing.
  if (bits.Overflow()) return false;
  AppendCmrPacket(0x93, Bytes(data, bits), out);
  return true;
}

std::string BaseCmrEncoder::Description(const BaseStationInfo& station, const std::string& text) {
  uint8_t data[255];
  BitWriter bits(data, sizeof data);
  const std::size_t n = std::min(text.size(), kMaxText);
  bits.Put(1, 8);
  bits.Put(6, 8);
  bits.Put(0, 32);
  bits.Put(2, 8);
  bits.Put(21, 8);
  Coordinates(bits, station);
  bits.Put(3, 8);
  // Block length is the type and length bytes, 24 name bytes, the text and its NUL; with 190 text
  // bytes the description totals 6 + 21 + 217 = 244 bytes.
  bits.Put(2 + 24 + n + 1, 8);
  Names(bits, station);
  for (std::size_t i = 0; i < n; ++i) bits.Put(static_cast<uint8_t>(text[i]), 8);
  bits.Put(0, 8);
  return Bytes(data, bits);
}

void BaseCmrEncoder::EncodeNextPage(const BaseStationInfo& station, const std::string& text, std::string& out) {
  const std::string description = Description(station, text);
  // 244 bytes gives (244 + 15) / 16 = 16 pages, with indices 0 to 15.
  const std::size_t pages = (description.size() + kPageBytes - 1) / kPageBytes;
  // The description can shrink between calls, so an index past its last page starts over at 0.
  if (page_ >= pages) page_ = 0;
  std::string data;
  data += static_cast<char>(station.stationId % 32u);
  data += static_cast<char>(page_);
  data += static_cast<char>(pages - 1);
  // The last slice takes only what remains: 4 bytes of a 244-byte description.
  data.append(description, page_ * kPageBytes, kPageBytes);
  AppendCmrPacket(0x94, data, out);
  // The next call past the last page wraps back through the check above.
  page_ = static_cast<uint8_t>(page_ + 1);
}

}  // namespace sim
