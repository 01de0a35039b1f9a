// The RTCM 3 codec against independent decoders on the real captures:
// gpsd's gpsdecode (JSON of 1004, 1005, 1012 and the frame lengths of 1019
// and 1020) and RTKLIB's convbin (RINEX navigation data from 1019 and 1020,
// RINEX observations from the MSM7 frames of GPS and GLONASS).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corrections/Crc24q.h"
#include "corrections/Rtcm3Codec.h"
#include "tests/corrections/Rtcm3TestFrames.h"
#include "tests/interop/InteropTools.h"
#include "tests/support/Files.h"
#include "tests/support/Skip.h"

namespace {

using rtcm3test::ClockAt;
using rtcm3test::Decode;
using rtcm3test::DecodeResult;
using rtcm3test::kLegacyCapture;
using rtcm3test::kLegacyCaptureDateMs;
using rtcm3test::kMsmCapture;
using rtcm3test::kMsmCaptureDateMs;
using rtcm3test::LoadFrames;
using rtcm3test::MessageNumber;
using interop::HaveTool;
using interop::ReadLines;
namespace fs = std::filesystem;

// Metres that light travels in one millisecond. MSM ranges are in milliseconds, so a rough range
// of 68 ms becomes 68 × 299792.458 = 20385887.144 m.
constexpr double kMetresPerMs = 299792.458;  // light-millisecond

// A temporary folder removed at the end of the test; paths in it as text.
class TempDir : public testsupport::TempFolder {
 public:
  TempDir() : TempFolder("rtcm3-interop") {}
  // Joins a file name to the folder and returns plain text, so that paths can be spliced straight
  // into shell command lines, as in dir / "nav.rnx".
  std::string operator/(const std::string& name) const { return (Path() / name).string(); }
};

// Returns the status from std::system. The tests compare it with 0, which holds only when the
// shell ran and the tool exited with 0.
int RunCommand(const std::string& command) { return std::system(command.c_str()); }

// ---------------------------------------------------------------------------
// A small JSON reader for gpsdecode's one-object lines.

struct Json {
  // Kind says which of the fields below holds the value. Null is the default, so a freshly made
  // Json, and the result of any failed lookup, reads as Null with number 0 and empty text.
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  double number = 0;
  bool boolean = false;
  std::string text;
  std::vector<Json> items;        // array elements, or object values
  std::vector<std::string> keys;  // object keys, one per value

  // Linear search over the keys, in which the first match wins when a key repeats. A missing key,
  // or a lookup on a non-object, returns a shared Null, so chains such as t["L1"]["ind"] never
  // throw and yield 0 or "".
  const Json& operator[](const std::string& key) const {
    static const Json kNull;
    for (size_t i = 0; i < keys.size() && i < items.size(); ++i) {
      if (keys[i] == key) return items[i];
    }
    return kNull;
  }
  // An index past the end returns the same shared Null as a missing key.
  const Json& operator[](size_t i) const {
    static const Json kNull;
    return i < items.size() ? items[i] : kNull;
  }
  // A key that is present with a JSON null value counts as absent here.
  bool Has(const std::string& key) const { return (*this)[key].kind != Kind::Null; }
};

// Recursive-descent reader over one line of text. It keeps only a reference to the text, so the
// string must outlive the reader; GpsdecodeObjects uses it within a single loop iteration.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : m_text(text) {}

  // Succeeds only when one whole value was read and nothing but whitespace follows it. On failure,
  // out may still hold whatever was read before the error.
  bool Parse(Json& out) {
    const bool ok = Value(out);
    Skip();
    return ok && m_pos == m_text.size();
  }

