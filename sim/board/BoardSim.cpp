#include "sim/board/BoardSim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPowerFileName = "board-power";
constexpr std::size_t kMaxPendingOutput = 64 * 1024;  // unread answers kept for the line
constexpr std::size_t kReadChunk = 4096;

// A file descriptor closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

void Note(const char* what, const std::string& detail = {}) {
  std::printf("gnss-board-sim: %s%s\n", what, detail.c_str());
}

void Error(const char* what, const std::string& detail = {}, int err = 0) {
  std::fprintf(stderr, "gnss-board-sim: %s%s%s%s\n", what, detail.c_str(), err != 0 ? ": " : "",
               err != 0 ? std::strerror(err) : "");
}

// The line as the log keeps it: printable ASCII as it is, other bytes \xHH.
std::string LogText(std::string_view line) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(line.size() + 1);
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    }
  }
  text += '\n';
  return text;
}

// Whether the board power file says "1" (see the contract in BoardSim.h).
bool ReadBoardPower(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return false;
  std::array<char, 64> buffer{};
  const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
  if (n <= 0) return false;
  std::string_view text(buffer.data(), static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (text == "1") return true;
  if (text != "0" && !text.empty()) Error("board power file holds neither 1 nor 0: board off");
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string ReadLinkTarget(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.string();
}

class BoardSim {
 public:
  explicit BoardSim(const BoardSimOptions& options)
      : root_(options.root),
        link_(root_ / "dev" / "COM4"),
        deviceDir_(root_ / "device"),
        powerFile_(deviceDir_ / kPowerFileName),
        responder_(options.mode) {}

  int Run() {
    if (!Start()) {
      Stop();
      return 1;
    }
    const bool clean = Loop();
    Stop();
    return clean ? 0 : 1;
  }

 private:
  bool Start();
  bool Lock();
  bool OpenTerminal();
  bool InstallLink();
  bool Loop();
  void Stop();

  bool HandleSignals();  // false once an end is asked for
  void HandlePowerEvents();
  bool HandleInput();  // false on a failure of the line
  void ApplyPower(bool wrote);
  void Send();

  fs::path root_;
  fs::path link_;
  fs::path deviceDir_;
  fs::path powerFile_;
  BoardResponder responder_;
  LineAssembler lines_;

  Fd lock_;
  Fd signals_;
  Fd inotify_;
  Fd master_;
  Fd slave_;  // kept open so that the line stays up while no one else has it
  Fd log_;
  std::string slaveName_;
  bool linked_ = false;
  bool stop_ = false;

  std::string answer_;   // answer of the line in hand
  std::string pending_;  // answers not yet taken by the line
  uint64_t dropped_ = 0;
};

bool BoardSim::Start() {
  std::error_code ec;
  for (const fs::path& dir : {root_ / "dev", deviceDir_, root_ / "run"}) {
    fs::create_directories(dir, ec);
    if (ec) {
      Error("cannot create ", dir.string() + ": " + ec.message());
      return false;
    }
  }
  if (!Lock()) return false;

  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    Error("cannot block signals", {}, errno);
    return false;
  }
  signals_.Reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  inotify_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!signals_.Valid() || !inotify_.Valid()) {
    Error("cannot create the event descriptors", {}, errno);
    return false;
  }
  if (::inotify_add_watch(inotify_.Get(), deviceDir_.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    Error("cannot watch ", deviceDir_.string(), errno);
    return false;
  }

  const fs::path logPath = root_ / "run" / "board-sim.log";
  log_.Reset(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!log_.Valid()) {
    Error("cannot open ", logPath.string(), errno);
    return false;
  }
  if (!OpenTerminal() || !InstallLink()) return false;

  Note("board on ", link_.string() + " -> " + slaveName_);
  if (ReadBoardPower(powerFile_)) ApplyPower(true);
  return true;
}

// One simulator per root: the lock is held for the life of the process. The
// lock file also records the link made, so that a later run knows its own.
bool BoardSim::Lock() {
  const fs::path path = root_ / "run" / "board-sim.lock";
  lock_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!lock_.Valid()) {
    Error("cannot open ", path.string(), errno);
    return false;
  }
  if (::flock(lock_.Get(), LOCK_EX | LOCK_NB) != 0) {
    Error("another board simulator runs on ", root_.string(), errno == EWOULDBLOCK ? 0 : errno);
    lock_.Reset();
    return false;
  }
  return true;
}

