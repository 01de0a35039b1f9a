// The receiver setting keywords ZDA (set form), STI, SIT, SBA, SOM, SNM, SVM,
// UTS, UNT and UDP: one table per family of sentence, model, answer, what
// reached the board and the store afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GnssCommandsTestSupport.h"
#include "app/LogManager.h"
#include "commands/GnssCommands.h"
#include "config/ConfigKeys.h"
#include "platform/Clock.h"
#include "runtime/GnssTime.h"

namespace {

using commandstest::kAck;
using commandstest::kNak;
using gnsscmdtest::GnssCommandsTest;
using gnsscmdtest::Reply;
using gnsscmdtest::Row;

// Rows compare the stored time as its text, so the decimals kept and any cut-off digit show up
// exactly, for example "083015.50".
std::string TimeText() { return cfg::Get(cfg::init_date_heure::heure_UTC); }

// The number of "date changed" mails (115) waiting in the receiver mailbox,
// which it empties.
size_t DateMails(cMailBox& box) {
  // Receive with a timeout of 0 returns at once on an empty box, so the loop ends instead of
  // blocking. Mails with other codes are taken off and dropped, not counted.
  size_t count = 0;
  auto mail = std::make_unique<CGNSSMail>();
  while (box.Receive(*mail, 0) == CGNSSStatusOk) count += mail->code == CGNSSMailLogDate ? 1 : 0;
  return count;
}

TEST_F(GnssCommandsTest, ZdaSetStoresTypedTimeAndDate) {
  // The clock counts as set from GNSS time: the board's epoch intake
  // synchronises with every epoch, and one at second 0 of a UTC minute set
  // the clock. Only the store moves here; the intake's side is tested with
  // it, and both together through tq5.
  ASSERT_EQ(SyncClockFromGNSS(CGNSSTime(2300, 60.0 + gl_TimeReference->GetLeapSeconds())), 1);
  // Refused rows, and the acked forms that lack a full date, are checked against this snapshot to
  // show they stored nothing.
  const std::string before = TimeText();
  // Each row gives the sentence, the model, the expected answer, what should reach the board and a
  // check of the store. The refused rows show the limits: hour 25, minute 60, second 60, a
  // negative or empty time, 31 February, the years 1989 and 2100, and a field after the year.
  const Row rows[] = {
      {"$PQRVS,ZDA,120000", 3, kAck, "", [&] { EXPECT_EQ(TimeText(), before); }},
      {"$PQRVS,ZDA,120000,1,1", 3, kAck, "", [&] { EXPECT_EQ(TimeText(), before); }},
      {"$PQRVS,ZDA,250000,1,1,2009", 3, kNak, "", [&] { EXPECT_EQ(TimeText(), before); }},
      {"$PQRVS,ZDA,126000,1,1,2009", 1, kNak, "", nullptr},
      {"$PQRVS,ZDA,120060,1,1,2009", 2, kNak, "", nullptr},
      {"$PQRVS,ZDA,-1,1,1,2009", 3, kNak, "", nullptr},
      {"$PQRVS,ZDA,,1,1,2009", 3, kNak, "", nullptr},
      {"$PQRVS,ZDA,120000,31,2,2009", 3, kNak, "", [&] { EXPECT_EQ(TimeText(), before); }},
      {"$PQRVS,ZDA,120000,1,1,1989", 3, kNak, "", nullptr},
      {"$PQRVS,ZDA,120000,1,1,2100", 3, kNak, "", nullptr},
      {"$PQRVS,ZDA,120000,1,1,2009,5", 3, kNak, "", nullptr},
      {"$PQRVS,ZDA,083015.50,1,1,2009", 3, kAck, "",
       [] {
         // Two decimals are kept as typed. A third, as in 235959.999, is cut to 235959.99 rather
         // than rounded into the next day. A bare "1" is stored as 000001.00.
         EXPECT_EQ(TimeText(), "083015.50");
         EXPECT_EQ(cfg::Get(cfg::init_date_heure::num_jour), 1);
         EXPECT_EQ(cfg::Get(cfg::init_date_heure::num_mois), 1);
         EXPECT_EQ(cfg::Get(cfg::init_date_heure::annee), 2009);
       }},
      {"$PQRVS,ZDA,083015.29,2,3,2010", 1, kAck, "",
       [] {
         EXPECT_EQ(TimeText(), "083015.29");
         EXPECT_EQ(cfg::Get(cfg::init_date_heure::num_jour), 2);
         EXPECT_EQ(cfg::Get(cfg::init_date_heure::num_mois), 3);
         EXPECT_EQ(cfg::Get(cfg::init_date_heure::annee), 2010);
       }},
      {"$PQRVS,ZDA,235959.99,1,1,2009", 2, kAck, "", [] { EXPECT_EQ(TimeText(), "235959.99"); }},
      {"$PQRVS,ZDA,235959.999,1,1,2009", 3, kAck, "", [] { EXPECT_EQ(TimeText(), "235959.99"); }},
      {"$PQRVS,ZDA,000001.14,1,1,2009", 3, kAck, "", [] { EXPECT_EQ(TimeText(), "000001.14"); }},
      {"$PQRVS,ZDA,1,29,2,2012", 3, kAck, "", [] { EXPECT_EQ(TimeText(), "000001.00"); }},
  };
  // Each row's check runs on the store after its sentence.
  RunRows(rows);
  // No date mail is expected, because the clock was already set from GNSS time above. A typed ZDA
  // then only updates the store.
  EXPECT_EQ(DateMails(*m_receiverMailBox), 0u);
}

TEST_F(GnssCommandsTest, ZdaSetsTheClockUntilGnssTimeDoes) {
  for (uint32_t model : {1u, 3u}) {
    SCOPED_TRACE(model);
    // Each pass clears the time reference's flag and puts the clock back at the fixture start
    // time, so the previous model's ZDA cannot satisfy this pass's checks.
    gl_TimeReference->ClearFlag();
    SetUtc(apptest::kStartUtcMs);
    commandstest::g_model = model;
    // Drains earlier board output so that only what this ZDA writes is read below.
    FakeTransport::Take('G');
    EXPECT_EQ(Run("$PQRVS,ZDA,083015,1,1,2009"), kAck);
    // 2009-01-01 08:30:15 UTC; the clock runs on meanwhile.
    const int64_t expected = 1230798615000;
    EXPECT_GE(platform::UtcNowMs(), expected);
    // The 5 s margin lets the running clock advance while the command is handled.
    EXPECT_LT(platform::UtcNowMs(), expected + 5000);
    EXPECT_EQ(DateMails(*m_receiverMailBox), 1u);  // the day's log follows the date
    const std::string board = FakeTransport::Take('G');
    if (model == 3) {
      // Only the prefix up to the minutes is fixed, since the forwarded seconds follow the running
      // clock. The date goes out with a two-digit day and month.
      EXPECT_EQ(board.rfind("$PQRVS,ZDA,0830", 0), 0u) << board;
      EXPECT_NE(board.find(",01,01,2009\r\n"), std::string::npos) << board;
    } else {
      // On model 1 the typed time stays in the receiver: nothing is written to the board.
      EXPECT_EQ(board, "");
    }
  }
}

TEST_F(GnssCommandsTest, BoardDateTimeRoundsBeforeTheCalendar) {
  // Builds a GNSS time from a calendar date and seconds of day, using the current leap seconds.
  auto at = [](int day, int month, int year, double secondsOfDay) {
    CGNSSDateTime date;
    date.m_day = static_cast<int16_t>(day);
    date.m_month = static_cast<int16_t>(month);
    date.m_year = static_cast<int16_t>(year);
    date.m_secondsOfDay = secondsOfDay;
    return CalendarToGNSSTime(date, gl_TimeReference->GetLeapSeconds());
  };
  struct Case {
    CGNSSTime time;
    const char* text;
  };
  // Rounding to hundredths comes before the split into date and time. On 31 December 2009,
  // 86399.996 s rounds to 86400.00 and rolls over to midnight of 1 January 2010. On 28 February
  // 2012, 86399.994 s rounds down to 86399.99, shown as 235959.99. The first case is 8×3600 +
  // 30×60 + 15.29 = 30615.29 s.
  const Case cases[] = {
      {at(1, 1, 2009, 30615.29), "$PQRVS,ZDA,083015.29,01,01,2009"},
      {at(31, 12, 2009, 86399.996), "$PQRVS,ZDA,000000.00,01,01,2010"},
      {at(28, 2, 2012, 86399.994), "$PQRVS,ZDA,235959.99,28,02,2012"},
      {at(5, 6, 2020, 0.0), "$PQRVS,ZDA,000000.00,05,06,2020"},
  };
  for (const Case& c : cases) {
    char out[64];
    // A result of zero or less stops the test before the buffer is read as a string.
    ASSERT_GT(FormatBoardDateTime(c.time, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), c.text);
  }
}

// Checks the main identifier together with its copies for the CMR, RTCM 2.3, RTCM 3.0 and KLP
// outputs.
void ExpectStationIds(uint32_t main, uint32_t cmr, uint32_t rtcm23, uint32_t rtcm30, uint32_t klp) {
  EXPECT_EQ(cfg::Get(cfg::pos_base_station::id_base_station), main);
  EXPECT_EQ(cfg::Get(cfg::pos_base_station::id_base_station_CMR), cmr);
  EXPECT_EQ(cfg::Get(cfg::pos_base_station::id_base_station_RTCM23), rtcm23);
  EXPECT_EQ(cfg::Get(cfg::pos_base_station::id_base_station_RTCM30), rtcm30);
  EXPECT_EQ(cfg::Get(cfg::pos_base_station::id_base_station_KLP), klp);
}

TEST_F(GnssCommandsTest, StationIdentifierAndSiteName) {
  // STI also writes SIT to the board with the identifier as four digits, so 100 goes out as 0100.
  // The copies are capped per format: 4095 gives CMR 31 and RTCM 2.3 1023, 7 fits everywhere, and
  // 9999 gives 31, 1023, 4095, 4095. The values 4096 and 9998 are refused while 9999 is accepted.
  // SIT takes exactly four characters, with no '.', '/', '\', quote or tab. The SESS row also
  // stores SESS under the session site key and expects the name to be refused.
  const Row rows[] = {
      {"$PQRVS,STI,100", 3, kAck, "$PQRVS,SIT,0100\r\n", [] { ExpectStationIds(100, 31, 100, 100, 100); }},
      {"$PQRVQ,STI", 1, Reply("$PQRVR,STI,100"), ""},
      {"$PQRVS,STI,4096", 2, kNak, "", [] { ExpectStationIds(100, 31, 100, 100, 100); }},
      {"$PQRVS,STI,9998", 3, kNak, "", nullptr},
      {"$PQRVS,STI,4095", 1, kAck, "$PQRVS,SIT,4095\r\n", [] { ExpectStationIds(4095, 31, 1023, 4095, 4095); }},
      {"$PQRVS,STI,7", 2, kAck, "$PQRVS,SIT,0007\r\n", [] { ExpectStationIds(7, 7, 7, 7, 7); }},
      {"$PQRVS,STI,", 3, kNak, "", nullptr},
      {"$PQRVS,STI,1,2", 3, kNak, "", nullptr},
      {"$PQRVS,STI,X", 3, kNak, "", nullptr},
      // The site name reaches the board only while the identifier is 9999.
      {"$PQRVS,SIT,ABCD", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::siteName::site), "ABCD"); }},
      {"$PQRVQ,SIT", 3, Reply("$PQRVR,SIT,ABCD"), ""},
      {"$PQRVS,STI,9999", 3, kAck, "$PQRVS,SIT,ABCD\r\n", [] { ExpectStationIds(9999, 31, 1023, 4095, 4095); }},
      {"$PQRVS,SIT,WXYZ", 1, kAck, "$PQRVS,SIT,WXYZ\r\n", [] { EXPECT_EQ(cfg::Get(cfg::siteName::site), "WXYZ"); }},
      {"$PQRVS,SIT,AB.C", 3, kNak, "", nullptr},
      {"$PQRVS,SIT,ABCDE", 3, kNak, "", nullptr},
      {"$PQRVS,SIT,ABC", 3, kNak, "", nullptr},
      {"$PQRVS,SIT,A/BC", 3, kNak, "", nullptr},
      {"$PQRVS,SIT,A\\BC", 3, kNak, "", nullptr},
      {"$PQRVS,SIT,\"A,\"", 3, kNak, "", nullptr},
      {"$PQRVS,SIT,AB\"C", 3, kNak, "", nullptr},
      {"$PQRVS,SIT,AB\tC", 3, kNak, "", nullptr},
      {"$PQRVS,SIT,SESS", 2, kNak, "", nullptr,
       [] { ASSERT_EQ(cfg::Set(cfg::ses_par::site, "SESS"), CGNSSStatusOk); }},
      {"$PQRVS,SIT,ABCD,E", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::siteName::site), "WXYZ"); }},
  };
  RunRows(rows);
}

