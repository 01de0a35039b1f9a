/*
 * Opens a pseudo-terminal in raw mode, keeps the slave's name and publishes it as a symbolic link.
 * Link uses the name that Open stores, so Open comes first. The destructor closes both ends.
 */
#include "sim/pty/SimTerminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace sim {

namespace fs = std::filesystem;

SimTerminal::~SimTerminal() {
  std::error_code ec;
  // Only a link that still points at this slave is removed, so one that has since been replaced
  // stays.
  if (!link_.empty() && fs::read_symlink(link_, ec) == fs::path(slaveName_)) ::unlink(link_.c_str());
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool SimTerminal::Open(bool nonBlocking) {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return false;
  termios tio{};
  if (::tcgetattr(slave_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
  }
  if (nonBlocking) ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  std::array<char, 128> name{};
  if (::ptsname_r(master_, name.data(), name.size()) != 0) return false;
  slaveName_ = name.data();
  return true;
}

bool SimTerminal::Link(const fs::path& link, const std::string& tag) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  const auto status = fs::symlink_status(link, ec);
  if (fs::exists(status) && !fs::is_symlink(status)) {
    errno = EEXIST;
    return false;
  }
  const fs::path temporary = link.parent_path() / ("." + link.filename().string() + tag);
  ::unlink(temporary.c_str());
  // The rename replaces an older symbolic link at `link` in one step.
  if (::symlink(slaveName_.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), link.c_str()) != 0) {
    return false;
  }
  link_ = link;
  return true;
}

}  // namespace sim
