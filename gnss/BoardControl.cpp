#include "gnss/BoardControl.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "platform/Power.h"
#include "platform/Shell.h"
#include "runtime/EventMask.h"
#include "runtime/ServiceStop.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

constexpr const char* kErrorCaption = "Ostrel Error";
constexpr uint32_t kErrorBoxFlags = platform::kMbIconExclamation | platform::kMbTopmost;

CGNSSEventMask AnswerMask() { return CGNSSEventMask().Set(CGNSSEventAck).Set(CGNSSEventNak); }

CGNSSPortStream* PortStream(uint8_t letter) { return dynamic_cast<CGNSSPortStream*>(GetStreamByPort(letter)); }

// The task that waits for the answer: the waiting stream's transport task
// when a stream is given, else the waiting task.
cTask* WaiterOf(CGNSSStream* waitingStream, cTask* waitingTask) {
  if (waitingStream != nullptr) {
    const std::shared_ptr<CGNSSStreamIO> transport = waitingStream->Transport();
    return transport ? transport->GetTask() : nullptr;
  }
  return waitingTask;
}

// Arms the port's pending answer for the waiter; Disarm clears it again.
void Arm(CGNSSPortStream& port, CGNSSStream* waitingStream, cTask* waitingTask) {
  CGNSSPendingAnswer& pending = port.PendingAnswer();
  if (waitingStream != nullptr) {
    pending.requestingStream.store(waitingStream, std::memory_order_release);
  } else {
    pending.waitingTask.store(waitingTask, std::memory_order_release);
  }
  // No answer is this waiter's until its sentence is counted.
  pending.sequence.store(CGNSSOwedAnswers::kNotCountedYet, std::memory_order_release);
  pending.pending.store(true, std::memory_order_release);
}

// Writes the awaited sentence; the pending answer gets its owed-answer
// number before the board can read it.
void WriteAwaited(CGNSSPortStream& port, const char* sentence) {
  port.WriteAwaitedString(sentence, port.PendingAnswer().sequence, 0, 0);
}

void Disarm(CGNSSPortStream& port, CGNSSStream* waitingStream) {
  CGNSSPendingAnswer& pending = port.PendingAnswer();
  pending.pending.store(false, std::memory_order_release);
  pending.sequence.store(0, std::memory_order_release);
  if (waitingStream != nullptr) {
    pending.requestingStream.store(nullptr, std::memory_order_release);
  } else {
    pending.waitingTask.store(nullptr, std::memory_order_release);
  }
}

// Each board has its own power line: the heading board's never switches the
// main board, whose positions go on.
bool SetBoardPower(uint8_t letter, uint32_t on) {
  // A board switched off or on owes no answer to what it was sent before.
  if (CGNSSStream* stream = GetStreamByPort(letter)) stream->ForgetOwedAnswers();
  if (letter == kHeadingBoardPort) return platform::SwitchHeadingBoardPower(on != 0);
  return platform::PowerIoControl(platform::kIoctlGnssPower, on);
}

// The main board's power cycle and holds, under g_boardLock: whether a cycle
// runs, and how many holds live.
std::mutex g_boardLock;
std::condition_variable g_boardCycleEnded;
bool g_boardCycling = false;
uint32_t g_boardHolds = 0;

}  // namespace

CGNSSBoardCycle::CGNSSBoardCycle() {
  std::unique_lock<std::mutex> guard(g_boardLock);
  g_boardCycleEnded.wait(guard, [] { return !g_boardCycling; });
  m_claimed = g_boardHolds == 0 && !runtime::ServiceStopping();
  if (m_claimed) g_boardCycling = true;
}

CGNSSBoardCycle::~CGNSSBoardCycle() {
  if (!m_claimed) return;
  {
    const std::lock_guard<std::mutex> guard(g_boardLock);
    g_boardCycling = false;
  }
  g_boardCycleEnded.notify_all();
}

CGNSSBoardHold::CGNSSBoardHold() {
  bool cycling = false;
  {
    // No cycle is claimed from here on.
    const std::lock_guard<std::mutex> guard(g_boardLock);
    ++g_boardHolds;
    cycling = g_boardCycling;
  }
  if (!cycling) return;
  TracePrintf("GNSS power cycle under way, wait for its end\n");
  std::unique_lock<std::mutex> guard(g_boardLock);
  g_boardCycleEnded.wait(guard, [] { return !g_boardCycling; });
}

CGNSSBoardHold::~CGNSSBoardHold() {
  const std::lock_guard<std::mutex> guard(g_boardLock);
  --g_boardHolds;
}

CGNSSStatus WaitGnssAnswer(uint32_t timeoutMs, CGNSSStream* waitingStream, cTask* waitingTask) {
  cTask* task = WaiterOf(waitingStream, waitingTask);
  if (task == nullptr) return CGNSSStatusTimeout;
  CGNSSEventMask result;
  for (;;) {
    const CGNSSStatus status = task->WaitEvents(AnswerMask(), timeoutMs, result);
    if (status == CGNSSStatusTimeout) {
      TracePrintf("GNSS Answer Timeout\n");
      return CGNSSStatusTimeout;
    }
    if (status == CGNSSStatusOk) break;
  }
  if (result.Has(CGNSSEventNak)) {
    TracePrintf("GNSS Answer NAK\n");
    return CGNSSStatusFailed;
  }
  if (!result.Has(CGNSSEventAck)) TracePrintf("GNSS other Answer\n");
  return CGNSSStatusOk;
}

