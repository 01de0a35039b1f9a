// Auto-detection of the radio on a port: the candidates PDL, KDL and ADL are
// tried in turn with their own enter sequences; the first that answers is
// stored as the port's radio type and announced to the receiver (mail 75,
// urgent, the port letter and the type), which then gives the port that
// type's driver. When none answers, the port's type is "NONE".
#pragma once

#include <cstdint>
#include <memory>

#include "IO/src/Radio.h"

class CRadioAutoDetect : public CRadio {
 public:
  static constexpr uint32_t kMailDetected = 75;
  static constexpr uint32_t kBadAnswersMax = 5;

  CRadioAutoDetect(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link);
  ~CRadioAutoDetect() override;

  void Init() override;
  void Reset() override;
  CGNSSStatus Detect() override;
  CGNSSStatus DropToCommandMode() override;
  CGNSSStatus ReturnToDataMode() override;
  CGNSSStatus OnEvent(uint32_t event, const uint8_t* data, uint32_t length) override;
  uint32_t GetRadioType() const override { return m_candidate; }

  uint8_t Candidate() const { return m_candidate; }
  uint8_t Detected() const { return m_detected; }

 private:
  // The candidate after the current one: PDL, KDL, ADL, then none (5).
  static uint8_t NextCandidate(uint8_t candidate);
  // The current candidate failed: the next one is tried, or the port gets "NONE".
  CGNSSStatus TryNext();
  void SendLeaveFrame() const;

  uint8_t m_candidate = kRadioNone;
  uint8_t m_detected = kRadioNone;
  // The drivers whose enter and leave sequences probe the candidates.
  std::unique_ptr<CRadio> m_pdl;
  std::unique_ptr<CRadio> m_kdl;
  std::unique_ptr<CRadio> m_adl;
};
