#include "gnss/BoardConfig.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/Defaults.h"
#include "config/ReceiverHooks.h"
#include "gnss/AntennaTable.h"
#include "gnss/BoardChannel.h"
#include "gnss/BoardControl.h"
#include "platform/Devices.h"
#include "gnss/BoardOutputs.h"
#include "gnss/ReceiverTable.h"
#include "runtime/Hooks.h"
#include "runtime/ServiceStop.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

constexpr char kPort = 'A';  // the board's own port to the controller
constexpr uint32_t kBoardPortRow = kBoardPort - 'A';  // port G's row of the port settings
constexpr double kOff = CGNSSBoardConfig::kPeriodOff;

// Pauses around the line-speed change.
constexpr uint32_t kSpeedChangePauseMs = 3000;
constexpr uint32_t kSpeedAppliedPauseMs = 500;
// Baud codes of port G: 12 on model 3, 13 (1.4 Mbit/s) on models 1 and 2.
constexpr uint32_t kBaudCodeHandheld = 12;
constexpr uint32_t kBaudCodeFast = 13;

// The NMEA, KELP and raw output lists: per instance, a switch and a period
// for each port (the KELP and raw lists: 20 elements, the NMEA list: 23).
struct OutputList {
  cfg::Key<cfg::Text> enable;
  cfg::Key<double> rate;
};
constexpr OutputList kNmeaOutputs{cfg::outputNMEAMsg::enable, cfg::outputNMEAMsg::outputRate};
constexpr OutputList kKelpOutputs{cfg::kelp_output_message::enable, cfg::kelp_output_message::outputRate};
constexpr OutputList kRawOutputs{cfg::raw_output_message::enable, cfg::raw_output_message::outputRate};
constexpr uint32_t kNmeaInstances = cfg::outputNMEAMsg::kGroup.instances;
constexpr uint32_t kOutputElements = 20;

// The Gsm task's mailbox and the mail that tells it the base set-up changes.
constexpr uint32_t kMailBoxGsm = 22;
constexpr uint32_t kMailBaseChanged = 60;
constexpr uint32_t kMailBaseChangedExtra = 69;

// The console's line at the end of the run that configured the board after
// its last restart.
constexpr const char* kBoardConfiguredLine = "GNSS Configured\n";

// The board's work under way (CGNSSBoardWork), under g_boardWorkLock.
std::mutex g_boardWorkLock;
std::condition_variable g_boardWorkEnded;
uint32_t g_boardWorks = 0;

std::mutex g_identityLock;
std::optional<CGNSSBoardIdentity> g_identity;
CGNSSBoardConfigHooks g_hooks;

bool IsModel12(const CGNSSBoardIdentity& id) { return id.model == 1 || id.model == 2; }

void Lower(double& wanted, double rate) {
  if (rate < wanted) wanted = rate;
}

// The output periods of an enabled element lower `wanted`.
void LowerFromOutputs(double& wanted, const OutputList& list, uint32_t instance, bool recordingPorts) {
  const uint32_t elements = list.enable.elements;
  for (uint32_t e = 0; e < elements; ++e) {
    // Elements 7 to 10 are the recording ports M, S, U and R.
    if (elements == kOutputElements && e >= 7 && e <= 10 && !recordingPorts) continue;
    if (cfg::Is(list.enable, "ON", instance, e)) Lower(wanted, cfg::Get(list.rate, instance, e));
  }
}

bool AnyEnabled(const cfg::Key<cfg::Text>& enable, uint32_t instance) {
  for (uint32_t e = 0; e < enable.elements; ++e) {
    if (cfg::Is(enable, "ON", instance, e)) return true;
  }
  return false;
}

// A real as the board sentences print it: truncated toward zero to an
// unsigned integer (saturated outside its range).
unsigned WholeUnsigned(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 4294967295U;
  return static_cast<unsigned>(value);
}

// The quantised periods of MPC, DPC, PBN, MES and RNX.
const char* QuantisedPeriod(double period) {
  if (period >= 0.1 && period <= 0.9) return "0.1";
  if (period >= 1.0 && period <= 999.0) return "1.0";
  return "0.05";
}

// ",DDMM.mmmmmm,H" from radians, minutes rounded once so that 59.9999999
// minutes carries into the degrees.
int FormatAngle(char* out, size_t size, double radians, int degreeDigits, char positive, char negative) {
  const double degrees = radians * 180.0 / M_PI;
  const char hemisphere = degrees < 0.0 ? negative : positive;
  const long long microMinutes = std::llround(std::fabs(degrees) * 60.0 * 1e6);
  const long long wholeDegrees = microMinutes / 60000000LL;
  const double minutes = static_cast<double>(microMinutes % 60000000LL) / 1e6;
  return std::snprintf(out, size, ",%0*lld%09.6f,%c", degreeDigits, wholeDegrees, minutes, hemisphere);
}

// The stored position, read in the run's turn once no position sent by a
// command waits for the board's answer: the newest one the board took.
void SendReferencePosition() {
  if (!WaitBoardSettingsSettled()) return;
  char sentence[kBoardSentenceSize];
  if (FormatReferencePosition(sentence, sizeof sentence, cfg::Get(cfg::pos_base_station::latitude_station),
                              cfg::Get(cfg::pos_base_station::longitude_station),
                              cfg::Get(cfg::pos_base_station::ellipsoide)) > 0) {
    SendBoardSentence(sentence);
  }
}

// Sends a formatted sentence and writes it (without its line end) to the log.
void SendAndLog(const char* sentence) {
  if (!SendBoardSentence(sentence)) return;
  std::string line(sentence);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  runtime::LogLine(line);
}

// The handheld tracks no GLONASS with the signal preset DSL.
bool PresetExcludesGlonass(uint32_t model, const std::string& kind) { return model == 3 && kind == "DSL"; }

// A third GPS signal that the GPS command takes under the preset DSE: "2L"
// beside another second signal, on a model 1 or 2 receiver with the
// 800-variant board.
bool ThirdSignalKeptUnderDse(const CGNSSBoardIdentity& id) {
  return id.model != 3 && config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800) &&
         cfg::Is(cfg::GPS_tracking::third_signal, "2L") && !cfg::Is(cfg::GPS_tracking::second_signal, "2L");
}

void CheckTables() {
  if (g_hooks.checkTables != nullptr) {
    g_hooks.checkTables();
    return;
  }
  CGNSSTableSingleton<CGNSSAntennaManager>::Get()->CheckGNSS();
  CGNSSTableSingleton<CGNSSReceiverManager>::Get()->CheckGNSS();
}

}  // namespace

