// Arbitrary sentences of the base keywords (BAS, BDS, CMR, DBN, MSM, ATD,
// REF, RTC, POS, KPI, CPD, CP2) through a port's command path, on each
// receiver model and board variant. The board never answers: POS finds no
// task to wait on and refuses at once. After each input no real item the
// handlers write may hold a NaN or an infinity.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "IO/command/Dispatch.h"
#include "IO/command/KeywordTable.h"
#include "IO/src/DecodeServices.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/AntennaTable.h"
#include "gnss/BoardChannel.h"
#include "gnss/ReceiverTable.h"
#include "platform/Files.h"
#include "runtime/GnssTime.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "tests/config/DefaultConfig.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class FuzzTransport : public CGNSSStreamIO {
 public:
  CGNSSStatus Install(const CGNSSPortConfig& /*settings*/) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override { return true; }
  int32_t Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) override {
    Check(data != nullptr);
    written += length;
    return static_cast<int32_t>(length);
  }
  size_t written = 0;
};

uint32_t g_model = 3;
bool g_board800 = false;

constexpr const char* kKeywords[] = {
    "BAS", "BDS", "CMR", "DBN", "MSM", "ATD", "REF", "RTC", "POS", "KPI", "CPD", "CP2",
};
constexpr const char* kHeads[] = {"$PQRVS,", "$PQRVQ,", "$PQRVR,"};

struct World {
  World() {
    // The antenna and receiver tables keep their files below a root of their own.
    static char root[] = "/tmp/ostrel-base-commands-fuzz-XXXXXX";
    Check(::mkdtemp(root) != nullptr && platform::SetDeviceRoot(root));
    std::atexit([] {
      DestroyAntennaTable();
      DestroyReceiverTable();
      std::filesystem::remove_all(root);
    });
    InitKernel(nullptr);
    CreateTimeReference();
    CreateStreamTables();
    config::ReceiverHooks hooks;
    hooks.modelCode = [] { return g_model; };
    hooks.isBoardTypeIn = [](uint8_t mask) { return ((g_board800 ? 0xE0 : 0xF0) & ~mask) == 0; };
    hooks.serialNumber = [](char* out, size_t size) {
      std::snprintf(out, size, "%s", g_board800 ? "030021150001" : "020021150001");
    };
    config::SetReceiverHooks(hooks);
    gl_Config = configtest::NewDefaultConfig();
    Check(gl_Config != nullptr);
    SetBoardPacer([](uint32_t) {});
    SetTransportFactory(kPortTypeRelay, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
      return std::make_unique<FuzzTransport>();
    });
    RegisterBaseOutputCommands();
    RegisterRtcCommand();
    RegisterBasePositionCommands();
    for (uint8_t letter : {'A', 'G', 'F'}) {
      ports[letter] = std::make_unique<CGNSSPortStream>(letter, CGNSSStream::kPortBufferSize, 1);
      CGNSSPortConfig settings;
      settings.portType = kPortTypeRelay;
      Check(ports[letter]->Open(settings) == CGNSSStatusOk);
    }
    mailbox = std::make_unique<cMailBox>(CGNSSMailBoxGnssOut, CGNSSMail::kPayloadSize, 8, "fuzz", 1);
  }
  void Drain() {
    CGNSSMail mail;
    while (mailbox->Receive(mail, 0) == CGNSSStatusOk) Check(mail.length <= CGNSSMail::kPayloadSize);
  }
  std::unique_ptr<CGNSSPortStream> ports[256];
  std::unique_ptr<cMailBox> mailbox;
};

void CheckFinite(const cfg::Key<double>& key) {
  for (uint32_t e = 0; e < key.elements; ++e) Check(std::isfinite(cfg::Get(key, 0, e)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 3) return 0;
  g_model = 1 + data[0] % 3;
  g_board800 = (data[0] & 0x80) != 0;
  // Each later line: a head and a keyword chosen by two bytes, then the
  // bytes up to the next newline as its fields.
  size_t at = 1;
  while (at + 2 <= size) {
    std::string line = kHeads[data[at] % 3];
    line += kKeywords[data[at + 1] % std::size(kKeywords)];
    at += 2;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + at, '\n', size - at));
    const size_t n = end != nullptr ? static_cast<size_t>(end - (data + at)) : size - at;
    if (n > 0) line.append(",").append(reinterpret_cast<const char*>(data + at), n);
    at += n + 1;
    line += "\r\n";
    const uint8_t letter = (data[0] & 0x40) != 0 ? 'F' : 'A';
    (void)world.ports[letter]->ProcessCommand(line.c_str(), 1);
    world.Drain();
  }
  for (const auto& key : {cfg::pos_base_station::latitude_station, cfg::pos_base_station::longitude_station,
                          cfg::pos_base_station::ellipsoide, cfg::rtc_1021::dX, cfg::rtc_1021::RX, cfg::rtc_1021::dScale,
                          cfg::rtc_1022::X_coor, cfg::rtc_1023_header::mean_alt_offset,
                          cfg::heading_baseline::baseline, cfg::heading_offsets::azimuth,
                          cfg::heading_param::max_baseline_error, cfg::ambiguity_fixing::fixing_conf_level}) {
    CheckFinite(key);
  }
  for (uint32_t row = 0; row <= 42; ++row) Check(cfg::Get(cfg::base_RTCMsg::rate, row) <= 18000);
  return 0;
}
