// The ADL radio: binary PCC frames like the PDL, with its own enter frame
// (01 34 CB), a longer query (power, firmware, band, spacing and a channel
// list read frequency by frequency), a power write, and the power control
// of the internal radio on port D.
#pragma once

#include <cstdint>

#include "net/radio/RadioPccDriver.h"

// What the ADL power control needs of the receiver's power layer, installed
// by the receiver application; a null member reads as "off", "internal
// power" or does nothing.
struct CGNSSRadioPowerHooks {
  // The power state of a switchable device (1 on, 0 off).
  uint32_t (*deviceState)(uint32_t device) = nullptr;
  void (*switchDevice)(uint32_t device, bool on) = nullptr;
  // True when the receiver runs on external power.
  bool (*externalPower)() = nullptr;
};
void SetRadioPowerHooks(const CGNSSRadioPowerHooks& hooks);

class CRadioADL : public CRadioPcc {
 public:
  static constexpr uint32_t kMaxChannels = 48;
  // Query steps: 0..6 the settings, 7 power, 8 power limit, 9 firmware,
  // 10 RF band, 11 channel spacing, 12 channel count, then the channels.
  static constexpr uint32_t kFirstChannelStep = 13;
  static constexpr uint32_t kPowerLevels = 5;
  // The device switched by the power control: the internal radio.
  static constexpr uint32_t kInternalRadioDevice = 2;
  static constexpr uint32_t kAlarmPowerReduced = 209;  // "ADL Radio Power is reduced"

  CRadioADL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link);

  void Describe(uint32_t event) override;
  CGNSSStatus DropToCommandMode() override;
  CGNSSStatus QuerySettings() override;
  CGNSSStatus WriteSettings() override;
  CGNSSStatus ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) override;
  CGNSSStatus ProcessResponse() override;
  void ManageUHFPowerControl() override;

  struct ReadBack : SettingsRead {
    uint8_t modelId = 0;
    uint8_t power = 0;
    bool powerControl = true;
    uint8_t powerLimit = 0;
    uint8_t powerWatts[4] = {};  // radio model 3: its power levels in watts
    uint8_t firmware[3] = {};
    uint8_t band = 0;
    uint8_t spacing = 0;
    uint8_t channelCount = 0;
    uint32_t frequencies[2][kMaxChannels + 1] = {};  // receive, transmit (Hz), by channel 1..48
  };
  const ReadBack& Read() const { return m_read; }

  // The PCC codes of the link speeds and protocols, and back (0 and 255 when none).
  static uint8_t SpeedCode(uint16_t speed);
  static uint16_t SpeedOfCode(uint8_t code);
  static uint8_t ProtocolCode(uint8_t protocol);
  static uint8_t ProtocolOfCode(uint8_t code);

 private:
  uint32_t QuerySteps() const;
  CGNSSStatus QueryAnswer();
  void PowerAnswer(uint8_t value);
  CGNSSStatus WriteAnswer();
  CGNSSStatus LevelAnswer();
  CGNSSStatus PassThroughAnswer();
  // Group 40: the radio's power levels in watts.
  void StorePowerLevels(uint32_t index) const;

  ReadBack m_read;
};
