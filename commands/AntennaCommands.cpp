// The antenna keywords: ANR (reduction mode), ANT and ANH (height and its
// geometry) and ANP (the antenna table: selections, user antennas, listing).
// Settings go to the configuration store with its range check; user antennas
// go to the board on port 'G' and into the antenna table file.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/src/Stream.h"
#include "commands/GnssCommandSupport.h"
#include "commands/GnssCommands.h"
#include "config/ConfigKeys.h"
#include "config/WriteBatch.h"
#include "gnss/AntennaTable.h"
#include "gnss/BoardChannel.h"
#include "output/GnssOutTask.h"
#include "output/NmeaBuffer.h"
#include "runtime/MailBox.h"

using gnsscmd::Answer;
using gnsscmd::Given;
using gnsscmd::IsPlainQuery;
using gnsscmd::Model;
using gnsscmd::kOwnAntenna;

namespace {

namespace ant = cfg::antenna_reduction_mode;

// Upper bound for ANT's slant height and offset and for ANH's height.
constexpr double kMaxHeight = 6.553;       // m, slant or vertical as typed
constexpr double kModel1Radius2 = 0.009604;  // 0.098 m squared: model 1's antenna radius
constexpr double kModel1Offset = 0.04;     // m, model 1's antenna vertical offset
// Model 1's shortest slant height equals its radius, so the root in ANH never takes a negative
// number.
constexpr double kModel1MinSlant = 0.098;
constexpr double kMinutesToDegrees = 1.6666666666666667;  // 100 / 60
constexpr double kTableValueLimit = 1000.0;

// Instances of group 1.
constexpr uint32_t kSecondOwnAntenna = 1;
// Instance 1 is taken only on model 2, through OW2.
constexpr uint32_t kReferenceAntenna = 2;

// ---------------------------------------------------------------------------
// ANT, ANH

// The new heights join the writes of the command, and with them, in the
// ground-mark mode, the stored base height moved by the change of the
// vertical height: the base height moves exactly when the heights are
// stored, and not at all when the command is refused.
void AddBaseHeightMove(cfg::WriteBatch& batch, double newVertical) {
  // Outside the ground-mark mode ("ON") the base height stays put. Inside it, the new base height
  // is base - old vertical + new vertical. For example, 100.000 - 1.500 + 2.000 = 100.500. It goes
  // into the batch, so it is stored only if the batch commits.
  if (!cfg::Is(ant::ant_mode, "ON")) return;
  const double height =
      cfg::Get(cfg::pos_base_station::ellipsoide) - cfg::Get(ant::ant_height_vertical) + newVertical;
  (void)batch.Set(cfg::pos_base_station::ellipsoide, height);
}

// Stores the writes of an antenna height change and ends it as every one
// ends: the output task is told, and a static base in the ground-mark mode
// sends the board its moved position. Nothing is stored or sent when a
// write is refused. Runs in the board line's turn, taken before the stored
// base height was read and once no position sent by a command was under
// way: the moved position is the newest the board took, and goes out
// before any newer one.
CommandStatus CommitAntennaChange(cfg::WriteBatch& batch) {
  // A refused commit returns its status before any mail or board sentence goes out.
  if (const CGNSSStatus status = batch.Commit(); status != CGNSSStatusOk) return status;
  // The output task is told even outside the ground-mark mode. With no mailbox, this step is
  // skipped.
  if (cMailBox* box = GetMailBox(kGnssOutMailBox)) (void)SendMail(box, kGnssOutStationKind21, 0, 0, nullptr);
  if (!cfg::Is(ant::ant_mode, "ON")) return CGNSSStatusOk;
  // Only a static base (function BAS, moving 0) gets its position resent.
  if (!cfg::Is(cfg::fonction_base_rover_DGPS::fct_mode, "BAS") || cfg::Get(cfg::fonction_base_rover_DGPS::moving) != 0) {
    return CGNSSStatusOk;
  }
  char latitude[32];
  char longitude[32];
  // If either coordinate fails to format, the command still succeeds: the heights are already
  // stored, and only the board sentence is skipped.
  if (FormatLatitude(latitude, sizeof latitude, ",%02d%09.6f,%c", cfg::Get(cfg::pos_base_station::latitude_station)) ==
          0 ||
      FormatLongitude(longitude, sizeof longitude, ",%03d%09.6f,%c",
                      cfg::Get(cfg::pos_base_station::longitude_station)) == 0) {
    return CGNSSStatusOk;
  }
  // The height sent is the one the batch just stored, at three decimals.
  gnsscmd::SendToBoard("$PQRVS,POS%s%s,%.03f", latitude, longitude, cfg::Get(cfg::pos_base_station::ellipsoide));
  return CGNSSStatusOk;
}

// The azimuth typed as degrees x 100 + minutes, in degrees. Whole degrees
// are kept as typed (not wrapped at 256), so 35959.99 is just below 360.
double PackedAzimuthToDegrees(double packed) {
  // Example: 12530.00 gives a = 125.30, so 125 degrees plus 0.30 x 100/60 = 0.5, which is 125.5
  // degrees.
  const double a = packed * 0.01;
  const double degrees = std::trunc(a);
  return degrees + (a - degrees) * kMinutesToDegrees;
}

// Inverse of the above: 125.5 gives 12500 + 0.5 x 60 = 12530.
double DegreesToPackedAzimuth(double degrees) {
  const double whole = std::trunc(degrees);
  return whole * 100.0 + (degrees - whole) * 60.0;
}

CommandStatus AntSet(const CommandRecord& record) {
  // Accepts 3 to 5 fields: slant, radius, offset, then an optional azimuth and distance.
  if (record.fieldCount < 3 || record.fieldCount > 5) return CGNSSStatusRefused;
  CGNSSValue v[5];
  if (ParseArgs(record, "%f64,%f64,%f64,%f64,%f64", v) != CGNSSStatusOk) return CGNSSStatusRefused;
  if (!Given(v[0]) || !Given(v[1]) || !Given(v[2])) return CGNSSStatusRefused;
  const double slant = v[0].AsDouble();
  const double radius = v[1].AsDouble();
  const double offset = v[2].AsDouble();
  const bool model1 = Model() == 1;

  // Every value is checked, and every write gathered, before the first
  // store: a refused ANT keeps the heights it found.
  cfg::WriteBatch batch;
  double vertical = offset;
  // Zero slant and zero radius select vertical type 'V', with the offset taken as the vertical
  // height itself.
  if (slant == 0.0 && radius == 0.0) {
    if (offset > kMaxHeight) return CGNSSStatusRefused;
    (void)batch.Set(ant::ant_type, 'V');
    (void)batch.Set(ant::ant_height_vertical, offset);
    (void)batch.Set(ant::ant_height_slant, 0.0);
    // Model 1 never stores a radius or an ARP offset.
    if (!model1) {
      (void)batch.Set(ant::ant_radius, 0.0);
      (void)batch.Set(ant::ant_offset_slant_ARP, 0.0);
    }
  } else {
    // In slant mode, both the slant height and the radius must be non-zero.
    if (slant == 0.0 || radius == 0.0 || slant > kMaxHeight) return CGNSSStatusRefused;
    // A radius beyond the slant height has no vertical height (the root of
    // a negative number).
    if (radius > slant || radius * radius > slant * slant) return CGNSSStatusRefused;
    (void)batch.Set(ant::ant_type, 'S');
    (void)batch.Set(ant::ant_height_slant, slant);
    if (!model1) {
      (void)batch.Set(ant::ant_radius, radius);
      (void)batch.Set(ant::ant_offset_slant_ARP, offset);
    }
    // Example: slant 1.5, radius 0.098 and offset 0.04 give about 1.4968 + 0.04 = 1.5368.
    vertical = offset + std::sqrt(slant * slant - radius * radius);
    (void)batch.Set(ant::ant_height_vertical, vertical);
  }
  if (Given(v[3])) {
    const double angle = PackedAzimuthToDegrees(v[3].AsDouble());
    // The negated test also refuses a NaN angle.
    if (!(angle <= 360.0)) return CGNSSStatusRefused;
    (void)batch.Set(ant::ant_h_azim, angle * std::numbers::pi / 180.0);
  }
  if (Given(v[4])) (void)batch.Set(ant::ant_h_dist, v[4].AsDouble());
  AddBaseHeightMove(batch, vertical);
  return CommitAntennaChange(batch);
}

CommandStatus AntQuery(CGNSSPortStream& port) {
  char text[160];
  int n;
  // Any type other than 'V' is reported as slant, radius and offset.
  if (cfg::Get(ant::ant_type) != 'V') {
    n = std::snprintf(text, sizeof text, "$PQRVR,ANT,%.03f,%.03f,%.03f", cfg::Get(ant::ant_height_slant),
                      cfg::Get(ant::ant_radius), cfg::Get(ant::ant_offset_slant_ARP));
  } else {
    n = std::snprintf(text, sizeof text, "$PQRVR,ANT,0,0,%.03f", cfg::Get(ant::ant_height_vertical));
  }
  const double azimuth = cfg::Get(ant::ant_h_azim);
  // A zero azimuth prints as ",0". Any other value prints packed and zero-padded to eight
  // characters, so 5.5 degrees becomes "00530.00".
  if (azimuth == 0.0) {
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",0");
  } else {
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",%08.02f",
                       DegreesToPackedAzimuth(azimuth * 180.0 / std::numbers::pi));
  }
  const double distance = cfg::Get(ant::ant_h_dist);
  if (distance == 0.0) {
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",0");
  } else {
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",%.03f", distance);
  }
  return port.SendAnswer(text, 1);
}

