// The antenna keywords ANR, ANT, ANH and ANP and the receiver code-bias
// keyword RCP over models 1 to 3: stores, board sentences, replies and the
// table files, each expected value written out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "GnssCommandsTestSupport.h"
#include "ReceivedStationSupport.h"
#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "gnss/AntennaTable.h"
#include "gnss/ReceiverTable.h"
#include "platform/Files.h"

namespace {

using commandstest::kAck;
using commandstest::kNak;
using gnsscmdtest::GnssCommandsTest;
using gnsscmdtest::Reply;
using gnsscmdtest::Row;
namespace ant = cfg::antenna_reduction_mode;

// Radians per degree: the store holds azimuths in radians, so the tests convert expected degrees
// with this factor, for example 256 × kDegree.
constexpr double kDegree = std::numbers::pi / 180.0;

// Little-endian file bytes, field by field.
struct Bytes {
  // The bytes accumulate in call order, and each test compares whole table files against this
  // string byte for byte.
  std::string data;
  // Writes the least significant byte first by shifting 0, 8, 16 and 24 bits and keeping the low
  // eight bits of each, so 0x01020304 becomes 04 03 02 01.
  Bytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  // Writes exactly count fields, fills missing values with zero and ignores values past count; a
  // negative value goes through uint32_t as two's complement, so -40 is written as D8 FF FF FF.
  Bytes& I32s(const std::vector<int32_t>& values, size_t count) {
    for (size_t i = 0; i < count; ++i) U32(static_cast<uint32_t>(i < values.size() ? values[i] : 0));
    return *this;
  }
  // resize either pads with NULs or truncates to exactly field bytes, so a 32-character name fills
  // its field with no terminating NUL.
  Bytes& Text(const std::string& text, size_t field) {
    std::string padded = text;
    padded.resize(field, '\0');
    data += padded;
    return *this;
  }
  // A 32-byte header: a 16-byte version text, the three counts in the order given, then a zero
  // word; the tests change only the middle count as user records come and go.
  Bytes& Header(uint32_t board, uint32_t user, uint32_t announced) {
    return Text("V1.00", 16).U32(board).U32(user).U32(announced).U32(0);
  }
  // name, origin, L1 offsets, L1 phases, L2 offsets, L2 phases
  Bytes& Antenna(const std::string& name, uint32_t origin, const std::vector<int32_t>& l1 = {},
                 const std::vector<int32_t>& l1Phase = {}, const std::vector<int32_t>& l2 = {}) {
    // One antenna record is 32 + 4 + 12 + 76 + 12 + 76 = 212 bytes, which is the width of the
    // zeroed slot checked after a deletion; the last 19 fields are always zero here.
    return Text(name, 32).U32(origin).I32s(l1, 3).I32s(l1Phase, 19).I32s(l2, 3).I32s({}, 19);
  }
  // origin, name, 16 L1 biases, 16 L2 biases
  Bytes& Receiver(const std::string& name, uint32_t origin, const std::vector<int32_t>& l1 = {}) {
    // Unlike an antenna record, the origin comes before the name; a record is 4 + 32 + 64 + 64 =
    // 164 bytes, and the second 16 fields are always zero, so myRx below builds its record field
    // by field.
    return U32(origin).Text(name, 32).I32s(l1, 16).I32s({}, 16);
  }
  Bytes& Zeros(size_t n) {
    data.append(n, '\0');
    return *this;
  }
};

// Pads to the 32-column cells of the listings; the name must be at most 32 characters, and kLong31
// gets a single trailing space.
std::string Padded(const std::string& name) { return name + std::string(32 - name.size(), ' '); }

// kLong31 is the longest name the rows expect to be accepted; kLong32 is one character over and is
// refused in every row that sends it.
const std::string kLong31(31, 'Q');
const std::string kLong32(32, 'Q');

// Each test starts from freshly written table files holding three board antennas (only ANT_A has
// offsets and phases) and two board receivers, with no user records.
class AntennaCommandsTest : public GnssCommandsTest {
 protected:
  void SetUp() override {
    GnssCommandsTest::SetUp();
    SetConfigFolder(kDefaultConfigFolder);
    // Creates the folder at the device path the platform layer maps to, so the table files can be
    // written and read back by ReadTable.
    std::filesystem::create_directories(platform::MapDevicePath(kDefaultConfigFolder).value());
    WriteTable("ANTENNAS.RAW", Bytes()
                                   .Header(3, 0, 3)
                                   .Antenna("ANT_A", 1, {50, -40, 9030}, {0, -9, -17})
                                   .Antenna("ANT_B", 1)
                                   .Antenna("ANT_C", 1)
                                   .data);
    WriteTable("RECEIVERS.RAW", Bytes().Header(2, 0, 2).Receiver("RX_A", 1).Receiver("RX_B", 1).data);
    // The table files are written first and the tables destroyed afterwards, so that a table still
    // kept from an earlier test is dropped and the next command works from these files.
    DestroyAntennaTable();
    DestroyReceiverTable();
  }
  // Destroys the tables again so that user records added by this test do not reach the next one.
  void TearDown() override {
    DestroyAntennaTable();
    DestroyReceiverTable();
    GnssCommandsTest::TearDown();
  }
  static std::string TablePath(const std::string& name) { return std::string(kDefaultConfigFolder) + "/" + name; }
  void WriteTable(const std::string& name, const std::string& bytes) { WriteFile(TablePath(name), bytes); }
  // Returns an empty string when the file cannot be opened, so a missing file fails the byte
  // comparison instead of stopping the test; otherwise it reads 4096-byte chunks until fread
  // returns 0.
  static std::string ReadTable(const std::string& name) {
    std::string bytes;
    FILE* f = std::fopen(platform::MapDevicePath(TablePath(name)).value().c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  }
};

// The lambda captures by value, so a row can hold the check and run it after its command; a type
// of 'V' or 'S' goes with the expected slant and vertical heights.
auto Heights(char type, double slant, double vertical) {
  return [=] {
    EXPECT_EQ(cfg::Get(ant::ant_type), type);
    EXPECT_NEAR(cfg::Get(ant::ant_height_slant), slant, 1e-9);
    EXPECT_NEAR(cfg::Get(ant::ant_height_vertical), vertical, 1e-9);
  };
}

// The rows run in order and share one store, so every expectation depends on the rows above it;
// the number after each sentence is the model that the sentence runs under.
TEST_F(AntennaCommandsTest, ReductionModeHeightsAndGeometry) {
  // The expected azimuth is given in degrees and compared in radians.
  auto azimuth = [](double degrees) {
    return [=] { EXPECT_NEAR(cfg::Get(ant::ant_h_azim), degrees * kDegree, 1e-9); };
  };
  auto radiusOffset = [](double radius, double offset) {
    return [=] {
      EXPECT_NEAR(cfg::Get(ant::ant_radius), radius, 1e-12);
      EXPECT_NEAR(cfg::Get(ant::ant_offset_slant_ARP), offset, 1e-12);
    };
  };
  // The vertical height expected after ANH 2.5,S under model 1: 6.25 is 2.5 squared and 0.009604
  // is 0.098 squared, giving about 1.4568.
  const double anhSlantVertical = std::sqrt(6.25 - 0.009604) - 0.04;
  // The inverse of the line above with the same constants: a vertical height of 1.2 gives a slant
  // of sqrt((1.2 + 0.04)² + 0.098²), about 1.2439.
  const double anhModel1Slant = std::sqrt(1.24 * 1.24 + 0.009604);
  // Each row holds the sentence, the model, the reply, the text expected at the board, then an
  // optional check; a refused row repeats the previous check to show that nothing moved.
  const Row rows[] = {
      {"$PQRVS,ANR,ON", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(ant::ant_mode), "ON"); }},
      {"$PQRVQ,ANR", 1, Reply("$PQRVR,ANR,ON"), ""},
      {"$PQRVS,ANR,XX", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(ant::ant_mode), "ON"); }},
      {"$PQRVS,ANR,OFF", 2, kAck, "", [] { EXPECT_EQ(cfg::Get(ant::ant_mode), "OFF"); }},
      // Vertical measurement.
      {"$PQRVS,ANT,0,0,1.8", 3, kAck, "", Heights('V', 0, 1.8)},
      {"$PQRVQ,ANT", 3, Reply("$PQRVR,ANT,0,0,1.800,0,0"), ""},
      {"$PQRVS,ANT,0,0,6.6", 3, kNak, "", Heights('V', 0, 1.8)},
      // Slant measurement; the azimuth is degrees x 100 + minutes, not wrapped at 256.
      {"$PQRVS,ANT,1.5,0.098,0,35959.99", 3, kAck, "", azimuth(359.0 + 59.99 / 60.0)},
      {"$PQRVQ,ANT", 3, Reply("$PQRVR,ANT,1.500,0.098,0.000,35959.99,0"), ""},
      {"$PQRVS,ANT,1.5,0.098,0,25600.00", 2, kAck, "", azimuth(256.0)},
      {"$PQRVQ,ANT", 2, Reply("$PQRVR,ANT,1.500,0.098,0.000,25600.00,0"), ""},
      // A refused azimuth or distance: the heights stay as they were.
      {"$PQRVS,ANT,1.2,0.1,0.05,36060.00", 3, kNak, "", [] {
         // Azimuth 36060.00 reads as 360 degrees and 60 minutes and is refused, so slant 1.5,
         // vertical sqrt(1.5² − 0.098²) of about 1.4968 and the 256° azimuth from earlier rows all
         // stay.
         Heights('S', 1.5, std::sqrt(2.25 - 0.098 * 0.098))();
         // The radius is checked as well, because the refused sentence carried 0.1 and must not
         // have stored it.
         EXPECT_NEAR(cfg::Get(ant::ant_radius), 0.098, 1e-12);
         EXPECT_NEAR(cfg::Get(ant::ant_h_azim), 256.0 * kDegree, 1e-9);
       }},
      {"$PQRVS,ANT,1.2,0.1,0.05,0,7", 3, kNak, "", Heights('S', 1.5, std::sqrt(2.25 - 0.098 * 0.098))},
      {"$PQRVS,ANT,0,0,-0.5", 3, kNak, "", Heights('S', 1.5, std::sqrt(2.25 - 0.098 * 0.098))},
      // A radius above the slant height: nothing stored.
      {"$PQRVS,ANT,1.5,2,0", 3, kNak, "", Heights('S', 1.5, std::sqrt(2.25 - 0.098 * 0.098))},
      {"$PQRVS,ANT,1.5,1.5,0", 3, kAck, "", Heights('S', 1.5, 0)},
      {"$PQRVS,ANT,7,1,0", 3, kNak, "", Heights('S', 1.5, 0)},
      {"$PQRVS,ANT,1,0,0", 3, kNak, "", Heights('S', 1.5, 0)},
      {"$PQRVS,ANT,1,1", 3, kNak, "", Heights('S', 1.5, 0)},
      {"$PQRVS,ANT,1,1,0,0,0,0", 3, kNak, "", Heights('S', 1.5, 0)},
      {"$PQRVS,ANT,1.5,0.1,0.2", 3, kAck, "", radiusOffset(0.1, 0.2)},
      // Model 1 keeps radius and offset; the distance is stored.
      {"$PQRVS,ANT,2,1,0.5,,1.25", 1, kAck, "", [] {
         // The vertical height uses the sentence's own figures: 0.5 + sqrt(2² − 1²) is about
         // 2.2321, while the stored radius stays at the 0.1 of the earlier row, as the reply then
         // shows with 0.100 and 0.200.
         Heights('S', 2, 0.5 + std::sqrt(3.0))();
         EXPECT_NEAR(cfg::Get(ant::ant_radius), 0.1, 1e-12);
         // An exact comparison works here because 1.25 is exactly representable as a double.
         EXPECT_EQ(cfg::Get(ant::ant_h_dist), 1.25);
       }},
      {"$PQRVQ,ANT", 1, Reply("$PQRVR,ANT,2.000,0.100,0.200,25600.00,1.250"), ""},
      // ANH.
      {"$PQRVS,ANH,2.5,S", 2, kNak, "", Heights('S', 2, 0.5 + std::sqrt(3.0))},
      {"$PQRVS,ANH,2.5,S", 3, kNak, "", Heights('S', 2, 0.5 + std::sqrt(3.0))},
      {"$PQRVS,ANH,2.5,S", 1, kAck, "", Heights('S', 2.5, anhSlantVertical)},
      {"$PQRVQ,ANH", 1, Reply("$PQRVR,ANH,2.500,S"), ""},
      {"$PQRVS,ANH,0.05,S", 1, kNak, "", Heights('S', 2.5, anhSlantVertical)},
      {"$PQRVS,ANH,6.6", 1, kNak, "", Heights('S', 2.5, anhSlantVertical)},
      {"$PQRVS,ANH,1.2", 1, kAck, "", Heights('V', anhModel1Slant, 1.2)},
      {"$PQRVS,ANH,1.3,V", 2, kAck, "", Heights('V', 1.3, 1.3)},
      {"$PQRVQ,ANH", 2, Reply("$PQRVR,ANH,1.300,V"), ""},
      {"$PQRVS,ANH,1.3,X", 2, kNak, "", Heights('V', 1.3, 1.3)},
  };
  RunRows(rows);
}

