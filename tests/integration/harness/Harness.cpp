/*
 * Gives the integration tests their line, file and process helpers. A LineChannel reads and writes
 * one descriptor under deadlines: input_ holds bytes already read but not yet returned and is
 * shared by ReadLine, WaitLine and the byte readers, while seen_ records each line ReadLine hands
 * out. PseudoTerminal opens a pty pair, links its slave name at a path the program under test
 * opens, and gives the master to its channel through Adopt. Every wait for a file, path or daily
 * log goes through WaitInFolder, which re-checks a predicate on each inotify change.
 * WaitUntilAnswering probes a started program until it answers, then sends a fence question so the
 * channel is left just past that answer.
 */
#include "tests/integration/harness/Harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, for poll (0 once it has passed).
int RemainingMs(Clock::time_point deadline) {
  // ceil makes 0.3 ms left become 1 ms rather than 0, which would make poll return at once and
  // spin until the deadline; a passed deadline gives 0.
  const auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for one of the descriptor's events until the deadline; false on time-out.
bool PollUntil(int fd, short events, Clock::time_point deadline) {
  // After EINTR the time left is taken again from the deadline, so interruptions never lengthen
  // the wait; any other poll error is reported as a time-out.
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, RemainingMs(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Raw mode turns off echo, CR/LF translation and canonical line buffering, so bytes pass
// unchanged; a descriptor tcgetattr refuses is left as it is.
void MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return;
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
}

// Re-checks `ready` on every change in the folder of `path` (and whenever
// `alsoFd` turns readable) until it holds or the time-out passes. The folder
// may not exist yet: then the nearest folder above it is watched until it
// appears.
bool WaitInFolder(const fs::path& path, Millis timeout, const std::function<bool()>& ready, int alsoFd = -1) {
  const auto deadline = Clock::now() + timeout;
  // Non-blocking, so the drain loop below stops once the event queue is empty.
  UniqueFd notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!notify.Valid()) {
    // No inotify instance left (a user's instances are few, and a busy
    // machine's tests share them): the condition is looked at every few
    // milliseconds instead, never given up before the time-out.
    constexpr Millis kLook{20};
    // With no descriptors, poll only sleeps, so each pass lasts at most 20 ms; after a poll error
    // other than EINTR the sleep keeps the loop from spinning.
    for (;;) {
      if (ready()) return true;
      if (Clock::now() >= deadline) return false;
      pollfd p{alsoFd, POLLIN, 0};
      if (::poll(&p, alsoFd >= 0 ? 1 : 0, std::min(RemainingMs(deadline), static_cast<int>(kLook.count()))) < 0 &&
          errno != EINTR) {
        std::this_thread::sleep_for(kLook);
      }
    }
  }
  // Made absolute so a bare name such as "x" has the working folder as its parent rather than an
  // empty path.
  const fs::path folder = fs::absolute(path).parent_path();
  constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  // Watches the folder, or the nearest existing folder above it.
  auto watch = [&] {
    // A missing folder makes inotify_add_watch fail, so each parent is tried in turn, stopping at
    // the first one watched or at the root.
    for (fs::path dir = folder; !dir.empty(); dir = dir.parent_path()) {
      if (::inotify_add_watch(notify.Get(), dir.c_str(), kChanges | IN_ONLYDIR) >= 0) return;
      if (dir == dir.root_path()) return;
    }
  };
  // The watch is set before the first check, so a change made between the check and the poll still
  // wakes the poll.
  watch();
  std::array<char, 4096> events{};
  for (;;) {
    if (ready()) return true;
    std::array<pollfd, 2> fds{{{notify.Get(), POLLIN, 0}, {alsoFd, POLLIN, 0}}};
    const int n = ::poll(fds.data(), alsoFd >= 0 ? 2 : 1, RemainingMs(deadline));
    // On time-out the predicate gets one last look, so a change that landed at the deadline still
    // counts.
    if (n == 0) return ready();
    if (n < 0 && errno != EINTR) return false;
    // Only the wake matters: the events are read and dropped, and the predicate decides.
    while (::read(notify.Get(), events.data(), events.size()) > 0) {
    }
    // Watching again after each wake moves the watch down to the folder once it has been created.
    watch();
  }
}

bool PathExists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// getline splits on LF and a trailing CR is dropped, so CRLF files match as LF ones do.
bool FileHasLine(const fs::path& path, std::string_view expected, Match match) {
  std::istringstream text(ReadFileText(path));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (LineMatches(line, expected, match)) return true;
  }
  return false;
}

}  // namespace