CommandStatus AnhSet(const CommandRecord& record) {
  if (record.fieldCount < 1 || record.fieldCount > 2) return CGNSSStatusRefused;
  CGNSSValue v[2];
  if (ParseArgs(record, "%f64,%c", v) != CGNSSStatusOk || !Given(v[0])) return CGNSSStatusRefused;
  const double h = v[0].AsDouble();
  // With no type given, 'V' is used. Any type other than 'S' takes the vertical path below.
  const char type = Given(v[1]) ? v[1].value.c : 'V';
  const bool model1 = Model() == 1;
  if (h > kMaxHeight) return CGNSSStatusRefused;
  // Slant input is accepted only on model 1, and only from the radius upward.
  if (type == 'S' && (!model1 || h < kModel1MinSlant)) return CGNSSStatusRefused;
  double vertical = h;
  double slant = h;
  if (type == 'S') {
    // Example: 1.5 gives sqrt(2.25 - 0.009604) - 0.04, which is about 1.4568.
    vertical = std::sqrt(h * h - kModel1Radius2) - kModel1Offset;
  } else if (model1) {
    // A vertical height on model 1 gives slant = sqrt((1.5 + 0.04)^2 + 0.009604), which is about
    // 1.5431. On other models the slant equals the height as typed.
    slant = std::sqrt((h + kModel1Offset) * (h + kModel1Offset) + kModel1Radius2);
  }
  // As ANT: every write checked before the first store.
  cfg::WriteBatch batch;
  (void)batch.Set(ant::ant_type, type);
  (void)batch.Set(ant::ant_height_vertical, vertical);
  (void)batch.Set(ant::ant_height_slant, slant);
  AddBaseHeightMove(batch, vertical);
  return CommitAntennaChange(batch);
}

