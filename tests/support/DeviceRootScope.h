// Points this process's device root at another folder for one set-up step
// (storing a configuration or a registry value in a root before a program
// starts on it), and back to the previous root at the end of the scope.
#pragma once

#include <filesystem>
#include <string>

#include "platform/Files.h"

class DeviceRootScope {
 public:
  explicit DeviceRootScope(const std::filesystem::path& root) : previous_(platform::DeviceRoot()) {
    ok_ = platform::SetDeviceRoot(root.string());
  }
  ~DeviceRootScope() { platform::SetDeviceRoot(previous_); }
  DeviceRootScope(const DeviceRootScope&) = delete;
  DeviceRootScope& operator=(const DeviceRootScope&) = delete;
  bool Ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};
