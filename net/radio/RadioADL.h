// The ADL radio: binary PCC frames like the PDL, with its own enter frame
// (01 34 CB), a longer query (power, firmware, band, spacing and a channel
// list read frequency by frequency) and a power write.
//
// Channel answers are 8 bytes: command | 0x80, length, status, the frequency
// in Hz as 4 bytes big-endian, checksum; a status of 1 or 2 means the
// channel has no frequency.
#pragma once

#include <cstdint>

#include "net/radio/RadioPccDriver.h"

class CRadioADL : public CRadioPcc {
 public:
  static constexpr uint8_t kUnchanged = 255;
  static constexpr uint32_t kMaxChannels = 48;
  // Query steps: 0..6 the settings, 7 power, 8 power limit, 9 firmware,
  // 10 RF band, 11 channel spacing, 12 channel count, then the channels.
  static constexpr uint32_t kFirstChannelStep = 13;

  CRadioADL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link);

  void Init() override;
  void Reset() override;
  void Describe(uint32_t event) override;
  CGNSSStatus DropToCommandMode() override;
  CGNSSStatus ReturnToDataMode() override;
  CGNSSStatus QuerySettings() override;
  CGNSSStatus WriteSettings() override;
  CGNSSStatus ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) override;
  CGNSSStatus UpdateProcess(const uint8_t* bytes, uint32_t length) override;
  CGNSSStatus ProcessResponse() override;

  struct ReadBack {
    uint8_t modelId = 0;
    uint8_t channel = 0;
    uint8_t scrambler = 0;
    uint8_t fec = 0;
    uint8_t sensitivity = 0;
    uint16_t linkSpeed = 0;
    uint8_t modulation = 0;
    uint8_t protocol = 0;
    uint8_t power = 0;
    bool powerControl = true;
    uint8_t powerLimit = 0;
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
  struct NewValues {
    uint8_t channel = kUnchanged;
    uint8_t scrambler = kUnchanged;
    uint8_t fec = kUnchanged;
    uint8_t sensitivity = kUnchanged;
    uint8_t linkSpeed = kUnchanged;
    uint8_t modulation = kUnchanged;
    uint8_t protocol = kUnchanged;
    uint8_t power = kUnchanged;
  };
  uint32_t NextWriteStep(uint32_t step) const;
  uint32_t QuerySteps() const;
  CGNSSStatus QueryAnswer();
  CGNSSStatus WriteAnswer();
  CGNSSStatus LevelAnswer();
  CGNSSStatus PassThroughAnswer();

  uint32_t m_step = 0;
  bool m_readOk = false;
  NewValues m_new;
  ReadBack m_read;
  uint8_t m_passCommand = 0;
  uint8_t m_passValue = 0;
};