// ---------------------------------------------------------------------------
// ANP

// A name a user antenna or receiver may take: 1 to 31 characters that can
// travel in one field of a board sentence.
bool IsUserName(const CGNSSValue& name) {
  // Given is checked first, so strlen never reads an absent value.
  if (!Given(name)) return false;
  const size_t length = std::strlen(name.AsString());
  return length >= 1 && length <= 31 && gnsscmd::IsForwardableText(name.AsString());
}

bool InTableRange(const CGNSSValue* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!Given(values[i])) return false;
    const double x = values[i].AsDouble();
    // The negated test refuses NaN. Both limits, -1000 and +1000, are allowed.
    if (!(x >= -kTableValueLimit && x <= kTableValueLimit)) return false;
  }
  return true;
}

// Resets one selection to the unknown name, serial "NONE" and setup -1, the values the queries
// treat as empty.
void StoreUnknownAntenna(uint32_t instance) {
  (void)cfg::Set(cfg::antenna_name::name, CGNSSAntennaManager::kUnknownName, instance);
  (void)cfg::Set(cfg::antenna_name::serial_number, "NONE", instance);
  (void)cfg::Set(cfg::antenna_name::setupID, -1, instance);
}

CommandStatus AnpDelete(const char* name) {
  // The name is checked before it is put into a board sentence.
  if (!gnsscmd::IsForwardableText(name)) return CGNSSStatusRefused;
  // The board forgets the antenna even when the table then refuses it.
  gnsscmd::SendToBoard("$PQRVS,ANP,DEL,%s", name);
  // Only the own and reference selections are checked here. A selection that names the deleted
  // antenna falls back to the unknown antenna.
  for (uint32_t instance : {kOwnAntenna, kReferenceAntenna}) {
    if (cfg::Is(cfg::antenna_name::name, name, instance)) StoreUnknownAntenna(instance);
  }
  // An empty output name is the same state as ANP,OUT,OFF.
  if (cfg::Is(cfg::antenna_reduction::name, name)) (void)cfg::Set(cfg::antenna_reduction::name, "");
  // The command's status is the table's answer.
  return GetAntennaTable()->DeleteUser(name);
}

