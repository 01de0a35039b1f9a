// OUT, MET, TLT and the XDR query: the settings per model, the listings
// against texts written from their formats, and one reading passed once to
// the port that asked for it.
#include <gtest/gtest.h>

#include <string>

#include "GnssCommandsTestSupport.h"
#include "config/ConfigKeys.h"
#include "output/OutputMessage.h"

namespace {

using commandstest::kAck;
using commandstest::kNak;
using gnsscmdtest::GnssCommandsTest;
using gnsscmdtest::Reply;
using gnsscmdtest::Row;

// Each sensor key takes one of these as its kind index, so a read or write picks the meteo or the
// tilt settings by it.
constexpr uint32_t kMet = 0, kTlt = 1;

// Builds a check to run later: the closure copies its arguments (string literals, so the pointers
// stay valid) and compares the four stored settings of one kind and slot with them.
std::function<void()> Sensor(uint32_t kind, uint32_t slot, const char* power, const char* init, const char* trigger,
                             uint32_t interval) {
  return [=] {
    EXPECT_EQ(cfg::Get(cfg::sensor::power, kind, slot), power);
    EXPECT_EQ(cfg::Get(cfg::sensor::init, kind, slot), init);
    EXPECT_EQ(cfg::Get(cfg::sensor::trigger, kind, slot), trigger);
    EXPECT_EQ(cfg::Get(cfg::sensor::interval, kind, slot), interval);
  };
}

// Every sensor slot off, without strings, reading every 5 s, on ports A, B
// and F (the defaults hold the sensors' own strings).
void Baseline() {
  for (uint32_t kind : {kMet, kTlt}) {
    for (uint32_t slot = 0; slot < 3; ++slot) {
      // Slot 0, 1 and 2 map to ports A, B and F. For example, the row MET,INIT,F on model 2
      // expects slot 2 to change, while B is refused on model 1.
      ASSERT_EQ(cfg::Set(cfg::sensor::port, "ABF"[slot], kind, slot), CGNSSStatusOk);
      ASSERT_EQ(cfg::Set(cfg::sensor::power, "OFF", kind, slot), CGNSSStatusOk);
      ASSERT_EQ(cfg::Set(cfg::sensor::init, "", kind, slot), CGNSSStatusOk);
      ASSERT_EQ(cfg::Set(cfg::sensor::trigger, "", kind, slot), CGNSSStatusOk);
      ASSERT_EQ(cfg::Set(cfg::sensor::interval, 5u, kind, slot), CGNSSStatusOk);
    }
  }
}

TEST_F(GnssCommandsTest, SensorSettings) {
  Baseline();
  // The rows run in order and each one starts from the store the rows before it left. For example,
  // MET slot 0 stays ON from the first row on. The INIT and CMD forms store their text with a
  // leading '*', and the PAR form stores it as given. A string of 20 characters is accepted; 21 is
  // refused. A refused row leaves the earlier values, which is why several rows expect INI, TRG
  // and 60.
  const Row rows[] = {
      {"$PQRVS,OUT,A,MET,ON", 1, kAck, "", Sensor(kMet, 0, "ON", "", "", 5)},
      {"$PQRVS,OUT,B,MET,ON", 1, kNak, "", Sensor(kMet, 1, "OFF", "", "", 5)},
      {"$PQRVS,OUT,F,MET,ON", 1, kNak, "", nullptr},
      {"$PQRVS,OUT,B,TLT,ON", 2, kAck, "", Sensor(kTlt, 1, "ON", "", "", 5)},
      {"$PQRVS,OUT,F,XYZ,ON", 2, kNak, "", nullptr},
      {"$PQRVS,OUT,C,MET,ON", 2, kNak, "", nullptr},
      {"$PQRVS,OUT,A,MET,MAYBE", 1, kNak, "", Sensor(kMet, 0, "ON", "", "", 5)},
      {"$PQRVS,OUT,A,MET", 1, kNak, "", nullptr},
      {"$PQRVS,OUT,A,MET,OFF", 3, kNak, "", Sensor(kMet, 0, "ON", "", "", 5)},
      {"$PQRVS,MET,INIT,A,XYZ", 1, kAck, "", Sensor(kMet, 0, "ON", "*XYZ", "", 5)},
      {"$PQRVS,MET,CMD,A,GO", 1, kAck, "", Sensor(kMet, 0, "ON", "*XYZ", "*GO", 5)},
      {"$PQRVS,MET,CMD,A", 1, kAck, "", Sensor(kMet, 0, "ON", "*XYZ", "", 5)},
      {"$PQRVS,MET,INIT,A,12345678901234567890", 1, kAck, "",
       Sensor(kMet, 0, "ON", "*12345678901234567890", "", 5)},
      {"$PQRVS,MET,INIT,A,123456789012345678901", 1, kNak, "",
       Sensor(kMet, 0, "ON", "*12345678901234567890", "", 5)},
      {"$PQRVS,MET,INIT,B,X", 1, kNak, "", nullptr},
      {"$PQRVS,MET,INIT,F,X", 2, kAck, "", Sensor(kMet, 2, "OFF", "*X", "", 5)},
      {"$PQRVS,MET,XYZ,A,1", 1, kNak, "", nullptr},
      {"$PQRVS,MET,INIT,A,XYZ", 3, kNak, "", nullptr},
      {"$PQRVS,MET,INTVL,A,4", 1, kNak, "", Sensor(kMet, 0, "ON", "*12345678901234567890", "", 5)},
      {"$PQRVS,MET,INTVL,A,10000", 1, kNak, "", nullptr},
      {"$PQRVS,MET,INTVL,A,9999", 1, kAck, "", Sensor(kMet, 0, "ON", "*12345678901234567890", "", 9999)},
      {"$PQRVS,MET,INTVL,A,X", 1, kNak, "", nullptr},
      {"$PQRVS,MET,INTVL,A", 1, kNak, "", nullptr},
      {"$PQRVS,TLT,INTVL,A,4", 1, kAck, "", Sensor(kTlt, 0, "OFF", "", "", 4)},
      {"$PQRVS,TLT,INTVL,A,0", 1, kNak, "", Sensor(kTlt, 0, "OFF", "", "", 4)},
      {"$PQRVS,TLT,INTVL,A,86400", 2, kAck, "", Sensor(kTlt, 0, "OFF", "", "", 86400)},
      {"$PQRVS,TLT,INTVL,A,86401", 2, kNak, "", nullptr},
      // The parameter form stores its strings as given.
      {"$PQRVS,MET,PAR,A,INI,TRG,60", 1, kAck, "", Sensor(kMet, 0, "ON", "INI", "TRG", 60)},
      {"$PQRVS,TLT,PAR,A,I,T,1", 1, kAck, "", Sensor(kTlt, 0, "OFF", "I", "T", 1)},
      {"$PQRVS,TLT,PAR,A,,,0", 1, kAck, "", Sensor(kTlt, 0, "OFF", "", "", 0)},
      {"$PQRVS,MET,PAR,A,INI,TRG,4", 1, kNak, "", Sensor(kMet, 0, "ON", "INI", "TRG", 60)},
      {"$PQRVS,MET,PAR,B,INI,TRG,60", 1, kNak, "", nullptr},
      // A too long string is refused before anything is written: the
      // interval and the strings stay as they were.
      {"$PQRVS,MET,PAR,A,123456789012345678901,T,70", 1, kNak, "", Sensor(kMet, 0, "ON", "INI", "TRG", 60)},
      {"$PQRVS,MET,PAR,A,I,123456789012345678901,70", 1, kNak, "", Sensor(kMet, 0, "ON", "INI", "TRG", 60)},
      {"$PQRVS,MET,PAR,A,I,T", 1, kNak, "", nullptr},
      {"$PQRVS,MET,PAR,A,I,T,,", 1, kNak, "", nullptr},
      {"$PQRVS,MET,PAR,A,I,T,60", 3, kNak, "", nullptr},
  };
  RunRows(rows);
}

TEST_F(GnssCommandsTest, SensorListings) {
  Baseline();
  // The first four rows only prepare the store. A MET listing on model 1 shows port A only, and on
  // model 2 it shows A, B and F. An empty init string lists as NO. MET pads the interval to four
  // digits (0060) and TLT to five, which 86400 needs.
  const Row rows[] = {
      {"$PQRVS,MET,PAR,A,INI,TRG,60", 2, kAck, ""},
      {"$PQRVS,OUT,A,MET,ON", 2, kAck, ""},
      {"$PQRVS,MET,CMD,F,T", 2, kAck, ""},
      {"$PQRVS,TLT,PAR,B,,X Y,86400", 2, kAck, ""},
      {"$PQRVQ,MET", 1, "MET PARAMETERS SETTINGS\r\nPRTA:ON INIT_STR:INI TRIG_CMD:TRG INTVL:0060\r\n", ""},
      {"$PQRVQ,MET", 2,
       "MET PARAMETERS SETTINGS\r\n"
       "PRTA:ON INIT_STR:INI TRIG_CMD:TRG INTVL:0060\r\n"
       "PRTB:OFF INIT_STR:NO TRIG_CMD: INTVL:0005\r\n"
       "PRTF:OFF INIT_STR:NO TRIG_CMD:*T INTVL:0005\r\n",
       ""},
      {"$PQRVQ,TLT", 1, "TILTMETER PARAMETERS SETTINGS\r\nPRTA:OFF INIT_STR:NO TRIG_CMD: INTVL:00005\r\n", ""},
      {"$PQRVQ,TLT,A", 2,
       "TILTMETER PARAMETERS SETTINGS\r\n"
       "PRTA:OFF INIT_STR:NO TRIG_CMD: INTVL:00005\r\n"
       "PRTB:OFF INIT_STR:NO TRIG_CMD:X Y INTVL:86400\r\n"
       "PRTF:OFF INIT_STR:NO TRIG_CMD: INTVL:00005\r\n",
       ""},
      // Port B has no stream here: the listing could not be delivered.
      {"$PQRVQ,MET,B", 2, kNak, ""},
      {"$PQRVQ,MET,A,B", 2, kNak, ""},
      {"$PQRVQ,MET", 3, kNak, ""},
      {"$PQRVQ,TLT", 3, kNak, ""},
  };
  RunRows(rows);
  // A listing addressed to another port goes there.
  commandstest::g_model = 1;
  // Asking port A gets nothing back, because the listing for G is written on G's transport and
  // taken from there.
  EXPECT_EQ(Run("$PQRVQ,TLT,G"), "");
  EXPECT_EQ(FakeTransport::Take('G'), "TILTMETER PARAMETERS SETTINGS\r\nPRTA:OFF INIT_STR:NO TRIG_CMD: INTVL:00005\r\n");
}

TEST_F(GnssCommandsTest, XdrQueryPassesOneReadingToTheAskingPort) {
  commandstest::g_model = 1;
  const std::string reading = Reply("$WIXDR,C,21.5,C,TEMP");
  const std::string forwarded = Reply("$GPXDR,C,21.5,C,TEMP");
  // Feeds one weather sensor sentence into port A, lets the port process it, and returns whatever
  // port A sent out as a result.
  auto receive = [&] {
    FakeTransport::Feed('A', reading);
    portA_->ProcessReceived();
    return FakeTransport::Take('A');
  };
  Baseline();
  // XDR output itself must be off. Otherwise a forwarded sentence could come from the regular
  // output instead of from the query.
  ASSERT_TRUE(cfg::Is(cfg::outputNMEAMsg::enable, "OFF", kOutXdr, 0));
  // No sensor in use: nothing is armed.
  EXPECT_EQ(Run("$PQRVQ,XDR"), "");
  // With every sensor OFF the query arms nothing, so the reading fed in afterwards is dropped.
  EXPECT_EQ(receive(), "");

  EXPECT_EQ(Run("$PQRVS,OUT,A,MET,ON"), kAck);
  // The query answers nothing at once. It only makes the next reading owed to the asking port.
  EXPECT_EQ(Run("$PQRVQ,XDR"), "");
  // A change of the output settings meanwhile keeps the reading owed.
  ASSERT_EQ(cfg::Set(cfg::outputNMEAMsg::enable, "ON", kOutGga, 3), CGNSSStatusOk);
  // The reading comes back retagged as GPXDR. The second receive returns nothing, because one
  // query passes exactly one reading.
  EXPECT_EQ(receive(), forwarded);
  EXPECT_EQ(receive(), "");

  // Refused forms: any query on model 3, a query that carries a field, and the set form.
  const Row rows[] = {
      {"$PQRVQ,XDR", 3, kNak, ""},
      {"$PQRVQ,XDR,A", 1, kNak, ""},
      {"$PQRVS,XDR", 1, kNak, ""},
  };
  RunRows(rows);
}

}  // namespace
