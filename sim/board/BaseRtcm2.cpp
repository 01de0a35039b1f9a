#include "sim/board/BaseRtcm2.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sim {
namespace {

constexpr double kZCountUnit = 0.6;  // s

// Parity bits of a word: each row lists the data bits (1..24) it covers, and
// whether D29* (0) or D30* (1) starts it.
struct ParityRow {
  int start;
  std::vector<int> bits;
};
const ParityRow kParity[6] = {
    {0, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}},
    {1, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}},
    {0, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}},
    {1, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}},
    {1, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}},
    {0, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}},
};

// Collects data bits into 24-bit words.
class WordWriter {
 public:
  void Put(uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (fill_ == 0) words_.push_back(0);
      words_.back() |= static_cast<uint32_t>((value >> i) & 1u) << (23 - fill_);
      fill_ = (fill_ + 1) % 24;
    }
  }
  void PutSigned(int64_t value, int width) { Put(static_cast<uint64_t>(value) & ((uint64_t{1} << width) - 1), width); }
  // Fills the last word with zero bits.
  void Pad() {
    if (fill_ != 0) Put(0, 24 - fill_);
  }
  std::vector<uint32_t>& Words() { return words_; }

 private:
  std::vector<uint32_t> words_;
  int fill_ = 0;
};

}  // namespace

bool BaseRtcm2Builds(uint16_t type) { return type == 3 || type == 16 || (type >= 18 && type <= 19) || (type >= 22 && type <= 24); }