// OWN and OW2: name [, serial number [, setup id]].
CommandStatus AnpOwn(const CommandRecord& record, uint32_t instance) {
  // Accepts the form, a name, an optional serial number and an optional setup id.
  if (record.fieldCount < 2 || record.fieldCount > 4) return CGNSSStatusRefused;
  CGNSSValue v[4];
  if (ParseArgs(record, instance == kOwnAntenna ? "OWN,%s08,%s08,%u08" : "OW2,%s08,%s08,%u08", v) != CGNSSStatusOk ||
      !Given(v[1])) {
    return CGNSSStatusRefused;
  }
  const char* name = v[1].AsString();
  const char* serial = Given(v[2]) ? v[2].AsString() : "NONE";
  // The serial number reaches the board with the configuration.
  if (!gnsscmd::IsForwardableText(serial)) return CGNSSStatusRefused;
  // Refuses a name the antenna table cannot find.
  if (GetAntennaTable()->FindAntenna(name, nullptr) == 0) return CGNSSStatusRefused;
  // Name, serial number and setup id are stored together or not at all (a
  // serial number too long for the store leaves the selection as it was).
  const int32_t setup = Given(v[3]) ? static_cast<int32_t>(v[3].AsUInt32()) : -1;
  cfg::WriteBatch batch;
  (void)batch.Set(cfg::antenna_name::name, name, instance);
  (void)batch.Set(cfg::antenna_name::serial_number, serial, instance);
  (void)batch.Set(cfg::antenna_name::setupID, setup, instance);
  if (const CGNSSStatus status = batch.Commit(); status != CGNSSStatusOk) return status;
  // Only the first own antenna is selected in the table, and only after the batch committed.
  if (instance == kOwnAntenna) (void)GetAntennaTable()->SelectAntenna(name);
  return CGNSSStatusOk;
}

CommandStatus AnpReference(const CommandRecord& record) {
  if (record.fieldCount < 2 || record.fieldCount > 3) return CGNSSStatusRefused;
  CGNSSValue v[3];
  if (ParseArgs(record, "REF,%s08,%u08", v) != CGNSSStatusOk || !Given(v[1])) return CGNSSStatusRefused;
  // The reference setup id may only be 0 or 1.
  if (Given(v[2]) && v[2].AsUInt32() > 1) return CGNSSStatusRefused;
  if (GetAntennaTable()->FindAntenna(v[1].AsString(), nullptr) == 0) return CGNSSStatusRefused;
  const int32_t setup = Given(v[2]) ? static_cast<int32_t>(v[2].AsUInt32()) : -1;
  cfg::WriteBatch batch;
  (void)batch.Set(cfg::antenna_name::name, v[1].AsString(), kReferenceAntenna);
  (void)batch.Set(cfg::antenna_name::setupID, setup, kReferenceAntenna);
  return batch.Commit();
}

