// Integration test harness: runs the receiver's programs on a temporary device
// root and talks to them through their serial lines and files.
//
// Every wait takes a time-out and returns as soon as the awaited thing happens
// (poll on the line, inotify on a folder, a pidfd for a process end); nothing
// sleeps a fixed time. Every process started is ended with its process group
// when its Process object goes, so a failing test leaves none behind. Waits run
// on the host's steady clock: the programs under test run on real time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/Process.h"

namespace harness {

// What the receiver and the simulated board answer to a line (without CR LF),
// the board's first line after power-on, and the last sentence tq5 sends the
// board in a configuration run.
inline constexpr std::string_view kAck = "$PQRVR,ACK*32";
inline constexpr std::string_view kNak = "$PQRVR,NAK*3F";
inline constexpr std::string_view kBoardStart = "$PWTLGO";
inline constexpr std::string_view kRunEnd = "$PQRVS,ATL,OFF";
// The answers of the maintenance sentences ("$ZUDO").
inline constexpr std::string_view kZudoAck = "$ZUDO,ACK*61";
inline constexpr std::string_view kZudoNak = "$ZUDO,NAK*6C";

namespace fs = std::filesystem;
// The temporary folder, file and process helpers of every test.
using testsupport::ExitCode;
using testsupport::kWait;
using testsupport::Millis;
using testsupport::Process;
using testsupport::ReadFileText;
using testsupport::UniqueFd;
using testsupport::WriteFileText;
using TempRoot = testsupport::TempFolder;

enum class Match { kExact, kPrefix };

bool LineMatches(std::string_view line, std::string_view expected, Match match);

// Lines over a file descriptor: a tty opened by path or a pseudo-terminal's
// master. Lines end at CR or LF; empty lines are skipped.
class LineChannel {
 public:
  // Opens a device path (e.g. the board line <root>/dev/COM4), raw when it is
  // a terminal.
  bool Open(const fs::path& device);
  void Adopt(UniqueFd fd);
  void Close() { fd_.Reset(); }
  bool IsOpen() const { return fd_.Valid(); }

  bool Send(std::string_view bytes);
  bool SendLine(std::string_view line);  // adds CR LF
  // A socket's half close: the far side reads the end, this side still reads.
  bool StopSending();
  // Sends the bytes as a line of `bytesPerSecond` delivers them: a piece every
  // few milliseconds on a steady schedule, never more than the rate allows
  // since the start (a serial line never hands its reader a capture faster).
  bool SendAtRate(std::string_view bytes, uint32_t bytesPerSecond);

  // The next line, or nothing when none came in time or the line closed.
  [[nodiscard]] std::optional<std::string> ReadLine(Millis timeout = kWait);
  // The bytes that came and are not read yet: those held here and those
  // waiting on the line. A reader that fell behind (a loaded machine) holds
  // many; a line read with almost nothing behind it was written just now.
  std::size_t Held() const;
  // Reads lines until one matches: that line, or nothing after the time-out.
  [[nodiscard]] std::optional<std::string> WaitLine(std::string_view expected, Match match = Match::kExact,
                                      Millis timeout = kWait);

  // Every byte that arrives during `duration` (after what is held already),
  // as it came: for binary messages.
  std::string ReadBytesFor(Millis duration);
  // Reads for `duration` as a line of `bytesPerSecond` drains: never more
  // than the rate allows since the start. The bytes read.
  std::string ReadAtRate(Millis duration, uint32_t bytesPerSecond);
  // The bytes as they arrive, each read with the time it came (after what is
  // held already, which comes first), until `done` holds for all bytes read
  // or the time-out passes: for the pacing of long texts. The reader wakes at
  // least every few milliseconds while it waits; `awake` is its last wake
  // before the read, so bytes read at `at` all arrived after `awake`: a gap
  // between them shorter than `at - awake` is one the reader could not see
  // (a starved reader), never one the writer left out.
  struct TimedBytes {
    std::chrono::steady_clock::time_point at;
    std::string bytes;
    std::chrono::steady_clock::time_point awake = at;
  };
  [[nodiscard]] std::vector<TimedBytes> ReadTimedUntil(const std::function<bool(const std::string& all)>& done,
                                         Millis timeout = kWait);
  // Every line read so far, one per line, for failure messages.
  std::string Seen() const;
  // Waits until the far side has hung up (a pseudo-terminal's master whose
  // slave nobody holds open any more), reading and keeping what arrives
  // meanwhile: false after the time-out.
  [[nodiscard]] bool WaitHangUp(Millis timeout = kWait);

 private:
  UniqueFd fd_;
  std::string input_;
  std::vector<std::string> seen_;
};

// A pseudo-terminal whose slave is linked at a path under the root, as a port
// of the receiver (e.g. <root>/dev/GPS5 for port A); the test talks on its
// master through Channel(). The slave stays open here, so that the program
// under test may close and reopen it without the line going down.
class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal();  // removes the link when it is still ours
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool Create(const fs::path& link);
  LineChannel& Channel() { return channel_; }
  // Lets go of the slave held here, so that the master hangs up whenever the
  // program under test closes the line (LineChannel::WaitHangUp).
  void ReleaseSlave() { slave_.Reset(); }
  // From now on, notes each opening of the slave (inotify): false when it
  // cannot be watched.
  bool WatchOpens();
  // Waits for an opening of the slave noted since WatchOpens (or the last wait).
  [[nodiscard]] bool WaitOpened(Millis timeout = kWait);
  const std::string& SlaveName() const { return slaveName_; }

 private:
  LineChannel channel_;
  UniqueFd slave_;
  UniqueFd opens_;
  std::string slaveName_;
  fs::path link_;
};

