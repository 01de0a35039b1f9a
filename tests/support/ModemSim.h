// gnss-modem-sim for a test: started on a device root (its modem linked as
// <root>/dev/MODEM), driven through its control socket, its transcript read.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/WaitUntil.h"

namespace testsupport {

// One control command to the simulator of `root` over its control socket,
// and its answer ("ok\n" when taken).
inline std::string ModemSimControl(const std::string& root, const std::string& command) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = root + "/run/modem-sim.control";
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no socket";
  const std::string line = command + "\n";
  if (::write(fd.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "no write";
  std::string answer;
  pollfd p{fd.Get(), POLLIN, 0};
  while (answer.find('\n') == std::string::npos && ::poll(&p, 1, static_cast<int>(kWait.count())) > 0) {
    char buffer[64];
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

class ModemSim {
 public:
  // Starts it on `root` with a 20 ms guard time, its output in
  // <root>/run/modem-sim.out; true once its modem and lines file are there.
  [[nodiscard]] bool Start(const std::string& program, const std::string& root,
                           const std::vector<std::string>& extra = {}) {
    root_ = root;
    std::filesystem::create_directories(root);
    std::vector<std::string> args = {"--root", root, "--guard-ms", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!process_.Start(program, args, root + "/run/modem-sim.out")) return false;
    const bool settled = WaitUntil(
        [this] { return (Exists("/dev/MODEM") && Exists("/dev/MODEM.lines")) || process_.Exited(); }, kWait, Millis(5));
    return settled && Exists("/dev/MODEM");
  }

  // One control command ("ring", "drop", "dial busy", ...); "ok\n" when taken.
  std::string Control(const std::string& command) const { return ModemSimControl(root_, command); }

  std::string Transcript() const { return ReadFileText(root_ + "/run/modem-sim.transcript"); }

  // Waits until the transcript holds `text`.
  [[nodiscard]] bool TranscriptHas(const std::string& text) const {
    return WaitUntil([&] { return Transcript().find(text) != std::string::npos; }, kWait, Millis(5));
  }

  // How often the transcript holds `text`.
  size_t Count(const std::string& text) const {
    const std::string transcript = Transcript();
    size_t count = 0;
    for (size_t at = transcript.find(text); at != std::string::npos; at = transcript.find(text, at + 1)) ++count;
    return count;
  }

  Process& Proc() { return process_; }

 private:
  bool Exists(const std::string& path) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(root_ + path, ec));
  }

  std::string root_;
  Process process_;
};

}  // namespace testsupport
