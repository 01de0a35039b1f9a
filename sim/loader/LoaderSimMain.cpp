// gnss-loader-sim: one board's loaders on a pseudo-terminal linked as
// <root>/dev/NAME, for the extra boards of Harlin's multi-board runs.
//
//   gnss-loader-sim --root DIR --device NAME [--script FILE] [--clock-speed N]
//
// The flash image is <root>/run/loader-flash-NAME.bin; every byte received
// is appended to <root>/run/loader-rx-NAME.bin, and every byte sent to
// <root>/run/loader-tx-NAME.bin once it is on the line. While not loading it answers
// "$PQRVQ,RID" as the board does. SIGTERM or SIGINT end it. When its fault
// script drops the line, SIGUSR1 drops it once the loader has sent what comes
// before the drop: the pseudo-terminal is closed and its link removed, and the
// simulator waits for its end.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Clock.h"
#include "sim/loader/LoaderEngine.h"
#include "sim/pty/SimArgs.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kTickMs = 300;
// The board's identity reply, checksum included.
std::string RidAnswer() {
  const std::string body = "PQRVR,RID,GNSS,GLOADER,1.00";
  uint8_t sum = 0;
  for (char c : body) sum ^= static_cast<uint8_t>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "gnss-loader-sim: %s\n", message.c_str());
  return 1;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    } else {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  return true;
}

}  // namespace

constexpr const char* kUsage =
    "usage: gnss-loader-sim --root DIR --device NAME [--script FILE] [--clock-speed N] | gnss-loader-sim -h|--help\n";

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::string root;
  std::string device;
  std::string script;
  // A command line it does not take: what is wrong, then the usage.
  const auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "gnss-loader-sim: %s\n%s", why.c_str(), kUsage);
    return 2;
  };
  for (int i = 1; i < argc; i += 2) {
    const std::string word = argv[i];
    const bool known = word == "--root" || word == "--device" || word == "--script" || word == "--clock-speed";
    if (!known) return refuse("unknown argument " + word);
    if (i + 1 >= argc) return refuse(word + " needs a value");
    if (word == "--root") root = argv[i + 1];
    else if (word == "--device") device = argv[i + 1];
    else if (word == "--script") script = argv[i + 1];
    else {
      // As tq5 takes it: above 0 and at most 1000.
      double speed = 1.0;
      if (!sim::ParseRealArg(argv[i + 1], 0.0, 1000.0, speed)) {
        return refuse(sim::BadValue(word, "a number above 0 and at most 1000", argv[i + 1]));
      }
      platform::ClockSetSpeed(speed);
    }
  }
  if (root.empty() || device.empty()) return refuse("--root and --device are needed");
  if (device.find('/') != std::string::npos || device.find("..") != std::string::npos) {
    return refuse("a device is a name under <root>/dev, not " + device);
  }
  loadersim::LoaderFaults faults;
  if (!script.empty()) {
    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!in || !loadersim::ReadFaultScript(text.str(), &faults, &error)) return Fail(script + ": " + error);
  }
  std::error_code ec;
  fs::create_directories(fs::path(root) / "dev", ec);
  fs::create_directories(fs::path(root) / "run", ec);
  const fs::path link = fs::path(root) / "dev" / device;
  const fs::path rxPath = fs::path(root) / "run" / ("loader-rx-" + device + ".bin");
  loadersim::LoaderEngine engine((fs::path(root) / "run" / ("loader-flash-" + device + ".bin")).string(), faults);

  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return Fail("cannot open a pseudo-terminal");
  termios tio{};
  if (::tcgetattr(slave, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::array<char, 128> name{};
  if (::ptsname_r(master, name.data(), name.size()) != 0) return Fail("cannot name the pseudo-terminal");
  const fs::path temporary = link.string() + ".loader-sim";
  ::unlink(temporary.c_str());
  if (::symlink(name.data(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), link.c_str()) != 0) {
    return Fail("cannot link " + link.string());
  }
  std::ofstream rx(rxPath, std::ios::binary | std::ios::trunc);
  std::ofstream tx(fs::path(root) / "run" / ("loader-tx-" + device + ".bin"), std::ios::binary | std::ios::trunc);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

  bool dropArmed = false;  // the line drops at the test's word
  auto nextTick = std::chrono::steady_clock::now() + platform::RealDuration(kTickMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - std::chrono::steady_clock::now());
    std::array<pollfd, 2> fds{{{signalFd, POLLIN, 0}, {master, POLLIN, 0}}};
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && info.ssi_signo == SIGUSR1) {
        if (!dropArmed) continue;  // nothing to drop yet
        // The line drops: the host's side of the pseudo-terminal hangs up.
        ::close(master);
        master = -1;
        ::unlink(link.c_str());
        pollfd p{signalFd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
      }
      break;
    }
    std::string out;
    if ((fds[1].revents & POLLIN) != 0) {
      std::array<uint8_t, 4096> buffer{};
      const ssize_t got = ::read(master, buffer.data(), buffer.size());
      if (got > 0) {
        rx.write(reinterpret_cast<const char*>(buffer.data()), got);
        rx.flush();
        engine.Receive(buffer.data(), static_cast<size_t>(got), out);
      }
    }
    if (std::chrono::steady_clock::now() >= nextTick) {
      engine.Tick(out);
      nextTick = std::chrono::steady_clock::now() + platform::RealDuration(kTickMs);
    }
    if (engine.TakeIdentityQuery()) out += RidAnswer();
    engine.TakeRestart();
    if (!out.empty()) {
      if (!WriteAll(master, out)) break;
      tx.write(out.data(), static_cast<std::streamsize>(out.size()));
      tx.flush();
    }
    if (engine.TakeHangUp()) dropArmed = true;
  }
  ::unlink(link.c_str());
  ::close(slave);
  if (master >= 0) ::close(master);
  return 0;
}
