// gnss-modem-sim: a GSM modem answering AT commands on <root>/dev/MODEM.
//
//   gnss-modem-sim --root DIR [--pin 1234] [--far-end FILE|tcp:127.0.0.1:N]
//                  [--far-end-rate N] [--script FILE] [--guard-ms N]
//
// The simulator owns a pseudo-terminal and links its slave as <root>/dev/MODEM.
// Beside it, <root>/dev/MODEM.lines holds the modem's status lines, one line
// "DCD=0|1 DSR=0|1", replaced whole (written aside and renamed) at each change:
// DSR is 1 while the simulator runs, DCD is 1 while a call is connected.
//
// Command mode: a command line ends in CR; echo is on until "ATE0". Answers are
// the standard verbose result codes framed "\r\n<text>\r\n":
//   AT, ATZ (echo on again), ATE0/ATE1, ATS0=<n> (answer after n rings,
//   0 never), ATS0?                                    OK
//   AT+CPIN?     "+CPIN: SIM PIN" while the SIM is locked, "+CPIN: SIM PUK" once
//                it is blocked, else "+CPIN: READY"
//   AT+CPIN=<p>  OK and the SIM unlocked when p is the PIN, else ERROR; the
//                third wrong PIN in a row blocks the SIM, as a real one
//                (event "sim blocked"; nothing unblocks it)
//   AT+CFUN?     "+CFUN: 1|0";  AT+CFUN=1|0 switches the radio on or off
//   AT+CREG=0|1  unsolicited "+CREG: <stat>" on every change while 1;
//   AT+CREG?     "+CREG: <n>,<stat>" (0 none, 1 home, 2 searching, 3 denied,
//                5 roaming; 0 while the radio is off or the SIM locked)
//   AT+CSQ       "+CSQ: <rssi>,99" (99 while unregistered)
//   AT+COPS?     "+COPS: 0,0,\"<operator>\",<act>" (act 0 2G, 2 3G), "+COPS: 0"
//                while unregistered
//   AT+CGMR, AT+CGSN, AT+CGMM, AT+CGMI   the module texts
//   AT+CBST=<speed>,<name>,<ce>           OK (kept for the transcript)
//   AT+CGATT=1|0, AT+CGATT?               attach; ERROR while unregistered
//   ATD<number>  CONNECT 9600 and data mode, or the dial answer in force
//                (BUSY, NO ANSWER, NO CARRIER, NO DIALTONE, ERROR, or none); ERROR at
//                once with the radio off or the SIM locked, NO DIALTONE while
//                unregistered
//   ATA          CONNECT 9600 while ringing, else NO CARRIER
//   ATH          OK, the call (if any) ended
//   ATO          back to data mode (CONNECT 9600) with a call up, else NO CARRIER
//   anything else                        ERROR
// Data mode: the bytes go to the far end and the far end's bytes come out.
// A guard time of silence, "+++" alone, and the guard time again (--guard-ms,
// default 20 ms: measured loosely, the receiver may run on a sped-up clock)
// return to command mode with "OK", the call held. "RING" repeats every 2 s
// while a call is offered; with ATS0=n > 0 the n-th ring answers by itself.
//
// Far end (--far-end): FILE is played into the call once per call, at full
// speed or, with --far-end-rate N, at N bytes a second from the connect on
// (as a base sends at the call's rate); tcp:127.0.0.1:N is connected at each
// call and relayed both ways (its close is a carrier loss). What the call receives is appended to
// <root>/run/modem-sim.far-end in both cases.
//
// Control: the Unix stream socket <root>/run/modem-sim.control takes one
// command a line and answers "ok" or "error"; --script FILE runs lines
// "[<ms>] <command>" (ms after the start, at once without). Commands:
//   ring                  offer a call
//   drop                  carrier loss: NO CARRIER, DCD=0
//   dial connect|busy|no-answer|no-carrier|no-dialtone|error|silent   answer
//                         to ATD (silent: none; the next command line is
//                         taken as usual)
//   register 0|1|2|3|5    the network's registration state
//   radio on|off          the radio, as AT+CFUN would switch it
//   signal <rssi>         0..31
//   operator <name> <act> the operator and access technology
//
// <root>/run/modem-sim.transcript, started empty: "<ms> <kind> <text>" lines,
// ms since the start on the host's monotonic clock; kinds "rx" (a command
// line received, escaped as the board simulator's transcript), "esc" (the
// escape "+++" taken), "event" (call, ring, answer, carrier, radio and
// registration changes). SIGTERM, SIGINT and SIGHUP end it and remove its link
// and lines file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board/BoardTranscript.h"
#include "sim/pty/SimArgs.h"
#include "sim/pty/SimTerminal.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: gnss-modem-sim --root DIR [--pin 1234] [--far-end FILE|tcp:127.0.0.1:N]\n"
    "                      [--far-end-rate N] [--script FILE] [--guard-ms N]\n"
    "  --pin P        the SIM asks for PIN P before the modem registers\n"
    "  --far-end X    play FILE into each call, or relay each call to a TCP peer\n"
    "  --far-end-rate N  play the far-end file at N bytes a second (default: full speed)\n"
    "  --script FILE  control commands \"[<ms>] <command>\" (see the source's head)\n"
    "  --guard-ms N   the escape's guard time (default 20)\n"
    "  -h, --help     print this usage and do nothing else\n";