// ---------------------------------------------------------------------------

int FormatReferencePosition(char* out, size_t size, double latitude, double longitude, double height) {
  char lat[40];
  char lon[40];
  FormatAngle(lat, sizeof lat, latitude, 2, 'N', 'S');
  FormatAngle(lon, sizeof lon, longitude, 3, 'E', 'W');
  const int n = std::snprintf(out, size, "$PQRVS,POS%s%s,%.03f\r\n", lat, lon, height);
  return n > 0 && static_cast<size_t>(n) < size ? n : 0;
}

void SetBoardIdentity(const CGNSSBoardIdentity& identity) {
  std::lock_guard<std::mutex> guard(g_identityLock);
  g_identity = identity;
}

CGNSSBoardIdentity GetBoardIdentity() {
  {
    std::lock_guard<std::mutex> guard(g_identityLock);
    if (g_identity) return *g_identity;
  }
  CGNSSBoardIdentity id;
  id.model = config::ReceiverModelCode();
  char serial[16];
  config::ReceiverSerialNumber(serial);
  id.serialNumber = serial;
  char code[5];
  config::ReceiverBoardCode(code);
  id.boardCode = code;
  // Model 3 names itself by the device's fixed model name, its variant.
  if (id.model == 3) id.modelName = platform::DeviceVariantName();
  return id;
}

void SetBoardConfigHooks(const CGNSSBoardConfigHooks& hooks) { g_hooks = hooks; }

CGNSSBoardConfig& BoardConfig() {
  static CGNSSBoardConfig config;
  return config;
}

void ConfigureGnss() { BoardConfig().Configure(); }

CGNSSBoardWork::CGNSSBoardWork() {
  const std::lock_guard<std::mutex> guard(g_boardWorkLock);
  ++g_boardWorks;
}

CGNSSBoardWork::~CGNSSBoardWork() {
  {
    const std::lock_guard<std::mutex> guard(g_boardWorkLock);
    --g_boardWorks;
  }
  g_boardWorkEnded.notify_all();
}

bool WaitBoardWorkEnded(uint32_t ms) {
  return runtime::WaitCondition(runtime::StopOnlyWork(), g_boardWorkLock, g_boardWorkEnded, ms,
                                [] { return g_boardWorks == 0; }) == runtime::cWaitEnd::kEvent;
}
void ConfigureGnss(uint32_t restartsSeen) { BoardConfig().Configure(restartsSeen); }

CGNSSBoardConfig::CGNSSBoardConfig() { Reset(); }

void CGNSSBoardConfig::Reset() {
  m_boardConfigured.store(false);
  m_firstStart.store(true);
  m_runEnded.store(false);
  m_pvtPeriod.store(0.1);
  m_nmea3132.store(false);
  m_wtiRequest.store(false);
  m_recordingPorts.store(false);
  m_galileoMarker.store(false);
  m_internalLogging.store(false);
  m_fixedLoggingFlag.store(0);
  m_fixedLoggingPort.store(0);
  m_loggingPeriod.store(0);
  for (CGNSSChangeCount& tracker : m_trackers) tracker = CGNSSChangeCount{};
  for (double& p : m_rawWanted) p = kOff;
  for (double& p : m_rawSent) p = kOff;
  for (double& p : m_kelpWanted) p = kOff;
  for (double& p : m_kelpSent) p = kOff;
}

bool CGNSSBoardConfig::Drain(const cfg::GroupKey& key) {
  const uint32_t group = key.group;
  if (gl_Config == nullptr || group >= kGroups) return false;
  bool changed = false;
  // Two reads drain a tracker; a few more cover writers racing with the run.
  for (int i = 0; i < 4 && cfg::GetIfChanged(key, &m_trackers[group]) != 0; ++i) changed = true;
  return changed;
}

bool CGNSSBoardConfig::Changed(const cfg::GroupKey& key) {
  const uint32_t group = key.group;
  if (m_runChanged[group] == 0) {
    const bool changed = Drain(key) || m_full;
    m_runChanged[group] = changed ? 2 : 1;
  }
  return m_runChanged[group] == 2;
}

void CGNSSBoardConfig::Configure(uint32_t restartsSeen) {
  // The board's work as it is now: the stop or a newer command on the board
  // ends the run at its next step, and the stop waits for its end.
  const CGNSSBoardWork held;
  const runtime::cWork run(runtime::cOwner::Board(), 0);
  if (run.Ended()) return;
  // The run reads each stored value and writes its sentence in the board
  // line's turn, which it gives up only while it pauses.
  // Without the turn (the stop, or a holder past the bound) the run does
  // not go on: the board is left not configured, and the next run full.
  const CGNSSBoardTurn turn;
  if (!turn.Held()) {
    m_runEnded.store(true);
    return;
  }
  const CGNSSBoardIdentity id = GetBoardIdentity();
  const uint32_t restarts = restartsSeen;
  m_configured = m_boardConfigured.load();
  // Read after the mark: a restart that cleared it is seen here, and the
  // board it reset is not sent a full run before it answered who it is.
  if (m_restarts.load() != restarts) return;
  m_firstRun = m_firstStart.load();
  m_full = (!m_configured && !m_firstRun) || m_runEnded.exchange(false);
  std::memset(m_runChanged, 0, sizeof m_runChanged);
  m_popSent = false;
  m_fstSent = false;

  using Step = void (CGNSSBoardConfig::*)(const CGNSSBoardIdentity&);
  const Step steps[] = {
      m_configured ? nullptr : &CGNSSBoardConfig::StepOneTimeBlock,
      &CGNSSBoardConfig::StepPresets,
      &CGNSSBoardConfig::StepPeriods,
      &CGNSSBoardConfig::StepEngine,
      m_configured ? nullptr : &CGNSSBoardConfig::StepSite,
      &CGNSSBoardConfig::StepAntenna,
      &CGNSSBoardConfig::StepBaseRover,
      &CGNSSBoardConfig::StepTiming,
      &CGNSSBoardConfig::StepHeading,
      &CGNSSBoardConfig::StepMasks,
      &CGNSSBoardConfig::StepSwitches,
      &CGNSSBoardConfig::StepTables,
  };
  for (const Step step : steps) {
    if (run.Ended()) {
      // The board is left as it was: not configured, and the next run full.
      m_runEnded.store(true);
      return;
    }
    if (step != nullptr) (this->*step)(id);
  }
  // A board that restarted while the run went on has lost what it was sent.
  // Set first and checked after, so a restart between the two cannot be lost.
  m_boardConfigured.store(true);
  if (m_restarts.load() != restarts) {
    m_boardConfigured.store(false);
  } else if (!m_configured) {
    // Said once a start: the run that brought the board in line since its
    // last restart has ended.
    ConsolePrintf("%s", kBoardConfiguredLine);
  }
  m_firstStart.store(false);
}