TEST_F(GnssCommandsTest, ObservationMasks) {
  // Picks the key pair by name: CTT, SNR, and any other name falls through to SNZ. NAV and WRN
  // hold text and are checked directly in their rows.
  auto masks = [](const char* name, uint32_t diff, uint32_t raw) {
    const std::string n = name;
    const auto& d = n == "CTT" ? cfg::masking_CTT::diff_data : n == "SNR" ? cfg::masking_SNR::diff_data : cfg::masking_SNZ::diff_data;
    const auto& r = n == "CTT" ? cfg::masking_CTT::raw_data : n == "SNR" ? cfg::masking_SNR::raw_data : cfg::masking_SNZ::raw_data;
    EXPECT_EQ(cfg::Get(d), diff);
    EXPECT_EQ(cfg::Get(r), raw);
  };
  // SOM with one number sets the diff and raw masks alike, so SNR,45 gives 45,45. One value out of
  // range, as 61 in SNR,30,61, refuses the whole sentence. SNR and SNM accept up to 60 while CTT
  // takes 255. SVM is refused on model 3, even as a query, and 27 is refused on model 2.
  const Row rows[] = {
      {"$PQRVS,SOM,9", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::masking_ALL::state), 9); }},
      {"$PQRVQ,SOM", 1, Reply("$PQRVR,SOM,9"), ""},
      {"$PQRVS,SOM,5", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::masking_ALL::state), 9); }},
      {"$PQRVS,SOM,SNR,45", 3, kAck, "", [&] { masks("SNR", 45, 45); }},
      {"$PQRVQ,SOM,SNR", 3, "$PQRVR,SOM,SNR,45,45*49\r\n", ""},
      {"$PQRVS,SOM,SNZ,10,20", 2, kAck, "", [&] { masks("SNZ", 10, 20); }},
      {"$PQRVQ,SOM,SNZ", 2, Reply("$PQRVR,SOM,SNZ,10,20"), ""},
      {"$PQRVS,SOM,CTT,255,0", 1, kAck, "", [&] { masks("CTT", 255, 0); }},
      {"$PQRVQ,SOM,CTT", 1, Reply("$PQRVR,SOM,CTT,255,0"), ""},
      {"$PQRVS,SOM,SNR,61", 3, kNak, "", [&] { masks("SNR", 45, 45); }},
      {"$PQRVS,SOM,SNR,30,61", 3, kNak, "", [&] { masks("SNR", 45, 45); }},  // neither stored
      {"$PQRVS,SOM,NAV,ON,OFF", 3, kAck, "",
       [] {
         EXPECT_EQ(cfg::Get(cfg::masking_NAV::diff_data), "ON");
         EXPECT_EQ(cfg::Get(cfg::masking_NAV::raw_data), "OFF");
       }},
      {"$PQRVQ,SOM,NAV", 3, Reply("$PQRVR,SOM,NAV,ON,OFF"), ""},
      {"$PQRVS,SOM,WRN,OFF", 3, kAck, "", nullptr},
      {"$PQRVQ,SOM,WRN", 3, Reply("$PQRVR,SOM,WRN,OFF,OFF"), ""},
      {"$PQRVS,SOM,WRN,YES", 3, kNak, "", nullptr},
      {"$PQRVS,SOM,XYZ,1", 3, kNak, "", nullptr},
      {"$PQRVQ,SOM,XYZ", 3, kNak, "", nullptr},
      {"$PQRVS,SOM,SNR,1,2,3", 3, kNak, "", nullptr},
      {"$PQRVS,SOM", 3, kNak, "", nullptr},
      {"$PQRVS,SNM,35", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::signal_noise_mask::signal_noise), 35); }},
      {"$PQRVQ,SNM", 3, Reply("$PQRVR,SNM,35"), ""},
      {"$PQRVS,SNM,61", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::signal_noise_mask::signal_noise), 35); }},
      {"$PQRVS,SNM,-1", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::signal_noise_mask::signal_noise), 35); }},
      {"$PQRVS,SVM,20", 1, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::SVM_mask::max_obs), 20); }},
      {"$PQRVQ,SVM", 2, Reply("$PQRVR,SVM,20"), ""},
      {"$PQRVS,SVM,27", 2, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::SVM_mask::max_obs), 20); }},
      {"$PQRVS,SVM,10", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::SVM_mask::max_obs), 20); }},
      {"$PQRVQ,SVM", 3, kNak, "", nullptr},
  };
  RunRows(rows);
}

