// The configuration listing ("$PQRVQ,PAR" and "$PQRVQ,PAR,<section>") and the
// saved configurations ("$PQRVS,PAR,SAV,<memory>", "$PQRVS,PAR,LOD,<memory>,<name>").
//
// The listing is plain text in two columns, thirteen sections of lines. Each
// line is formatted into a 512-byte line buffer and appended to a 2048-byte
// block; a block leaves before it would reach 2048 bytes and at the end of
// every section, each write followed by a 100 ms pause, so that slow serial
// lines keep up. The text goes to a sink: the asking port, or memory for the
// tests and benchmarks.
//
// What the sections read beside the configuration store (the receiver's
// identity and state, the clock, the newest epoch, the volumes) is gathered
// once per listing into CParListFacts, so that a listing is a function of the
// store and the facts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IO/command/CommandRecord.h"
#include "output/OutputContext.h"
#include "runtime/GnssTime.h"
#include "runtime/Wait.h"

class CGNSSPortStream;
class CGNSSStream;
class CGNSSStreamIO;

// ---- the line writer -------------------------------------------------------

inline constexpr size_t kParBlockSize = 2048;
inline constexpr size_t kParLineSize = 512;
inline constexpr uint32_t kParPauseMs = 100;

// Where the blocks go.
class CParListSink {
 public:
  virtual ~CParListSink() = default;
  virtual void WriteBlock(const char* text, size_t length) = 0;
  virtual void Pause(uint32_t ms) = 0;
};

// Blocks kept in memory; pauses counted, not slept.
class CParMemorySink final : public CParListSink {
 public:
  void WriteBlock(const char* text, size_t length) override { blocks.emplace_back(text, length); }
  void Pause(uint32_t ms) override { pausedMs += ms; }
  std::string Joined() const;
  std::vector<std::string> blocks;
  uint64_t pausedMs = 0;
};

// Blocks written to a port stream. A block the port's write mailbox does not
// take at once is sent on as room comes, for as long as the block needs on
// the line; what still does not go is reported in the day's log, through
// the port's limit of its lines. Once the port's peer has gone (a network
// client that left, or its server closing), or a pause was ended by the
// service's stop (or a newer command on the port), the rest of the listing
// is neither written nor paced.
class CParStreamSink final : public CParListSink {
 public:
  explicit CParStreamSink(CGNSSStream& stream);
  void WriteBlock(const char* text, size_t length) override;
  void Pause(uint32_t ms) override;

 private:
  // The peer has gone, or the listing ended (remembered once seen).
  bool PeerGone();

  CGNSSStream& m_stream;
  runtime::cWork m_work;  // the listing's, on the port
  // The transport the listing answers through, as it was when the listing
  // began: a port that closes lets go of its transport before it closes it,
  // and the listing, which runs on that transport's read task, still asks
  // it whether its peer has gone.
  std::weak_ptr<CGNSSStreamIO> m_io;
  bool m_gone = false;
};

// A section's block and its write position.
struct CParListBlock {
  explicit CParListBlock(CParListSink& out) : sink(out) { text[0] = '\0'; }
  CParListSink& sink;
  char text[kParBlockSize];
  uint32_t position = 0;
};