// ---- step 1: the one-time block --------------------------------------------

void CGNSSBoardConfig::StepOneTimeBlock(const CGNSSBoardIdentity& id) {
  CGNSSStream* board = GetStreamByPort('G');
  const bool identified = board != nullptr && board->GetIdentificationCount() != 0;
  if (identified) TracePrintf("GNSS identified: 1.4 Mbit/s allowed\n");
  const uint32_t baudCode = cfg::Get(cfg::config_port::code_baud_rate, kBoardPortRow);
  const uint32_t wantedCode = id.model == 3 ? kBaudCodeHandheld : kBaudCodeFast;
  if ((id.model == 3 || identified) && baudCode != wantedCode) {
    SendBoardFormatPause(kSpeedChangePauseMs, "$PQRVS,SPD,%c,%u", kPort, wantedCode);
    cfg::Set(cfg::config_port::code_baud_rate, wantedCode, kBoardPortRow, 0, false);
    if (g_hooks.applyBoardPortSettings != nullptr) g_hooks.applyBoardPortSettings();
    BoardPause(kSpeedAppliedPauseMs);
  }
  if (id.model == 3) {
    SendBoardFormat("$PQRVS,CTS,%c,ON", kPort);
    SendBoardFormat("$PQRVS,POP,%u", cfg::Get(cfg::pop_info::pop));
    SendBoardFormat("$PQRVS,CFG,%s", cfg::Get(cfg::CFG_tracking::signal_type).c_str());
  }
  TracePrintf("GNSS Configuration : FIRST INIT DONE \xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\n");
  SendBoardFormat("$PQRVS,ENC,%c,QRV", kPort);

  const std::string name = id.model == 3 ? id.modelName : cfg::Get(cfg::receiver_name::name);
  const CGNSSIdentName boardName = identified ? board->GetIdentName(0) : CGNSSIdentName();
  if (CheckBoardFields("RCP", {{"receiver name", name.c_str()},
                               {"version", id.version.c_str()},
                               {"board identification", boardName ? boardName.c_str() : nullptr},
                               {"serial number", id.serialNumber.c_str()}})) {
    if (identified) {
      SendBoardFormat("$PQRVS,RCP,OWN,%s,S%s%s,%s", name.c_str(), id.version.c_str(), boardName.c_str(),
                      id.serialNumber.c_str());
    } else {
      SendBoardFormat("$PQRVS,RCP,OWN,%s,S%s,%s", name.c_str(), id.version.c_str(), id.serialNumber.c_str());
    }
  }
  SendBoardFormat("$PQRVS,CRR,S");
  SendBoardFormat("$PQRVQ,RIO");
  if (id.model == 2) {
    if (cfg::Is(cfg::external_clock::state, "ON")) {
      SendBoardFormat("$PQRVS,REF,%s,%u", cfg::Get(cfg::external_clock::state).c_str(),
                      cfg::Get(cfg::external_clock::frequency));
    } else {
      SendBoardFormat("$PQRVS,REF,%s", cfg::Get(cfg::external_clock::state).c_str());
    }
  }
}

// ---- step 2: preset changes ------------------------------------------------

void CGNSSBoardConfig::StepPresets(const CGNSSBoardIdentity& id) {
  // Without a configured board the one-time block sent them: only drained.
  if (Changed(cfg::pop_info::kGroup) && m_configured) {
    SendBoardFormat("$PQRVS,POP,%u", cfg::Get(cfg::pop_info::pop));
    m_popSent = true;
  }
  if (Changed(cfg::CFG_tracking::kGroup) && m_configured) {
    SendBoardFormat("$PQRVS,CFG,%s", cfg::Get(cfg::CFG_tracking::signal_type).c_str());
  }
  if (id.model == 2 && Changed(cfg::external_clock::kGroup) && m_configured) {
    if (cfg::Is(cfg::external_clock::state, "ON")) {
      SendBoardFormat("$PQRVS,REF,%s,%u", cfg::Get(cfg::external_clock::state).c_str(),
                      cfg::Get(cfg::external_clock::frequency));
    } else {
      SendBoardFormat("$PQRVS,REF,%s", cfg::Get(cfg::external_clock::state).c_str());
    }
  }
}

// ---- step 3: KELP version and output periods ---------------------------------

void CGNSSBoardConfig::StepPeriods(const CGNSSBoardIdentity& id) {
  if (Changed(cfg::kelp_version::kGroup)) SendBoardFormat("$PQRVS,KLP,VER,%u", cfg::Get(cfg::kelp_version::version));
  // A full run counts the output groups as changed without reading their
  // trackers here. It notes nothing for the run either: a later step that
  // asks about one of them (the base or rover step, group 13) drains it as
  // any full run does, so that the next run does not find the change this
  // run has sent.
  const auto noted = [this](const cfg::GroupKey& group) { return m_full || Changed(group); };
  bool any = false;
  if (IsModel12(id)) any |= noted(cfg::raw_output_message::kGroup);
  any |= noted(cfg::kelp_output_message::kGroup);
  any |= noted(cfg::outputNMEAMsg::kGroup);
  any |= noted(cfg::fonction_base_rover_DGPS::kGroup);
  // The board starts from its own defaults with the service, whose first
  // run is not full: an output kept on across the service's start starts
  // with it, and the first run asks the board for it as a first ON does.
  const bool firstRun = m_firstRun && !m_configured;
  // The navigation data asked for again: the NAV step below sends them.
  const bool navAsked = GnssNavDataAsks() != m_navAsks;
  if (!any && !m_popSent && !firstRun && !navAsked) return;
  ComputeWantedPeriods(id);
  if (!any && !m_popSent && !navAsked && !AnyOutputWanted()) return;
  SendPeriods(id);
}