bool BaseRtcm2Encoder::Encode(uint16_t type, const EpochRecord& epoch, const BaseStationInfo& station,
                              const std::string& text, bool more, std::string& out) {
  if (!BaseRtcm2Builds(type)) return false;
  // The Z-count of each message: GPS time for GPS, and for GLONASS the
  // time of the hour in UTC (GLONASS time), as readers take it.
  struct Timing {
    uint32_t zcount;
    uint32_t offsetUs;
  };
  auto timing = [&epoch](bool glonass) {
    const double tow = std::fmod(epoch.time.ToSeconds() - (glonass ? epoch.leapSeconds : 0) + 604800.0, 604800.0);
    const double inHour = std::fmod(tow, 3600.0);
    const auto zcount = static_cast<uint32_t>(std::floor(inHour / kZCountUnit));
    return Timing{zcount, static_cast<uint32_t>(std::llround((inHour - zcount * kZCountUnit) * 1e6))};
  };

  // The bodies: one per message, with its Z-count.
  std::vector<std::pair<WordWriter, uint32_t>> bodies;
  if (type == 3) {
    WordWriter w;
    for (double v : station.arp) w.PutSigned(std::llround(v / 0.01), 32);
    bodies.emplace_back(std::move(w), timing(false).zcount);
  } else if (type == 22) {
    // No phase-centre offsets (L1 deltas 0, no L2 word), the antenna height
    // in 1/256 cm (no-height flag clear).
    WordWriter w;
    w.Put(0, 24);
    w.Put(0, 6);
    w.Put(static_cast<uint64_t>(std::llround(std::clamp(station.antennaHeight, 0.0, 10.0) * 25600.0)), 18);
    bodies.emplace_back(std::move(w), timing(false).zcount);
  } else if (type == 23) {
    // Setup ID flag set; the descriptor, the setup ID, the serial number (cut
    // to fit).
    WordWriter w;
    const std::size_t n = std::min<std::size_t>(station.antenna.size(), 31);
    // 21 words at most: 63 bytes with the count, setup ID and length slots.
    const std::size_t m = std::min<std::size_t>({station.antennaSerial.size(), 31, 60 - n});
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(1, 1);
    w.Put(n, 5);
    for (std::size_t i = 0; i < n; ++i) w.Put(static_cast<uint8_t>(station.antenna[i]), 8);
    w.Put(station.setupId, 8);
    w.Put(0, 3);
    w.Put(m, 5);
    for (std::size_t i = 0; i < m; ++i) w.Put(static_cast<uint8_t>(station.antennaSerial[i]), 8);
    w.Pad();
    bodies.emplace_back(std::move(w), timing(false).zcount);
  } else if (type == 24) {
    // The ARP as three 38-bit counts of 0.0001 m, each followed by two spare
    // bits (the last by the system bit, GPS, and the height-follows bit),
    // then the antenna height in 18 bits of 0.0001 m.
    WordWriter w;
    for (int axis = 0; axis < 3; ++axis) {
      w.PutSigned(std::llround(station.arp[static_cast<std::size_t>(axis)] / 0.0001), 38);
      w.Put(axis == 2 ? 1 : 0, 2);
    }
    w.Put(static_cast<uint64_t>(std::llround(std::clamp(station.antennaHeight, 0.0, 26.0) / 0.0001)), 18);
    w.Put(0, 6);
    bodies.emplace_back(std::move(w), timing(false).zcount);
  } else if (type == 16) {
    WordWriter w;
    const std::size_t n = std::min<std::size_t>(text.size(), 90);
    for (std::size_t i = 0; i < n; ++i) w.Put(static_cast<uint8_t>(text[i]), 8);
    if (n % 3 != 0) w.Put(0, static_cast<int>(8 * (3 - n % 3)));  // the last word filled with NULs
    bodies.emplace_back(std::move(w), timing(false).zcount);
  } else {
    // L1 then L2, each GPS then GLONASS: one message per frequency and system.
    struct Message {
      int band;
      bool glonass;
      std::vector<const EpochSatellite*> sats;
    };
    std::vector<Message> messages;
    for (int band = 0; band < kBandCount; ++band) {
      for (const bool glonass : {false, true}) {
        Message m{band, glonass, {}};
        for (int i = 0; i < epoch.satelliteCount; ++i) {
          const EpochSatellite& s = epoch.satellites[static_cast<std::size_t>(i)];
          const SignalObservation& o = s.band[static_cast<std::size_t>(band)];
          if ((s.sat.system == GnssSystem::Glonass) != glonass) continue;
          if (o.Has(type == 18 ? SignalObservation::kHasPhase : SignalObservation::kHasCode)) m.sats.push_back(&s);
        }
        if (!m.sats.empty()) messages.push_back(std::move(m));
      }
    }
    for (std::size_t mi = 0; mi < messages.size(); ++mi) {
      const Message& m = messages[mi];
      const Timing t = timing(m.glonass);
      WordWriter w;
      w.Put(m.band == 0 ? 0 : 2, 2);  // frequency: 00 L1, 10 L2
      w.Put(0, 2);                    // 18: reserved; 19: no smoothing
      w.Put(t.offsetUs, 20);
      for (std::size_t k = 0; k < m.sats.size(); ++k) {
        const EpochSatellite& s = *m.sats[k];
        const SignalObservation& o = s.band[static_cast<std::size_t>(m.band)];
        const bool lastOfAll = !more && mi + 1 == messages.size() && k + 1 == m.sats.size();
        w.Put(lastOfAll ? 0 : 1, 1);                     // multiple message
        w.Put(m.band == 0 || m.glonass ? 0 : 1, 1);      // P code on GPS L2
        w.Put(m.glonass ? 1 : 0, 1);
        w.Put(s.sat.number % 32u, 5);
        if (type == 18) {
          w.Put(0, 3);  // data quality
          w.Put(0, 5);  // cumulative loss of continuity
          // The full carrier phase in 1/256 cycle, with RTCM 2's sign (the
          // negative of the usual), modulo 2^32.
          w.Put(static_cast<uint64_t>(-std::llround(std::fmod(o.phase, 16777216.0) * 256.0)) & 0xFFFFFFFFu, 32);
        } else {
          w.Put(0, 4);  // data quality
          w.Put(0, 4);  // multipath
          w.Put(static_cast<uint64_t>(std::llround(o.pseudorange / 0.02)) & 0xFFFFFFFFu, 32);
        }
      }
      bodies.emplace_back(std::move(w), t.zcount);
    }
  }

  if (bodies.empty()) return false;
  for (auto& [body, zcount] : bodies) {
    std::vector<uint32_t> words = {0x66u << 16 | static_cast<uint32_t>(type) << 10 | (station.stationId % 1024u),
                                   zcount << 11 | static_cast<uint32_t>(sequence_) << 8 |
                                       static_cast<uint32_t>(body.Words().size()) << 3};
    sequence_ = static_cast<uint8_t>((sequence_ + 1) % 8);
    words.insert(words.end(), body.Words().begin(), body.Words().end());
    for (uint32_t data : words) {
      const uint32_t d29 = (last_ >> 1) & 1u;
      const uint32_t d30 = last_ & 1u;
      uint32_t parity = 0;
      for (const ParityRow& row : kParity) {
        uint32_t p = row.start == 0 ? d29 : d30;
        for (int bit : row.bits) p ^= (data >> (24 - bit)) & 1u;
        parity = parity << 1 | p;
      }
      const uint32_t sent = (d30 != 0 ? ~data & 0xFFFFFFu : data) << 6 | parity;
      last_ = sent;
      for (int b = 0; b < 5; ++b) {
        const uint32_t six = (sent >> (24 - 6 * b)) & 0x3Fu;
        uint32_t reversed = 0;
        for (int i = 0; i < 6; ++i) reversed |= ((six >> i) & 1u) << (5 - i);
        out += static_cast<char>(0x40u | reversed);
      }
    }
  }
  return true;
}

}  // namespace sim