CommandStatus AnpOutput(const char* name) {
  // "OFF" clears the output antenna. Any other name must be in the table.
  if (std::strcmp(name, "OFF") == 0) return cfg::Set(cfg::antenna_reduction::name, "");
  if (GetAntennaTable()->FindAntenna(name, nullptr) == 0) return CGNSSStatusRefused;
  return cfg::Set(cfg::antenna_reduction::name, name);
}

CommandStatus AnpSet(const CommandRecord& record) {
  // Field 0 is the form word that picks the sub-command.
  if (record.fieldCount == 0 || record.fields[0] == nullptr) return CGNSSStatusRefused;
  const char* form = record.fields[0];
  CGNSSValue v[2];
  // DEL, and OUT below, need exactly two fields. A form or field count not handled here goes to
  // SetUserEntry with PrepareUserAntenna, which refuses every form but PCO, ED1 and ED2.
  if (std::strcmp(form, "DEL") == 0 && record.fieldCount == 2) {
    if (ParseArgs(record, "DEL,%s08", v) != CGNSSStatusOk || !Given(v[1])) return CGNSSStatusRefused;
    return AnpDelete(v[1].AsString());
  }
  if (std::strcmp(form, "OWN") == 0) {
    // OWN is refused on model 1. OW2 is taken only on model 2.
    return Model() == 1 ? CGNSSStatusRefused : AnpOwn(record, kOwnAntenna);
  }
  if (std::strcmp(form, "OW2") == 0) {
    return Model() != 2 ? CGNSSStatusRefused : AnpOwn(record, kSecondOwnAntenna);
  }
  if (std::strcmp(form, "REF") == 0) return AnpReference(record);
  if (std::strcmp(form, "OUT") == 0 && record.fieldCount == 2) {
    if (ParseArgs(record, "OUT,%s08", v) != CGNSSStatusOk || !Given(v[1])) return CGNSSStatusRefused;
    return AnpOutput(v[1].AsString());
  }
  // LOD must stand alone, with no other fields.
  if (std::strcmp(form, "LOD") == 0 && record.fieldCount == 1) return GetAntennaTable()->ReloadTable();
  return gnsscmd::SetUserEntry<CGNSSAntennaRecord>(
      record, PrepareUserAntenna, [](const CGNSSAntennaRecord& values, uint32_t selector) {
        return GetAntennaTable()->SetUserAntenna(values.name, values, selector);
      });
}

// "<name>\r\n", the offsets and both phase tables of one antenna.
CommandStatus AnpAntennaText(CGNSSPortStream& port, const char* name) {
  CGNSSAntennaRecord a;
  if (GetAntennaTable()->FindAntenna(name, &a) == 0) return CGNSSStatusRefused;
  // The stored offsets and phases are scaled integers. These factors turn them back into the
  // printed units.
  const double offset = 1.0 / CGNSSAntennaRecord::kOffsetScale;
  const double phase = 1.0 / CGNSSAntennaRecord::kPhaseScale;
  const struct {
    const char* band;
    const int32_t* offsets;
    const int32_t* values;
  } bands[] = {{"L1", a.l1Offset, a.l1Phase}, {"L2", a.l2Offset, a.l2Phase}};
  char line[160];
  std::snprintf(line, sizeof line, "%s\r\n", a.name);
  if (!gnsscmd::WritePlain(port, line)) return CGNSSStatusRefused;
  for (const auto& b : bands) {
    std::snprintf(line, sizeof line, "%s N:%+07.2f E:%+07.2f U:%+07.2f\r\n", b.band, b.offsets[0] * offset,
                  b.offsets[1] * offset, b.offsets[2] * offset);
    if (!gnsscmd::WritePlain(port, line)) return CGNSSStatusRefused;
    // The first phase line holds values 0 to 9. The next line, indented by seven spaces, holds the
    // rest. Each line ends with CR LF, and the first failed write refuses the query.
    int n = std::snprintf(line, sizeof line, "%s PAE:%+06.1f", b.band, b.values[0] * phase);
    for (uint32_t i = 1; i < 10; ++i) {
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %+06.1f", b.values[i] * phase);
    }
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\r\n");
    if (!gnsscmd::WritePlain(port, line)) return CGNSSStatusRefused;
    n = std::snprintf(line, sizeof line, "       ");
    for (uint32_t i = 10; i < CGNSSAntennaRecord::kPhaseValues; ++i) {
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %+06.1f", b.values[i] * phase);
    }
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\r\n");
    if (!gnsscmd::WritePlain(port, line)) return CGNSSStatusRefused;
  }
  return CGNSSStatusOk;
}

