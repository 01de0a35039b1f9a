// Port taps SPY and DSY: they set the link fields of the port streams, and the
// streams carry the data. Nothing is stored: after a restart every port is idle.
//
// The fields as the stream names them:
//  - the link target (received data are copied to it) is the SPY target;
//  - the spy target (every write to the stream is also written to it) is the
//    TEE target;
//  - the chain-off flag is DecodeEnabled (0 while a daisy chain is active);
//  - the tap mode flag is SpyRawMode (1 for mode 0, 0 for mode 1).
// A port's login (port I in secure mode) is the server's own flag, apart from
// DecodeEnabled: no form here can open a port without its login.
#include <cstdio>
#include <string_view>

#include "IO/command/ArgParser.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/Receiver.h"
#include "commands/GnssCommandSupport.h"
#include "commands/PortCommands.h"
#include "config/ReceiverHooks.h"

using gnsscmd::In;
using gnsscmd::StreamOf;

namespace {

struct TapLetters {
  std::string_view chain;         // DSY sources and targets
  std::string_view spySources;
  std::string_view spyTargets;
  char lastDsy;                   // the last letter the queries and OFF scan
  char lastSpy;
};

TapLetters LettersOf(uint32_t model) {
  switch (model) {
    case kModelTessera: return {"ACDEG", "ACDEG", "ACDEGMU", 'G', 'G'};
    case kModelVardine: return {"ABCDEFGHIJPQ", "ABCDEFGHIJPQW", "ABCDEFGHIJPQMU", 'Q', 'W'};
    case kModelHandheld: return {"ABCEFGI", "ABCEFGI", "ABCEFGIMSU", 'I', 'I'};
    default: return {};
  }
}

// A one-letter field, or 0.
char Letter(const CommandRecord& record, uint32_t index) {
  if (index >= record.fieldCount || record.fields[index] == nullptr) return '\0';
  const char* field = record.fields[index];
  return field[0] != '\0' && field[1] == '\0' ? field[0] : '\0';
}

void GoIdle(CGNSSStream& stream, bool clearMirror) {
  stream.SetSpyTarget(nullptr);
  if (clearMirror) stream.SetTeeTarget(nullptr);
  stream.SetDecodeEnabled(true);
  stream.SetSpyRawMode(true);
}

bool ChainActive(const CGNSSStream& stream) { return !stream.DecodeEnabled(); }

// The tap mode flag of a mode field: absent or 0 gives 1, 1 gives 0; -1 for
// anything else.
int TapModeFlag(const CommandRecord& record) {
  if (record.fieldCount < 3 || record.fields[2] == nullptr || record.fields[2][0] == '\0') return 1;
  CGNSSValue values[3];
  if (ParseArgs(record, "%c08,%c08,%u08", values) != CGNSSStatusOk || values[2].status != CGNSSStatusOk) return -1;
  const uint32_t mode = values[2].AsUInt32();
  return mode == 0 ? 1 : mode == 1 ? 0 : -1;
}

// One line per tapped port, or the OFF sentence.
CommandStatus TapQuery(CGNSSPortStream& port, const char* keyword, std::string_view sources, char last,
                       bool chained) {
  bool sent = false;
  for (char letter = 'A'; letter <= last; ++letter) {
    if (!In(sources, letter)) continue;
    const CGNSSStream* stream = StreamOf(letter);
    const CGNSSStream* target = stream != nullptr ? stream->SpyTarget() : nullptr;
    if (target == nullptr || ChainActive(*stream) != chained) continue;
    char text[48];
    std::snprintf(text, sizeof text, "$PQRVR,%s,%c,%c,%d", keyword, letter, static_cast<char>(target->Letter()),
                  stream->SpyRawMode() ? 0 : 1);
    port.SendAnswer(text, 1);
    sent = true;
  }
  if (!sent) {
    char text[32];
    std::snprintf(text, sizeof text, "$PQRVR,%s,OFF", keyword);
    port.SendAnswer(text, 1);
  }
  return CGNSSStatusOk;
}

bool IsOffForm(const CommandRecord& record) {
  CGNSSValue values[2];
  return record.fieldCount == 2 && ParseArgs(record, "%c08,OFF", values) == CGNSSStatusOk &&
         Letter(record, 0) != '\0';
}

bool IsAllOff(const CommandRecord& record) {
  return record.fieldCount == 1 && record.fields[0] != nullptr && std::string_view(record.fields[0]) == "OFF";
}

CommandStatus SpyStart(const CommandRecord& record, const TapLetters& letters) {
  const char source = Letter(record, 0);
  const char target = Letter(record, 1);
  if (!In(letters.spySources, source) || !In(letters.spyTargets, target) || source == target) {
    return CGNSSStatusRefused;
  }
  CGNSSStream* from = StreamOf(source);
  if (from == nullptr) return CGNSSStatusRefused;
  const int flag = TapModeFlag(record);
  if (flag < 0) return CGNSSStatusRefused;
  CGNSSStream* to = StreamOf(target);
  if (to == nullptr) return CGNSSStatusRefused;
  if (to->SpyTarget() == from) return CGNSSStatusFailed;
  // The write mirror first: it is the one link the stream may refuse.
  if (from->SetTeeTarget(to) != CGNSSStatusOk) return CGNSSStatusFailed;
  from->SetSpyTarget(to);
  from->SetDecodeEnabled(true);
  from->SetSpyRawMode(flag == 1);
  return CGNSSStatusOk;
}

CommandStatus DsyStart(const CommandRecord& record, const TapLetters& letters) {
  const char source = Letter(record, 0);
  const char target = Letter(record, 1);
  CGNSSStream* from = In(letters.chain, source) ? StreamOf(source) : nullptr;
  CGNSSStream* to = In(letters.chain, target) ? StreamOf(target) : nullptr;
  if (from == nullptr || to == nullptr) return CGNSSStatusRefused;
  const int flag = TapModeFlag(record);
  if (flag < 0) return CGNSSStatusRefused;
  from->SetDecodeEnabled(false);
  from->SetSpyTarget(to);
  from->SetSpyRawMode(flag == 1);
  return CGNSSStatusOk;
}

}  // namespace

