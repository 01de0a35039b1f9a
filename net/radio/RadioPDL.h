// The PDL radio: binary PCC frames on an external radio port.
#pragma once

#include <cstdint>

#include "net/radio/RadioPccDriver.h"

class CRadioPDL : public CRadioPcc {
 public:
  static constexpr uint8_t kUnchanged = 255;
  static constexpr uint32_t kQuerySteps = 23;     // external ports: 7 settings, 16 channels
  static constexpr uint32_t kWriteAnswers = 8;
  static constexpr uint32_t kChannelSteps = 16;

  CRadioPDL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link);

  void Init() override;
  void Reset() override;
  void Describe(uint32_t event) override;
  CGNSSStatus DropToCommandMode() override;
  void DropToDataModeAndReset() override;
  CGNSSStatus ReturnToDataMode() override;
  CGNSSStatus QuerySettings() override;
  CGNSSStatus WriteSettings() override;
  CGNSSStatus ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) override;
  CGNSSStatus UpdateProcess(const uint8_t* bytes, uint32_t length) override;
  CGNSSStatus ProcessResponse() override;

  // What the radio reported in the last query.
  struct ReadBack {
    uint8_t channel = 0;
    uint8_t scrambler = 0;
    uint8_t fec = 0;
    uint8_t sensitivity = 0;
    uint16_t linkSpeed = 0;
    uint8_t modulation = 0;
    uint8_t protocol = 0;
    uint32_t frequencies[2][kChannelSteps] = {};  // receive, transmit (Hz)
  };
  const ReadBack& Read() const { return m_read; }

 private:
  // The values a write sends, kUnchanged when not written.
  struct NewValues {
    uint8_t channel = kUnchanged;
    uint8_t scrambler = kUnchanged;
    uint8_t fec = kUnchanged;
    uint8_t sensitivity = kUnchanged;
    uint8_t linkSpeed = kUnchanged;  // PCC code 2, 3, 4
    uint8_t modulation = kUnchanged;
    uint8_t protocol = kUnchanged;   // PCC code 0, 5, 7
  };
  // "+++", a pause, "+++", a pause.
  void EscapeTwice() const;
  void EnterSequence();
  // The first write step from `step` on whose value is to be written.
  uint32_t NextWriteStep(uint32_t step) const;
  CGNSSStatus QueryAnswer();
  CGNSSStatus WriteAnswer();
  CGNSSStatus PassThroughAnswer();

  uint32_t m_step = 0;
  uint32_t m_answers = 0;
  bool m_settingsToRead = false;
  bool m_read_ok = false;
  NewValues m_new;
  ReadBack m_read;
};