// Reduction is on and the base is static at 45.5° N, 6.25° W, 100 m, so an accepted height change
// sends a POS sentence to the board: 45.5° is written as 4530.000000 (degrees × 100 plus minutes)
// and -6.25° as 00615.000000,W.
TEST_F(AntennaCommandsTest, HeightChangeMovesTheStaticBase) {
  ASSERT_EQ(cfg::Set(ant::ant_mode, "ON"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS"), CGNSSStatusOk);
  // The base is static here; the last rows set moving to 1, and after that the next height change
  // leaves the ellipsoid height at 101.0.
  ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::moving, 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::pos_base_station::latitude_station, 45.5 * kDegree), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::pos_base_station::longitude_station, -6.25 * kDegree), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::pos_base_station::ellipsoide, 100.0), CGNSSStatusOk);
  // A sixth member is a step run after the row; the first row uses it to set the vertical height
  // back to 0 before the next height change.
  const Row rows[] = {
      {"$PQRVS,ANH,1.1", 3, kAck, "$PQRVS,POS,4530.000000,N,00615.000000,W,101.100\r\n", nullptr,
       [] { ASSERT_EQ(cfg::Set(ant::ant_height_vertical, 0.0), CGNSSStatusOk); }},
      {"$PQRVS,ANH,1.2", 3, kAck, "$PQRVS,POS,4530.000000,N,00615.000000,W,101.200\r\n",
       [] { EXPECT_NEAR(cfg::Get(cfg::pos_base_station::ellipsoide), 101.2, 1e-9); }},
      // Refused: neither the heights nor the base move, and the board is sent nothing.
      {"$PQRVS,ANT,0,0,2.0,36060", 3, kNak, "",
       [] {
         // The refused ANT row carries an out-of-range azimuth, so the vertical height stays at
         // 1.2 and the base stays at 101.2.
         EXPECT_NEAR(cfg::Get(ant::ant_height_vertical), 1.2, 1e-9);
         EXPECT_NEAR(cfg::Get(cfg::pos_base_station::ellipsoide), 101.2, 1e-9);
       }},
      {"$PQRVS,ANH,-0.5", 3, kNak, "", [] { EXPECT_NEAR(cfg::Get(cfg::pos_base_station::ellipsoide), 101.2, 1e-9); }},
      {"$PQRVS,ANT,0,0,1.0", 3, kAck, "", [] { EXPECT_NEAR(cfg::Get(cfg::pos_base_station::ellipsoide), 101.0, 1e-9); },
       [] { ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::moving, 1), CGNSSStatusOk); }},
      {"$PQRVS,ANT,0,0,1.5", 3, kAck, "", [] { EXPECT_NEAR(cfg::Get(cfg::pos_base_station::ellipsoide), 101.0, 1e-9); },
       [] { ASSERT_EQ(cfg::Set(ant::ant_mode, "OFF"), CGNSSStatusOk); }},
  };
  RunRows(rows);
}

