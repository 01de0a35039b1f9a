// The PDL radio: binary PCC frames. On an external port (A, B, F) it enters
// command mode with 01 02 FD and reads its 16 channels as frequency codes,
// six byte reads a channel; as the internal radio on port D it enters with
// 01 34 CB, also reports its version, model, band, spacing and channel
// count, and reads its channel list as 32-bit frequencies.
#pragma once

#include <cstdint>

#include "net/radio/RadioPccDriver.h"

class CRadioPDL : public CRadioPcc {
 public:
  static constexpr uint32_t kQuerySteps = 23;     // external ports: 7 settings, 16 channels
  static constexpr uint32_t kWriteAnswers = 8;
  static constexpr uint32_t kChannelSteps = 16;
  // Port D: 7 version, 8 model, 9 RF band, 10 spacing, 11 channel count,
  // then the receive list and the transmit list.
  static constexpr uint32_t kFirstListStep = 12;
  static constexpr uint32_t kMaxListChannels = 48;

  CRadioPDL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link);

  void Describe(uint32_t event) override;
  CGNSSStatus DropToCommandMode() override;
  void DropToDataModeAndReset() override;
  CGNSSStatus QuerySettings() override;
  CGNSSStatus WriteSettings() override;
  CGNSSStatus ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) override;
  CGNSSStatus ProcessResponse() override;

  // What the radio reported in the last query.
  struct ReadBack : SettingsRead {
    // Port D only.
    uint8_t version[2] = {};
    uint8_t modelId = 0;
    uint8_t band = 0;
    uint8_t spacing = 0;
    uint8_t channelCount = 0;
    uint32_t frequencies[2][kChannelSteps] = {};  // receive, transmit (Hz)
  };
  const ReadBack& Read() const { return m_read; }

 private:
  bool Internal() const { return m_letter == 'D'; }
  // "+++", a pause, "+++", a pause.
  void EscapeTwice() const;
  void EnterSequence();
  uint32_t QuerySteps() const;
  CGNSSStatus QueryInternal();
  CGNSSStatus QueryAnswer();
  void InternalAnswer(uint8_t value);
  CGNSSStatus WriteAnswer();
  CGNSSStatus PassThroughAnswer();

  uint32_t m_answers = 0;
  bool m_settingsToRead = false;
  ReadBack m_read;
};