CGNSSStatus SendAcknowledgedBoardCommand(const char* sentence, CGNSSStream* waitingStream, cTask* waitingTask) {
  CGNSSPortStream* port = PortStream(kBoardPort);
  if (port == nullptr || WaiterOf(waitingStream, waitingTask) == nullptr) return CGNSSStatusFailed;
  Arm(*port, waitingStream, waitingTask);
  WriteAwaited(*port, sentence);
  const CGNSSStatus status = WaitGnssAnswer(kGnssAnswerTimeoutMs, waitingStream, waitingTask);
  Disarm(*port, waitingStream);
  return status;
}

CGNSSStatus SwitchGnssOn() {
  if (!SetBoardPower(kBoardPort, 1)) {
    TracePrintf("Fail to switch ON GNSS\n");
    platform::MessageBox("Fail to switch ON GNSS", kErrorCaption, kErrorBoxFlags);
    return CGNSSStatusFailed;
  }
  TracePrintf("GNSS switch ON\n");
  return CGNSSStatusOk;
}

void SwitchGnssOff(uint8_t letter, cTask* waitingTask, CGNSSStream* waitingStream) {
  // The main board goes off after a power cycle under way, never under it:
  // its last command is then read by a board that is on.
  std::optional<CGNSSBoardHold> hold;
  if (letter != kHeadingBoardPort) hold.emplace();
  CGNSSPortStream* port = PortStream(letter);
  cTask* waiter = nullptr;
  if (port != nullptr) {
    // The periodic outputs that pass the port's gates stop for a board that
    // is going off (corrections, which pass none, go on until the power is off).
    port->SetWriteSafe(false);
    waiter = WaiterOf(waitingStream, waitingTask);
    Arm(*port, waitingStream, waitingTask);
    WriteAwaited(*port, "$PQRVS,PWR,OFF\r\n");
    platform::SleepMs(20);
  }
  if (waiter != nullptr) {
    TracePrintf("Power Off sent to GNSS on port %d wait for ack receive\n", letter);
    // Unlike WaitGnssAnswer, a wake-up by another bit waits only for the
    // rest of the 2000 ms.
    int64_t remaining = kGnssAnswerTimeoutMs;
    CGNSSEventMask result;
    for (;;) {
      const uint32_t start = platform::TickCount();
      const CGNSSStatus status = waiter->WaitEvents(AnswerMask(), static_cast<uint32_t>(remaining), result);
      if (status == CGNSSStatusOk) {
        if (result.Has(CGNSSEventNak)) {
          TracePrintf("GNSS,PWR,OFF Nak receive\n");
        } else if (result.Has(CGNSSEventAck)) {
          TracePrintf("GNSS,PWR,OFF Ack receive\n");
        }
        break;
      }
      const uint32_t waited = platform::TickCount() - start;
      if (status != CGNSSStatusTimeout) TracePrintf("waited time = %u\n", waited);
      remaining -= waited;
      if (status == CGNSSStatusTimeout || remaining < 1) {
        TracePrintf("GNSS,PWR,OFF ack timeout\n");
        break;
      }
    }
  }
  if (port != nullptr) Disarm(*port, waitingStream);
  if (SetBoardPower(letter, 0)) {
    TracePrintf("GNSS switched OFF\n");
  } else {
    platform::MessageBox("Fail to switch OFF GNSS", kErrorCaption, kErrorBoxFlags);
    TracePrintf("Fail to switch OFF GNSS\n");
  }
}

void StopAllGnssOutputs(CGNSSStream* waitingStream, cTask* waitingTask) {
  if (!IsPortOfKind(1, kBoardPort)) return;
  (void)SendAcknowledgedBoardCommand("$PQRVS,OUT,ALL,A,OFF\r\n", waitingStream, waitingTask);
}

bool PeerKindMatches(uint32_t kind, uint8_t peerKind) {
  switch (kind) {
    case 1: return peerKind == 1 || (peerKind >= 14 && peerKind <= 16);
    case 6: return peerKind == 3 || peerKind == 4;
    case 7: return peerKind == 3;
    case 8: return peerKind == 4;
    default: return peerKind == kind;
  }
}

bool IsPortOfKind(uint32_t kind, uint8_t letter) {
  const CGNSSStream* stream = GetStreamByPort(letter);
  return stream != nullptr && PeerKindMatches(kind, stream->GetPeerKind());
}

bool HasPortOfKind(uint32_t kind) {
  for (uint8_t letter = 'A'; letter <= 'Z'; ++letter) {
    if (IsPortOfKind(kind, letter)) return true;
  }
  return false;
}
