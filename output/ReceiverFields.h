// The receiver's fields that the position outputs read and write. The
// receiver application sets those it owns; the "Pvt out" task copies the NMEA
// position types from the configuration.
#pragma once

#include <atomic>
#include <cstdint>

class CGNSSMotionEstimatorHolder;
class CGNSSRecordTimer;

struct COutputReceiverFields {
  std::atomic<bool> latency{false};               // latency reports only while set
  std::atomic<uint8_t> nmeaPositionType[2] = {};  // from items 260 and 261 of group 99
  std::atomic<uint8_t> sbasQuality{0};            // enables GGA quality 9 for SBAS positions
  std::atomic<uint32_t> antennaSlot{0};  // instance of the antenna name in use (0 OWN, 1 OW2)
  // The receiver's record timer and motion estimator that OBI reports (null:
  // none, OBI prints 0 for both).
  std::atomic<const CGNSSRecordTimer*> recordTimer{nullptr};
  std::atomic<const CGNSSMotionEstimatorHolder*> motionEstimator{nullptr};
};
COutputReceiverFields& OutputReceiverFields();
