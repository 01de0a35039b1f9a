#include "gnss/BoardConfig.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/Defaults.h"
#include "config/ReceiverHooks.h"
#include "gnss/AntennaTable.h"
#include "gnss/BoardChannel.h"
#include "gnss/BoardConfigParams.h"
#include "gnss/BoardControl.h"
#include "gnss/BoardOutputs.h"
#include "gnss/ReceiverTable.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

using boardparam::Char;
using boardparam::Double;
using boardparam::Int;
using boardparam::Is;
using boardparam::Text;
using boardparam::UInt;

namespace {

constexpr char kPort = 'A';  // the board's own port to the controller
constexpr double kOff = CGNSSBoardConfig::kPeriodOff;

// Pauses around the line-speed change.
constexpr uint32_t kSpeedChangePauseMs = 3000;
constexpr uint32_t kSpeedAppliedPauseMs = 500;
// Baud codes of port G: 12 on model 3, 13 (1.4 Mbit/s) on models 1 and 2.
constexpr uint32_t kBaudCodeHandheld = 12;
constexpr uint32_t kBaudCodeFast = 13;

// Group-7 (NMEA) and group-3/4 (KELP and raw) output lists.
constexpr uint32_t kNmeaInstances = 33;
constexpr uint32_t kNmeaElements = 23;
constexpr uint32_t kOutputElements = 20;
constexpr uint32_t kItemEnable = 12;
constexpr uint32_t kItemRate = 13;

// The Gsm task's mailbox and the mail that tells it the base set-up changes.
constexpr uint32_t kMailBoxGsm = 22;
constexpr uint32_t kMailBaseChanged = 60;
constexpr uint32_t kMailBaseChangedExtra = 69;

std::mutex g_identityLock;
std::optional<CGNSSBoardIdentity> g_identity;
CGNSSBoardConfigHooks g_hooks;

bool IsModel12(const CGNSSBoardIdentity& id) { return id.model == 1 || id.model == 2; }

void Lower(double& wanted, double rate) {
  if (rate < wanted) wanted = rate;
}

// The output periods of an enabled element lower `wanted`.
void LowerFromOutputs(double& wanted, uint32_t group, uint32_t instance, uint32_t elements, bool recordingPorts) {
  for (uint32_t e = 0; e < elements; ++e) {
    // Elements 7 to 10 are the recording ports M, S, U and R.
    if (elements == kOutputElements && e >= 7 && e <= 10 && !recordingPorts) continue;
    if (Is(group, instance, kItemEnable, "ON", e)) Lower(wanted, Double(group, instance, kItemRate, e));
  }
}

bool AnyEnabled(uint32_t group, uint32_t instance, uint32_t elements) {
  for (uint32_t e = 0; e < elements; ++e) {
    if (Is(group, instance, kItemEnable, "ON", e)) return true;
  }
  return false;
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

void SendReferencePosition() {
  char sentence[kBoardSentenceSize];
  if (FormatReferencePosition(sentence, sizeof sentence, Double(11, 0, 39), Double(11, 0, 40), Double(11, 0, 41)) > 0) {
    SendBoardSentence(sentence);
  }
}

// Sends a formatted sentence and writes it (without its line end) to the log.
void SendAndLog(const char* sentence) {
  SendBoardSentence(sentence);
  std::string line(sentence);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  runtime::LogLine(line);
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
  // Model 3 names itself by the device's fixed model name.
  if (id.model == 3) id.modelName = ReceiverModelName(3, false);
  return id;
}

void SetBoardConfigHooks(const CGNSSBoardConfigHooks& hooks) { g_hooks = hooks; }

CGNSSBoardConfig& BoardConfig() {
  static CGNSSBoardConfig config;
  return config;
}

void ConfigureGnss() { BoardConfig().Configure(); }

CGNSSBoardConfig::CGNSSBoardConfig() { Reset(); }

void CGNSSBoardConfig::Reset() {
  m_boardConfigured.store(false);
  m_firstStart.store(true);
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

bool CGNSSBoardConfig::Drain(uint32_t group) {
  if (gl_Config == nullptr || group >= kGroups) return false;
  bool changed = false;
  // Two reads drain a tracker; a few more cover writers racing with the run.
  for (int i = 0; i < 4 && gl_Config->GetIfChanged(group, &m_trackers[group]) != 0; ++i) changed = true;
  return changed;
}

bool CGNSSBoardConfig::Changed(uint32_t group) {
  if (m_runChanged[group] == 0) {
    const bool changed = Drain(group) || m_full;
    m_runChanged[group] = changed ? 2 : 1;
  }
  return m_runChanged[group] == 2;
}

void CGNSSBoardConfig::Configure() {
  const CGNSSBoardIdentity id = GetBoardIdentity();
  const uint32_t restarts = m_restarts.load();
  m_configured = m_boardConfigured.load();
  m_full = !m_configured && !m_firstStart.load();
  std::memset(m_runChanged, 0, sizeof m_runChanged);
  m_popSent = false;
  m_fstSent = false;

  if (!m_configured) StepOneTimeBlock(id);
  StepPresets(id);
  StepPeriods(id);
  StepEngine(id);
  if (!m_configured) StepSite(id);
  StepAntenna(id);
  StepBaseRover(id);
  StepTiming(id);
  StepHeading(id);
  StepMasks(id);
  StepSwitches(id);
  StepTables(id);
  // A board that restarted while the run went on has lost what it was sent.
  // Set first and checked after, so a restart between the two cannot be lost.
  m_boardConfigured.store(true);
  if (m_restarts.load() != restarts) m_boardConfigured.store(false);
  m_firstStart.store(false);
}

// ---- step 1: the one-time block --------------------------------------------

void CGNSSBoardConfig::StepOneTimeBlock(const CGNSSBoardIdentity& id) {
  CGNSSStream* board = GetStreamByPort('G');
  const bool identified = board != nullptr && board->GetIdentificationCount() != 0;
  if (identified) TracePrintf("GNSS identified: 1.4 Mbit/s allowed\n");
  const uint32_t baudCode = UInt(6, 6, 18);
  const uint32_t wantedCode = id.model == 3 ? kBaudCodeHandheld : kBaudCodeFast;
  if ((id.model == 3 || identified) && baudCode != wantedCode) {
    SendBoardFormatPause(kSpeedChangePauseMs, "$PQRVS,SPD,%c,%u", kPort, wantedCode);
    if (gl_Config != nullptr) gl_Config->SetValue(6, 6, 18, 0, CGNSSValue::UInt(wantedCode), false);
    if (g_hooks.applyBoardPortSettings != nullptr) g_hooks.applyBoardPortSettings();
    BoardPause(kSpeedAppliedPauseMs);
  }
  if (id.model == 3) {
    SendBoardFormat("$PQRVS,CTS,%c,ON", kPort);
    SendBoardFormat("$PQRVS,POP,%u", UInt(63, 0, 175));
    SendBoardFormat("$PQRVS,CFG,%s", Text(107, 0, 301).c_str());
  }
  TracePrintf("GNSS Configuration : FIRST INIT DONE \xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\xA7\n");
  SendBoardFormat("$PQRVS,ENC,%c,QRV", kPort);

  const std::string name = id.model == 3 ? id.modelName : Text(92, 0, 8);
  const char* boardName = identified ? board->GetIdentName(0) : nullptr;
  if (CheckBoardFields("RCP", {{"receiver name", name.c_str()},
                               {"version", id.version.c_str()},
                               {"board identification", boardName},
                               {"serial number", id.serialNumber.c_str()}})) {
    if (identified) {
      SendBoardFormat("$PQRVS,RCP,OWN,%s,S%s%s,%s", name.c_str(), id.version.c_str(), boardName != nullptr ? boardName : "",
                      id.serialNumber.c_str());
    } else {
      SendBoardFormat("$PQRVS,RCP,OWN,%s,S%s,%s", name.c_str(), id.version.c_str(), id.serialNumber.c_str());
    }
  }
  SendBoardFormat("$PQRVS,CRR,S");
  SendBoardFormat("$PQRVQ,RIO");
  if (id.model == 2) {
    if (Is(67, 0, 25, "ON")) {
      SendBoardFormat("$PQRVS,REF,%s,%u", Text(67, 0, 25).c_str(), UInt(67, 0, 178));
    } else {
      SendBoardFormat("$PQRVS,REF,%s", Text(67, 0, 25).c_str());
    }
  }
}

// ---- step 2: preset changes ------------------------------------------------

void CGNSSBoardConfig::StepPresets(const CGNSSBoardIdentity& id) {
  // Without a configured board the one-time block sent them: only drained.
  if (Changed(63) && m_configured) {
    SendBoardFormat("$PQRVS,POP,%u", UInt(63, 0, 175));
    m_popSent = true;
  }
  if (Changed(107) && m_configured) SendBoardFormat("$PQRVS,CFG,%s", Text(107, 0, 301).c_str());
  if (id.model == 2 && Changed(67) && m_configured) {
    if (Is(67, 0, 25, "ON")) {
      SendBoardFormat("$PQRVS,REF,%s,%u", Text(67, 0, 25).c_str(), UInt(67, 0, 178));
    } else {
      SendBoardFormat("$PQRVS,REF,%s", Text(67, 0, 25).c_str());
    }
  }
}

// ---- step 3: KELP version and output periods ---------------------------------

void CGNSSBoardConfig::StepPeriods(const CGNSSBoardIdentity& id) {
  if (Changed(110)) SendBoardFormat("$PQRVS,KLP,VER,%u", UInt(110, 0, 113));
  // A full run counts the output groups as changed without reading their
  // trackers.
  const auto noted = [this](uint32_t group) {
    if (m_full) {
      m_runChanged[group] = 2;
      return true;
    }
    return Changed(group);
  };
  bool any = false;
  if (IsModel12(id)) any |= noted(4);
  any |= noted(3);
  any |= noted(7);
  any |= noted(13);
  if (!any && !m_popSent) return;
  ComputeWantedPeriods(id);
  SendPeriods(id);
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
    if (instance != 18) LowerFromOutputs(m_kelpWanted[kKelpPvt], 7, instance, kNmeaElements, true);
  }
  LowerFromOutputs(m_kelpWanted[kKelpPvt], 3, 2, kOutputElements, true);
  LowerFromOutputs(m_kelpWanted[kKelpAlm], 7, 0, kNmeaElements, true);
  m_nmea3132.store(AnyEnabled(7, 31, kNmeaElements) || AnyEnabled(7, 32, kNmeaElements));
  if (id.model == 3) LowerFromOutputs(m_kelpWanted[kKelpStaBla], 7, 29, kNmeaElements, true);
  LowerFromOutputs(m_kelpWanted[kKelpStaDds], 7, 18, kNmeaElements, true);

  const bool recording = m_recordingPorts.load();
  if (IsModel12(id)) {
    for (uint32_t raw = 0; raw < kRawCount; ++raw) LowerFromOutputs(m_rawWanted[raw], 4, raw, kOutputElements, recording);
  } else {
    LowerFromOutputs(m_rawWanted[kRawDat], 4, 10, kOutputElements, recording);
  }
  LowerFromOutputs(m_kelpWanted[kKelpMes], 3, 1, kOutputElements, recording);
  LowerFromOutputs(m_kelpWanted[kKelpRnx], 3, 7, kOutputElements, recording);
  LowerFromOutputs(m_kelpWanted[kKelpNav], 3, 4, kOutputElements, recording);
  LowerFromOutputs(m_rawWanted[kRawDat], 3, 5, kOutputElements, recording);
  LowerFromOutputs(m_kelpWanted[kKelpEvt], 3, 6, kOutputElements, recording);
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
      if (!due(period, m_rawSent[raw])) continue;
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
  if (due(nav, m_kelpSent[kKelpNav])) {
    if (nav == kOff) {
      SendBoardFormat("$PQRVS,KLP,NAV,%c,OFF", kPort);
    } else if (nav == 0.0) {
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
  if (Changed(111)) {
    if (Is(111, 0, 25, "OFF")) {
      SendBoardFormat("$PQRVS,GPS,OFF");
    } else {
      SendBoardFormat("$PQRVS,GPS,%s,%s,%s,%s", Text(111, 0, 25).c_str(), Text(111, 0, 302).c_str(),
                      Text(111, 0, 303).c_str(), Text(111, 0, 304).c_str());
    }
  }
  if (Changed(48)) SendBoardFormat("$PQRVS,SBA,%s", Text(48, 0, 25).c_str());
  if (Changed(21)) {
    char sentence[64];
    if (FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,GLO,%s", Text(21, 0, 59).c_str())) {
      runtime::LogLine("Stream G => Read GLO value in configuration file");
      SendAndLog(sentence);
    }
  }
  // Galileo is never tracked: a change or the marker sends it off.
  const bool galileo = Changed(108);
  if (m_galileoMarker.exchange(false) || galileo) SendBoardFormat("$PQRVS,GAL,OFF");
  if (Changed(109)) SendBoardFormat("$PQRVS,PGS,%s", Text(109, 0, 256).c_str());
  if (Changed(16)) SendBoardFormat("$PQRVS,CPD,AFP,%.1f", Double(16, 0, 50));
  if (IsModel12(id) && Changed(17)) SendBoardFormat("$PQRVS,CP2,AFP,%.1f", Double(17, 0, 50));
  if (Changed(15)) {
    SendBoardFormat("$PQRVS,CPD,FST,%s", Text(15, 0, 49).c_str());
    m_fstSent = true;
  }
  if (IsModel12(id) && Changed(18)) SendBoardFormat("$PQRVS,CPD,NET,%u,%u", UInt(18, 0, 51), UInt(18, 0, 52));
  if (Changed(19)) {
    SendBoardFormat("$PQRVS,DYN,%u", UInt(19, 0, 53));
    if (id.model == 2) {
      SendBoardFormat("$PQRVS,UDP,%u,%u,%u,%u", UInt(19, 0, 54), UInt(19, 0, 55), UInt(19, 0, 56), UInt(19, 0, 57));
    }
  }
  if (Changed(23)) SendBoardFormat("$PQRVS,PEM,%u", UInt(23, 0, 62));
  if (Changed(20)) SendBoardFormat("$PQRVS,ELM,%u", UInt(20, 0, 58));
  if (Changed(85)) SendBoardFormat("$PQRVS,SNM,%u", UInt(85, 0, 225));
}

// ---- step 5: site, message and position -----------------------------------------

void CGNSSBoardConfig::StepSite(const CGNSSBoardIdentity& id) {
  char sentence[kBoardSentenceSize];
  bool formatted = false;
  if (UInt(11, 0, 34) == 9999) {
    const std::string site = Text(42, 0, 127);
    if (CheckBoardFields("SIT", {{"site name", site.c_str()}})) {
      formatted = FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,SIT,%s", site.c_str());
    }
  } else {
    formatted = FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,SIT,%04u", UInt(11, 0, 37));
  }
  if (formatted) {
    SendBoardSentence(sentence);
    TracePrintf("Send to GNSS : %s", sentence);
  }
  if (IsModel12(id)) {
    const std::string message = Text(27, 0, 67);
    if (message.size() < 91) {
      if (CheckBoardFields("MSG", {{"message", message.c_str()}})) SendBoardFormat("$PQRVS,MSG,,%s", message.c_str());
    } else {
      SendBoardFormat("$PQRVS,MSG,,");
    }
  }
  if (Is(13, 0, 44, "BAS")) {
    if (UInt(13, 0, 46) == 0) {
      SendReferencePosition();
    } else {
      SendBoardFormat("$PQRVS,POS,MOV");
    }
  }
}

// ---- step 6: antenna ----------------------------------------------------------

void CGNSSBoardConfig::StepAntenna(const CGNSSBoardIdentity& id) {
  if (Changed(0)) {
    if (Is(0, 0, 0, "ON")) {
      SendBoardFormat("$PQRVS,ANH,%.3f", Double(0, 0, 3));
    } else {
      SendBoardFormat("$PQRVS,ANH,0.000");
    }
  }
  if (Changed(1)) {
    static constexpr const char* kRoles[] = {"OWN", "OW2", "REF"};
    for (uint32_t instance = 0; instance < 3; ++instance) {
      const std::string name = Text(1, instance, 8);
      const std::string serial = Text(1, instance, 9);
      const int32_t setup = Int(1, instance, 10);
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
  if (Changed(2)) {
    const std::string name = Text(2, 0, 8);
    if (CheckBoardFields("ANP", {{"antenna name", name.c_str()}})) {
      SendBoardFormat("$PQRVS,ANP,OUT%s%s", name.empty() ? "" : ",", name.c_str());
    }
  }
}

// ---- step 7: base or rover ------------------------------------------------------

void CGNSSBoardConfig::StepBaseRover(const CGNSSBoardIdentity& id) {
  const bool modeChanged = Changed(13);
  const bool outputsChanged = Changed(26);
  if (!modeChanged && !outputsChanged) return;
  TracePrintf(m_full ? "configBaseOutChanged 1\n" : "configBaseOutChanged 2\n");
  const std::string mode = Text(13, 0, 44);
  if (!modeChanged && mode == "ROV") return;
  if (cMailBox* gsm = GetMailBox(kMailBoxGsm); gsm != nullptr) {
    auto mail = std::make_unique<CGNSSMail>();
    gsm->Post(mail->InitParam(kMailBaseChanged, 0, kMailBaseChangedExtra));
  }
  SetGnssCorrectionOutputs(kCorrectionAll, false);
  const uint32_t moving = UInt(13, 0, 46);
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
      if (AnyEnabled(26, definition, 21)) SetGnssCorrectionOutputs(definition, true);
    }
  }
  if (mode == "BKP") {
    SendBoardFormat("$PQRVS,CPD,BAS,0");
    SendBoardFormat("$PQRVS,CP2,BAS,0");
    SendBoardFormat("$PQRVS,DI2,PRT,Z");
    SendBoardFormat("$PQRVS,CP2,MOD,BKP");
  } else if (IsModel12(id) && Is(56, 0, 135, "OFF")) {
    SendBoardFormat("$PQRVS,DI2,PRT,OFF");
    SendBoardFormat("$PQRVS,CP2,MOD,OFF");
  }
}

// ---- step 8: timing signals -------------------------------------------------------

void CGNSSBoardConfig::StepTiming(const CGNSSBoardIdentity& id) {
  if (IsModel12(id) && Changed(54)) {
    SendBoardFormat("$PQRVS,PPS,%.1f,%.4f,%c", Double(54, 0, 68), Double(54, 0, 143), Char(54, 0, 142));
  }
  if (id.model == 2 && Changed(53)) SendBoardFormat("$PQRVS,PHE,%c", Char(53, 0, 142));
  if (IsModel12(id) && Changed(8)) {
    SendBoardFormat("$PQRVS,NME,PTT,%c,%s", kPort, AnyEnabled(8, 0, kNmeaElements) ? "ON" : "OFF");
    SendBoardFormat("$PQRVS,NME,TTT,%c,%s", kPort, AnyEnabled(8, 1, kNmeaElements) ? "ON" : "OFF");
  }
}

// ---- step 9: heading --------------------------------------------------------------

void CGNSSBoardConfig::StepHeading(const CGNSSBoardIdentity& id) {
  const bool headingChanged = Changed(56);
  const std::string mode = Text(56, 0, 135);
  if (headingChanged) {
    if (id.model == 3) {
      SendBoardFormat("$PQRVS,CPD,ARR,MOD,%s", mode.c_str());
    } else if (mode != "OFF") {
      SendBoardFormat("$PQRVS,CP2,MOD,HED");
      SendBoardFormat("$PQRVS,CP2,ARR,MOD,ON");
      SendBoardFormat("$PQRVS,DI2,PRT,%c", Char(56, 0, 151) == 'H' ? 'B' : 'Z');
      SendBoardFormat("$PQRVS,CP2,BAS,1");
    } else if (!Is(13, 0, 44, "BKP")) {
      SendBoardFormat("$PQRVS,DI2,PRT,OFF");
      SendBoardFormat("$PQRVS,CP2,MOD,OFF");
      SendBoardFormat("$PQRVS,CP2,ARR,MOD,OFF");
    }
  }
  const char* engine = id.model == 3 ? "CPD" : "CP2";
  if (Changed(57)) {
    runtime::LogLine(m_full ? "ARR,LEN because !firstInit and !firstStart" : "ARR,LEN because change in configuration");
    char sentence[96];
    if (FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,%s,ARR,LEN,%f", engine, Double(57, 0, 152))) {
      SendAndLog(sentence);
    }
  }
  if (Changed(58)) SendBoardFormat("$PQRVS,%s,ARR,OFS,%.2f,%.2f", engine, Double(58, 0, 153), Double(58, 0, 154));
  if (Changed(59)) SendBoardFormat("$PQRVS,%s,ARR,PAR,%u,%.3f", engine, UInt(59, 0, 155), Double(59, 0, 156));
  const bool vectorChanged = Changed(112);
  if (vectorChanged || headingChanged || m_fstSent) {
    if (mode == "ON") {
      SendBoardFormat("$PQRVS,VEC,%s", Text(112, 0, 25).c_str());
    } else {
      SendBoardFormat("$PQRVS,VEC,%s", Is(15, 0, 49, "ON") ? "FST" : "TT");
    }
  }
  if (Changed(64)) SendBoardFormat("$PQRVS,CPD,VRS,%u", UInt(64, 0, 135));
}

// ---- step 10: observation masks -------------------------------------------------------

void CGNSSBoardConfig::StepMasks(const CGNSSBoardIdentity& id) {
  struct Preset {
    int ctt;
    const char* nav;
    int snr;
    const char* wrn;
  };
  const bool allChanged = Changed(72);
  const uint32_t state = UInt(72, 0, 25);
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
    if (Changed(73) || allChanged) SendBoardFormat("$PQRVS,SOM,CTT,%u,%u", UInt(73, 0, 201), UInt(73, 0, 202));
    if (Changed(76) || allChanged) {
      SendBoardFormat("$PQRVS,SOM,NAV,%s,%s", Text(76, 0, 201).c_str(), Text(76, 0, 202).c_str());
    }
    if (Changed(74) || allChanged) SendBoardFormat("$PQRVS,SOM,SNR,%u,%u", UInt(74, 0, 201), UInt(74, 0, 202));
    if (Changed(77) || allChanged) {
      SendBoardFormat("$PQRVS,SOM,WRN,%s,%s", Text(77, 0, 201).c_str(), Text(77, 0, 202).c_str());
    }
  }
  if (Changed(75)) SendBoardFormat("$PQRVS,SOM,SNZ,%u,%u", UInt(75, 0, 201), UInt(75, 0, 202));
  if (IsModel12(id) && Changed(78)) SendBoardFormat("$PQRVS,SVM,%u", UInt(78, 0, 203));
}

// ---- step 11: remaining switches ----------------------------------------------------------

void CGNSSBoardConfig::StepSwitches(const CGNSSBoardIdentity& /*id*/) {
  if (Changed(86)) SendBoardFormat("$PQRVS,MSM,%s", Text(86, 0, 25).c_str());
  if (Changed(91)) SendBoardFormat("$PQRVS,AGB,%s", Text(91, 0, 25).c_str());
  if (Changed(92)) {
    const std::string name = Text(92, 1, 8);
    if (CheckBoardFields("RCP", {{"receiver name", name.c_str()}})) {
      SendBoardFormat("$PQRVS,RCP,REF,%s,%d", name.c_str(), Int(92, 1, 10));
    }
  }
  if (Changed(93)) SendBoardFormat("$PQRVS,LCS,%s", Text(93, 0, 25).c_str());
  if (Changed(94)) {
    SendBoardFormat("$PQRVS,LCS,HOR,%s", Text(94, 0, 244).c_str());
    SendBoardFormat("$PQRVS,LCS,VER,%s", Text(94, 0, 245).c_str());
  }
  if (Changed(95)) SendBoardFormat("$PQRVS,UTS,%s", Text(95, 0, 25).c_str());
}

// ---- step 12: tables and end of run ---------------------------------------------------------

void CGNSSBoardConfig::StepTables(const CGNSSBoardIdentity& id) {
  CheckTables();
  if (!m_configured && !id.keepInternalLogging) SetGnssInternalLogging("OFF", 0, 0.0);
}

// ---- preset, consistency, serial restore ----------------------------------------------------

CGNSSStatus CGNSSBoardConfig::ApplyGnssConfigPreset(const char* preset) {
  if (gl_Config == nullptr) return CGNSSStatusRefused;
  const CGNSSBoardIdentity id = GetBoardIdentity();
  const bool given = preset != nullptr;
  const std::string kind = (given ? std::string(preset) : Text(107, 0, 301)).substr(0, 3);
  const bool handheld = id.model == 3;
  const bool boardK = IsPortOfKind(16, 'G');
  const auto set = [](uint32_t group, uint32_t item, const char* text) {
    gl_Config->SetValue(group, 0, item, 0, CGNSSValue::String(text), true);
  };
  if (kind == "SSL") {
    if (given) set(111, 25, "ON");
    set(111, 303, "");
    set(111, 304, "");
  } else if (kind == "DSL" || kind == "DSE") {
    if (handheld && id.boardCode == "0200" && kind == "DSE") return CGNSSStatusRefused;
    if (given) set(111, 25, "ON");
    set(111, 303, handheld || boardK ? "2LW" : "2W");
    set(111, 304, "");
  } else if (kind == "TSL") {
    if (handheld || !boardK) return CGNSSStatusRefused;
    if (given) set(111, 25, "ON");
    set(111, 303, "2W");
    set(111, 304, "2L");
  } else {
    return CGNSSStatusRefused;
  }
  if (given) {
    set(48, 25, "ON");
    if (!handheld || kind == "SSL" || kind == "DSE") set(21, 59, "ON");
    set(108, 25, "OFF");
  }
  if (handheld && kind == "DSL") set(21, 59, "OFF");
  set(108, 25, "OFF");
  return CGNSSStatusOk;
}

void CGNSSBoardConfig::ApplyParameterConsistency() {
  ApplyGnssConfigPreset(nullptr);
  // A base sends its base settings again at the next run.
  if (gl_Config != nullptr && Is(13, 0, 44, "BAS")) gl_Config->MarkChanged(13, 0);
}

void CGNSSBoardConfig::RestoreSerialParameter() {
  const CGNSSBoardIdentity id = GetBoardIdentity();
  if (id.model != 1 || gl_Config == nullptr) return;
  gl_Config->SetValue(1, 0, 9, 0, CGNSSValue::String(id.serialNumber.c_str()), false);
}
