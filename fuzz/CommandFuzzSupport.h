// What the command fuzz targets set up: a device root of their own, the
// fast clock, the receiver model hook and the default configuration, and
// command ports whose transport keeps what they write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "fuzz/CapturingTransport.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/config/DefaultConfig.h"

namespace fuzzsupport {

// The root <temp>/<name>, the clock a million times fast (the forms'
// pauses), the model from `model`, the default configuration and the
// stream tables; TCP-client ports get a CapturingTransport.
inline void PrepareCommandRun(const char* name, uint32_t (*model)()) {
  const std::string root = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(root);
  platform::SetDeviceRoot(root);
  platform::ClockSetSpeed(1e6);
  config::ReceiverHooks hooks;
  hooks.modelCode = model;
  config::SetReceiverHooks(hooks);
  gl_Config = configtest::NewDefaultConfig();
  CreateStreamTables();
  SetTransportFactory(kPortTypeTcpClient, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
    return std::make_unique<CapturingTransport>();
  });
}

// An open command port on `letter` and its transport.
inline std::unique_ptr<CGNSSPortStream> OpenCapturingPort(char letter, CapturingTransport** transport) {
  auto stream = std::make_unique<CGNSSPortStream>(letter, CGNSSStream::kPortBufferSize, 1);
  CGNSSPortConfig settings;
  settings.portType = kPortTypeTcpClient;
  stream->Open(settings);
  *transport = dynamic_cast<CapturingTransport*>(stream->Transport().get());
  return stream;
}

}  // namespace fuzzsupport