CommandStatus AnpQuery(CGNSSPortStream& port, const CommandRecord& record) {
  // With no field, the query sends the full listing with its pauses.
  if (record.fieldCount == 0) return SendAntennaListing(port, gnsscmd::kListingPauseMs);
  CGNSSValue v[1];
  if (record.fieldCount != 1 || ParseArgs(record, "%s08", v) != CGNSSStatusOk || !Given(v[0])) {
    return CGNSSStatusRefused;
  }
  const char* what = v[0].AsString();
  if (std::strcmp(what, "RCV") == 0) {
    std::string antenna;
    // If no received station is known, the answer is NONE followed by six empty fields.
    if (!gnsscmd::ReceivedStation(&antenna, nullptr) || antenna.empty()) {
      return Answer(port, "$PQRVR,ANP,RCV,NONE,,,,,,");
    }
    CGNSSAntennaRecord a;
    // A received name missing from the table is echoed with empty offsets.
    if (GetAntennaTable()->FindAntenna(antenna.c_str(), &a) == 0) {
      return Answer(port, "$PQRVR,ANP,RCV,%s,,,,,,", antenna.c_str());
    }
    const double k = 1.0 / CGNSSAntennaRecord::kOffsetScale;
    return Answer(port, "$PQRVR,ANP,RCV,%s,%0.1f,%0.1f,%0.1f,%0.1f,%0.1f,%0.1f", antenna.c_str(),
                  a.l1Offset[0] * k, a.l1Offset[1] * k, a.l1Offset[2] * k, a.l2Offset[0] * k, a.l2Offset[1] * k,
                  a.l2Offset[2] * k);
  }
  const bool own = std::strcmp(what, "OWN") == 0;
  const bool second = std::strcmp(what, "OW2") == 0;
  // An OW2 query is refused on any model but 2.
  if (second && Model() != 2) return CGNSSStatusRefused;
  if (own || second) {
    const uint32_t instance = own ? kOwnAntenna : kSecondOwnAntenna;
    const std::string name = cfg::Get(cfg::antenna_name::name, instance);
    const std::string serial = cfg::Get(cfg::antenna_name::serial_number, instance);
    const int setup = cfg::Get(cfg::antenna_name::setupID, instance);
    char text[160];
    int n = std::snprintf(text, sizeof text, "$PQRVR,ANP,%s,%s", what, name.c_str());
    const size_t left = sizeof text - static_cast<size_t>(n);
    // The serial is printed on model 1 or when a real one is stored, with the setup id after it.
    // Otherwise the setup id follows an empty serial field, so name X with setup 3 gives
    // "$PQRVR,ANP,OWN,X,,3".
    if (Model() == 1 || (!serial.empty() && serial != "NONE")) {
      n += std::snprintf(text + n, left, ",%s", serial.c_str());
      if (setup != -1) std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",%d", setup);
    } else if (setup != -1) {
      std::snprintf(text + n, left, ",,%d", setup);
    }
    return port.SendAnswer(text, 1);
  }
  if (std::strcmp(what, "REF") == 0) {
    const std::string name = cfg::Get(cfg::antenna_name::name, kReferenceAntenna);
    const int setup = cfg::Get(cfg::antenna_name::setupID, kReferenceAntenna);
    // A setup of -1 leaves a trailing empty field.
    if (setup == -1) return Answer(port, "$PQRVR,ANP,REF,%s,", name.c_str());
    return Answer(port, "$PQRVR,ANP,REF,%s,%d", name.c_str(), setup);
  }
  if (std::strcmp(what, "OUT") == 0) {
    const std::string name = cfg::Get(cfg::antenna_reduction::name);
    return Answer(port, "$PQRVR,ANP,OUT,%s", name.empty() ? "NONE" : name.c_str());
  }
  // Any other word is taken as an antenna name and answered with its full text.
  return AnpAntennaText(port, what);
}

}  // namespace

