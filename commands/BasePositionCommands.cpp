// The base position and differential processing commands: POS (the base
// position, sent to the board and kept once the board confirms it), KPI (a
// known-point initialisation on the handheld), CPD (base, rover or backup
// base mode, rover inputs, fixing confidence, network and VRS options, the
// heading baseline, the base position and antenna reports) and CP2 (the
// second engine's fixing confidence).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <type_traits>

#include "IO/command/ArgParser.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/Receiver.h"
#include "commands/BaseOutputSupport.h"
#include "commands/GnssCommandSupport.h"
#include "commands/ReceiverCommands.h"
#include "commands/RtcInputStatus.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "config/WriteBatch.h"
#include "corrections/dgps/RtcInputStats.h"
#include "gnss/BoardChannel.h"
#include "gnss/BoardControl.h"
#include "gnss/EpochStore.h"
#include "output/Angles.h"
#include "output/NmeaBuffer.h"
#include "output/OutputMessage.h"
#include "output/PvtOutTask.h"
#include "output/SitePosition.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

using gnsscmd::Answer;
using gnsscmd::Given;
using gnsscmd::LetterOf;
using gnsscmd::Model;
using gnsscmd::kOwnAntenna;

namespace {

namespace ant = cfg::antenna_reduction_mode;
namespace base = cfg::fonction_base_rover_DGPS;
namespace station = cfg::pos_base_station;
namespace rover = cfg::rover_mode_DGPS;
namespace heading = cfg::heading_mode;

// Raised whenever the board does not confirm a POS sentence.
constexpr uint32_t kAlarmBasePosition = 207;
// Mailed to the receiver task when the base mode moves into or out of "BAS".
constexpr uint32_t kMailBaseModeChange = 130;
// Bound on the typed height, applied to both signs by POS and KPI.
constexpr double kMaxBaseHeight = 9999.9999;
// A nonzero heading baseline shorter than this is refused when set and is reported as 0.
constexpr double kMinBaseline = 0.05;

// A value that was not given never matches, so an empty field fails every keyword test.
bool Is(const CGNSSValue& value, const char* text) {
  return Given(value) && std::strcmp(value.AsString(), text) == 0;
}

// ---------------------------------------------------------------------------
// POS

// A position as typed: packed degrees and minutes with their letters.
struct TypedPosition {
  // Packed values hold degrees x 100 + minutes: 4530.5 is 45 degrees 30.5 minutes, which the x
  // 0.01 range tests read as 45.305.
  double latitude, longitude, height;
  char latLetter, lonLetter;
};

// The raised height and the signed position in radians; false when refused.
bool CheckPosition(const TypedPosition& typed, double& lat, double& lon, double& height) {
  // The negated comparisons also refuse NaN. A latitude of 9000 passes the bound and 9100 does
  // not.
  if (!(typed.latitude >= 0.0) || !(typed.longitude >= 0.0) || typed.latitude * 0.01 > 90.0 ||
      typed.longitude * 0.01 > 180.0) {
    return false;
  }
  lat = typed.latitude;
  lon = typed.longitude;
  // Any result other than 1 from the conversion refuses the position.
  if (ConvertAngle(lat, kAnglePackedDm, kAngleRadians) != 1 || ConvertAngle(lon, kAnglePackedDm, kAngleRadians) != 1) {
    return false;
  }
  // The hemisphere letter gives the sign; any letter other than N/S or E/W refuses.
  if (typed.latLetter == 'S') {
    lat = -lat;
  } else if (typed.latLetter != 'N') {
    return false;
  }
  if (typed.lonLetter == 'W') {
    lon = -lon;
  } else if (typed.lonLetter != 'E') {
    return false;
  }
  // Written as a negated range test so that a NaN height is also refused.
  if (!(typed.height >= -kMaxBaseHeight && typed.height <= kMaxBaseHeight)) return false;
  const CAntennaSetup setup = ReadAntennaSetup(kOwnAntenna);
  height = typed.height;
  // The typed height is raised to the phase centre. With "ON", typed 100.0, antenna height 1.5 and
  // phaseUp 0.1 give 101.6; "ARP" adds only phaseUp; "OFF" keeps 100.0; any other mode refuses.
  if (cfg::Is(ant::ant_mode, "ON")) {
    height += setup.antennaHeight + setup.phaseUp;
  } else if (cfg::Is(ant::ant_mode, "ARP")) {
    height += setup.phaseUp;
  } else if (!cfg::Is(ant::ant_mode, "OFF")) {
    return false;
  }
  return true;
}

// The positions the board took are stored in the order it took them: two
// commands whose answers are told at once (OwedAnswers) store the later
// sentence's position last. The owed-answer number of the last one stored.
std::mutex g_storedPositionLock;
uint32_t g_storedPositionOrder = 0;

// Stores the position the board took as the sentence numbered `order`,
// unless one it took later is stored already (0: not counted, stored).
void StorePosition(uint32_t order, double lat, double lon, double height) {
  // The comparison with the last order and the three stores happen under one lock, so two
  // confirmations cannot interleave their fields.
  const std::lock_guard<std::mutex> guard(g_storedPositionLock);
  // The numbers wrap: "later" is a signed difference.
  if (order != 0) {
    // With 7 stored, order 5 gives -2 and is dropped. With 0xFFFFFFFF stored, order 1 gives 2 and
    // is stored. An equal order gives 0 and is stored again.
    if (static_cast<int32_t>(order - g_storedPositionOrder) < 0) return;
    g_storedPositionOrder = order;
  }
  (void)cfg::Set(station::latitude_station, lat);
  (void)cfg::Set(station::longitude_station, lon);
  (void)cfg::Set(station::ellipsoide, height);
}

// Sends the position to the board and waits for its answer on the task of
// `waiting`; on ACK the position is stored. `answer`: the handler answers
// ACK or NAK itself. 55 once the board was asked, 6 when refused before.
CommandStatus PosApply(const TypedPosition& typed, CGNSSPortStream& waiting, bool answer) {
  // The antenna set-up is read, and the sentence written, in the board
  // line's turn: a height change stores its new height before or after,
  // never between. From the write until it is stored or refused the
  // position is under way: what sends or moves the stored one waits for it.
  CGNSSBoardTurn turn;
  // Without the board line's turn nothing is sent or stored.
  if (!turn.Held()) return CGNSSStatusRefused;
  double lat = 0.0, lon = 0.0, height = 0.0;
  // The check reads the antenna set-up inside the turn, so the raised height matches the set-up in
  // force when the sentence is written.
  if (!CheckPosition(typed, lat, lon, height)) return CGNSSStatusRefused;
  char sentence[160];
  // The board receives the packed values and letters as typed, but the raised height; the store
  // keeps signed radians.
  if (!FormatBoardSentence(sentence, sizeof sentence, "$PQRVS,POS,%.6f,%c,%.6f,%c,%.4f", typed.latitude,
                           typed.latLetter, typed.longitude, typed.lonLetter, height)) {
    return CGNSSStatusRefused;
  }
  // Lives until the function returns, covering the send, the wait and the store.
  const CGNSSBoardSettingUnderWay underWay;
  uint32_t order = 0;
  // `order` receives the owed-answer number that StorePosition uses to keep the later sentence's
  // position.
  const CGNSSStatus status = SendAcknowledgedBoardCommand(sentence, &waiting, nullptr, &order, &turn);
  if (status != CGNSSStatusOk) {
    // On any status other than Ok the alarm is raised and nothing is stored.
    runtime::RaiseAlarm(kAlarmBasePosition, 0);
    if (answer) (void)waiting.SendAnswer("$PQRVR,NAK", 1);
  } else {
    StorePosition(order, lat, lon, height);
    if (answer) (void)waiting.SendAnswer("$PQRVR,ACK", 1);
  }
  // Both outcomes return Answered, whether or not this call sent ACK or NAK. CpdMod calls with
  // answer false and ignores the result.
  return CGNSSStatusAnswered;
}

CommandStatus OnCommandPOS(CGNSSPortStream& port, CommandRecord& record) {
  // Reply-mode records are accepted without any action.
  if (record.mode == kCommandModeReply) return CGNSSStatusOk;
  if (record.mode == kCommandModeQuery) {
    if (record.fieldCount != 0) return CGNSSStatusRefused;
    // The query asks the PVT output task to send a POS output to this port's letter; the command
    // returns at once, without waiting for it.
    const uint32_t kind = kOutPos;
    (void)SendMail(GetMailBox(kPvtOutMailBox), kPvtOutOnDemand, port.Letter(), sizeof kind, &kind);
    return CGNSSStatusOk;
  }
  CGNSSValue v[5];
  // The set takes exactly five fields, in this order: latitude, letter, longitude, letter, height.
  if (record.mode != kCommandModeSet || record.fieldCount != 5 ||
      ParseArgs(record, "%f64,%c08,%f64,%c08,%f64", v) != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  // An empty field in any of the five positions refuses the command.
  for (const CGNSSValue& value : v) {
    if (!Given(value)) return CGNSSStatusRefused;
  }
  const TypedPosition typed{v[0].AsDouble(), v[2].AsDouble(), v[4].AsDouble(), LetterOf(v[1]), LetterOf(v[3])};
  // Passing answer true makes PosApply send ACK or NAK itself.
  return PosApply(typed, port, true);
}

// ---------------------------------------------------------------------------
// KPI

CommandStatus OnCommandKPI(CGNSSPortStream& /*port*/, CommandRecord& record) {
  if (record.mode == kCommandModeReply) return CGNSSStatusOk;
  // KPI is accepted only on model 3, and only as a set.
  if (record.mode != kCommandModeSet || Model() != 3) return CGNSSStatusRefused;
  const uint32_t fields = record.fieldCount;
  // Five fields give the position; six add a point type; eight add three offsets; nine add the
  // offsets and a point type.
  if (fields != 5 && fields != 6 && fields != 8 && fields != 9) return CGNSSStatusRefused;
  CGNSSValue v[9];
  const char* format = fields == 5   ? "%f64,%c08,%f64,%c08,%f64"
                       : fields == 6 ? "%f64,%c08,%f64,%c08,%f64,%s08"
                       : fields == 8 ? "%f64,%c08,%f64,%c08,%f64,%f64,%f64,%f64"
                                     : "%f64,%c08,%f64,%c08,%f64,%f64,%f64,%f64,%s08";
  if (ParseArgs(record, format, v) != CGNSSStatusOk) return CGNSSStatusRefused;
  // The five position fields are required in every form.
  for (int i = 0; i < 5; ++i) {
    if (!Given(v[i])) return CGNSSStatusRefused;
  }
  const double lat = v[0].AsDouble(), lon = v[2].AsDouble(), height = v[4].AsDouble();
  // Uses the same range tests as CheckPosition, but the height goes to the board as typed, with no
  // antenna raise.
  if (!(lat >= 0.0) || !(lon >= 0.0) || lat * 0.01 > 90.0 || lon * 0.01 > 180.0) return CGNSSStatusRefused;
  if (!(height >= -kMaxBaseHeight && height <= kMaxBaseHeight)) return CGNSSStatusRefused;
  const char latLetter = LetterOf(v[1]);
  const char lonLetter = LetterOf(v[3]);
  // The letters go into the board sentence: they must stand as fields.
  const char letters[3] = {latLetter, lonLetter, '\0'};
  // Letters are checked here because, unlike POS, KPI never runs CheckPosition's N/S/E/W test.
  if (!CheckBoardFields("KPI", {{"hemisphere letter", letters}})) return CGNSSStatusRefused;
  const bool offsets = fields >= 8;
  bool offsetsGiven = true;
  // Each given offset must lie in 0..99.999. The eight-field form needs all three offsets; the
  // nine-field form sends all three empty if any one is missing.
  if (offsets) {
    for (int i = 5; i < 8; ++i) {
      if (!Given(v[i])) {
        offsetsGiven = false;
      } else if (!(v[i].AsDouble() >= 0.0 && v[i].AsDouble() <= 99.999)) {
        return CGNSSStatusRefused;
      }
    }
    if (!offsetsGiven && fields == 8) return CGNSSStatusRefused;
  }
  // When present, the point type is always the last field.
  const CGNSSValue* pointType = fields == 6 ? &v[5] : fields == 9 ? &v[8] : nullptr;
  // Only PC1, ARP and SPT are accepted; an empty point type fails Is and is refused.
  if (pointType != nullptr && !Is(*pointType, "PC1") && !Is(*pointType, "ARP") && !Is(*pointType, "SPT")) {
    return CGNSSStatusRefused;
  }
  char head[96];
  // The head is formatted once, and each form then appends its own tail.
  std::snprintf(head, sizeof head, "$PQRVS,KPI,%.6f,%c,%.6f,%c,%.4f", lat, latLetter, lon, lonLetter, height);
  if (fields == 5) {
    SendBaseCommand("%s", head);
  } else if (fields == 6) {
    SendBaseCommand("%s,%s", head, pointType->AsString());
  } else if (fields == 8) {
    SendBaseCommand("%s,%.3f,%.3f,%.3f", head, v[5].AsDouble(), v[6].AsDouble(), v[7].AsDouble());
  } else if (offsetsGiven) {
    SendBaseCommand("%s,%.3f,%.3f,%.3f,%s", head, v[5].AsDouble(), v[6].AsDouble(), v[7].AsDouble(),
                    pointType->AsString());
  } else {
    // The three empty offset fields keep the point type in its field position.
    SendBaseCommand("%s,,,,%s", head, pointType->AsString());
  }
  // Returns Ok without waiting for any board answer.
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// CPD: sets

// The newest site position prepared with the antenna set-up; false without
// an epoch store.
bool NewestSitePosition(CGNSSSitePosition& site, uint8_t* mode = nullptr) {
  // Without an epoch store this returns false and leaves `mode` untouched.
  if (gl_EpochStore == nullptr) return false;
  // One slot feeds both the PVT reduction and the site record, so both come from the same epoch.
  const uint8_t slot = gl_EpochStore->CurrentEpochSlot();
  uint8_t reduction = kReductionNone;
  // If the callback does not run, the reduction stays kReductionNone.
  gl_EpochStore->m_pvt.InspectSlot(slot, [&reduction](const CGNSSPvtEpoch& pvt) { reduction = pvt.m_code6a; });
  CGNSSSiteRecord record;
  gl_EpochStore->m_site.ReadSlot(slot, record);
  PrepareSitePosition(record, reduction, ReadAntennaSetup(kOwnAntenna), site);
  if (mode != nullptr) *mode = site.mode;
  return true;
}

// Maps the antenna mode to a reduction: "OFF" and any other mode give the phase centre.
uint32_t ReductionOfAntennaMode() {
  if (cfg::Is(ant::ant_mode, "ON")) return kReductionGroundMark;
  if (cfg::Is(ant::ant_mode, "ARP")) return kReductionArp;
  return kReductionPhaseCentre;
}

// The check of every form that sets the mode, made before anything is
// stored: "BKP" is refused while heading mode is on, and so is a mode that
// the store's range refuses.
CommandStatus CheckMode(const CGNSSValue& mode) {
  // The two failures return different statuses: a BKP and heading conflict gives Refused, and a
  // mode outside the store's range gives Failed.
  if (Is(mode, "BKP") && cfg::Is(heading::mode, "ON")) return CGNSSStatusRefused;
  return cfg::Admits(base::fct_mode, mode.AsString()) ? CGNSSStatusOk : CGNSSStatusFailed;
}

// Stores a mode that CheckMode passed. On the VD model with the 800 board a
// change into or out of "BAS" first tells the receiver task.
CommandStatus StoreMode(const CGNSSValue& mode) {
  const char* text = mode.AsString();
  // Only model 2 with a board type in the 800 mask mails the receiver task.
  if (Model() == 2 && config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800)) {
    const std::string stored = cfg::Get(base::fct_mode);
    // Mails only on a move into or out of "BAS": BAS to ROV mails, ROV to BKP does not. The mail
    // goes before the store, even if that store then fails.
    if (stored != text && (stored == "BAS" || std::strcmp(text, "BAS") == 0)) {
      TracePrintf("Change in Base Mode : From %s to %s", stored.c_str(), text);
      (void)SendMail(GetMailBox(kMailBoxReceiver), kMailBaseModeChange, 0, 0, nullptr);
    }
  }
  return cfg::Set(base::fct_mode, text);
}

// The heading board command runs through port A's interpreter, unanswered.
void RunHeadingBoardCommand() {
  // Acts only when heading mode is "ON" with input port 'H'.
  if (!cfg::Is(heading::mode, "ON") || cfg::Get(heading::input_port) != 'H') return;
  // Nothing runs unless port A's stream is a CGNSSPortStream.
  if (auto* portA = dynamic_cast<CGNSSPortStream*>(GetStreamByPort('A'))) {
    (void)portA->ProcessCommand("$PQRVS,HDB,ON\r\n", 0);
  }
}

CommandStatus CpdSet(const CGNSSValue* v) {
  // Every two-field key needs its value field.
  if (!Given(v[1])) return CGNSSStatusRefused;
  const char* key = v[0].AsString();
  // MOD is checked in full before StoreMode changes anything.
  if (std::strcmp(key, "MOD") == 0) {
    const CGNSSStatus status = CheckMode(v[1]);
    return status != CGNSSStatusOk ? status : StoreMode(v[1]);
  }
  if (std::strcmp(key, "FST") == 0) return cfg::Set(cfg::fonction_FST::fast_mode, v[1].AsString());
  if (std::strcmp(key, "AFP") == 0) return cfg::Set(cfg::ambiguity_fixing::fixing_conf_level, v[1].AsDouble());
  if (std::strcmp(key, "NET") == 0) return cfg::Set(cfg::fonction_RTK::network_op_gps, v[1].AsUInt32());
  if (std::strcmp(key, "REM") == 0) {
    // The two-field REM form accepts only "AUT".
    if (!Is(v[1], "AUT")) return CGNSSStatusRefused;
    return cfg::Set(rover::dgps_rover_mode, "AUT", 0, 0, false);
  }
  if (std::strcmp(key, "VRS") == 0) return cfg::Set(cfg::vrs_info::mode, v[1].AsUInt32());
  // An unknown key is refused.
  return CGNSSStatusRefused;
}

// The rover's input mode and, for "MAN", its two ports: every value is
// checked before the first store, so a refused port leaves mode and ports
// as they were.
CommandStatus CpdRemote(const CGNSSValue& mode, char first, char second) {
  if (!Given(mode)) return CGNSSStatusRefused;
  // The batch stores nothing until Commit, so mode and ports change together or not at all. The
  // three-field form passes 'N' as the second port.
  cfg::WriteBatch batch;
  (void)batch.Set(rover::dgps_rover_mode, mode.AsString());
  // Ports are stored only for "MAN"; any other mode leaves the stored ports as they were.
  if (Is(mode, "MAN")) {
    (void)batch.Set(rover::dgpsin_port, first, 0, 0);
    (void)batch.Set(rover::dgpsin_port, second, 0, 1);
  }
  return batch.Commit();
}

CommandStatus CpdArr2(const CGNSSValue* v) {
  if (!Given(v[2])) return CGNSSStatusRefused;
  if (Is(v[1], "MOD")) {
    // Heading "ON" is refused while the base mode is "BKP", the mirror of CheckMode's test.
    if (Is(v[2], "ON") && cfg::Is(base::fct_mode, "BKP")) return CGNSSStatusRefused;
    const CGNSSStatus status = cfg::Set(heading::mode, v[2].AsString());
    if (status != CGNSSStatusOk) return status;
    // The heading board command runs only after the store succeeded.
    RunHeadingBoardCommand();
    return CGNSSStatusOk;
  }
  if (Is(v[1], "LEN")) {
    const double length = v[2].AsDouble();
    // Zero is allowed, but a length between 0 and 0.05 is refused: 0.03 fails, while 0 and 0.05
    // pass.
    if (length > 0.0 && length < kMinBaseline) return CGNSSStatusRefused;
    // Negative and NaN lengths are refused. On success the result is the status of marking the
    // baseline group changed.
    if (!(length >= 0.0) || cfg::Set(cfg::heading_baseline::baseline, length) != CGNSSStatusOk) {
      return CGNSSStatusRefused;
    }
    return cfg::MarkChanged(cfg::heading_baseline::kGroup);
  }
  if (Is(v[1], "OFS")) return cfg::Set(cfg::heading_offsets::azimuth, v[2].AsDouble());
  if (Is(v[1], "PAR")) return cfg::Set(cfg::heading_param::max_baseline_elev, v[2].AsUInt32());
  return CGNSSStatusRefused;
}

// MOD with data use and moving (four fields), and the backup port (five).
// Every value is checked before the first store: the board follows each
// stored change of the group, so a refused command must store nothing.
CommandStatus CpdMod(CGNSSPortStream& port, const CGNSSValue& mode, const CGNSSValue& use, const CGNSSValue& moving,
                     const CGNSSValue* backupPort) {
  if (!Given(mode)) return CGNSSStatusRefused;
  // The old values are kept so that a later failed store can restore the earlier ones.
  const std::string oldMode = cfg::Get(base::fct_mode);
  const uint32_t oldUse = cfg::Get(base::diffdat_use);
  const uint32_t oldMoving = cfg::Get(base::moving);
  // A moving value of 2 takes the current position: the newest site position goes to the board as
  // POS, and moving is stored as 0.
  const bool current = Given(moving) && moving.AsUInt32() == 2;
  const bool withPort = backupPort != nullptr && Given(*backupPort);
  CGNSSSitePosition site;
  if (current) {
    // ROV cannot take the current position.
    if (Is(mode, "ROV")) return CGNSSStatusRefused;
    uint8_t siteMode = 0;
    // A missing epoch store, a site mode of 0, or a site mode of 6 to 8 refuses before anything is
    // stored.
    if (!NewestSitePosition(site, &siteMode) || siteMode == 0 || (siteMode >= 6 && siteMode <= 8)) {
      TracePrintf("CPD,MOD,BAS,,2 => Invalid Position");
      return CGNSSStatusRefused;
    }
  }
  // Every value is checked before StoreMode, so a refused field leaves the whole group unchanged.
  CGNSSStatus status = CheckMode(mode);
  if (status != CGNSSStatusOk) return status;
  if ((Given(use) && !cfg::Admits(base::diffdat_use, use.AsUInt32())) ||
      (Given(moving) && !cfg::Admits(base::moving, current ? 0u : moving.AsUInt32())) ||
      (withPort && !cfg::Admits(base::port, LetterOf(*backupPort)))) {
    return CGNSSStatusFailed;
  }
  if ((status = StoreMode(mode)) != CGNSSStatusOk) return status;
  if (Given(use) && (status = cfg::Set(base::diffdat_use, use.AsUInt32())) != CGNSSStatusOk) {
    (void)cfg::Set(base::fct_mode, oldMode.c_str(), 0, 0, false);
    return status;
  }
  if (Given(moving)) {
    // For BKP no position is sent, yet moving is still stored as 0.
    if (current && !Is(mode, "BKP")) {
      double lat = 0.0, lon = 0.0, height = 0.0;
      // If the geodetic conversion or the formatting fails, no POS is sent and the command goes
      // on.
      if (site.GetGeodetic(ReductionOfAntennaMode(), lat, lon, height)) {
        // The board gets the POS sentence; the wait runs on this port's task
        // and CPD answers once.
        char latText[32], lonText[32];
        // Radians go back to the typed form: "4530.500000,N" reads as 4530.5 by strtod, which
        // stops at the comma, with 'N' taken after the comma.
        if (FormatLatitude(latText, sizeof latText, "%02d%09.6f,%c", lat) != 0 &&
            FormatLongitude(lonText, sizeof lonText, "%03d%09.6f,%c", lon) != 0) {
          const char* latComma = std::strchr(latText, ',');
          const char* lonComma = std::strchr(lonText, ',');
          const TypedPosition typed{std::strtod(latText, nullptr), std::strtod(lonText, nullptr), height,
                                    latComma != nullptr ? latComma[1] : '\0', lonComma != nullptr ? lonComma[1] : '\0'};
          (void)PosApply(typed, port, false);
        }
      }
    }
    // A failed store restores the mode and data use in the reverse order of storing.
    if ((status = cfg::Set(base::moving, current ? 0u : moving.AsUInt32())) != CGNSSStatusOk) {
      (void)cfg::Set(base::fct_mode, oldMode.c_str(), 0, 0, false);
      (void)cfg::Set(base::diffdat_use, oldUse, 0, 0, false);
      return status;
    }
  }
  if (!withPort) return CGNSSStatusOk;
  // A failure at the last store restores all three earlier values.
  if ((status = cfg::Set(base::port, LetterOf(*backupPort))) != CGNSSStatusOk) {
    (void)cfg::Set(base::fct_mode, oldMode.c_str(), 0, 0, false);
    (void)cfg::Set(base::diffdat_use, oldUse, 0, 0, false);
    (void)cfg::Set(base::moving, oldMoving, 0, 0, false);
    return status;
  }
  return CGNSSStatusOk;
}

CommandStatus CpdSet2(const CGNSSValue* v) {
  // The three-field REM form carries one port; the second is stored as 'N'.
  if (Is(v[0], "REM")) return CpdRemote(v[1], LetterOf(v[2]), 'N');
  if (Is(v[0], "MOD")) {
    // Both values are checked before the first store.
    const std::string oldMode = cfg::Get(base::fct_mode);
    CGNSSStatus status;
    // Either value may be empty: with both empty, nothing is stored and Ok is returned.
    if (Given(v[1]) && (status = CheckMode(v[1])) != CGNSSStatusOk) return status;
    if (Given(v[2]) && !cfg::Admits(base::diffdat_use, v[2].AsUInt32())) return CGNSSStatusFailed;
    if (Given(v[1]) && (status = StoreMode(v[1])) != CGNSSStatusOk) return status;
    if (!Given(v[2])) return CGNSSStatusOk;
    // If storing the data use fails, the mode stored just before is restored.
    if ((status = cfg::Set(base::diffdat_use, v[2].AsUInt32())) != CGNSSStatusOk) {
      (void)cfg::Set(base::fct_mode, oldMode.c_str(), 0, 0, false);
    }
    return status;
  }
  if (Is(v[0], "NET")) {
    // Both network values are required, and they are committed together.
    if (!Given(v[1]) || !Given(v[2])) return CGNSSStatusRefused;
    cfg::WriteBatch batch;
    (void)batch.Set(cfg::fonction_RTK::network_op_gps, v[1].AsUInt32());
    (void)batch.Set(cfg::fonction_RTK::network_op_glo, v[2].AsUInt32());
    return batch.Commit();
  }
  if (Is(v[0], "ARR")) return CpdArr2(v);
  return CGNSSStatusRefused;
}

// Stores the items of b and c that are given, both or neither; both missing
// is refused.
template <class B, class C>
CommandStatus StorePair(const cfg::Key<B>& first, const CGNSSValue& b, const cfg::Key<C>& second, const CGNSSValue& c) {
  // Both missing is refused; when one is missing, that key keeps its stored value.
  if (!Given(b) && !Given(c)) return CGNSSStatusRefused;
  cfg::WriteBatch batch;
  // The first key is read as a double or a uint32 according to its type; the second is always a
  // double.
  if constexpr (std::is_same_v<B, double>) {
    if (Given(b)) (void)batch.Set(first, b.AsDouble());
  } else {
    if (Given(b)) (void)batch.Set(first, b.AsUInt32());
  }
  if (Given(c)) (void)batch.Set(second, c.AsDouble());
  return batch.Commit();
}

CommandStatus CpdSet3(CGNSSPortStream& port, const CGNSSValue* v) {
  if (Is(v[0], "REM")) return CpdRemote(v[1], LetterOf(v[2]), LetterOf(v[3]));
  if (Is(v[0], "MOD")) return CpdMod(port, v[1], v[2], v[3], nullptr);
  if (!Is(v[0], "ARR")) return CGNSSStatusRefused;
  if (Is(v[1], "MOD") && Given(v[2])) {
    // In "BKP", any four-field heading mode is refused, "OFF" included.
    if (cfg::Is(base::fct_mode, "BKP")) return CGNSSStatusRefused;
    cfg::WriteBatch batch;
    if (Given(v[3])) {
      const char input = LetterOf(v[3]);
      // Input 'N' is refused, and 'H' is accepted only when IsPortOfKind(1, 'H') holds.
      if (input == 'N' || (input == 'H' && !IsPortOfKind(1, 'H'))) return CGNSSStatusRefused;
      (void)batch.Set(heading::input_port, input);
    }
    (void)batch.Set(heading::mode, v[2].AsString());
    // The heading board command runs only after the batch has committed.
    if (const CGNSSStatus status = batch.Commit(); status != CGNSSStatusOk) return status;
    RunHeadingBoardCommand();
    return CGNSSStatusOk;
  }
  if (Is(v[1], "OFS")) return StorePair(cfg::heading_offsets::azimuth, v[2], cfg::heading_offsets::elevation, v[3]);
  if (Is(v[1], "PAR")) {
    return StorePair(cfg::heading_param::max_baseline_elev, v[2], cfg::heading_param::max_baseline_error, v[3]);
  }
  return CGNSSStatusRefused;
}

CommandStatus CpdSetForms(CGNSSPortStream& port, const CommandRecord& record) {
  CGNSSValue v[5];
  switch (record.fieldCount) {
    case 1:
      // The single-field set must be RST: it clears the RTC input slots, then tells the board.
      if (ParseArgs(record, "RST", v) != CGNSSStatusOk) return CGNSSStatusRefused;
      ResetRtcInputSlots();
      SendBaseCommand("$PQRVS,CPD,RST");
      return CGNSSStatusOk;
    case 2: {
      // The fields are first read as strings to find the key, then read again with the key's
      // format; FST, MOD and REM keep their string values. For example, "AFP,95.5" is read again
      // with %f64.
      if (ParseArgs(record, "%s08,%s08", v) != CGNSSStatusOk || !Given(v[0])) return CGNSSStatusRefused;
      const char* format = nullptr;
      if (Is(v[0], "AFP")) format = "%s08,%f64";
      if (Is(v[0], "NET")) {
        // In the two-field form, NET is refused on model 3.
        if (Model() == 3) return CGNSSStatusRefused;
        format = "%s08,%u16";
      }
      if (Is(v[0], "VRS")) format = "%s08,%u08";
      if (format != nullptr && ParseArgs(record, format, v) != CGNSSStatusOk) return CGNSSStatusRefused;
      return CpdSet(v);
    }
    case 3: {
      if (ParseArgs(record, "%s08,%s08,%s08", v) != CGNSSStatusOk || !Given(v[0])) return CGNSSStatusRefused;
      const char* format = nullptr;
      if (Is(v[0], "REM")) format = "%s08,%s08,%c08";
      if (Is(v[0], "MOD")) format = "%s08,%s08,%u16";
      if (Is(v[0], "NET")) format = "%s08,%u08,%u08";
      // LEN and OFS take a double and PAR an 8-bit integer; any other ARR key keeps strings and
      // CpdArr2 refuses it.
      if (Is(v[0], "ARR") && (Is(v[1], "LEN") || Is(v[1], "OFS"))) format = "%s08,%s08,%f64";
      if (Is(v[0], "ARR") && Is(v[1], "PAR")) format = "%s08,%s08,%u08";
      if (format != nullptr && ParseArgs(record, format, v) != CGNSSStatusOk) return CGNSSStatusRefused;
      return CpdSet2(v);
    }
    case 4: {
      // Only the leading keys are read at first, and the key then picks the four-field format.
      if (ParseArgs(record, "%s08,%s08,%s08", v) != CGNSSStatusOk || !Given(v[0])) return CGNSSStatusRefused;
      const char* format = nullptr;
      if (Is(v[0], "REM")) format = "%s08,%s08,%c08,%c08";
      if (Is(v[0], "MOD")) format = "%s08,%s08,%u16,%u16";
      if (Is(v[0], "ARR") && Is(v[1], "MOD")) format = "%s08,%s08,%s08,%c08";
      if (Is(v[0], "ARR") && Is(v[1], "OFS")) format = "%s08,%s08,%f64,%f64";
      if (Is(v[0], "ARR") && Is(v[1], "PAR")) format = "%s08,%s08,%u08,%f64";
      if (format != nullptr && ParseArgs(record, format, v) != CGNSSStatusOk) return CGNSSStatusRefused;
      return CpdSet3(port, v);
    }
    case 5:
      // The five-field form must be MOD, with the backup port letter last.
      if (ParseArgs(record, "MOD,%s08,%u16,%u16,%c08", v) != CGNSSStatusOk) return CGNSSStatusRefused;
      return CpdMod(port, v[1], v[2], v[3], &v[4]);
    default: return CGNSSStatusRefused;
  }
}

// ---------------------------------------------------------------------------
// CPD: replies

void FormatModReply(char* text, size_t size) {
  const std::string mode = cfg::Get(base::fct_mode);
  const int n = std::snprintf(text, size, "$PQRVR,CPD,MOD,%s,%d,%d", mode.c_str(),
                              static_cast<int>(cfg::Get(base::diffdat_use)), static_cast<int>(cfg::Get(base::moving)));
  // The backup port is appended only in "BKP" mode.
  if (mode == "BKP") std::snprintf(text + n, size - static_cast<size_t>(n), ",%c", cfg::Get(base::port));
}

// The reply of one key; `all`: the form of the full listing. False for a
// key that has none.
bool FormatReply(const char* key, bool all, char* text, size_t size) {
  if (std::strcmp(key, "MOD") == 0) {
    FormatModReply(text, size);
  } else if (std::strcmp(key, "REM") == 0) {
    const std::string mode = cfg::Get(rover::dgps_rover_mode);
    const char first = cfg::Get(rover::dgpsin_port, 0, 0);
    const char second = cfg::Get(rover::dgpsin_port, 0, 1);
    int n = std::snprintf(text, size, "$PQRVR,CPD,REM,%s", mode.c_str());
    // The full listing always shows both ports. A single query shows them only for "MAN" and skips
    // 'N': ports B and N give "$PQRVR,CPD,REM,MAN,B".
    if (all) {
      std::snprintf(text + n, size - static_cast<size_t>(n), ",%c,%c", first, second);
    } else if (mode == "MAN") {
      for (const char letter : {first, second}) {
        if (letter != 'N') n += std::snprintf(text + n, size - static_cast<size_t>(n), ",%c", letter);
      }
    }
  } else if (std::strcmp(key, "FST") == 0) {
    std::snprintf(text, size, "$PQRVR,CPD,FST,%s", cfg::Get(cfg::fonction_FST::fast_mode).c_str());
  } else if (std::strcmp(key, "AFP") == 0) {
    std::snprintf(text, size, "$PQRVR,CPD,AFP,%.01f", cfg::Get(cfg::ambiguity_fixing::fixing_conf_level));
  } else if (std::strcmp(key, "NET") == 0) {
    std::snprintf(text, size, "$PQRVR,CPD,NET,%d,%d", static_cast<int>(cfg::Get(cfg::fonction_RTK::network_op_gps)),
                  static_cast<int>(cfg::Get(cfg::fonction_RTK::network_op_glo)));
  } else if (std::strcmp(key, "VRS") == 0) {
    std::snprintf(text, size, "$PQRVR,CPD,VRS,%d", static_cast<int>(cfg::Get(cfg::vrs_info::mode)));
  } else {
    return false;
  }
  return true;
}

// The heading replies (ARR MOD, LEN, OFS, PAR); `all`: the listing's form.
bool FormatArrReply(const char* key, bool all, char* text, size_t size) {
  if (std::strcmp(key, "MOD") == 0) {
    const std::string mode = cfg::Get(heading::mode);
    const int n = std::snprintf(text, size, "$PQRVR,CPD,ARR,MOD,%s", mode.c_str());
    // A single query always appends the input port; the listing appends it only when the mode is
    // "ON".
    if (!all || mode == "ON") std::snprintf(text + n, size - static_cast<size_t>(n), ",%c", cfg::Get(heading::input_port));
  } else if (std::strcmp(key, "LEN") == 0) {
    const double length = cfg::Get(cfg::heading_baseline::baseline);
    // A baseline below 0.05 is reported as 0.
    if (length < kMinBaseline) {
      std::snprintf(text, size, "$PQRVR,CPD,ARR,LEN,0");
    } else {
      std::snprintf(text, size, "$PQRVR,CPD,ARR,LEN,%.2f", length);
    }
  } else if (std::strcmp(key, "OFS") == 0) {
    std::snprintf(text, size, "$PQRVR,CPD,ARR,OFS,%.2f,%.2f", cfg::Get(cfg::heading_offsets::azimuth),
                  cfg::Get(cfg::heading_offsets::elevation));
  } else if (std::strcmp(key, "PAR") == 0) {
    std::snprintf(text, size, "$PQRVR,CPD,ARR,PAR,%d,%.3f", static_cast<int>(cfg::Get(cfg::heading_param::max_baseline_elev)),
                  cfg::Get(cfg::heading_param::max_baseline_error));
  } else {
    return false;
  }
  return true;
}

// The point of the received reference station that the antenna mode names
// (ground mark for "ON", antenna reference point for "ARP", L1 phase centre
// otherwise), derived from what the station sent; false when it has none.
bool ReferenceStationPoint(double& lat, double& lon, double& height) {
  CRtcStationInfo station;
  if (!gnsscmd::FindReceivedStation(&station, true)) return false;
  // The L1 phase centre is used unless the antenna mode names another point; each chosen point is
  // computed from the station before it is read.
  const CRefPosition* point = &station.l1PhaseCenter;
  if (cfg::Is(ant::ant_mode, "ON")) {
    GetRtcInputStats().ComputeGroundMarkOf(station);
    point = &station.groundMark;
  } else if (cfg::Is(ant::ant_mode, "ARP")) {
    ComputeArp(station);
    point = &station.arp;
  } else {
    ComputeL1PhaseCenter(station);
  }
  const CGNSSPosition& position = point->Wgs84().position;
  // Returns false when the point is not valid or the geodetic conversion fails.
  return position.Valid() && position.ToGeodetic(lat, lon, height);
}

// The base or reference position of the POS reply; false when none is found.
bool ReportedPosition(double& lat, double& lon, double& height) {
  // A receiver that is not a base reports the received reference station.
  if (!IsBaseMode()) return ReferenceStationPoint(lat, lon, height);
  // A moving base reports the newest site position, reduced as the antenna mode says.
  if (cfg::Get(base::moving) != 0) {
    CGNSSSitePosition site;
    return NewestSitePosition(site) && site.GetGeodetic(ReductionOfAntennaMode(), lat, lon, height);
  }
  // A fixed base stores the raised height from CheckPosition, and it is lowered back here. With
  // "ON", a stored 101.6, a vertical height of 1.5 and phaseUp 0.1 give 100.0.
  lat = cfg::Get(station::latitude_station);
  lon = cfg::Get(station::longitude_station);
  height = cfg::Get(station::ellipsoide);
  const CAntennaSetup setup = ReadAntennaSetup(kOwnAntenna);
  if (cfg::Is(ant::ant_mode, "ON")) {
    height -= cfg::Get(ant::ant_height_vertical) + setup.phaseUp;
  } else if (cfg::Is(ant::ant_mode, "ARP")) {
    height -= setup.phaseUp;
  }
  return true;
}

CommandStatus CpdPosReply(CGNSSPortStream& port) {
  double lat = 0.0, lon = 0.0, height = 0.0;
  // When no position is found, zeros are reported rather than refusing the query.
  if (!ReportedPosition(lat, lon, height)) lat = lon = height = 0.0;
  char latText[32], lonText[32];
  // Each format starts with a comma, so the two texts join directly into the answer.
  if (FormatLatitude(latText, sizeof latText, ",%02d%09.6f,%c", lat) == 0 ||
      FormatLongitude(lonText, sizeof lonText, ",%03d%09.6f,%c", lon) == 0) {
    return CGNSSStatusRefused;
  }
  return Answer(port, "$PQRVR,CPD,POS%s%s,%.4f", latText, lonText, height);
}

CommandStatus CpdAntReply(CGNSSPortStream& port) {
  // Zero-filled, so a value with no source reports 0.
  double values[5] = {};
  if (IsBaseMode()) {
    // Antenna type 'V' fills only the vertical height; any other type fills slant height, radius
    // and ARP offset.
    if (cfg::Get(ant::ant_type) == 'V') {
      values[2] = cfg::Get(ant::ant_height_vertical);
    } else {
      values[0] = cfg::Get(ant::ant_height_slant);
      values[1] = cfg::Get(ant::ant_radius);
      values[2] = cfg::Get(ant::ant_offset_slant_ARP);
    }
  } else if (CRtcStationInfo station; gnsscmd::FindReceivedStation(&station, true)) {
    // The received station's antenna set-up; its azimuth in degrees and
    // minutes packed as degrees x 100 + minutes.
    const double degrees = station.offsetAzimuth * 180.0 / std::numbers::pi;
    const double whole = std::trunc(degrees);
    values[0] = station.slantHeight;
    values[1] = station.antennaRadius;
    values[2] = station.verticalHeight;
    // For example, 45.5 degrees gives 45 + 0.5 x 0.6 = 45.3, times 100 = 4530, which is 45 degrees
    // 30 minutes.
    values[3] = (whole + (degrees - whole) * 0.6) * 100.0;
    values[4] = station.offsetDistance;
  }
  return Answer(port, "$PQRVR,CPD,ANT,%.3f,%.4f,%.3f,%.4f,%.3f", values[0], values[1], values[2], values[3],
                values[4]);
}

CommandStatus CpdQuery(CGNSSPortStream& port, const CommandRecord& record) {
  char text[128];
  CGNSSValue v[2];
  // With no fields, the five keys are listed, then the four ARR keys, then VRS. Only the last
  // send's status is returned.
  if (record.fieldCount == 0) {
    static constexpr const char* kKeys[] = {"MOD", "REM", "FST", "AFP", "NET"};
    static constexpr const char* kArrKeys[] = {"MOD", "LEN", "OFS", "PAR"};
    for (const char* key : kKeys) {
      // Every key in these lists has a reply, so the results are not checked.
      FormatReply(key, true, text, sizeof text);
      (void)port.SendAnswer(text, 1);
    }
    for (const char* key : kArrKeys) {
      FormatArrReply(key, true, text, sizeof text);
      (void)port.SendAnswer(text, 1);
    }
    FormatReply("VRS", true, text, sizeof text);
    return port.SendAnswer(text, 1);
  }
  if (record.fieldCount == 1) {
    if (ParseArgs(record, "%s08", v) != CGNSSStatusOk || !Given(v[0])) return CGNSSStatusRefused;
    // POS and ANT answer only to a single query; they are not part of the listing.
    if (Is(v[0], "POS")) return CpdPosReply(port);
    if (Is(v[0], "ANT")) return CpdAntReply(port);
    if (!FormatReply(v[0].AsString(), false, text, sizeof text)) return CGNSSStatusRefused;
    return port.SendAnswer(text, 1);
  }
  if (record.fieldCount == 2) {
    // A two-field query must begin with ARR.
    if (ParseArgs(record, "ARR,%s08", v) != CGNSSStatusOk || !Given(v[1])) return CGNSSStatusRefused;
    if (!FormatArrReply(v[1].AsString(), false, text, sizeof text)) return CGNSSStatusRefused;
    return port.SendAnswer(text, 1);
  }
  return CGNSSStatusRefused;
}

CommandStatus OnCommandCPD(CGNSSPortStream& port, CommandRecord& record) {
  // Reply-mode records are refused here, unlike POS, which accepts them.
  if (record.mode == kCommandModeSet) return CpdSetForms(port, record);
  if (record.mode == kCommandModeQuery) return CpdQuery(port, record);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandCP2(CGNSSPortStream& port, CommandRecord& record) {
  CGNSSValue v[2];
  // CP2 takes three forms: RST set, AFP set and AFP query; anything else is refused.
  if (record.mode == kCommandModeSet && record.fieldCount == 1 && ParseArgs(record, "RST", v) == CGNSSStatusOk) {
    SendBaseCommand("$PQRVS,CP2,RST");
    return CGNSSStatusOk;
  }
  if (record.mode == kCommandModeSet && record.fieldCount == 2 && ParseArgs(record, "AFP,%f64", v) == CGNSSStatusOk &&
      Given(v[1])) {
    return cfg::Set(cfg::ambiguity_fixing_2::fixing_conf_level, v[1].AsDouble());
  }
  if (record.mode == kCommandModeQuery && record.fieldCount == 1 && ParseArgs(record, "AFP", v) == CGNSSStatusOk) {
    return Answer(port, "$PQRVR,CP2,AFP,%.01f", cfg::Get(cfg::ambiguity_fixing_2::fixing_conf_level));
  }
  return CGNSSStatusRefused;
}

}  // namespace

// Each handler is registered by its command name in the proprietary class.
void RegisterBasePositionCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "POS", OnCommandPOS);
  RegisterCommandHandler(kCommandClassProprietary, "KPI", OnCommandKPI);
  RegisterCommandHandler(kCommandClassProprietary, "CPD", OnCommandCPD);
  RegisterCommandHandler(kCommandClassProprietary, "CP2", OnCommandCP2);
}