constexpr int64_t kRingPeriodMs = 2000;
constexpr size_t kMaxLine = 512;
constexpr size_t kMaxControlClients = 8;
constexpr size_t kPlayPiece = 64;  // a paced far-end file goes out in pieces of this many bytes
const char* const kConnect = "CONNECT 9600";

struct Options {
  fs::path root;
  std::string pin;
  std::string farEnd;
  fs::path script;
  int64_t guardMs = 20;
  int64_t farEndRate = 0;  // bytes a second of the played file, 0 full speed
};

enum class Mode { kCommand, kData, kOnlineCommand };  // online: escaped, the call held

int64_t NowMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) == 0) return false;
    }
  }
  return true;
}

class Modem {
 public:
  Modem(const Options& o, int tty) : o_(o), tty_(tty), start_(std::chrono::steady_clock::now()) {
    const fs::path run = o_.root / "run";
    fs::create_directories(run);
    transcript_.open(run / "modem-sim.transcript", std::ios::trunc);
    record_.open(run / "modem-sim.far-end", std::ios::binary | std::ios::trunc);
    linesPath_ = o_.root / "dev" / "MODEM.lines";
    simLocked_ = !o_.pin.empty();
    reported_ = Registration();
    WriteLines();
  }
  ~Modem() {
    CloseFarEnd();
    ::unlink(linesPath_.c_str());
  }
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  int64_t Now() const { return NowMs(start_); }
  int FarEndFd() const { return farFd_; }
  bool WantsTtyWrite() const { return mode_ == Mode::kData && PlayDue() > 0; }

  // ---- bytes from the terminal ---------------------------------------------
  void FromTty(const char* bytes, size_t n) {
    const int64_t now = Now();
    for (size_t i = 0; i < n; ++i) {
      if (mode_ == Mode::kData) {
        DataByte(bytes[i], now);
      } else {
        CommandByte(bytes[i]);
      }
    }
    if (mode_ == Mode::kData) FlushData();
    lastTtyMs_ = now;
  }

  // ---- time ----------------------------------------------------------------
  // The next moment something is due, -1 for none.
  int64_t NextDueMs() const {
    int64_t due = -1;
    auto take = [&due](int64_t t) { due = due < 0 ? t : std::min(due, t); };
    if (plusCount_ == 3) take(lastTtyMs_ + o_.guardMs);
    if (ringing_) take(nextRingMs_);
    // A paced file: when the next piece of it is due.
    if (mode_ == Mode::kData && o_.farEndRate > 0 && playAt_ < play_.size() && PlayDue() == 0) {
      const int64_t piece = static_cast<int64_t>(std::min<size_t>(play_.size() - playAt_, kPlayPiece));
      take(playStartMs_ + ((static_cast<int64_t>(playAt_) + piece) * 1000 + o_.farEndRate - 1) / o_.farEndRate);
    }
    return due;
  }