bool CGNSSBoardConfig::AnyOutputWanted() const {
  for (const double period : m_rawWanted) {
    if (period != kOff) return true;
  }
  // What a configuration with every output off wants: PVT at 0.1 s, the
  // differential status at 1 s, the baseline status while WTI asks for it.
  for (uint32_t k = 0; k < kKelpCount; ++k) {
    double none = kOff;
    if (k == kKelpPvt) none = 0.1;
    if (k == kKelpStaDds || (k == kKelpStaBla && m_wtiRequest.load())) none = 1.0;
    if (m_kelpWanted[k] != none) return true;
  }
  return false;
}

void CGNSSBoardConfig::ComputeWantedPeriods(const CGNSSBoardIdentity& id) {
  for (double& p : m_rawWanted) p = kOff;
  if (!m_configured) {
    for (double& p : m_rawSent) p = kOff;
  }
  for (double& p : m_kelpWanted) p = kOff;
  if (m_wtiRequest.load()) m_kelpWanted[kKelpStaBla] = 1.0;
  m_kelpWanted[kKelpPvt] = 0.1;
  m_kelpWanted[kKelpStaDds] = 1.0;
  if (!m_configured) {
    for (double& p : m_kelpSent) p = kOff;
  }
  if (m_popSent) m_kelpSent[kKelpPvt] = kOff;

  for (uint32_t instance = 1; instance < kNmeaInstances; ++instance) {
    if (instance != 18) LowerFromOutputs(m_kelpWanted[kKelpPvt], kNmeaOutputs, instance, true);
  }
  LowerFromOutputs(m_kelpWanted[kKelpPvt], kKelpOutputs, 2, true);
  LowerFromOutputs(m_kelpWanted[kKelpAlm], kNmeaOutputs, 0, true);
  m_nmea3132.store(AnyEnabled(kNmeaOutputs.enable, 31) || AnyEnabled(kNmeaOutputs.enable, 32));
  if (id.model == 3) LowerFromOutputs(m_kelpWanted[kKelpStaBla], kNmeaOutputs, 29, true);
  LowerFromOutputs(m_kelpWanted[kKelpStaDds], kNmeaOutputs, 18, true);

  const bool recording = m_recordingPorts.load();
  if (IsModel12(id)) {
    for (uint32_t raw = 0; raw < kRawCount; ++raw) LowerFromOutputs(m_rawWanted[raw], kRawOutputs, raw, recording);
  } else {
    LowerFromOutputs(m_rawWanted[kRawDat], kRawOutputs, 10, recording);
  }
  LowerFromOutputs(m_kelpWanted[kKelpMes], kKelpOutputs, 1, recording);
  LowerFromOutputs(m_kelpWanted[kKelpRnx], kKelpOutputs, 7, recording);
  LowerFromOutputs(m_kelpWanted[kKelpNav], kKelpOutputs, 4, recording);
  LowerFromOutputs(m_rawWanted[kRawDat], kKelpOutputs, 5, recording);
  LowerFromOutputs(m_kelpWanted[kKelpEvt], kKelpOutputs, 6, recording);
}

void CGNSSBoardConfig::SendPeriods(const CGNSSBoardIdentity& id) {
  // Due when the wanted period differs from the one sent (it becomes the
  // sent one), or when it is off on a board not yet configured.
  bool changed = false;
  const auto due = [this, &changed](double wanted, double& sent) {
    changed = wanted != sent;
    if (changed) {
      sent = wanted;
      return true;
    }
    return wanted == kOff && !m_configured;
  };

  const double pvt = m_kelpWanted[kKelpPvt];
  if (due(pvt, m_kelpSent[kKelpPvt])) {
    const bool fast = pvt == 0.05;
    SendBoardFormat("$PQRVS,KLP,PVT,%c,ON,%s,&COO,ERR,VEL,CLK,LCY,HPR,BLN,MIS,PRR,SVS", kPort, fast ? "0.05" : "0.1");
    m_pvtPeriod.store(fast ? 0.05 : 0.1);
  }
  const double alm = m_kelpWanted[kKelpAlm];
  if (due(alm, m_kelpSent[kKelpAlm])) {
    if (alm == kOff) {
      SendBoardFormat("$PQRVS,NME,ALM,%c,OFF", kPort);
    } else if (alm == 0.0) {
      SendBoardFormat("$PQRVS,NME,ALM,%c,ON", kPort);
    } else {
      SendBoardFormat("$PQRVS,NME,ALM,%c,ON,%.3f", kPort, alm);
    }
  }
  if (id.model == 3) {
    const double bla = m_kelpWanted[kKelpStaBla];
    if (due(bla, m_kelpSent[kKelpStaBla])) {
      if (bla == kOff) {
        SendBoardFormat("$PQRVS,KLP,STA,%c,OFF,&BLA", kPort);
      } else {
        SendBoardFormat("$PQRVS,KLP,STA,%c,ON,%d,&BLA", kPort, static_cast<int>(bla));
      }
    }
  }
  const double dds = m_kelpWanted[kKelpStaDds];
  if (due(dds, m_kelpSent[kKelpStaDds])) {
    SendBoardFormat("$PQRVS,KLP,STA,%c,ON,%lu,&DDS", kPort, static_cast<unsigned long>(dds));
  }

  if (IsModel12(id)) {
    static constexpr const char* kRawNames[kRawCount] = {"MPC", "DPC", "PBN", "SNV", "SNG", "SNW",
                                                         "SAL", "SAG", "SAW", "ION", "DAT"};
    for (uint32_t raw = kRawMpc; raw <= kRawIon; ++raw) {
      const double period = m_rawWanted[raw];
      // A port's navigation output that starts while the board's stays on
      // is asked of the board again, as KELP NAV is below.
      bool started = false;
      if (raw >= kRawSnv) {
        const uint32_t starts = OutputRowStarts(OutputStartList::kRaw, raw);
        started = starts != m_rawStarts[raw];
        m_rawStarts[raw] = starts;
      }
      if (!due(period, m_rawSent[raw]) && !(started && period != kOff && m_configured)) continue;
      char sentence[96];
      if (raw <= kRawPbn) {
        if (period == kOff) {
          FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,RAW,%s,%c,OFF", kRawNames[raw], kPort);
        } else {
          FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,RAW,%s,%c,ON,%s", kRawNames[raw], kPort,
                              QuantisedPeriod(period));
        }
        SendBoardSentence(sentence);
        // A changed measurement period is written twice.
        if (changed) SendBoardSentence(sentence);
      } else if (period == kOff) {
        SendBoardFormat("$PQRVS,RAW,%s,%c,OFF", kRawNames[raw], kPort);
      } else if (period == 0.0) {
        SendBoardFormat("$PQRVS,RAW,%s,%c,ON", kRawNames[raw], kPort);
      } else {
        SendBoardFormat("$PQRVS,RAW,%s,%c,ON,%.3f", kRawNames[raw], kPort, period);
      }
    }
  }
  const double dat = m_rawWanted[kRawDat];
  if (due(dat, m_rawSent[kRawDat])) {
    if (dat == kOff) {
      SendBoardFormat("$PQRVS,KLP,DAT,%c,OFF", kPort);
    } else {
      SendBoardFormat("$PQRVS,KLP,DAT,%c,ON,%.3f,&GPS,GLO,SBA", kPort, dat);
    }
  }
  const double mes = m_kelpWanted[kKelpMes];
  if (due(mes, m_kelpSent[kKelpMes])) {
    if (mes == kOff) {
      SendBoardFormat("$PQRVS,KLP,MES,%c,OFF", kPort);
    } else {
      SendBoardFormat("$PQRVS,KLP,MES,%c,ON,%s", kPort, QuantisedPeriod(mes));
    }
  }
  const double rnx = m_kelpWanted[kKelpRnx];
  if (due(rnx, m_kelpSent[kKelpRnx])) {
    if (rnx == kOff) {
      SendBoardFormat("$PQRVS,KLP,RNX,%c,OFF", kPort);
    } else {
      SendBoardFormat("$PQRVS,KLP,RNX,%c,ON,%s,&SCN,0", kPort, QuantisedPeriod(rnx));
    }
  }
  const double nav = m_kelpWanted[kKelpNav];
  // A port's NAV output that starts while the board's stays on (another
  // port has it, or it went off and on again between two runs) changes no
  // period: the board is asked again, so that the port gets the navigation
  // data of its start as a first one does; so is a new recording file.
  const uint32_t navStarts = OutputRowStarts(OutputStartList::kKelp, kKelpRowNav);
  const uint32_t navAsks = GnssNavDataAsks();
  const bool navStarted = navStarts != m_navStarts || navAsks != m_navAsks;
  m_navStarts = navStarts;
  m_navAsks = navAsks;
  const bool navDue = due(nav, m_kelpSent[kKelpNav]);
  if (navDue && nav == kOff) {
    SendBoardFormat("$PQRVS,KLP,NAV,%c,OFF", kPort);
  } else if (navDue || (navStarted && nav != kOff && m_configured)) {
    if (nav == 0.0) {
      SendBoardFormat("$PQRVS,KLP,NAV,%c,ON,&EPH,ALM,GIT,GFT", kPort);
    } else {
      SendBoardFormat("$PQRVS,KLP,NAV,%c,ON,%.3f,&EPH,ALM,GIT,GFT", kPort, nav);
    }
  }
  const double evt = m_kelpWanted[kKelpEvt];
  if (due(evt, m_kelpSent[kKelpEvt])) {
    if (evt == kOff) {
      SendBoardFormat("$PQRVS,KLP,EVT,%c,OFF", kPort);
    } else {
      SendBoardFormat("$PQRVS,KLP,EVT,%c,ON,&PTT,TTT", kPort);
    }
  }
}

