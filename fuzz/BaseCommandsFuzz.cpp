// Arbitrary sentences of the base keywords (BAS, BDS, CMR, DBN, MSM, ATD,
// REF, RTC, POS, KPI, CPD, CP2) through port A's command path, on each
// receiver model and board variant. The board never answers: POS finds no
// task to wait on and refuses at once. After each input no real item the
// handlers write may hold a NaN or an infinity, and no rate may pass its
// item's range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "IO/command/KeywordTable.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "fuzz/CapturingTransport.h"
#include "gnss/BoardChannel.h"
#include "runtime/Kernel.h"
#include "tests/config/DefaultConfig.h"

namespace {

uint32_t g_model = 2;
bool g_board800 = false;

constexpr const char* kBaseKeywords[] = {"BAS", "BDS", "CMR", "DBN", "MSM", "ATD",
                                         "REF", "RTC", "POS", "KPI", "CPD", "CP2"};

// Port A and the board's port G over capturing transports, a default store.
struct BaseWorld {
  BaseWorld() {
    InitKernel(nullptr);
    CreateStreamTables();
    config::ReceiverHooks hooks;
    hooks.modelCode = [] { return g_model; };
    hooks.isBoardTypeIn = [](uint8_t mask) { return ((g_board800 ? 0xE0 : 0xF0) & ~mask) == 0; };
    config::SetReceiverHooks(hooks);
    gl_Config = configtest::NewDefaultConfig();
    SetBoardPacer([](uint32_t) {});
    SetTransportFactory(kPortTypeRelay, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
      return std::make_unique<fuzzsupport::CapturingTransport>();
    });
    RegisterBaseOutputCommands();
    RegisterRtcCommand();
    RegisterBasePositionCommands();
    for (uint8_t letter : {'A', 'G'}) {
      auto& port = letter == 'A' ? portA : portG;
      port = std::make_unique<CGNSSPortStream>(letter, CGNSSStream::kPortBufferSize, 1);
      CGNSSPortConfig settings;
      settings.portType = kPortTypeRelay;
      if (port->Open(settings) != CGNSSStatusOk) std::abort();
    }
  }
  std::unique_ptr<CGNSSPortStream> portA, portG;
};

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BaseWorld world;
  if (size < 2) return 0;
  g_model = 1 + data[0] % 3;
  g_board800 = (data[0] & 0x80) != 0;
  // Then lines: a byte for the sentence kind and keyword, the fields up to
  // the next newline.
  for (size_t at = 1; at < size;) {
    static constexpr const char* kKinds[] = {"$PQRVS,", "$PQRVQ,", "$PQRVR,"};
    std::string sentence = kKinds[(data[at] >> 4) % 3];
    sentence += kBaseKeywords[(data[at] & 0x0F) % std::size(kBaseKeywords)];
    ++at;
    const auto* newline = static_cast<const uint8_t*>(std::memchr(data + at, '\n', size - at));
    const size_t length = newline != nullptr ? static_cast<size_t>(newline - (data + at)) : size - at;
    if (length > 0) sentence.append(",").append(reinterpret_cast<const char*>(data + at), length);
    sentence += "\r\n";
    at += length + 1;
    (void)world.portA->ProcessCommand(sentence.c_str(), 1);
  }
  for (const cfg::Key<double>& key :
       {cfg::pos_base_station::latitude_station, cfg::pos_base_station::longitude_station,
        cfg::pos_base_station::ellipsoide, cfg::rtc_1021::dX, cfg::rtc_1021::RX, cfg::rtc_1021::dScale,
        cfg::rtc_1022::X_coor, cfg::rtc_1023_header::mean_alt_offset, cfg::heading_baseline::baseline,
        cfg::heading_offsets::azimuth, cfg::heading_param::max_baseline_error,
        cfg::ambiguity_fixing::fixing_conf_level}) {
    Require(std::isfinite(cfg::Get(key)));
  }
  for (uint32_t row = 0; row <= 42; ++row) Require(cfg::Get(cfg::base_RTCMsg::rate, row) <= 18000);
  return 0;
}