  void Tick() {
    const int64_t now = Now();
    if (plusCount_ == 3 && mode_ == Mode::kData && now >= lastTtyMs_ + o_.guardMs) {
      plusCount_ = 0;
      mode_ = Mode::kOnlineCommand;
      Note("esc", "+++");
      Result("OK");
    }
    if (ringing_ && now >= nextRingMs_) Ring();
  }

  // ---- the far end -----------------------------------------------------------
  void FromFarEnd() {
    char buffer[4096];
    const ssize_t n = ::read(farFd_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      Note("event", "far end closed");
      CarrierLost();
      return;
    }
    // Held while the call is in online command mode: the TCP peer waits.
    held_.append(buffer, static_cast<size_t>(n));
    if (mode_ == Mode::kData) FlushHeld();
  }

  // Plays the next piece of the far-end file when the terminal takes it.
  void PlayMore() {
    if (!WantsTtyWrite()) return;
    const size_t chunk = std::min<size_t>(PlayDue(), 16384);
    const ssize_t w = ::write(tty_, play_.data() + playAt_, chunk);
    if (w > 0) playAt_ += static_cast<size_t>(w);
  }

  // ---- control ---------------------------------------------------------------
  bool Control(const std::string& line) {
    char word[32] = {};
    char arg[128] = {};
    int number = 0;
    const int fields = std::sscanf(line.c_str(), "%31s %127s %d", word, arg, &number);
    if (fields < 1) return false;
    const std::string w = word;
    const std::string a = fields >= 2 ? arg : "";
    Note("event", "control " + sim::EscapeLine(line));
    if (w == "ring" && fields == 1) {
      if (call_ || ringing_) return false;
      ringing_ = true;
      rings_ = 0;
      Ring();
      return true;
    }
    if (w == "drop" && fields == 1) {
      ringing_ = false;
      if (call_) CarrierLost();
      return true;
    }
    if (w == "dial" && fields == 2) {
      static const std::pair<const char*, const char*> kAnswers[] = {
          {"connect", kConnect},         {"busy", "BUSY"},
          {"no-answer", "NO ANSWER"},    {"no-carrier", "NO CARRIER"},
          {"no-dialtone", "NO DIALTONE"}, {"error", "ERROR"},
          {"silent", ""}};
      for (const auto& [name, text] : kAnswers) {
        if (a == name) {
          dialAnswer_ = text;
          return true;
        }
      }
      return false;
    }
    if (w == "register" && fields == 2 && (a == "0" || a == "1" || a == "2" || a == "3" || a == "5")) {
      network_ = a[0] - '0';
      RegistrationChanged();
      return true;
    }
    if (w == "radio" && fields == 2 && (a == "on" || a == "off")) {
      SetRadio(a == "on");
      return true;
    }
    if (w == "signal" && fields == 2) {
      const int rssi = std::atoi(a.c_str());
      if (a.find_first_not_of("0123456789") != std::string::npos || rssi > 31) return false;
      rssi_ = rssi;
      return true;
    }
    if (w == "operator" && fields == 3 && (number == 0 || number == 2)) {
      operator_ = a;
      act_ = number;
      return true;
    }
    return false;
  }

 private:
  // ---- command mode ----------------------------------------------------------
  void CommandByte(char c) {
    if (echo_) WriteAll(tty_, &c, 1);
    if (c == '\n') return;
    if (c != '\r') {
      if (line_.size() < kMaxLine) line_ += c;
      return;
    }
    std::string line;
    line.swap(line_);
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return;
    line.erase(0, first);
    Note("rx", sim::EscapeLine(line));
    Command(line);
  }

  static bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