 private:
  void Skip() {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
  }
  // Skips whitespace, then consumes c only if c is the next character. Otherwise it leaves the
  // position after the skipped whitespace.
  bool Eat(char c) {
    Skip();
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
      ++m_pos;
      return true;
    }
    return false;
  }
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (m_pos < m_text.size() && m_text[m_pos] != '"') {
      if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size()) ++m_pos;
      out.push_back(m_text[m_pos++]);
    }
    return Eat('"');
  }
  // Dispatches on the first non-space character: an object, an array, a string, a literal, or
  // otherwise a number.
  bool Value(Json& out) {
    Skip();
    if (m_pos >= m_text.size()) return false;
    const char c = m_text[m_pos];
    if (c == '{') {
      ++m_pos;
      out.kind = Json::Kind::Object;
      if (Eat('}')) return true;
      do {
        std::string key;
        Json value;
        // Any failure inside a member aborts the whole object and is passed up to Parse, which
        // then reports failure.
        if (!String(key) || !Eat(':') || !Value(value)) return false;
        out.keys.push_back(std::move(key));
        out.items.push_back(std::move(value));
      } while (Eat(','));
      return Eat('}');
    }
    if (c == '[') {
      ++m_pos;
      out.kind = Json::Kind::Array;
      if (Eat(']')) return true;
      do {
        Json value;
        if (!Value(value)) return false;
        out.items.push_back(std::move(value));
      } while (Eat(','));
      return Eat(']');
    }
    if (c == '"') {
      out.kind = Json::Kind::String;
      return String(out.text);
    }
    // Literals are matched as prefixes, so "nullx" reads null and then fails Parse's end-of-text
    // check.
    for (const char* word : {"true", "false", "null"}) {
      if (m_text.compare(m_pos, std::strlen(word), word) == 0) {
        m_pos += std::strlen(word);
        out.kind = word[0] == 'n' ? Json::Kind::Null : Json::Kind::Bool;
        out.boolean = word[0] == 't';
        return true;
      }
    }
    // Anything else is read with std::stod on at most 40 characters. stod consumes the longest
    // numeric prefix and reports its length, so in "12.5,…" it uses 4 and stops at the comma. Text
    // that is not a number throws, which counts as failure.
    size_t used = 0;
    try {
      out.number = std::stod(m_text.substr(m_pos, 40), &used);
    } catch (...) {
      return false;
    }
    m_pos += used;
    out.kind = Json::Kind::Number;
    return true;
  }

  const std::string& m_text;
  size_t m_pos = 0;
};

// gpsdecode's JSON objects of a capture, one per frame.
std::vector<Json> GpsdecodeObjects(const TempDir& dir, const std::string& capture) {
  // The output file is reused on each call in the same folder and overwritten by the shell
  // redirection.
  const std::string out = dir / "gpsdecode.json";
  // The capture goes to gpsdecode on stdin and its stderr is discarded. A non-zero status is
  // recorded with EXPECT, so the lines written so far are still read.
  EXPECT_EQ(RunCommand("gpsdecode < '" + capture + "' > '" + out + "' 2>/dev/null"), 0);
  std::vector<Json> objects;
  for (const std::string& line : ReadLines(out)) {
    Json j;
    // A line that fails to parse is still pushed, so that the objects stay index-aligned with the
    // capture's frames.
    EXPECT_TRUE(JsonReader(line).Parse(j)) << line.substr(0, 200);
    objects.push_back(std::move(j));
  }
  return objects;
}

// ---------------------------------------------------------------------------
// gpsdecode: 1004, 1005, 1012 field by field, 1019 and 1020 by length.
//
// gpsd 3.22 reads the L2-L1 pseudorange difference (DF017 / DF047) as an
// unsigned field and may print the 7-bit lock-time indicators sign-extended
// to 8 bits; the comparison undoes both: a difference agrees when it is ours
// or ours + 2^14 x 0.02 m, and an indicator is taken modulo 128.

