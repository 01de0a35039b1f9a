// Received "$GPALM" and "$GPMSK" sentences through a port's command
// interpreter, with the "Pvt out" mailbox and a radio on the port that waits
// for an MSK report. The first byte chooses the sentence and whether the port
// waits; the rest is its fields. The invariants: the port answers an NMEA
// sentence with nothing; an almanac text posted is one framed line of at most
// 220 bytes with its NUL and a correct checksum; the radio is tuned only inside
// 410-470 MHz and 1200-4800 bit/s, and told 1 or 4 once per report taken.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Radio.h"
#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "app/PowerSettings.h"
#include "commands/ReceiverCommands.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "fuzz/CapturingTransport.h"
#include "fuzz/SentenceBody.h"
#include "output/PvtOutTask.h"
#include "platform/Files.h"
#include "runtime/MailBox.h"
#include "tests/config/DefaultConfig.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class FuzzRadio : public CRadio {
 public:
  void SetFrequencyAndRate(uint32_t hz, uint32_t bitRate) override {
    Check(hz >= 410000000u && hz <= 470000000u && bitRate >= 1200 && bitRate <= 4800);
    ++tunes;
  }
  void DispatchEvent(uint32_t event, const uint8_t* data, uint32_t length) override {
    Check(event == CGNSSRadioEventAnswer || event == CGNSSRadioEventRefused);
    Check(data == nullptr && length == 0);
    ++events;
  }
  int tunes = 0;
  int events = 0;
};

FuzzRadio* g_radio = nullptr;

std::unique_ptr<CRadio> MakeRadio(uint32_t /*type*/, uint8_t /*letter*/, CGNSSStream* /*owner*/,
                                  CGNSSLinkProtocol& /*link*/) {
  auto radio = std::make_unique<FuzzRadio>();
  g_radio = radio.get();
  return radio;
}

struct Setup {
  std::unique_ptr<CGNSSPortStream> port;
  fuzzsupport::CapturingTransport* transport = nullptr;
  std::unique_ptr<cMailBox> pvtOut;
};

Setup& Get() {
  static Setup setup = [] {
    Setup s;
    const std::string root = std::filesystem::temp_directory_path() / "ostrel-nmea-input-fuzz";
    std::filesystem::create_directories(root);
    platform::SetDeviceRoot(root);
    config::ReceiverHooks hooks;
    hooks.modelCode = [] { return 3u; };
    config::SetReceiverHooks(hooks);
    gl_Config = configtest::NewDefaultConfig();
    CreatePowerObjects();
    CreateStreamTables();
    RegisterReceiverCommands();
    SetRadioFactory(MakeRadio);
    constexpr uint32_t kType = kPortTypeTcpClient;
    SetTransportFactory(kType, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
      return std::make_unique<fuzzsupport::CapturingTransport>();
    });
    s.port = std::make_unique<CGNSSPortStream>('B', CGNSSStream::kPortBufferSize, 1);
    CGNSSPortConfig settings;
    settings.portType = kType;
    s.port->Open(settings);
    s.transport = dynamic_cast<fuzzsupport::CapturingTransport*>(s.port->Transport().get());
    Check(s.port->Link().CreateRadioLink(kRadioPDL, s.port.get()) == CGNSSStatusOk && g_radio != nullptr);
    s.pvtOut = std::make_unique<cMailBox>(kPvtOutMailBox, 220, 20, "c_mb_pvt_out", 2);
    return s;
  }();
  return setup;
}

void CheckAlmanacText(const CGNSSMail& mail) {
  Check(mail.code == kPvtOutAlmanac && mail.param == 'B');
  Check(mail.length >= 1 && mail.length <= 220);
  const char* text = reinterpret_cast<const char*>(mail.data);
  const size_t n = mail.length - 1;
  Check(text[n] == '\0' && std::strlen(text) == n);
  Check(n >= 6 && text[0] == '$' && text[n - 2] == '\r' && text[n - 1] == '\n' && text[n - 5] == '*');
  uint8_t sum = 0;
  for (size_t i = 1; i < n - 5; ++i) {
    Check(text[i] != '\r' && text[i] != '\n' && text[i] != '*');
    sum ^= static_cast<uint8_t>(text[i]);
  }
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  Check(text[n - 4] == hex[0] && text[n - 3] == hex[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 300) return 0;
  Setup& s = Get();
  const bool almanac = (data[0] & 1) != 0;
  const bool waiting = (data[0] & 2) != 0;
  std::string line = almanac ? "$GPALM," : "$GPMSK,";
  fuzzsupport::AppendSentenceBody(line, data, size);
  s.transport->written.clear();
  s.port->Link().SetAwaitingMsk(waiting);
  g_radio->tunes = 0;
  g_radio->events = 0;
  s.port->ProcessCommand((line + "\r\n").c_str(), 1);
  Check(s.transport->written.empty());
  Check(g_radio->tunes <= g_radio->events && g_radio->events <= (waiting && !almanac ? 1 : 0));
  auto mail = std::make_unique<CGNSSMail>();
  int posted = 0;
  while (s.pvtOut->Receive(*mail, 0) == CGNSSStatusOk) {
    CheckAlmanacText(*mail);
    ++posted;
  }
  Check(posted <= (almanac ? 1 : 0));
  return 0;
}
