// The DgpsOut1 task's handling of one mail over fake streams, on arbitrary
// input: the first bytes choose the code, the port and the age (aux), the
// rest is the payload, in a buffer of exactly its size. Every format is on
// for a port with a paced radio, a port without and two network streams.
// What is written stays within the payload's length plus a radio frame's
// envelope; the radio frame of the payload is built and checked too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "config/ConfigKeys.h"
#include "corrections/dgps/DgpsOut1.h"
#include "tests/config/DefaultConfig.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

class Ports final : public CDgpsOut1Ports {
 public:
  bool IsPortReady(uint8_t letter) override { return letter != 'C'; }
  void Write(uint8_t, uint32_t mask, const uint8_t* data, size_t length) override {
    Require(length <= limit && data != nullptr);
    Require(mask != 0);
  }
  void Pause(uint32_t milliseconds) override { Require(milliseconds < 2000); }
  CGNSSTime Now() override { return now; }
  void Log(const char*) override {}
  size_t limit = 0;
  CGNSSTime now{2100, 302400.0};
};

struct Setup {
  Setup() {
    config.reset(configtest::NewDefaultConfig());
    gl_Config = config.get();
    (void)cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS");
    (void)cfg::Set(cfg::typeTD::typeTD, "KDL", 1);
    (void)cfg::Set(cfg::configTD::protocolTD, 2, 1);
    (void)cfg::Set(cfg::base_RTCMsg_grid::state, "ON");
    (void)cfg::Set(cfg::base_RTCMsg::rate, 10, 40);
    for (uint32_t f = 0; f < kDgpsOutFormats; ++f) {
      for (uint32_t e : {0u, 1u, 2u, 13u, 16u}) (void)cfg::Set(cfg::outputDIFMsg::enable, "ON", f, e);
    }
    CRtcSettings settings;
    settings.base = true;
    std::strcpy(settings.entries[0].name, "RT3");
    settings.entries[0].port = 'B';
    std::strcpy(settings.entries[1].name, "RT2");
    settings.entries[1].port = 'A';
    stats.SetSettings(settings);
    stats.SetBaseOutputs();
  }
  std::unique_ptr<CGNSSConfig> config;
  CRtcInputStats stats;
  Ports ports;
};

constexpr uint32_t kCodes[] = {101, 101, 101, 116, 254, 255, (57u << 16) | 61, (4u << 16) | 14};
constexpr char kPorts[] = {'G', 'G', 'G', 'B'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size - 3 > 2048) return 0;
  static Setup setup;
  static CDgpsOut1 task(setup.stats, setup.ports);
  gl_Config = setup.config.get();
  const uint32_t code = kCodes[data[0] & 7u];
  const char port = kPorts[(data[0] >> 3) & 3u];
  // The age: 0 to 25.5 s, or a post from the other side of the week's end.
  const uint32_t now = static_cast<uint32_t>(setup.ports.now.m_seconds * 10.0);
  const uint32_t aux = (data[0] & 0x80u) != 0 ? 6047990u + data[1] % 10 : now - data[1];
  const size_t length = size - 3;
  std::vector<uint8_t> payload(data + 3, data + size);
  // Most inputs as a board block with a code the task knows.
  static constexpr const char* kBlocks[] = {"RT2", "RT3", "CMR", "CMP", "ATR", "RPC", "BPS", "XYZ"};
  if ((data[2] & 0x80u) != 0 && length >= 10) {
    std::memcpy(payload.data(), "$PQRVR,", 7);
    std::memcpy(payload.data() + 7, kBlocks[data[2] & 7u], 3);
  }
  setup.ports.limit = length + 9 + 121;  // a radio 'X' frame of the data, or of a transformation frame
  auto mail = std::make_unique<CGNSSMail>();
  mail->InitAux(code, static_cast<uint32_t>(port), aux, static_cast<uint32_t>(length), payload.data());
  task.HandleMail(*mail);

  uint8_t frame[kRadioFrameBuffer];
  const char letter = (data[2] & 1u) != 0 ? 'R' : 'X';
  const size_t n = WrapRadioFrame(frame, sizeof frame, payload.data(), length, letter, data[1] * 97u, data[2]);
  if (n != 0) {
    Require(n == length + (letter == 'R' ? 8u : 9u));
    Require(frame[0] == 0x02 && frame[n - 1] == 0x03);
  }
  return 0;
}
