// The relay transport of port Z.
//
// Port Z has no device behind it: it tunnels a byte stream through the GNSS
// board's "$PQRVR,VST," frames. The bodies of the frames that the board sends
// reach the relay through PostControl(CGNSSRelayControlReceived) (the decoding
// of the port that received them) and come out as data received on port Z,
// framed and decoded like any port's input. Bytes written to port Z are
// wrapped into relay frames and written to a target stream chosen at run
// time (PostControl(CGNSSRelayControlTarget)).
//
// Tasks. The input task takes the received chunks from the input mailbox and
// hands them to the owning stream, which reads them back through Read on the
// same task; a chunk larger than the stream's free room is read in pieces, so
// a read never returns more than asked. The output task takes the bytes to
// send from the output mailbox and writes the frames to the target. Writers
// and the two tasks meet only through the mailboxes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "IO/src/OutputLoss.h"
#include "IO/src/PortTable.h"
#include "IO/src/StreamIO.h"

class cMailBox;
class cTask_input;
class cTask_output;
struct CGNSSMail;

// ---- the relay frame ---------------------------------------------------------
// "$PQRVR,VST,", the payload length as a 16-bit big-endian number, the
// payload, CR LF.
inline constexpr char kRelayFrameHeader[] = "$PQRVR,VST,";
inline constexpr uint32_t kRelayFrameHeaderLength = sizeof kRelayFrameHeader - 1;
inline constexpr uint32_t kRelayFrameOverhead = kRelayFrameHeaderLength + 2 + 2;
// Payloads of 1 to 2047 bytes are framed; a write is sent as frames of at most this.
inline constexpr uint32_t kRelayMaxPayload = 2047;
inline constexpr uint32_t kRelayMaxFrame = kRelayMaxPayload + kRelayFrameOverhead;

// Writes the frame of `length` payload bytes into `out` (capacity bytes):
// its length, or 0 (nothing written) when length is 0 or above 2047 or the
// frame does not fit.
uint32_t BuildRelayFrame(const uint8_t* payload, uint32_t length, uint8_t* out, uint32_t capacity);

// ---- settings ----------------------------------------------------------------
struct CGNSSRelayPortConfig : CGNSSPortConfig {
  CGNSSRelayPortConfig() { portType = kPortTypeRelay; }

  // The bytes received through the board (one chunk a mail).
  CGNSSMailBoxSettings inputMailBox{36, 4000, 20, 1};
  // The bytes to send (one frame a mail).
  CGNSSMailBoxSettings outputMailBox{37, kRelayMaxPayload, 20, 1};
  CGNSSTaskSettings inputTask{36, "InRelay", 180.0, 0, 80000};
  CGNSSTaskSettings outputTask{37, "OutRelay", 185.0, 0, 30000};
};

// Control codes of the relay's PostControl.
inline constexpr uint32_t CGNSSRelayControlReceived = 0;  // payload: CGNSSRelayData
inline constexpr uint32_t CGNSSRelayControlTarget = 1;    // payload: CGNSSStream* (null: no target)

class CGNSSStreamIORelay : public CGNSSStreamIO {
 public:
  static constexpr const char* kTag = "IORL";
  static constexpr const char* kSource = "Relay";

  CGNSSStreamIORelay();
  ~CGNSSStreamIORelay() override;

  // Creates the two tasks and mailboxes from the settings (a record that is
  // not a CGNSSRelayPortConfig takes the relay's defaults) and starts the
  // tasks: 0, or 37 with nothing left behind.
  CGNSSStatus Install(const CGNSSPortConfig& settings) override;
  // Stops both tasks and deletes them with their mailboxes: 0.
  CGNSSStatus Close() override;
  // On the input task: copies at most `maximum` bytes of the received chunk
  // that waits (the rest stays for the next Read); their count, 0 when none.
  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t flags) override;
  // Queues the bytes for the target as frames of at most 2047 bytes, kept
  // together: the count queued (short when the mailbox filled up), 0 when
  // nothing was queued, -1 when the transport is not open.
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override;
  // A periodic output: queued only when the output mailbox has room at once,
  // otherwise lost here (counted in Loss()).
  int32_t WriteOutput(const void* data, uint32_t length, int32_t a, int32_t b) override;
  const CGNSSOutputLoss& Loss() const { return m_loss; }
  // CGNSSRelayControlReceived (the bytes, posted in chunks the input mailbox
  // takes) or CGNSSRelayControlTarget: -1 when posted, 0 when the mailbox
  // refused; -1 for any other code, without payload or when not open.
  int32_t PostControl(uint32_t code, const void* payload) override;
  bool IsOpen() const override { return m_open.load(std::memory_order_acquire); }
  uint32_t ReadThread() override;
  uint32_t WriteThread() override;

 private:
  void Fail(const char* step);
  void DeleteTasksAndMailBoxes();
  void WriteFrame(const uint8_t* payload, uint32_t length);
  // Queues the bytes for the output task: an answer waits for room, a
  // periodic output does not (it is lost and counted instead).
  int32_t Queue(const void* data, uint32_t length, bool periodic);

  std::atomic<bool> m_open{false};
  std::unique_ptr<cTask_input> m_inputTask;
  std::unique_ptr<cTask_output> m_outputTask;
  std::unique_ptr<cMailBox> m_inputMailBox;
  std::unique_ptr<cMailBox> m_outputMailBox;
  CGNSSOutputLoss m_loss;
  std::mutex m_postLock;  // the mailboxes' pointers, and one write's frames together
  CGNSSRelayPortConfig m_settings;

  // Input task only: the chunk taken last and how much of it was read.
  std::unique_ptr<CGNSSMail> m_received;
  uint32_t m_receivedLength = 0;
  uint32_t m_readOffset = 0;
  bool m_dataReady = false;

  // Output task only: the letter of the target stream, 0 for none.
  uint8_t m_target = 0;
};

// Makes port type 9 open the relay transport.
void RegisterRelayTransport();
