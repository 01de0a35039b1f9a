// Integration test harness: runs the receiver's programs on a temporary device
// root and talks to them through their serial lines and files.
//
// Every wait takes a time-out and returns as soon as the awaited thing happens
// (poll on the line, inotify on a folder, a pidfd for a process end); nothing
// sleeps a fixed time. Every process started is ended by its id when its
// Process object goes, so a failing test leaves none behind. Waits run on the
// host's steady clock: the programs under test run on real time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

namespace fs = std::filesystem;
using Millis = std::chrono::milliseconds;

// How long a test waits for something that is due at once.
inline constexpr Millis kWait{10000};

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A fresh folder under $TMPDIR (or /tmp), removed with its contents at the
// end. Throws std::runtime_error when it cannot be made.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const fs::path& Path() const { return path_; }
  fs::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  fs::path path_;
};

// A child process started with posix_spawn.
class Process {
 public:
  Process() = default;
  ~Process();  // ends it (Stop) when it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` with `args`; its stdout and stderr are appended to
  // `output` (made with its folder) when given, else shared with the test.
  // False when it cannot start or one is already running here.
  bool Start(const std::string& program, const std::vector<std::string>& args, const fs::path& output = {});

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }  // started and not yet seen to end
  bool Exited();                              // has ended (reaps it), without waiting
  int EndFd() const { return pidfd_.Get(); }  // readable once it has ended (-1 when none)
  bool Signal(int signal) const;

  // Waits for its end: the wait status, or nothing after the time-out (the
  // process then runs on).
  std::optional<int> WaitExit(Millis timeout = kWait);
  // Ends it by its id: SIGTERM, then SIGKILL when it has not ended after
  // `grace`; the wait status (the last one when it had already ended).
  int Stop(Millis grace = kWait);

  // What it has written to its output file.
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  int status_ = 0;
  fs::path output_;
};

// The exit code of a process that ended normally, -1 otherwise.
int ExitCode(int status);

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

  // The next line, or nothing when none came in time or the line closed.
  std::optional<std::string> ReadLine(Millis timeout = kWait);
  // Reads lines until one matches: that line, or nothing after the time-out.
  std::optional<std::string> WaitLine(std::string_view expected, Match match = Match::kExact,
                                      Millis timeout = kWait);

  // Every line read so far, one per line, for failure messages.
  std::string Seen() const;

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
  const std::string& SlaveName() const { return slaveName_; }

 private:
  LineChannel channel_;
  UniqueFd slave_;
  std::string slaveName_;
  fs::path link_;
};

// Waits, on inotify events of the path's folder, until the path exists (a
// link counts, dangling or not), is gone, the file holds a matching line, or
// its whole text (empty while it cannot be read) satisfies `ready`.
bool WaitForPath(const fs::path& path, Millis timeout = kWait);
bool WaitForPathGone(const fs::path& path, Millis timeout = kWait);
bool WaitForFileLine(const fs::path& path, std::string_view expected, Match match = Match::kExact,
                     Millis timeout = kWait);
bool WaitForFile(const fs::path& path, const std::function<bool(const std::string& text)>& ready,
                 Millis timeout = kWait);

// The whole file, empty when it cannot be read.
std::string ReadFileText(const fs::path& path);
// Writes the file whole: open truncating, write, close.
bool WriteFileText(const fs::path& path, std::string_view text);

// "$" + body + "*HH": a sentence with its checksum, without CR LF.
std::string WithChecksum(std::string_view body);

// ---- the board simulator ------------------------------------------------
std::string BoardSimProgram();                 // gnss-board-sim of this build
fs::path BoardLinePath(const fs::path& root);  // <root>/dev/COM4
fs::path BoardLogPath(const fs::path& root);   // <root>/run/board-sim.log
fs::path BoardPowerPath(const fs::path& root); // <root>/device/board-power

// Starts gnss-board-sim on the root with the extra arguments and waits until
// its line is linked and it follows the power file; false when it did not get
// there (Output() says why). Its output goes to <root>/run/board-sim.<n>.out.
bool StartBoardSim(Process& process, const fs::path& root, const std::vector<std::string>& extraArgs = {});
// Writes the board power file as the platform's power control does.
bool SetBoardPower(const fs::path& root, bool on);

}  // namespace harness