TEST_F(GnssCommandsTest, SwitchesUnitAndUserDynamics) {
  // Returns a check closure that holds the four expected values by copy, so each row keeps its
  // own.
  auto dynamics = [](double a, double b, double c, double d) {
    return [=] {
      // Comparing doubles exactly holds because every expected value here, integers and 0.125, is
      // exact in binary.
      EXPECT_EQ(cfg::Get(cfg::fonction_DYN::h_velocity), a);
      EXPECT_EQ(cfg::Get(cfg::fonction_DYN::h_acceleration), b);
      EXPECT_EQ(cfg::Get(cfg::fonction_DYN::v_velocity), c);
      EXPECT_EQ(cfg::Get(cfg::fonction_DYN::v_acceleration), d);
    };
  };
  // UDP needs four values, empty ones refused. With five on model 1, the first four are stored.
  // The query prints two decimals, showing 0.125 as 0.12. A horizontal acceleration of 100 is
  // accepted while 101 is refused. UDP is refused on model 3, as are SBA and UTS values other than
  // ON or OFF, and any unit other than IF among those tried.
  const Row rows[] = {
      {"$PQRVS,SBA,OFF", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::trackSBAS::state), "OFF"); }},
      {"$PQRVQ,SBA", 3, Reply("$PQRVR,SBA,OFF"), ""},
      {"$PQRVS,SBA,ON", 1, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::trackSBAS::state), "ON"); }},
      {"$PQRVS,SBA,YES", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::trackSBAS::state), "ON"); }},
      {"$PQRVS,SBA,ON,1", 3, kNak, "", nullptr},
      {"$PQRVS,UTS,ON", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::clock_steering::state), "ON"); }},
      {"$PQRVQ,UTS", 2, Reply("$PQRVR,UTS,ON"), ""},
      {"$PQRVS,UTS,1", 3, kNak, "", nullptr},
      {"$PQRVS,UNT,IF", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::display_unit::distance), "IF"); }},
      {"$PQRVS,UNT,KM", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::display_unit::distance), "IF"); }},
      {"$PQRVQ,UNT", 1, Reply("$PQRVR,UNT,IF"), ""},
      {"$PQRVS,UDP,1,2,3,4", 2, kAck, "", dynamics(1, 2, 3, 4)},
      {"$PQRVQ,UDP", 2, Reply("$PQRVR,UDP,1.00,2.00,3.00,4.00"), ""},
      {"$PQRVS,UDP,100000,100,0.125,0,9", 1, kAck, "", dynamics(100000, 100, 0.125, 0)},
      {"$PQRVQ,UDP", 1, Reply("$PQRVR,UDP,100000.00,100.00,0.12,0.00"), ""},
      // A refused value leaves all four as they were.
      {"$PQRVS,UDP,5,101,7,8", 2, kNak, "", dynamics(100000, 100, 0.125, 0)},
      {"$PQRVS,UDP,5,6,,8", 2, kNak, "", dynamics(100000, 100, 0.125, 0)},
      {"$PQRVS,UDP,5,6,7", 2, kNak, "", dynamics(100000, 100, 0.125, 0)},
      {"$PQRVS,UDP,1,1,1,1", 3, kNak, "", dynamics(100000, 100, 0.125, 0)},
      {"$PQRVQ,UDP", 3, kNak, "", nullptr},
  };
  RunRows(rows);
}

}  // namespace
