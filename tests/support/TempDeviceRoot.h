// A fresh device root in a temporary host folder for one test; removed with
// everything in it at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Files.h"
#include "tests/support/Files.h"

class TempDeviceRoot {
 public:
  TempDeviceRoot() : base_(folder_.Path().string()), root_(base_ + "/device") {
    EXPECT_TRUE(platform::SetDeviceRoot(root_));
  }
  TempDeviceRoot(const TempDeviceRoot&) = delete;
  TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

  // The host path of the root, and a host folder beside it (outside the root).
  const std::string& Root() const { return root_; }
  std::string Outside() const { return base_; }
  std::string Host(const std::string& devicePath) const { return root_ + devicePath; }

  // Writes or reads a file by its device path, straight on the host.
  void Put(const std::string& devicePath, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Host(devicePath)).parent_path());
    std::ofstream(Host(devicePath), std::ios::binary) << content;
  }
  std::string Get(const std::string& devicePath) const {
    std::ifstream in(Host(devicePath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& devicePath) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(Host(devicePath), ec));
  }

 private:
  testsupport::TempFolder folder_{"ostrel-root"};
  std::string base_;
  std::string root_;
};
