// The AT-command radios: KDL, LFE (license-free, Europe) and LFA
// (license-free, America). Hayes commands ending in CR, answers as lines
// "S<n>=<value>", "OK", "ERROR" or a text, framed by the stream and parsed by
// at::ParseAnswer. One driver class holds the sequence; the three types
// differ in their registers, their steps and what they store.
#pragma once

#include <cstdint>

#include "IO/src/Radio.h"
#include "net/radio/RadioAtAnswer.h"

class CRadioAT : public CRadio {
 public:
  static constexpr uint8_t kUnchanged = 255;
  static constexpr uint32_t kMaxChannels = at::kMaxValues;
  static constexpr uint32_t kBadAnswersMax = 5;

  CRadioAT(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link, uint8_t type);

  void Init() override;
  void Reset() override;
  void Describe(uint32_t event) override;
  CGNSSStatus DropToCommandMode() override;
  CGNSSStatus ReturnToDataMode() override;
  CGNSSStatus QuerySettings() override;
  CGNSSStatus WriteSettings() override;
  CGNSSStatus ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) override;
  CGNSSStatus OnEvent(uint32_t event, const uint8_t* data, uint32_t length) override;
  CGNSSStatus ProcessResponse() override;

  // What the radio reported in the last query.
  struct ReadBack {
    uint8_t channel = kUnchanged;
    uint8_t protocol = 0;
    uint16_t linkSpeed = 0;
    uint8_t squelch = 0;
    uint32_t bandwidth = 0;  // Hz
    uint8_t rfLevel = 0;
    int32_t level = 0;       // dBm, of a level query
    char version[64] = {};
    uint32_t frequencies[kMaxChannels] = {};  // Hz
    uint8_t frequencyCount = 0;
  };
  const ReadBack& Read() const { return m_read; }

  // LFE: the register value of S200 for the driver's channels 0 to 2, and back.
  static bool LfeRegisterOfChannel(uint8_t channel, uint8_t& value);
  static bool LfeChannelOfRegister(int32_t value, uint8_t& channel);
  // KDL: the S254 code of a link speed (4800 0, 7600 1, 9600 2, other 0), and back (0 when none).
  static uint8_t KdlSpeedCode(uint16_t speed);
  static uint16_t KdlSpeedOfCode(int32_t code);

 private:
  struct NewValues {
    uint8_t channel = kUnchanged;
    uint8_t protocol = kUnchanged;
    uint8_t linkSpeed = kUnchanged;  // S254 code
    uint8_t squelch = kUnchanged;
    uint8_t rfLevel = kUnchanged;
  };
  // The queries and writes of each step; null past the sequence.
  const char* QueryOf(uint32_t step) const;
  bool WriteOf(uint32_t step, char* out, uint32_t size) const;
  uint32_t NextWriteStep(uint32_t step) const;
  uint32_t QueryAnswers() const;
  uint32_t StoreStep() const;
  uint16_t FirstRegister() const;
  CGNSSStatus EnterAnswer(const at::Answer& answer);
  CGNSSStatus QueryAnswer(const at::Answer& answer);
  CGNSSStatus WriteAnswer(const at::Answer& answer);
  CGNSSStatus LevelAnswer(const at::Answer& answer);
  CGNSSStatus Failed(uint32_t alarm);
  CGNSSStatus BadAnswer();
  void Send(const char* command) const;
  const char* Name() const;

  NewValues m_new;
  ReadBack m_read;
  uint32_t m_step = 0;
  uint32_t m_badAnswers = 0;
  bool m_readOk = false;
};

class CRadioKDL : public CRadioAT {
 public:
  CRadioKDL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link) : CRadioAT(owner, letter, link, kRadioKDL) {}
};
class CRadioLFE : public CRadioAT {
 public:
  CRadioLFE(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link) : CRadioAT(owner, letter, link, kRadioLFE) {}
};
class CRadioLFA : public CRadioAT {
 public:
  CRadioLFA(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link) : CRadioAT(owner, letter, link, kRadioLFA) {}
};
