// The KVL radio: NMEA sentences on its port. It is put into command mode with
// "$ZUDO,IDENT" (its "$ZUDO,IDENT,..." answer comes back through the command
// interpreter, ZudoIdentApply), read with "$GPCRQ,MSK" and retuned with
// "$GPMSK,<kHz>,M,4800,M,1.0"; its "$GPMSK" reports come back through the
// interpreter too (ApplyRadioMsk). Frequencies map to channels through the
// receiver's channel table "KVL_FREQ.CHN".
#pragma once

#include <cstdint>

#include "IO/src/Radio.h"

class CRadioKVL : public CRadio {
 public:
  static constexpr uint8_t kNoChannel = 255;
  // Where the channel came from.
  static constexpr uint8_t kSourceNone = 0;
  static constexpr uint8_t kSourceConfigured = 1;
  static constexpr uint8_t kSourceRadio = 2;
  // Frequencies kept in the configuration's table.
  static constexpr uint32_t kLowestHz = 410000000;
  static constexpr uint32_t kHighestHz = 470000000;

  CRadioKVL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link);

  void Init() override;
  void Reset() override;
  void Describe(uint32_t event) override;
  CGNSSStatus DropToCommandMode() override;
  CGNSSStatus ReturnToDataMode() override;
  CGNSSStatus QuerySettings() override;
  CGNSSStatus WriteSettings() override;
  CGNSSStatus ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) override;
  CGNSSStatus ProcessResponse() override;
  void SetFrequencyAndRate(uint32_t hz, uint32_t bitRate) override;
  void StoreIdentification(const char* text, uint8_t region) override;

  uint8_t Channel() const { return m_channel; }
  uint8_t ChannelSource() const { return m_source; }
  const char* Version() const { return m_version; }

 private:
  void SendLine(const char* text) const;

  uint32_t m_step = 0;
  uint8_t m_source = kSourceNone;
  uint8_t m_channel = kNoChannel;
  uint32_t m_frequency = 0;
  uint8_t m_selector = 1;  // the table's transmit frequencies
  char m_version[24] = {};
};