// ------------------------------------------------------------------------
bool LineMatches(std::string_view line, std::string_view expected, Match match) {
  // For kPrefix, "$PQRVR,RID,x" matches the expected "$PQRVR,RID,".
  return match == Match::kExact ? line == expected : line.starts_with(expected);
}

bool LineChannel::Open(const fs::path& device) {
  // O_NOCTTY keeps a tty from becoming the harness's controlling terminal; O_NONBLOCK leaves all
  // waiting to the poll deadlines.
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return false;
  if (::isatty(fd.Get()) != 0) MakeRaw(fd.Get());
  Adopt(std::move(fd));
  return true;
}

// Buffered input and seen lines are cleared, so nothing read from an earlier descriptor is taken
// as this one's.
void LineChannel::Adopt(UniqueFd fd) {
  fd_ = std::move(fd);
  input_.clear();
  seen_.clear();
}

// All of Send is bounded by kWait; partial writes go on from the rest, EAGAIN waits for POLLOUT,
// and a zero write or other error fails with the earlier bytes already gone.
bool LineChannel::Send(std::string_view bytes) {
  const auto deadline = Clock::now() + kWait;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.Get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!PollUntil(fd_.Get(), POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Keeps the bytes sent by elapsed time t at no more than t times the rate; a zero rate is refused.
bool LineChannel::SendAtRate(std::string_view bytes, uint32_t bytesPerSecond) {
  if (bytesPerSecond == 0) return false;
  const auto start = Clock::now();
  // A UART's FIFO pace, as ReadAtRate's.
  constexpr Millis kTick{5};
  size_t sent = 0;
  for (auto next = start; sent < bytes.size();) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The allowance is counted from the start, not per tick, so rounding never builds up: at 960
    // bytes/s, 12 ms allows 11 bytes in total.
    const size_t allowed = std::min(bytes.size(), static_cast<size_t>(elapsed * bytesPerSecond));
    if (allowed > sent) {
      if (!Send(bytes.substr(sent, allowed - sent))) return false;
      sent = allowed;
    }
    // A writer held up by the load takes up the schedule from now: it
    // sends what the line carried meanwhile in one piece, not in ticks.
    next = std::max(next + kTick, Clock::now());
    std::this_thread::sleep_until(next);
  }
  return true;
}

bool LineChannel::SendLine(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  return Send(text);
}

// CR or LF ends a line, and the empty line between CR and LF is skipped, so "A\r\nB\r\n" gives
// "A", then "B". A partial line stays in input_ when the call times out or the line closes.
std::optional<std::string> LineChannel::ReadLine(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::size_t end = input_.find_first_of("\r\n");
    if (end != std::string::npos) {
      std::string line = input_.substr(0, end);
      input_.erase(0, end + 1);
      if (line.empty()) continue;
      seen_.push_back(line);
      return line;
    }
    if (!fd_.Valid() || !PollUntil(fd_.Get(), POLLIN, deadline)) return std::nullopt;
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n > 0) {
      input_.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return std::nullopt;  // the line closed
    }
  }
}

// Buffered bytes plus the unread count the kernel reports; if FIONREAD fails, only input_ is
// counted.
std::size_t LineChannel::Held() const {
  int waiting = 0;
  if (!fd_.Valid() || ::ioctl(fd_.Get(), FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
  return input_.size() + static_cast<std::size_t>(waiting);
}

// Lines that do not match are dropped here but stay in seen_; a single deadline covers every read.
std::optional<std::string> LineChannel::WaitLine(std::string_view expected, Match match, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (auto line = ReadLine(Millis(RemainingMs(deadline)))) {
    if (LineMatches(*line, expected, match)) return line;
  }
  return std::nullopt;
}

// input_ is taken first, so bytes ReadLine buffered are not lost; a zero duration still drains
// whatever is readable right now.
std::string LineChannel::ReadBytesFor(Millis duration) {
  const auto deadline = Clock::now() + duration;
  std::string bytes;
  bytes.swap(input_);
  while (fd_.Valid() && PollUntil(fd_.Get(), POLLIN, deadline)) {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n > 0) {
      bytes.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;  // the line closed
    }
  }
  return bytes;
}

// Unread bytes above the allowance stay in the kernel, so the writer meets back-pressure as from a
// slow line. At 1000 bytes/s and 50 ms with 40 bytes held, at most 10 more are read.
std::string LineChannel::ReadAtRate(Millis duration, uint32_t bytesPerSecond) {
  const auto start = Clock::now();
  const auto deadline = start + duration;
  // The line's own pace: a look every few milliseconds, as a UART's FIFO.
  constexpr Millis kTick{5};
  std::string bytes;
  bytes.swap(input_);
  while (fd_.Valid() && Clock::now() < deadline) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto allowed = static_cast<size_t>(elapsed * bytesPerSecond);
    if (allowed <= bytes.size()) {
      std::this_thread::sleep_for(kTick);
      continue;
    }
    // The wait is limited to one tick so the allowance is worked out again.
    if (!PollUntil(fd_.Get(), POLLIN, std::min(deadline, Clock::now() + kTick))) continue;
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd_.Get(), buffer.data(), std::min(buffer.size(), allowed - bytes.size()));
    if (n > 0) {
      bytes.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;  // the line closed
    }
  }
  return bytes;
}

