#include "sim/board/BoardSim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <deque>
#include <memory>
#include <string_view>
#include <time.h>

#include "platform/Clock.h"
#include "sim/board/BoardClock.h"
#include "sim/board/BoardCorrections.h"
#include "sim/board/BoardDataOutput.h"
#include "sim/board/BoardTranscript.h"
#include "sim/loader/LoaderEngine.h"
#include "sim/scenario/Rinex.h"
#include "sim/scenario/Scenario.h"

#ifndef OSTREL_SIM_TESTDATA
#define OSTREL_SIM_TESTDATA ""
#endif

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPowerFileName = "board-power";
constexpr std::size_t kMaxPendingOutput = 64 * 1024;  // unread answers kept for the line
// A board powered on with its line held by a receiver announces itself this
// long after; one whose line nobody holds waits for the receiver to open it,
// and announces itself this long after the open, once the receiver has set
// the line up (which drops what waited on it).
constexpr int64_t kBootMs = 100;
constexpr int64_t kLineSetUpMs = 500;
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

// A note on a terminal that a program in the foreground shares (Kavlo's
// progress bar, redrawn in place) starts a line of its own: the line under
// way is cleared, and the bar's next draw comes on the line after the note.
void Note(const char* what, const std::string& detail = {}) {
  static const bool terminal = ::isatty(1) != 0;
  std::printf("%sgnss-board-sim: %s%s\n", terminal ? "\r\x1b[K" : "", what, detail.c_str());
}

void Error(const char* what, const std::string& detail = {}, int err = 0) {
  std::fprintf(stderr, "gnss-board-sim: %s%s%s%s\n", what, detail.c_str(), err != 0 ? ": " : "",
               err != 0 ? std::strerror(err) : "");
}

// The loader's tick while it runs.
constexpr long kLoaderTickNs = 100000000;

// Nanoseconds on the host's monotonic clock.
int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t seconds = now.tv_sec;
  return seconds * 1000000000 + now.tv_nsec;
}

// Arms a monotonic timerfd at an absolute time (ns), or disarms it with -1.
void ArmTimer(int fd, int64_t atNs) {
  itimerspec spec{};
  if (atNs >= 0) {
    atNs = std::max<int64_t>(atNs, 1);
    spec.it_value.tv_sec = atNs / 1000000000;
    spec.it_value.tv_nsec = atNs % 1000000000;
  }
  ::timerfd_settime(fd, atNs >= 0 ? TFD_TIMER_ABSTIME : 0, &spec, nullptr);
}

