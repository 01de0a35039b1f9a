// gnss-board-sim: the GNSS board of port 'G' for a receiver running on a
// device root.
//
//   gnss-board-sim [--root DIR] [--silent] [--nak] [--script FILE]
//                  [--scenario OBS NAV | --no-scenario]
//
// The simulator owns a pseudo-terminal and links its slave as <root>/dev/COM4,
// the board's serial device. It answers on that line as BoardResponder says,
// keeps every line it receives in <root>/run/board-sim.log (one line each, as
// received without CR LF, bytes outside printable ASCII written \xHH) and
// ends cleanly on SIGTERM, SIGINT or SIGHUP, removing its link.
//
// Files it writes besides the log (all under <root>/run/):
//   - board-sim.transcript: what it received, with arrival times, started
//     empty by each run (format in sim/board/BoardTranscript.h);
//   - board-sim.epochs: each epoch of the raw outputs (MPC, navigation
//     sentences) put on the line, "<GPS week> <seconds of week>" a line,
//     started empty by each run. An epoch missing here was never sent: the
//     simulator skips the epochs of a stall over 2 s and drops what finds
//     64 KB unread on the line;
//   - board-sim.settings: the settings the board keeps, one line each,
//     "<key> <sentence>" in key order (see BoardResponder.h), replaced whole
//     (written aside and renamed) after each change. A power cycle keeps
//     them, a reset (RST, INI) empties the file; each simulator starts as a
//     board fresh from the factory, with none.
//
// Scripted answers: --script FILE reads rules "<prefix> nak|silent|late <ms>"
// (sim/board/BoardScript.h); a late answer goes out after its delay while the
// board goes on answering other lines, unless the board loses power first.
//
// Real data: --scenario OBS NAV loads the RINEX observation and navigation
// files; without the option the project's captures are used
// (rinex/legacy-gps-glo.obs/.nav of DefaultDataFolder()), and the simulator
// does not start when they are missing; --no-scenario turns the replay off.
// The file plays at its own time of week in the present GPS week (host UTC
// plus leap seconds), looping; with --recording-time it plays at its own
// time, the board's clock starting at the file's first epoch (the receiver,
// whose clock follows the board, then carries the recording's times).
// While the board is powered, awake and not silent, the outputs its commands switch on (BoardDataOutput.h) are sent at
// each epoch, woken by a timer at the epoch's start.
//
// Line speed: "$PQRVS,SPD,A,<code>" is acknowledged at the old speed, then the
// line's speed is set (no effect on a pseudo-terminal) and a note printed.
//
// Board power file contract (written by the platform's board power control,
// I/O control 0x223D08, and by tests; read by the simulator):
//   - path: <root>/device/board-power;
//   - content: "1" when the board is powered, "0" when it is off (a trailing
//     newline or spaces are allowed); a missing file means off, and so does
//     anything other than "1";
//   - each change is written whole: open with truncation, write, close; or
//     write a temporary file in the same folder and rename it over the file;
//   - the simulator reacts when the file is closed after writing, renamed
//     into place, removed or renamed away (inotify, no polling). It cannot
//     tell a quick off-on cycle from a repeated "1", so every completed write
//     of "1" restarts the board, which then announces "$PWTLGO" again;
//   - a board boots before it announces itself: 100 ms after the power-on
//     while someone holds its line open, else 500 ms after the line is next
//     opened (the receiver powers the board on before it opens the line, and
//     its open drops what waited there); a reset answered meanwhile is the
//     announcement.
//
// Control channel for tests: SIGUSR1 makes the board silent (it answers and
// announces nothing), SIGUSR2 makes it answer again (also after --silent).
// Signals and power changes made before a line is written to the board take
// effect before that line is answered.
//
// The link is replaced only when it is the simulator's own from an earlier
// run on the same root (recorded in <root>/run/board-sim.lock, which also
// keeps a second simulator off the root); any other file there is left alone
// and the simulator refuses to start.
#pragma once

#include <cstdint>
#include <string>

#include "sim/board/BoardResponder.h"

