// The board's command channel as far as power and supervision need it: the
// wait for the board's ACK or NAK, switching the board on and off, the
// acknowledged all-outputs-off command, and the tests of which kind of device
// sits behind a port.
//
// Everything sent to the board is a "$PQRVS"/"$PQRVQ" sentence closed by CR LF
// and written to the stream of port 'G'. A command that must succeed writes
// its sentence with a waiter of its own (CGNSSAnswerWaiter, IO/src/
// OwedAnswers.h), which the board's answers reach through the ACK and NAK
// keyword handlers once the answer is surely to that sentence, and waits on
// its task's event bits 1 (ACK) and 2 (NAK). Each command waiting at the same
// time has its own waiter: none takes another's answer.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

class CGNSSAnswerWaiter;
class CGNSSBoardTurn;
class CGNSSStream;
class cTask;
namespace runtime {
class cWork;
}

// The time every acknowledged board command waits for its answer.
inline constexpr uint32_t kGnssAnswerTimeoutMs = 2000;

// The boards' ports; each board has its own power line of the same kind
// (the heading board 'H' of the dual-board receiver apart from board 'G').
inline constexpr uint8_t kBoardPort = 'G';
inline constexpr uint8_t kHeadingBoardPort = 'H';

// Waits up to timeoutMs, on the waiter's task's bits 1 and 2, for the board's
// answer to the waiter's own sentence: 0 ACK, 33 NAK, 38 time-out (also
// when the line cannot tell the answer: the waiter is never told). A wake-up
// that tells this waiter nothing (another command's answer, another bit)
// goes on for the rest of the time. The one wait of `work`
// (runtime/Wait.h): it gives way, with 38, to the service's stop (unless
// this thread runs it) and to a newer command that supersedes the work's
// owner. Sends nothing.
CGNSSStatus WaitGnssAnswer(uint32_t timeoutMs, const CGNSSAnswerWaiter& waiter, const runtime::cWork& work);

// Writes `sentence` to port 'G' as an acknowledged board command, with a
// waiter of its own on the task of the waiting stream's transport (when a
// stream is given), else on waitingTask, and waits for the answer as work
// of the board (runtime::cOwner::Board(), joining what runs there: a reset
// or a switch-off that supersedes the board ends it, another command waiting
// for its own answer does not): WaitGnssAnswer's status, or 33 when port 'G' has no stream or
// no task can wait. `wireOrder`, when given, gets the sentence's place among
// the board's sentences (its owed-answer number; 0 when it was not counted).
// The sentence is written in the board line's turn (gnss/BoardChannel.h);
// `callerTurn`, when given, is the caller's own turn, in which it read what
// the sentence holds: it is given up once the sentence is written, before
// the wait.
CGNSSStatus SendAcknowledgedBoardCommand(const char* sentence, CGNSSStream* waitingStream, cTask* waitingTask,
                                         uint32_t* wireOrder = nullptr, CGNSSBoardTurn* callerTurn = nullptr);

// ---- the main board's power cycle beside its stop and its resets ----------
//
// A power cycle of the main board (off, a pause, on) runs whole with what
// goes with it, apart from the work that stops or restarts that board
// otherwise: the service's stop, which switches it off (SwitchGnssOff), and
// the reset and initialisation commands, which restart it by sentence. Those
// wait for a cycle under way to end, and no cycle begins once the stop has
// begun or while a reset runs: no cycle switches on a board that the stop
// switched off, nor restarts one under a reset.

// A cycle's claim on the main board, for the scope of the cycle: waits for
// another cycle under way, then is claimed unless the service's stop has
// begun or a hold lives.
class CGNSSBoardCycle {
 public:
  CGNSSBoardCycle();
  // Ends the cycle: wakes the holds that wait for it.
  ~CGNSSBoardCycle();
  CGNSSBoardCycle(const CGNSSBoardCycle&) = delete;
  CGNSSBoardCycle& operator=(const CGNSSBoardCycle&) = delete;
  bool Claimed() const { return m_claimed; }

 private:
  bool m_claimed;
};

// A hold on the main board, for a reset or the stop's switch-off: waits for
// a cycle under way to end (tracing "GNSS power cycle under way, wait for its
// end\n" when one is), and no cycle is claimed while a hold lives.
class CGNSSBoardHold {
 public:
  CGNSSBoardHold();
  ~CGNSSBoardHold();
  CGNSSBoardHold(const CGNSSBoardHold&) = delete;
  CGNSSBoardHold& operator=(const CGNSSBoardHold&) = delete;
};

// Powers the board on; the stored board power state (group 87) is left as
// it is. 0, or 33 (with the "Ostrel Error" message box) when the power
// control fails.
CGNSSStatus SwitchGnssOn();

// Sends "$PQRVS,PWR,OFF" to the board of `letter` when it has a stream
// (closing its write-safe gate first) and waits for the rest of 2000 ms for
// its answer (giving way as WaitGnssAnswer does; the heading board's wait
// only to the stop), then powers that board off whatever it answered: 'H' switches
// the heading board's line, any other letter the main board's, under a hold
// (CGNSSBoardHold): after a power cycle under way.
void SwitchGnssOff(uint8_t letter, cTask* waitingTask, CGNSSStream* waitingStream);

// "$PQRVS,OUT,ALL,A,OFF" as an acknowledged command, only while port 'G'
// holds a GNSS board; the answer is not used.
void StopAllGnssOutputs(CGNSSStream* waitingStream, cTask* waitingTask);

// Device kinds of the port tests: kind 1 matches the GNSS boards (1, 14, 15,
// 16), 6 matches 3 and 4, 7 matches 3, 8 matches 4, every other kind itself.
bool PeerKindMatches(uint32_t kind, uint8_t peerKind);
// True when some port 'A'..'Z' with a stream holds a device of that kind.
bool HasPortOfKind(uint32_t kind);
// True when the port's stream exists and holds a device of that kind.
bool IsPortOfKind(uint32_t kind, uint8_t letter);
