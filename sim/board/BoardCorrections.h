// The board's correction input: what the receiver writes to the board's line
// besides its sentences.
//
// `CorrectionSorter` takes the bytes of the line in arrival order and sorts
// them: sentences ("$" up to CR LF) go on to the responder as before; each
// correction frame is recognised whole, by its length, before any line end
// is looked for, so that a '$', CR or LF inside binary data never starts or
// ends a sentence:
//   - RTCM 3: 0xD3, 6 zero bits and a 10-bit length, the payload, CRC-24Q;
//   - STX packets: CMR 0x93, 0x94, 0x95 (status, type, length byte, data,
//     checksum, ETX) and 'T' packets (total length in bytes 3-4, ETX last);
//   - RTCM 2: bytes 0x40-0x7F outside a sentence ("6 of 8"), framed here in
//     30-bit words with their GPS parity to log one line per message;
//   - the DBEN blocks "$PQRVR,RPC," (length in bytes 11-12, + 17) and
//     "$PQRVR,BPS," (up to CR LF).
// Any other byte outside a sentence starts a line as '$' does (the board logs
// it and answers what the responder answers); CR, LF and the zero byte that
// ends a host's text (Harlin sends its sentences with it) are dropped between
// frames. The board answers nothing to correction data.
//
// `CorrectionFiles` keeps what arrives, under <root>/run, each file started
// empty by every run of the simulator:
//   - board-sim.corrections: every correction byte, unchanged, in arrival order;
//   - board-sim.corrections.log: one line per frame,
//     "<ms> <kind> <number> <length> good|bad" (ms since the simulator
//     started; kind rtcm3, rtcm2, cmr, tpacket, rpc, bps; number the RTCM 3
//     message number, the RTCM 2 type, the CMR packet type, 0 for the others;
//     good|bad the CRC, parity or checksum);
//   - board-sim.unwrapped: the data of each message 4095 sub-type 6 kind 11
//     frame with data type 25 and transform 2, less 2 on each byte (written
//     only for frames whose length and CRC are right).
// The station number and the time of the last good correction give the
// board's PVT its reference station and correction age; a correction older
// than the board's age limit (60 s) counts as none. The antenna reference
// point of the last good RTCM 3 station message (1005 or 1006) of that
// station gives the station's position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sim/scenario/Gnss.h"

namespace sim {

enum class CorrectionKind : uint8_t { kRtcm3, kRtcm2, kCmr, kTPacket, kRpc, kBps };

struct CorrectionFrame {
  CorrectionKind kind = CorrectionKind::kRtcm3;
  uint32_t number = 0;  // RTCM 3 number, RTCM 2 type, CMR packet type
  bool good = false;    // CRC, parity or checksum right
  int32_t station = -1;  // the reference station, -1 when the frame names none
  std::string_view bytes;
  size_t rtcm2Bytes = 0;  // an RTCM 2 message's log line: its bytes (5 a word)
};

// The 30-bit word framer of RTCM 2 with the GPS parity, for the log only.
class Rtcm2Words {
 public:
  struct Message {
    uint32_t type;
    uint32_t station;
    uint32_t words;  // header and data words
  };
  // Takes the six data bits of one byte; true when `out` holds a message
  // just completed.
  bool Push(uint8_t byte, Message& out);

 private:
  bool Bit(uint32_t bit, Message& out);
  uint32_t shift_ = 0;
  uint32_t bits_ = 0;
  bool locked_ = false;
  uint32_t index_ = 0;   // word within the message
  uint32_t length_ = 0;  // data words announced
  Message message_{};
};

class CorrectionSorter {
 public:
  using SentenceSink = std::function<void(std::string_view)>;
  using FrameSink = std::function<void(const CorrectionFrame&)>;

  CorrectionSorter(SentenceSink sentences, FrameSink frames)
      : sentences_(std::move(sentences)), frames_(std::move(frames)) {}

  // Takes bytes of the line; every sentence byte and frame it completes is
  // handed on at once, in order. Incomplete frames wait for more bytes.
  void Feed(std::string_view bytes);
  // Forgets the bytes held and the framing state: what the board's firmware
  // does when it starts again (power-on, loader entered or left).
  void Reset();
  // RTCM 2 messages framed so far and parity failures.
  uint32_t Rtcm2Messages() const { return rtcm2Messages_; }

 private:
  // The length of the frame that starts the held bytes: 0 when more bytes are
  // needed, -1 when they start no frame.
  long FrameLength() const;
  void TakeFrame(size_t length);
  void TakeBlock(CorrectionKind kind, size_t length);
  void TakeRtcm2(size_t count);

  SentenceSink sentences_;
  FrameSink frames_;
  std::string held_;
  bool inSentence_ = false;
  Rtcm2Words rtcm2_;
  uint32_t rtcm2Messages_ = 0;
};

// The station and age the board reports in its PVT, and the station's
// position when it sent one.
struct CorrectionStatus {
  uint16_t station = 0;
  uint16_t ageSeconds = 1023;  // 1023: no correction in the last 60 s
  bool positionKnown = false;
  Vec3 position{};             // ECEF, m
};

class CorrectionFiles {
 public:
  // Opens the three files under `runDir`, truncated; false (with errno) when one cannot be opened.
  bool Open(const std::string& runDir);
  void Close();
  // Records one frame, `ms` since the start.
  void Add(const CorrectionFrame& frame, int64_t ms);
  CorrectionStatus Status(int64_t nowMs) const;

 private:
  int corrections_ = -1, log_ = -1, unwrapped_ = -1;
  int64_t lastMs_ = -1;
  uint16_t lastStation_ = 0;
  bool positionKnown_ = false;
  uint16_t positionStation_ = 0;  // the station whose position message gave position_
  Vec3 position_{};
};

// The station ID and antenna reference point (ECEF, m) of an RTCM 3 station
// message (1005 or 1006) framed whole; false for any other frame.
bool StationPosition(std::string_view frame, uint16_t& station, Vec3& position);

// The status the PVT encoder reads, kept for the process's board.
void SetCorrectionStatusSource(std::function<CorrectionStatus()> source);
CorrectionStatus CurrentCorrectionStatus();

// The data of a sub-type 6 kind 11 frame of data type 25 and transform 2,
// less 2 on each byte; false for any other frame or a wrong length or CRC.
bool UnwrapDataFrame(std::string_view frame, std::string& data);

}  // namespace sim