void CompareObservations(const Rtcm3LegacyObservations& ours, const Json& theirs, bool glonass) {
  // sync, smoothing and interval are compared through .text, so they must arrive as JSON strings.
  // A JSON boolean would leave text empty and compare as false.
  EXPECT_EQ(ours.stationId, theirs["station_id"].number);
  EXPECT_EQ(ours.epochTime, theirs["tow"].number);
  EXPECT_EQ(ours.synchronous != 0, theirs["sync"].text == "true");
  EXPECT_EQ(ours.smoothingIndicator != 0, theirs["smoothing"].text == "true");
  EXPECT_EQ(std::to_string(ours.smoothingInterval), theirs["interval"].text);
  const Json& sats = theirs["satellites"];
  // The satellites are compared in parallel by index. ASSERT returns from this function on a count
  // mismatch, which leaves the rest of the test running.
  ASSERT_EQ(sats.items.size(), ours.satelliteCount);
  for (size_t i = 0; i < sats.items.size(); ++i) {
    const Rtcm3LegacySatellite& s = ours.satellites[i];
    const Json& t = sats[i];
    SCOPED_TRACE("satellite " + std::to_string(s.satelliteId));
    EXPECT_EQ(s.satelliteId, t["ident"].number);
    if (glonass) {
      // gpsd's channel is passed through uint32_t to int32_t, so a value printed as unsigned
      // 32-bit wraps to the signed channel: 4294967289 gives -7.
      EXPECT_EQ(s.frequencyChannel, static_cast<int32_t>(static_cast<uint32_t>(t["channel"].number)));
    }
    const Json& l1 = t["L1"];
    EXPECT_EQ(s.l1CodeIndicator, l1["ind"].number);
    EXPECT_NEAR(s.l1Pseudorange, l1["prange"].number, 1e-6);
    EXPECT_NEAR(s.l1PhaseMinusPseudorange, l1["delta"].number, 1e-7);
    // The indicator is masked to 7 bits (a sign-extended 255 gives 255 & 0x7F = 127). It is then
    // passed through Rtcm3LockTimeSeconds, the same conversion our field was compared against.
    EXPECT_EQ(s.l1LockTime, Rtcm3LockTimeSeconds(static_cast<uint32_t>(l1["lockt"].number) & 0x7F));
    EXPECT_EQ(s.l1Ambiguity, l1["amb"].number);
    EXPECT_NEAR(static_cast<double>(s.l1Cnr), l1["CNR"].number, 1e-6);
    const Json& l2 = t["L2"];
    // When lock time, CNR and pseudorange are all zero, the whole L2 block is skipped, including
    // the code indicator.
    if (l2["lockt"].number == 0 && l2["CNR"].number == 0 && l2["prange"].number == 0) {
      continue;  // gpsd leaves out what it takes for a missing L2
    }
    EXPECT_EQ(s.l2CodeIndicator, l2["ind"].number);
    const double difference = l2["prange"].number - s.l2PseudorangeDifference;
    // A difference agrees either exactly or when gpsd's value is ours plus 16384 × 0.02 = 327.68
    // m, the unsigned-reading offset.
    EXPECT_TRUE(std::fabs(difference) < 1e-6 || std::fabs(difference - 16384 * 0.02) < 1e-6)
        << s.l2PseudorangeDifference << " vs " << l2["prange"].number;
    EXPECT_NEAR(s.l2PhaseMinusL1Pseudorange, l2["delta"].number, 1e-7);
    EXPECT_EQ(s.l2LockTime, Rtcm3LockTimeSeconds(static_cast<uint32_t>(l2["lockt"].number) & 0x7F));
    EXPECT_NEAR(static_cast<double>(s.l2Cnr), l2["CNR"].number, 1e-6);
  }
}

// Each capture's frames are paired with gpsdecode's objects in order. Each object's type is
// checked, and for message numbers 1001 to 1099 the frame length and, by type, the fields are
// compared too.
TEST(Rtcm3Interop, FieldsAgreeWithGpsdecode) {
  if (!HaveTool("gpsdecode")) OSTREL_SKIP_UNLESS_CI() << "gpsdecode is not installed (Debian package gpsd-clients)";
  TempDir dir;
  // Counts the compared frames per message number, so the final check proves that each expected
  // type actually occurred.
  std::map<uint32_t, int> compared;
  const std::pair<std::string, int64_t> captures[] = {{kLegacyCapture, kLegacyCaptureDateMs},
                                                       {kMsmCapture, kMsmCaptureDateMs}};
  for (const auto& [path, date] : captures) {
    const ClockAt clock(date);
    const auto frames = LoadFrames(path);
    const std::vector<Json> objects = GpsdecodeObjects(dir, path);
    // Pairing by index needs exactly one object per frame, so a count mismatch stops the test.
    ASSERT_EQ(objects.size(), frames.size()) << path;
    for (size_t i = 0; i < frames.size(); ++i) {
      const uint32_t number = MessageNumber(frames[i]);
      const Json& theirs = objects[i];
      // The type is checked before anything else, so a misalignment shows at its first frame
      // rather than as field mismatches.
      ASSERT_EQ(theirs["type"].number, number) << "frame " << i;
      // Numbers outside 1001 to 1099 are checked only for type and are not counted.
      if (number < 1001 || number > 1099) continue;
      Rtcm3Message record;
      const DecodeResult r = Decode(frames[i], record);
      // The decoder's consumed byte count must equal gpsd's length field. For 1019 and 1020 this
      // is the only check.
      ASSERT_EQ(r.bytes, theirs["length"].number) << "frame " << i << " (" << number << ")";
      SCOPED_TRACE("frame " + std::to_string(i) + " message " + std::to_string(number));
      switch (number) {
        case 1004:
        case 1012:
          CompareObservations(record.observations, theirs, number == 1012);
          break;
        case 1005: {
          const Rtcm3StationArp& a = record.arp;
          EXPECT_EQ(a.stationId, theirs["station_id"].number);
          // The coordinates must agree within 0.00005 m, half of a tenth of a millimetre.
          EXPECT_NEAR(a.x, theirs["x"].number, 0.00005);
          EXPECT_NEAR(a.y, theirs["y"].number, 0.00005);
          EXPECT_NEAR(a.z, theirs["z"].number, 0.00005);
          EXPECT_EQ(a.referenceStationIndicator != 0, theirs["refstation"].boolean);
          EXPECT_EQ(a.oscillatorIndicator != 0, theirs["sro"].boolean);
          // Our list is built in the order GPS, GLONASS, GALILEO, so vector equality also requires
          // gpsd to list the systems in that order.
          std::vector<std::string> systems;
          for (const Json& s : theirs["system"].items) systems.push_back(s.text);
          std::vector<std::string> ours;
          if (a.gpsIndicator) ours.push_back("GPS");
          if (a.glonassIndicator) ours.push_back("GLONASS");
          if (a.galileoIndicator) ours.push_back("GALILEO");
          EXPECT_EQ(ours, systems);
          break;
        }
        default:
          break;  // 1019, 1020 and the others: the length above
      }
      ++compared[number];
    }
  }
  // compared[number] inserts 0 for an unseen type, so each of the five types must appear in at
  // least one of the two captures.
  for (uint32_t number : {1004u, 1005u, 1012u, 1019u, 1020u}) EXPECT_GT(compared[number], 0) << number;
}

