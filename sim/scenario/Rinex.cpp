/*
 * Parses RINEX 3 observation and navigation text into the scenario's structures, stopping at the
 * first problem with a line number and message. Both readers pull lines through LineSource, which
 * caps line length, and share the text helpers, the version check and the date parser. Observation
 * reading first collects each system's observation type list from the header, then maps every
 * satellite line's fields through it, keeping only the GPS and GLONASS code, phase, Doppler and
 * strength named in kKeptCodes. Navigation reading gathers each record's values into a NavRecord,
 * then converts GPS and GLONASS records to ephemerides with range checks. LoadTextFile reads a
 * file into memory under a size cap.
 */
#include "sim/scenario/Rinex.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace sim {

namespace {

// An observation line holds a 3-column satellite field and up to kMaxRinexObsTypes fields of 16
// columns; longer lines are refused.
constexpr std::size_t kMaxLineLength = 3 + 16 * kMaxRinexObsTypes;
// Compared with the absolute line number, so the version line counts too.
constexpr std::size_t kMaxHeaderLines = 2000;
// Header labels sit in columns 60 to 79.
constexpr std::size_t kLabelColumn = 60;

// ---- text primitives ----------------------------------------------------------
std::string_view TrimField(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// Columns [pos, pos + len) of a line, cut at its end: never reads past it.
std::string_view Columns(std::string_view line, std::size_t pos, std::size_t len) {
  if (pos >= line.size()) {
    return {};
  }
  return line.substr(pos, len);
}

enum class Parsed { Ok, Blank, Bad };

// A Fortran real (E or D exponent, optional sign, optional leading digits).
Parsed ParseReal(std::string_view field, double& out) {
  field = TrimField(field);
  if (field.empty()) {
    return Parsed::Blank;
  }
  // Holds the field after the D-to-E replacement; fields of 40 or more characters are Bad rather
  // than cut.
  char buf[40];
  if (field.size() >= sizeof buf) {
    return Parsed::Bad;
  }
  if (field.front() == '+') {  // from_chars takes no leading '+'
    field.remove_prefix(1);
    // Refuses a lone '+' and '+-'.
    if (field.empty() || field.front() == '-') {
      return Parsed::Bad;
    }
  }
  std::size_t n = 0;
  for (const char c : field) {
    // E.g. '-.123456789012D+03' becomes '-.123456789012E+03', which from_chars reads in general
    // format although the leading digit is missing.
    buf[n++] = (c == 'D' || c == 'd') ? 'E' : c;
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(buf, buf + n, value, std::chars_format::general);
  // Trailing characters, values out of range and inf or nan text are Bad rather than a partial
  // value.
  if (ec != std::errc() || end != buf + n || !std::isfinite(value)) {
    return Parsed::Bad;
  }
  // out is written only on Ok, so a caller's default survives a blank field.
  out = value;
  return Parsed::Ok;
}

// Same Blank and Bad rules as ParseReal, for integers.
Parsed ParseInteger(std::string_view field, int& out) {
  field = TrimField(field);
  if (field.empty()) {
    return Parsed::Blank;
  }
  if (field.front() == '+') {
    field.remove_prefix(1);
    if (field.empty() || field.front() == '-') {
      return Parsed::Bad;
    }
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) {
    return Parsed::Bad;
  }
  out = value;
  return Parsed::Ok;
}

// "yyyy mm dd hh mm ss..." from `column` on: the year in 4 columns, the
// month, day, hour and minute in 2 after a blank each, then the seconds in
// the `secondsWidth` columns that follow the minute.
bool ParseDateTime(std::string_view line, std::size_t column, std::size_t secondsWidth, DateTime& out) {
  // Offsets assume one blank between fields: from column 2, the year is at 2..5, month 7..8, day
  // 10..11, hour 13..14, minute 16..17 and the seconds from 18.
  const bool fields = ParseInteger(Columns(line, column, 4), out.year) == Parsed::Ok &&
                      ParseInteger(Columns(line, column + 5, 2), out.month) == Parsed::Ok &&
                      ParseInteger(Columns(line, column + 8, 2), out.day) == Parsed::Ok &&
                      ParseInteger(Columns(line, column + 11, 2), out.hour) == Parsed::Ok &&
                      ParseInteger(Columns(line, column + 14, 2), out.minute) == Parsed::Ok &&
                      ParseReal(Columns(line, column + 16, secondsWidth), out.second) == Parsed::Ok;
  // Also needs a date the service calendar accepts, and refuses second 60, which IsValidCalendar
  // alone lets through.
  return fields && IsValidCalendar(out) && out.second < 60.0;
}

// ---- line source ---------------------------------------------------------------
// Hands out the lines of the text one by one (CR LF or LF), refusing overlong
// ones, and keeps the 1-based number of the last line handed out.
class LineSource {
 public:
  explicit LineSource(std::string_view text) : text_(text) {}

  // false at the end of the text or on an overlong line (see Overlong()).
  bool Next(std::string_view& line) {
    // Past the end there are no more lines; a text ending in LF yields no empty last line.
    if (pos_ >= text_.size()) {
      return false;
    }
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) {
      end = text_.size();
    }
    line = text_.substr(pos_, end - pos_);
    // Drops the CR of a CR LF ending.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    pos_ = end + 1;
    ++number_;
    // The overlong line has already advanced pos_ and number_, so Number() names it in the
    // message.
    if (line.size() > kMaxLineLength) {
      overlong_ = true;
      return false;
    }
    return true;
  }

  std::size_t Number() const { return number_; }
  bool Overlong() const { return overlong_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t number_ = 0;
  bool overlong_ = false;
};

RinexResult Fail(std::size_t line, std::string message) { return RinexResult{false, line, std::move(message), {}}; }

// Why a LineSource stopped inside `what`: an overlong line or the end of the text.
RinexResult EndOfText(const LineSource& src, std::string_view what) {
  if (src.Overlong()) {
    return Fail(src.Number(), "line longer than " + std::to_string(kMaxLineLength) + " characters");
  }
  return Fail(src.Number(), "file ends inside " + std::string(what));
}

// Blank when the line is shorter than 60 columns.
std::string_view Label(std::string_view line) { return TrimField(Columns(line, kLabelColumn, 20)); }

// Reads ids such as 'G05' or 'R 5', where a blank tens digit counts as 0; a blank system column is
// refused, but any system letter passes.
bool ParseSatellite(std::string_view field, char& system, int& number) {
  if (field.size() < 3 || field[0] == ' ') {
    return false;
  }
  system = field[0];
  const char tens = field[1] == ' ' ? '0' : field[1];
  const char ones = field[2];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') {
    return false;
  }
  number = (tens - '0') * 10 + (ones - '0');
  return true;
}

// Zero-padded, e.g. 'R' and 5 give "R05".
std::string SatName(char system, int number) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02d", system, number);
  return buf;
}

// Only GPS and GLONASS are kept; satellites of other systems are parsed and then dropped.
bool KeptSystem(char system, GnssSystem& out) {
  if (system == 'G') {
    out = GnssSystem::Gps;
    return true;
  }
  if (system == 'R') {
    out = GnssSystem::Glonass;
    return true;
  }
  return false;
}

// Reads and checks the "RINEX VERSION / TYPE" line.
RinexResult ReadVersionLine(LineSource& src, char wantedType, double& version) {
  std::string_view line;
  if (!src.Next(line)) {
    return EndOfText(src, "the header");
  }
  if (Label(line) != "RINEX VERSION / TYPE") {
    return Fail(src.Number(), "not a RINEX file: first line is not RINEX VERSION / TYPE");
  }
  // Only versions from 3.0 up to but excluding 4.0 are read, e.g. 3.05 passes while 2.11 and 4.00
  // fail.
  if (ParseReal(Columns(line, 0, 9), version) != Parsed::Ok || version < 3.0 || version >= 4.0) {
    return Fail(src.Number(), "unsupported RINEX version '" + std::string(TrimField(Columns(line, 0, 9))) +
                                  "' (3.xx expected)");
  }
  // The file type letter sits in column 20 and must match exactly.
  if (Columns(line, 20, 1) != std::string_view(&wantedType, 1)) {
    return Fail(src.Number(), std::string("wrong file type '") + std::string(Columns(line, 20, 1)) +
                                  "' (expected '" + wantedType + "')");
  }
  return {};
}

// ---- observation header ------------------------------------------------------------
struct TypeSlot {
  // Band index into SatelliteObservations::band, or -1 for a code the scenario drops.
  int band = -1;  // -1: not kept
  // The SignalObservation flag of the kind (code, phase, Doppler, strength).
  uint8_t kind = 0;
};

struct SystemTypes {
  int count = 0;  // 0: system not declared
  std::array<TypeSlot, kMaxRinexObsTypes> slot{};
};

// The observation codes kept per system: code, phase, Doppler, strength of L1, then L2.
struct KeptCodes {
  char system;
  const char* codes[2][4];
};
// Each row lists code, phase, Doppler and strength for L1 and then L2.
constexpr KeptCodes kKeptCodes[] = {
    {'G', {{"C1C", "L1C", "D1C", "S1C"}, {"C2W", "L2W", "D2W", "S2W"}}},
    {'R', {{"C1C", "L1C", "D1C", "S1C"}, {"C2C", "L2C", "D2C", "S2C"}}},
};
// In the same kind order as the columns of kKeptCodes.
constexpr uint8_t kKindFlags[4] = {SignalObservation::kHasCode, SignalObservation::kHasPhase,
                                   SignalObservation::kHasDoppler, SignalObservation::kHasSnr};

// Codes not kept for the system, and every code of a system absent from the table, get band -1 and
// are skipped when data are read.
TypeSlot SlotOf(char system, std::string_view code) {
  for (const KeptCodes& k : kKeptCodes) {
    if (k.system != system) {
      continue;
    }
    for (int band = 0; band < kBandCount; ++band) {
      for (int kind = 0; kind < 4; ++kind) {
        if (code == k.codes[band][kind]) {
          return {band, kKindFlags[kind]};
        }
      }
    }
  }
  return {};
}

// Index into ObsHeader::types; the seven letters fix that array's size.
int SystemIndex(char system) {
  const std::size_t i = std::string_view("GRSECJI").find(system);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

struct ObsHeader {
  std::array<SystemTypes, 7> types{};  // by SystemIndex
};

RinexResult ReadObsTypes(LineSource& src, std::string_view line, ObsHeader& header) {
  const char system = line.empty() ? ' ' : line[0];
  const int index = SystemIndex(system);
  if (index < 0) {
    return Fail(src.Number(), "unknown satellite system '" + std::string(1, system) + "' in SYS / # / OBS TYPES");
  }
  SystemTypes& types = header.types[static_cast<std::size_t>(index)];
  int count = 0;
  // The count sits in columns 3 to 5 and must fit the slot array.
  if (ParseInteger(Columns(line, 3, 3), count) != Parsed::Ok || count < 1 || count > kMaxRinexObsTypes) {
    return Fail(src.Number(), "bad observation type count in SYS / # / OBS TYPES (1.." +
                                  std::to_string(kMaxRinexObsTypes) + ")");
  }
  // A second list for the same system is refused rather than merged.
  if (types.count != 0) {
    return Fail(src.Number(), "observation types of '" + std::string(1, system) + "' given twice");
  }
  for (int i = 0; i < count; ++i) {
    // Thirteen codes a line, the j-th of a line at columns 7 + 4j, e.g. the 14th code is the first
    // on the second line.
    const int column = i % 13;
    if (i > 0 && column == 0) {  // continuation line
      if (!src.Next(line)) {
        return EndOfText(src, "the observation types");
      }
      // A continuation line must carry the same label and a blank system column.
      if (Label(line) != "SYS / # / OBS TYPES" || Columns(line, 0, 1) != " ") {
        return Fail(src.Number(), "observation type list ends early");
      }
    }
    const std::string_view code = TrimField(Columns(line, 7 + 4 * static_cast<std::size_t>(column), 3));
    if (code.size() != 3) {
      return Fail(src.Number(), "observation type list ends early");
    }
    types.slot[static_cast<std::size_t>(i)] = SlotOf(system, code);
  }
  // The count is set only after every code was read.
  types.count = count;
  return {};
}

RinexResult ReadGlonassSlots(LineSource& src, std::string_view line, RinexObservationFile& out) {
  int count = 0;
  // Zero entries are allowed and read nothing.
  if (ParseInteger(Columns(line, 0, 3), count) != Parsed::Ok || count < 0 || count > 99) {
    return Fail(src.Number(), "bad count in GLONASS SLOT / FRQ #");
  }
  for (int i = 0; i < count; ++i) {
    const int column = i % 8;
    if (i > 0 && column == 0) {
      if (!src.Next(line)) {
        return EndOfText(src, "the GLONASS slot list");
      }
      if (Label(line) != "GLONASS SLOT / FRQ #") {
        return Fail(src.Number(), "GLONASS slot list ends early");
      }
    }
    // Eight entries a line, each 7 columns wide from column 4: the id in 3 columns, then the
    // channel in 2 after a blank, e.g. the second entry has its id at 11..13 and channel at
    // 15..16.
    const std::size_t at = 4 + 7 * static_cast<std::size_t>(column);
    char system = 0;
    int slot = 0;
    int channel = 0;
    if (!ParseSatellite(Columns(line, at, 3), system, slot) || system != 'R' || slot < 1 ||
        slot > kMaxSatNumber || ParseInteger(Columns(line, at + 4, 2), channel) != Parsed::Ok || channel < -7 ||
        channel > 13) {
      return Fail(src.Number(), "bad entry in GLONASS SLOT / FRQ #");
    }
    // A slot listed twice keeps the later channel.
    out.glonassChannel[static_cast<std::size_t>(slot)] = channel;
  }
  return {};
}

RinexResult ReadObsHeader(LineSource& src, RinexObservationFile& out, ObsHeader& header) {
  if (RinexResult r = ReadVersionLine(src, 'O', out.version); !r.ok) {
    return r;
  }
  std::string_view line;
  while (src.Next(line)) {
    if (src.Number() > kMaxHeaderLines) {
      return Fail(src.Number(), "header longer than " + std::to_string(kMaxHeaderLines) + " lines");
    }
    const std::string_view label = Label(line);
    RinexResult r;
    if (label == "END OF HEADER") {
      // Labels not handled here are skipped.
      return r;
    } else if (label == "SYS / # / OBS TYPES") {
      r = ReadObsTypes(src, line, header);
    } else if (label == "GLONASS SLOT / FRQ #") {
      r = ReadGlonassSlots(src, line, out);
    } else if (label == "APPROX POSITION XYZ") {
      for (std::size_t i = 0; i < 3; ++i) {
        if (ParseReal(Columns(line, 14 * i, 14), out.approxPosition[i]) != Parsed::Ok) {
          return Fail(src.Number(), "bad APPROX POSITION XYZ");
        }
      }
      out.hasApproxPosition = true;
    } else if (label == "INTERVAL") {
      if (ParseReal(Columns(line, 0, 10), out.interval) != Parsed::Ok || out.interval < 0.0) {
        return Fail(src.Number(), "bad INTERVAL");
      }
    } else if (label == "LEAP SECONDS") {
      if (ParseInteger(Columns(line, 0, 6), out.leapSeconds) != Parsed::Ok || out.leapSeconds < 0 ||
          out.leapSeconds > 100) {
        return Fail(src.Number(), "bad LEAP SECONDS");
      }
    } else if (label == "TIME OF FIRST OBS") {
      // The time system sits in columns 48 to 50; a blank one is taken as GPS.
      const std::string_view system = TrimField(Columns(line, 48, 3));
      if (!system.empty() && system != "GPS") {
        return Fail(src.Number(), "time system '" + std::string(system) + "' not supported (GPS expected)");
      }
    }
    if (!r.ok) {
      return r;
    }
  }
  // The text ended, or a line ran too long, before END OF HEADER.
  return EndOfText(src, "the header");
}

// ---- observation epochs --------------------------------------------------------------
RinexResult ReadEpochTime(const LineSource& src, std::string_view line, GpsTime& time, int& flag, int& count) {
  DateTime c;
  if (!ParseDateTime(line, 2, 11, c)) {
    return Fail(src.Number(), "bad epoch date or time");
  }
  // The flag is the single column 31 and the count follows in columns 32 to 34.
  if (ParseInteger(Columns(line, 31, 1), flag) != Parsed::Ok || flag < 0 || flag > 6) {
    return Fail(src.Number(), "bad epoch flag");
  }
  if (ParseInteger(Columns(line, 32, 3), count) != Parsed::Ok || count < 0) {
    return Fail(src.Number(), "bad satellite count in the epoch record");
  }
  // Converted without leap seconds, so epoch times are read as GPS time.
  time = CalendarToGps(c);
  return {};
}

RinexResult ReadSatelliteLine(const LineSource& src, std::string_view line, const ObsHeader& header,
                              ObservationEpoch& epoch) {
  char system = 0;
  int number = 0;
  // A '>' here means the next epoch began before the count was reached.
  if (!line.empty() && line[0] == '>') {
    return Fail(src.Number(), "epoch ends after fewer satellites than its count");
  }
  if (!ParseSatellite(Columns(line, 0, 3), system, number)) {
    return Fail(src.Number(), "bad satellite identifier '" + std::string(Columns(line, 0, 3)) + "'");
  }
  const int index = SystemIndex(system);
  if (index < 0 || header.types[static_cast<std::size_t>(index)].count == 0) {
    return Fail(src.Number(), "satellite " + SatName(system, number) + " of a system without observation types");
  }
  const SystemTypes& types = header.types[static_cast<std::size_t>(index)];
  // With 4 types the data end at column 3 + 16 * 4 = 67; anything but blanks past that is an
  // error.
  const std::size_t end = 3 + 16 * static_cast<std::size_t>(types.count);
  if (line.size() > end && !TrimField(line.substr(end)).empty()) {
    return Fail(src.Number(), "more observations than the header declares for " + SatName(system, number));
  }
  GnssSystem kept{};
  const bool keep = KeptSystem(system, kept);
  // Satellite numbers are range-checked only for kept systems.
  if (keep && (number < 1 || number > kMaxSatNumber)) {
    return Fail(src.Number(), "satellite number out of range: " + SatName(system, number));
  }
  SatelliteObservations sat;
  sat.sat = {kept, static_cast<uint8_t>(number)};
  for (int i = 0; i < types.count; ++i) {
    // Each field holds the value in 14 columns, then the loss-of-lock and strength digits.
    const std::string_view field = Columns(line, 3 + 16 * static_cast<std::size_t>(i), 16);
    double value = 0.0;
    const Parsed parsed = ParseReal(Columns(field, 0, 14), value);
    int lli = 0;
    int ssi = 0;
    // A blank value or blank flags are accepted; malformed text fails for every type, kept or not.
    if (parsed == Parsed::Bad || ParseInteger(Columns(field, 14, 1), lli) == Parsed::Bad ||
        ParseInteger(Columns(field, 15, 1), ssi) == Parsed::Bad || lli < 0 || ssi < 0) {
      return Fail(src.Number(), "bad observation " + std::to_string(i + 1) + " of " + SatName(system, number));
    }
    const TypeSlot slot = types.slot[static_cast<std::size_t>(i)];
    // Zero values count as absent and set no flag.
    if (!keep || slot.band < 0 || parsed != Parsed::Ok || value == 0.0) {
      continue;
    }
    SignalObservation& signal = sat.band[static_cast<std::size_t>(slot.band)];
    signal.flags |= slot.kind;
    switch (slot.kind) {
      case SignalObservation::kHasCode: signal.pseudorange = value; break;
      case SignalObservation::kHasPhase:
        signal.phase = value;
        // Bit 0 of the loss-of-lock digit marks a phase cycle slip; other kinds ignore it.
        if ((lli & 1) != 0) {
          signal.flags |= SignalObservation::kLossOfLock;
        }
        break;
      case SignalObservation::kHasDoppler: signal.doppler = value; break;
      default: signal.snr = value; break;
    }
  }
  // Dropped only after its fields were checked.
  if (!keep) {
    return {};
  }
  for (const SatelliteObservations& other : epoch.satellites) {
    if (other.sat == sat.sat) {
      return Fail(src.Number(), "satellite " + SatName(system, number) + " twice in one epoch");
    }
  }
  epoch.satellites.push_back(sat);
  return {};
}

// ---- navigation records ------------------------------------------------------------------
// Lines of one navigation record by system (RINEX 3.02).
int RecordLines(char system) {
  switch (system) {
    case 'R':
    case 'S': return 4;
    case 'G':
    case 'E':
    case 'C':
    case 'J':
    case 'I': return 8;
    default: return 0;
  }
}

struct NavRecord {
  char system = 0;
  int number = 0;
  DateTime epoch;
  // 31 slots: 3 after the epoch on the first line, plus 4 on each of up to 7 more; GLONASS fills 3
  // + 3 * 4 = 15.
  std::array<double, 31> value{};  // line 0: 3 values, then 4 a line
};

RinexResult ReadNavRecord(LineSource& src, std::string_view line, NavRecord& rec) {
  if (!ParseSatellite(Columns(line, 0, 3), rec.system, rec.number)) {
    return Fail(src.Number(), "bad satellite identifier '" + std::string(Columns(line, 0, 3)) + "'");
  }
  const int lines = RecordLines(rec.system);
  if (lines == 0) {
    return Fail(src.Number(), "unknown satellite system '" + std::string(1, rec.system) + "'");
  }
  const std::string name = SatName(rec.system, rec.number);
  // The epoch starts at column 4, with 3 columns for whole seconds.
  if (!ParseDateTime(line, 4, 3, rec.epoch)) {
    return Fail(src.Number(), "bad epoch of " + name);
  }
  std::size_t n = 0;
  for (int l = 0; l < lines; ++l) {
    if (l > 0 && !src.Next(line)) {
      return EndOfText(src, "the record of " + name);
    }
    // Continuation lines must start with four blanks, which also catches the next record starting
    // too soon.
    if (l > 0 && TrimField(Columns(line, 0, 4)) != "") {
      return Fail(src.Number(), "record of " + name + " ends early");
    }
    // Values are 19 columns wide from column 4; on the first line the first slot holds the epoch
    // and is skipped.
    const std::size_t first = l == 0 ? 1 : 0;
    for (std::size_t k = first; k < 4; ++k) {
      double v = 0.0;
      // A blank value is stored as 0.
      if (ParseReal(Columns(line, 4 + 19 * k, 19), v) == Parsed::Bad) {
        return Fail(src.Number(), "bad value " + std::to_string(k + 1) + " in the record of " + name);
      }
      rec.value[n++] = v;
    }
  }
  return {};
}

RinexResult ToGps(const LineSource& src, const NavRecord& rec, GpsEphemeris& eph) {
  const auto& v = rec.value;
  if (rec.number < 1 || rec.number > kMaxSatNumber) {
    return Fail(src.Number(), "satellite number out of range: " + SatName('G', rec.number));
  }
  eph.prn = static_cast<uint8_t>(rec.number);
  eph.toc = CalendarToGps(rec.epoch);
  eph.af0 = v[0], eph.af1 = v[1], eph.af2 = v[2];
  eph.iode = v[3], eph.crs = v[4], eph.deltaN = v[5], eph.m0 = v[6];
  eph.cuc = v[7], eph.e = v[8], eph.cus = v[9], eph.sqrtA = v[10];
  eph.toe = v[11], eph.cic = v[12], eph.omega0 = v[13], eph.cis = v[14];
  eph.i0 = v[15], eph.crc = v[16], eph.omega = v[17], eph.omegaDot = v[18];
  eph.idot = v[19], eph.codesOnL2 = v[20], eph.l2pDataFlag = v[22];
  eph.accuracy = v[23], eph.health = v[24], eph.tgd = v[25], eph.iodc = v[26];
  eph.transmissionTime = v[27], eph.fitInterval = v[28];
  // v[21] is the week; it is range-checked before the cast so the int32_t cannot overflow.
  if (!(eph.sqrtA > 1000.0 && eph.sqrtA < 10000.0) || !(eph.e >= 0.0 && eph.e < 0.9) || eph.toe < 0.0 ||
      eph.toe >= kSecondsPerWeek || v[21] < 0.0 || v[21] > 10000.0) {
    return Fail(src.Number(), "implausible orbit in the record of " + SatName('G', rec.number));
  }
  eph.week = static_cast<int32_t>(v[21]);
  return {};
}

RinexResult ToGlonass(const LineSource& src, const NavRecord& rec, int leapSeconds, GlonassEphemeris& eph) {
  const auto& v = rec.value;
  if (rec.number < 1 || rec.number > kMaxSatNumber) {
    return Fail(src.Number(), "satellite number out of range: " + SatName('R', rec.number));
  }
  eph.slot = static_cast<uint8_t>(rec.number);
  // The record epoch is taken as UTC; a non-negative leapSeconds from the header is used, a
  // negative one selects the table, and toe becomes GPS time.
  const GpsTime utc = CalendarToGps(rec.epoch);
  eph.leapSeconds = leapSeconds >= 0 ? leapSeconds : LeapSecondsAt(utc);
  eph.toe = utc.Plus(eph.leapSeconds);
  eph.minusTauN = v[0], eph.gammaN = v[1], eph.frameTime = v[2];
  for (std::size_t i = 0; i < 3; ++i) {
    // Kilometres to metres; values are interleaved per axis, position, velocity and acceleration
    // at 3..5 for x, 7..9 for y and 11..13 for z.
    eph.position[i] = v[3 + 4 * i] * 1e3;
    eph.velocity[i] = v[4 + 4 * i] * 1e3;
    eph.acceleration[i] = v[5 + 4 * i] * 1e3;
  }
  eph.health = v[6];
  eph.ageDays = v[14];
  const double k = v[10];
  const double radius = Norm(eph.position);
  // The frequency number must be an integer in -7..13 and the radius between 20000 and 30000 km.
  if (k != std::floor(k) || k < -7.0 || k > 13.0 || radius < 2.0e7 || radius > 3.0e7) {
    return Fail(src.Number(), "implausible state or frequency number in the record of " +
                                  SatName('R', rec.number));
  }
  eph.frequencyNumber = static_cast<int>(k);
  return {};
}

}  // namespace

std::string RinexResult::Describe() const {
  if (ok) {
    return "ok";
  }
  std::string where = source;
  if (line > 0) {
    where += (where.empty() ? "line " : ", line ") + std::to_string(line);
  }
  return where.empty() ? message : where + ": " + message;
}

RinexResult ReadRinexObservations(std::string_view text, RinexObservationFile& out) {
  // out is reset first; after a failure it keeps what was read up to that point.
  out = RinexObservationFile{};
  out.glonassChannel.fill(kUnknownGlonassChannel);
  // The size cap is checked before any line is read.
  if (text.size() > kMaxRinexBytes) {
    return Fail(0, "file larger than " + std::to_string(kMaxRinexBytes) + " bytes");
  }
  LineSource src(text);
  ObsHeader header;
  if (RinexResult r = ReadObsHeader(src, out, header); !r.ok) {
    return r;
  }
  std::string_view line;
  while (src.Next(line)) {
    if (TrimField(line).empty()) {
      continue;
    }
    if (line[0] != '>') {
      return Fail(src.Number(), "epoch record expected (line starting with '>')");
    }
    ObservationEpoch epoch;
    int count = 0;
    if (RinexResult r = ReadEpochTime(src, line, epoch.time, epoch.flag, count); !r.ok) {
      return r;
    }
    if (epoch.flag >= 2) {  // event: `count` special records follow
      for (int i = 0; i < count; ++i) {
        if (!src.Next(line)) {
          return EndOfText(src, "an event record");
        }
      }
      continue;
    }
    if (count > kMaxRinexEpochSatellites) {
      return Fail(src.Number(), "epoch with " + std::to_string(count) + " satellites (at most " +
                                    std::to_string(kMaxRinexEpochSatellites) + ")");
    }
    // Epoch times must increase strictly.
    if (!out.epochs.empty() && epoch.time.Minus(out.epochs.back().time) <= 0.0) {
      return Fail(src.Number(), "epoch time does not advance");
    }
    if (out.epochs.size() >= kMaxRinexEpochs) {
      return Fail(src.Number(), "more than " + std::to_string(kMaxRinexEpochs) + " epochs");
    }
    for (int i = 0; i < count; ++i) {
      if (!src.Next(line)) {
        return EndOfText(src, "an epoch");
      }
      if (RinexResult r = ReadSatelliteLine(src, line, header, epoch); !r.ok) {
        return r;
      }
    }
    out.epochs.push_back(std::move(epoch));
  }
  // Next stops both at the end and on an overlong line; only the latter is an error here.
  if (src.Overlong()) {
    return EndOfText(src, "the data");
  }
  return {};
}

RinexResult ReadRinexNavigation(std::string_view text, RinexNavigationFile& out) {
  out = RinexNavigationFile{};
  if (text.size() > kMaxRinexBytes) {
    return Fail(0, "file larger than " + std::to_string(kMaxRinexBytes) + " bytes");
  }
  LineSource src(text);
  if (RinexResult r = ReadVersionLine(src, 'N', out.version); !r.ok) {
    return r;
  }
  std::string_view line;
  bool inHeader = true;
  // Only LEAP SECONDS is read from the header; other labels are skipped.
  while (inHeader) {
    if (!src.Next(line)) {
      return EndOfText(src, "the header");
    }
    if (src.Number() > kMaxHeaderLines) {
      return Fail(src.Number(), "header longer than " + std::to_string(kMaxHeaderLines) + " lines");
    }
    const std::string_view label = Label(line);
    if (label == "END OF HEADER") {
      inHeader = false;
    } else if (label == "LEAP SECONDS") {
      if (ParseInteger(Columns(line, 0, 6), out.leapSeconds) != Parsed::Ok || out.leapSeconds < 0 ||
          out.leapSeconds > 100) {
        return Fail(src.Number(), "bad LEAP SECONDS");
      }
    }
  }
  while (src.Next(line)) {
    if (TrimField(line).empty()) {
      continue;
    }
    // The cap is checked before each record, so at most kMaxRinexEphemerides are kept.
    if (out.gps.size() + out.glonass.size() >= kMaxRinexEphemerides) {
      return Fail(src.Number(), "more than " + std::to_string(kMaxRinexEphemerides) + " ephemerides");
    }
    NavRecord rec;
    if (RinexResult r = ReadNavRecord(src, line, rec); !r.ok) {
      return r;
    }
    // Records of other systems are parsed and dropped; r stays ok for them.
    RinexResult r;
    if (rec.system == 'G') {
      GpsEphemeris eph;
      r = ToGps(src, rec, eph);
      if (r.ok) {
        out.gps.push_back(eph);
      }
    } else if (rec.system == 'R') {
      GlonassEphemeris eph;
      r = ToGlonass(src, rec, out.leapSeconds, eph);
      if (r.ok) {
        out.glonass.push_back(eph);
      }
    }
    if (!r.ok) {
      return r;
    }
  }
  if (src.Overlong()) {
    return EndOfText(src, "the data");
  }
  return {};
}

RinexResult LoadTextFile(const std::string& path, std::string& out, std::size_t maxBytes) {
  out.clear();
  // Binary mode keeps CR bytes, which LineSource strips itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail(0, "cannot open " + path);
  }
  char buf[65536];
  // Reads in 64 KiB chunks; the last short read sets eof, but gcount still reports its bytes,
  // which are appended.
  while (in) {
    in.read(buf, sizeof buf);
    const auto got = static_cast<std::size_t>(in.gcount());
    // Checked before appending, so out never holds more than maxBytes.
    if (out.size() + got > maxBytes) {
      out.clear();
      return Fail(0, path + " is larger than " + std::to_string(maxBytes) + " bytes");
    }
    out.append(buf, got);
  }
  // bad() separates a read error from the normal end of file.
  if (in.bad()) {
    out.clear();
    return Fail(0, "cannot read " + path);
  }
  return {};
}

}  // namespace sim
