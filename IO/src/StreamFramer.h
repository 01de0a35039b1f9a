// Framing of the bytes a port receives.
//
// A port receives command lines, corrections (RTCM 2, RTCM 3, CMR), the GNSS
// board's replies and binary messages, tunnelled frames and list transfers,
// mixed on one line without any envelope. The framer keeps the received bytes
// in the port's receive buffer; each ReadMessage finds, at the head of that
// buffer, the next complete message, tells its kind, copies it out and
// removes it. A frame split over several arrivals is found when its last byte
// has come; bytes that fit nothing are handed on as a block of unknown data,
// so the next good message is always found.
//
// The framer is the framing part of a port stream (CGNSSStream derives from
// it) and knows nothing of tasks or transports. The stream's read path asks
// for ReceiveSpace, lets its transport read into it, calls CommitReceived and
// then GetMessage until it answers a waiting kind.
#pragma once

#include <cstdint>
#include <memory>

#include "IO/src/CmrJoiner.h"
#include "IO/src/Rtcm2Framer.h"

class CGNSSStream;

// Kind of a framed message.
enum class MessageKind : uint32_t {
  None = 0,            // no bytes held, or an incomplete frame is pending
  Incomplete = 1,      // binary, list or fixed-format frame: wait for more bytes
  Unknown = 2,         // unknown bytes, or a line that is dropped
  UnknownOther = 3,    // not produced by framing; decoding treats it like 2
  CommandLine = 4,
  Svar = 5,            // not produced by framing
  Tunnel = 6,          // tunnelled frame of kind 'T'
  Rtcm2 = 7,
  Rtcm3 = 8,
  IncompleteLine = 11,  // text line: wait for more bytes
  Cmr = 12,
  Board = 13,          // GNSS board message
  BoardReply = 14,     // "$PQRVR,RPC," or "$PQRVR,BPS," on a port other than G
  DifNtv = 15,         // "$PQRVR,DIF,NTV,"
  Event = 16,          // "$PQRVR,PTT," or "$PQRVR,TTT,"
  Transducer = 17,     // "$WIXDR," or "$YXXDR,"
  AtlBlock = 18,       // "$ATL," block of port G, only mirrored
  ListHeader = 19,
  AntennaList = 20,
  ReceiverList = 21,
  OtherStx = 22,       // any other STX .. ETX packet
};

// The kind's name as traces and test reports print it ("Rtcm3",
// "IncompleteLine"); "?" for a value that names no kind.
const char* ToString(MessageKind kind);

inline constexpr uint32_t kDecodedPayloadSize = 4096;

// One framed message.
struct DecodedMessage {
  CGNSSStream* stream;
  MessageKind kind;
  uint32_t length;  // the capacity on the way in, the message length on the way out
  uint8_t payload[kDecodedPayloadSize];
  CGNSSRtcm2Framer rtcm2;  // the stream's RTCM 2 framer right after framing
};

class CGNSSStreamFramer;

// Raw bytes of the RTCM 2 message in progress: 33 words of 30 bits.
inline constexpr uint32_t kRtcm2RawBytes = 165;

// The framing of one source of bytes kept aside while the framer frames
// another's (a server port's connections share one stream): the bytes held,
// the frame in progress, the RTCM 2 word framer with its raw bytes and the
// CMR pages joined so far. Made fresh; CGNSSStreamFramer::SwapInput trades
// it with the framer's own.
class CGNSSFramerInput {
 public:
  CGNSSFramerInput() = default;
  CGNSSFramerInput(const CGNSSFramerInput&) = delete;
  CGNSSFramerInput& operator=(const CGNSSFramerInput&) = delete;
  ~CGNSSFramerInput() { Clear(); }

  // Fresh again: nothing held, no frame in progress; the bytes are wiped.
  void Clear();

 private:
  friend class CGNSSStreamFramer;
  std::unique_ptr<uint8_t[]> m_buffer;  // the framer's size, made at the first swap
  uint32_t m_size = 0;
  uint32_t m_head = 0;
  uint32_t m_held = 0;
  CGNSSRtcm2Framer m_rtcm2;
  uint8_t m_rtcm2Raw[kRtcm2RawBytes] = {};
  uint32_t m_rtcm2RawCount = 0;
  uint8_t m_state = 0;
  CGNSSCmrJoiner m_cmr;
};

class CGNSSStreamFramer {
 public:
  static constexpr uint32_t kListLimit = 450;
  static constexpr uint32_t kRtcm2RawSize = kRtcm2RawBytes;

  // Working codes held in the framing state while a recogniser waits.
  enum FramingCode : uint8_t {
    kStateNone = 0,
    kStateCommandLine = 1,
    kStateBoardBinary = 2,
    kStateCmr = 3,
    kStateBoardReply = 4,
    kStateRtcm3 = 5,
    kStateTextSentence = 6,
    kStateAtl = 7,
    kStateHashLine = 8,
    kStateListHeader = 13,
    kStateAntennaBlock = 14,
    kStateReceiverBlock = 15,
  };

  // `owner` is the stream that messages name (null when the framer stands alone).
  CGNSSStreamFramer(uint8_t portLetter, uint32_t bufferSize, CGNSSStream* owner = nullptr);
  CGNSSStreamFramer(const CGNSSStreamFramer&) = delete;
  CGNSSStreamFramer& operator=(const CGNSSStreamFramer&) = delete;
  ~CGNSSStreamFramer() = default;