// Chunks are stamped with the time of their read, and with the time the reader last woke idle, so
// the arrival of each chunk falls between those two stamps. Bytes already buffered form the first
// chunk with only a read time. Stops when done holds for everything read so far, at the deadline,
// or when the line closes.
std::vector<LineChannel::TimedBytes> LineChannel::ReadTimedUntil(
    const std::function<bool(const std::string& all)>& done, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<TimedBytes> chunks;
  std::string all;
  if (!input_.empty()) {
    all = input_;
    chunks.push_back({Clock::now(), std::move(input_)});
    input_.clear();
  }
  // Short polls, so that the reader's own wakes show how long it could not
  // have seen a gap in what arrives.
  constexpr Millis kWake{5};
  auto awake = Clock::now();
  while (!done(all) && fd_.Valid()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // An idle wake proves nothing had arrived by now, so it becomes the lower bound for the next
    // chunk.
    if (!PollUntil(fd_.Get(), POLLIN, std::min(deadline, now + kWake))) {
      awake = Clock::now();
      continue;
    }
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    const auto at = Clock::now();
    if (n > 0) {
      chunks.push_back({at, std::string(buffer.data(), static_cast<std::size_t>(n)), awake});
      all += chunks.back().bytes;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;  // the line closed
    }
    awake = at;
  }
  return chunks;
}

// shutdown works only on sockets; on any other descriptor it fails, and so does this.
bool LineChannel::StopSending() { return fd_.Valid() && ::shutdown(fd_.Get(), SHUT_WR) == 0; }

// Data that arrives meanwhile is read into input_ for later reads, so the hang-up can be seen;
// true only on POLLHUP, false on time-out, a poll error or no descriptor.
bool LineChannel::WaitHangUp(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (fd_.Valid()) {
    pollfd p{fd_.Get(), POLLIN, 0};
    const int n = ::poll(&p, 1, RemainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if ((p.revents & POLLHUP) != 0) return true;
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (got > 0) input_.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return false;
}

// The lines ReadLine returned since the last Adopt, one per line.
std::string LineChannel::Seen() const {
  std::string text;
  for (const std::string& line : seen_) text += line + "\n";
  return text;
}

// ------------------------------------------------------------------------
PseudoTerminal::~PseudoTerminal() {
  // The link is removed only while it still points at this pty, so a link another terminal has
  // made since is left alone.
  std::error_code ec;
  if (!link_.empty() && fs::read_symlink(link_, ec) == slaveName_) fs::remove(link_, ec);
}

// slave_ keeps the slave open for the object's lifetime, so the master does not read a hang-up
// between the program's opens.
bool PseudoTerminal::Create(const fs::path& link) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  UniqueFd masterFd(master);
  slave_.Reset(slave);
  // Close-on-exec, so programs started by the harness do not inherit either side.
  for (int fd : {master, slave}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  MakeRaw(slave);
  std::array<char, 128> name{};
  // The slave's name is what the link points at and what WatchOpens watches.
  if (::ptsname_r(master, name.data(), name.size()) != 0) return false;
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  // An old link at that path is removed first; otherwise create_symlink would fail.
  fs::remove(link, ec);
  fs::create_symlink(name.data(), link, ec);
  if (ec) return false;
  slaveName_ = name.data();
  link_ = link;
  // The master reaches the channel only once the link exists.
  channel_.Adopt(std::move(masterFd));
  return true;
}

// Watches the slave device for opens; call it before the program starts, or its open goes unseen.
bool PseudoTerminal::WatchOpens() {
  opens_.Reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  return opens_.Valid() && ::inotify_add_watch(opens_.Get(), slaveName_.c_str(), IN_OPEN) >= 0;
}

// Pending events are read before any wait, so an open made before this call counts; any event ends
// the wait.
bool PseudoTerminal::WaitOpened(Millis timeout) {
  if (!opens_.Valid()) return false;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    alignas(inotify_event) std::array<char, 1024> buffer{};
    const ssize_t n = ::read(opens_.Get(), buffer.data(), buffer.size());
    if (n > 0) return true;
    if (!PollUntil(opens_.Get(), POLLIN, deadline)) return false;
  }
}

// ------------------------------------------------------------------------
bool WriteCloseWatch::Watch(const fs::path& file) {
  // IN_CLOSE_WRITE fires when a writer closes the file, so set the watch before the writing
  // begins.
  notify_.Reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  return notify_.Valid() && ::inotify_add_watch(notify_.Get(), file.c_str(), IN_CLOSE_WRITE) >= 0;
}

bool WriteCloseWatch::WaitClosed(Millis timeout) {
  if (!notify_.Valid()) return false;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    alignas(inotify_event) std::array<char, 1024> buffer{};
    const ssize_t n = ::read(notify_.Get(), buffer.data(), buffer.size());
    if (n > 0) return true;
    if (!PollUntil(notify_.Get(), POLLIN, deadline)) return false;
  }
}

