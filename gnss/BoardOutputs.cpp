/*
 * Turns the board's correction outputs and internal logging on and off by writing "$PQRVS"
 * sentences, and keeps the counters the configuration run compares between runs.
 * SetGnssCorrectionOutputs reads the rates of each correction kind from the configuration store
 * and writes one sentence per enabled message. NoteOutputStart and AskGnssNavDataAgain only
 * increase atomic counters; the run keeps the values it saw last and compares them with
 * OutputRowStarts and GnssNavDataAsks. Both writers of the internal logging go through
 * g_internalLoggingLock. SwitchInternalLogging sets up the board stream's mirroring, then sends
 * either one ATL sentence or the atl.ini script of the recording volume.
 */
#include "gnss/BoardOutputs.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "corrections/RtcmMessageIndex.h"
#include "gnss/BoardChannel.h"
#include "gnss/BoardConfig.h"
#include "record/MassStorage.h"
#include "record/StorageManager.h"
#include "runtime/File.h"
#include "runtime/Hooks.h"
#include "runtime/Trace.h"

namespace {

constexpr char kPortA = 'A';  // the board's port to the controller
constexpr char kPortZ = 'Z';  // the board's internal link

// Instances of base_RTCMsg in the order of the message-type set: RTCM 2 types
// 1 .. 36 are 0 .. 12, 1001 .. 1033 are 13 .. 29, MSM 1071 .. 1085 30 .. 39.
constexpr uint32_t kSetRtcm2First = 0, kSetRtcm2Last = 12;
constexpr uint32_t kSetRtcm3First = 13, kSetRtcm3Last = 29;
constexpr uint32_t kSetMsmFirst = 30, kSetMsmLast = 39;

// The two writers of the board's internal logging: the recording task's
// switches and the configuration run's last step.
std::mutex g_internalLoggingLock;
// SetGnssInternalLogging, under the lock held by the caller.
void SwitchInternalLogging(const char* state, uint32_t way, double periodS);

bool GpsOnlyCorrections() { return (cfg::Get(cfg::fonction_base_rover_DGPS::diffdat_use) & 1U) != 0; }

// A rate in tenths of a second as the board reads it: "%.1f" below 1 s,
// else whole seconds (truncated).
std::string RateText(uint32_t tenths) {
  // A rate of 5 tenths gives "0.5". A rate of 25 tenths gives 2.5 s, which is written as "2"
  // because the cast to int drops the fraction.
  const double seconds = tenths * 0.1;
  char text[32];
  if (seconds < 1.0) {
    std::snprintf(text, sizeof text, "%.1f", seconds);
  } else {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(seconds));
  }
  return text;
}

// Only these types are left out of a range while corrections are GPS only; every other type is
// still sent.
bool SkippedWhenGpsOnly(uint32_t number) {
  switch (number) {
    case 31: case 32: case 34: case 36:
    case 1009: case 1010: case 1011: case 1012: case 1020: case 1031: return true;
    default: return false;
  }
}

// "$PQRVS,<family>,<n>,A,ON,<rate>" for each instance of the set range with
// a rate; `skip` drops the GLONASS messages while corrections are GPS only.
void SendRtcmRange(const char* family, uint32_t first, uint32_t last, bool skip) {
  // Read once per range. MSM ranges pass skip as false, so GPS-only corrections never drop them.
  const bool gpsOnly = skip && GpsOnlyCorrections();
  for (uint32_t instance = first; instance <= last; ++instance) {
    const uint32_t rate = cfg::Get(cfg::base_RTCMsg::rate, instance);
    const uint32_t number = RtcmIndexToType(cfg::Get(cfg::base_RTCMsg::msg, instance));
    // A rate of 0 or a type of 0 leaves the instance unsent, with no OFF sentence for it.
    if (rate == 0 || number == 0 || (gpsOnly && SkippedWhenGpsOnly(number))) continue;
    const std::string rateText = RateText(rate);
    // For example, instance rate 5 with type 1004 gives "$PQRVS,RT3,1004,A,ON,0.5".
    SendBoardFormat("$PQRVS,%s,%u,%c,ON,%s", family, number, kPortA, rateText.c_str());
    // Types 18 and 20 go with their twins 19 and 21.
    if (number == 18 || number == 20) SendBoardFormat("$PQRVS,%s,%u,%c,ON,%s", family, number + 1, kPortA, rateText.c_str());
  }
}

