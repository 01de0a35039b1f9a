// The Gnssout mail handler on arbitrary mails. Each input is a sequence of
// mails: a code byte, a parameter byte, a 16-bit length and that many
// payload bytes (cut to the input). The outputs read from a default
// configuration with every raw and KELP output switched on at 0.05 s on
// ports A and I, so that every path writes; the writes land in transports
// that only count. Nothing may be read or written past a buffer, and every
// write stays within the largest thing the task sends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "gnss/ObservationBuffer.h"
#include "gnss/SatTables.h"
#include "output/GnssOutTask.h"
#include "runtime/GnssTime.h"
#include "runtime/Kernel.h"
#include "tests/config/DefaultConfig.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

class CountingTransport : public CGNSSStreamIO {
 public:
  CGNSSStatus Install(const CGNSSPortConfig& /*settings*/) override { return CGNSSStatusOk; }
  int32_t Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) override {
    Check(data != nullptr && length <= 4096);
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += bytes[i];  // every byte must be readable
    total += sum;
    return static_cast<int32_t>(length);
  }
  uint64_t total = 0;
};

std::unique_ptr<CGNSSStreamIO> MakeTransport(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CountingTransport>();
}

CGNSSObservationBuffer* g_observations = nullptr;
const CGNSSSatTables* g_tables = nullptr;

struct World {
  World() {
    InitKernel(nullptr);
    CreateStreamTables();
    SetTransportFactory(kPortTypeRelay, MakeTransport);
    config.reset(configtest::NewDefaultConfig());
    Check(config != nullptr);
    gl_Config = config.get();
    CreateTimeReference();
    for (uint32_t instance = 0; instance < 11; ++instance) {
      for (uint32_t e : {0u, 6u, 11u, 12u}) {
        cfg::Set(cfg::raw_output_message::enable, "ON", instance, e);
        cfg::Set(cfg::raw_output_message::outputRate, 0.05, instance, e, false);
        if (instance < 8) {
          cfg::Set(cfg::kelp_output_message::enable, "ON", instance, e);
          cfg::Set(cfg::kelp_output_message::outputRate, 0.05, instance, e, false);
        }
      }
    }
    for (uint32_t e : {0u, 6u, 14u}) cfg::Set(cfg::outputEVENTMsg::enable, "ON", 0, e);
    g_observations = &observations;
    g_tables = &tables;
    CGnssOutSources sources;
    sources.observations = [] { return g_observations; };
    sources.satTables = [] { return g_tables; };
    SetGnssOutSources(sources);
    for (uint8_t letter : {uint8_t{'A'}, uint8_t{'I'}}) {
      auto port = std::make_unique<CGNSSPortStream>(letter, CGNSSStream::kPortBufferSize, 1);
      CGNSSPortConfig settings;
      settings.portType = kPortTypeRelay;
      Check(port->Open(settings) == CGNSSStatusOk);
      ports.push_back(std::move(port));
    }
    output = std::make_unique<CGnssOutput>();
  }
  std::unique_ptr<CGNSSConfig> config;
  CGNSSObservationBuffer observations{0};
  CGNSSSatTables tables;
  std::vector<std::unique_ptr<CGNSSPortStream>> ports;
  std::unique_ptr<CGnssOutput> output;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  static auto mail = std::make_unique<CGNSSMail>();
  size_t at = 0;
  while (at + 4 <= size) {
    const uint32_t code = data[at] == kGnssOutStop ? 0 : data[at];
    const uint32_t param = data[at + 1];
    uint32_t length = static_cast<uint32_t>(data[at + 2]) | static_cast<uint32_t>(data[at + 3]) << 8;
    at += 4;
    const uint32_t available = static_cast<uint32_t>(size - at);
    const uint32_t copied = length < available ? length : available;
    mail->InitData(code, param, copied, data + at);
    // The length word may claim more than was filled: the handler must not
    // trust it beyond the mail.
    mail->length = length < CGNSSMail::kPayloadSize ? length : copied;
    Check(world.output->HandleMail(*mail));
    at += copied;
  }
  return 0;
}
