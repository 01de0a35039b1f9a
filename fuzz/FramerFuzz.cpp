// Feeds arbitrary bytes to a port's framer in reads of varying sizes and
// checks what comes out: bounded messages, well-formed command lines, no
// byte held beyond the buffer, and a command that frames after the garbage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "IO/src/StreamFramer.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsWaiting(MessageKind kind) {
  return kind == MessageKind::None || kind == MessageKind::Incomplete || kind == MessageKind::IncompleteLine;
}

// Frames until the framer waits; returns the last command line framed.
std::string Drain(CGNSSStreamFramer& framer, DecodedMessage& msg, bool commandsOnly) {
  std::string lastCommand;
  for (int guard = 0; guard < 100000; ++guard) {
    const MessageKind kind = commandsOnly ? framer.GetCommandMessage(msg) : framer.GetMessage(msg);
    Check(msg.length <= kDecodedPayloadSize);
    Check(framer.HeldBytes() < framer.BufferSize());
    if (IsWaiting(kind)) {
      Check(msg.length == 0);
      return lastCommand;
    }
    const uint32_t k = static_cast<uint32_t>(kind);
    if (!(k == 2 || k == 4 || (k >= 6 && k <= 8) || (k >= 12 && k <= 22))) {
      std::fprintf(stderr, "framed a message of kind %u (%s), which framing never gives\n", k, ToString(kind));
      std::abort();
    }
    if (kind == MessageKind::CommandLine) {
      Check(msg.length >= 6 && msg.payload[msg.length - 2] == '\r' && msg.payload[msg.length - 1] == '\n');
      Check(msg.payload[msg.length] == 0);
      lastCommand.assign(reinterpret_cast<const char*>(msg.payload), msg.length);
    }
  }
  Check(false);  // framing always ends
  return {};
}

std::string Feed(CGNSSStreamFramer& framer, DecodedMessage& msg, const uint8_t* data, size_t size, size_t piece,
                 bool commandsOnly) {
  std::string lastCommand;
  while (size > 0) {
    if (framer.InputFull()) framer.DropHeld();
    const uint32_t taken = framer.Feed(data, static_cast<uint32_t>(std::min(piece, size)));
    data += taken;
    size -= taken;
    const std::string last = Drain(framer, msg, commandsOnly);
    if (!last.empty()) lastCommand = last;
  }
  return lastCommand;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char kPorts[] = {'A', 'C', 'G', 'I'};
  const uint8_t control = data[0];
  const char port = kPorts[control & 3];
  const bool commandsOnly = (control & 4) != 0;
  const size_t piece = 1 + (control >> 3) * 97;
  ++data;
  --size;

  auto msg = std::make_unique<DecodedMessage>();
  CGNSSStreamFramer framer(static_cast<uint8_t>(port), 4096);
  Feed(framer, *msg, data, size, piece, commandsOnly);

  // Whatever came before, enough line ends resolve every frame in progress and
  // a command then frames.
  static const std::string filler(4100, '\n');
  static const std::string command = "$PQRVQ,PAR\r\n";
  Feed(framer, *msg, reinterpret_cast<const uint8_t*>(filler.data()), filler.size(), 1000, commandsOnly);
  const std::string last =
      Feed(framer, *msg, reinterpret_cast<const uint8_t*>(command.data()), command.size(), piece, commandsOnly);
  Check(last == command);
  return 0;
}