void SendCorrectionsOff(uint32_t kind) {
  // The off form is one ALL sentence per family on port A. KELP needs three sentences on port Z
  // and DBN two on port A, mirroring what SendCorrectionsOn sends for them.
  switch (kind) {
    case kCorrectionRtcm2: SendBoardFormat("$PQRVS,RT2,ALL,%c,OFF", kPortA); break;
    case kCorrectionRtcm3: SendBoardFormat("$PQRVS,RT3,ALL,%c,OFF", kPortA); break;
    case kCorrectionCmr: SendBoardFormat("$PQRVS,CMR,ALL,%c,OFF", kPortA); break;
    case kCorrectionCmrPlus: SendBoardFormat("$PQRVS,CMP,ALL,%c,OFF", kPortA); break;
    case kCorrectionKelp:
      SendBoardFormat("$PQRVS,VIP,%c,OFF", kPortZ);
      SendBoardFormat("$PQRVS,KLP,RNX,%c,OFF", kPortZ);
      SendBoardFormat("$PQRVS,KLP,ATR,%c,OFF", kPortZ);
      break;
    case kCorrectionDbn:
      SendBoardFormat("$PQRVS,RAW,RPC,%c,OFF", kPortA);
      SendBoardFormat("$PQRVS,NME,BPS,%c,OFF", kPortA);
      break;
    default: break;
  }
}

void SendCorrectionsOn(uint32_t kind) {
  switch (kind) {
    case kCorrectionRtcm2: SendRtcmRange("RT2", kSetRtcm2First, kSetRtcm2Last, true); break;
    case kCorrectionRtcm3:
      SendRtcmRange("RT3", kSetRtcm3First, kSetRtcm3Last, true);
      // The MSM instances are sent only while the MSM state reads exactly "ON".
      if (cfg::Is(cfg::MSM_state_info::state, "ON")) SendRtcmRange("RT3", kSetMsmFirst, kSetMsmLast, false);
      break;
    case kCorrectionCmr:
      // CMR uses instances 0 to 3, and instance 3 is dropped while corrections are GPS only.
      for (uint32_t instance = 0; instance < 4; ++instance) {
        const uint32_t rate = cfg::Get(cfg::base_CMRMsg::rate, instance);
        if (rate == 0 || (instance == 3 && GpsOnlyCorrections())) continue;
        SendBoardFormat("$PQRVS,CMR,%u,%c,ON,%s", instance, kPortA, RateText(rate).c_str());
      }
      break;
    case kCorrectionCmrPlus:
      // CMR+ uses only instances 0 and 3, with the same GPS-only rule for 3.
      for (const uint32_t instance : {0U, 3U}) {
        const uint32_t rate = cfg::Get(cfg::base_CMRMsg::rate, instance);
        if (rate == 0 || (instance == 3 && GpsOnlyCorrections())) continue;
        SendBoardFormat("$PQRVS,CMP,%u,%c,ON,%s", instance, kPortA, RateText(rate).c_str());
      }
      break;
    case kCorrectionKelp: {
      const uint32_t att = cfg::Get(cfg::base_RNX_KLPMsg::rate_att);
      // ATR is sent only when its rate is nonzero. RNX is always sent, with the observation rate
      // as text and the scenario number. VIP,Z,A comes last; the off side answers it with
      // VIP,Z,OFF.
      if (att != 0) SendBoardFormat("$PQRVS,KLP,ATR,%c,ON,%u,&ANM,RNM", kPortZ, att);
      SendBoardFormat("$PQRVS,KLP,RNX,%c,ON,%s,&SCN,%u", kPortZ,
                      RateText(cfg::Get(cfg::base_RNX_KLPMsg::rate_obs)).c_str(),
                      unsigned{cfg::Get(cfg::base_RNX_KLPMsg::scenario)});
      SendBoardFormat("$PQRVS,VIP,%c,%c", kPortZ, kPortA);
      break;
    }
    case kCorrectionDbn:
      SendBoardFormat("$PQRVS,RAW,RPC,%c,ON,%s", kPortA, RateText(cfg::Get(cfg::base_DBNMsg::rate_meas)).c_str());
      SendBoardFormat("$PQRVS,NME,BPS,%c,ON,%u", kPortA, unsigned{cfg::Get(cfg::base_DBNMsg::rate_pos)});
      break;
    default: break;
  }
}

