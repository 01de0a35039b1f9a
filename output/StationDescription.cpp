// The station description of the message 4095 station frames.
#include "output/StationDescription.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/src/DecodeServices.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardConfig.h"
#include "gnss/EpochStore.h"
#include "output/ReceiverFields.h"
#include "output/SitePosition.h"

// A mail of transducer readings is taken entry for entry: both sides share
// one layout.
static_assert(sizeof(CGNSSSensorRecord) == sizeof(CGNSSMsg4095Transducer));
static_assert(offsetof(CGNSSSensorRecord, value) == offsetof(CGNSSMsg4095Transducer, value));
static_assert(offsetof(CGNSSSensorRecord, unit) == offsetof(CGNSSMsg4095Transducer, unit));
static_assert(offsetof(CGNSSSensorRecord, name) == offsetof(CGNSSMsg4095Transducer, name));
// With equal name sizes, the terminator SetBlock writes at kNameField - 1 falls on the last byte
// of each record's name.
static_assert(sizeof(CGNSSSensorRecord::name) == CGNSSMsg4095Transducer::kNameField);

namespace {

template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  // Truncates to N - 1 characters and always terminates; a null text gives an empty field.
  std::snprintf(field, N, "%s", text != nullptr ? text : "");
}

// The sensor state stays 0 unless the epoch's solution code is one of these.
constexpr uint8_t kSolutionStates[] = {1, 2};  // the solution codes the sensor state reports

}  // namespace

void CGNSSStationDescription::Fill() {
  FillIdentity();
  FillStationId();
  FillSensors();
  FillReceiverTexts();
}

void CGNSSStationDescription::FillIdentity() {
  namespace red = cfg::antenna_reduction_mode;
  const std::string reductionName = cfg::Get(cfg::antenna_reduction::name);
  // A non-empty reduction name rules out the slant heights below.
  antennaNameFlag = reductionName.empty() ? 0 : 1;

  const uint32_t slot = OutputReceiverFields().antennaSlot.load(std::memory_order_relaxed);
  CopyText(receiverAntennaName, cfg::Get(cfg::antenna_name::name, slot).c_str());
  // For model code 1 the antenna serial is the receiver's own serial number, not the configured
  // one.
  if (config::ReceiverModelCode() == 1) {
    char serial[16] = {};
    config::ReceiverSerialNumber(serial);
    CopyText(receiverAntennaSerial, serial);
  } else {
    CopyText(receiverAntennaSerial, cfg::Get(cfg::antenna_name::serial_number, slot).c_str());
  }
  receiverAntennaSetupId = 0;
  CopyText(antennaName, reductionName.c_str());
  CopyText(antennaSerial, "");
  antennaSetupId = 0;

  // All three start at 0, so the vertical branch leaves the slant height and radius at 0.
  slantHeight = radius = verticalHeight = 0.0f;
  azimuth = static_cast<float>(cfg::Get(red::ant_h_azim));
  distance = static_cast<float>(cfg::Get(red::ant_h_dist));
  if (antennaNameFlag == 0 && cfg::Get(red::ant_type) == 'S') {
    slantHeight = static_cast<float>(cfg::Get(red::ant_height_slant));
    radius = static_cast<float>(cfg::Get(red::ant_radius));
    // The vertical height here is the negated slant ARP offset.
    verticalHeight = static_cast<float>(-cfg::Get(red::ant_offset_slant_ARP));
  } else {
    verticalHeight = static_cast<float>(cfg::Get(red::ant_height_vertical));
  }
  heightsValid = 1;
}

void CGNSSStationDescription::FillStationId() {
  // Only base mode "BAS" reports a configured ID; any other mode gives 0.
  stationId = cfg::Is(cfg::fonction_base_rover_DGPS::fct_mode, "BAS")
                  ? cfg::Get(cfg::pos_base_station::id_base_station_RTCM30)
                  : uint16_t{0};
}