// ---------------------------------------------------------------------------
// convbin: RINEX navigation data from 1019 and 1020.

constexpr double kSemicircle = 3.1415926535898;  // RTKLIB's semicircle-to-radian factor

// Reads a 19-character field and turns the Fortran D exponent into E, so "1.234D-05" reads as
// 1.234e-05. A column past the end, or text that cannot be parsed, gives 0.0.
double RinexNumber(const std::string& line, size_t column) {
  if (column >= line.size()) return 0.0;
  std::string field = line.substr(column, 19);
  for (char& c : field) {
    if (c == 'D' || c == 'd') c = 'E';
  }
  try {
    return std::stod(field);
  } catch (...) {
    return 0.0;
  }
}

struct NavRecord {
  char system = 0;
  int prn = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::vector<double> values;  // in RINEX order, the epoch line's three first
};

// Skips the header, then treats every line that starts with G or R and is at least 23 characters
// long as the first line of a record.
std::vector<NavRecord> ReadRinexNav(const std::string& path) {
  const std::vector<std::string> lines = ReadLines(path);
  std::vector<NavRecord> records;
  size_t i = 0;
  while (i < lines.size() && lines[i].find("END OF HEADER") == std::string::npos) ++i;
  for (++i; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() < 23 || (line[0] != 'G' && line[0] != 'R')) continue;
    NavRecord r;
    r.system = line[0];
    // Columns 1 to 22 hold the PRN and the epoch, read as whitespace-separated integers, so the
    // seconds are truncated to whole seconds.
    std::istringstream head(line.substr(1, 22));
    head >> r.prn >> r.year >> r.month >> r.day >> r.hour >> r.minute >> r.second;
    // Three values on the epoch line, at columns 23, 42 and 61.
    for (size_t col = 23; col <= 61; col += 19) r.values.push_back(RinexNumber(line, col));
    // GPS records have 7 more lines and GLONASS records 3, each with four values at columns 4, 23,
    // 42 and 61. That gives 3 + 28 = 31 and 3 + 12 = 15 values, the counts the test asserts.
    const size_t more = r.system == 'G' ? 7 : 3;
    // A record cut short by the end of the file keeps fewer values, and the size assertions catch
    // it.
    for (size_t k = 0; k < more && i + 1 < lines.size(); ++k) {
      ++i;
      for (size_t col = 4; col <= 61; col += 19) r.values.push_back(RinexNumber(lines[i], col));
    }
    records.push_back(r);
  }
  return records;
}

// Days of the proleptic Gregorian calendar (any fixed origin).
int64_t DayNumber(int year, int month, int day) {
  // The year is counted from March, so that February's leap day falls at the end. m runs from 0
  // for March to 11 for January and February.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t m = month + (month <= 2 ? 9 : -3);
  // (153m + 2) / 5 gives the days before month m: 0 for March, (153 + 2) / 5 = 31 for April.
  return 365 * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + day;
}

