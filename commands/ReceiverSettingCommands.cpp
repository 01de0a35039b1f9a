// The receiver setting keywords: ZDA's set form, STI, SIT, SBA, SOM, SNM,
// SVM, UTS, UNT and UDP. Each is a small handler over one parameter group of
// the configuration store, written with the store's range check.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/LogManager.h"
#include "app/Receiver.h"
#include "commands/GnssCommandSupport.h"
#include "commands/GnssCommands.h"
#include "config/ConfigKeys.h"
#include "config/WriteBatch.h"
#include "runtime/GnssTime.h"
#include "runtime/MailBox.h"

using gnsscmd::Answer;
using gnsscmd::IsPlainQuery;
using gnsscmd::Given;
using gnsscmd::Model;

namespace {

// Parses a set form of exactly `fields` fields, all given.
bool ParseAll(const CommandRecord& record, const char* format, std::span<CGNSSValue> values, uint32_t fields) {
  // Returns true only for a set record with exactly `fields` fields that parses and has every
  // value given. Any empty field refuses the whole record.
  if (record.mode != kCommandModeSet || record.fieldCount != fields) return false;
  if (ParseArgs(record, format, values) != CGNSSStatusOk) return false;
  for (uint32_t i = 0; i < fields; ++i) {
    if (!Given(values[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// ZDA

struct TypedTime {
  int hours, minutes, seconds, hundredths;
};

// Splits hhmmss.ss; false when a part is out of its range. The hundredths
// are cut, not rounded, but a typed ".29" (0.28999... in binary) stays 29.
bool SplitTypedTime(double t, TypedTime& out) {
  // Example: 235959.5 splits into 23 h, 59 min, 59 s and 50 hundredths. 240000 is refused because
  // its hours are 24, and 6000 is refused because its minutes are 60.
  if (t < 0.0) return false;
  const double hours = std::trunc(t / 10000.0);
  double rest = t - hours * 10000.0;
  const double minutes = std::trunc(rest / 100.0);
  rest -= minutes * 100.0;
  const double seconds = std::trunc(rest);
  const double hundredths = std::trunc((rest - seconds) * 100.0 + 1e-6);
  if (hours > 23.0 || minutes > 59.0 || seconds > 59.0 || hundredths > 99.0) return false;
  out = {static_cast<int>(hours), static_cast<int>(minutes), static_cast<int>(seconds), static_cast<int>(hundredths)};
  return true;
}

// Model 3: tells the board the service clock's time.
void SendBoardDateTime() {
  // Nothing is sent when no stream exists on port G, or when formatting yields 0 characters or
  // fewer.
  if (GetStreamByPort('G') == nullptr) return;
  char sentence[48];
  if (FormatBoardDateTime(CGNSSTime::Now(), sentence, sizeof sentence) > 0) gnsscmd::SendToBoard("%s", sentence);
}

// ---------------------------------------------------------------------------
// SOM

struct MaskRow {
  // Only one key pair in each row is used: the number keys when `words` is false, the text keys
  // otherwise. Both callers choose the pair by `words`, so the empty {} keys are never read.
  const char* name;
  bool words;  // ON/OFF words, else numbers
  cfg::Key<uint8_t> diffNumber, rawNumber;
  cfg::Key<cfg::Text> diffWord, rawWord;
};

constexpr MaskRow kMasks[] = {
    {"CTT", false, cfg::masking_CTT::diff_data, cfg::masking_CTT::raw_data, {}, {}},
    {"SNR", false, cfg::masking_SNR::diff_data, cfg::masking_SNR::raw_data, {}, {}},
    {"SNZ", false, cfg::masking_SNZ::diff_data, cfg::masking_SNZ::raw_data, {}, {}},
    {"NAV", true, {}, {}, cfg::masking_NAV::diff_data, cfg::masking_NAV::raw_data},
    {"WRN", true, {}, {}, cfg::masking_WRN::diff_data, cfg::masking_WRN::raw_data},
};

// Linear lookup by exact, case-sensitive name. Null or an unknown name gives null, which both
// callers refuse.
const MaskRow* FindMask(const char* name) {
  if (name == nullptr) return nullptr;
  for (const MaskRow& row : kMasks) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

// The record is parsed twice: first only the name, to pick the row, then with that row's format
// for the values.
CommandStatus SomSetMask(const CommandRecord& record) {
  CGNSSValue name[1];
  if (ParseArgs(record, "%s08", name) != CGNSSStatusOk || !Given(name[0])) return CGNSSStatusRefused;
  const MaskRow* row = FindMask(name[0].AsString());
  if (row == nullptr) return CGNSSStatusRefused;
  CGNSSValue values[3];
  if (ParseArgs(record, row->words ? "%s08,%s08,%s08" : "%s08,%u08,%u08", values) != CGNSSStatusOk ||
      !Given(values[1])) {
    return CGNSSStatusRefused;
  }
  // The raw mask falls back to the diff mask when no third value is given. SOM,SNR,30 sets both
  // masks to 30, while SOM,SNR,30,40 sets diff to 30 and raw to 40.
  const CGNSSValue& raw = record.fieldCount == 3 && Given(values[2]) ? values[2] : values[1];
  // Both masks are stored together or not at all.
  cfg::WriteBatch batch;
  if (row->words) {
    (void)batch.Set(row->diffWord, values[1].AsString());
    (void)batch.Set(row->rawWord, raw.AsString());
  } else {
    (void)batch.Set(row->diffNumber, values[1].AsUInt32());
    (void)batch.Set(row->rawNumber, raw.AsUInt32());
  }
  return batch.Commit();
}

CommandStatus SomQueryMask(CGNSSPortStream& port, const CommandRecord& record) {
  CGNSSValue name[1];
  if (ParseArgs(record, "%s08", name) != CGNSSStatusOk || !Given(name[0])) return CGNSSStatusRefused;
  const MaskRow* row = FindMask(name[0].AsString());
  if (row == nullptr) return CGNSSStatusRefused;
  if (row->words) {
    return Answer(port, "$PQRVR,SOM,%s,%s,%s", row->name, cfg::Get(row->diffWord).c_str(),
                  cfg::Get(row->rawWord).c_str());
  }
  return Answer(port, "$PQRVR,SOM,%s,%d,%d", row->name, cfg::Get(row->diffNumber), cfg::Get(row->rawNumber));
}

// One ON/OFF-like text item: a set form of one "%s08" field or a plain query.
CommandStatus TextSetting(CGNSSPortStream& port, const CommandRecord& record, const cfg::Key<cfg::Text>& key,
                          const char* keyword, CGNSSStatus refusal) {
  if (IsPlainQuery(record)) return Answer(port, "$PQRVR,%s,%s", keyword, cfg::Get(key).c_str());
  CGNSSValue values[1];
  if (!ParseAll(record, "%s08", values, 1)) return CGNSSStatusRefused;
  return cfg::Set(key, values[0].AsString()) == CGNSSStatusOk ? CGNSSStatusOk : refusal;
}

}  // namespace

int FormatBoardDateTime(const CGNSSTime& time, char* out, size_t size) {
  // Rounded to 0.01 s before it becomes a calendar date, so that
  // 23:59:59.996 reads as 00:00:00.00 of the next day.
  CGNSSTime t = time;
  t.m_seconds = std::round(t.m_seconds * 100.0) / 100.0;
  // If rounding reaches kSecondsPerWeek, the excess wraps into the next week, so ToCalendar gets
  // an in-range second.
  if (t.m_seconds >= kSecondsPerWeek) {
    t.m_seconds -= kSecondsPerWeek;
    ++t.m_week;
  }
  CGNSSDateTime date = t.ToCalendar();
  long long hundredths = std::llround(date.m_secondsOfDay * 100.0);
  // 8640000 hundredths is one day (86400 s × 100). A second of day that rounds up to it moves the
  // date forward through CalendarAddSeconds, and the printed time restarts at 00:00:00.00.
  if (hundredths >= 8640000) {
    CalendarAddSeconds(date, 1.0);
    hundredths -= 8640000;
  }
  // Example: 4523456 hundredths gives 12 hours, 753 % 60 = 33 minutes and 5456 / 100 = 54.56
  // seconds, printed as 123354.56. %05.2f keeps single-digit seconds two-wide, so 5.5 prints as
  // 05.50.
  const int hours = static_cast<int>(hundredths / 360000);
  const int minutes = static_cast<int>(hundredths / 6000 % 60);
  const double seconds = static_cast<double>(hundredths % 6000) / 100.0;
  return std::snprintf(out, size, "$PQRVS,ZDA,%02d%02d%05.2f,%02d,%02d,%04d", hours, minutes, seconds, date.m_day,
                       date.m_month, date.m_year);
}

// ---------------------------------------------------------------------------
// Handlers

CommandStatus OnZdaSet(CGNSSPortStream& /*port*/, CommandRecord& record) {
  // Accepts the time alone, or the time with day, month and year. The time is always
  // range-checked. With fewer than four given values the handler returns Ok before anything is
  // stored.
  if (record.mode != kCommandModeSet || record.fieldCount < 1 || record.fieldCount > 4) return CGNSSStatusRefused;
  CGNSSValue values[4];
  if (ParseArgs(record, "%f64,%u08,%u08,%u16", values) != CGNSSStatusOk || !Given(values[0])) {
    return CGNSSStatusRefused;
  }
  TypedTime t{};
  if (!SplitTypedTime(values[0].AsDouble(), t)) return CGNSSStatusRefused;
  char text[16];
  // The text is hhmmss.ss with two-digit parts; for example, 235959.5 becomes 235959.50.
  std::snprintf(text, sizeof text, "%02d%02d%02d.%02d", t.hours, t.minutes, t.seconds, t.hundredths);
  if (record.fieldCount < 4 || !Given(values[1]) || !Given(values[2]) || !Given(values[3])) return CGNSSStatusOk;
  const int day = static_cast<int>(values[1].AsUInt32());
  const int month = static_cast<int>(values[2].AsUInt32());
  const int year = static_cast<int>(values[3].AsUInt32());
  if (IsValidDate(day, month, year) == 0) return CGNSSStatusRefused;

  // Time and date are stored together or not at all.
  cfg::WriteBatch batch;
  (void)batch.Set(cfg::init_date_heure::heure_UTC, text);
  (void)batch.Set(cfg::init_date_heure::num_jour, static_cast<uint32_t>(day));
  (void)batch.Set(cfg::init_date_heure::num_mois, static_cast<uint32_t>(month));
  (void)batch.Set(cfg::init_date_heure::annee, static_cast<uint32_t>(year));
  if (const CGNSSStatus status = batch.Commit(); status != CGNSSStatusOk) return status;

  // The clock is set only while the time reference's flag is 0. The typed date and time, without
  // hundredths, become GNSS time using the reference's leap seconds. A result of 1 mails the
  // receiver task to log the date, and model 3 also forwards the clock to the board.
  if (gl_TimeReference != nullptr && gl_TimeReference->GetFlag() == 0) {
    CGNSSDateTime date;
    date.m_day = static_cast<int16_t>(day);
    date.m_month = static_cast<int16_t>(month);
    date.m_year = static_cast<int16_t>(year);
    date.m_secondsOfDay = HmsToSeconds(t.seconds, t.minutes, t.hours);
    if (SetClockFromGNSS(CalendarToGNSSTime(date, gl_TimeReference->GetLeapSeconds())) == 1) {
      (void)SendMail(GetMailBox(kMailBoxReceiver), CGNSSMailLogDate, 0, 0, nullptr);
    }
    if (Model() == 3) SendBoardDateTime();
  }
  return CGNSSStatusOk;
}

CommandStatus OnCommandSTI(CGNSSPortStream& port, CommandRecord& record) {
  // The id must be below 4096 or exactly 9999.
  if (IsPlainQuery(record)) return Answer(port, "$PQRVR,STI,%d", cfg::Get(cfg::pos_base_station::id_base_station));
  CGNSSValue values[1];
  if (!ParseAll(record, "%u16", values, 1)) return CGNSSStatusRefused;
  const uint32_t id = values[0].AsUInt32();
  if (id >= 4096 && id != 9999) return CGNSSStatusRefused;
  // The main id is stored first, and only then are the per-format copies written, each clipped to
  // its format's largest id. For example, 9999 stores 31 for CMR, 1023 for RTCM23, and 4095 for
  // RTCM30 and KLP.
  if (cfg::Set(cfg::pos_base_station::id_base_station, id) != CGNSSStatusOk) return CGNSSStatusRefused;
  (void)cfg::Set(cfg::pos_base_station::id_base_station_CMR, std::min(id, 31u));
  (void)cfg::Set(cfg::pos_base_station::id_base_station_RTCM23, std::min(id, 1023u));
  (void)cfg::Set(cfg::pos_base_station::id_base_station_RTCM30, std::min(id, 4095u));
  (void)cfg::Set(cfg::pos_base_station::id_base_station_KLP, std::min(id, 4095u));
  // Ids other than 9999 go to the board as four digits, so 42 is sent as 0042. 9999 sends the site
  // name instead, and only when that name is forwardable.
  if (id != 9999) {
    gnsscmd::SendToBoard("$PQRVS,SIT,%04u", id);
  } else {
    const std::string site = cfg::Get(cfg::siteName::site);
    if (gnsscmd::IsForwardableText(site.c_str())) gnsscmd::SendToBoard("$PQRVS,SIT,%s", site.c_str());
  }
  return CGNSSStatusOk;
}

CommandStatus OnCommandSIT(CGNSSPortStream& port, CommandRecord& record) {
  if (IsPlainQuery(record)) return Answer(port, "$PQRVR,SIT,%s", cfg::Get(cfg::siteName::site).c_str());
  CGNSSValue values[1];
  if (!ParseAll(record, "%s08", values, 1)) return CGNSSStatusRefused;
  const char* name = values[0].AsString();
  // The name goes into file names and into a board sentence.
  if (std::strlen(name) != 4 || std::strpbrk(name, "*./\\") != nullptr || !gnsscmd::IsForwardableText(name)) {
    return CGNSSStatusRefused;
  }
  // A name equal to the stored ses_par site value is refused.
  if (cfg::Is(cfg::ses_par::site, name)) return CGNSSStatusRefused;
  // The board learns the new name only while the station id is 9999, which matches STI sending the
  // site name in that case.
  if (cfg::Set(cfg::siteName::site, name) != CGNSSStatusOk) return CGNSSStatusRefused;
  // The open raw files of ports M and U are renamed once those ports record.
  if (cfg::Get(cfg::pos_base_station::id_base_station) == 9999) gnsscmd::SendToBoard("$PQRVS,SIT,%s", name);
  return CGNSSStatusOk;
}

CommandStatus OnCommandSBA(CGNSSPortStream& port, CommandRecord& record) {
  return TextSetting(port, record, cfg::trackSBAS::state, "SBA", CGNSSStatusRefused);
}

CommandStatus OnCommandUTS(CGNSSPortStream& port, CommandRecord& record) {
  return TextSetting(port, record, cfg::clock_steering::state, "UTS", CGNSSStatusFailed);
}

CommandStatus OnCommandUNT(CGNSSPortStream& port, CommandRecord& record) {
  return TextSetting(port, record, cfg::display_unit::distance, "UNT", CGNSSStatusFailed);
}

CommandStatus OnCommandSOM(CGNSSPortStream& port, CommandRecord& record) {
  // A query with no field answers the global mask state, and a query with one field answers a
  // named mask. A set with one field writes the global state, and a set with two or three fields
  // writes a named mask pair. Other counts are refused.
  if (record.mode == kCommandModeQuery) {
    if (record.fieldCount == 0) return Answer(port, "$PQRVR,SOM,%d", cfg::Get(cfg::masking_ALL::state));
    if (record.fieldCount == 1) return SomQueryMask(port, record);
    return CGNSSStatusRefused;
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  if (record.fieldCount == 1) {
    CGNSSValue values[1];
    if (!ParseAll(record, "%u08", values, 1)) return CGNSSStatusRefused;
    return cfg::Set(cfg::masking_ALL::state, values[0].AsUInt32()) == CGNSSStatusOk ? CGNSSStatusOk
                                                                                    : CGNSSStatusRefused;
  }
  if (record.fieldCount == 2 || record.fieldCount == 3) return SomSetMask(record);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandSNM(CGNSSPortStream& port, CommandRecord& record) {
  if (IsPlainQuery(record)) return Answer(port, "$PQRVR,SNM,%d", cfg::Get(cfg::signal_noise_mask::signal_noise));
  CGNSSValue values[1];
  if (!ParseAll(record, "%i16", values, 1)) return CGNSSStatusRefused;
  // A negative mask is out of the item's range and refused by the store.
  return cfg::Write(cfg::signal_noise_mask::signal_noise.group, 0, cfg::signal_noise_mask::signal_noise.item, 0,
                    CGNSSValue::Int(values[0].AsInt32()), true);
}

CommandStatus OnCommandSVM(CGNSSPortStream& port, CommandRecord& record) {
  if (Model() == 3) return CGNSSStatusRefused;
  if (IsPlainQuery(record)) return Answer(port, "$PQRVR,SVM,%d", cfg::Get(cfg::SVM_mask::max_obs));
  CGNSSValue values[1];
  if (!ParseAll(record, "%u08", values, 1)) return CGNSSStatusRefused;
  // The store's own status is returned, so an out-of-range value reports whatever the store's
  // range check gives.
  return cfg::Set(cfg::SVM_mask::max_obs, values[0].AsUInt32());
}

CommandStatus OnCommandUDP(CGNSSPortStream& port, CommandRecord& record) {
  if (Model() == 3) return CGNSSStatusRefused;
  if (IsPlainQuery(record)) {
    return Answer(port, "$PQRVR,UDP,%.2f,%.2f,%.2f,%.2f", cfg::Get(cfg::fonction_DYN::h_velocity),
                  cfg::Get(cfg::fonction_DYN::h_acceleration), cfg::Get(cfg::fonction_DYN::v_velocity),
                  cfg::Get(cfg::fonction_DYN::v_acceleration));
  }
  // A set needs at least four fields. All four values must be given, and a missing one returns
  // before Commit, so nothing is written.
  if (record.mode != kCommandModeSet || record.fieldCount < 4) return CGNSSStatusRefused;
  CGNSSValue values[4];
  if (ParseArgs(record, "%f64,%f64,%f64,%f64", values) != CGNSSStatusOk) return CGNSSStatusRefused;
  const cfg::Key<double> keys[] = {cfg::fonction_DYN::h_velocity, cfg::fonction_DYN::h_acceleration,
                                   cfg::fonction_DYN::v_velocity, cfg::fonction_DYN::v_acceleration};
  // The four values are stored together or not at all.
  cfg::WriteBatch batch;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!Given(values[i])) return CGNSSStatusRefused;
    (void)batch.Set(keys[i], values[i].AsDouble());
  }
  return batch.Commit();
}