bool BoardSim::OpenTerminal() {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    Error("cannot open a pseudo-terminal", {}, errno);
    return false;
  }
  master_.Reset(master);
  slave_.Reset(slave);
  // Raw line: no echo (the board would read its own answers back), no line
  // editing, no CR LF translation.
  termios tio{};
  if (::tcgetattr(slave, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  for (int fd : {master, slave}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::array<char, 128> name{};
  if (::ptsname_r(master, name.data(), name.size()) != 0) {
    Error("cannot name the pseudo-terminal", {}, errno);
    return false;
  }
  slaveName_ = name.data();
  return true;
}

bool BoardSim::InstallLink() {
  // The link that an earlier simulator on this root recorded as its own.
  std::string recorded;
  {
    std::array<char, 512> buffer{};
    const ssize_t n = ::pread(lock_.Get(), buffer.data(), buffer.size() - 1, 0);
    std::string_view text(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t at = text.find("link=");
    if (at != std::string_view::npos) {
      text.remove_prefix(at + 5);
      recorded = std::string(text.substr(0, text.find('\n')));
    }
  }
  struct stat st {};
  if (::lstat(link_.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode) || recorded.empty() || ReadLinkTarget(link_) != recorded) {
      Error(link_.string().c_str(), " exists and is not the simulator's own link: left alone");
      return false;
    }
  } else if (errno != ENOENT) {
    Error("cannot look at ", link_.string(), errno);
    return false;
  }

  // Record first, so that a link left by a crash is known as ours next time.
  const std::string record = "pid=" + std::to_string(::getpid()) + "\nlink=" + slaveName_ + "\n";
  if (::ftruncate(lock_.Get(), 0) != 0 || ::pwrite(lock_.Get(), record.data(), record.size(), 0) < 0) {
    Error("cannot write the lock record", {}, errno);
    return false;
  }
  const fs::path temporary = root_ / "dev" / ".COM4.board-sim";
  ::unlink(temporary.c_str());
  if (::symlink(slaveName_.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), link_.c_str()) != 0) {
    Error("cannot link ", link_.string(), errno);
    ::unlink(temporary.c_str());
    return false;
  }
  linked_ = true;
  return true;
}

bool BoardSim::Loop() {
  while (!stop_) {
    std::array<pollfd, 3> fds{{
        {signals_.Get(), POLLIN, 0},
        {inotify_.Get(), POLLIN, 0},
        {master_.Get(), static_cast<short>(pending_.empty() ? POLLIN : POLLIN | POLLOUT), 0},
    }};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      Error("poll failed", {}, errno);
      return false;
    }
    // Controls first: a signal or power change made before a line was
    // written takes effect before the line is answered.
    if (!HandleSignals()) break;
    HandlePowerEvents();
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !HandleInput()) return false;
    if (!pending_.empty()) Send();
  }
  return true;
}

bool BoardSim::HandleSignals() {
  signalfd_siginfo info{};
  while (::read(signals_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    switch (info.ssi_signo) {
      case SIGUSR1:
        responder_.SetSilent(true);
        Note("silent");
        break;
      case SIGUSR2:
        responder_.SetSilent(false);
        Note("answering");
        break;
      default:
        stop_ = true;
        break;
    }
  }
  return !stop_;
}

void BoardSim::HandlePowerEvents() {
  alignas(inotify_event) std::array<char, 4096> buffer{};
  bool touched = false;
  bool wrote = false;
  for (;;) {
    const ssize_t n = ::read(inotify_.Get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const bool self = (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) != 0;
      if (!self && (event->len == 0 || kPowerFileName != event->name)) continue;
      touched = true;
      if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_Q_OVERFLOW)) != 0) wrote = true;
    }
  }
  if (touched) ApplyPower(wrote);
}

// Follows the power file after it changed; `wrote` when it was written.
void BoardSim::ApplyPower(bool wrote) {
  const bool on = ReadBoardPower(powerFile_);
  if (on && (wrote || !responder_.Powered())) {
    responder_.PowerOn(pending_);
    Note("board powered on");
  } else if (!on && responder_.Powered()) {
    responder_.PowerOff();
    Note("board powered off");
  }
}

bool BoardSim::HandleInput() {
  std::array<char, kReadChunk> buffer{};
  for (;;) {
    const ssize_t n = ::read(master_.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) {
      Error("the board's line failed", {}, n < 0 ? errno : 0);
      return false;
    }
    lines_.Feed(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)));
    while (auto line = lines_.Next()) {
      if (!HandleSignals()) return true;
      HandlePowerEvents();
      std::string text = LogText(line->text);
      if (line->overlong) text.insert(text.size() - 1, "...");
      if (!WriteAll(log_.Get(), text)) Error("cannot write the log", {}, errno);
      if (line->overlong) continue;
      answer_.clear();
      responder_.OnLine(line->text, answer_);
      if (pending_.size() + answer_.size() > kMaxPendingOutput) {
        if (dropped_++ == 0) Error("no one reads the board's line: answers dropped");
        continue;
      }
      pending_ += answer_;
    }
    Send();
  }
}

void BoardSim::Send() {
  while (!pending_.empty()) {
    const ssize_t n = ::write(master_.Get(), pending_.data(), pending_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) Error("cannot write to the board's line", {}, errno);
      return;
    }
    pending_.erase(0, static_cast<std::size_t>(n));
  }
}

void BoardSim::Stop() {
  if (linked_ && ReadLinkTarget(link_) == slaveName_) ::unlink(link_.c_str());
  if (lock_.Valid() && ::ftruncate(lock_.Get(), 0) != 0) Error("cannot clear the lock record", {}, errno);
}

}  // namespace

BoardSimArgs ParseBoardSimArgs(int argc, const char* const* argv, BoardSimOptions& options,
                               std::string& message) {
  bool silent = false;
  bool nak = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return BoardSimArgs::kHelp;
    if (arg == "--silent") {
      silent = true;
    } else if (arg == "--nak") {
      nak = true;
    } else if (arg == "--root" || arg.starts_with("--root=")) {
      if (arg == "--root") {
        if (i + 1 >= argc) {
          message = "--root needs a folder";
          return BoardSimArgs::kError;
        }
        options.root = argv[++i];
      } else {
        options.root = std::string(arg.substr(7));
      }
      if (options.root.empty()) {
        message = "--root needs a folder";
        return BoardSimArgs::kError;
      }
    } else {
      message = "unknown argument: " + std::string(arg);
      return BoardSimArgs::kError;
    }
  }
  if (silent && nak) {
    message = "--silent and --nak exclude each other";
    return BoardSimArgs::kError;
  }
  options.mode = silent ? BoardAnswerMode::kSilent : nak ? BoardAnswerMode::kNak : BoardAnswerMode::kNormal;
  return BoardSimArgs::kRun;
}

int RunBoardSim(const BoardSimOptions& options) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  BoardSim board(options);
  return board.Run();
}

}  // namespace sim