// Rows and later checks depend on the order: the user antennas written here are read back from the
// file, listed, and then deleted.
TEST_F(AntennaCommandsTest, AntennaSelectionsAndUserAntennas) {
  // Instance 0 holds the OWN selection, 1 holds OW2 and 2 holds REF; an omitted serial reads back
  // as NONE and an omitted setup as -1.
  auto selection = [](uint32_t instance, const char* name, const char* serial, int setup) {
    return [=] {
      EXPECT_EQ(cfg::Get(cfg::antenna_name::name, instance), name);
      EXPECT_EQ(cfg::Get(cfg::antenna_name::serial_number, instance), serial);
      EXPECT_EQ(cfg::Get(cfg::antenna_name::setupID, instance), setup);
    };
  };
  // The board form writes each value with a sign, three integer digits and two decimals, so 1
  // becomes +001.00.
  const std::string pco = "$PQRVS,ANP,PCO,MYANT,+001.00,+002.00,+003.00,+004.00,+005.00,+006.00\r\n";
  // Elevation values go to the board with one decimal, so 0 becomes 0.0 and 1 becomes 1.0.
  const std::string ed1 =
      "$PQRVS,ANP,ED1,MYANT,0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,1.1,1.2,1.3,1.4,1.5,1.6,1.7,1.8\r\n";
  // A 32-character name is refused before anything reaches the board.
  const std::string pco32 = "$PQRVS,ANP,PCO," + kLong32 + ",1,2,3,4,5,6";
  // -1000 and 1000 are accepted, while 1000.5 in a row below is refused, so the bound is
  // inclusive.
  const std::string pco31 = "$PQRVS,ANP,PCO," + kLong31 + ",-1000,0,0,0,0,1000";
  // A 32-character serial number is refused.
  const std::string ownLongSerial = "$PQRVS,ANP,OWN,ANT_B," + kLong32;
  const Row rows[] = {
      {"$PQRVS,ANP,OWN,ANT_A,SN123,1", 1, kNak, ""},
      {"$PQRVS,ANP,OWN,NOSUCH", 3, kNak, ""},
      {"$PQRVS,ANP,OWN,ANT_A,SN123,1", 3, kAck, "", selection(0, "ANT_A", "SN123", 1)},
      {"$PQRVQ,ANP,OWN", 3, Reply("$PQRVR,ANP,OWN,ANT_A,SN123,1"), ""},
      {"$PQRVS,ANP,OWN,ANT_A,\"S,N\"", 3, kNak, "", selection(0, "ANT_A", "SN123", 1)},
      {"$PQRVS,ANP,OWN,ANT_C", 2, kAck, "", selection(0, "ANT_C", "NONE", -1)},
      {"$PQRVQ,ANP,OWN", 3, Reply("$PQRVR,ANP,OWN,ANT_C"), ""},
      {"$PQRVQ,ANP,OWN", 1, Reply("$PQRVR,ANP,OWN,ANT_C,NONE"), ""},
      // A serial number too long for the store: the selection stays.
      {ownLongSerial.c_str(), 3, kNak, "", selection(0, "ANT_C", "NONE", -1)},
      {"$PQRVS,ANP,OW2,ANT_B,,7", 1, kNak, ""},
      {"$PQRVS,ANP,OW2,ANT_B,,7", 3, kNak, ""},
      {"$PQRVS,ANP,OW2,ANT_B,,7", 2, kAck, "", selection(1, "ANT_B", "NONE", 7)},
      {"$PQRVQ,ANP,OW2", 2, Reply("$PQRVR,ANP,OW2,ANT_B,,7"), ""},
      {"$PQRVQ,ANP,OW2", 3, kNak, ""},
      {"$PQRVS,ANP,REF,ANT_B,2", 3, kNak, ""},
      {"$PQRVS,ANP,REF,ANT_B,1", 3, kAck, "", selection(2, "ANT_B", "", 1)},
      {"$PQRVQ,ANP,REF", 3, Reply("$PQRVR,ANP,REF,ANT_B,1"), ""},
      {"$PQRVS,ANP,OUT,NOSUCH", 3, kNak, ""},
      {"$PQRVS,ANP,OUT,ANT_A", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::antenna_reduction::name), "ANT_A"); }},
      {"$PQRVQ,ANP,OUT", 3, Reply("$PQRVR,ANP,OUT,ANT_A"), ""},
      {"$PQRVS,ANP,OUT,OFF", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::antenna_reduction::name), ""); }},
      {"$PQRVQ,ANP,OUT", 3, Reply("$PQRVR,ANP,OUT,NONE"), ""},
      {"$PQRVQ,ANP,RCV", 3, Reply("$PQRVR,ANP,RCV,NONE,,,,,,"), ""},
      {"$PQRVQ,ANP,RCV,X", 3, kNak, ""},
      // User antennas: checked, sent to the board, then written to the table.
      {"$PQRVS,ANP,PCO,MYANT,1,2,3,4,5,6", 3, kAck, pco},
      {"$PQRVS,ANP,ED1,MYANT,0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1,1.1,1.2,1.3,1.4,1.5,1.6,1.7,1.8", 2, kAck, ed1},
      {"$PQRVS,ANP,ED2,MYANT,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", 3, kNak, ""},
      {"$PQRVS,ANP,PCO,MYANT,1,2,3,4,5,1000.5", 3, kNak, ""},
      {"$PQRVS,ANP,PCO,MYANT,1,2,3,4,5", 3, kNak, ""},
      {pco32.c_str(), 3, kNak, ""},
      {"$PQRVS,ANP,PCO,\"MY,ANT\",1,2,3,4,5,6", 3, kNak, ""},
      {"$PQRVS,ANP,PCO,MY\"ANT,1,2,3,4,5,6", 3, kNak, ""},
      {"$PQRVS,ANP,PCO,MY*ANT,1,2,3,4,5,6", 3, kNak, ""},
      {pco31.c_str(), 3, kAck,
       "$PQRVS,ANP,PCO," + kLong31 + ",-1000.00,+000.00,+000.00,+000.00,+000.00,+1000.00\r\n"},
      // A board antenna is forwarded but refused by the table.
      {"$PQRVS,ANP,PCO,ANT_C,1,2,3,4,5,6", 3, kNak,
       "$PQRVS,ANP,PCO,ANT_C,+001.00,+002.00,+003.00,+004.00,+005.00,+006.00\r\n"},
      {"$PQRVS,ANP,XYZ,MYANT", 3, kNak, ""},
  };
  RunRows(rows);

  // The board records are the same as those written in SetUp; user writes and deletions never
  // touch them.
  const Bytes boards = Bytes()
                           .Antenna("ANT_A", 1, {50, -40, 9030}, {0, -9, -17})
                           .Antenna("ANT_B", 1)
                           .Antenna("ANT_C", 1);
  // Offsets are stored as the sent value × 100 (1 becomes 100) and phases × 10 (0.1 becomes 1);
  // user records carry origin 2 and board records origin 1.
  const Bytes myAntenna = Bytes().Antenna("MYANT", 2, {100, 200, 300},
                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
                                          {400, 500, 600});
  // -1000 and 1000 become -100000 and 100000; PCO sets only offsets, so the phase fields stay
  // zero.
  const Bytes longAntenna = Bytes().Antenna(kLong31, 2, {-100000, 0, 0}, {}, {0, 0, 100000});
  // Only the two accepted user antennas are appended, in the order they were sent; ED2, the
  // refused PCO rows and the board-named ANT_C left no record, and the user count is now 2.
  EXPECT_EQ(ReadTable("ANTENNAS.RAW"),
            Bytes().Header(3, 2, 3).data + boards.data + myAntenna.data + longAntenna.data);

  // The antenna text.
  EXPECT_EQ(Run("$PQRVQ,ANP,MYANT"),
            "MYANT\r\n"
            "L1 N:+001.00 E:+002.00 U:+003.00\r\n"
            "L1 PAE:+000.0 +000.1 +000.2 +000.3 +000.4 +000.5 +000.6 +000.7 +000.8 +000.9\r\n"
            "        +001.0 +001.1 +001.2 +001.3 +001.4 +001.5 +001.6 +001.7 +001.8\r\n"
            "L2 N:+004.00 E:+005.00 U:+006.00\r\n"
            "L2 PAE:+000.0 +000.0 +000.0 +000.0 +000.0 +000.0 +000.0 +000.0 +000.0 +000.0\r\n"
            "        +000.0 +000.0 +000.0 +000.0 +000.0 +000.0 +000.0 +000.0 +000.0\r\n");
  EXPECT_EQ(Run("$PQRVQ,ANP,NOSUCH"), kNak);
  // A query with an extra field after OWN is refused.
  EXPECT_EQ(Run("$PQRVQ,ANP,OWN,REF"), kNak);

  // The listing: three board names (odd), two user names (even).
  commandstest::g_model = 2;
  // Names are printed two per line in 32-column cells, so three board names need two lines.
  EXPECT_EQ(Run("$PQRVQ,ANP"), "LIST OF PREDEFINED ANTENNAS (3):\r\n" + Padded("ANT_A") + Padded("ANT_B") + "\r\n" +
                                   Padded("ANT_C") + "\r\n" + "LIST OF USERDEFINED ANTENNAS (2):\r\n" +
                                   Padded("MYANT") + Padded(kLong31) + "\r\n" +
                                   "OWN ANTENNA: ANT_C\r\nOW2 ANTENNA: ANT_B\r\nREFERENCE ANTENNA: ANT_B\r\n"
                                   "OUT ANTENNA: \r\nRECEIVED ANTENNA: \r\n");

  // Deleting: sent to the board first; the own and reference selections reset.
  const Row deletions[] = {
      {"$PQRVS,ANP,DEL,ANT_B", 3, kNak, "$PQRVS,ANP,DEL,ANT_B\r\n", selection(2, "UNKNOWN", "NONE", -1)},
      {"$PQRVS,ANP,OWN,MYANT", 3, kAck, "", selection(0, "MYANT", "NONE", -1)},
      {"$PQRVS,ANP,OUT,MYANT", 3, kAck, ""},
      {"$PQRVS,ANP,DEL,MYANT", 3, kAck, "$PQRVS,ANP,DEL,MYANT\r\n", [&] {
         // Deleting the antenna that OWN had selected resets it to UNKNOWN and clears an OUT
         // selection that named it.
         selection(0, "UNKNOWN", "NONE", -1)();
         selection(1, "ANT_B", "NONE", 7)();  // the second own antenna stays
         EXPECT_EQ(cfg::Get(cfg::antenna_reduction::name), "");
       }},
      {"$PQRVS,ANP,DEL,MY,ANT", 3, kNak, ""},
  };
  // The first deletion names a board antenna: it reaches the board and is refused, yet the REF
  // selection that named ANT_B is reset.
  RunRows(deletions);
  // The deleted record's 212 bytes are zeroed in place rather than removed, so kLong31 keeps its
  // offset; the user count drops to 1.
  EXPECT_EQ(ReadTable("ANTENNAS.RAW"),
            Bytes().Header(3, 1, 3).data + boards.data + std::string(212, '\0') + longAntenna.data);
  commandstest::g_model = 1;
  EXPECT_EQ(Run("$PQRVQ,ANP"), "LIST OF PREDEFINED ANTENNAS (3):\r\n" + Padded("ANT_A") + Padded("ANT_B") + "\r\n" +
                                   Padded("ANT_C") + "\r\n" + "LIST OF USERDEFINED ANTENNAS (1):\r\n" +
                                   Padded(kLong31) + "\r\n" +
                                   "OWN ANTENNA: UNKNOWN\r\nREFERENCE ANTENNA: UNKNOWN\r\n"
                                   "OUT ANTENNA: \r\nRECEIVED ANTENNA: \r\n");
}