// Seconds of the GPS week of a calendar date (GPS weeks start on Sunday 1980-01-06).
double SecondsOfWeek(int year, int month, int day, int hour, int minute, double second) {
  // Counts days since the GPS week origin, so days % 7 is the weekday counted from Sunday. For
  // 1980-01-13 at 01:00:00, that is 7 days, giving 0 × 86400 + 3600 = 3600 s.
  const int64_t days = DayNumber(year, month, day) - DayNumber(1980, 1, 6);
  return static_cast<double>(days % 7) * 86400 + hour * 3600 + minute * 60 + second;
}

void ExpectRelative(double ours, double theirs, const char* what) {
  // The tolerance is relative, 1e-11 of the reference, with a floor of 1e-24 so that a zero
  // reference still needs a near-exact match.
  EXPECT_NEAR(ours, theirs, std::max(1e-11 * std::fabs(theirs), 1e-24)) << what;
}
// Widens the float field to double and applies the same relative tolerance.
void ExpectRelative(float ours, double theirs, const char* what) {
  ExpectRelative(static_cast<double>(ours), theirs, what);
}

// For each capture, convbin writes a RINEX navigation file. Each GPS and GLONASS record in it must
// match an ephemeris decoded by our codec from the same capture, field by field.
TEST(Rtcm3Interop, EphemeridesAgreeWithConvbin) {
  if (!HaveTool("convbin")) OSTREL_SKIP_UNLESS_CI() << "convbin is not installed (Debian package rtklib)";
  TempDir dir;
  struct Capture {
    std::string path;
    int64_t date;
    const char* approximate;
    bool sameWeek;  // RTKLIB moves a week that lies weeks away from its observations
  };
  int gpsMatched = 0;
  int glonassMatched = 0;
  for (const Capture& c : {Capture{kLegacyCapture, kLegacyCaptureDateMs, "2009/11/27 00:00:00", false},
                           Capture{kMsmCapture, kMsmCaptureDateMs, "2012/10/14 00:00:00", true}}) {
    const ClockAt clock(c.date);
    // The navigation file path is reused for the second capture and overwritten by convbin.
    const std::string nav = dir / "nav.rnx";
    ASSERT_EQ(RunCommand("convbin -r rtcm3 -tr " + std::string(c.approximate) + " -n '" + nav + "' '" + c.path +
                  "' >/dev/null 2>&1"),
              0);
    std::vector<Rtcm3GpsEphemeris> gps;
    std::vector<Rtcm3GlonassEphemeris> glonass;
    for (const auto& frame : LoadFrames(c.path)) {
      Rtcm3Message record;
      // Frames that fail to decode (0 bytes) are skipped rather than failing the test.
      if (Decode(frame, record).bytes == 0) continue;
      if (record.messageNumber == 1019) gps.push_back(record.gpsEphemeris);
      if (record.messageNumber == 1020) glonass.push_back(record.glonassEphemeris);
    }
    for (const NavRecord& n : ReadRinexNav(nav)) {
      SCOPED_TRACE(std::string(1, n.system) + std::to_string(n.prn));
      const std::vector<double>& v = n.values;
      if (n.system == 'G') {
        ASSERT_EQ(v.size(), 31u);
        const auto ours = std::find_if(gps.begin(), gps.end(), [&](const Rtcm3GpsEphemeris& e) {
          // A satellite may broadcast several ephemerides, so the match is on PRN, IODE (v[3]) and
          // toe (v[11]).
          return e.satelliteId == n.prn && e.iode == v[3] && e.toe == v[11];
        });
        ASSERT_NE(ours, gps.end()) << "no decoded 1019 for this record";
        const Rtcm3GpsEphemeris& e = *ours;
        // toc must equal the epoch line's date and time turned into seconds of the GPS week,
        // exactly.
        EXPECT_EQ(e.toc, SecondsOfWeek(n.year, n.month, n.day, n.hour, n.minute, n.second));
        ExpectRelative(e.af0, v[0], "af0");
        ExpectRelative(e.af1, v[1], "af1");
        ExpectRelative(e.af2, v[2], "af2");
        ExpectRelative(e.crs, v[4], "Crs");
        // Our angular fields are compared after multiplying by kSemicircle, since RINEX holds
        // radians.
        ExpectRelative(static_cast<double>(e.deltaN) * kSemicircle, v[5], "delta n");
        ExpectRelative(e.m0 * kSemicircle, v[6], "M0");
        ExpectRelative(e.cuc, v[7], "Cuc");
        ExpectRelative(e.e, v[8], "e");
        ExpectRelative(e.cus, v[9], "Cus");
        ExpectRelative(e.sqrtA, v[10], "sqrt A");
        ExpectRelative(e.cic, v[12], "Cic");
        ExpectRelative(e.omega0 * kSemicircle, v[13], "OMEGA0");
        ExpectRelative(e.cis, v[14], "Cis");
        ExpectRelative(e.i0 * kSemicircle, v[15], "i0");
        ExpectRelative(e.crc, v[16], "Crc");
        ExpectRelative(e.omega * kSemicircle, v[17], "omega");
        ExpectRelative(e.omegaDot * kSemicircle, v[18], "OMEGA DOT");
        ExpectRelative(static_cast<double>(e.idot) * kSemicircle, v[19], "IDOT");
        EXPECT_EQ(e.codeOnL2, v[20]);
        // The week is compared only for the capture where convbin keeps the broadcast week.
        if (c.sameWeek) {
          EXPECT_EQ(e.week, v[21]);
        }
        EXPECT_EQ(e.l2PDataFlag, v[22]);
        EXPECT_EQ(e.health, v[24]);
        ExpectRelative(e.tgd, v[25], "TGD");
        EXPECT_EQ(e.iodc, v[26]);
        ++gpsMatched;
      } else {
        ASSERT_EQ(v.size(), 15u);
        // The epoch is tb in UTC (GLONASS time - 3 h).
        const int tocUtc = n.hour * 3600 + n.minute * 60 + n.second;
        const auto ours = std::find_if(glonass.begin(), glonass.end(), [&](const Rtcm3GlonassEphemeris& e) {
          // Maps tb to the UTC time of day. tb = 900 gives (900 + 86400 - 10800) % 86400 = 76500,
          // which is 21:15:00. Adding 86400 keeps the value non-negative.
          return e.satelliteId == n.prn && static_cast<int>(e.tb + 86400 - 10800) % 86400 == tocUtc;
        });
        ASSERT_NE(ours, glonass.end()) << "no decoded 1020 for this record";
        const Rtcm3GlonassEphemeris& e = *ours;
        // RINEX stores -tauN, so our tauN is negated before comparing.
        ExpectRelative(-e.tauN, v[0], "-tau n");
        ExpectRelative(e.gammaN, v[1], "gamma n");
        // Each orbit line holds position, velocity, acceleration and one further value, so axis a
        // uses v[3+4a] to v[5+4a]. The fourth values, v[6], v[10] and v[14], are checked below.
        for (int axis = 0; axis < 3; ++axis) {
          ExpectRelative(e.position[axis], v[3 + 4 * axis], "position");
          ExpectRelative(e.velocity[axis], v[4 + 4 * axis], "velocity");
          ExpectRelative(e.acceleration[axis], v[5 + 4 * axis], "acceleration");
        }
        EXPECT_EQ(e.bnMsb, v[6]);
        EXPECT_EQ(e.frequencyChannel, v[10]);
        EXPECT_EQ(e.en, v[14]);
        ++glonassMatched;
      }
    }
  }
  // Across both captures, at least one record of each system must have been matched.
  EXPECT_GT(gpsMatched, 0);
  EXPECT_GT(glonassMatched, 0);
}