void CGNSSStationDescription::FillSensors() {
  // Cleared first, so nothing from the previous frame remains when there is no epoch.
  sensors = CGNSSMsg4095SensorBlock{};
  // The newest epoch and its site are read into copies: port G's decoding
  // writes the store, and the antenna set-up is applied to the copy only.
  struct {
    uint8_t solutionCode = 0;
    uint8_t reductionType = kReductionNone;
    // -1 fails the time check below, leaving timeMs at 0 when the slot is not inspected.
    double seconds = -1.0;
  } header;
  CGNSSSiteRecord site;
  bool haveEpoch = false;
  if (gl_EpochStore != nullptr) {
    // The PVT header and the site record come from the same slot, so the reduction type applied
    // belongs to that site record.
    const uint8_t slot = gl_EpochStore->CurrentEpochSlot();
    gl_EpochStore->m_pvt.InspectSlot(slot, [&header](const CGNSSPvtEpoch& pvt) {
      header.solutionCode = pvt.m_b8Code3;
      header.reductionType = pvt.m_code6a;
      header.seconds = pvt.m_time.m_seconds;
    });
    gl_EpochStore->m_site.ReadSlot(slot, site);
    haveEpoch = true;
  }
  for (uint8_t code : kSolutionStates) {
    if (haveEpoch && header.solutionCode == code) sensors.state = code;
  }
  // Outside [0, 604801) s the time stays 0. Example: 345600.25 s gives 345600250 ms.
  if (haveEpoch && header.seconds >= 0.0 && header.seconds < 604801.0) {
    sensors.timeMs = static_cast<uint32_t>(header.seconds * 1000.0);
  }

  const CAntennaSetup setup = ReadAntennaSetup(OutputReceiverFields().antennaSlot.load(std::memory_order_relaxed));
  CGNSSSitePosition position;
  double x = 0, y = 0, z = 0, height = 0;
  if (haveEpoch) {
    PrepareSitePosition(site, header.reductionType, setup, position);
    double lat = 0, lon = 0;
    // The local-system height is used only while the local system is on and a local position
    // exists; otherwise the geodetic height of the configured reduction point, and 0 when neither
    // converts. Latitude and longitude are not used.
    const bool local = cfg::Is(cfg::LCS_system::state, "ON") &&
                       position.GetStoredGeodetic(setup.reduction, lat, lon, height);
    if (!local && !position.GetGeodetic(setup.reduction, lat, lon, height)) height = 0.0;
    // ECEF is always the phase centre, whatever reduction the setup selects.
    if (!position.GetEcef(kReductionPhaseCentre, x, y, z)) x = y = z = 0.0;
  }

  namespace rinex = cfg::embedded_rinex;
  CopyText(sensors.model, cfg::Get(rinex::sensor_model).c_str());
  CopyText(sensors.type, cfg::Get(rinex::sensor_type).c_str());
  const struct {
    char kind;
    double accuracy;
  } kinds[] = {{'P', cfg::Get(rinex::acc_pressure)},
               {'C', cfg::Get(rinex::acc_temperature)},
               {'H', cfg::Get(rinex::acc_humidity)}};
  // Each of the three entries, pressure, temperature and humidity, carries the same position and
  // height.
  for (size_t i = 0; i < 3; ++i) {
    CGNSSMsg4095Sensor& e = sensors.entries[i];
    e.kind = kinds[i].kind;
    e.accuracy = kinds[i].accuracy;
    e.x = x;
    e.y = y;
    e.z = z;
    e.h = height;
  }
}

void CGNSSStationDescription::FillReceiverTexts() {
  const CGNSSBoardIdentity id = GetBoardIdentity();
  const uint32_t model = config::ReceiverModelCode();
  // Models 1 and 2 report the configured receiver name; the others report the board's model name.
  if (model == 1 || model == 2) {
    CopyText(receiverName, cfg::Get(cfg::receiver_name::name).c_str());
  } else {
    CopyText(receiverName, id.modelName.c_str());
  }
  // A copy of port G's identification: its read task stores a new one when
  // the board restarts.
  const CGNSSStream* board = GetStreamByPort('G');
  const CGNSSIdentName boardName = board != nullptr ? board->GetIdentName(0) : CGNSSIdentName();
  // "S", the board version, then port G's identification name, cut to the field's size.
  std::snprintf(firmware, sizeof firmware, "S%s%s", id.version.c_str(), boardName.c_str());
  char serial[16] = {};
  config::ReceiverSerialNumber(serial);
  CopyText(serialNumber, serial);
}

void CGNSSStationDescription::SetBlock(const void* data, size_t length) {
  // Cleared first, so a short or null block leaves the remaining entries empty.
  for (CGNSSMsg4095Transducer& t : transducers) t = CGNSSMsg4095Transducer{};
  if (data == nullptr) return;
  // Longer data is cut to the transducer array's size.
  if (length > kTransducerBytes) length = kTransducerBytes;
  std::memcpy(static_cast<void*>(transducers), data, length);
  // Forces each name to end inside its field, whatever the copied bytes held.
  for (CGNSSMsg4095Transducer& t : transducers) t.name[CGNSSMsg4095Transducer::kNameField - 1] = '\0';
}