// The station received on the differential input: its antenna in ANP RCV
// and the ANP listing, its receiver in the RCP listing, both in the RTK
// section of the configuration listing. Only the station that the newest
// position names counts (station 0 without a position).
TEST_F(AntennaCommandsTest, TheReceivedStationsNames) {
  // Until a station sends a matching position, ANP RCV replies NONE with six empty fields.
  receivedstationtest::Station station;
  const std::string none = Reply("$PQRVR,ANP,RCV,NONE,,,,,,");
  EXPECT_EQ(Run("$PQRVQ,ANP,RCV"), none);
  // Station 5 is ignored because, with no position received, only station 0 counts.
  station.Send(5, 0.0, "ANT_A", "BASE RX");  // another station
  EXPECT_EQ(Run("$PQRVQ,ANP,RCV"), none);
  station.Send(0, 0.0, "ANT_A", "BASE RX");
  // ANT_A's stored offsets 50, -40 and 9030 are shown divided by 100 with one decimal (0.5, -0.4,
  // 90.3), followed by its three zero L2 offsets.
  EXPECT_EQ(Run("$PQRVQ,ANP,RCV"), Reply("$PQRVR,ANP,RCV,ANT_A,0.5,-0.4,90.3,0.0,0.0,0.0"));
  const std::string antennas = Run("$PQRVQ,ANP");
  EXPECT_TRUE(antennas.ends_with("OUT ANTENNA: \r\nRECEIVED ANTENNA: ANT_A\r\n")) << antennas;
  const std::string receivers = Run("$PQRVQ,RCP");
  EXPECT_TRUE(receivers.ends_with("RECEIVED RECEIVER: BASE RX\r\n")) << receivers;
  const std::string rtk = Run("$PQRVQ,PAR,RTK");
  EXPECT_NE(rtk.find(" REFERENCE ANTENNA NAME       | ANT_A (RECEIVED)\r\n"
                     " REFERENCE RECEIVER NAME      | BASE RX (RECEIVED)\r\n"),
            std::string::npos)
      << rtk;

  // A name that neither table holds leaves the station without an antenna.
  station.Send(0, 0.0, "NOT IN TABLE", "BASE RX");
  // Once the name matches no table entry, the reply goes back to NONE even though the station
  // still sends.
  EXPECT_EQ(Run("$PQRVQ,ANP,RCV"), none);
}

