// The transport interface: the object behind a port stream that moves bytes
// between the port and a device, a socket, a file or another port.
//
// One class per port type derives from CGNSSStreamIO and overrides what it
// does; every other operation keeps the base's answer. A transport runs its
// own read task (ReadThread) and write task (WriteThread), and the Ethernet
// server a third (EventThread). Received bytes go to the owning stream on the
// read task: the read task calls NotifyStream(kReceived), the stream reads the
// bytes back through Read, frames and decodes them on that same task. Writes
// come from any task and only post mails to the write task, which alone
// writes to the device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/Status.h"
#include "runtime/Task.h"

class CGNSSStream;
struct CGNSSPortConfig;

// Mail code of the bytes to write on a transport's write mailbox (payload =
// the bytes, length = their count). Code 255 ends the write task; other codes
// are control requests of PostControl.
inline constexpr uint32_t CGNSSMailStreamWrite = 0;

// What a transport tells its owner through NotifyStream.
enum class StreamNotice : uint8_t {
  kReceived,      // bytes have arrived: the owner's ProcessReceived
  kDiscardInput,  // the owner's DiscardInput
  kWrite,         // the owner's OnWrite
  kNotify,        // the owner's OnNotify
  kOpened,        // the owner's OnOpened
  kClosed,        // the owner's OnClosed
  kNewPeer,       // another peer's bytes come next: the owner's ResetInput
};

// Whose bytes a link transport hands its stream, as far as the command
// lines in them go: a user's run, a correction link's never do
// (CGNSSStream::SetLineSource).
enum class StreamLineSource : uint8_t { kUser, kCorrectionLink };

// The line settings that UpdatePort applies: a baud code of the serial rate
// table, the flow-control text "ON" or "OFF" and the interface "232" or "422".
struct CGNSSPortUpdate {
  uint32_t baudCode = 5;
  const char* flow = "OFF";
  const char* interface = "232";
};

// A latency request of a write task: kind 0 ("$PQRVR,LTN,") or 1
// ("$PQRVR,LT2,"), an offset in milliseconds and a stamp in milliseconds.
struct CGNSSLatencyRequest {
  uint32_t kind = 0;
  int32_t offsetMs = 0;
  int32_t stampMs = 0;
};

// Payload of the relay transport's control code 0: bytes to relay.
struct CGNSSRelayData {
  uint32_t length = 0;
  const void* data = nullptr;
};

class CGNSSStreamIO : public cTaskTransport {
 public:
  CGNSSStreamIO() = default;
  ~CGNSSStreamIO() override = default;
  CGNSSStreamIO(const CGNSSStreamIO&) = delete;
  CGNSSStreamIO& operator=(const CGNSSStreamIO&) = delete;