CommandStatus OnCommandSPY(CGNSSPortStream& port, CommandRecord& record) {
  const TapLetters letters = LettersOf(config::ReceiverModelCode());
  if (record.mode == kCommandModeReply) return CGNSSStatusOk;
  if (record.mode == kCommandModeQuery) return TapQuery(port, "SPY", letters.spySources, letters.lastSpy, false);
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  if (IsAllOff(record)) {
    for (char letter = 'A'; letter <= letters.lastSpy; ++letter) {
      if (CGNSSStream* stream = In(letters.spySources, letter) ? StreamOf(letter) : nullptr) GoIdle(*stream, true);
    }
    return CGNSSStatusOk;
  }
  if (IsOffForm(record)) {
    const char letter = Letter(record, 0);
    if (!In(letters.spySources, letter)) return CGNSSStatusRefused;
    if (CGNSSStream* stream = StreamOf(letter)) GoIdle(*stream, true);
    return CGNSSStatusOk;
  }
  if (record.fieldCount == 2 || record.fieldCount == 3) return SpyStart(record, letters);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandDSY(CGNSSPortStream& port, CommandRecord& record) {
  const TapLetters letters = LettersOf(config::ReceiverModelCode());
  if (record.mode == kCommandModeReply) return CGNSSStatusOk;
  if (record.mode == kCommandModeQuery) return TapQuery(port, "DSY", letters.chain, letters.lastDsy, true);
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  if (IsAllOff(record)) {
    for (char letter = 'A'; letter <= letters.lastDsy; ++letter) {
      CGNSSStream* stream = In(letters.chain, letter) ? StreamOf(letter) : nullptr;
      if (stream != nullptr && ChainActive(*stream)) GoIdle(*stream, false);
    }
    return CGNSSStatusOk;
  }
  if (IsOffForm(record)) {
    const char letter = Letter(record, 0);
    if (!In(letters.chain, letter)) return CGNSSStatusRefused;
    CGNSSStream* stream = StreamOf(letter);
    if (stream != nullptr && ChainActive(*stream)) GoIdle(*stream, false);
    return CGNSSStatusOk;
  }
  if (record.fieldCount == 2 || record.fieldCount == 3) return DsyStart(record, letters);
  return CGNSSStatusRefused;
}
