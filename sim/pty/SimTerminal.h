// The pseudo-terminal a simulator plays a device on: opened raw, its slave
// linked under the device root, the link removed at the end while it is still
// the simulator's.
#pragma once

#include <filesystem>
#include <string>

namespace sim {

class SimTerminal {
 public:
  SimTerminal() = default;
  ~SimTerminal();
  SimTerminal(const SimTerminal&) = delete;
  SimTerminal& operator=(const SimTerminal&) = delete;

  // Opens the pseudo-terminal raw (the master non-blocking when asked); false
  // with errno set when it cannot.
  bool Open(bool nonBlocking);
  // Links the slave as `link` (written aside as `link` + `tag`, then renamed,
  // so that a peer never sees a half-made link). Refuses a `link` that exists
  // and is no symbolic link.
  bool Link(const std::filesystem::path& link, const std::string& tag);

  int Master() const { return master_; }
  const std::string& SlaveName() const { return slaveName_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  std::filesystem::path link_;
};

}  // namespace sim