  void Command(const std::string& raw) {
    std::string c = raw;
    // Commands are taken in capitals; the dialled number and the PIN as sent.
    for (size_t i = 0; i < c.size() && c[i] != '"'; ++i) c[i] = static_cast<char>(std::toupper(c[i]));
    if (!StartsWith(c, "AT")) {
      Result("ERROR");
    } else if (c == "AT" || c == "ATE0" || c == "ATE1" || c == "ATZ") {
      if (c != "AT") echo_ = c != "ATE0";
      Result("OK");
    } else if (StartsWith(c, "ATS0=")) {
      const std::string v = c.substr(5);
      if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos) return Result("ERROR");
      autoAnswer_ = std::atoi(v.c_str());
      Result("OK");
    } else if (c == "ATS0?") {
      Info(std::to_string(autoAnswer_));
    } else if (c == "AT+CPIN?") {
      Info(simBlocked_ ? "+CPIN: SIM PUK" : simLocked_ ? "+CPIN: SIM PIN" : "+CPIN: READY");
    } else if (StartsWith(c, "AT+CPIN=")) {
      std::string pin = raw.substr(8);
      if (pin.size() >= 2 && pin.front() == '"' && pin.back() == '"') pin = pin.substr(1, pin.size() - 2);
      if (!simLocked_ || simBlocked_ || pin != o_.pin) {
        if (simLocked_ && !simBlocked_ && ++wrongPins_ >= kPinTries) {
          simBlocked_ = true;
          Note("event", "sim blocked");
        }
        return Result("ERROR");
      }
      simLocked_ = false;
      wrongPins_ = 0;
      Note("event", "sim unlocked");
      RegistrationChanged();
      Result("OK");
    } else if (c == "AT+CFUN?") {
      Info(std::string("+CFUN: ") + (radio_ ? "1" : "0"));
    } else if (c == "AT+CFUN=1" || c == "AT+CFUN=0") {
      Result("OK");
      SetRadio(c.back() == '1');
    } else if (c == "AT+CREG=0" || c == "AT+CREG=1") {
      cregEvents_ = c.back() == '1';
      Result("OK");
    } else if (c == "AT+CREG?") {
      Info("+CREG: " + std::string(cregEvents_ ? "1" : "0") + "," + std::to_string(Registration()));
    } else if (c == "AT+CSQ") {
      Info("+CSQ: " + std::to_string(Registered() ? rssi_ : 99) + ",99");
    } else if (c == "AT+COPS?") {
      Info(Registered() ? "+COPS: 0,0,\"" + operator_ + "\"," + std::to_string(act_) : "+COPS: 0");
    } else if (c == "AT+CGMR") {
      Info("SIM-FW 1.07.3");
    } else if (c == "AT+CGSN") {
      Info("356938035643809");
    } else if (c == "AT+CGMM") {
      Info("SIMGSM-3G");
    } else if (c == "AT+CGMI") {
      Info("Ostrel Test Modems");
    } else if (StartsWith(c, "AT+CBST=")) {
      Result("OK");
    } else if (c == "AT+CGATT=1" || c == "AT+CGATT=0") {
      if (c.back() == '1' && !Registered()) return Result("ERROR");
      attached_ = c.back() == '1';
      Result("OK");
    } else if (c == "AT+CGATT?") {
      Info(std::string("+CGATT: ") + (attached_ && Registered() ? "1" : "0"));
    } else if (StartsWith(c, "ATD")) {
      Dial(raw.substr(3));
    } else if (c == "ATA") {
      if (!ringing_) return Result("NO CARRIER");
      Note("event", "answer");
      Connect();
    } else if (c == "ATH" || c == "ATH0") {
      ringing_ = false;
      if (call_) {
        EndCall();
        Note("event", "hang-up");
      }
      Result("OK");
    } else if (c == "ATO") {
      if (!call_) return Result("NO CARRIER");
      Result(kConnect);
      mode_ = Mode::kData;
      FlushHeld();
    } else {
      Result("ERROR");
    }
  }

  void Dial(const std::string& number) {
    if (call_ || !radio_ || simLocked_) return Result("ERROR");
    Note("event", "dial " + sim::EscapeLine(number));
    if (!Registered()) return Result("NO DIALTONE");
    if (dialAnswer_.empty()) return;  // the dial left unanswered
    if (dialAnswer_ != kConnect) return Result(dialAnswer_);
    Connect();
  }

  // ---- calls -------------------------------------------------------------------
  void Connect() {
    ringing_ = false;
    if (!OpenFarEnd()) {
      Note("event", "far end refused");
      return Result("NO CARRIER");
    }
    call_ = true;
    Note("event", "call up");
    WriteLines();
    Result(kConnect);
    mode_ = Mode::kData;
    lastTtyMs_ = Now();
    playStartMs_ = lastTtyMs_;
  }

  void EndCall() {
    call_ = false;
    mode_ = Mode::kCommand;
    plusCount_ = 0;
    CloseFarEnd();
    WriteLines();
  }

  void CarrierLost() {
    if (!call_) return;
    EndCall();
    Note("event", "carrier lost");
    Result("NO CARRIER");
  }

  void Ring() {
    ++rings_;
    Note("event", "ring");
    Result("RING");
    nextRingMs_ = Now() + kRingPeriodMs;
    if (autoAnswer_ > 0 && rings_ >= autoAnswer_) {
      Note("event", "answer by itself");
      Connect();
    }
  }

  bool OpenFarEnd() {
    play_.clear();
    playAt_ = 0;
    held_.clear();
    if (o_.farEnd.empty()) return true;
    if (!StartsWith(o_.farEnd, "tcp:")) {
      std::ifstream in(o_.farEnd, std::ios::binary);
      play_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return true;
    }
    const std::string address = o_.farEnd.substr(4);
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr) != 1) return false;
    farFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (farFd_ < 0 || ::connect(farFd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
      CloseFarEnd();
      return false;
    }
    return true;
  }

  void CloseFarEnd() {
    if (farFd_ >= 0) ::close(farFd_);
    farFd_ = -1;
    play_.clear();
    playAt_ = 0;
    held_.clear();
  }

  // The bytes of the far-end file due now and not yet played.
  size_t PlayDue() const {
    const size_t left = play_.size() - playAt_;
    if (o_.farEndRate <= 0 || left == 0) return left;
    const int64_t due = (Now() - playStartMs_) * o_.farEndRate / 1000 - static_cast<int64_t>(playAt_);
    // Pieces of kPlayPiece bytes (or the rest), so that a slow rate does not
    // wake the loop for every byte.
    const size_t piece = std::min(left, kPlayPiece);
    return due >= static_cast<int64_t>(piece) ? std::min(left, static_cast<size_t>(due)) : 0;
  }

  // ---- data mode -----------------------------------------------------------------
  // "+++" is held back until it proves to be the escape: silence before its
  // first '+', nothing after it within the guard time.
  void DataByte(char c, int64_t now) {
    if (c == '+' && plusCount_ < 3 && (plusCount_ > 0 || now - lastTtyMs_ >= o_.guardMs)) {
      ++plusCount_;
      return;
    }
    if (plusCount_ > 0) {
      out_.append(static_cast<size_t>(plusCount_), '+');
      plusCount_ = 0;
    }
    out_ += c;
  }

  void FlushData() {
    if (out_.empty()) return;
    record_.write(out_.data(), static_cast<std::streamsize>(out_.size()));
    record_.flush();
    if (farFd_ >= 0 && !WriteAll(farFd_, out_.data(), out_.size())) CarrierLost();
    out_.clear();
  }

  void FlushHeld() {
    if (held_.empty()) return;
    WriteAll(tty_, held_.data(), held_.size());
    held_.clear();
  }

  // ---- state -----------------------------------------------------------------------
  int Registration() const { return radio_ && !simLocked_ ? network_ : 0; }
  bool Registered() const { return Registration() == 1 || Registration() == 5; }

  void SetRadio(bool on) {
    if (on == radio_) return;
    radio_ = on;
    Note("event", on ? "radio on" : "radio off");
    if (!on) {
      ringing_ = false;
      attached_ = false;
      CarrierLost();
    }
    RegistrationChanged();
  }

  void RegistrationChanged() {
    const int now = Registration();
    if (now == reported_) return;
    reported_ = now;
    Note("event", "registration " + std::to_string(now));
    if (!Registered()) attached_ = false;
    if (cregEvents_ && mode_ != Mode::kData) Result("+CREG: " + std::to_string(now));
  }

  void WriteLines() {
    const fs::path temporary = linesPath_.string() + ".new";
    std::ofstream(temporary, std::ios::trunc) << "DCD=" << (call_ ? 1 : 0) << " DSR=1\n";
    std::error_code ec;
    fs::rename(temporary, linesPath_, ec);
  }

  void Result(const std::string& text) {
    const std::string framed = "\r\n" + text + "\r\n";
    WriteAll(tty_, framed.data(), framed.size());
  }

  void Info(const std::string& text) {
    Result(text);
    Result("OK");
  }

  void Note(const char* kind, const std::string& text) {
    transcript_ << Now() << ' ' << kind << ' ' << text << '\n';
    transcript_.flush();
  }

  const Options& o_;
  int tty_;
  std::chrono::steady_clock::time_point start_;
  std::ofstream transcript_;
  std::ofstream record_;
  fs::path linesPath_;

  Mode mode_ = Mode::kCommand;
  bool echo_ = true;
  std::string line_;
  int autoAnswer_ = 0;
  bool simLocked_ = false;
  bool simBlocked_ = false;
  int wrongPins_ = 0;  // in a row
  static constexpr int kPinTries = 3;
  bool radio_ = true;
  int network_ = 1;
  int reported_ = -1;
  bool cregEvents_ = false;
  bool attached_ = false;
  int rssi_ = 20;
  std::string operator_ = "Ostrel Net";
  int act_ = 2;
  std::string dialAnswer_ = kConnect;

  bool call_ = false;
  bool ringing_ = false;
  int rings_ = 0;
  int64_t nextRingMs_ = 0;
  int plusCount_ = 0;
  int64_t lastTtyMs_ = -1000000;
  std::string out_;   // data-mode bytes for the far end, this read
  std::string held_;  // far-end bytes waiting for data mode
  std::string play_;
  size_t playAt_ = 0;
  int64_t playStartMs_ = 0;  // the connect, for a paced file
  int farFd_ = -1;
};