  // Creates the mailbox and tasks from the settings, opens the device and
  // starts the tasks: 0, or the failing step's status with nothing left
  // behind. The owner is set before. The base answers 23.
  virtual CGNSSStatus Install(const CGNSSPortConfig& /*settings*/) { return CGNSSStatusNotImplemented; }
  // Ends the tasks and releases the device; the stream deletes the object
  // right after. The base answers 23.
  virtual CGNSSStatus Close() { return CGNSSStatusNotImplemented; }
  // On the read task only: copies at most `maximum` received bytes; their count.
  virtual uint32_t Read(uint8_t* /*buffer*/, uint32_t /*maximum*/, uint32_t /*flags*/) { return 0; }
  // From any task: queues a copy of the bytes for the write task; the count
  // queued, or 0 (-1 for the storage transports) when refused. Word `a` is
  // the network server's client selection (-1 all clients), `b` a write tag;
  // both travel unchanged with the mail.
  virtual int32_t Write(const void* /*data*/, uint32_t /*length*/, int32_t /*a*/, int32_t /*b*/) { return 0; }
  // The same for a periodic output (raw and KELP blocks, NMEA sentences,
  // correction blocks, relays and taps): never waits for room; what the
  // transport cannot take at once is lost for this port alone, counted and
  // reported by the transport. The base queues through Write.
  virtual int32_t WriteOutput(const void* data, uint32_t length, int32_t a, int32_t b) {
    return Write(data, length, a, b);
  }
  virtual int32_t WriteAux(const void* /*data*/, uint32_t /*length*/, int32_t /*a*/, int32_t /*b*/) { return 0; }
  virtual int32_t WriteBlock(const void* /*data*/, uint32_t /*length*/, int32_t /*a*/, int32_t /*b*/) { return 0; }
  virtual int32_t WriteText(const char* /*text*/, int32_t /*a*/, int32_t /*b*/) { return 0; }
  virtual CGNSSStatus WriteDirect(const void* /*data*/, uint32_t /*length*/) { return CGNSSStatusOk; }
  virtual int32_t WriteAux2(const void* /*data*/, uint32_t /*length*/, int32_t /*a*/, int32_t /*b*/) { return 0; }
  // The storage transports: queue the text for the NMEA recording file, or
  // append it to the running script's log. Others: 0, no effect.
  virtual int32_t WriteNmeaRecord(const void* /*data*/, uint32_t /*length*/, int32_t /*a*/, int32_t /*b*/) { return 0; }
  virtual int32_t WriteScriptLog(const void* /*data*/, uint32_t /*length*/, int32_t /*a*/, int32_t /*b*/) { return 0; }
  // Posts a control request to the write task: -1 posted, 0 mailbox full;
  // -1 also when the transport is not open (nothing posted). The base answers 0.
  virtual int32_t PostControl(uint32_t /*code*/, const void* /*payload*/) { return 0; }
  // Re-applies line settings without a new install.
  virtual CGNSSStatus UpdatePort(const CGNSSPortUpdate& /*update*/) { return CGNSSStatusOk; }
  virtual bool IsOpen() const { return false; }
  virtual int32_t Query(int32_t /*a*/, int32_t /*b*/) { return 0; }

  uint32_t ReadThread() override { return 0; }
  uint32_t WriteThread() override { return 0; }
  uint32_t EventThread() override { return 0; }

  // 7 for the transports that take the serial port commands, else 33.
  virtual uint32_t FeatureCode() const { return CGNSSStatusFailed; }
  // The transport's worker task (the one that runs commands of the port).
  virtual cTask* GetTask() const { return nullptr; }
  // Asks a transport without device to open it again.
  virtual void Wake() {}
  // On the task that runs a command of this port: the peer its answers go
  // to has gone (a network client that closed or was closed), so that what
  // more is written for it reaches nobody and a long answer may end. The
  // base: false.
  virtual bool AnswerGone() const { return false; }
  // A day's log line about an answer this port's peer did not take (a
  // listing's block): a transport with a limit of its lines writes it
  // through that limit; the base writes it as it is.
  virtual void LogAnswerLoss(const char* text);
  virtual bool IsMainFileOpen() const { return false; }
  virtual bool IsSecondFileOpen() const { return false; }
  virtual bool IsThirdFileOpen() const { return false; }
  virtual uint32_t GetTargetType() const { return 0; }
  virtual void SetServerOption(uint32_t /*word*/) {}
  virtual const void* GetClientEntry(uint32_t /*index*/) const { return nullptr; }
  virtual uint32_t CountTargetFiles(uint32_t /*targetType*/) const { return 0; }
  virtual uint32_t CountOpenFiles() const { return 0; }

  // Calls the owner's operation for `notice`; nothing without owner.
  void NotifyStream(StreamNotice notice);

  // The owner's latency answer (CGNSSStream::FormatLatencyReply), or 0
  // without owner.
  uint32_t FormatLatencyReply(const CGNSSLatencyRequest& request, char* text, size_t size) const;

  CGNSSStream* Owner() const { return m_owner.load(std::memory_order_acquire); }
  void SetOwner(CGNSSStream* owner) { m_owner.store(owner, std::memory_order_release); }

 private:
  std::atomic<CGNSSStream*> m_owner{nullptr};
};
