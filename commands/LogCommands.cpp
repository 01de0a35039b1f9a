// LOG (the daily log's settings, listings and deletion), LTZ (the local
// time zone), CFG (the GNSS tracking preset), OCC (occupation records for the
// raw data) and OBI (the handheld's record timer and OBI sentence).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/src/Stream.h"
#include "app/BoardData.h"
#include "app/LogManager.h"
#include "app/Receiver.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardConfig.h"
#include "gnss/EpochStoreIntake.h"
#include "output/PvtOutTask.h"
#include "platform/Clock.h"
#include "platform/DeviceTimeZone.h"
#include "runtime/GnssTime.h"
#include "runtime/MailBox.h"

namespace {

constexpr uint32_t kDeleteAll = 999;

// Mails of the occupation records (Gnssout task) and of the OBI sentence.
constexpr uint32_t kMailOccupation = 2;
constexpr uint32_t kMailOccupationQuery = 3;
constexpr uint32_t kMailPvtOnDemand = 4;
constexpr uint32_t kPvtKindObi = 20;
constexpr uint32_t kRecordTimerPauseMs = 20;

// The occupation mail's payload: names NUL-terminated, an absent one empty.
struct OccupationMail {
  uint32_t type;
  uint32_t event;
  char firstName[255];
  char secondName[257];
};
static_assert(sizeof(OccupationMail) == 520);
constexpr size_t kFirstNameMax = 254;
constexpr size_t kSecondNameMax = 255;
constexpr uint32_t kMaxFileNumber = 99;

CGNSSStatus PostToReceiver(uint32_t code, uint32_t param, uint32_t length, const void* payload) {
  return SendMail(GetMailBox(kMailBoxReceiver), code, param, length, payload);
}

CommandStatus LogSettings(const CommandRecord& record) {
  if (record.fieldCount < 2 || record.fieldCount > 4 || gl_Config == nullptr) return CGNSSStatusRefused;
  CGNSSValue values[4];
  if (ParseArgs(record, "PAR,%s08,%u08,%u08", values) != CGNSSStatusOk || values[1].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  const std::string state = values[1].AsString();
  if (state != "ON" && state != "OFF") return CGNSSStatusRefused;
  const bool sizeGiven = values[2].status == CGNSSStatusOk;
  const bool durationGiven = values[3].status == CGNSSStatusOk;
  const uint32_t size = sizeGiven ? values[2].AsUInt32() : cfg::Get(cfg::log_info::max_size);
  const uint32_t duration = durationGiven ? values[3].AsUInt32() : cfg::Get(cfg::log_info::duration);
  if ((sizeGiven && (size < 1 || size > 90)) || (durationGiven && (duration < 1 || duration > 100))) {
    return CGNSSStatusRefused;
  }
  if (cfg::Set(cfg::log_info::state, state.c_str()) != CGNSSStatusOk ||
      (sizeGiven && cfg::Set(cfg::log_info::max_size, size) != CGNSSStatusOk) ||
      (durationGiven && cfg::Set(cfg::log_info::duration, duration) != CGNSSStatusOk)) {
    return CGNSSStatusRefused;
  }
  const uint32_t payload[3] = {state == "ON" ? 1u : 0u, size * 1048576u, duration};
  PostToReceiver(CGNSSMailLogSettings, 'N', sizeof payload, payload);
  return CGNSSStatusOk;
}

CommandStatus LogDelete(const CGNSSPortStream& port, const CommandRecord& record) {
  CGNSSValue values[2];
  if (record.fieldCount != 2 || ParseArgs(record, "DEL,%u32", values) != CGNSSStatusOk ||
      values[1].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  const uint32_t n = values[1].AsUInt32();
  uint32_t payload = 0;
  if (n <= kMaxFileNumber) {
    payload = n + 1;
  } else if (n != kDeleteAll) {
    return CGNSSStatusRefused;
  }
  PostToReceiver(CGNSSMailLogDelete, port.Letter(), sizeof payload, &payload);
  return CGNSSStatusAnswered;
}

CommandStatus LogQuery(CGNSSPortStream& port, const CommandRecord& record) {
  if (record.fieldCount == 1 && record.fields[0] != nullptr && std::strcmp(record.fields[0], "LST") == 0) {
    PostToReceiver(CGNSSMailLogList, port.Letter(), 0, nullptr);
    return CGNSSStatusAnswered;
  }
  if (record.fieldCount == 1 && record.fields[0] != nullptr && std::strcmp(record.fields[0], "PAR") == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "$PQRVR,LOG,%s,%d,%d", cfg::Get(cfg::log_info::state).c_str(),
                  cfg::Get(cfg::log_info::max_size), cfg::Get(cfg::log_info::duration));
    port.SendAnswer(text, 1);
    return CGNSSStatusOk;
  }
  uint32_t payload = 0;
  if (record.fieldCount == 1) {
    CGNSSValue value[1];
    if (ParseArgs(record, "%u08", value) != CGNSSStatusOk || value[0].status != CGNSSStatusOk ||
        value[0].AsUInt32() > kMaxFileNumber) {
      return CGNSSStatusRefused;
    }
    payload = value[0].AsUInt32() + 1;
  } else if (record.fieldCount != 0) {
    return CGNSSStatusRefused;
  }
  PostToReceiver(CGNSSMailLogStatus, port.Letter(), sizeof payload, &payload);
  return CGNSSStatusAnswered;
}

}  // namespace

CommandStatus OnCommandLOG(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) return LogQuery(port, record);
  if (record.mode != kCommandModeSet || record.fieldCount == 0 || record.fields[0] == nullptr) {
    return CGNSSStatusRefused;
  }
  if (std::strcmp(record.fields[0], "PAR") == 0) return LogSettings(record);
  if (std::strcmp(record.fields[0], "DEL") == 0) return LogDelete(port, record);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandLTZ(CGNSSPortStream& port, CommandRecord& record) {
  if (config::ReceiverModelCode() == kModelHandheld) return CGNSSStatusRefused;
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    char text[48];
    std::snprintf(text, sizeof text, "$PQRVR,LTZ,%d,%d", cfg::Get(cfg::local_time::deltaHours_zone),
                  cfg::Get(cfg::local_time::deltaMin_zone));
    port.SendAnswer(text, 1);
    return CGNSSStatusOk;
  }
  if (record.mode != kCommandModeSet || record.fieldCount < 2 || gl_Config == nullptr) return CGNSSStatusRefused;
  CGNSSValue values[2];
  if (ParseArgs(record, "%i16,%u08", values) != CGNSSStatusOk || values[0].status != CGNSSStatusOk ||
      values[1].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  // Both values pass the store's range before either is written: a refused
  // one leaves the stored zone as it was.
  if (!cfg::Admits(cfg::local_time::deltaHours_zone, values[0].AsInt32()) ||
      !cfg::Admits(cfg::local_time::deltaMin_zone, values[1].AsUInt32())) {
    return CGNSSStatusFailed;
  }
  // The store takes any minute, the clock only a quarter hour within 13 h of
  // UTC. A zone the clock cannot take is refused before anything is written:
  // stored, it would stand until the minute check of the supervision copied
  // the device's zone back over it.
  double offset = 0.0;
  if (ValidateZoneOffset(values[0].AsInt32(), static_cast<int>(values[1].AsUInt32()), offset) == 0) {
    return CGNSSStatusRefused;
  }
  CGNSSStatus status = cfg::Set(cfg::local_time::deltaHours_zone, values[0].AsInt32());
  if (status != CGNSSStatusOk) return status;
  status = cfg::Set(cfg::local_time::deltaMin_zone, values[1].AsUInt32());
  if (status != CGNSSStatusOk) return status;
  const int hours = cfg::Get(cfg::local_time::deltaHours_zone);
  const int minutes = cfg::Get(cfg::local_time::deltaMin_zone);
  if (SetTimeZoneOffset(hours, minutes) != 0) {
    // The device's own zone follows, so that the minute check of the
    // supervision, which keeps the store in step with the device's zone,
    // does not undo the command, now or after a restart.
    platform::SaveDeviceTimeZone(hours * 60 + (hours < 0 ? -minutes : minutes));
  }
  return status;
}

CommandStatus OnCommandCFG(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    const std::string text = "$PQRVR,CFG," + cfg::Get(cfg::CFG_tracking::signal_type);
    return port.SendAnswer(text.c_str(), 1);
  }
  CGNSSValue value[1];
  if (record.mode != kCommandModeSet || record.fieldCount != 1 || gl_Config == nullptr ||
      ParseArgs(record, "%s08", value) != CGNSSStatusOk || value[0].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  const char* text = value[0].AsString();
  // The preset step reads only the first three characters, so the text is
  // checked against the store's range first: a text the store refuses must
  // not change the tracking settings before the refusal.
  if (!cfg::Admits(cfg::CFG_tracking::signal_type, text)) return CGNSSStatusRefused;
  if (BoardConfig().ApplyGnssConfigPreset(text) != CGNSSStatusOk) return CGNSSStatusRefused;
  return cfg::Set(cfg::CFG_tracking::signal_type, text) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus OnCommandOCC(CGNSSPortStream& port, CommandRecord& record) {
  cMailBox* gnssOut = GetMailBox(kIntakeGnssOutMailBox);
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    if (gnssOut == nullptr) return CGNSSStatusRefused;
    SendMail(gnssOut, kMailOccupationQuery, port.Letter(), 0, nullptr);
    return CGNSSStatusOk;
  }
  if (record.mode != kCommandModeSet || record.fieldCount < 2 || record.fieldCount > 4) return CGNSSStatusRefused;
  CGNSSValue values[4];
  if (ParseArgs(record, "%u32,%u32,%s08,%s08", values) != CGNSSStatusOk || values[0].status != CGNSSStatusOk ||
      values[1].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  OccupationMail mail{};
  mail.type = values[0].AsUInt32();
  mail.event = values[1].AsUInt32();
  const char* first = values[2].status == CGNSSStatusOk ? values[2].AsString() : "";
  const char* second = values[3].status == CGNSSStatusOk ? values[3].AsString() : "";
  if (mail.type > 4 || mail.event > 1 || std::strlen(first) > kFirstNameMax || std::strlen(second) > kSecondNameMax) {
    return CGNSSStatusRefused;
  }
  std::memcpy(mail.firstName, first, std::strlen(first));
  std::memcpy(mail.secondName, second, std::strlen(second));
  if (gnssOut == nullptr) return CGNSSStatusRefused;
  SendMail(gnssOut, kMailOccupation, 0, sizeof mail, &mail);
  return CGNSSStatusOk;
}

CommandStatus OnCommandOBI(CGNSSPortStream& port, CommandRecord& record) {
  if (config::ReceiverModelCode() != kModelHandheld) return CGNSSStatusRefused;
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    const uint32_t kind = kPvtKindObi;
    SendMail(GetMailBox(kPvtOutMailBox), kMailPvtOnDemand, port.Letter(), sizeof kind, &kind);
    return CGNSSStatusOk;
  }
  if (record.mode != kCommandModeSet || record.fieldCount != 1 || record.fields[0] == nullptr ||
      std::strcmp(record.fields[0], "RST") != 0) {
    return CGNSSStatusRefused;
  }
  if (CGNSSReceiverBoardData* data = GetBoardData()) {
    data->RecordTimer().Stop();
    platform::SleepMs(kRecordTimerPauseMs);
    data->RecordTimer().Start();
  }
  return CGNSSStatusOk;
}
