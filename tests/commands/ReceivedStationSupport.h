// A reference station on the differential input for the command tests: the
// program's differential-input tracker, with services of the test's own (one
// antenna in their table, a clock of their own), fed with hand-made RTCM 3
// station messages as the Dgps in task feeds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corrections/dgps/RtcInputStats.h"
#include "runtime/GnssTime.h"
#include "tests/corrections/Rtcm3TestFrames.h"

namespace receivedstationtest {

// The station of the test captures: its antenna reference point in metres.
inline constexpr double kStationX = -3869297.5138;
inline constexpr double kStationY = 3436571.3345;
inline constexpr double kStationZ = 3717369.3757;
// The one antenna of the services' table and its L1 offsets north, east, up (m).
inline constexpr const char* kKnownAntenna = "ANT_A";
inline constexpr double kKnownOffsets[3] = {0.0005, -0.0004, 0.0903};

class Services : public CRtcStationServices {
 public:
  bool FindAntenna(const char* name, double offsets[3]) override {
    if (std::string(name) != kKnownAntenna) return false;
    for (int i = 0; i < 3; ++i) offsets[i] = kKnownOffsets[i];
    return true;
  }
  bool FindReceiver(const char* /*name*/) override { return false; }
  std::string ConfiguredAntenna(uint32_t /*instance*/) override { return "CFG ANT"; }
  std::string ConfiguredReceiver() override { return ""; }
  uint32_t ModelByte() override { return 0; }
  bool NewestSitePosition(CGNSSPosition& /*out*/) override { return false; }
  // A fixed clock: the service clock of a fresh test process starts at week 0,
  // 0 s, the time the tracker takes for a slot never stamped.
  CGNSSTime Now() override { return now; }
  void Trace(const char* text) override { traces.emplace_back(text); }
  std::vector<std::string> traces;
  CGNSSTime now{2300, 100000.0};
};

// Message 1006: the antenna reference point (0.1 mm units) and the antenna height (0.1 mm).
inline std::vector<uint8_t> Msg1006(uint32_t station, double x, double y, double z, double height) {
  auto units = [](double metres) {
    return static_cast<uint64_t>(static_cast<int64_t>(metres * 10000.0 + (metres < 0 ? -0.5 : 0.5)));
  };
  rtcm3test::FrameBuilder w;
  w.U(12, 1006).U(12, station).U(6, 0).U(1, 1).U(1, 1).U(1, 0).U(1, 1).U(38, units(x));
  w.U(1, 0).U(1, 0).U(38, units(y)).U(2, 0).U(38, units(z)).U(16, units(height));
  return w.Frame();
}

// Message 1033: the antenna and receiver descriptors.
inline std::vector<uint8_t> Msg1033(uint32_t station, const std::string& antenna, const std::string& receiver) {
  rtcm3test::FrameBuilder w;
  w.U(12, 1033).U(12, station).Text(8, antenna).U(8, 0).Text(8, "SN1").Text(8, receiver).Text(8, "1.0").Text(8, "RX1");
  return w.Frame();
}

// The program's tracker for one test: rover settings with a maximum age of
// 30 s and the test's services; left empty and without services afterwards.
class Station {
 public:
  Station() {
    CRtcInputStats& stats = GetRtcInputStats();
    stats.Reset();
    CRtcSettings settings;
    settings.ageMax = 30.0;
    stats.SetSettings(settings);
    stats.SetServices(&services);
  }
  ~Station() {
    GetRtcInputStats().Reset();
    GetRtcInputStats().SetServices(nullptr);
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // One RTCM 3 message of `station` on port B, taken as a correction at the services' time.
  uint32_t Feed(uint32_t station, uint32_t number, const std::vector<uint8_t>& frame) {
    CRtcInputStats& stats = GetRtcInputStats();
    const auto id = static_cast<int32_t>(station);
    const uint32_t result = stats.ProcessMessage({'B', kRtcKindRtcm3, number, 0}, frame.data(), frame.size(), id);
    stats.StampSlot(id, 'B', kRtcFormatRtcm3, services.now);
    return result;
  }
  // The station's position (antenna height 0 when not given) and names.
  void Send(uint32_t station, double height, const std::string& antenna, const std::string& receiver) {
    Feed(station, 1006, Msg1006(station, kStationX, kStationY, kStationZ, height));
    Feed(station, 1033, Msg1033(station, antenna, receiver));
  }

  Services services;
};

}  // namespace receivedstationtest