CommandStatus PrepareUserAntenna(const CommandRecord& record, CGNSSAntennaRecord& values, uint32_t& selector,
                                 char* sentence, size_t size) {
  // Accepts only set mode with a form word.
  if (record.mode != kCommandModeSet || record.fieldCount == 0 || record.fields[0] == nullptr) {
    return CGNSSStatusRefused;
  }
  CGNSSValue v[2 + CGNSSAntennaRecord::kPhaseValues];
  const char* form = record.fields[0];
  // The record starts from zero, so the fields this form does not set stay zero.
  values = CGNSSAntennaRecord{};
  int n;
  // PCO takes exactly 8 fields: form, name, then the three L1 offsets and the three L2 offsets.
  if (std::strcmp(form, "PCO") == 0 && record.fieldCount == 8) {
    if (ParseArgs(record, "PCO,%s08,%f64,%f64,%f64,%f64,%f64,%f64", v) != CGNSSStatusOk || !IsUserName(v[1]) ||
        !InTableRange(v + 2, 6)) {
      return CGNSSStatusRefused;
    }
    for (uint32_t i = 0; i < 3; ++i) {
      (void)ScaleToInt32(v[2 + i].AsDouble(), CGNSSAntennaRecord::kOffsetScale, &values.l1Offset[i]);
      (void)ScaleToInt32(v[5 + i].AsDouble(), CGNSSAntennaRecord::kOffsetScale, &values.l2Offset[i]);
    }
    selector = CGNSSAntennaManager::kSetOffsets;
    n = std::snprintf(sentence, size, "$PQRVS,ANP,PCO,%s,%+07.2f,%+07.2f,%+07.2f,%+07.2f,%+07.2f,%+07.2f",
                      v[1].AsString(), v[2].AsDouble(), v[3].AsDouble(), v[4].AsDouble(), v[5].AsDouble(),
                      v[6].AsDouble(), v[7].AsDouble());
  } else if ((std::strcmp(form, "ED1") == 0 || std::strcmp(form, "ED2") == 0) && record.fieldCount == 21) {
    // The third character tells ED1 (L1 table) from ED2 (L2 table).
    const bool l1 = form[2] == '1';
    if (ParseArgs(record, l1 ? "ED1,%s08,%f64*" : "ED2,%s08,%f64*", v) != CGNSSStatusOk || !IsUserName(v[1]) ||
        !InTableRange(v + 2, CGNSSAntennaRecord::kPhaseValues)) {
      return CGNSSStatusRefused;
    }
    int32_t* table = l1 ? values.l1Phase : values.l2Phase;
    n = std::snprintf(sentence, size, "$PQRVS,ANP,%s,%s", form, v[1].AsString());
    // The loop stops once the sentence is full or formatting fails. The size check below then
    // refuses the whole entry.
    for (uint32_t i = 0; i < CGNSSAntennaRecord::kPhaseValues && n > 0 && static_cast<size_t>(n) < size; ++i) {
      (void)ScaleToInt32(v[2 + i].AsDouble(), CGNSSAntennaRecord::kPhaseScale, &table[i]);
      n += std::snprintf(sentence + n, size - static_cast<size_t>(n), ",%.1f", v[2 + i].AsDouble());
    }
    selector = l1 ? CGNSSAntennaManager::kSetL1Phase : CGNSSAntennaManager::kSetL2Phase;
  } else {
    return CGNSSStatusRefused;
  }
  // A truncated or failed sentence refuses the entry, so the board is never sent half a sentence.
  if (n < 0 || static_cast<size_t>(n) >= size) return CGNSSStatusRefused;
  // IsUserName has already capped the name at 31 characters, so this copy is at most 32 bytes with
  // its terminator.
  std::memcpy(values.name, v[1].AsString(), std::strlen(v[1].AsString()) + 1);
  return CGNSSStatusOk;
}