// The recording volume of recordTarget: its port letter and volume index.
struct RecordVolume {
  uint8_t letter;
  int32_t index;
};
RecordVolume RecordTargetVolume() {
  const uint32_t target = cfg::Get(cfg::supportSelected::recordTarget);
  // Targets 0 and 9 give the internal volume ('M') and 1 gives the SD card ('S'). Any other value
  // gives USB ('U').
  if (target == 0 || target == 9) return {'M', kVolumeInternal};
  if (target == 1) return {'S', kVolumeSdCard};
  return {'U', kVolumeUsb};
}

bool VolumePresent(const RecordVolume& volume) {
  // Removable volumes count as present when their manager says so. The internal volume counts as
  // present only while its mass storage exists and is mounted at least once.
  if (volume.letter == 'S') return GetSdCardManager()->IsPresent();
  if (volume.letter == 'U') return GetUsbManager()->IsPresent();
  const CGNSSMassStorage* internal = GetMassStorage(static_cast<uint32_t>(volume.index));
  return internal != nullptr && internal->GetMountCount() > 0;
}

std::string AtlScriptPath() {
  const CGNSSMassStorage* storage = GetMassStorage(static_cast<uint32_t>(RecordTargetVolume().index));
  // An empty path means there is no storage for that index, and callers treat it as no script.
  if (storage == nullptr) return {};
  return storage->GetName() + "/atl.ini";
}

// A script larger than this is not a script of board commands.
constexpr uint32_t kAtlFileMax = 64 * 1024;

// The "ON" form of a line is skipped while the output it would switch runs
// already from the configuration; the "OFF" form skips the same lines.
bool SwitchesConfiguredOutput(std::string_view line) {
  static constexpr struct {
    const char* text;
    BoardKelpOutput output;
  } kOutputs[] = {{"$PQRVS,KLP,MES", kKelpMes}, {"$PQRVS,KLP,RNX", kKelpRnx}, {"$PQRVS,KLP,NAV", kKelpNav}};
  // The match is a substring anywhere in the line. A line holding "$PQRVS,KLP,NAV" is skipped
  // while the run last sent NAV with any period other than kPeriodOff.
  for (const auto& output : kOutputs) {
    if (line.find(output.text) != std::string_view::npos &&
        BoardConfig().KelpPeriodSent(output.output) != CGNSSBoardConfig::kPeriodOff) {
      return true;
    }
  }
  return false;
}

void LogSkippedScriptLine(uint32_t number, const char* why) {
  char text[96];
  std::snprintf(text, sizeof text, "atl.ini line %u skipped: %s", number, why);
  runtime::LogLine(text);
  TracePrintf("%s\n", text);
}

}  // namespace

void SetGnssCorrectionOutputs(uint32_t kind, bool on) {
  if (kind == kCorrectionAll) {
    // For kCorrectionAll the on flag is ignored: each kind whose value lies from kCorrectionRtcm2
    // to kCorrectionKelp is switched off.
    for (uint32_t k = kCorrectionRtcm2; k <= kCorrectionKelp; ++k) SendCorrectionsOff(k);
    return;
  }
  if (on) {
    SendCorrectionsOn(kind);
  } else {
    SendCorrectionsOff(kind);
  }
}

namespace {
// Rows are sized to the larger of the two lists, so one array holds both lists.
constexpr uint32_t kStartRows = kKelpRows > kRawOutputRows ? kKelpRows : kRawOutputRows;
std::atomic<uint32_t> g_outputStarts[2][kStartRows][kKelpSlots] = {};

bool IsStartCell(OutputStartList list, uint32_t row, uint32_t slot) {
  const uint32_t rows = list == OutputStartList::kKelp ? kKelpRows : kRawOutputRows;
  // Cells outside the list's own row count, or beyond kKelpSlots, are never touched. Notes to them
  // are dropped and reads of them give 0.
  return (list == OutputStartList::kKelp || list == OutputStartList::kRaw) && row < rows && slot < kKelpSlots;
}
}  // namespace