// ---- step 4: constellations and engine ----------------------------------------

void CGNSSBoardConfig::StepEngine(const CGNSSBoardIdentity& id) {
  if (Changed(cfg::GPS_tracking::kGroup)) {
    if (cfg::Is(cfg::GPS_tracking::state, "OFF")) {
      SendBoardFormat("$PQRVS,GPS,OFF");
    } else {
      SendBoardFormat("$PQRVS,GPS,%s,%s,%s,%s", cfg::Get(cfg::GPS_tracking::state).c_str(),
                      cfg::Get(cfg::GPS_tracking::first_signal).c_str(),
                      cfg::Get(cfg::GPS_tracking::second_signal).c_str(),
                      cfg::Get(cfg::GPS_tracking::third_signal).c_str());
    }
  }
  if (Changed(cfg::trackSBAS::kGroup)) SendBoardFormat("$PQRVS,SBA,%s", cfg::Get(cfg::trackSBAS::state).c_str());
  if (Changed(cfg::fonction_GLO::kGroup)) {
    char sentence[64];
    if (FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,GLO,%s",
                            cfg::Get(cfg::fonction_GLO::glonass_track).c_str())) {
      if (!runtime::WaitGivesWayToStop()) runtime::LogLine("Stream G => Read GLO value in configuration file");
      SendAndLog(sentence);
    }
  }
  // Galileo is never tracked: a change or the marker sends it off.
  const bool galileo = Changed(cfg::GAL_tracking::kGroup);
  if (m_galileoMarker.exchange(false) || galileo) SendBoardFormat("$PQRVS,GAL,OFF");
  if (Changed(cfg::primary_system::kGroup)) {
    SendBoardFormat("$PQRVS,PGS,%s", cfg::Get(cfg::primary_system::system).c_str());
  }
  if (Changed(cfg::ambiguity_fixing::kGroup)) {
    SendBoardFormat("$PQRVS,CPD,AFP,%.1f", cfg::Get(cfg::ambiguity_fixing::fixing_conf_level));
  }
  if (IsModel12(id) && Changed(cfg::ambiguity_fixing_2::kGroup)) {
    SendBoardFormat("$PQRVS,CP2,AFP,%.1f", cfg::Get(cfg::ambiguity_fixing_2::fixing_conf_level));
  }
  if (Changed(cfg::fonction_FST::kGroup)) {
    SendBoardFormat("$PQRVS,CPD,FST,%s", cfg::Get(cfg::fonction_FST::fast_mode).c_str());
    m_fstSent = true;
  }
  if (IsModel12(id) && Changed(cfg::fonction_RTK::kGroup)) {
    SendBoardFormat("$PQRVS,CPD,NET,%u,%u", cfg::Get(cfg::fonction_RTK::network_op_gps),
                    cfg::Get(cfg::fonction_RTK::network_op_glo));
  }
  if (Changed(cfg::fonction_DYN::kGroup)) {
    SendBoardFormat("$PQRVS,DYN,%u", cfg::Get(cfg::fonction_DYN::dynamics_rcv));
    if (id.model == 2) {
      SendBoardFormat("$PQRVS,UDP,%u,%u,%u,%u", WholeUnsigned(cfg::Get(cfg::fonction_DYN::h_velocity)),
                      WholeUnsigned(cfg::Get(cfg::fonction_DYN::h_acceleration)),
                      WholeUnsigned(cfg::Get(cfg::fonction_DYN::v_velocity)),
                      WholeUnsigned(cfg::Get(cfg::fonction_DYN::v_acceleration)));
    }
  }
  if (Changed(cfg::satellite_elevation_mask::kGroup)) {
    SendBoardFormat("$PQRVS,PEM,%u", cfg::Get(cfg::satellite_elevation_mask::elevation_satellite));
  }
  if (Changed(cfg::elevation_mask::kGroup)) {
    SendBoardFormat("$PQRVS,ELM,%u", cfg::Get(cfg::elevation_mask::elevation_value));
  }
  if (Changed(cfg::signal_noise_mask::kGroup)) {
    SendBoardFormat("$PQRVS,SNM,%u", cfg::Get(cfg::signal_noise_mask::signal_noise));
  }
}

