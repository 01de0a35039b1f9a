// The MDM, MWD and MDP forms through port A's command interpreter on a
// model-2 receiver with the default configuration (a PIN and a password
// stored), each input from the same state, port E's GSM link (no
// modem behind it) and a Gsm mailbox that the run empties. The first byte
// chooses the sentence's head; the rest is its fields. Every answer is whole
// lines, the stored PIN and password never show in the clear on port A, and
// every request names port E for port A.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "commands/ModemCommands.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "fuzz/CapturingTransport.h"
#include "fuzz/CommandFuzzSupport.h"
#include "fuzz/SentenceBody.h"
#include "net/GsmLink.h"
#include "net/GsmTask.h"
#include "platform/Files.h"
#include "runtime/MailBox.h"
#include "tests/config/DefaultConfig.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

using fuzzsupport::CapturingTransport;

struct Receiver {
  std::unique_ptr<CGNSSPortStream> portA;
  std::unique_ptr<cMailBox> gsm;
  std::unique_ptr<CGNSSConnectionGSM> link;
  CapturingTransport* transport = nullptr;
};

Receiver& Setup() {
  static Receiver receiver = [] {
    Receiver r;
    // Its own root, the fast clock (the forms' pauses), model 2, the
    // default configuration and capturing TCP-client ports.
    fuzzsupport::PrepareCommandRun("ostrel-modem-commands-fuzz", [] { return 2u; });
    RegisterReceiverCommands();
    RegisterModemCommands();
    r.portA = std::make_unique<CGNSSPortStream>('A', CGNSSStream::kPortBufferSize, 1);
    CGNSSPortConfig settings;
    settings.portType = kPortTypeTcpClient;
    r.portA->Open(settings);
    r.transport = dynamic_cast<CapturingTransport*>(r.portA->Transport().get());
    r.gsm = std::make_unique<cMailBox>(kGsmMailBoxId, 0, 15, "c_mb_gsm", 1);
    r.link = std::make_unique<CGNSSConnectionGSM>('E');
    SetConnectionByPort('E', r.link.get());
    return r;
  }();
  return receiver;
}

// A field "PIN=<pin>" or "PWD=<password>" with a stored non-empty value in
// the clear (another field's value may hold those letters, as "APN=PWD=x").
bool SecretsMasked(const std::string& out) {
  const std::string pin = cfg::Get(cfg::gsm_param::pin_code);
  const std::string password = cfg::Get(cfg::gsm_param::password);
  const auto shown = [&](const std::string& name, const std::string& secret) {
    if (secret.empty() || secret == "########") return false;
    const std::string field = name + secret;
    for (size_t at = out.find(field); at != std::string::npos; at = out.find(field, at + 1)) {
      const size_t end = at + field.size();
      const bool starts = at > 0 && out[at - 1] == ',';
      if (starts && (end == out.size() || out[end] == ',' || out[end] == '*')) return true;
    }
    return false;
  };
  return !shown("PIN=", pin) && !shown("PWD=", password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 300) return 0;
  Receiver& r = Setup();
  // Every input starts from the same state: the default configuration with a
  // stored PIN and password (which the answers must mask) and a fresh link.
  // What one input stored never shows in the answer to the next.
  delete gl_Config;
  gl_Config = configtest::NewDefaultConfig();
  Check(gl_Config != nullptr);
  Check(cfg::Set(cfg::gsm_param::pin_code, "1234") == CGNSSStatusOk);
  Check(cfg::Set(cfg::gsm_param::password, "s3cr3t") == CGNSSStatusOk);
  r.link = std::make_unique<CGNSSConnectionGSM>('E');
  SetConnectionByPort('E', r.link.get());
  static constexpr const char* kHeads[] = {"$PQRVS,MDM,", "$PQRVQ,MDM", "$PQRVS,MDM,PAR,", "$PQRVQ,MDM,",
                                           "$PQRVS,MWD,", "$PQRVQ,MWD", "$PQRVS,MDP,",     "$PQRVQ,MDP"};
  std::string line = kHeads[data[0] % 8];
  fuzzsupport::AppendSentenceBody(line, data, size, true);
  r.transport->written.clear();
  r.portA->ProcessCommand((line + "\r\n").c_str(), 1);
  const std::string& out = r.transport->written;
  Check(out.empty() || (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0));
  Check(SecretsMasked(out));
  // The requests nobody serves are dropped, so that the mailbox never fills.
  CGNSSMail mail;
  while (r.gsm->Receive(mail, 0) == CGNSSStatusOk) {
    Check((mail.param & 0xFF) == 'E');
    Check(mail.aux == 'A');
  }
  return 0;
}
