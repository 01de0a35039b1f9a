// gnss-radio-sim: one UHF radio modem on a receiver's radio port.
//
//   gnss-radio-sim --root DIR --device NAME --type PDL|ADL|KDL|LFE|LFA|KVL
//                  [--model N] [--power-file] [--silent] [--fault MODE]
//
// The simulator owns a pseudo-terminal and links its slave as
// <root>/dev/<NAME> ("GPS5" is port A, "COM5" port B, "GPS4" port F). It
// plays a radio of the type given as its maker describes it, and keeps its
// settings while it runs, so that a query after a write reads back what was
// written.
//
// PDL (binary PCC frames: 01, command, data, two's-complement checksum):
//   command mode is entered with "+++", a pause, "+++" and the frame 01 02 FD;
//   each frame is answered with 4 bytes: the command with bit 7 set, 00, the
//   value, the checksum. A read (04 channel, 06 link speed, 08 protocol, 0A
//   FEC, 0C scrambler, 2A sensitivity, 2C modulation) answers the setting; a
//   write (the read's command - 1, one data byte) answers 0, or 2 for a
//   channel without frequency; 1E stores (answer 9E); 01 1D 00 E2 leaves
//   command mode. 01 21 01 <index> <ck> reads a byte of the channel table:
//   index 11 + 6 x channel + i, i = 0..2 the receive code (receive frequency
//   + 54.45 MHz), 3..5 the transmit code; a code is 2 x v in 24 bits, with
//   v = 128 x whole(f / 0.8) + 64 x fraction(f / 0.8), f in MHz.
// ADL (PCC frames as PDL, radio model 1, 2 or 3 by --model, 2 by default):
//   command mode is entered with "+++", a pause, "+++" and 01 34 CB, answered
//   B4 00 <model> <ck>. The settings are read and written as on the PDL, the
//   values being the radio's own codes: link speed 2 to 6 (4800, 9600, 19200,
//   8000, 16000), protocol 5 to 10 and 16. Further frames: 72 reads the power
//   level (0 to 4) and 71 <level> writes it; on model 3 70 0E reads it as 8
//   bytes F0 08 <level + 1> <four levels in watts> <ck> and 70 0D FF FF FF FF
//   <level + 1> writes it; 70 03 reads the power limit; 33 the firmware (9
//   bytes: B3 09 <three version numbers> 00 00 00 <ck>); 35 the RF band code;
//   36 the channel spacing; 3D the channel count; 38 <n> and 3A <n> the
//   receive and transmit frequency of channel n (1 to the count) as 8 bytes:
//   B8|BA, 08, status (0, or 1 for a channel without that frequency), the
//   frequency in Hz big-endian in 4 bytes, the checksum; 46 the received
//   level as 5 bytes C6 00 <level as 16-bit two's complement> <ck>.
// KDL, LFE, LFA (AT S-registers, commands end in CR):
//   "+++" enters command mode (answer "OK"); "ATS<n>?" answers
//   "S<n>=<value>", "ATS<n>=<v>" sets it ("OK"), "AT&W" stores ("OK"),
//   "AT/V" answers the version, "ATO" answers "OK" and leaves command mode;
//   anything else answers "ERROR". KDL registers: 201 channel, 254 link
//   speed code, 251 protocol, 255 squelch, 250 bandwidth (MHz), 200 the
//   channel frequencies (MHz), 230 the level ("-87dBm"); LFE: 200 the channel
//   register (19, 84 or 85), 231 RF output level, 230; LFA: 201, 231, 230.
// KVL (NMEA sentences, each line ended by CR LF, a checksum allowed):
//   "$ZUDO,IDENT" is answered "$ZUDO,IDENT,1,1,KV45,EU0123" and enters
//   command mode; "$GPCRQ,MSK" is answered "$GPMSK,<kHz>,A,4800,M,1.0" with
//   the frequency in force (446775.0 at first); "$GPMSK,<kHz>,M,4800,M,1.0"
//   retunes it; "$ZUDO,TDMODE,1" leaves command mode. The receiver's own
//   answers ("$PQRVR,...", "$ZUDO,ACK") are ignored.
//
// Outside command mode the radio passes data: what the port sends is only
// recorded. Every byte received goes to <root>/run/radio-sim-<NAME>.transcript
// as lines "<ms since start> <mode> <hex bytes>" (mode "cmd" or "data"), and
// the settings to <root>/run/radio-sim-<NAME>.settings ("<name> <value>" per
// line), written aside and renamed after each change.
//
// Faults: --silent (or SIGUSR1; SIGUSR2 undoes it) answers nothing;
// --fault checksum sends, each time the radio enters command mode from data
// mode, the first answer after the enter frame's once with a wrong checksum:
// the answers to the enter frame (also to one sent again in command mode)
// and every later answer of that stay in command mode are right, so a
// receiver that asks again reads the radio; --fault enter sends every answer
// to the enter frame with a wrong checksum (a radio that is never let in).
// --fault refuse
// answers every PCC write with 1 and every AT write with "ERROR", --fault
// slow answers after 3 s. --power-file makes the radio follow
// <root>/device/radio-power (the handheld's internal radio on port B): it
// hears and answers nothing unless the file reads "1", and when power comes
// back it starts in data mode with nothing of the earlier session half
// received (its settings stay). SIGTERM, SIGINT and SIGHUP end it and remove
// the link.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty/SimArgs.h"
#include "sim/pty/SimTerminal.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: gnss-radio-sim --root DIR --device NAME --type PDL|ADL|KDL|LFE|LFA|KVL\n"
    "                      [--model 1|2|3] [--power-file] [--silent] [--fault checksum|enter|refuse|slow]\n"
    "  --device NAME  the port's device under <root>/dev: GPS5 (A), COM5 (B), GPS4 (F)\n"
    "  --model N      the ADL radio's model (1, 2 or 3; 2 by default)\n"
    "  --power-file   follow <root>/device/radio-power (silent unless it reads \"1\")\n"
    "  --silent       answer nothing (SIGUSR1 silences, SIGUSR2 answers again)\n"
    "  --fault MODE   checksum: a wrong PCC checksum on the first answer after each entry into command mode\n"
    "                 (the enter frame's answered right); enter: a wrong PCC checksum on every answer to the enter\n"
    "                 frame; refuse: refuse every write; slow: answer after 3 s\n"
    "  -h, --help     print this usage and do nothing else\n";

