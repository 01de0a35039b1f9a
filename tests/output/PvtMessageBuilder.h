// A decoded KELP PVT message (sub-type 3) built block by block for the golden
// sentence tests: the tests fill a spec, this builds the block list that the
// board's decoder would have produced from it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "corrections/Msg4095Record.h"

namespace outputtest {

// One signal cell of a satellite: its signal number and strength.
struct PvtCell {
  uint8_t signal;
  uint8_t strength;
};

// A satellite of a view: view 0 GPS, 1 SBAS (1 = satellite 120), 2 GLONASS,
// 3 Galileo; its number within the view, elevation (127 unknown), azimuth
// (510 unknown), status (1 used, 16 tracked, 0 none) and code4.
struct PvtSatellite {
  uint8_t view;
  uint8_t number;
  int8_t el;
  uint16_t az;
  uint8_t status;
  uint8_t code4;
  std::vector<PvtCell> cells;
};

struct PvtMessageSpec {
  uint8_t code6c = 7;
  CGNSSMsg4095Block1 b1{};
  CGNSSMsg4095Block2 b2{};
  std::optional<CGNSSMsg4095Block3> b3;
  std::optional<CGNSSMsg4095Block4> b4;
  std::optional<CGNSSMsg4095Block6> b6;
  std::optional<CGNSSMsg4095Block7> b7;
  uint8_t a2d = 0;      // block 8's code2
  uint16_t week = 0;    // block 8's week
  std::vector<CGNSSMsg4095ListEntry> residuals;  // block 13, none: no block
  std::vector<uint8_t> signals;                  // the signals every view announces, in order
  std::vector<PvtSatellite> sats;                // one view block per system that has any
};

// The message of `spec`, its time at 12 h + `secondsInHour`, 18 leap seconds.
inline std::unique_ptr<CGNSSMsg4095Record> PvtMessage(const PvtMessageSpec& spec, uint16_t secondsInHour) {
  auto record = std::make_unique<CGNSSMsg4095Record>();
  record->subType = 3;
  record->version = 2;
  CGNSSMsg4095BlockList& list = record->body.blockList;
  list.code6c = spec.code6c;
  list.code6a = 1;
  list.Time = {0.0, secondsInHour, 0, 12, 3};
  auto add = [&list](uint8_t type) -> CGNSSMsg4095Block& {
    CGNSSMsg4095Block& b = list.blocks[list.blockCount++];
    b.blockType = type;
    return b;
  };
  add(1).b1 = spec.b1;
  add(2).b2 = spec.b2;
  if (spec.b3) add(3).b3 = *spec.b3;
  if (spec.b4) add(4).b4 = *spec.b4;
  if (spec.b6) add(6).b6 = *spec.b6;
  if (spec.b7) add(7).b7 = *spec.b7;
  CGNSSMsg4095Block8& b8 = add(8).b8;
  std::memcpy(b8.code, "GNSS", 4);
  b8.code2 = spec.a2d;
  b8.value12 = spec.week;
  b8.code6b = 18;
  if (!spec.residuals.empty()) {
    CGNSSMsg4095Block13& b13 = add(13).b13;
    list.entryCount13 = static_cast<uint8_t>(spec.residuals.size());
    b13.count = list.entryCount13;
    for (size_t i = 0; i < spec.residuals.size(); ++i) b13.entries[i] = spec.residuals[i];
  }
  const auto signalCount = static_cast<uint8_t>(spec.signals.size());
  for (uint8_t view = 0; view <= 3; ++view) {
    CGNSSMsg4095SatelliteView* v = nullptr;
    for (const PvtSatellite& s : spec.sats) {
      if (s.view != view) continue;
      if (v == nullptr) {
        v = &add(14).b14;
        v->code3 = view;
        for (uint8_t signal : spec.signals) v->signalMask |= 1u << (signal - 1);
        v->signalCount = signalCount;
      }
      const uint8_t entry = v->satCount++;
      v->satMaskA |= 1u << (s.number - 1);
      v->satellites[entry] = {s.az, s.el, s.number, s.code4, s.status};
      for (const PvtCell& c : s.cells) {
        uint8_t k = 0;
        while (k + 1 < signalCount && spec.signals[k] != c.signal) ++k;
        v->cells[v->cellCount++] = {c.strength, 0, 0, static_cast<uint8_t>(entry * signalCount + k)};
      }
    }
  }
  return record;
}

}  // namespace outputtest