namespace sim {

struct BoardSimOptions {
  std::string root = "./device";
  BoardAnswerMode mode = BoardAnswerMode::kNormal;
  std::string script;       // empty: none
  bool replay = true;       // false: --no-scenario
  std::string observation;  // empty: the default test data, when present
  std::string navigation;
  bool recordingTime = false;  // --recording-time
  int64_t clockAheadS = 0;     // --clock-ahead
  int64_t latencyMs = 0;       // --latency
};

// The folder of the captures the replay uses without --scenario: the
// environment's OSTREL_TESTDATA when set, else the project's data/ folder
// (the path the build was configured with).
inline constexpr const char* kDataEnvironment = "OSTREL_TESTDATA";
std::string DefaultDataFolder();
std::string DefaultScenarioObservation();
std::string DefaultScenarioNavigation();

enum class BoardSimArgs : uint8_t { kRun, kHelp, kError };

// Reads the command line; on kError, `message` says what is wrong.
BoardSimArgs ParseBoardSimArgs(int argc, const char* const* argv, BoardSimOptions& options,
                               std::string& message);

// The help text; sim/README.md repeats its behaviour part.
inline constexpr const char* kBoardSimUsage =
    "usage: gnss-board-sim [--root DIR] [--silent] [--nak] [--script FILE]\n"
    "                      [--scenario OBS NAV | --no-scenario] [--recording-time]\n"
    "                      [--clock-ahead SECONDS] [--latency MS]\n"
    "  --root DIR          device root (default ./device); the board is <root>/dev/COM4\n"
    "  --silent            never answer (SIGUSR2 makes the board answer again)\n"
    "  --nak               answer every sentence with $PQRVR,NAK\n"
    "  --script FILE       scripted answers, lines \"<prefix> nak|silent|late <ms>\"\n"
    "  --scenario OBS NAV  replay these RINEX files (default: rinex/legacy-gps-glo.obs and\n"
    "                      .nav of $OSTREL_TESTDATA, else of the project's data/ folder;\n"
    "                      without them the simulator does not start)\n"
    "  --no-scenario       no real-data replay\n"
    "  --recording-time    the board's clock starts at the recording's first epoch\n"
    "                      (2009-11-27 23:07:00 GPS time for the test data) and runs\n"
    "                      on; the replay loops with its times running on\n"
    "  --clock-ahead S     with --recording-time, the board's clock starts S seconds\n"
    "                      (0..86400) after the recording's first epoch\n"
    "  --latency MS        every answer goes out MS (0..60000) after its sentence was\n"
    "                      read, in the order the sentences were (a script's late\n"
    "                      answer keeps its place too)\n"
    "  -h, --help          print this usage and do nothing else\n"
    "\n"
    "How the board behaves:\n"
    "  power      follows <root>/device/board-power (\"1\" on, anything else off); every\n"
    "             write of \"1\" restarts the board, which announces $PWTLGO once it has\n"
    "             booted: 100 ms on, or 500 ms after the line is opened if no one holds it\n"
    "  factory    a new simulator is a board fresh from the factory: no settings kept,\n"
    "             the KELP PVT frame on port A every 1 s, every other output off\n"
    "  settings   every $PQRVS setting taken is kept (the last one per keyword) in\n"
    "             non-volatile memory: a power cycle, or $PQRVS,PWR,OFF and power\n"
    "             applied, keeps them and the board starts with them in force; only\n"
    "             $PQRVS,OUT,ALL (stop every output) ends with the power\n"
    "  reset      $PQRVS,RST and $PQRVS,INI are acknowledged, forget every setting\n"
    "             and restart the board with its factory outputs\n"
    "  files      <root>/run/board-sim.log (lines received), board-sim.transcript\n"
    "             (received lines and power changes with times), board-sim.settings\n"
    "             (\"<key> <sentence>\" per kept setting), board-sim.epochs (\"<GPS week>\n"
    "             <seconds of week>\" per raw epoch sent)\n"
    "  signals    SIGUSR1 silences the board, SIGUSR2 makes it answer again;\n"
    "             SIGTERM, SIGINT or SIGHUP end it\n";

// Runs the board until SIGTERM, SIGINT or SIGHUP: 0 after a clean end, 1 when
// it cannot start (the reason on stderr).
int RunBoardSim(const BoardSimOptions& options);

}  // namespace sim