enum class Kind { kPcc, kAt, kNmea };
enum class Fault { kNone, kChecksum, kEnter, kRefuse, kSlow };

struct Options {
  fs::path root;
  std::string device;
  std::string type;
  int model = 2;
  bool powerFile = false;
  bool silent = false;
  Fault fault = Fault::kNone;
};

constexpr int kSlowMs = 3000;
constexpr double kFirstOffsetMHz = 54.45;

uint8_t Checksum(const uint8_t* bytes, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

// The 24-bit code of a frequency in MHz.
uint32_t FrequencyCode(double mhz) {
  if (mhz <= 0.0) return 0;
  const double units = mhz / 0.8;
  const auto whole = static_cast<uint32_t>(units);
  const auto sixtyFourths = static_cast<uint32_t>(std::lround((units - whole) * 64.0));
  return 2 * (whole * 128 + sixtyFourths);
}

class Radio {
 public:
  Radio(const Options& options, int fd) : o_(options), fd_(fd), start_(std::chrono::steady_clock::now()) {
    adl_ = o_.type == "ADL";
    kind_ = o_.type == "PDL" || adl_ ? Kind::kPcc : o_.type == "KVL" ? Kind::kNmea : Kind::kAt;
    silent_ = o_.silent;
    const fs::path run = o_.root / "run";
    fs::create_directories(run);
    transcriptPath_ = run / ("radio-sim-" + o_.device + ".transcript");
    settingsPath_ = run / ("radio-sim-" + o_.device + ".settings");
    std::ofstream(transcriptPath_, std::ios::trunc);
    if (adl_) {
      pcc_ = {{0x04, 1}, {0x06, 3}, {0x08, 5}, {0x0A, 0}, {0x0C, 0}, {0x2A, 0}, {0x2C, 0}, {0x72, 2}};
      // Channels 1 to 3 (0 is unused): receive and transmit frequencies in MHz.
      channels_ = {{0.0, 0.0}, {434.500, 434.500}, {434.525, 0.0}, {434.550, 434.550}};
    } else if (kind_ == Kind::kPcc) {
      pcc_ = {{0x04, 1}, {0x06, 3}, {0x08, 0}, {0x0A, 0}, {0x0C, 0}, {0x2A, 0}, {0x2C, 0}};
      // Channels 0 to 3: receive and transmit frequencies in MHz.
      channels_ = {{434.500, 434.500}, {434.525, 434.525}, {434.550, 434.550}, {434.575, 434.575}};
    } else if (kind_ == Kind::kNmea) {
      at_ = {{0, "446775.0"}};
    } else if (o_.type == "KDL") {
      at_ = {{201, "2"}, {254, "1"}, {251, "0"}, {255, "1"}, {250, "0.0125"},
             {200, "434.5250 434.5500 434.5750"}, {230, "-87dBm"}};
      version_ = "T V3.02";
    } else if (o_.type == "LFE") {
      at_ = {{200, "84"}, {231, "2"}, {230, "-87dBm"}};
      version_ = "LFE V1.00";
    } else {
      at_ = {{201, "5"}, {231, "2"}, {230, "-87dBm"}};
      version_ = "LFA V1.00";
    }
    WriteSettings();
  }

  void SetSilent(bool silent) { silent_ = silent; }

  // With --power-file: follows the radio's power. A radio without power hears
  // nothing; one powered again starts whole, in data mode with nothing of the
  // earlier session half received (its settings stay).
  void FollowPower() {
    if (!o_.powerFile) return;
    if (!PoweredByFile()) {
      unpowered_ = true;
    } else if (unpowered_) {
      unpowered_ = false;
      command_ = false;
      in_.clear();
      escapes_ = 0;
      corruptNext_ = false;
    }
  }

  void Receive(const uint8_t* bytes, size_t n) {
    Record(bytes, n);
    FollowPower();
    if (unpowered_) return;
    in_.insert(in_.end(), bytes, bytes + n);
    if (kind_ == Kind::kPcc) {
      PccInput();
    } else if (kind_ == Kind::kNmea) {
      NmeaInput();
    } else {
      AtInput();
    }
  }

 private:
  bool PoweredByFile() const {
    std::ifstream in(o_.root / "device" / "radio-power");
    char c = 0;
    return (in >> c) && c == '1';
  }

  bool Mute() const { return silent_ || (o_.powerFile && !PoweredByFile()); }

  void Record(const uint8_t* bytes, size_t n) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    std::string line = std::to_string(ms.count()) + (command_ ? " cmd" : " data");
    char hex[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
      line += hex;
    }
    std::ofstream(transcriptPath_, std::ios::app) << line << '\n';
  }

  void Send(const std::string& bytes) {
    if (Mute()) return;
    if (o_.fault == Fault::kSlow) std::this_thread::sleep_for(std::chrono::milliseconds(kSlowMs));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        return;
      } else {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 1000);
      }
    }
  }

  void WriteSettings() const {
    const fs::path temporary = settingsPath_.string() + ".new";
    {
      std::ofstream out(temporary, std::ios::trunc);
      if (kind_ == Kind::kPcc) {
        static const std::map<uint8_t, const char*> kNames = {{0x04, "channel"},  {0x06, "linkspeed"},
                                                              {0x08, "protocol"}, {0x0A, "fec"},
                                                              {0x0C, "scrambler"}, {0x2A, "sensitivity"},
                                                              {0x2C, "modulation"}, {0x72, "power"}};
        for (const auto& [read, value] : pcc_) out << kNames.at(read) << ' ' << int(value) << '\n';
      } else if (kind_ == Kind::kNmea) {
        out << "frequency " << at_.at(0) << '\n';
      } else {
        for (const auto& [reg, value] : at_) out << 'S' << reg << ' ' << value << '\n';
      }
      out << "stored " << stores_ << '\n';
    }
    fs::rename(temporary, settingsPath_);
  }

  // ---- PCC ---------------------------------------------------------------
  // "+++" twice arms the enter frame; in command mode every frame is answered.
  void PccInput() {
    if (!command_) {
      for (;;) {
        if (escapes_ < 2) {
          auto it = std::search(in_.begin(), in_.end(), kEscape, kEscape + 3);
          if (it == in_.end()) {
            // Keep the last two bytes, the start of a "+++" maybe.
            if (in_.size() > 2) in_.erase(in_.begin(), in_.end() - 2);
            return;
          }
          ++escapes_;
          in_.erase(in_.begin(), it + 3);
          continue;
        }
        const uint8_t enter[] = {0x01, EnterCommand(), static_cast<uint8_t>(adl_ ? 0xCB : 0xFD)};
        auto it = std::search(in_.begin(), in_.end(), enter, enter + 3);
        if (it == in_.end()) return;
        in_.erase(in_.begin(), it + 3);
        escapes_ = 0;
        command_ = true;
        // A new stay in command mode: its first answer after the enter
        // frame's is the one the checksum fault corrupts.
        corruptNext_ = o_.fault == Fault::kChecksum;
        Answer(enter[1], adl_ ? static_cast<uint8_t>(o_.model) : 0);
        break;
      }
    }
    while (command_ && !in_.empty()) {
      if (in_[0] != 0x01) {
        // "+++" inside command mode (a re-entry) and stray bytes are skipped.
        in_.erase(in_.begin());
        continue;
      }
      const size_t length = FrameLength();
      if (length == 0 || in_.size() < length) return;
      std::vector<uint8_t> frame(in_.begin(), in_.begin() + static_cast<long>(length));
      in_.erase(in_.begin(), in_.begin() + static_cast<long>(length));
      if (Checksum(frame.data(), length - 1) != frame[length - 1]) continue;  // no answer
      PccFrame(frame);
    }
  }

  uint8_t EnterCommand() const { return adl_ ? 0x34 : 0x02; }

  // The length of the frame at the head of the input, 0 while unknown.
  size_t FrameLength() const {
    if (in_.size() < 2) return 0;
    const uint8_t command = in_[1];
    if (command == 0x21) return 5;
    if (adl_ && command == kPowerLong) {
      if (in_.size() < 3) return 0;
      return in_[2] == kPowerLongWrite ? 9 : 4;
    }
    const bool oneByte = command == 0x1D || pcc_.count(static_cast<uint8_t>(command + 1)) != 0 ||
                         (adl_ && (command == kPowerWrite || command == 0x38 || command == 0x3A));
    return oneByte ? 4 : 3;
  }

  void PccFrame(const std::vector<uint8_t>& f) {
    const uint8_t command = f[1];
    if (command == EnterCommand()) {
      // Entered again while in command mode: the radio answers as at entry.
      Answer(command, adl_ ? static_cast<uint8_t>(o_.model) : 0);
      return;
    }
    if (adl_ && AdlFrame(f)) return;
    if (command == 0x1D) {
      Answer(command, 0);
      command_ = false;
    } else if (command == 0x1E) {
      ++stores_;
      WriteSettings();
      Answer(command, 0);
    } else if (command == 0x21) {
      const int index = f[3] - 11;
      uint8_t value = 0;
      if (index >= 0) {
        const size_t channel = static_cast<size_t>(index) / 6;
        const int byte = index % 6;
        if (channel < channels_.size()) {
          const double mhz = byte < 3 ? channels_[channel].first + kFirstOffsetMHz : channels_[channel].second;
          const uint32_t code = FrequencyCode(mhz);
          value = static_cast<uint8_t>(code >> (8 * (2 - byte % 3)));
        }
      }
      Answer(command, value);
    } else if (pcc_.count(command) != 0) {
      Answer(command, pcc_[command]);
    } else if (pcc_.count(static_cast<uint8_t>(command + 1)) != 0) {
      if (o_.fault == Fault::kRefuse) {
        Answer(command, 1);
        return;
      }
      const uint8_t value = f[2];
      if (command == 0x03 && (value >= channels_.size() ||
                              (channels_[value].first == 0.0 && channels_[value].second == 0.0))) {
        Answer(command, 2);
        return;
      }
      pcc_[static_cast<uint8_t>(command + 1)] = value;
      WriteSettings();
      Answer(command, 0);
    }
    // Unknown commands get no answer.
  }

  // The ADL's own frames; false for those it shares with the PDL.
  bool AdlFrame(const std::vector<uint8_t>& f) {
    const uint8_t command = f[1];
    const uint8_t level = pcc_[0x72];
    switch (command) {
      case kPowerWrite: SetPower(f[2]); return true;
      case kPowerLong:
        if (f[2] == kPowerLongWrite) {
          SetPower(static_cast<uint8_t>(f[7] - 1));
        } else if (f[2] == 0x0E) {
          AnswerBytes({0xF0, 0x08, static_cast<uint8_t>(level + 1), 2, 10, 25, 35});
        } else {
          Answer(command, kPowerLimit);
        }
        return true;
      case 0x33: AnswerBytes({0xB3, 0x09, 2, 1, 7, 0, 0, 0}); return true;
      case 0x35: Answer(command, 1); return true;   // "430-450"
      case 0x36: Answer(command, 1); return true;   // 25 kHz
      case 0x3D: Answer(command, static_cast<uint8_t>(channels_.size() - 1)); return true;
      case 0x46: AnswerBytes({0xC6, 0x00, 0xFF, 0xA9}); return true;  // -87
      case 0x38:
      case 0x3A: {
        const uint8_t n = f[2];
        double mhz = 0.0;
        if (n >= 1 && n < channels_.size()) mhz = command == 0x38 ? channels_[n].first : channels_[n].second;
        const auto hz = static_cast<uint32_t>(std::llround(mhz * 1e6));
        AnswerBytes({static_cast<uint8_t>(command | 0x80), 0x08, static_cast<uint8_t>(hz == 0 ? 1 : 0),
                     static_cast<uint8_t>(hz >> 24), static_cast<uint8_t>(hz >> 16), static_cast<uint8_t>(hz >> 8),
                     static_cast<uint8_t>(hz)});
        return true;
      }
      case 0x03: {
        const uint8_t n = f[2];
        if (o_.fault == Fault::kRefuse) {
          Answer(command, 1);
        } else if (n == 0 || n >= channels_.size()) {
          Answer(command, 2);
        } else {
          pcc_[0x04] = n;
          WriteSettings();
          Answer(command, 0);
        }
        return true;
      }
      default: return false;
    }
  }

  void SetPower(uint8_t level) {
    const uint8_t command = o_.model == 3 ? kPowerLong : kPowerWrite;
    if (o_.fault == Fault::kRefuse || level > kPowerLimit) {
      Answer(command, 1);
      return;
    }
    pcc_[0x72] = level;
    WriteSettings();
    Answer(command, 0);
  }

  void Answer(uint8_t command, uint8_t value) { AnswerBytes({static_cast<uint8_t>(command | 0x80), 0x00, value}); }

  // The bytes and their checksum.
  void AnswerBytes(std::initializer_list<uint8_t> bytes) {
    std::string a(bytes.begin(), bytes.end());
    uint8_t ck = Checksum(reinterpret_cast<const uint8_t*>(a.data()), a.size());
    const bool enterAnswer = a[0] == static_cast<char>(EnterCommand() | 0x80);
    if (corruptNext_ && !enterAnswer) {
      ck = static_cast<uint8_t>(ck + 1);
      corruptNext_ = false;
    }
    if (o_.fault == Fault::kEnter && enterAnswer) ck = static_cast<uint8_t>(ck + 1);
    a.push_back(static_cast<char>(ck));
    Send(a);
  }

  // ---- NMEA (KVL) ----------------------------------------------------------
  void NmeaInput() {
    for (;;) {
      auto lf = std::find(in_.begin(), in_.end(), '\n');
      if (lf == in_.end()) {
        if (in_.size() > 1024) in_.clear();
        return;
      }
      std::string line(in_.begin(), lf);
      in_.erase(in_.begin(), lf + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      const size_t star = line.find('*');
      if (star != std::string::npos) line.resize(star);
      NmeaLine(line);
    }
  }

  void NmeaLine(const std::string& line) {
    if (line == "$ZUDO,IDENT") {
      Send("$ZUDO,IDENT,1,1,KV45,EU0123\r\n");
      command_ = true;
    } else if (!command_) {
      return;  // data, or the receiver's own answers
    } else if (line == "$GPCRQ,MSK") {
      Send("$GPMSK," + at_[0] + ",A,4800,M,1.0\r\n");
    } else if (line.rfind("$GPMSK,", 0) == 0) {
      const size_t end = line.find(',', 7);
      const std::string khz = line.substr(7, end == std::string::npos ? std::string::npos : end - 7);
      if (o_.fault != Fault::kRefuse && !khz.empty() &&
          khz.find_first_not_of("0123456789. ") == std::string::npos) {
        at_[0] = khz.substr(khz.find_first_not_of(' '));
        ++stores_;
        WriteSettings();
      }
    } else if (line == "$ZUDO,TDMODE,1") {
      command_ = false;
    }
  }

  // ---- AT ----------------------------------------------------------------
  void AtInput() {
    for (;;) {
      if (!command_) {
        auto it = std::search(in_.begin(), in_.end(), kEscape, kEscape + 3);
        if (it == in_.end()) {
          if (in_.size() > 2) in_.erase(in_.begin(), in_.end() - 2);
          return;
        }
        in_.erase(in_.begin(), it + 3);
        command_ = true;
        Send("OK\r\n");
        continue;
      }
      auto cr = std::find(in_.begin(), in_.end(), '\r');
      if (cr == in_.end()) return;
      std::string line(in_.begin(), cr);
      in_.erase(in_.begin(), cr + 1);
      while (!line.empty() && (line.front() == '\n' || line.front() == ' ')) line.erase(line.begin());
      if (line.empty()) continue;
      AtLine(line);
    }
  }

  void AtLine(const std::string& line) {
    unsigned reg = 0;
    char rest[64] = {};
    // Each form must take the whole line: "ATS201=7" is a write, never the
    // query of register 201 that its first characters look like.
    int used = 0;
    const auto whole = [&] { return used == static_cast<int>(line.size()); };
    const bool query = std::sscanf(line.c_str(), "ATS%u?%n", &reg, &used) == 1 && whole();
    unsigned writeReg = 0;
    used = 0;
    const bool write = !query && std::sscanf(line.c_str(), "ATS%u=%63[^ ]%n", &writeReg, rest, &used) == 2 && whole();
    if (write) reg = writeReg;
    if (line == "ATO") {
      Send("OK\r\n");
      command_ = false;
    } else if (line == "AT&W") {
      ++stores_;
      WriteSettings();
      Send("OK\r\n");
    } else if (line == "AT/V") {
      Send(version_ + "\r\n");
    } else if (query && at_.count(reg) != 0) {
      Send("S" + std::to_string(reg) + "=" + at_[reg] + "\r\n");
    } else if (write && at_.count(reg) != 0 && reg != 230 && o_.fault != Fault::kRefuse && AtValueAllowed(reg, rest)) {
      at_[reg] = rest;
      WriteSettings();
      Send("OK\r\n");
    } else {
      Send("ERROR\r\n");
    }
  }

  bool AtValueAllowed(unsigned reg, const std::string& value) const {
    if (o_.type == "LFE" && reg == 200) return value == "19" || value == "84" || value == "85";
    return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  }

  static constexpr uint8_t kEscape[3] = {'+', '+', '+'};
  static constexpr uint8_t kPowerWrite = 0x71;
  static constexpr uint8_t kPowerLong = 0x70;
  static constexpr uint8_t kPowerLongWrite = 0x0D;
  static constexpr uint8_t kPowerLimit = 4;

  const Options& o_;
  int fd_;
  Kind kind_;
  bool adl_ = false;
  bool corruptNext_ = false;  // the checksum fault's answer is still to come
  bool silent_ = false;
  bool command_ = false;
  bool unpowered_ = false;  // --power-file: seen without power since the last start
  int escapes_ = 0;
  int stores_ = 0;
  std::vector<uint8_t> in_;
  std::map<uint8_t, uint8_t> pcc_;                     // read command -> value
  std::vector<std::pair<double, double>> channels_;    // MHz
  std::map<unsigned, std::string> at_;                 // register -> value text
  std::string version_;
  fs::path transcriptPath_;
  fs::path settingsPath_;
  std::chrono::steady_clock::time_point start_;
};

