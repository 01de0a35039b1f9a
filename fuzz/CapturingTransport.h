// A port transport for the command fuzz targets: it keeps what the port
// writes (the answers, at most 64 KiB) and takes every write.
#pragma once

#include <cstdint>
#include <string>

#include "IO/src/StreamIO.h"

namespace fuzzsupport {

class CapturingTransport : public CGNSSStreamIO {
 public:
  CGNSSStatus Install(const CGNSSPortConfig& /*settings*/) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override { return true; }
  int32_t Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) override {
    if (written.size() < 1 << 16) written.append(static_cast<const char*>(data), length);
    return static_cast<int32_t>(length);
  }
  int32_t PostControl(uint32_t /*code*/, const void* /*payload*/) override { return -1; }
  std::string written;
};

}  // namespace fuzzsupport