// A script line "[<ms>] <command>".
struct ScriptStep {
  int64_t atMs = 0;
  std::string command;
};

bool ReadScript(const fs::path& path, std::vector<ScriptStep>& steps) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ScriptStep step;
    if (std::isdigit(static_cast<unsigned char>(line[0])) != 0) {
      const size_t space = line.find(' ');
      if (space == std::string::npos) return false;
      step.atMs = std::atoll(line.c_str());
      line.erase(0, space + 1);
    }
    step.command = line;
    steps.push_back(step);
  }
  std::stable_sort(steps.begin(), steps.end(), [](const ScriptStep& a, const ScriptStep& b) { return a.atMs < b.atMs; });
  return true;
}

// False for a command line it does not take, with `why`.
bool ParseArgs(int argc, char** argv, Options& o, std::string& why) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--root" && more) {
      o.root = argv[++i];
    } else if (a == "--pin" && more) {
      o.pin = argv[++i];
    } else if (a == "--far-end" && more) {
      o.farEnd = argv[++i];
    } else if (a == "--script" && more) {
      o.script = argv[++i];
    } else if (a == "--guard-ms" && more) {
      if (!sim::ParseWholeArg(argv[++i], 0, 60000, o.guardMs)) {
        why = sim::BadValue(a, "a number of milliseconds from 0 to 60000", argv[i]);
        return false;
      }
    } else if (a == "--far-end-rate" && more) {
      if (!sim::ParseWholeArg(argv[++i], 1, 100000000, o.farEndRate)) {
        why = sim::BadValue(a, "a number of bytes a second above 0", argv[i]);
        return false;
      }
    } else if (!more && (a == "--root" || a == "--pin" || a == "--far-end" || a == "--script" ||
                         a == "--guard-ms" || a == "--far-end-rate")) {
      why = a + " needs a value";
      return false;
    } else {
      why = "unknown argument " + a;
      return false;
    }
  }
  if (o.root.empty()) {
    why = "--root is needed";
    return false;
  }
  return true;
}