  // ---- framing ----------------------------------------------------------
  // Frames the next message into msg (stream, kind, length, payload and a
  // copy of the RTCM 2 framer); returns its kind.
  MessageKind GetMessage(DecodedMessage& msg);
  // The same, recognising command lines only (a port whose decoding is off).
  MessageKind GetCommandMessage(DecodedMessage& msg);
  // Frames the next message into payload; length holds the capacity on the
  // way in and the message length on the way out. With `raw` the held bytes
  // (up to the capacity) are taken as one unknown block.
  MessageKind ReadMessage(uint8_t* payload, uint32_t& length, bool raw);
  MessageKind ReadCommandOnly(uint8_t* payload, uint32_t& length);

  // ---- receive buffer ---------------------------------------------------
  // Where the next received bytes go, and how many fit (one byte always stays
  // free for the NUL that follows the held bytes).
  uint8_t* ReceiveSpace(uint32_t& room);
  // Adds `count` bytes written at ReceiveSpace to the held bytes.
  void CommitReceived(uint32_t count);
  // Copies in as many bytes as fit; returns how many were taken.
  uint32_t Feed(const uint8_t* bytes, uint32_t count);
  // True when not one more byte fits: the held bytes can never complete a
  // frame and must be dropped before the next read.
  bool InputFull() const { return m_held + 1 >= m_size; }
  // Drops the held bytes and any frame in progress.
  void DropHeld();
  const uint8_t* HeldData() const { return m_buffer.get() + m_head; }
  uint32_t HeldBytes() const { return m_held; }
  uint32_t BufferSize() const { return m_size; }

  // Resets the framing state, the RTCM 2 framer, its raw bytes and the CMR
  // page joiner (open and close of the stream).
  void ResetFraming();
  // Trades the framing of the bytes received so far (held bytes, frame in
  // progress, RTCM 2 and CMR state) with `other`'s: the framer goes on with
  // what `other` kept, `other` keeps what the framer had.
  void SwapInput(CGNSSFramerInput& other);

  uint8_t PortLetter() const { return m_port; }
  uint8_t FramingState() const { return m_state; }
  const CGNSSRtcm2Framer& Rtcm2() const { return m_rtcm2; }
  CGNSSRtcm2Framer& Rtcm2() { return m_rtcm2; }
  const CGNSSCmrJoiner& CmrJoiner() const { return m_cmr; }

 private:
  enum class Match : uint8_t { NotThis, NeedMore, Frame };
  struct Recognised {
    Match match;
    uint32_t total;  // the frame's length when match is Frame
  };
  struct Step;

  // Recognisers; each looks at the held bytes p[0..n) from the head.
  Recognised TryRtcm3(const uint8_t* p, uint32_t n) const;
  Recognised TryCmr(const uint8_t* p, uint32_t n) const;
  Recognised TryOtherCmr(const uint8_t* p, uint32_t n) const;
  Recognised TryTunnelFrame(const uint8_t* p, uint32_t n) const;
  Recognised TryBinaryProprietary(const uint8_t* p, uint32_t n, bool fixedLength,
                                  bool secondFamily) const;
  Recognised TryDifNtv(const uint8_t* p, uint32_t n) const;
  Recognised TryVst(const uint8_t* p, uint32_t n) const;
  Recognised TryBoardReply(const uint8_t* p, uint32_t n) const;
  Recognised TryAtl(const uint8_t* p, uint32_t n) const;
  Recognised TryTextSentence(const uint8_t* p, uint32_t n, bool transducer) const;
  Recognised TryList(const uint8_t* p, uint32_t n, int list) const;

  Step BoardPortStep(const uint8_t* p, uint32_t n, uint32_t skipped) const;
  Step OtherPortStep(const uint8_t* p, uint32_t n, uint32_t skipped);
  Step DollarStep(const uint8_t* p, uint32_t n) const;
  // Pushes a byte of 64..127 into the RTCM 2 framer and keeps it in the raw
  // bytes; returns the framer's result.
  int PushRtcm2(uint8_t b);

  uint32_t Copy(uint8_t* payload, uint32_t capacity, uint32_t at, const uint8_t* bytes,
                uint32_t count) const;
  MessageKind TakeLine(uint8_t* payload, uint32_t capacity, uint32_t& length, uint32_t lf);
  void Consume(uint32_t count);
  const uint8_t* Head() const { return m_buffer.get() + m_head; }

  std::unique_ptr<uint8_t[]> m_buffer;
  uint32_t m_size;
  uint32_t m_head = 0;  // the held bytes start here; moved to 0 before each read
  uint32_t m_held = 0;
  CGNSSRtcm2Framer m_rtcm2;
  uint8_t m_rtcm2Raw[kRtcm2RawSize] = {};
  uint32_t m_rtcm2RawCount = 0;
  uint8_t m_port;
  uint8_t m_state = kStateNone;  // working code of the frame waited for at the head
  CGNSSCmrJoiner m_cmr;
  CGNSSStream* m_owner;
};

// The framing state's name ("None", "CommandLine", "AntennaBlock"); "?" for a
// value that names no state.
const char* ToString(CGNSSStreamFramer::FramingCode state);
