// "$ZUDO,DEBUG" lines, the SPY, DSY, PRT, BRD and CFG commands and the PAR
// listing and saves (PAR,LOD has a target of its own) through a port's
// command interpreter, with every keyword registered and the default
// configuration. The first byte chooses the sentence's head and the model;
// the rest is its fields. Every answer ends with ACK or NAK (after the
// form's own text, if any); nothing hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/PowerSettings.h"
#include "commands/ReceiverCommands.h"
#include "fuzz/CommandFuzzSupport.h"
#include "fuzz/SentenceBody.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

using fuzzsupport::CapturingTransport;

uint32_t g_model = 3;

struct Ports {
  std::unique_ptr<CGNSSPortStream> streams[4];
  CapturingTransport* portA = nullptr;
};

Ports& Setup() {
  static Ports ports = [] {
    Ports p;
    fuzzsupport::PrepareCommandRun("ostrel-commands-fuzz", [] { return g_model; });
    CreatePowerObjects();
    RegisterReceiverCommands();
    const char letters[] = {'A', 'B', 'E', 'G'};
    CapturingTransport* transports[4] = {};
    for (int i = 0; i < 4; ++i) p.streams[i] = fuzzsupport::OpenCapturingPort(letters[i], &transports[i]);
    p.portA = transports[0];
    return p;
  }();
  return ports;
}

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 300) return 0;
  Ports& ports = Setup();
  static constexpr const char* kHeads[] = {"$ZUDO,DEBUG,", "$PQRVS,SPY,", "$PQRVS,DSY,", "$PQRVS,PRT,", "$PQRVS,BRD,",
                                           "$ZUDO,DEBUG,TRACE,", "$ZUDO,DEBUG,ALARM,", "$PQRVS,CFG,",
                                           "$PQRVQ,PAR",         "$PQRVS,PAR,"};
  constexpr size_t kHeadCount = sizeof kHeads / sizeof kHeads[0];
  const uint8_t choice = data[0];
  g_model = 1 + choice / kHeadCount % 3;
  std::string line = kHeads[choice % kHeadCount];
  fuzzsupport::AppendSentenceBody(line, data, size);
  // Forms that stop or remove what the run needs are left out: the reboot
  // and the deletion of the configuration, and a configuration load (a load
  // on models 1 and 2 keeps the store's file locked for the restart).
  if (line.find("CONFIG") != std::string::npos || line.find("PART") != std::string::npos ||
      line.find("LOD") != std::string::npos) {
    return 0;
  }
  ports.portA->written.clear();
  ports.streams[0]->ProcessCommand((line + "\r\n").c_str(), 1);
  const std::string& out = ports.portA->written;
  const bool zudo = line[1] == 'Z';
  // A line the interpreter cannot split (too many fields) gets no answer.
  // A listing ends with its closing rule instead.
  Check(out.empty() || EndsWith(out, zudo ? "$ZUDO,ACK*61\r\n" : "$PQRVR,ACK*32\r\n") ||
        EndsWith(out, zudo ? "$ZUDO,NAK*6C\r\n" : "$PQRVR,NAK*3F\r\n") ||
        (line.starts_with("$PQRVQ,PAR") &&
         EndsWith(out, "==============================+=================================\r\n")));
  // Taps undone, so that every input starts from idle ports.
  ports.streams[0]->ProcessCommand("$PQRVS,SPY,OFF\r\n", 0);
  ports.streams[0]->ProcessCommand("$PQRVS,DSY,OFF\r\n", 0);
  return 0;
}