// ------------------------------------------------------------------------
std::string WaitUntilAnswering(LineChannel& channel, Process& program, int tries) {
  // The question asked until the port reads, and the one asked once after
  // it: their answers differ, and the second's is a single line.
  constexpr std::string_view kProbe = "$PQRVQ,WARN";
  constexpr std::string_view kProbeAnswer = "$PQRVR,WARN,";
  constexpr std::string_view kFence = "$PQRVQ,RID";
  constexpr std::string_view kFenceAnswer = "$PQRVR,RID,";
  // What came before is no answer to these questions.
  channel.ReadBytesFor(Millis{0});
  bool answered = false;
  // Each round sends the probe and reads for up to 500 ms, so 20 tries wait about 10 s.
  for (int i = 0; i < tries && !answered; ++i) {
    if (!channel.SendLine(kProbe)) return "<the line would not take " + std::string(kProbe) + ">";
    // Any other lines written meanwhile are passed over.
    const auto roundEnd = Clock::now() + Millis{500};
    while (auto line = channel.ReadLine(Millis(RemainingMs(roundEnd)))) {
      if (line->starts_with(kProbeAnswer)) {
        answered = true;
        break;
      }
    }
    // Checked after a round's reads, so a program that ended is not waited on for the other
    // rounds.
    if (!answered && program.Exited()) return "<the program ended before it answered>";
  }
  if (!answered) return "<no answer to " + std::string(kProbe) + " in " + std::to_string(tries) + " rounds>";
  // WaitLine drops every line up to the fence's answer, late probe answers from earlier rounds
  // included, so the next read sees only later lines.
  if (!channel.SendLine(kFence)) return "<the line would not take " + std::string(kFence) + ">";
  if (!channel.WaitLine(kFenceAnswer, Match::kPrefix)) return "<no answer to " + std::string(kFence) + ">";
  return {};
}

// Returns the answer line, or a text in angle brackets naming the failure; the answer is simply
// the next line read after sending.
std::string AskWhenUp(LineChannel& channel, std::string_view line, Process& program, int tries) {
  const std::string failure = WaitUntilAnswering(channel, program, tries);
  if (!failure.empty()) return "<no answer to " + std::string(line) + ": " + failure + ">";
  if (!channel.SendLine(line)) return "<" + std::string(line) + " not sent>";
  return channel.ReadLine().value_or("<no answer to " + std::string(line) + ">");
}

// lstat counts a dangling symlink as present.
bool WaitForPath(const fs::path& path, Millis timeout) {
  return WaitInFolder(path, timeout, [&] { return PathExists(path); });
}

bool WaitForPathGone(const fs::path& path, Millis timeout) {
  return WaitInFolder(path, timeout, [&] { return !PathExists(path); });
}

bool WaitForFileLine(const fs::path& path, std::string_view expected, Match match, Millis timeout) {
  return WaitInFolder(path, timeout, [&] { return FileHasLine(path, expected, match); });
}

bool WaitForFile(const fs::path& path, const std::function<bool(const std::string& text)>& ready,
                 Millis timeout) {
  return WaitInFolder(path, timeout, [&] { return ready(ReadFileText(path)); });
}

// Day files are those whose names are 12 characters ending ".log", joined in name order; with
// none, the trace file under Temp is read instead.
std::string ReadDailyLog(const fs::path& root) {
  const fs::path folder = root / "Storage Disk/GNSS Raw Data";
  std::vector<fs::path> days;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == 12 && name.ends_with(".log")) days.push_back(it->path());
  }
  if (days.empty()) return ReadFileText(root / "Temp/trace.txt");
  std::sort(days.begin(), days.end());
  std::string text;
  for (const fs::path& day : days) text += ReadFileText(day);
  return text;
}