CommandStatus SendAntennaListing(CGNSSPortStream& port, uint32_t pauseMs) {
  if (!gnsscmd::WriteTableNameLists<CGNSSAntennaRecord>(port, *GetAntennaTable(), "ANTENNAS", pauseMs)) {
    return CGNSSStatusRefused;
  }
  // The selections follow the table's name lists. An unset output name prints as empty here, while
  // the OUT query prints NONE.
  std::string text = "OWN ANTENNA: " + cfg::Get(cfg::antenna_name::name, kOwnAntenna) + "\r\n";
  if (Model() == 2) text += "OW2 ANTENNA: " + cfg::Get(cfg::antenna_name::name, kSecondOwnAntenna) + "\r\n";
  text += "REFERENCE ANTENNA: " + cfg::Get(cfg::antenna_name::name, kReferenceAntenna) + "\r\n";
  text += "OUT ANTENNA: " + cfg::Get(cfg::antenna_reduction::name) + "\r\n";
  std::string received;
  // A failed lookup leaves the received line empty.
  if (!gnsscmd::ReceivedStation(&received, nullptr)) received.clear();
  text += "RECEIVED ANTENNA: " + received + "\r\n";
  return gnsscmd::WritePlain(port, text.c_str()) ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus OnCommandANR(CGNSSPortStream& port, CommandRecord& record) {
  // A plain query answers the stored mode. A set takes exactly one string, stored through the
  // configuration's range check.
  if (IsPlainQuery(record)) return Answer(port, "$PQRVR,ANR,%s", cfg::Get(ant::ant_mode).c_str());
  CGNSSValue v[1];
  if (record.mode != kCommandModeSet || record.fieldCount != 1 || ParseArgs(record, "%s", v) != CGNSSStatusOk ||
      !Given(v[0])) {
    return CGNSSStatusRefused;
  }
  return cfg::Set(ant::ant_mode, v[0].AsString());
}

CommandStatus OnCommandANT(CGNSSPortStream& port, CommandRecord& record) {
  if (IsPlainQuery(record)) return AntQuery(port);
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  // The board turn is held for the whole set, including the commit and the POS sentence. If it
  // cannot be taken, or the board settings do not settle, the command is refused before anything
  // is parsed.
  const CGNSSBoardTurn turn;
  if (!turn.Held() || !WaitBoardSettingsSettled()) return CGNSSStatusRefused;
  return AntSet(record);
}

CommandStatus OnCommandANH(CGNSSPortStream& port, CommandRecord& record) {
  if (IsPlainQuery(record)) {
    const char type = cfg::Get(ant::ant_type);
    return Answer(port, "$PQRVR,ANH,%.03f,%c",
                  type == 'V' ? cfg::Get(ant::ant_height_vertical) : cfg::Get(ant::ant_height_slant), type);
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  const CGNSSBoardTurn turn;
  if (!turn.Held() || !WaitBoardSettingsSettled()) return CGNSSStatusRefused;
  return AnhSet(record);
}

CommandStatus OnCommandANP(CGNSSPortStream& port, CommandRecord& record) {
  // Query and set are dispatched. Every other mode is refused.
  if (record.mode == kCommandModeQuery) return AnpQuery(port, record);
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  return AnpSet(record);
}
