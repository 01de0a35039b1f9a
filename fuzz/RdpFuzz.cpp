// The radio forms through a port's command interpreter: RDP set and query
// forms, the KVL radio's "$GPMSK" report and its "$ZUDO,IDENT" answer, with
// the radio drivers installed, radio ports A, B and F and the default
// configuration. The first byte chooses the sentence's head and the model;
// the rest is its fields. Every answer is whole lines, and every input
// starts from idle radios.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "IO/src/RadioAnswers.h"
#include "app/PowerSettings.h"
#include "commands/ReceiverCommands.h"
#include "fuzz/CommandFuzzSupport.h"
#include "fuzz/SentenceBody.h"
#include "net/radio/RadioDrivers.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

using fuzzsupport::CapturingTransport;

uint32_t g_model = 3;
constexpr char kLetters[] = {'A', 'B', 'F', 'G'};

struct Ports {
  std::unique_ptr<CGNSSPortStream> streams[4];
  CapturingTransport* transports[4] = {};
};

Ports& Setup() {
  static Ports ports = [] {
    Ports p;
    fuzzsupport::PrepareCommandRun("ostrel-rdp-fuzz", [] { return g_model; });
    CreatePowerObjects();
    RegisterReceiverCommands();
    InstallRadioDrivers();
    for (int i = 0; i < 4; ++i) p.streams[i] = fuzzsupport::OpenCapturingPort(kLetters[i], &p.transports[i]);
    return p;
  }();
  return ports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 300) return 0;
  Ports& ports = Setup();
  static constexpr const char* kHeads[] = {"$PQRVS,RDP,", "$PQRVQ,RDP,", "$GPMSK,", "$ZUDO,IDENT,"};
  const uint8_t choice = data[0];
  g_model = 1 + choice / 4 % 3;
  std::string line = kHeads[choice % 4];
  fuzzsupport::AppendSentenceBody(line, data, size);
  for (CapturingTransport* t : ports.transports) t->written.clear();
  // Asked on port A or F, the port a radio on port A answers through.
  CGNSSPortStream& asking = *ports.streams[(choice & 0x40) != 0 ? 2 : 0];
  asking.ProcessCommand((line + "\r\n").c_str(), 1);
  for (CapturingTransport* t : ports.transports) {
    Check(t->written.size() < (1 << 16));
  }
  // Replies go out as whole lines (on a port without a radio, whose bytes
  // would mix with them).
  const std::string& out = ports.transports[(choice & 0x40) != 0 ? 2 : 0]->written;
  bool hasRadio = false;
  {
    auto lock = asking.Link().LockRadio();
    hasRadio = asking.Link().Radio() != nullptr;
  }
  Check(hasRadio || out.empty() || (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0));
  // Every radio back to idle for the next input.
  for (int i = 0; i < 3; ++i) {
    auto lock = ports.streams[i]->Link().LockRadio();
    if (CRadio* radio = ports.streams[i]->Link().Radio()) radio->Reset();
  }
  return 0;
}