// Waits until the program reads the channel's lines and answers them (a port
// opens during the program's start-up, drops what came before and reads
// nothing until then): asks "$PQRVQ,WARN" every half second, what the line
// held before left unread, until an answer comes or `tries` rounds have
// passed; then asks "$PQRVQ,RID" once and reads up to its answer. The
// program answers a port's lines in order, so the answers to every earlier
// copy of the question have come by then: nothing stale is left to read.
// Empty once the program answers, else a text that says what failed.
[[nodiscard]] std::string WaitUntilAnswering(LineChannel& channel, Process& program, int tries = 40);
// Sends the line once the program answers on the channel (WaitUntilAnswering)
// and returns the next line, its answer; or a text naming the line when no
// answer came or the program ended. The line itself is sent once only.
[[nodiscard]] std::string AskWhenUp(LineChannel& channel, std::string_view line, Process& program, int tries = 40);

// Waits, on inotify events of the path's folder, until the path exists (a
// link counts, dangling or not), is gone, the file holds a matching line, or
// its whole text (empty while it cannot be read) satisfies `ready`.

[[nodiscard]] bool WaitForPath(const fs::path& path, Millis timeout = kWait);
[[nodiscard]] bool WaitForPathGone(const fs::path& path, Millis timeout = kWait);
[[nodiscard]] bool WaitForFileLine(const fs::path& path, std::string_view expected, Match match = Match::kExact,
                     Millis timeout = kWait);
[[nodiscard]] bool WaitForFile(const fs::path& path, const std::function<bool(const std::string& text)>& ready,
                 Millis timeout = kWait);
// Notes each close of a file that was open for writing (inotify), from Watch
// on: the end of a program's writes to a file it holds open while it writes.
class WriteCloseWatch {
 public:
  // False when the file cannot be watched.
  bool Watch(const fs::path& file);
  // Waits for a close noted since Watch (or the last wait).
  [[nodiscard]] bool WaitClosed(Millis timeout = kWait);

 private:
  UniqueFd notify_;
};

// The service's daily log: the day's files ("yyyymmdd.log", in name order)
// in "<root>/Storage Disk/GNSS Raw Data" once the log volume is ready (the
// first begins with the start-up trace), "<root>/Temp/trace.txt" before.
std::string ReadDailyLog(const fs::path& root);
// Waits until the daily log's text satisfies `ready`.
[[nodiscard]] bool WaitForDailyLog(const fs::path& root, const std::function<bool(const std::string& text)>& ready,
                     Millis timeout = kWait);

// "$" + body + "*HH": a sentence with its checksum, without CR LF.
std::string WithChecksum(std::string_view body);
// The number of the text's lines that hold `part`.
size_t CountLinesWith(const std::string& text, std::string_view part);
// Whether a line is "$" + body + "*HH" with the right checksum.
bool ChecksumOk(const std::string& line);

// ---- the board simulator ------------------------------------------------
std::string BoardSimProgram();                 // gnss-board-sim of this build
fs::path BoardLinePath(const fs::path& root);  // <root>/dev/COM4
fs::path BoardLogPath(const fs::path& root);   // <root>/run/board-sim.log
fs::path BoardPowerPath(const fs::path& root); // <root>/device/board-power
// Waits until the board simulator's log holds `runs` ends of tq5's
// configuration run (kRunEnd). Its bound is against a fault only: a start
// and its configuration run under the sanitizers on a loaded machine take
// far longer than a quiet machine's second or two.
inline constexpr Millis kRunWait{90000};
[[nodiscard]] bool WaitForConfigurationRun(const fs::path& root, size_t runs = 1, Millis timeout = kRunWait);

// Starts gnss-board-sim on the root with the extra arguments and waits until
// its line is linked and it follows the power file; false when it did not get
// there (Output() says why). Its output goes to <root>/run/board-sim.<n>.out.
[[nodiscard]] bool StartBoardSim(Process& process, const fs::path& root, const std::vector<std::string>& extraArgs = {});
// Writes the board power file as the platform's power control does.
bool SetBoardPower(const fs::path& root, bool on);

// ---- programs of the system ------------------------------------------------
// The program's full path from PATH, or nothing.
std::optional<std::string> FindProgram(std::string_view name);

// The network a receiver that a test starts is on.
enum class Network {
  // One of its own (Process::SetOwnNetwork): port I, at its stored port
  // (8888 unless a test stored another), and every other port it listens on
  // are nobody else's, whatever else runs on the machine; it reaches nothing
  // on the host.
  kOwn,
  // The host's: for a test that talks to it over TCP or UDP or lets it reach
  // a peer. Such a test gives port I a free port (FreeTcpPort, stored before
  // the start, or set by command right after a fresh root's first start)
  // unless port I is what it connects to.
  kHost,
};
// Starts the receiver service as Process::Start does, on `network`.
bool StartReceiver(Process& tq5, const std::string& program, const std::vector<std::string>& args,
                   const fs::path& output = {}, Network network = Network::kOwn);

// A TCP port on 127.0.0.1 that nobody listens on now.
uint16_t FreeTcpPort();
// Connects to 127.0.0.1:port, trying while `program` starts (at most 20 s);
// an invalid descriptor when nothing listened in time or the program ended.
[[nodiscard]] UniqueFd ConnectWhenUp(uint16_t port, Process& program);

// The lines of a text (its line ends), and how often `part` stands in it
// (occurrences that do not overlap).
size_t CountNewlines(const std::string& text);
size_t Occurrences(const std::string& text, const std::string& part);

}  // namespace harness