int ListenControl(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path.c_str());
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

struct ControlClient {
  int fd = -1;
  std::string in;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (std::string why; !ParseArgs(argc, argv, options, why)) {
    std::fprintf(stderr, "gnss-modem-sim: %s\n%s", why.c_str(), kUsage);
    return 2;
  }
  std::vector<ScriptStep> script;
  if (!options.script.empty() && !ReadScript(options.script, script)) {
    std::fprintf(stderr, "gnss-modem-sim: cannot read script %s\n", options.script.c_str());
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int signals = ::signalfd(-1, &mask, SFD_CLOEXEC);

  sim::SimTerminal terminal;
  if (signals < 0 || !terminal.Open(true)) {
    std::perror("gnss-modem-sim: pseudo-terminal");
    return 1;
  }
  const int master = terminal.Master();
  const fs::path run = options.root / "run";
  fs::create_directories(run);
  fs::create_directories(options.root / "dev");
  const fs::path link = options.root / "dev" / "MODEM";
  const fs::path controlPath = run / "modem-sim.control";
  const int control = ListenControl(controlPath);
  if (control < 0) {
    std::perror("gnss-modem-sim: control socket");
    return 1;
  }
  int status = 0;
  {
    Modem modem(options, master);
    // The link last: a peer that sees it finds the lines file and the control socket.
    if (!terminal.Link(link, ".modem-sim")) {
      std::perror(("gnss-modem-sim: link " + link.string()).c_str());
      return 1;
    }
    std::printf("gnss-modem-sim: modem on %s (%s)\n", link.c_str(), terminal.SlaveName().c_str());
    std::fflush(stdout);

    std::vector<ControlClient> clients;
    size_t nextStep = 0;
    bool stop = false;
    while (!stop) {
      while (nextStep < script.size() && script[nextStep].atMs <= modem.Now()) {
        if (!modem.Control(script[nextStep].command)) {
          std::fprintf(stderr, "gnss-modem-sim: script step refused: %s\n", script[nextStep].command.c_str());
        }
        ++nextStep;
      }
      modem.Tick();
      int64_t due = modem.NextDueMs();
      if (nextStep < script.size()) due = due < 0 ? script[nextStep].atMs : std::min(due, script[nextStep].atMs);
      const int timeout = due < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, due - modem.Now()));

      std::vector<pollfd> fds = {{signals, POLLIN, 0},
                                 {master, static_cast<short>(POLLIN | (modem.WantsTtyWrite() ? POLLOUT : 0)), 0},
                                 {control, POLLIN, 0},
                                 {modem.FarEndFd(), POLLIN, 0}};
      for (const ControlClient& c : clients) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        status = 1;
        break;
      }
      if ((fds[0].revents & POLLIN) != 0) stop = true;
      if ((fds[1].revents & POLLIN) != 0) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) modem.FromTty(buffer, static_cast<size_t>(n));
      }
      if ((fds[1].revents & POLLOUT) != 0) modem.PlayMore();
      if (fds[3].fd >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) modem.FromFarEnd();
      for (size_t i = 0; i < clients.size(); ++i) {
        if ((fds[4 + i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[512];
        const ssize_t n = ::read(clients[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::close(clients[i].fd);
          clients[i].fd = -1;
          continue;
        }
        clients[i].in.append(buffer, static_cast<size_t>(n));
        size_t lf = 0;
        while ((lf = clients[i].in.find('\n')) != std::string::npos) {
          std::string line = clients[i].in.substr(0, lf);
          clients[i].in.erase(0, lf + 1);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          const char* answer = modem.Control(line) ? "ok\n" : "error\n";
          WriteAll(clients[i].fd, answer, std::strlen(answer));
        }
        if (clients[i].in.size() > kMaxLine) clients[i].in.clear();
      }
      std::erase_if(clients, [](const ControlClient& c) { return c.fd < 0; });
      if ((fds[2].revents & POLLIN) != 0) {
        const int fd = ::accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 && clients.size() < kMaxControlClients) {
          clients.push_back({fd, {}});
        } else if (fd >= 0) {
          ::close(fd);
        }
      }
    }
    for (const ControlClient& c : clients) ::close(c.fd);
  }
  ::unlink(controlPath.c_str());
  ::close(control);
  return status;
}
