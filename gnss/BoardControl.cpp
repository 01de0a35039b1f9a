#include "gnss/BoardControl.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "IO/src/OwedAnswers.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "gnss/BoardChannel.h"
#include "platform/Clock.h"
#include "platform/Power.h"
#include "platform/Shell.h"
#include "runtime/EventMask.h"
#include "runtime/ServiceStop.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

constexpr const char* kErrorCaption = "Ostrel Error";
constexpr uint32_t kErrorBoxFlags = platform::kMbIconExclamation | platform::kMbTopmost;

CGNSSEventMask AnswerMask() { return CGNSSEventMask().Set(CGNSSEventAck).Set(CGNSSEventNak); }

CGNSSPortStream* PortStream(uint8_t letter) { return dynamic_cast<CGNSSPortStream*>(GetStreamByPort(letter)); }

// The task that waits for the answer: the waiting stream's transport task
// when a stream is given, else the waiting task.
cTask* GnssAnswerTask(CGNSSStream* waitingStream, cTask* waitingTask) {
  if (waitingStream != nullptr) {
    const std::shared_ptr<CGNSSStreamIO> transport = waitingStream->Transport();
    return transport ? transport->GetTask() : nullptr;
  }
  return waitingTask;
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

CGNSSStatus WaitGnssAnswer(uint32_t timeoutMs, const CGNSSAnswerWaiter& waiter, const runtime::cWork& work) {
  cTask* task = waiter.Task();
  if (task == nullptr) return CGNSSStatusTimeout;
  const uint32_t start = platform::TickCount();
  CGNSSEventMask result;
  // The bits wake the task; the waiter tells whether the answer is its own.
  while (waiter.Answer() == CGNSSAnswerWaiter::Result::kWaiting) {
    const uint32_t waited = platform::TickCount() - start;
    const runtime::cWaitEnd end = waited >= timeoutMs
                                      ? runtime::cWaitEnd::kTimeout
                                      : runtime::WaitEvents(work, *task, AnswerMask(), timeoutMs - waited, result);
    if (end == runtime::cWaitEnd::kEvent || waiter.Answer() != CGNSSAnswerWaiter::Result::kWaiting) continue;
    if (end == runtime::cWaitEnd::kTimeout) {
      TracePrintf("GNSS Answer Timeout\n");
    } else {
      TracePrintf("GNSS Answer wait ended (%s)\n", runtime::WaitEndName(end));
    }
    return CGNSSStatusTimeout;
  }
  if (waiter.Answer() == CGNSSAnswerWaiter::Result::kNak) {
    TracePrintf("GNSS Answer NAK\n");
    return CGNSSStatusFailed;
  }
  return CGNSSStatusOk;
}

CGNSSStatus SendAcknowledgedBoardCommand(const char* sentence, CGNSSStream* waitingStream, cTask* waitingTask,
                                         uint32_t* wireOrder, CGNSSBoardTurn* callerTurn) {
  CGNSSStream* port = GetStreamByPort(kBoardPort);
  cTask* task = GnssAnswerTask(waitingStream, waitingTask);
  if (wireOrder != nullptr) *wireOrder = 0;
  if (port == nullptr || task == nullptr) return CGNSSStatusFailed;
  // Taken before the sentence goes: a supersede from then on ends the wait.
  const runtime::cWork work(runtime::cOwner::Board(), 0);
  // Leaves the board's list when the command ends, told or not.
  CGNSSAnswerWaiter waiter(task);
  {
    // Written in the line's turn; the turns are given up before the wait.
    const CGNSSBoardTurn turn;
    port->WriteAwaitedString(sentence, waiter, 0, 0);
  }
  if (callerTurn != nullptr) callerTurn->Release();
  const CGNSSStatus status = WaitGnssAnswer(kGnssAnswerTimeoutMs, waiter, work);
  if (wireOrder != nullptr) *wireOrder = waiter.Sequence();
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
  cTask* const task = port != nullptr ? GnssAnswerTask(waitingStream, waitingTask) : nullptr;
  // The main board's switch-off is the board's work; the heading board's
  // only the stop ends.
  const runtime::cWork work = letter != kHeadingBoardPort ? runtime::cWork(runtime::cOwner::Board(), 0) : runtime::cWork();
  CGNSSAnswerWaiter waiter(task);
  if (port != nullptr) {
    // The periodic outputs that pass the port's gates stop for a board that
    // is going off (corrections, which pass none, go on until the power is off).
    port->SetWriteSafe(false);
    port->WriteAwaitedString("$PQRVS,PWR,OFF\r\n", waiter, 0, 0);
    (void)runtime::Pause(work, 20);
  }
  if (task != nullptr) {
    TracePrintf("Power Off sent to GNSS on port %d wait for ack receive\n", letter);
    // Unlike WaitGnssAnswer, a wake-up by another bit (or by bit 1 or 2 of
    // another command's answer) waits only for the rest of the 2000 ms.
    int64_t remaining = kGnssAnswerTimeoutMs;
    CGNSSEventMask result;
    for (;;) {
      if (waiter.Answer() == CGNSSAnswerWaiter::Result::kNak) {
        TracePrintf("GNSS,PWR,OFF Nak receive\n");
        break;
      }
      if (waiter.Answer() == CGNSSAnswerWaiter::Result::kAck) {
        TracePrintf("GNSS,PWR,OFF Ack receive\n");
        break;
      }
      const uint32_t start = platform::TickCount();
      const runtime::cWaitEnd end =
          runtime::WaitEvents(work, *task, AnswerMask(), static_cast<uint32_t>(remaining), result);
      if (waiter.Answer() != CGNSSAnswerWaiter::Result::kWaiting) continue;
      if (end == runtime::cWaitEnd::kStopped || end == runtime::cWaitEnd::kSuperseded) {
        TracePrintf("GNSS,PWR,OFF wait ended (%s)\n", runtime::WaitEndName(end));
        break;
      }
      const uint32_t waited = platform::TickCount() - start;
      if (end == runtime::cWaitEnd::kEvent) TracePrintf("waited time = %u\n", waited);
      remaining -= waited;
      if (end == runtime::cWaitEnd::kTimeout || remaining < 1) {
        TracePrintf("GNSS,PWR,OFF ack timeout\n");
        break;
      }
    }
  }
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
