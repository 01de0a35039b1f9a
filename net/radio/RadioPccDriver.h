// What the two binary PCC radios (PDL, ADL) share: the step tables of the
// seven settings, the new values of a write, sending a frame with the stream
// armed for its answer, the refused write answers, the 32-bit channel reads
// of the internal radio's list, the pass-through and its answer to the port
// that asked for it, and the group 39 channel list that Describe stores.
//
// Channel answers of the list (commands 0x38 receive, 0x3A transmit) are 8
// bytes, counted from 0: 0 the command | 0x80, 1 the length, 2 the status,
// 3 to 6 the frequency in Hz big-endian, 7 the checksum; a status of 1 or 2
// means the channel has no frequency.
#pragma once

#include <cstdint>

#include "IO/src/Radio.h"
#include "net/radio/RadioPcc.h"

class CRadioPcc : public CRadio {
 public:
  static constexpr uint8_t kUnchanged = 255;
  // Steps 0 to 6 of a query or write: channel, scrambler, FEC, sensitivity,
  // link speed, modulation, protocol.
  static constexpr uint32_t kSettingSteps = 7;

  // The seven settings as the radio reported them: the link speed in bit/s
  // and the protocol as the receiver numbers them.
  struct SettingsRead {
    uint8_t channel = 0;
    uint8_t scrambler = 0;
    uint8_t fec = 0;
    uint8_t sensitivity = 0;
    uint16_t linkSpeed = 0;
    uint8_t modulation = 0;
    uint8_t protocol = 0;
  };

  CRadioPcc(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link, uint8_t type);

  // New values cleared, the type name stored as the port's radio type.
  void Init() override;
  void Reset() override;
  // The expected answer byte, the answer length, then the frame.
  CGNSSStatus UpdateProcess(const uint8_t* bytes, uint32_t length) override;
  CGNSSStatus ReturnToDataMode() override;

 protected:
  static constexpr uint8_t kAnyAnswer = 255;
  static constexpr uint8_t kChannelAnswer = 8;
  static constexpr uint8_t kReceiveList = 0x38;
  static constexpr uint8_t kTransmitList = 0x3A;

  // The values a write sends, kUnchanged when not written; `power` is the
  // ADL's step 7.
  struct NewValues {
    uint8_t channel = kUnchanged;
    uint8_t scrambler = kUnchanged;
    uint8_t fec = kUnchanged;
    uint8_t sensitivity = kUnchanged;
    uint8_t linkSpeed = kUnchanged;   // PCC code
    uint8_t modulation = kUnchanged;
    uint8_t protocol = kUnchanged;    // PCC code
    uint8_t power = kUnchanged;
    // The value of write step `step` (0 to 7).
    uint8_t At(uint32_t step) const;
  };

  // Writes the frame after arming the stream for an answer that starts with
  // answerFirst and has answerLength bytes.
  void Send(const pcc::Frame& frame, uint8_t answerFirst, uint8_t answerLength);
  // The read frame of setting step 0 to 6, answered in 4 bytes.
  void SendSettingQuery(uint32_t step);
  // The write frame of setting step 0 to 6 with its new value.
  void SendSettingWrite(uint32_t step);
  void SendStore();
  // The first write step from `step` on, below `end`, whose value is to be written.
  uint32_t NextWriteStep(uint32_t step, uint32_t end) const;
  // A write answer's third byte: 2 at step 0 raises alarm 29, 2 at step 5 or
  // 1 at a step below `lastStep` alarm 25; both set the error flag. True
  // when the write failed.
  bool WriteRefused(uint8_t value, uint32_t lastStep);
  // Channel `index` of a list of `count` (receive first, then transmit),
  // read from list step `index`; `base` is the channel number of index 0.
  void SendChannelRead(uint32_t index, uint32_t count, uint8_t base);
  // The frequency of a channel answer (0 for a status of 1 or 2).
  uint32_t ChannelAnswerHz() const;
  // Stores the type name and the seven settings for the port (a link speed
  // of 0, a code the radio has no speed for, is left).
  void StoreSettings(const SettingsRead& read) const;
  // Stores the receive and transmit lists (Hz, `size` entries each, channel
  // c at c) as the port's group 39 table under the type's name.
  void StoreChannelTable(const uint32_t* receive, const uint32_t* transmit, uint32_t size) const;
  // Sends "$PQRVR,RDP,PCC,<letter>,<model>,<sync>,<length>,<frame in hex>"
  // to the asking port; true when the frame is the radio's reset answer.
  bool ReplyPassThrough(const char* model);

  uint32_t m_step = 0;
  bool m_readOk = false;
  NewValues m_new;
  uint8_t m_passSync = 0;     // first byte of the pass-through's answer
  uint8_t m_passLength = 0;   // its length
  uint8_t m_passCommand = 0;  // the pass-through frame's command byte
  uint8_t m_passValue = 0;    // and its first data byte
  uint8_t m_frame[30] = {};   // the answer taken
};