// ---- step 5: site, message and position -----------------------------------------

void CGNSSBoardConfig::StepSite(const CGNSSBoardIdentity& id) {
  char sentence[kBoardSentenceSize];
  bool formatted = false;
  if (cfg::Get(cfg::pos_base_station::id_base_station) == 9999) {
    const std::string site = cfg::Get(cfg::siteName::site);
    if (CheckBoardFields("SIT", {{"site name", site.c_str()}})) {
      formatted = FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,SIT,%s", site.c_str());
    }
  } else {
    formatted = FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,SIT,%04u",
                                    cfg::Get(cfg::pos_base_station::id_base_station_RTCM30));
  }
  if (formatted) {
    SendBoardSentence(sentence);
    TracePrintf("Send to GNSS : %s", sentence);
  }
  if (IsModel12(id)) {
    const std::string message = cfg::Get(cfg::userMsg::msg);
    if (message.size() < 91) {
      if (CheckBoardFields("MSG", {{"message", message.c_str()}})) SendBoardFormat("$PQRVS,MSG,,%s", message.c_str());
    } else {
      SendBoardFormat("$PQRVS,MSG,,");
    }
  }
  if (cfg::Is(cfg::fonction_base_rover_DGPS::fct_mode, "BAS")) {
    if (cfg::Get(cfg::fonction_base_rover_DGPS::moving) == 0) {
      SendReferencePosition();
    } else {
      SendBoardFormat("$PQRVS,POS,MOV");
    }
  }
}

// ---- step 6: antenna ----------------------------------------------------------

void CGNSSBoardConfig::StepAntenna(const CGNSSBoardIdentity& id) {
  if (Changed(cfg::antenna_reduction_mode::kGroup)) {
    if (cfg::Is(cfg::antenna_reduction_mode::ant_mode, "ON")) {
      SendBoardFormat("$PQRVS,ANH,%.3f", cfg::Get(cfg::antenna_reduction_mode::ant_height_vertical));
    } else {
      SendBoardFormat("$PQRVS,ANH,0.000");
    }
  }
  if (Changed(cfg::antenna_name::kGroup)) {
    static constexpr const char* kRoles[] = {"OWN", "OW2", "REF"};
    for (uint32_t instance = 0; instance < 3; ++instance) {
      const std::string name = cfg::Get(cfg::antenna_name::name, instance);
      const std::string serial = cfg::Get(cfg::antenna_name::serial_number, instance);
      const int32_t setup = cfg::Get(cfg::antenna_name::setupID, instance);
      std::string tail;
      char number[16];
      std::snprintf(number, sizeof number, "%d", setup);
      const bool hasSetup = setup != -1;
      const char* serialText = serial.c_str();
      if (instance < 2) {
        if (id.model == 1) {
          serialText = id.serialNumber.c_str();
          tail = "," + id.serialNumber + (hasSetup ? std::string(",") + number : "");
        } else if (serial.empty() || serial == "NONE") {
          if (hasSetup) tail = std::string(",,") + number;
        } else {
          tail = "," + serial + (hasSetup ? std::string(",") + number : "");
        }
      } else if (hasSetup) {
        tail = std::string(",") + number;
      }
      if (!CheckBoardFields("ANP", {{"antenna name", name.c_str()}, {"antenna serial number", serialText}})) continue;
      SendBoardFormat("$PQRVS,ANP,%s,%s%s", kRoles[instance], name.c_str(), tail.c_str());
    }
  }
  if (Changed(cfg::antenna_reduction::kGroup)) {
    const std::string name = cfg::Get(cfg::antenna_reduction::name);
    if (CheckBoardFields("ANP", {{"antenna name", name.c_str()}})) {
      SendBoardFormat("$PQRVS,ANP,OUT%s%s", name.empty() ? "" : ",", name.c_str());
    }
  }
}

// ---- step 7: base or rover ------------------------------------------------------

void CGNSSBoardConfig::StepBaseRover(const CGNSSBoardIdentity& id) {
  const bool modeChanged = Changed(cfg::fonction_base_rover_DGPS::kGroup);
  const bool outputsChanged = Changed(cfg::outputDIFMsg::kGroup);
  if (!modeChanged && !outputsChanged) return;
  TracePrintf(m_full ? "configBaseOutChanged 1\n" : "configBaseOutChanged 2\n");
  const std::string mode = cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode);
  if (!modeChanged && mode == "ROV") return;
  if (cMailBox* gsm = GetMailBox(kMailBoxGsm); gsm != nullptr) {
    auto mail = std::make_unique<CGNSSMail>();
    gsm->Post(mail->InitParam(kMailBaseChanged, 0, kMailBaseChangedExtra));
  }
  SetGnssCorrectionOutputs(kCorrectionAll, false);
  const uint32_t moving = cfg::Get(cfg::fonction_base_rover_DGPS::moving);
  if (mode == "ROV") {
    if (IsModel12(id)) SendBoardFormat("$PQRVS,CPD,BAS,%u", moving);
    SendBoardFormat("$PQRVS,POS,MOV");
  } else if (mode == "BAS") {
    if (moving == 0) {
      SendReferencePosition();
    } else {
      SendBoardFormat("$PQRVS,POS,MOV");
    }
    for (uint32_t definition = 0; definition < 6; ++definition) {
      if (AnyEnabled(cfg::outputDIFMsg::enable, definition)) SetGnssCorrectionOutputs(definition, true);
    }
  }
  if (mode == "BKP") {
    SendBoardFormat("$PQRVS,CPD,BAS,0");
    SendBoardFormat("$PQRVS,CP2,BAS,0");
    SendBoardFormat("$PQRVS,DI2,PRT,Z");
    SendBoardFormat("$PQRVS,CP2,MOD,BKP");
  } else if (IsModel12(id) && cfg::Is(cfg::heading_mode::mode, "OFF")) {
    SendBoardFormat("$PQRVS,DI2,PRT,OFF");
    SendBoardFormat("$PQRVS,CP2,MOD,OFF");
  }
}

