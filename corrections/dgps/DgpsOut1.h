// The "DgpsOut1" task (task 20, mailbox 10): in base mode the GNSS board
// sends its own corrections on port 'G' as "$PQRVR" blocks, which the Dgps in
// task forwards here. Each block is taken out of its envelope and written to
// every serial and radio port and every network data stream that is switched
// on for its format; paced radio modems get it in a radio frame and the task
// waits out their air time; blocks that waited too long in the service's
// queue are dropped. On RTCM 3 outputs the task adds the transformation
// messages 1021 to 1023 built from the receiver's parameters, and it keeps
// the tracker's output ('X') slots up to date with the numbers being sent.
//
// `CDgpsOut1` is the task's state and logic, one mail at a time, with fixed
// buffers only; the ports, the clock, the pause and the log come through
// `CDgpsOut1Ports` so that tests drive it with fake streams and a driven
// clock. `cTask_dgps_out_1` runs it on the task's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/ParamTable.h"
#include "corrections/Rtcm3TransformEncoder.h"
#include "corrections/RtcmMessageIndex.h"
#include "corrections/dgps/RtcInputStats.h"
#include "runtime/GnssTime.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"

inline constexpr uint32_t kDgpsOut1TaskId = 20;

// Output formats.
enum DgpsOutFormat : uint32_t {
  kDgpsOutRtcm2 = 0,
  kDgpsOutRtcm3 = 1,
  kDgpsOutCmr = 2,
  kDgpsOutCmrPlus = 3,
  kDgpsOutKelp = 4,
  kDgpsOutSentences = 5,  // the board's "RPC" and "BPS" blocks
  kDgpsOutFormats = 6,
  kDgpsOutNoFormat = 0xFFFFFFFFu,
};

inline constexpr uint32_t kDgpsOutElements = 21;  // 12 ports, then streams 1..9
inline constexpr uint32_t kDgpsOutPortElements = 12;
inline constexpr size_t kDgpsBlockEnvelope = 17;  // "$PQRVR,XXX," + u16 length + 2 bytes + CR LF
inline constexpr size_t kDgpsBlockHeader = 13;
inline constexpr size_t kRadioFrameMaxR = 247;    // data bytes of an 'R' frame (one length byte)
inline constexpr size_t kRadioFrameMaxX = 413;    // data bytes of an 'X' frame
inline constexpr size_t kRadioFrameBuffer = kRadioFrameMaxX + 9;

// Wraps `length` data bytes in a paced radio's frame: 0x02, the letter, the
// station number modulo 100 in BCD, the frame length (one byte for 'R', two
// big-endian for 'X'), the period modulo 100 in BCD, the data, the 16-bit sum
// of every byte before it (big-endian) and 0x03. 'R' takes 1..247 data
// bytes, 'X' 1..413; any other letter or length gives 0 and writes nothing.
size_t WrapRadioFrame(uint8_t* out, size_t capacity, const uint8_t* data, size_t length, char letter,
                      uint32_t station, uint32_t period);

// The message index of a payload's first message; 0 when there is none or
// the payload is too short for the field.
uint32_t DgpsOutMessageIndex(uint32_t format, const uint8_t* payload, size_t length);

// Where the task writes, and its clock.
class CDgpsOut1Ports {
 public:
  virtual ~CDgpsOut1Ports() = default;
  // The port's stream exists and is open (port D: with its radio link of kind 8).
  virtual bool IsPortReady(uint8_t letter) = 0;
  // One write; for port 'I' the mask selects the network streams (bit n: stream n).
  virtual void Write(uint8_t letter, uint32_t mask, const uint8_t* data, size_t length) = 0;
  // The air time of a paced radio.
  virtual void Pause(uint32_t milliseconds) = 0;
  virtual CGNSSTime Now() = 0;
  virtual void Log(const char* line) = 0;
};