// ---------------------------------------------------------------------------
// convbin: RINEX observations from the MSM7 frames.
//
// RTKLIB keeps the observations of an epoch until the MSM whose multiple-
// message bit is 0, and drops them when the next system's time differs (the
// capture's BeiDou time tags lie 14 s off). So each system goes to convbin
// in a capture of its own, with the multiple-message bit of every frame
// cleared and the CRC made anew.

std::vector<uint8_t> SingleSystemCapture(const std::vector<std::vector<uint8_t>>& frames, uint32_t number) {
  std::vector<uint8_t> out;
  // Each frame is copied by value, so clearing the bit and rewriting the CRC never touches the
  // caller's frames.
  for (std::vector<uint8_t> frame : frames) {
    if (MessageNumber(frame) != number) continue;
    // 24 + 12 + 12 + 30 = 78, so the bit lies in byte 9 under the mask 0x80 >> 6 = 0x02.
    constexpr size_t kMultipleMessageBit = 3 * 8 + 12 + 12 + 30;  // from the preamble
    frame[kMultipleMessageBit / 8] &= static_cast<uint8_t>(~(0x80u >> (kMultipleMessageBit % 8)));
    // The last three bytes are the CRC. It is recomputed over everything before them, so the
    // edited frame still passes the check.
    const size_t body = frame.size() - 3;
    const uint32_t crc = Crc24q(frame.data(), body);
    // The CRC is written most significant byte first.
    frame[body] = static_cast<uint8_t>(crc >> 16);
    frame[body + 1] = static_cast<uint8_t>(crc >> 8);
    frame[body + 2] = static_cast<uint8_t>(crc);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

struct ObsEpoch {
  double secondsOfWeek = 0;
  // A satellite or code that was not observed in an epoch has no entry, rather than a zero.
  std::map<int, std::map<std::string, double>> values;  // satellite -> observation code -> value
};

std::vector<ObsEpoch> ReadObsEpochs(const std::string& path, char system) {
  const std::vector<std::string> lines = ReadLines(path);
  std::vector<std::string> codes;
  size_t i = 0;
  bool ours = false;  // the last observation-type line was this system's
  // Collects codes only from this system's SYS / # / OBS TYPES lines and their continuations, in
  // order, so that codes[k] names the k-th observation field.
  for (; i < lines.size() && lines[i].find("END OF HEADER") == std::string::npos; ++i) {
    const std::string& line = lines[i];
    if (line.size() < 60 || line.find("SYS / # / OBS TYPES") == std::string::npos) continue;
    // A continuation line leaves ours unchanged, so its codes are kept or dropped along with the
    // line before it.
    if (line[0] != ' ') ours = line[0] == system;  // a continuation line starts blank
    if (!ours) continue;
    // Columns 0 to 5 hold the system letter and the code count. The codes start at column 6.
    std::istringstream fields(line.substr(6, 54));
    for (std::string code; fields >> code;) codes.push_back(code);
  }
  std::vector<ObsEpoch> epochs;
  for (++i; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    // An epoch line opens a new epoch, keyed by seconds of the GPS week.
    if (line[0] == '>') {
      int year, month, day, hour, minute;
      double second;
      std::istringstream(line.substr(1)) >> year >> month >> day >> hour >> minute >> second;
      epochs.push_back({SecondsOfWeek(year, month, day, hour, minute, second), {}});
      continue;
    }
    // Lines of other systems, and satellite lines before the first epoch, are ignored.
    if (line[0] != system || epochs.empty()) continue;
    const int prn = std::stoi(line.substr(1, 2));
    for (size_t k = 0; k < codes.size(); ++k) {
      // Each observation takes 16 columns starting at column 3. The first 14 hold the value and
      // the last 2 are ignored, so k = 2 reads columns 35 to 48.
      const size_t column = 3 + 16 * k;
      // A line that ends early stops the scan, so trailing missing observations are absent.
      if (column + 14 > line.size()) break;
      const std::string field = line.substr(column, 14);
      // A blank field means no observation and leaves no key.
      if (field.find_first_not_of(' ') == std::string::npos) continue;
      epochs.back().values[prn][codes[k]] = std::stod(field);
    }
  }
  return epochs;
}

// RINEX code (band and attribute) of an MSM signal ID.
std::string SignalCode(bool glonass, int signal) {
  static const std::map<int, std::string> kGps = {{2, "1C"},  {3, "1P"},  {4, "1W"},  {8, "2C"},  {9, "2P"},
                                                  {10, "2W"}, {15, "2S"}, {16, "2L"}, {17, "2X"}, {22, "5I"},
                                                  {23, "5Q"}, {24, "5X"}, {30, "1S"}, {31, "1L"}, {32, "1X"}};
  static const std::map<int, std::string> kGlonass = {{2, "1C"}, {3, "1P"}, {8, "2C"}, {9, "2P"}};
  const auto& table = glonass ? kGlonass : kGps;
  const auto it = table.find(signal);
  // A signal missing from the table gives "", and the caller skips that cell.
  return it == table.end() ? "" : it->second;
}

double Frequency(bool glonass, char band, int channel) {
  // GLONASS frequencies depend on the channel: band 1 is 1602 MHz + k × 0.5625 MHz, so k = -7
  // gives 1598.0625 MHz. Band 2 uses 1246 MHz and 0.4375 MHz. GPS ignores the channel, and any
  // band other than 1 or 2 gives 1176.45 MHz.
  if (glonass) return band == '1' ? 1602.0e6 + channel * 0.5625e6 : 1246.0e6 + channel * 0.4375e6;
  return band == '1' ? 1575.42e6 : band == '2' ? 1227.60e6 : 1176.45e6;
}

// For 1077 and 1087 in turn, convbin reads a capture holding only that message. Each decoded
// cell's pseudorange and carrier phase must then agree with convbin's value for the same epoch,
// satellite and RINEX code.
TEST(Rtcm3Interop, MsmRangesAndPhasesAgreeWithConvbin) {
  if (!HaveTool("convbin")) OSTREL_SKIP_UNLESS_CI() << "convbin is not installed (Debian package rtklib)";
  TempDir dir;
  const ClockAt clock(kMsmCaptureDateMs);
  const auto frames = LoadFrames(kMsmCapture);
  for (const uint32_t number : {1077u, 1087u}) {
    const bool glonass = number == 1087;
    SCOPED_TRACE(number);
    const std::string input = dir / (std::to_string(number) + ".rtcm3");
    const std::string obs = dir / (std::to_string(number) + ".obs");
    {
      // The inner scope closes the stream, so the file is flushed before convbin reads it.
      const std::vector<uint8_t> bytes = SingleSystemCapture(frames, number);
      std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(RunCommand("convbin -r rtcm3 -tr 2012/10/14 00:00:00 -o '" + obs + "' '" + input + "' >/dev/null 2>&1"), 0);
    const std::vector<ObsEpoch> epochs = ReadObsEpochs(obs, glonass ? 'R' : 'G');
    ASSERT_FALSE(epochs.empty());

    size_t ranges = 0;
    size_t phases = 0;
    for (const auto& frame : frames) {
      if (MessageNumber(frame) != number) continue;
      Rtcm3Message record;
      // Every frame of this number must decode, since its cells are compared below.
      ASSERT_NE(Decode(frame, record).bytes, 0u);
      const Rtcm3Msm& m = record.msm;
      // GLONASS time of day (UTC + 3 h) to GPS time of day: - 3 h + 16 leap seconds (2012).
      const double tod = m.epochTime / 1000.0;
      const auto epoch = std::find_if(epochs.begin(), epochs.end(), [&](const ObsEpoch& e) {
        // GLONASS epochs are compared by time of day: tod = 10800 gives (10800 - 10800 + 16 +
        // 86400) mod 86400 = 16. GPS epochs compare tod directly with seconds of the week.
        return glonass ? std::fmod(e.secondsOfWeek, 86400.0) == std::fmod(tod - 10800 + 16 + 86400, 86400.0)
                       : e.secondsOfWeek == tod;
      });
      // Frames whose epoch convbin did not output are skipped.
      if (epoch == epochs.end()) continue;
      for (int k = 0; k < m.cellCount; ++k) {
        const Rtcm3MsmCell& cell = m.cells[k];
        const Rtcm3MsmSatellite& sat = m.satellites[cell.satelliteIndex];
        const std::string code = SignalCode(glonass, cell.signalId);
        const auto theirs = epoch->values.find(sat.satelliteId);
        // The rough range holds whole milliseconds above bit 10 and a 1/1024 ms fraction below it.
        // Satellites whose whole part is 255 are skipped, as are signals without a code and
        // satellites convbin did not report.
        if (code.empty() || theirs == epoch->values.end() || sat.roughRange >> 10 == 255) continue;
        SCOPED_TRACE("satellite " + std::to_string(sat.satelliteId) + " " + code);
        // 70000 / 1024 = 68.359375 ms.
        const double rough = sat.roughRange / 1024.0;
        if (!cell.pseudorangeInvalid && theirs->second.count("C" + code)) {
          // Rough plus fine range in milliseconds, converted to metres, must match within 0.6 mm.
          EXPECT_NEAR((rough + cell.finePseudorange) * kMetresPerMs, theirs->second.at("C" + code), 0.0006);
          ++ranges;
        }
        if (!cell.phaseRangeInvalid && theirs->second.count("L" + code)) {
          // The channel is extendedInfo - 7, so 0 gives channel -7. The wavelength is c over the
          // band's frequency.
          const double wavelength = 299792458.0 / Frequency(glonass, code[0], sat.extendedInfo - 7);
          // The phase is turned into cycles by dividing the metres by the wavelength.
          EXPECT_NEAR((rough + cell.finePhaseRange) * kMetresPerMs / wavelength, theirs->second.at("L" + code), 0.0006);
          ++phases;
        }
      }
    }
    // More than 1000 ranges and phases for each system make sure the match loop did not silently
    // skip most cells.
    EXPECT_GT(ranges, 1000u);
    EXPECT_GT(phases, 1000u);
  }
}

}  // namespace
