// Settings stored in a fresh root's configuration before tq5 starts on it,
// through the configuration store of this process as tq5 itself keeps it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/DeviceRootScope.h"

namespace harness {

// Loads the root's configuration (the defaults on a fresh root), runs `set`
// and saves: a failure when `set` returns false or nothing is saved.
inline ::testing::AssertionResult StoreConfiguration(const std::filesystem::path& root,
                                                     const std::function<bool()>& set) {
  const DeviceRootScope scope(root);
  if (!scope.Ok()) return ::testing::AssertionFailure() << "device root";
  SetConfigFolder(kDefaultConfigFolder);
  CGNSSConfigFiles files;
  LoadConfiguration(files);
  const bool saved = set() && SaveConfiguration(files) == CGNSSStatusOk;
  delete gl_Config;
  gl_Config = nullptr;
  return saved ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "configuration not stored";
}

// Port I's TCP port in a configuration that never set it.
inline constexpr uint16_t kDefaultPortI = 8888;

// Gives the root's port I a free TCP port of its own, stored before a tq5 on
// the host's network (Network::kHost) starts, when its stored port is still
// the default: two such receivers, of two tests or of two runs of the suite,
// then never take each other's port. A root whose port I was moved already is
// left as it is, and not saved again.
inline ::testing::AssertionResult OwnPortI(const std::filesystem::path& root) {
  const DeviceRootScope scope(root);
  if (!scope.Ok()) return ::testing::AssertionFailure() << "device root";
  SetConfigFolder(kDefaultConfigFolder);
  CGNSSConfigFiles files;
  LoadConfiguration(files);
  bool stored = true;
  if (cfg::Get(cfg::TCP_settings::port) == kDefaultPortI) {
    stored = cfg::Set(cfg::TCP_settings::port, FreeTcpPort()) == CGNSSStatusOk &&
             SaveConfiguration(files) == CGNSSStatusOk;
  }
  delete gl_Config;
  gl_Config = nullptr;
  return stored ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "port I not stored";
}

}  // namespace harness