// Counts of what the task refused.
struct CDgpsOut1Counts {
  uint32_t badEnvelopes = 0;   // a block shorter than its envelope or with a wrong length field
  uint32_t lateBlocks = 0;     // dropped for their age
  uint32_t radioTooLong = 0;   // data a paced radio's frame cannot hold
  uint32_t notBase = 0;        // mails outside base mode or not from port 'G'
};

class CDgpsOut1 {
 public:
  CDgpsOut1(CRtcInputStats& stats, CDgpsOut1Ports& ports);

  // Clears the tables; every group is read again at the next refresh.
  void Init();
  // Rereads the groups that changed (all of them the first time).
  void RefreshSettings();
  // One mail (settings refreshed first): false for the stop code.
  bool HandleMail(const CGNSSMail& mail);

  // A board block or a posted message of `format`; counted as one output.
  void DistributeBlock(uint32_t format, const uint8_t* data, size_t length);
  // Sends the first due transformation message, at most one a call.
  void SendTransformMessages();
  // Removes from the 'X' slots the numbers not seen for five of their periods.
  void AgeOutputMessages();

  bool InOverflow() const { return m_overflow; }
  double OutputCount() const { return m_outputCount; }
  const CDgpsOut1Counts& Counts() const { return m_counts; }
  // The stored transformation frame of 1021 (0), 1022 (1) or 1023 (2).
  size_t TransformFrame(uint32_t which, const uint8_t** frame) const;
  uint32_t BaseMode() const { return m_baseMode; }

 private:
  struct Element {
    uint8_t letter = 0;     // port letter, or 'I' for a stream
    uint8_t stream = 0;     // 1..9 for elements 12..20
    bool enabled = false;
    uint8_t radioType = 1;
    uint8_t protocol = 0;
  };
  struct Monitor {
    bool seen = false;
    CGNSSChangeCount count{};
  };
  struct Transform {
    uint8_t frame[kRtcm1022Store] = {};
    size_t length = 0;
    bool sent = false;
    CGNSSTime lastSent;
  };

  bool Changed(uint32_t group, Monitor& monitor);
  void LoadOutputs();
  void LoadRates();
  void BuildHelmert(bool rotationPoint);
  void BuildGrid();
  void HandleBoardBlock(const CGNSSMail& mail);
  bool IsLate(uint32_t postedTenths);
  void Distribute(uint32_t format, const uint8_t* payload, size_t length, uint32_t index);
  bool AnyEnabled(uint32_t format) const;
  bool IsPaced(const Element& e) const;
  uint32_t StationNumber(uint32_t format) const;
  void NoteTooLong(char letter, size_t length);
  bool Elapsed(bool stamped, const CGNSSTime& since, double seconds, const CGNSSTime& now) const;

  CRtcInputStats& m_stats;
  CDgpsOut1Ports& m_ports;
  Element m_elements[kDgpsOutFormats][kDgpsOutElements];
  uint16_t m_rates[kRtcmIndexCount] = {};  // tenths of a second, by message index
  double m_periods[kDgpsOutFormats] = {};   // seconds
  uint32_t m_stations[kDgpsOutFormats] = {};
  uint32_t m_baseMode = 0;
  bool m_grid = false;
  Transform m_transforms[3];
  bool m_seen[kRtcmIndexCount] = {};
  CGNSSTime m_lastSeen[kRtcmIndexCount];
  bool m_overflow = false;
  bool m_tooLongR = false;
  bool m_tooLongX = false;
  double m_outputCount = 0.0;
  CDgpsOut1Counts m_counts;
  // Groups 13, 37, 38, 28, 29, 30, 31, 26, 11, 101, 102, 103, 104, 105.
  Monitor m_groups[14];
  uint8_t m_frame[kRadioFrameBuffer] = {};
};

class cTask_dgps_out_1 : public cTask {
 public:
  cTask_dgps_out_1();
  ~cTask_dgps_out_1() override;
  uint32_t Run() override;
};

// The factory of task 20 for the receiver's worker table.
cTask* CreateDgpsOut1Task();