// ---- step 8: timing signals -------------------------------------------------------

void CGNSSBoardConfig::StepTiming(const CGNSSBoardIdentity& id) {
  if (IsModel12(id) && Changed(cfg::PPS_settings::kGroup)) {
    SendBoardFormat("$PQRVS,PPS,%.1f,%.4f,%c", cfg::Get(cfg::PPS_settings::rate), cfg::Get(cfg::PPS_settings::offset),
                    cfg::Get(cfg::PPS_settings::edge));
  }
  if (id.model == 2 && Changed(cfg::event_marker::kGroup)) {
    SendBoardFormat("$PQRVS,PHE,%c", cfg::Get(cfg::event_marker::edge));
  }
  if (IsModel12(id) && Changed(cfg::outputEVENTMsg::kGroup)) {
    SendBoardFormat("$PQRVS,NME,PTT,%c,%s", kPort, AnyEnabled(cfg::outputEVENTMsg::enable, 0) ? "ON" : "OFF");
    SendBoardFormat("$PQRVS,NME,TTT,%c,%s", kPort, AnyEnabled(cfg::outputEVENTMsg::enable, 1) ? "ON" : "OFF");
  }
}

// ---- step 9: heading --------------------------------------------------------------

void CGNSSBoardConfig::StepHeading(const CGNSSBoardIdentity& id) {
  const bool headingChanged = Changed(cfg::heading_mode::kGroup);
  const std::string mode = cfg::Get(cfg::heading_mode::mode);
  if (headingChanged) {
    if (id.model == 3) {
      SendBoardFormat("$PQRVS,CPD,ARR,MOD,%s", mode.c_str());
    } else if (mode != "OFF") {
      SendBoardFormat("$PQRVS,CP2,MOD,HED");
      SendBoardFormat("$PQRVS,CP2,ARR,MOD,ON");
      SendBoardFormat("$PQRVS,DI2,PRT,%c", cfg::Get(cfg::heading_mode::input_port) == 'H' ? 'B' : 'Z');
      SendBoardFormat("$PQRVS,CP2,BAS,1");
    } else if (!cfg::Is(cfg::fonction_base_rover_DGPS::fct_mode, "BKP")) {
      SendBoardFormat("$PQRVS,DI2,PRT,OFF");
      SendBoardFormat("$PQRVS,CP2,MOD,OFF");
      SendBoardFormat("$PQRVS,CP2,ARR,MOD,OFF");
    }
  }
  const char* engine = id.model == 3 ? "CPD" : "CP2";
  if (Changed(cfg::heading_baseline::kGroup)) {
    runtime::LogLine(m_full ? "ARR,LEN because !firstInit and !firstStart" : "ARR,LEN because change in configuration");
    char sentence[96];
    if (FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,%s,ARR,LEN,%f", engine,
                            cfg::Get(cfg::heading_baseline::baseline))) {
      SendAndLog(sentence);
    }
  }
  if (Changed(cfg::heading_offsets::kGroup)) {
    SendBoardFormat("$PQRVS,%s,ARR,OFS,%.2f,%.2f", engine, cfg::Get(cfg::heading_offsets::azimuth),
                    cfg::Get(cfg::heading_offsets::elevation));
  }
  if (Changed(cfg::heading_param::kGroup)) {
    SendBoardFormat("$PQRVS,%s,ARR,PAR,%u,%.3f", engine, cfg::Get(cfg::heading_param::max_baseline_elev),
                    cfg::Get(cfg::heading_param::max_baseline_error));
  }
  const bool vectorChanged = Changed(cfg::VEC_mode::kGroup);
  if (vectorChanged || headingChanged || m_fstSent) {
    if (mode == "ON") {
      SendBoardFormat("$PQRVS,VEC,%s", cfg::Get(cfg::VEC_mode::state).c_str());
    } else {
      SendBoardFormat("$PQRVS,VEC,%s", cfg::Is(cfg::fonction_FST::fast_mode, "ON") ? "FST" : "TT");
    }
  }
  if (Changed(cfg::vrs_info::kGroup)) SendBoardFormat("$PQRVS,CPD,VRS,%u", cfg::Get(cfg::vrs_info::mode));
}

// ---- step 10: observation masks -------------------------------------------------------

void CGNSSBoardConfig::StepMasks(const CGNSSBoardIdentity& id) {
  struct Preset {
    int ctt;
    const char* nav;
    int snr;
    const char* wrn;
  };
  const bool allChanged = Changed(cfg::masking_ALL::kGroup);
  const uint32_t state = cfg::Get(cfg::masking_ALL::state);
  if (allChanged) {
    std::optional<Preset> preset;
    if (state == 0) preset = Preset{0, "OFF", 0, "OFF"};
    if (state == 1 || state == 2) preset = Preset{30, "ON", 33, "ON"};
    if (state == 3 || state == 4) preset = Preset{10, "ON", 28, "ON"};
    if (preset) {
      SendBoardFormat("$PQRVS,SOM,CTT,%d,%d", preset->ctt, preset->ctt);
      SendBoardFormat("$PQRVS,SOM,NAV,%s,OFF", preset->nav);
      SendBoardFormat("$PQRVS,SOM,SNR,%d,%d", preset->snr, preset->snr);
      SendBoardFormat("$PQRVS,SOM,WRN,%s,OFF", preset->wrn);
    }
  }
  if (state == 9) {
    if (Changed(cfg::masking_CTT::kGroup) || allChanged) {
      SendBoardFormat("$PQRVS,SOM,CTT,%u,%u", cfg::Get(cfg::masking_CTT::diff_data),
                      cfg::Get(cfg::masking_CTT::raw_data));
    }
    if (Changed(cfg::masking_NAV::kGroup) || allChanged) {
      SendBoardFormat("$PQRVS,SOM,NAV,%s,%s", cfg::Get(cfg::masking_NAV::diff_data).c_str(),
                      cfg::Get(cfg::masking_NAV::raw_data).c_str());
    }
    if (Changed(cfg::masking_SNR::kGroup) || allChanged) {
      SendBoardFormat("$PQRVS,SOM,SNR,%u,%u", cfg::Get(cfg::masking_SNR::diff_data),
                      cfg::Get(cfg::masking_SNR::raw_data));
    }
    if (Changed(cfg::masking_WRN::kGroup) || allChanged) {
      SendBoardFormat("$PQRVS,SOM,WRN,%s,%s", cfg::Get(cfg::masking_WRN::diff_data).c_str(),
                      cfg::Get(cfg::masking_WRN::raw_data).c_str());
    }
  }
  if (Changed(cfg::masking_SNZ::kGroup)) {
    SendBoardFormat("$PQRVS,SOM,SNZ,%u,%u", cfg::Get(cfg::masking_SNZ::diff_data),
                    cfg::Get(cfg::masking_SNZ::raw_data));
  }
  if (IsModel12(id) && Changed(cfg::SVM_mask::kGroup)) {
    SendBoardFormat("$PQRVS,SVM,%u", cfg::Get(cfg::SVM_mask::max_obs));
  }
}

