// Port settings and the global tables that find a port's stream and network
// link by its letter.
//
// The receiver creates eleven streams (A, B, C, E, F, G, I, M, S, U, Z); each
// registers itself under its letter while it exists. Looking up any other
// byte yields nothing. The table changes only at start-up and shutdown;
// lookups take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/HostScheduling.h"

#include "runtime/Status.h"

class CGNSSStream;
class CGNSSStreamIO;
class CGNSSConnection;

// The port type: word 0 of the settings record; it chooses the transport.
enum PortType : uint32_t {
  kPortTypeSerial = 1,
  kPortTypeRadioOnly = 2,  // the radio link alone, no transport
  kPortTypeGsm = 3,
  kPortTypeMassStorage = 7,
  kPortTypeBluetooth = 8,
  kPortTypeRelay = 9,
  kPortTypeTcpServer = 10,
  kPortTypeWebServer = 11,
  kPortTypeTcpClient = 12,
  kPortTypeSession = 13,
};

// Settings of one task of a transport.
struct CGNSSTaskSettings {
  uint32_t id = 0;  // 0: automatic id
  char name[20] = {};
  double priority = 180.0;
  uint32_t reserved = 0;
  uint32_t stackSize = 30000;
  platform::HostPath outputPath = platform::HostPath::kNone;  // cTask::SetOutputPath
};

// Settings of a transport's write mailbox.
struct CGNSSMailBoxSettings {
  uint32_t id = 0;
  uint32_t payloadSize = 0;
  uint32_t slots = 0;
  uint32_t urgentSlots = 0;
};

// The port settings record given to CGNSSStream::Open. Each transport kind
// derives its own record with its fields and defaults.
struct CGNSSPortConfig {
  CGNSSPortConfig() = default;
  CGNSSPortConfig(const CGNSSPortConfig&) = default;
  CGNSSPortConfig& operator=(const CGNSSPortConfig&) = default;
  virtual ~CGNSSPortConfig() = default;

  uint32_t portType = kPortTypeSerial;
  uint32_t state = 0;
  uint32_t radioType = 0;  // radio link of serial and radio-only ports (0: auto-detection)
};

// True for the values 1..13 that name a transport (4, 5 and 6 do not).
bool IsPortType(uint32_t type);

// Creates the (not yet installed) transport of one port type, or null. The
// transports of the later subsystems (GSM, mass storage, Bluetooth, relay,
// TCP server, web server, TCP client, session) register theirs; the serial
// transport is built in.
using TransportFactory = std::unique_ptr<CGNSSStreamIO> (*)(const CGNSSPortConfig& settings);
void SetTransportFactory(uint32_t portType, TransportFactory factory);
TransportFactory GetTransportFactory(uint32_t portType);

// ---- tables ----------------------------------------------------------------
// Empties the stream table and the network link table (start of the service).
void CreateStreamTables();
// Empties them again (end of the service); the streams are deleted by their owner.
void DeleteStreamTables();

// The stream of letter 'A'..'Z', or null (any other byte, or no stream).
CGNSSStream* GetStreamByPort(uint8_t letter);
// The network link of letter 'A'..'Z', or null (other letters, or no link).
CGNSSConnection* GetConnectionByPort(uint8_t letter);
// Enters (or, with null, removes) the link of a port; the network client
// transports do this while they are installed.
void SetConnectionByPort(uint8_t letter, CGNSSConnection* link);

// ---- numbered connections --------------------------------------------------
// A network link numbers its connections (port E its data calls too), and a
// mail to the Gsm task about one of them (its loss, the caster's answer to
// its request) names it in the bits of the param above the port letter. A
// number has the width the param carries, 24 bits; 0 names none.
inline constexpr uint32_t kLinkNumberMask = 0xFFFFFFu;
// The number after `number`: 1 again after the last.
inline constexpr uint32_t NextLinkNumber(uint32_t number) {
  const uint32_t next = (number + 1) & kLinkNumberMask;
  return next == 0 ? 1 : next;
}
// Moves `counter` on to its next number and returns that number.
inline uint32_t AdvanceLinkNumber(std::atomic<uint32_t>& counter) {
  uint32_t number = counter.load();
  while (!counter.compare_exchange_weak(number, NextLinkNumber(number))) {
  }
  return NextLinkNumber(number);
}
// The param of a mail to the Gsm task about connection `number` of port `letter`.
inline constexpr uint32_t LinkMailParam(uint8_t letter, uint32_t number) {
  return letter | (number & kLinkNumberMask) << 8;
}
// The connection number a mail's param names (0: none).
inline constexpr uint32_t LinkMailNumber(uint32_t param) { return (param >> 8) & kLinkNumberMask; }

// Calls fn for every stream that exists, newest first, holding the list's lock.
void ForEachStream(void (*fn)(CGNSSStream& stream, void* context), void* context);

// Used by the stream's constructor and destructor only.
void RegisterStream(CGNSSStream* stream, uint8_t letter);
void UnregisterStream(CGNSSStream* stream, uint8_t letter);