// False for a command line it does not take, with `why`.
bool ParseArgs(int argc, char** argv, Options& o, std::string& why) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--root" && more) {
      o.root = argv[++i];
    } else if (a == "--device" && more) {
      o.device = argv[++i];
    } else if (a == "--type" && more) {
      o.type = argv[++i];
    } else if (a == "--model" && more) {
      int64_t model = 0;
      if (!sim::ParseWholeArg(argv[++i], 1, 3, model)) {
        why = sim::BadValue(a, "1, 2 or 3", argv[i]);
        return false;
      }
      o.model = static_cast<int>(model);
    } else if (a == "--power-file") {
      o.powerFile = true;
    } else if (a == "--silent") {
      o.silent = true;
    } else if (a == "--fault" && more) {
      const std::string m = argv[++i];
      if (m == "checksum") {
        o.fault = Fault::kChecksum;
      } else if (m == "enter") {
        o.fault = Fault::kEnter;
      } else if (m == "refuse") {
        o.fault = Fault::kRefuse;
      } else if (m == "slow") {
        o.fault = Fault::kSlow;
      } else {
        why = "unknown fault " + m;
        return false;
      }
    } else if (!more && (a == "--root" || a == "--device" || a == "--type" || a == "--model" || a == "--fault")) {
      why = a + " needs a value";
      return false;
    } else {
      why = "unknown argument " + a;
      return false;
    }
  }
  const bool typeKnown = o.type == "PDL" || o.type == "ADL" || o.type == "KDL" || o.type == "LFE" || o.type == "LFA" || o.type == "KVL";
  const bool deviceSafe = !o.device.empty() && o.device.find('/') == std::string::npos && o.device[0] != '.';
  if (o.root.empty() || o.device.empty() || o.type.empty()) {
    why = "--root, --device and --type are needed";
  } else if (!deviceSafe) {
    why = "a device is a name under <root>/dev, not " + o.device;
  } else if (!typeKnown) {
    why = "unknown radio type " + o.type;
  } else if (o.model < 1 || o.model > 3) {
    why = "--model is 1, 2 or 3";
  } else {
    return true;
  }
  return false;
}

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
    std::fprintf(stderr, "gnss-radio-sim: %s\n%s", why.c_str(), kUsage);
    return 2;
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&mask, s);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int signals = ::signalfd(-1, &mask, SFD_CLOEXEC);

  sim::SimTerminal terminal;
  if (signals < 0 || !terminal.Open(false)) {
    std::perror("gnss-radio-sim: pseudo-terminal");
    return 1;
  }
  const int master = terminal.Master();
  const fs::path link = options.root / "dev" / options.device;
  if (!terminal.Link(link, ".radio-sim")) {
    std::perror(("gnss-radio-sim: link " + link.string()).c_str());
    return 1;
  }
  std::printf("gnss-radio-sim: %s radio on %s (%s)\n", options.type.c_str(), link.c_str(), terminal.SlaveName().c_str());
  std::fflush(stdout);

  Radio radio(options, master);
  // The power file's changes, so that an off and on with nothing received
  // between is seen too.
  const int powerWatch = options.powerFile ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
  if (powerWatch >= 0) {
    std::error_code ec;
    fs::create_directories(options.root / "device", ec);
    ::inotify_add_watch(powerWatch, (options.root / "device").c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
  }
  radio.FollowPower();
  bool stop = false;
  while (!stop) {
    pollfd fds[3] = {{signals, POLLIN, 0}, {master, POLLIN, 0}, {powerWatch, POLLIN, 0}};
    if (::poll(fds, powerWatch >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1) {
          radio.SetSilent(true);
        } else if (info.ssi_signo == SIGUSR2) {
          radio.SetSilent(false);
        } else {
          stop = true;
        }
      }
    }
    if (powerWatch >= 0 && (fds[2].revents & POLLIN) != 0) {
      alignas(inotify_event) char events[4096];
      while (::read(powerWatch, events, sizeof events) > 0) {
      }
      radio.FollowPower();
    }
    if ((fds[1].revents & POLLIN) != 0) {
      uint8_t buffer[512];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) radio.Receive(buffer, static_cast<size_t>(n));
    }
  }
  return 0;
}