// Formats one line (at most 511 characters: a longer one is cut and still
// ends with CR LF) and appends it to the block. flush 0: a block that would
// reach 2048 bytes with the line is written first, followed by the pause, and
// the line starts the emptied block; the result is the line's length less the
// former block length. flush 1: the line is appended, the whole block written
// and paused after; the result is minus the block's length. The block's
// position moves by the result.
int32_t ParListWriteLine(CParListBlock& block, int flush, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- what the sections read beside the store --------------------------------

struct CParVolumeFacts {
  bool available = false;  // present (and, for the USB memory, reported present)
  double total = 0.0;      // bytes
  double used = 0.0;
};

// A network link of port E, P or Q as the NET section shows it.
struct CParLinkFacts {
  bool present = false;   // the port has a stream and a network link
  uint32_t mode = 0;      // the link's connection kind: 1 direct IP, 2 NTRIP, 3 file transfer
  bool connected = false;
  bool dialing = false;
  bool autoDial = false;  // automatic dialling programmed
};

// The modem of port E as the MDM section shows it (its status record).
struct CParModemFacts {
  bool present = false;  // port E has a modem link
  bool connected = false;
  bool powered = false;  // the phone state is not 0
  uint32_t state = 0;    // 2: initialising (dialling: level -2)
  float level = 0.0f;    // the signal level; -2 while dialling
  uint32_t networkType = 0;  // 0 2G, 2 3G
  std::string model;     // the module's model identifier
};

// One data stream (entries 1 to 9 of port I's server).
struct CParDataStreamFacts {
  uint8_t state = 0;    // client entries: 1 init, 2 in progress, 3 connected
  uint8_t clients = 0;  // server entries: connected clients
};

struct CParListFacts {
  uint32_t model = 3;
  std::string serial;             // the receiver's serial text
  std::string firmware;           // the system firmware text
  std::string boardIdent[2];      // first identification text of ports G and H (empty: none)
  std::string bluetoothName;
  std::string handheldName = "Tessera200";
  bool board800 = false;          // the board type lies in mask 0xE0
  bool hasPowerPort = false;      // some port has device kind 13
  double lowPowerOnVolts = 9.0, highPowerOnVolts = 36.0;
  uint32_t secondBoardKind = 0;   // device kind of port 'H'
  char recordLetter = 'N';        // the recording state letter
  int32_t runningSession = -1;
  uint32_t radioPowerState = 0;   // bit 0 internal, bit 1 external
  bool radioPowered = false;      // device 2
  uint8_t dhcp = 0;
  uint8_t ip[4] = {}, gateway[4] = {}, dns1[4] = {}, dns2[4] = {};
  uint8_t mac[6] = {};
  uint32_t webPort = 0;
  CParVolumeFacts internal, usb;
  CParLinkFacts links[3];          // ports E, P and Q
  CParModemFacts modem;
  bool portIStream = false;        // port I has a stream with its transport
  bool ethernetConnected = false;  // ... and its Ethernet link is up
  CParDataStreamFacts dataStreams[9];
  CGNSSTime now;                  // the current GNSS time
  double leapSeconds = 18.0;
  // The reference station received on the differential input: its antenna
  // name (received, or the configured reference antenna), whether that name
  // came from the station's data, and its received receiver name; both names
  // empty without one.
  std::string receivedAntenna;
  bool antennaFromStation = false;
  std::string receivedReceiver;
  bool hasEpoch = false;          // the newest PVT epoch, prepared (a copy)
  COutputEpoch epoch;
  CAntennaSetup antenna;
};

// The newest PVT epoch of the store and its site record, copied and prepared
// with the antenna set-up (the store is only read); hasEpoch false without one.
void ParTakeNewestEpoch(CParListFacts& facts, const CGNSSEpochStore* store);

// The links of ports E, P and Q, the modem, port I's Ethernet state and its
// data streams, read from the running network links.
void ParReadLinkFacts(CParListFacts& facts);
// The facts of the link of port `letter` (E, P or Q; another letter has none).
const CParLinkFacts& ParLinkOf(const CParListFacts& facts, char letter);
// The link state text of a NET block for connection kind `kind`.
const char* ParLinkStateName(const CParLinkFacts& link, uint32_t kind);
// The MDM status value of a present modem.
const char* ParModemStatusName(const CParModemFacts& modem);

// Reads the facts from the running receiver (gl_Receiver, the clock, the
// epoch store, the volumes). Without a receiver the defaults stay.
void ParGatherFacts(CParListFacts& facts);

// ---- sections and listings ---------------------------------------------------

// The thirteen section names in listing order.
inline constexpr const char* kParSectionNames[13] = {"STA", "RCV", "RTK", "PRT", "MEM", "SES", "RXC",
                                                     "ETH", "RDP", "MDM", "NET", "XDR", "OUT"};

// Runs the section of that exact name (case-sensitive): 0, or 6 for another name.
CommandStatus ParListSection(CParListSink& sink, const CParListFacts& facts, const char* name);
// Every section, ETH only on model 2, with a pause after each but the last: 0.
CommandStatus ParListAll(CParListSink& sink, const CParListFacts& facts);

// Name tables by stored number; an out-of-range value gives kParOutOfTable.
inline constexpr const char* kParOutOfTable = "UNKNOWN";
const char* ParDynamicsName(uint32_t value);
const char* ParMaskingName(uint32_t value);
const char* ParBaudName(uint32_t value);
const char* ParMemoryName(uint32_t value);
const char* ParMoveName(uint32_t value);
const char* ParNoYesName(uint32_t value);
const char* ParRinexName(uint32_t value);
const char* ParRadioProtocolName(uint32_t value);
const char* ParFecName(bool adl, uint32_t value);
const char* ParRadioPowerName(uint32_t value);
const char* ParModemBandName(uint32_t value);
const char* ParModemProtocolName(uint32_t value);
const char* ParCsdModeName(uint32_t value);
const char* ParIpProtocolName(uint32_t value);
const char* ParStreamModeName(uint32_t value);
const char* ParStreamIpModeName(uint32_t value);

// The mask (kMaskedSecret, "########") for a set secret, "" for an empty one.
const char* ParMaskSecret(const std::string& secret);

// Rate forms: a base message rate stored in tenths ("%4.1f " below 1 s, else
// "%4d "), and an output period ("%-3s " of a disabled message, ".05 ",
// "%.1f ", "%03d ", " ON " for XDR and rates below 0.0001).
std::string ParRateText(uint32_t tenths);
std::string ParPeriodText(bool enabled, const std::string& enableText, double rate, bool alwaysOn);
// The session line of one session instance.
std::string ParSessionLine(const std::string& name, bool running, char flag, uint32_t start, uint32_t end,
                           double interval);
// The pieces of a comment typed with "\n" separators (empty pieces after the first dropped).
std::vector<std::string> ParCommentPieces(const std::string& comment);
// STA's time lines: " UTC TIME ...", " GPS TIME SCALE ..." and " GLO TIME SCALE ..." texts.
struct CParTimeLines {
  std::string utc, gps, glo;
};
CParTimeLines ParTimeLines(const CGNSSTime& now, double leapSeconds);

// ---- saved configurations ------------------------------------------------------

// The alarms of PAR.
inline constexpr uint32_t kAlarmNotEnoughSpace = 197;
inline constexpr uint32_t kAlarmConfigExists = 198;
inline constexpr uint32_t kAlarmFileNotFound = 199;
inline constexpr uint32_t kAlarmIncompatibleConfig = 200;
inline constexpr uint32_t kAlarmTooManyConfigs = 204;

// ParMakeFileName (commands/ParFilesInternal.h): "<prefix><id>_<ddd><hhmmss>.par"
// for the model, serial and UTC time: 0, or 6 for a model without a prefix.
// The checks a configuration file must pass before it replaces the slots:
// its size within the store's limit, the trailer and its sum, a trial read.
bool ParCheckConfigFile(const char* path);
// A plain file name: not empty, no "/", "\" or "..".
bool ParIsPlainFileName(const char* name);

CommandStatus ParSave(CGNSSPortStream& port, uint32_t memory);
CommandStatus ParLoad(CGNSSPortStream& port, uint32_t memory, const char* name);

CommandStatus OnCommandPAR(CGNSSPortStream& port, CommandRecord& record);