void NoteOutputStart(OutputStartList list, uint32_t row, uint32_t slot) {
  if (!IsStartCell(list, row, slot)) return;
  // The counters only grow, wrapping at the uint32_t limit. Readers detect a start by comparing
  // with the value they kept, not by the value itself.
  g_outputStarts[static_cast<uint32_t>(list)][row][slot].fetch_add(1, std::memory_order_release);
}

uint32_t OutputStarts(OutputStartList list, uint32_t row, uint32_t slot) {
  if (!IsStartCell(list, row, slot)) return 0;
  return g_outputStarts[static_cast<uint32_t>(list)][row][slot].load(std::memory_order_acquire);
}

namespace {
std::atomic<uint32_t> g_navDataAsks{0};
}  // namespace

void AskGnssNavDataAgain() {
  // A board not yet configured gets its outputs from its first run.
  if (BoardConfig().BoardConfigured()) g_navDataAsks.fetch_add(1, std::memory_order_release);
}

uint32_t GnssNavDataAsks() { return g_navDataAsks.load(std::memory_order_acquire); }

uint32_t OutputRowStarts(OutputStartList list, uint32_t row) {
  uint32_t starts = 0;
  // The sum over all slots of one row is what the configuration run keeps per row.
  for (uint32_t slot = 0; slot < kKelpSlots; ++slot) starts += OutputStarts(list, row, slot);
  return starts;
}

void EnableGnssNavOutput() {
  // Before the first run nothing is sent, because that run sets the outputs itself.
  if (BoardConfig().BoardConfigured()) SendBoardFormat("$PQRVS,KLP,NAV,%c,ON,&EPH,ALM,GIT,GFT", kPortA);
}

void EnableGnssAlmanacOutput() {
  if (BoardConfig().BoardConfigured()) SendBoardFormat("$PQRVS,NME,ALM,%c,ON", kPortA);
}

void EnableGnssRawNavData(uint32_t index) {
  static constexpr const char* kNames[] = {"SNV", "SNG", "SNW", "SAL", "SAG", "SAW", "ION"};
  // The index is a BoardRawOutput value from kRawSnv to kRawIon. For example, kRawSal minus
  // kRawSnv is 3, which gives "SAL". Other indexes send nothing, and the board's configured state
  // is not checked here.
  if (index < kRawSnv || index > kRawIon) return;
  SendBoardFormat("$PQRVS,RAW,%s,%c,ON", kNames[index - kRawSnv], kPortA);
}

void SetGnssInternalLogging(const char* state, uint32_t way, double periodS) {
  const std::lock_guard<std::mutex> guard(g_internalLoggingLock);
  SwitchInternalLogging(state, way, periodS);
}

bool SwitchGnssInternalLoggingOffUnlessOn() {
  const std::lock_guard<std::mutex> guard(g_internalLoggingLock);
  // While the logging flag is set, the board's logging is left running and false is returned.
  if (BoardConfig().m_internalLogging.load()) return false;
  SwitchInternalLogging("OFF", 0, 0.0);
  return true;
}

