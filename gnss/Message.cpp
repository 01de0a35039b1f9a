/*
 * Reads and updates the leap seconds through the global time reference, using the default while no
 * reference exists, and converts between satellite numbers and internal indexes, returning status
 * 4 when either conversion finds no satellite.
 */
#include "gnss/Message.h"

double CurrentLeapSeconds() {
  const CGNSSTimeReference* reference = gl_TimeReference;
  return reference != nullptr ? reference->GetLeapSeconds() : kDefaultLeapSeconds;
}

void SetCurrentLeapSeconds(double seconds) {
  CGNSSTimeReference* reference = gl_TimeReference;
  if (reference != nullptr) reference->SetLeapSeconds(seconds);
}

CGNSSStatus CGNSSMessage::SetSatellite(uint32_t number) {
  m_satIndex = SvNumberToIndex(number);
  return m_satIndex == kSvInvalidIndex ? CGNSSStatusUnknownSatellite : CGNSSStatusOk;
}

CGNSSStatus CGNSSMessage::GetPrn(uint8_t& number) const {
  number = SvIndexToNumber(m_satIndex);
  return number == kSvInvalidNumber ? CGNSSStatusUnknownSatellite : CGNSSStatusOk;
}