void DrainTimer(int fd) {
  uint64_t expirations = 0;
  while (::read(fd, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations)) {
  }
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::array<char, 4096> buffer{};
  text.clear();
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) text.append(buffer.data(), n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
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

bool WriteFully(int fd, std::string_view bytes) {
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
      : options_(options),
        root_(options.root),
        link_(root_ / "dev" / "COM4"),
        deviceDir_(root_ / "device"),
        runDir_(root_ / "run"),
        powerFile_(deviceDir_ / kPowerFileName),
        responder_(options.mode),
        loader_((runDir_ / "board-flash.bin").string(), {}),
        startNs_(MonotonicNs()),
        sorter_([this](std::string_view text) { lines_.Feed(std::span<const char>(text.data(), text.size())); },
                [this](const CorrectionFrame& f) { corrections_.Add(f, (MonotonicNs() - startNs_) / 1000000); }) {}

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
  // An answer held back by the script.
  struct LateAnswer {
    int64_t dueNs;
    std::string bytes;
    bool boot = false;  // a power-on's start sentence
  };

  bool Start();
  bool LoadScript();
  bool LoadScenario();
  bool Lock();
  bool OpenTerminal();
  bool InstallLink();
  bool Loop();
  void Stop();

  bool HandleSignals();  // false once an end is asked for
  void HandlePowerEvents();
  bool HandleInput();  // false on a failure of the line
  void ApplyPower(bool wrote);
  void Boot(std::string start);
  void Later(std::string bytes, int64_t delayMs, bool boot);
  void InOrderLater(std::string bytes, int64_t delayMs);
  void DropBoot();
  bool Queue(std::string_view bytes);  // false when nothing was queued
  void Send();
  void HandleLateAnswers();
  void HandleEpoch();
  void RecordSentEpoch(const CGNSSTime& time);
  void ArmEpochTimer();
  void ApplyLineSpeed();
  void Record(TranscriptKind kind, std::string_view text);
  void WriteSettings();
  bool Sending() const {
    return responder_.Powered() && !responder_.Asleep() && !responder_.Silent() && !loader_.InLoader();
  }
  // A board outputs its data only once it has booted: after its start sentence.
  bool SendingData() const { return data_ != nullptr && Sending() && !booting_; }
  // The firmware's loaders: entered on "$PQRVS,PFL,UPL", left by a restart.
  void EnterLoader();
  // A firmware that starts (power-on, loader entered or left) has an empty
  // line buffer: nothing received before reaches what it reads next.
  void RestartLine();
  void LoaderOutput(const std::string& bytes);

  BoardSimOptions options_;
  fs::path root_;
  fs::path link_;
  fs::path deviceDir_;
  fs::path runDir_;
  fs::path powerFile_;
  BoardResponder responder_;
  LineAssembler lines_;
  loadersim::LoaderEngine loader_;
  std::unique_ptr<Scenario> scenario_;
  std::unique_ptr<BoardDataOutput> data_;
  std::vector<OutputFault> outputFaults_;  // the script's, for the data output
  int64_t startNs_;
  CorrectionSorter sorter_;       // sentences to lines_, corrections to corrections_
  CorrectionFiles corrections_;
  bool lineRestart_ = false;  // powered on since the last read: RestartLine before the next

  Fd lock_;
  Fd signals_;
  Fd inotify_;
  Fd master_;
  Fd slave_;  // kept open so that the line stays up while no one else has it
  Fd log_;
  Fd transcript_;
  Fd epochs_;  // board-sim.epochs
  Fd lateTimer_;
  Fd epochTimer_;
  Fd loaderTimer_;  // the loader's ticks while it runs
  std::string slaveName_;
  int lineWatch_ = -1;     // the watch of the line's far end, which the receiver opens
  int lineHolders_ = 0;    // the line's opens by others less their closes
  std::string heldStart_;  // a power-on's start sentence, waiting for the line to be opened
  bool booting_ = false;   // powered on and its start sentence not yet said: no data output
  bool linked_ = false;
  bool stop_ = false;

  std::string answer_;   // answer of the line in hand
  std::string pending_;  // answers not yet taken by the line
  std::deque<LateAnswer> late_;  // by due time
  uint64_t settingsWritten_ = 0;
  uint64_t dropped_ = 0;
  // The (sub-)epoch the epoch timer is armed for and the last one played, as
  // the board's UTC ms just after its start (-1: none).
  int64_t epochDueMs_ = -1;
  int64_t epochPlayedMs_ = -1;
};

bool BoardSim::Start() {
  std::error_code ec;
  for (const fs::path& dir : {root_ / "dev", deviceDir_, runDir_}) {
    fs::create_directories(dir, ec);
    if (ec) {
      Error("cannot create ", dir.string() + ": " + ec.message());
      return false;
    }
  }
  if (!Lock() || !LoadScript() || !LoadScenario()) return false;

  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    Error("cannot block signals", {}, errno);
    return false;
  }
  signals_.Reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  inotify_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  lateTimer_.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  epochTimer_.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  loaderTimer_.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!signals_.Valid() || !inotify_.Valid() || !lateTimer_.Valid() || !epochTimer_.Valid()) {
    Error("cannot create the event descriptors", {}, errno);
    return false;
  }
  if (::inotify_add_watch(inotify_.Get(), deviceDir_.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    Error("cannot watch ", deviceDir_.string(), errno);
    return false;
  }

  const fs::path logPath = runDir_ / "board-sim.log";
  log_.Reset(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
  const fs::path transcriptPath = runDir_ / "board-sim.transcript";
  transcript_.Reset(::open(transcriptPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
  const fs::path epochsPath = runDir_ / "board-sim.epochs";
  epochs_.Reset(::open(epochsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!log_.Valid() || !transcript_.Valid() || !epochs_.Valid()) {
    Error("cannot open ", (!log_.Valid() ? logPath : !transcript_.Valid() ? transcriptPath : epochsPath).string(),
          errno);
    return false;
  }
  if (!corrections_.Open(runDir_.string())) {
    Error("cannot open the correction files in ", runDir_.string(), errno);
    return false;
  }
  SetCorrectionStatusSource([this] { return corrections_.Status((MonotonicNs() - startNs_) / 1000000); });
  WriteSettings();
  if (!OpenTerminal() || !InstallLink()) return false;
  // Opens and closes of the line's far end by others (the simulator's own
  // end is open already). Without the watch the line counts as held.
  lineWatch_ = ::inotify_add_watch(inotify_.Get(), slaveName_.c_str(), IN_OPEN | IN_CLOSE);
  if (lineWatch_ < 0) Error("cannot watch ", slaveName_, errno);

  // The power state in the file first, then the note that tells a waiting
  // test the board is ready: a power change written after the note arrives
  // as a change, never also as the state found at the start.
  if (ReadBoardPower(powerFile_)) ApplyPower(true);
  Note("board on ", link_.string() + " -> " + slaveName_);
  return true;
}

bool BoardSim::LoadScript() {
  if (options_.script.empty()) return true;
  std::string text;
  std::vector<ScriptRule> rules;
  std::string error;
  if (!ReadWholeFile(options_.script, text)) {
    Error("cannot read the script ", options_.script, errno);
    return false;
  }
  loadersim::LoaderFaults faults;
  std::vector<OutputFault> outputFaults;
  if (!ParseBoardScript(text, rules, error, &faults, &outputFaults)) {
    Error("script ", options_.script + ", " + error);
    return false;
  }
  if (faults.hangUpAfterSflStart) {
    Error("script ", options_.script + ": the board's line cannot be dropped (hang-up-after-sfl-start)");
    return false;
  }
  loader_.SetFaults(faults);
  outputFaults_ = std::move(outputFaults);
  if (data_ != nullptr) data_->SetFaults(outputFaults_);
  Note("script: ", std::to_string(rules.size()) + " rules from " + options_.script);
  responder_.SetScript(std::move(rules));
  return true;
}

// The scenario plays at its own time of week in the present GPS week: the
// file's week is read first, then the scenario is built moved by the weeks
// between. With the recording-time option it plays at its own time instead,
// the board's clock moved to the first epoch.
bool BoardSim::LoadScenario() {
  if (!options_.replay) return true;
  std::string obs = options_.observation;
  std::string nav = options_.navigation;
  if (obs.empty()) {
    obs = DefaultScenarioObservation();
    nav = DefaultScenarioNavigation();
    // A board without its recording never gets a fix: the receiver would
    // power-cycle it for as long as it runs. Say so and do not start.
    std::error_code ec;
    if (!fs::exists(obs, ec) || !fs::exists(nav, ec)) {
      Error("no data to replay at ", obs + " (or " + nav + "): set " + kDataEnvironment +
                                         " to the folder of the captures, give --scenario OBS NAV, or --no-scenario");
      return false;
    }
  }
  std::string obsText;
  std::string navText;
  RinexResult result = LoadTextFile(obs, obsText);
  if (result.ok) result = LoadTextFile(nav, navText);
  ScenarioOptions scenarioOptions;
  if (result.ok) {
    Scenario probe;
    result = probe.LoadText(obsText, navText);
    if (result.ok && probe.EpochCount() > 0 && options_.recordingTime) {
      // The board's clock starts at the recording's first epoch.
      const EpochRecord& first = probe.FileEpoch(0);
      constexpr int64_t kGpsStartUtcS = 315964800;  // 1980-01-06 in Unix seconds
      const auto firstUtcMs = static_cast<int64_t>(
          std::llround((static_cast<double>(kGpsStartUtcS) + first.fileTime.ToSeconds() - first.leapSeconds) * 1000.0));
      SetBoardClockOffsetMs(firstUtcMs - platform::UtcNowMs() + options_.clockAheadS * 1000);
    } else if (result.ok && probe.EpochCount() > 0) {
      scenarioOptions.anchorWeeks =
          GpsTimeFromUtcMs(platform::UtcNowMs()).m_week - probe.FileEpoch(0).fileTime.m_week;
    }
  }
  if (result.ok) {
    scenario_ = std::make_unique<Scenario>(scenarioOptions);
    result = scenario_->LoadText(obsText, navText);
  }
  if (!result.ok || scenario_->EpochCount() == 0) {
    Error("cannot replay the scenario: ", result.ok ? obs + ": no epochs" : result.Describe());
    scenario_.reset();
    return false;
  }
  data_ = std::make_unique<BoardDataOutput>(*scenario_);
  data_->SetFaults(outputFaults_);
  responder_.SetOutputs(data_.get());
  Note("scenario: ", std::to_string(scenario_->EpochCount()) + " epochs from " + obs);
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
    std::array<pollfd, 6> fds{{
        {signals_.Get(), POLLIN, 0},
        {inotify_.Get(), POLLIN, 0},
        {master_.Get(), static_cast<short>(pending_.empty() ? POLLIN : POLLIN | POLLOUT), 0},
        {lateTimer_.Get(), POLLIN, 0},
        {epochTimer_.Get(), POLLIN, 0},
        {loaderTimer_.Get(), POLLIN, 0},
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
    if ((fds[3].revents & POLLIN) != 0) HandleLateAnswers();
    if ((fds[4].revents & POLLIN) != 0) HandleEpoch();
    if ((fds[5].revents & POLLIN) != 0) {
      DrainTimer(loaderTimer_.Get());
      std::string out;
      loader_.Tick(out);
      LoaderOutput(out);
    }
    if (responder_.SettingsVersion() != settingsWritten_) WriteSettings();
    ArmEpochTimer();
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
      if (lineWatch_ >= 0 && event->wd == lineWatch_) {
        if ((event->mask & IN_OPEN) != 0) {
          ++lineHolders_;
          if (!heldStart_.empty()) {
            Later(std::move(heldStart_), kLineSetUpMs, true);
            heldStart_.clear();
          }
        }
        if ((event->mask & IN_CLOSE) != 0 && lineHolders_ > 0) --lineHolders_;
        continue;
      }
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
    late_.clear();  // a restarted board has forgotten what it was about to say
    if (loader_.InLoader()) {  // a restart leaves a load cut short: the firmware runs
      loader_.PowerLost();
      ArmTimer(loaderTimer_.Get(), -1);
    }
    std::string start;
    responder_.PowerOn(start);
    Boot(std::move(start));
    lineRestart_ = true;  // not at once: a line being answered stays whole
    Record(TranscriptKind::kPower, "on");
    Note("board powered on");
  } else if (!on && responder_.Powered()) {
    late_.clear();
    heldStart_.clear();
    booting_ = false;
    responder_.PowerOff();
    if (loader_.InLoader()) {  // a load cut short: the firmware runs at the next power-on
      loader_.PowerLost();
      ArmTimer(loaderTimer_.Get(), -1);
    }
    Record(TranscriptKind::kPower, "off");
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
    if (loader_.InLoader()) {
      std::string out;
      loader_.Receive(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<std::size_t>(n), out);
      LoaderOutput(out);
      Send();
      continue;
    }
    if (lineRestart_) RestartLine();
    sorter_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    while (auto line = lines_.Next()) {
      if (!HandleSignals()) return true;
      HandlePowerEvents();
      std::string text = EscapeLine(line->text);
      if (line->overlong) text += "...";
      if (line->cut) text += " (cut)";
      Record(TranscriptKind::kReceived, text);
      text += '\n';
      if (!WriteFully(log_.Get(), text)) Error("cannot write the log", {}, errno);
      if (line->overlong || line->cut) continue;
      if (responder_.Powered() && line->text.starts_with("$PQRVS,PFL,UPL")) {
        EnterLoader();
        break;  // what follows on the line is the loader's
      }
      answer_.clear();
      const uint32_t delayMs = responder_.OnLine(line->text, answer_);
      // A reset while the board boots: its own start sentence is the one said.
      if (answer_.find(kBoardStartSentence) != std::string::npos) DropBoot();
      if (options_.latencyMs != 0) {
        // A board that takes its time, answering in order.
        if (!answer_.empty()) InOrderLater(answer_, options_.latencyMs + delayMs);
      } else if (delayMs == 0) {
        Queue(answer_);
      } else if (!answer_.empty()) {
        Later(answer_, delayMs, false);
      }
      // The new speed follows the acknowledgement.
      Send();
      ApplyLineSpeed();
    }
    Send();
  }
}

void BoardSim::RestartLine() {
  sorter_.Reset();
  lines_ = LineAssembler();
  lineRestart_ = false;
}

void BoardSim::EnterLoader() {
  RestartLine();
  late_.clear();
  loader_.EnterLoader();
  Note("firmware loader entered");
  itimerspec spec{};
  spec.it_value.tv_nsec = kLoaderTickNs;
  spec.it_interval.tv_nsec = kLoaderTickNs;
  ::timerfd_settime(loaderTimer_.Get(), 0, &spec, nullptr);
}

void BoardSim::LoaderOutput(const std::string& bytes) {
  Queue(bytes);
  if (!loader_.InLoader()) ArmTimer(loaderTimer_.Get(), -1);
  if (loader_.TakeRestart()) {
    // The new firmware starts as at power-on.
    RestartLine();
    std::string start;
    responder_.PowerOn(start);
    Queue(start);
    Note("firmware loaded: restarted");
  }
}

bool BoardSim::Queue(std::string_view bytes) {
  if (bytes.empty()) return false;
  if (pending_.size() + bytes.size() > kMaxPendingOutput) {
    if (dropped_++ == 0) Error("no one reads the board's line: output dropped");
    return false;
  }
  pending_ += bytes;
  // In the transcript before the line carries it: what a receiver sends in
  // answer comes after it there.
  if (bytes.find(kBoardStartSentence) != std::string_view::npos) {
    Record(TranscriptKind::kSaid, EscapeLine(kBoardStartSentence.substr(0, kBoardStartSentence.size() - 2)));
  }
  // A garbled one is no start to a receiver: only noted.
  if (bytes.find(kBoardBadStartSentence) != std::string_view::npos) Note("start sentence said with a wrong checksum");
  return true;
}

// A powered-on board's start sentence: said after its boot when a receiver
// holds the line, else kept until one opens it.
void BoardSim::Boot(std::string start) {
  heldStart_.clear();
  booting_ = false;
  if (start.empty()) return;
  if (lineWatch_ >= 0 && lineHolders_ == 0) {
    heldStart_ = std::move(start);
    return;
  }
  booting_ = true;
  Later(std::move(start), kBootMs, true);
}

void BoardSim::Later(std::string bytes, int64_t delayMs, bool boot) {
  const int64_t due = MonotonicNs() + delayMs * 1000000;
  const auto at = std::upper_bound(late_.begin(), late_.end(), due,
                                   [](int64_t t, const LateAnswer& a) { return t < a.dueNs; });
  late_.insert(at, LateAnswer{due, std::move(bytes), boot});
  ArmTimer(lateTimer_.Get(), late_.front().dueNs);
}

// After every answer already waiting, whatever its delay.
void BoardSim::InOrderLater(std::string bytes, int64_t delayMs) {
  int64_t due = MonotonicNs() + delayMs * 1000000;
  for (const LateAnswer& waiting : late_) {
    if (!waiting.boot) due = std::max(due, waiting.dueNs);
  }
  Later(std::move(bytes), (due - MonotonicNs() + 999999) / 1000000, false);
}

void BoardSim::DropBoot() {
  heldStart_.clear();
  booting_ = false;
  std::erase_if(late_, [](const LateAnswer& a) { return a.boot; });
}

void BoardSim::HandleLateAnswers() {
  DrainTimer(lateTimer_.Get());
  const int64_t now = MonotonicNs();
  while (!late_.empty() && late_.front().dueNs <= now) {
    if (Sending()) Queue(late_.front().bytes);
    if (late_.front().boot) booting_ = false;
    late_.pop_front();
  }
  ArmTimer(lateTimer_.Get(), late_.empty() ? -1 : late_.front().dueNs);
}

// Plays the epoch the timer was armed for, also when the wake comes late: a
// board sends every epoch, on its own time.
void BoardSim::HandleEpoch() {
  DrainTimer(epochTimer_.Get());
  if (!SendingData()) return;
  const int64_t at = epochDueMs_ >= 0 ? epochDueMs_ : BoardUtcNowMs();
  std::string out;
  const bool rawEpoch = data_->Produce(GpsTimeFromUtcMs(at), out);
  epochPlayedMs_ = at;
  if (Queue(out) && rawEpoch) RecordSentEpoch(data_->RawEpochTime());
}

// One line per epoch of the raw outputs put on the line: "<week> <seconds of
// week, ms>".
void BoardSim::RecordSentEpoch(const CGNSSTime& time) {
  char line[48];
  const int n = std::snprintf(line, sizeof line, "%d %.3f\n", static_cast<int>(time.m_week), time.m_seconds);
  if (n <= 0 || !WriteFully(epochs_.Get(), std::string_view(line, static_cast<std::size_t>(n)))) {
    Error("cannot write the sent epochs", {}, errno);
  }
}

// The epoch timer runs while an output is on and the board sends; it fires
// just after the next epoch starts. After a late wake the epochs missed since
// the last one played follow at once, one a wake, in order; after a longer
// pause (outputs off, the board asleep, the clock set) the board goes on from
// now.
void BoardSim::ArmEpochTimer() {
  if (!SendingData() || !data_->AnyOutputOn()) {
    ArmTimer(epochTimer_.Get(), -1);
    epochDueMs_ = -1;
    return;
  }
  constexpr double kAfterStart = 0.002;  // s, so that the epoch has begun on the UTC clock too
  constexpr int64_t kCatchUpMs = 2000;
  const int64_t now = BoardUtcNowMs();
  const bool catchUp = epochPlayedMs_ >= 0 && now >= epochPlayedMs_ && now - epochPlayedMs_ < kCatchUpMs;
  const int64_t from = catchUp ? epochPlayedMs_ : now;
  const double wait = data_->SecondsToNextEpoch(GpsTimeFromUtcMs(from)) + kAfterStart;
  epochDueMs_ = from + std::llround(wait * 1000.0);
  ArmTimer(epochTimer_.Get(), MonotonicNs() + (epochDueMs_ - now) * 1000000);
}

void BoardSim::ApplyLineSpeed() {
  const auto baud = responder_.TakeLineSpeed();
  if (!baud) return;
  // A pseudo-terminal takes the setting and ignores it.
  termios tio{};
  bool set = false;
  if (::tcgetattr(slave_.Get(), &tio) == 0) {
    speed_t speed = B115200;
    switch (*baud) {
      case 9600: speed = B9600; break;
      case 19200: speed = B19200; break;
      case 38400: speed = B38400; break;
      case 57600: speed = B57600; break;
      case 230400: speed = B230400; break;
      case 460800: speed = B460800; break;
      case 921600: speed = B921600; break;
      case 2500000: speed = B2500000; break;
      default: break;
    }
    set = ::cfsetspeed(&tio, speed) == 0 && ::tcsetattr(slave_.Get(), TCSADRAIN, &tio) == 0;
  }
  Note("line speed ", std::to_string(*baud) + (set ? " baud (no effect on a pseudo-terminal)" : " baud (not set)"));
}

void BoardSim::Record(TranscriptKind kind, std::string_view text) {
  const int64_t ms = (MonotonicNs() - startNs_) / 1000000;
  if (!WriteFully(transcript_.Get(), TranscriptLine(ms, kind, text))) Error("cannot write the transcript", {}, errno);
}

// Replaces the settings file whole: written aside, then renamed over it.
void BoardSim::WriteSettings() {
  settingsWritten_ = responder_.SettingsVersion();
  std::string text;
  for (const auto& [key, sentence] : responder_.Settings()) {
    text += key;
    text += ' ';
    text += EscapeLine(sentence);
    text += '\n';
  }
  const fs::path path = runDir_ / "board-sim.settings";
  const fs::path aside = runDir_ / ".board-sim.settings.new";
  Fd fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.Valid() || !WriteFully(fd.Get(), text) || ::rename(aside.c_str(), path.c_str()) != 0) {
    Error("cannot write ", path.string(), errno);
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
  SetCorrectionStatusSource(nullptr);
  if (linked_ && ReadLinkTarget(link_) == slaveName_) ::unlink(link_.c_str());
  if (lock_.Valid() && ::ftruncate(lock_.Get(), 0) != 0) Error("cannot clear the lock record", {}, errno);
}

}  // namespace

std::string DefaultDataFolder() {
  const char* folder = std::getenv(kDataEnvironment);
  return folder != nullptr && *folder != '\0' ? folder : OSTREL_SIM_TESTDATA;
}
std::string DefaultScenarioObservation() { return DefaultDataFolder() + "/rinex/legacy-gps-glo.obs"; }
std::string DefaultScenarioNavigation() { return DefaultDataFolder() + "/rinex/legacy-gps-glo.nav"; }

BoardSimArgs ParseBoardSimArgs(int argc, const char* const* argv, BoardSimOptions& options,
                               std::string& message) {
  bool silent = false;
  bool nak = false;
  bool scenario = false;
  // The value of an option "--name VALUE" or "--name=VALUE"; false when missing.
  const auto value = [&](int& i, std::string_view arg, std::string_view name, std::string& out) {
    if (arg == name) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
    } else {
      out = std::string(arg.substr(name.size() + 1));
    }
    return !out.empty();
  };
  const auto named = [](std::string_view arg, std::string_view name) {
    return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
  };
  // The whole number of an option, from 0 to `most`; -1 when it is none.
  std::string numberText;  // the value the last number() read, for its refusal
  const auto number = [&](int& i, std::string_view arg, std::string_view name, long long most) {
    std::string& text = numberText;
    text.clear();
    char* end = nullptr;
    const long long n = value(i, arg, name, text) ? std::strtoll(text.c_str(), &end, 10) : -1;
    return end == nullptr || *end != '\0' || n < 0 || n > most ? -1 : n;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return BoardSimArgs::kHelp;
    if (arg == "--silent") {
      silent = true;
    } else if (arg == "--nak") {
      nak = true;
    } else if (arg == "--no-scenario") {
      options.replay = false;
    } else if (arg == "--recording-time") {
      options.recordingTime = true;
    } else if (named(arg, "--clock-ahead")) {
      options.clockAheadS = number(i, arg, "--clock-ahead", 86400);
      if (options.clockAheadS < 0) {
        message = "--clock-ahead needs a number of seconds from 0 to 86400, not \"" + numberText + "\"";
        return BoardSimArgs::kError;
      }
    } else if (named(arg, "--latency")) {
      options.latencyMs = number(i, arg, "--latency", 60000);
      if (options.latencyMs < 0) {
        message = "--latency needs a number of milliseconds from 0 to 60000, not \"" + numberText + "\"";
        return BoardSimArgs::kError;
      }
    } else if (named(arg, "--root")) {
      if (!value(i, arg, "--root", options.root)) {
        message = "--root needs a folder";
        return BoardSimArgs::kError;
      }
    } else if (named(arg, "--script")) {
      if (!value(i, arg, "--script", options.script)) {
        message = "--script needs a file";
        return BoardSimArgs::kError;
      }
    } else if (arg == "--scenario") {
      if (i + 2 >= argc || argv[i + 1][0] == '\0' || argv[i + 2][0] == '\0') {
        message = "--scenario needs an observation file and a navigation file";
        return BoardSimArgs::kError;
      }
      options.observation = argv[++i];
      options.navigation = argv[++i];
      scenario = true;
    } else {
      message = "unknown argument: " + std::string(arg);
      return BoardSimArgs::kError;
    }
  }
  if (silent && nak) {
    message = "--silent and --nak exclude each other";
    return BoardSimArgs::kError;
  }
  if (scenario && !options.replay) {
    message = "--scenario and --no-scenario exclude each other";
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
