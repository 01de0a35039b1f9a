// The NTR, DIP, DDN, ETH and TCP forms through port A's command interpreter
// on a model-2 receiver with the default configuration, the link ports P and
// Q and a Gsm mailbox that the run empties. The first byte chooses the
// sentence's head; the rest is its fields. Every answer is whole lines, and
// a stored password never shows in the clear on port A (no client is logged
// in).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "commands/NetworkCommands.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "fuzz/CapturingTransport.h"
#include "fuzz/CommandFuzzSupport.h"
#include "fuzz/SentenceBody.h"
#include "net/GsmTask.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "runtime/MailBox.h"
#include "tests/config/DefaultConfig.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

using fuzzsupport::CapturingTransport;

struct Receiver {
  std::unique_ptr<CGNSSPortStream> streams[3];
  std::unique_ptr<cMailBox> gsm;
  CapturingTransport* portA = nullptr;
};

Receiver& Setup() {
  static Receiver receiver = [] {
    Receiver r;
    // Its own root, the fast clock (the forms' pauses), model 2, the
    // default configuration and capturing TCP-client ports.
    fuzzsupport::PrepareCommandRun("ostrel-net-commands-fuzz", [] { return 2u; });
    RegisterReceiverCommands();
    RegisterNetworkCommands();
    const char letters[] = {'A', 'P', 'Q'};
    for (int i = 0; i < 3; ++i) {
      r.streams[i] = std::make_unique<CGNSSPortStream>(letters[i], CGNSSStream::kPortBufferSize, 1);
      CGNSSPortConfig settings;
      settings.portType = kPortTypeTcpClient;
      r.streams[i]->Open(settings);
    }
    r.portA = dynamic_cast<CapturingTransport*>(r.streams[0]->Transport().get());
    r.gsm = std::make_unique<cMailBox>(kGsmMailBoxId, 0, 15, "c_mb_gsm", 1);
    return r;
  }();
  return receiver;
}

// No stored password (the casters', the direct-IP peers', the dynamic-DNS
// account's) shows in a query's password field: "PWD=<value>" (NTR, DDN) or
// "PWD" followed by the value's field (DIP). Fields hold no commas.
bool PasswordsMasked(const std::string& out) {
  const std::string secrets[] = {cfg::Get(cfg::psd_mode::password, 1),     cfg::Get(cfg::psd_mode::password, 2),
                                 cfg::Get(cfg::psd_mode::dip_password, 1), cfg::Get(cfg::psd_mode::dip_password, 2),
                                 cfg::Get(cfg::dyn_info::password)};
  std::vector<std::string> fields(1);
  for (const char c : out) {
    if (c == ',' || c == '*' || c == '\r' || c == '\n') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  for (const std::string& secret : secrets) {
    if (secret.empty() || secret == "########") continue;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == "PWD=" + secret) return false;
      if (fields[i] == "PWD" && i + 1 < fields.size() && fields[i + 1] == secret) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 300) return 0;
  Receiver& r = Setup();
  static constexpr const char* kHeads[] = {"$PQRVS,NTR,", "$PQRVQ,NTR,", "$PQRVS,DIP,", "$PQRVQ,DIP,",
                                           "$PQRVS,DDN,", "$PQRVQ,DDN",  "$PQRVS,ETH,", "$PQRVS,TCP,"};
  std::string line = kHeads[data[0] % 8];
  // No quotes: a quoted field may hold commas (the sentence parser's own
  // fuzz target covers them), and the password check splits on commas.
  fuzzsupport::AppendSentenceBody(line, data, size, true);
  r.portA->written.clear();
  r.streams[0]->ProcessCommand((line + "\r\n").c_str(), 1);
  const std::string& out = r.portA->written;
  Check(out.empty() || (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0));
  Check(PasswordsMasked(out));
  // The requests nobody serves are dropped, so that the mailbox never fills.
  CGNSSMail mail;
  while (r.gsm->Receive(mail, 0) == CGNSSStatusOk) {
    Check((mail.param & 0xFF) == 'P' || (mail.param & 0xFF) == 'Q');
    Check(mail.aux == 'A');
  }
  return 0;
}