// ---- step 11: remaining switches ----------------------------------------------------------

void CGNSSBoardConfig::StepSwitches(const CGNSSBoardIdentity& /*id*/) {
  if (Changed(cfg::MSM_state_info::kGroup)) {
    SendBoardFormat("$PQRVS,MSM,%s", cfg::Get(cfg::MSM_state_info::state).c_str());
  }
  if (Changed(cfg::GlnBias::kGroup)) SendBoardFormat("$PQRVS,AGB,%s", cfg::Get(cfg::GlnBias::state).c_str());
  if (Changed(cfg::receiver_name::kGroup)) {
    const std::string name = cfg::Get(cfg::receiver_name::name, 1);
    if (CheckBoardFields("RCP", {{"receiver name", name.c_str()}})) {
      SendBoardFormat("$PQRVS,RCP,REF,%s,%d", name.c_str(), cfg::Get(cfg::receiver_name::setupID, 1));
    }
  }
  if (Changed(cfg::LCS_system::kGroup)) SendBoardFormat("$PQRVS,LCS,%s", cfg::Get(cfg::LCS_system::state).c_str());
  if (Changed(cfg::LCS_sign_of_residual::kGroup)) {
    SendBoardFormat("$PQRVS,LCS,HOR,%s", cfg::Get(cfg::LCS_sign_of_residual::sign_hor).c_str());
    SendBoardFormat("$PQRVS,LCS,VER,%s", cfg::Get(cfg::LCS_sign_of_residual::sign_ver).c_str());
  }
  if (Changed(cfg::clock_steering::kGroup)) {
    SendBoardFormat("$PQRVS,UTS,%s", cfg::Get(cfg::clock_steering::state).c_str());
  }
}

// ---- step 12: tables and end of run ---------------------------------------------------------

void CGNSSBoardConfig::StepTables(const CGNSSBoardIdentity& /*id*/) {
  CheckTables();
  if (!m_configured) SwitchGnssInternalLoggingOffUnlessOn();
}

// ---- preset, consistency, serial restore ----------------------------------------------------

CGNSSStatus CGNSSBoardConfig::ApplyGnssConfigPreset(const char* preset) {
  if (gl_Config == nullptr) return CGNSSStatusRefused;
  const CGNSSBoardIdentity id = GetBoardIdentity();
  const bool given = preset != nullptr;
  const std::string kind = (given ? std::string(preset) : cfg::Get(cfg::CFG_tracking::signal_type)).substr(0, 3);
  const bool handheld = id.model == 3;
  const bool boardK = IsPortOfKind(16, 'G');
  const auto set = [](const cfg::Key<cfg::Text>& key, const char* text) { cfg::Set(key, text); };
  if (kind == "SSL") {
    if (given) set(cfg::GPS_tracking::state, "ON");
    set(cfg::GPS_tracking::second_signal, "");
    set(cfg::GPS_tracking::third_signal, "");
  } else if (kind == "DSL" || kind == "DSE") {
    if (handheld && id.boardCode == "0200" && kind == "DSE") return CGNSSStatusRefused;
    // The second signal is the preset's only when a preset is given: the
    // stored one, which GPS may have chosen since, stands at every start.
    // So does a third signal that GPS takes under DSE.
    if (given) {
      set(cfg::GPS_tracking::state, "ON");
      set(cfg::GPS_tracking::second_signal, handheld || boardK ? "2LW" : "2W");
    }
    if (given || kind != "DSE" || !ThirdSignalKeptUnderDse(id)) set(cfg::GPS_tracking::third_signal, "");
  } else if (kind == "TSL") {
    if (handheld || !boardK) return CGNSSStatusRefused;
    if (given) set(cfg::GPS_tracking::state, "ON");
    set(cfg::GPS_tracking::second_signal, "2W");
    set(cfg::GPS_tracking::third_signal, "2L");
  } else {
    return CGNSSStatusRefused;
  }
  if (given) {
    set(cfg::trackSBAS::state, "ON");
    if (!handheld || kind == "SSL" || kind == "DSE") set(cfg::fonction_GLO::glonass_track, "ON");
    set(cfg::GAL_tracking::state, "OFF");
  }
  if (PresetExcludesGlonass(id.model, kind)) set(cfg::fonction_GLO::glonass_track, "OFF");
  set(cfg::GAL_tracking::state, "OFF");
  return CGNSSStatusOk;
}

bool CGNSSBoardConfig::StoredPresetExcludesGlonass(uint32_t model) const {
  return PresetExcludesGlonass(model, cfg::Get(cfg::CFG_tracking::signal_type).substr(0, 3));
}

void CGNSSBoardConfig::ApplyParameterConsistency() {
  ApplyGnssConfigPreset(nullptr);
  // A base sends its base settings again at the next run.
  if (cfg::Is(cfg::fonction_base_rover_DGPS::fct_mode, "BAS")) {
    cfg::MarkChanged(cfg::fonction_base_rover_DGPS::kGroup);
  }
}

void CGNSSBoardConfig::RestoreSerialParameter() {
  const CGNSSBoardIdentity id = GetBoardIdentity();
  if (id.model != 1 || gl_Config == nullptr) return;
  cfg::Set(cfg::antenna_name::serial_number, id.serialNumber.c_str(), 0, 0, false);
}