bool WaitForDailyLog(const fs::path& root, const std::function<bool(const std::string& text)>& ready,
                     Millis timeout) {
  // Only the folder of this path matters to WaitInFolder; the file name is not looked for.
  return WaitInFolder(root / "Storage Disk/GNSS Raw Data/day.log", timeout,
                      [&] { return ready(ReadDailyLog(root)); });
}

// Counts lines holding the part, not occurrences: "ab ab\n" gives 1.
size_t CountLinesWith(const std::string& text, std::string_view part) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// Exactly two characters must follow the first '*', and the body is recomputed, so a lowercase
// checksum fails: "$A*41" passes, "$A*4" does not.
bool ChecksumOk(const std::string& line) {
  const size_t star = line.find('*');
  return !line.empty() && line[0] == '$' && star != std::string::npos && star + 3 == line.size() &&
         WithChecksum(line.substr(1, star - 1)) == line;
}

// XOR of the body's bytes in uppercase hex: "AB" is 0x41^0x42, so "$AB*03".
std::string WithChecksum(std::string_view body) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  std::string text = "$";
  text += body;
  text += '*';
  text += kHex[sum >> 4];
  text += kHex[sum & 0x0F];
  return text;
}

// ------------------------------------------------------------------------
std::string BoardSimProgram() { return OSTREL_BOARD_SIM; }
fs::path BoardLinePath(const fs::path& root) { return root / "dev" / "COM4"; }
fs::path BoardLogPath(const fs::path& root) { return root / "run" / "board-sim.log"; }
fs::path BoardPowerPath(const fs::path& root) { return root / "device" / "board-power"; }

// Lines are compared whole after a trailing CR is dropped; a runs of 2 waits for the second
// kRunEnd line.
bool WaitForConfigurationRun(const fs::path& root, size_t runs, Millis timeout) {
  return WaitForFile(BoardLogPath(root), [runs](const std::string& log) {
    size_t ends = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ends += line == kRunEnd ? 1 : 0;
    }
    return ends >= runs;
  }, timeout);
}

bool StartBoardSim(Process& process, const fs::path& root, const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {"--root", root.string()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // A fresh output file per start, so that readiness is this run's.
  fs::path output;
  // Takes the first unused name: board-sim.1.out, then board-sim.2.out, and so on.
  for (int n = 1; output.empty() || PathExists(output); ++n) {
    output = root / "run" / ("board-sim." + std::to_string(n) + ".out");
  }
  if (!process.Start(BoardSimProgram(), args, output)) return false;
  // The simulator says so once its line is linked and its watches are set; an
  // early end closes the output file, which ends the wait too.
  constexpr std::string_view kReady = "gnss-board-sim: board on ";
  // The wait's result is not used: readiness is checked again below, so an early end or a time-out
  // both come out false.
  WaitInFolder(
      output, kWait, [&] { return FileHasLine(output, kReady, Match::kPrefix) || process.Exited(); },
      process.EndFd());
  return process.Running() && FileHasLine(output, kReady, Match::kPrefix);
}

// The folder is created first; the file holds "1\n" or "0\n".
bool SetBoardPower(const fs::path& root, bool on) {
  std::error_code ec;
  fs::create_directories(BoardPowerPath(root).parent_path(), ec);
  return WriteFileText(BoardPowerPath(root), on ? "1\n" : "0\n");
}

bool StartReceiver(Process& tq5, const std::string& program, const std::vector<std::string>& args,
                   const fs::path& output, Network network) {
  // The network choice must be set before Start for it to apply to this start.
  tq5.SetOwnNetwork(network == Network::kOwn);
  return tq5.Start(program, args, output);
}

// Binding port 0 on loopback makes the kernel choose a port, which getsockname reads back; the
// socket closes on return.
uint16_t FreeTcpPort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  socklen_t length = sizeof sa;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&sa), &length);
  return ntohs(sa.sin_port);
}

// Up to 200 tries 100 ms apart, about 20 s, stopped early once the program exits; a new socket
// each try, and an invalid UniqueFd on failure.
UniqueFd ConnectWhenUp(uint16_t port, Process& program) {
  for (int tries = 0; tries < 200 && !program.Exited(); ++tries) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return UniqueFd();
}

std::optional<std::string> FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  // Without PATH, /usr/bin and /bin are searched in that order; the first executable match is
  // returned.
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return std::nullopt;
}

size_t CountNewlines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Matches do not overlap: "aaa" holds "aa" once.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace harness
