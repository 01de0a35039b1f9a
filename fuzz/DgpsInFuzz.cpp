// The Dgps in task's handling of one mail over a fake store, on arbitrary
// input: the first bytes choose the mail kind, number and port (among the
// ports the framers post from), the rest is the payload, in a buffer of
// exactly its size. The tracker and its decoders read nothing beyond it, and
// every slot stays within its fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "corrections/dgps/DgpsIn.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

class Outputs final : public CDgpsInOutputs {
 public:
  void ForwardToBoard(const CGNSSMail& mail) override { Require(mail.length <= CGNSSMail::kPayloadSize); }
  void ForwardToOutput(const CGNSSMail& mail) override { Require(mail.length <= CGNSSMail::kPayloadSize); }
  CGNSSTime Now() override { return CGNSSTime(2100, 1000.0 + ++m_tick); }

 private:
  double m_tick = 0;
};

class Services final : public CRtcStationServices {
 public:
  bool FindAntenna(const char* name, double offsets[3]) override {
    offsets[0] = offsets[1] = offsets[2] = 0.01;
    return name[0] == 'A';
  }
  bool FindReceiver(const char* name) override { return name[0] == 'R'; }
  std::string ConfiguredAntenna(uint32_t) override { return "CFG"; }
  std::string ConfiguredReceiver() override { return "RX"; }
  uint32_t ModelByte() override { return 1; }
  bool NewestSitePosition(CGNSSPosition& out) override {
    out.SetECEF(-3869297.0, 3436571.0, 3717369.0);
    return true;
  }
  CGNSSTime Now() override { return CGNSSTime(2100, 1000.0); }
  void Trace(const char*) override {}
};

constexpr uint32_t kKinds[] = {2, 4, 38, 54, 57, 57, 57, 99};
constexpr char kPorts[] = {'A', 'B', 'C', 'E', 'F', 'G', 'I', 'P'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size - 3 > 2048) return 0;
  static Services services;
  static CRtcInputStats stats(&services);
  static Outputs outputs;
  static CDgpsIn task(stats, outputs);
  CRtcSettings settings;
  settings.ageMax = 30.0;
  settings.manual = (data[2] & 0x80u) != 0;
  settings.inputPorts[0] = 'B';
  stats.SetSettings(settings);

  const uint32_t kind = kKinds[data[0] & 7u];
  uint32_t number = data[1];
  if (kind == 57) number = (data[0] & 0x08u) != 0 ? 4095 : 1000 + data[1] % 100;
  if (kind == 4) number = data[1] & 0x3Fu;
  const char port = kPorts[data[2] & 7u];
  const size_t length = size - 3;
  std::vector<uint8_t> payload(data + 3, data + size);  // exactly its size
  task.HandleCorrection(kind << 16 | number, static_cast<uint8_t>(port), payload.data(), length);
  for (uint32_t i = 0; i < kRtcSlots; ++i) {
    const CRtcStationInfo slot = stats.CopySlot(i);
    Require(slot.antennaName[kRtcNameBytes - 1] == '\0' && slot.receiverName[kRtcNameBytes - 1] == '\0');
    Require(slot.msg1029.text[sizeof slot.msg1029.text - 1] == '\0');
  }
  stats.Cycle();
  return 0;
}