TEST_F(AntennaCommandsTest, ReceiverCodeBiases) {
  // Instance 1 of receiver_name holds the RCP REF selection; the OWN query reads the default
  // instance.
  auto reference = [](const char* name, uint32_t setup) {
    return [=] {
      EXPECT_EQ(cfg::Get(cfg::receiver_name::name, 1), name);
      EXPECT_EQ(cfg::Get(cfg::receiver_name::setupID, 1), setup);
    };
  };
  // A receiver sentence carries 16 values per band, so these 15 zeros plus one more value make a
  // full set.
  const std::string fifteen = ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
  // Values are stored × 1000, so 2147483 becomes 2147483000, which fits in int32 (max 2147483647);
  // 2147484 in the next line would be 2147484000 and is refused, as is its negative.
  const std::string gb1 = "$PQRVS,RCP,GB1,MYRX,0.5,-0.25,0,0,0,0,0,0,0,0,0,0,0,0,0.125,2147483";
  const std::string tooLarge = "$PQRVS,RCP,GB2,MYRX" + fifteen + ",2147484";
  const std::string tooSmall = "$PQRVS,RCP,GB2,MYRX" + fifteen + ",-2147484";
  const std::string fifteenOnly = "$PQRVS,RCP,GB2,MYRX" + fifteen;
  const std::string name32 = "$PQRVS,RCP,GB2," + kLong32 + fifteen + ",1";
  const std::string quoted = "$PQRVS,RCP,GB2,\"MY,RX\"" + fifteen + ",1";
  // GB1 writes the L1 set and GB2 the L2 set of the same user receiver, so MYRX ends up as a
  // single record holding both.
  const std::string gb2 = "$PQRVS,RCP,GB2,MYRX" + fifteen + ",1";
  // A board receiver's name is forwarded to the board but refused by the table.
  const std::string board = "$PQRVS,RCP,GB1,RX_A" + fifteen + ",1";
  const Row rows[] = {
      {gb1.c_str(), 3, kAck,
       "$PQRVS,RCP,GB1,MYRX,0.500,-0.250,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,"
       "0.125,2147483.000\r\n"},
      {tooLarge.c_str(), 3, kNak, ""},
      {tooSmall.c_str(), 3, kNak, ""},
      {fifteenOnly.c_str(), 3, kNak, ""},  // 15 values
      {name32.c_str(), 3, kNak, ""},
      {quoted.c_str(), 3, kNak, ""},
      {gb2.c_str(), 1, kAck,
       "$PQRVS,RCP,GB2,MYRX,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,"
       "0.000,1.000\r\n"},
      {board.c_str(), 3, kNak,
       "$PQRVS,RCP,GB1,RX_A,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,"
       "0.000,1.000\r\n"},
      {"$PQRVS,RCP,REF,NOSUCH,1", 3, kNak, ""},
      {"$PQRVS,RCP,REF,RX_B,1", 3, kAck, "", reference("RX_B", 1)},
      {"$PQRVQ,RCP,REF", 3, Reply("$PQRVR,RCP,REF,RX_B,1"), ""},
      {"$PQRVS,RCP,REF", 3, kAck, "", reference("", 1)},
      {"$PQRVS,RCP,REF,MYRX,1", 3, kAck, "", reference("MYRX", 1)},
      {"$PQRVS,RCP,REF,MYRX,2", 3, kNak, "", reference("MYRX", 1)},
      {"$PQRVQ,RCP,OWN", 3, Reply("$PQRVR,RCP,OWN,Tessera200"), "",  nullptr,
       [] { ASSERT_EQ(cfg::Set(cfg::receiver_name::name, "MY OWN"), CGNSSStatusOk); }},
      {"$PQRVQ,RCP,OWN", 1, Reply("$PQRVR,RCP,OWN,MY OWN"), ""},
      {"$PQRVQ,RCP,OWN,REF", 1, kNak, ""},
      {"$PQRVR,RCP,ANYTHING", 3, "", ""},
  };
  // The reply-form sentence in the last row gets no answer and sends nothing to the board.
  RunRows(rows);

  const Bytes boards = Bytes().Receiver("RX_A", 1).Receiver("RX_B", 1);
  const Bytes myRx = Bytes()
                         .U32(2)
                         .Text("MYRX", 32)
                         .I32s({500, -250, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 125, 2147483000}, 16)
                         .I32s({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1000}, 16);
  // One user record with origin 2 follows the board records, and the user count is 1.
  EXPECT_EQ(ReadTable("RECEIVERS.RAW"), Bytes().Header(2, 1, 2).data + boards.data + myRx.data);

  // The first 15 values of each band fill the BIAS lines (8, then 7), and the sixteenth of each
  // set appears on the last line.
  EXPECT_EQ(Run("$PQRVQ,RCP,MYRX"),
            "MYRX:\r\n"
            "L1 BIAS:+0.500, -0.250 +0.000 +0.000 +0.000 +0.000 +0.000 +0.000\r\n"
            "                +0.000 +0.000 +0.000 +0.000 +0.000 +0.000 +0.125\r\n"
            "L2 BIAS:+0.000, +0.000 +0.000 +0.000 +0.000 +0.000 +0.000 +0.000\r\n"
            "                +0.000 +0.000 +0.000 +0.000 +0.000 +0.000 +0.000\r\n"
            "MEAN CODE BIASES L1,L2: +2147483.000, +1.000\r\n");
  // A board receiver with zero biases prints only its name line.
  EXPECT_EQ(Run("$PQRVQ,RCP,RX_A"), "RX_A:\r\n");
  EXPECT_EQ(Run("$PQRVQ,RCP,NOSUCH"), kNak);
  commandstest::g_model = 3;
  EXPECT_EQ(Run("$PQRVQ,RCP"), "LIST OF PREDEFINED RECEIVER (2):\r\n" + Padded("RX_A") + Padded("RX_B") + "\r\n" +
                                   "LIST OF USERDEFINED RECEIVER (1):\r\n" + Padded("MYRX") + "\r\n" +
                                   "OWN RECEIVER: Tessera200\r\nREFERENCE RECEIVER: MYRX\r\nRECEIVED RECEIVER: \r\n");

  // Deleting: only a deletion the table made reaches the board.
  const Row deletions[] = {
      {"$PQRVS,RCP,DEL,NOSUCH", 3, kNak, "", reference("MYRX", 1)},
      {"$PQRVS,RCP,DEL,MYRX", 3, kAck, "$PQRVS,RCP,DEL,MYRX\r\n", reference("", 0)},
  };
  RunRows(deletions);
  // The deleted receiver's 164 bytes are zeroed in place, and the user count goes back to 0.
  EXPECT_EQ(ReadTable("RECEIVERS.RAW"), Bytes().Header(2, 0, 2).data + boards.data + std::string(164, '\0'));
}

}  // namespace