namespace {

void SwitchInternalLogging(const char* state, uint32_t way, double periodS) {
  CGNSSBoardConfig& config = BoardConfig();
  // "ON" and "AUT" set up the mirroring. The board's ATL is started only for way 0 or 2, so way 1
  // copies the stream but sends the ATL off form.
  const bool requested = std::strcmp(state, "ON") == 0 || std::strcmp(state, "AUT") == 0;
  const bool effectiveOn = requested && (way == 0 || way == 2);
  // The fixed port replaces the recording target only when the fixed flag is exactly 1.
  const uint8_t letter =
      config.m_fixedLoggingFlag.load() == 1 ? config.m_fixedLoggingPort.load() : RecordTargetVolume().letter;
  CGNSSStream* board = GetStreamByPort('G');
  CGNSSStream* logging = GetStreamByPort(letter);
  if (requested) {
    config.m_internalLogging.store(true);
    if (board != nullptr) board->SetGDirectPath(true);
    if (logging != nullptr) logging->SetGDirectPath(true);
    // Way 0 mirrors framed messages and way 2 raw bytes; way 2 also sets the copy target, which is
    // all that way 1 uses.
    if (board != nullptr && (way == 0 || way == 2)) {
      // The board's received data mirrored to the logging port: framed
      // messages for way 0, the bytes as read for way 2.
      board->SetSpyRawMode(way == 2);
      board->SetSpyTarget(logging);
    }
    if (board != nullptr && (way == 1 || way == 2)) board->SetCopyTarget(0, logging);
  }
  if (!HasAtlScript()) {
    // With no atl.ini a single ATL sentence is sent, followed by a 100 ms pause. Otherwise the
    // script runs in its ON or OFF form, with no pause after it.
    if (effectiveOn) {
      SendBoardFormat("$PQRVS,ATL,%c,%.2f,SCN,%u", kPortA, periodS, unsigned{cfg::Get(cfg::atl::scenario)});
    } else {
      SendBoardFormat("$PQRVS,ATL,OFF");
    }
    BoardPause(100);
  } else {
    RunAtlScript(effectiveOn ? "ON" : "OFF");
  }
  // Tear-down happens only for a state of exactly "OFF" while the flag is set. It also restores
  // raw spy mode to true and clears the logging period.
  if (std::strcmp(state, "OFF") == 0 && config.m_internalLogging.load()) {
    config.m_internalLogging.store(false);
    if (board != nullptr) {
      board->SetGDirectPath(false);
      board->SetSpyTarget(nullptr);
      board->SetSpyRawMode(true);
      board->SetCopyTarget(0, nullptr);
    }
    if (logging != nullptr) logging->SetGDirectPath(false);
    config.m_loggingPeriod.store(0);
  }
}

}  // namespace

bool HasAtlScript() {
  // A script exists only when the target volume is present, its storage gives a path, and the file
  // opens for reading.
  if (!VolumePresent(RecordTargetVolume())) return false;
  const std::string path = AtlScriptPath();
  if (path.empty()) return false;
  CGNSSFile file;
  if (file.Open(path.c_str(), "r") != CGNSSStatusOk) return false;
  file.Close();
  return true;
}

void RunAtlScript(const char* state) {
  const std::string path = AtlScriptPath();
  CGNSSFile file;
  if (path.empty() || file.Open(path.c_str(), "r") != CGNSSStatusOk) return;
  std::string script;
  char chunk[1024];
  for (;;) {
    // Reading stops once the text passes kAtlFileMax, and then the whole script is refused, not
    // cut short.
    const int32_t n = file.Read(chunk, sizeof chunk);
    if (n <= 0) break;
    script.append(chunk, static_cast<size_t>(n));
    if (script.size() > kAtlFileMax) break;
  }
  file.Close();
  if (script.size() > kAtlFileMax) {
    runtime::LogLine("atl.ini not run: larger than a script of board commands");
    return;
  }
  const bool on = std::strcmp(state, "ON") == 0;
  std::string_view rest(script);
  uint32_t number = 0;
  // The count includes blank and non-sentence lines, so logged numbers match the file's own line
  // numbers.
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() != '$') continue;
    // One line is one sentence: never cut, never joined with the next.
    if (line.size() > kAtlLineMax) {
      LogSkippedScriptLine(number, "longer than a board command");
      continue;
    }
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) {
      LogSkippedScriptLine(number, "holds a control character");
      continue;
    }
    if (SwitchesConfiguredOutput(line)) continue;
    std::string sentence;
    if (on) {
      sentence.assign(line);
    } else {
      // The OFF form cuts at the first ",ON" and appends ",OFF". For example,
      // "$PQRVS,NME,GGA,A,ON,1" becomes "$PQRVS,NME,GGA,A,OFF". Lines with no ",ON" are not sent
      // in the OFF form.
      const size_t at = line.find(",ON");
      if (at == std::string_view::npos) continue;
      sentence.assign(line.substr(0, at));
      sentence += ",OFF";
    }
    // The script's line ending is replaced by CR LF, so every sentence reaches the board with the
    // same ending.
    sentence += "\r\n";
    SendBoardSentence(sentence.c_str());
  }
}
