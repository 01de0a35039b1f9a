// Settings stored in a fresh root's configuration before tq5 starts on it,
// through the configuration store of this process as tq5 itself keeps it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "config/ConfigFiles.h"
#include "config/ParamTable.h"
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

}  // namespace harness
