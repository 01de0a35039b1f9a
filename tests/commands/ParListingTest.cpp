// The configuration listing: the line writer's blocks, the name tables and
// forms, the sections' choices, and golden listings per model written out
// with their block boundaries and pauses. The epoch goldens take a PVT
// message through the real epoch intake, as the position sentences do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "commands/ParListing.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardConfig.h"
#include "net/ClientLink.h"
#include "output/OutputMessage.h"
#include "output/ReceiverFields.h"
#include "output/Sentences.h"
#include "platform/Socket.h"
#include "record/SessionIO.h"
#include "runtime/Hooks.h"
#include "tests/output/SentenceFixture.h"
#include "tests/support/Golden.h"

namespace {

// ---------------------------------------------------------------------------
// The line writer

struct WriteCase {
  // One case of the line writer: the block's fill before the call, the line under test, and what
  // the call must leave behind.
  const char* legend;
  uint32_t before;      // bytes in the block before the line
  uint32_t lineLength;  // with its CR LF
  // Nonzero marks the closing line, after which the block is written out whatever its fill.
  int flush;
  // Lengths of the blocks the sink received during this call only; the filling lines never write
  // one, as the assertion before the call checks.
  std::vector<size_t> blocks;  // lengths written
  // The change in the block's position over the call: 2000 bytes then a 48-byte line gives 48 -
  // 2000 = -1952, and a closing flush of 100 + 20 gives -100.
  int32_t result;
  uint32_t after;  // the block's position after the call
};

// Builds a line of exactly `length` bytes including its CR LF, so `length` must be at least 2;
// Line(47) is 45 'x' plus CR LF.
std::string Line(uint32_t length) {
  std::string text(length - 2, 'x');
  return text + "\r\n";
}

// Trace: 2000 + 47 = 2047 stays in the block; 2000 + 48 would reach 2048, so the 2000 bytes go out
// first and the line starts a new block at 48; a 511-byte line after 1537 would also reach 2048.
TEST(ParListWriteLine, BlocksLeaveBeforeReaching2048Bytes) {
  const WriteCase cases[] = {
      {"line ends the block at 2047", 2000, 47, 0, {}, 47, 2047},
      {"line would reach 2048: block first", 2000, 48, 0, {2000}, 48 - 2000, 48},
      {"511-character line into an empty block", 0, 511, 0, {}, 511, 511},
      {"511 characters after 1537", 1537, 511, 0, {1537}, 511 - 1537, 511},
      {"closing line flushes the block", 100, 20, 1, {120}, -100, 0},
      {"closing line into a full block", 2040, 20, 1, {2040, 20}, -2040, 0},
  };
  for (const WriteCase& c : cases) {
    CParMemorySink sink;
    CParListBlock block(sink);
    // 2040 is filled as four 500-byte lines and one of 40, 1537 as three of 500 and one of 37,
    // keeping each filler well inside the block.
    if (c.before > 0) {
      // Filled with lines of at most 500 bytes.
      uint32_t left = c.before;
      while (left > 0) {
        const uint32_t n = left > 500 ? 500 : left;
        ParListWriteLine(block, 0, "%s", Line(n).c_str());
        left -= n;
      }
    }
    // Filling alone must not have written a block, so every length in `sink.blocks` comes from the
    // line under test.
    ASSERT_TRUE(sink.blocks.empty()) << c.legend;
    const int32_t result = ParListWriteLine(block, c.flush, "%s", Line(c.lineLength).c_str());
    EXPECT_EQ(result, c.result) << c.legend;
    EXPECT_EQ(block.position, c.after) << c.legend;
    std::vector<size_t> lengths;
    for (const std::string& b : sink.blocks) lengths.push_back(b.size());
    EXPECT_EQ(lengths, c.blocks) << c.legend;
    // Every block written out is followed by one 100 ms pause, so two blocks mean 200 ms.
    EXPECT_EQ(sink.pausedMs, 100u * c.blocks.size()) << c.legend;
  }
}

// The formatted line is 602 bytes; it is cut to 511 with the last two bytes replaced by CR LF, and
// because it closes an empty block the position goes 0 to 0, giving 0.
TEST(ParListWriteLine, ALineTooLongIsCutAndStillEnds) {
  CParMemorySink sink;
  CParListBlock block(sink);
  const std::string text(600, 'y');
  EXPECT_EQ(ParListWriteLine(block, 1, "%s\r\n", text.c_str()), 0);
  ASSERT_EQ(sink.blocks.size(), 1u);
  EXPECT_EQ(sink.blocks[0].size(), 511u);
  EXPECT_EQ(sink.blocks[0].substr(509), "\r\n");
}

// ---------------------------------------------------------------------------
// Tables and forms

TEST(ParListTables, OutOfRangeValuesGiveADefinedText) {
  // Each name function is checked with one index that has a text and one just past its table,
  // which must give the shared kParOutOfTable text.
  const struct {
    const char* legend;
    const char* (*name)(uint32_t);
    uint32_t inRange;
    const char* text;
    uint32_t outOfRange;
  } cases[] = {
      {"dynamics", ParDynamicsName, 8, "ADAPTIVE", 10},
      {"dynamics 0", ParDynamicsName, 1, "STATIC", 0},
      {"masking", ParMaskingName, 9, "USER DEFINED", 10},
      {"baud", ParBaudName, 15, "5000000", 16},
      {"memory", ParMemoryName, 2, "USB MEMORY", 3},
      {"move", ParMoveName, 2, "EXTERNAL", 3},
      {"no/yes", ParNoYesName, 2, "YES", 3},
      {"RINEX", ParRinexName, 4, "V3.01 - HATANAKA", 5},
      {"radio protocol", ParRadioProtocolName, 8, "Q-Wave", 9},
      {"radio power", ParRadioPowerName, 4, "4W", 5},
      {"modem band", ParModemBandName, 2, "900/1900", 3},
      {"modem protocol", ParModemProtocolName, 1, "PSD", 2},
      {"CSD mode", ParCsdModeName, 1, "V.110", 2},
      {"IP protocol", ParIpProtocolName, 1, "UDP", 2},
      {"stream mode", ParStreamModeName, 2, "CLIENT", 3},
      {"stream IP mode", ParStreamIpModeName, 1, "UDP/IP", 2},
  };
  // Every table is also probed with the largest uint32_t, so no index can run past a table.
  for (const auto& c : cases) {
    EXPECT_STREQ(c.name(c.inRange), c.text) << c.legend;
    EXPECT_STREQ(c.name(c.outOfRange), kParOutOfTable) << c.legend;
    EXPECT_STREQ(c.name(0xFFFFFFFFu), kParOutOfTable) << c.legend;
  }
  // The flag chooses the FEC table: without it only 1 has a name, with it indices up to 2 do.
  EXPECT_STREQ(ParFecName(false, 1), "Hamming FEC ON");
  EXPECT_STREQ(ParFecName(false, 2), kParOutOfTable);
  EXPECT_STREQ(ParFecName(true, 2), "FEC-2");
  EXPECT_STREQ(ParFecName(true, 3), kParOutOfTable);
  // Code 9 has a memory name although 3 is already past the table, so that table does not run in
  // one contiguous range.
  EXPECT_STREQ(ParMemoryName(9), "INTERNAL (REMOVABLE)");
}

TEST(ParListForms, RatesPeriodsSessionsAndComments) {
  // The rate is given in tenths and shown five wide: 5 gives 0.5, 10 gives 1, and 155 gives 15,
  // the tenths dropped once the value is whole-sized.
  EXPECT_EQ(ParRateText(5), " 0.5 ");
  EXPECT_EQ(ParRateText(10), "   1 ");
  EXPECT_EQ(ParRateText(0), "   0 ");
  EXPECT_EQ(ParRateText(155), "  15 ");
  // Periods take four columns; 0.05 drops its leading zero, 5.0 is shown as 005, a period too
  // small for the form or the fourth argument set shows the on-text, and a false first argument
  // shows the off-text.
  EXPECT_EQ(ParPeriodText(true, "ON", 0.05, false), ".05 ");
  EXPECT_EQ(ParPeriodText(true, "ON", 0.5, false), "0.5 ");
  EXPECT_EQ(ParPeriodText(true, "ON", 5.0, false), "005 ");
  EXPECT_EQ(ParPeriodText(true, "ON", 0.00005, false), " ON ");
  EXPECT_EQ(ParPeriodText(true, "ON", 5.0, true), " ON ");
  EXPECT_EQ(ParPeriodText(false, "OFF", 5.0, false), "OFF ");
  // Times come as hhmmss integers, so 83000 is 08:30:00 and 1 is 00:00:01; the running flag puts
  // '*' after the name, and a name as long as ABCD pushes the later columns right.
  EXPECT_EQ(ParSessionLine("AB", false, 'Y', 83000, 123456, 1.0),
            "AB   Y   08:30:00   12:34:56   001.00\r\n");
  EXPECT_EQ(ParSessionLine("A", true, 'N', 0, 235959, 0.5),
            "A*   N   00:00:00   23:59:59   000.50\r\n");
  EXPECT_EQ(ParSessionLine("ABCD", true, 'Y', 1, 2, 15.0),
            "ABCD*  Y   00:00:01   00:00:02   015.00\r\n");
  using Pieces = std::vector<std::string>;
  // Pieces are split at the two characters backslash and n; a trailing separator adds no empty
  // piece, a leading one gives an empty first piece, and empty text still gives one empty piece.
  EXPECT_EQ(ParCommentPieces("one"), Pieces({"one"}));
  EXPECT_EQ(ParCommentPieces("one\\ntwo\\n"), Pieces({"one", "two"}));
  EXPECT_EQ(ParCommentPieces("\\nsecond"), Pieces({"", "second"}));
  EXPECT_EQ(ParCommentPieces(""), Pieces({""}));
  // Any non-empty secret becomes eight '#', whatever its length, so the listing does not reveal
  // how long it is; an empty one stays empty.
  EXPECT_STREQ(ParMaskSecret("1234"), "########");
  EXPECT_STREQ(ParMaskSecret(""), "");
}

// Week 2400 begins Sunday 2026-01-04. GLONASS time is UTC + 3 h.
TEST(ParListForms, TimeLinesAroundTwentyOneAndMidnightUtc) {
  // With 18 leap seconds, GPS 12:34:56 of Wednesday is UTC 12:34:38; the GPS line shows the week
  // and milliseconds 18 s less than the given seconds (304496 s gives 304478000), and the GLONASS
  // line shows days and milliseconds of UTC + 3 h less the same 18 s.
  const struct {
    const char* legend;
    double gpsSeconds;  // of week 2400
    const char* utc;
    const char* gps;
    const char* glo;
  } cases[] = {
      {"Wednesday 12:34:38 UTC", 3 * 86400.0 + 45296.0, "123438.00\r\n", " GPS TIME SCALE               | 2400:304478000\r\n",
       " GLO TIME SCALE               | 16808:56060000\r\n"},
      {"20:59:59.5 UTC", 3 * 86400.0 + 75617.5, "205959.50\r\n", " GPS TIME SCALE               | 2400:334799500\r\n",
       " GLO TIME SCALE               | 16808:86381500\r\n"},
      // Moscow time less the leap seconds passes midnight at 21:00:18 UTC.
      {"21:00:17.5 UTC", 3 * 86400.0 + 75635.5, "210017.50\r\n", " GPS TIME SCALE               | 2400:334817500\r\n",
       " GLO TIME SCALE               | 16808:86399500\r\n"},
      {"21:00:18 UTC: the GLONASS day moves on", 3 * 86400.0 + 75636.0, "210018.00\r\n",
       " GPS TIME SCALE               | 2400:334818000\r\n", " GLO TIME SCALE               | 16809:0\r\n"},
      {"23:59:59 UTC", 3 * 86400.0 + 86417.0, "235959.00\r\n", " GPS TIME SCALE               | 2400:345599000\r\n",
       " GLO TIME SCALE               | 16809:10781000\r\n"},
      {"00:00:00 UTC Thursday", 4 * 86400.0 + 18.0, "000000.00\r\n", " GPS TIME SCALE               | 2400:345600000\r\n",
       " GLO TIME SCALE               | 16809:10782000\r\n"},
  };
  for (const auto& c : cases) {
    // At 21:00:17.5 UTC the GLONASS line still reads day 16808 at 86399500 ms; half a second later
    // it reads day 16809 at 0.
    const CParTimeLines lines = ParTimeLines(CGNSSTime(2400, c.gpsSeconds), 18.0);
    EXPECT_EQ(lines.utc, c.utc) << c.legend;
    EXPECT_EQ(lines.gps, c.gps) << c.legend;
    EXPECT_EQ(lines.glo, c.glo) << c.legend;
  }
}

// ---------------------------------------------------------------------------
// Sections on a default configuration

using outputtest::kSecondsInHour;
using outputtest::kWeek;

// An RTK fix at the station of the real-data recording (35.873 N 138.390 E),
// four GPS and one GLONASS satellite used, one more GPS satellite tracked.
std::unique_ptr<CGNSSMsg4095Record> StationFix() {
  auto record = std::make_unique<CGNSSMsg4095Record>();
  record->subType = 3;
  record->version = 2;
  CGNSSMsg4095BlockList& list = record->body.blockList;
  list.code6c = 5;
  list.code6a = 1;  // phase centre
  list.code2b = 0;
  list.Time = {0.0, kSecondsInHour, 0, 12, 3};
  // Appends a block of the given type to the list, advancing blockCount, and returns it so the
  // caller can fill its payload.
  auto add = [&list](uint8_t type) -> CGNSSMsg4095Block& {
    CGNSSMsg4095Block& b = list.blocks[list.blockCount++];
    b.blockType = type;
    return b;
  };
  // The type-1 block holds the fix; its values reach the test only through the STA listing and the
  // GGA sentence that are compared below.
  add(1).b1 = {4, 1, 1, 0, 0, 0, 0, 1023, 0, 1.8, 0.9, -3869297.5138, 3436571.3345, 3717369.3757};
  CGNSSMsg4095Block8& b8 = add(8).b8;
  std::memcpy(b8.code, "GNSS", 4);
  b8.value12 = kWeek;
  b8.code6b = 18;
  b8.value2 = -327.67;
  b8.value3 = -327.68;
  // Adds a type-14 view of one constellation code with one signal and `count` satellites;
  // satellites from index `trackedFrom` on get status 16, the earlier ones 1.
  const auto view = [&list](uint8_t code3, uint8_t count, uint8_t trackedFrom) {
    CGNSSMsg4095SatelliteView& v = list.blocks[list.blockCount].b14;
    list.blocks[list.blockCount++].blockType = 14;
    v.code3 = code3;
    v.signalMask = 1u << 1;
    v.signalCount = 1;
    v.satCount = count;
    for (uint8_t i = 0; i < count; ++i) {
      // Each satellite sets its own bit in the mask and gets one cell pointing back at its index.
      v.satMaskA |= 1u << i;
      const uint8_t status = i >= trackedFrom ? 16 : 1;  // 1 used, 16 tracked
      v.satellites[i] = {200, 45, static_cast<uint8_t>(i + 1), 4, status};
      v.cells[v.cellCount++] = {45, 0, 0, i};
    }
  };
  // Five satellites with the fifth only tracked, then one used: the STA section reads 6 tracked
  // (GPS:5 GLO:1) and 5 used (GPS:4 GLO:1).
  view(0, 5, 4);
  view(2, 1, 1);
  return record;
}

// Runs on the sentence fixture so that a PVT message can go through the same store the sentences
// read; `facts` holds what a listing shows besides the configuration.
class ParListingTest : public outputtest::SentenceFixture {
 protected:
  void SetUp() override {
    SentenceFixture::SetUp();
    OutputReceiverFields().nmeaPositionType[0] = 0;
    facts.model = 3;
    facts.serial = "020021150001";
    facts.firmware = "143";
    facts.bluetoothName = "LV50001";
    // Wednesday of the fixture's week at 12:00 plus kSecondsInHour.
    facts.now = CGNSSTime(kWeek, 3 * 86400.0 + 12 * 3600.0 + kSecondsInHour);
    facts.leapSeconds = 18.0;
    // 250000000 of 1000000000 bytes used, which the MEM section shows as "( 25%)".
    facts.internal = {true, 1000000000.0, 250000000.0};
    facts.antenna = ReadAntennaSetup(0);
  }

  // The listing as text with CR LF as "\n", each block followed by a marker
  // line "#### block N bytes", each pause by "#### pause 100 ms".
  class MarkingSink final : public CParListSink {
   public:
    // CR LF becomes "\n" so goldens compare as plain text, while the marker keeps the length of
    // the block as sent; the assertion runs after the text is kept, so an overlong block still
    // shows in the output.
    void WriteBlock(const char* text, size_t length) override {
      std::string block(text, length);
      for (size_t at; (at = block.find("\r\n")) != std::string::npos;) block.replace(at, 2, "\n");
      out += block + "#### block " + std::to_string(length) + " bytes\n";
      ASSERT_LT(length, 2048u);
    }
    // Each pause becomes a marker line, so the golden fixes where the listing pauses as well as
    // its text.
    void Pause(uint32_t ms) override { out += "#### pause " + std::to_string(ms) + " ms\n"; }
    std::string out;
  };

  // Lists one section into memory, expecting success, and returns the blocks joined as sent, CR LF
  // kept.
  std::string Section(const char* name) {
    CParMemorySink sink;
    EXPECT_EQ(ParListSection(sink, facts, name), CGNSSStatusOk) << name;
    return sink.Joined();
  }

  CParListFacts facts;
};

// Names match whole and case-sensitively; a refused name writes nothing. ETH on models 1 and 3 is
// accepted but lists nothing, and ParListAll leaves it out.
TEST_F(ParListingTest, SectionNamesAreExactAndEthernetBelongsToModelTwo) {
  CParMemorySink sink;
  for (const char* bad : {"mem", "Mem", "MEMO", "", "ALL"}) {
    EXPECT_EQ(ParListSection(sink, facts, bad), CGNSSStatusRefused) << bad;
  }
  EXPECT_TRUE(sink.blocks.empty());
  for (uint32_t model : {1u, 3u}) {
    facts.model = model;
    EXPECT_EQ(Section("ETH"), "") << model;
    CParMemorySink all;
    ParListAll(all, facts);
    EXPECT_EQ(all.Joined().find("ETHERNET INFORMATION"), std::string::npos) << model;
  }
  facts.model = 2;
  EXPECT_NE(Section("ETH").find(" ETHERNET INFORMATION:        |\r\n"), std::string::npos);
  CParMemorySink all;
  ParListAll(all, facts);
  EXPECT_NE(all.Joined().find("ETHERNET INFORMATION"), std::string::npos);
}

TEST_F(ParListingTest, SecretsAreMaskedWhenSetAndEmptyWhenNot) {
  facts.model = 2;
  // The PIN and every password below are set to distinct texts so that a search for each can prove
  // that none reaches the listing.
  ASSERT_EQ(cfg::Set(cfg::BTH::pin, "4321"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::ses_ftp_settings::password, "ftpsecret"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::ses_ftp_settings::backup_password, ""), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::email_info::user_password, "mailsecret"), CGNSSStatusOk);
  // The trailing argument picks the instance: the direct-IP password of instance 1 and the NTRIP
  // one of instance 2.
  ASSERT_EQ(cfg::Set(cfg::psd_mode::dip_password, "dipsecret", 1), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::psd_mode::password, "ntripsecret", 2), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::ses_ftp_settings::login, "ftpuser"), CGNSSStatusOk);
  CParMemorySink all;
  ParListAll(all, facts);
  const std::string text = all.Joined();
  for (const char* secret : {"4321", "ftpsecret", "mailsecret", "dipsecret", "ntripsecret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find(" PORT C (BLUETOOTH)           | NAME: LV50001 PIN: ########\r\n"), std::string::npos);
  EXPECT_NE(text.find(" FTP PASSWORD                 | ########\r\n"), std::string::npos);
  // A secret that is not set lists as an empty value rather than as a mask.
  EXPECT_NE(text.find(" BACK-UP FTP PASSWORD         | \r\n"), std::string::npos);
  EXPECT_NE(text.find(" SMTP PASSWORD                | ########\r\n"), std::string::npos);
  EXPECT_NE(text.find(" FTP LOGIN                    | ftpuser\r\n"), std::string::npos);
  size_t masked = 0;
  // The search restarts one byte past each hit, so every line with this label and a mask is
  // counted once.
  for (size_t at = 0; (at = text.find(" PASSWORD                     | ########\r\n", at)) != std::string::npos; ++at) {
    ++masked;
  }
  EXPECT_EQ(masked, 2u);  // direct IP of instance 1, NTRIP of instance 2
}

// The running session is the one the published session table names, and
// only while sessions are on.
TEST_F(ParListingTest, RunningSessionComesFromTheSessionTable) {
  // Three entries with only entry 1 valid and running; published so that ParGatherFacts can find
  // it.
  CGNSSSessionEntry entries[3];
  entries[1].valid = 1;
  entries[1].state = kSessionStateRunning;
  PublishSessionTable(CGNSSSessionTable{entries, 3, 1});
  ASSERT_EQ(cfg::Set(cfg::ses_par::use, 'Y'), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::ses_set::nb_sessions, 2u, 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::ses_set::name, "AB", 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::ses_set::name, "CD", 1), CGNSSStatusOk);
  // With sessions on, the running session is taken from the published table, here index 1, so CD
  // is marked; with sessions off it is -1 whatever the table says.
  ParGatherFacts(facts);
  EXPECT_EQ(facts.runningSession, 1);
  const std::string ses = Section("SES");
  EXPECT_NE(ses.find("\r\nAB   "), std::string::npos) << ses;
  EXPECT_NE(ses.find("\r\nCD*  "), std::string::npos) << ses;
  ASSERT_EQ(cfg::Set(cfg::ses_par::use, 'N'), CGNSSStatusOk);
  ParGatherFacts(facts);
  EXPECT_EQ(facts.runningSession, -1);
  // The table is cleared again so that later tests do not see a running session.
  PublishSessionTable(CGNSSSessionTable{});
}

TEST_F(ParListingTest, SessionsOffsetCommentsAndMemory) {
  // An offset of 130 s is listed as 00:01:30.
  ASSERT_EQ(cfg::Set(cfg::ses_par::offset, 130u), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::ses_set::nb_sessions, 2u, 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::ses_set::name, "A", 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::ses_set::name, "BC", 5), CGNSSStatusOk);
  // Set directly, so the mark follows `facts.runningSession` without a session table; BC at index
  // 5 is marked.
  facts.runningSession = 5;
  const std::string ses = Section("SES");
  EXPECT_NE(ses.find(" OFFSET [hh:mm:ss]            | 00:01:30\r\n"), std::string::npos);
  EXPECT_NE(ses.find(" SESSION NUMBER               | 2\r\n SESSIONS:\r\n         START      END        INT\r\nA "),
            std::string::npos);
  EXPECT_NE(ses.find("\r\nBC*  "), std::string::npos);

  // The stored text holds literal backslash-n separators; each piece after the first is listed on
  // a continuation line with an empty label column.
  ASSERT_EQ(cfg::Set(cfg::embedded_rinex::observation_comments, "first\\nsecond\\n"), CGNSSStatusOk);
  const std::string rxc = Section("RXC");
  EXPECT_NE(rxc.find(" OBSERVATION COMMENT          | first\r\n                              | second\r\n"
                     " GPS NAVIGATION COMMENT"),
            std::string::npos);

  facts.recordLetter = 'R';
  // Target 9 names the removable internal memory, as ParMemoryName(9) does in the table test.
  ASSERT_EQ(cfg::Set(cfg::supportSelected::recordTarget, 9u), CGNSSStatusOk);
  const std::string mem = Section("MEM");
  EXPECT_NE(mem.find(" CURRENT MEMORY               | INTERNAL (REMOVABLE)\r\n"), std::string::npos);
  EXPECT_NE(mem.find(" RECORD STATUS                | YES\r\n"), std::string::npos);
  // The external memory's figures are not among the facts, so size, use and percentage are listed
  // as "...".
  EXPECT_NE(mem.find(" EXTERNAL SIZE (bytes)        | ...\r\n EXTERNAL USED (bytes)        | ... (...%)\r\n"),
            std::string::npos);
  EXPECT_NE(mem.find(" INTERNAL USED (bytes)        | 250000000 ( 25%)\r\n"), std::string::npos);
}

// RTK lines 7 and 8: the names of the station received stand for the stored
// ones, marked when they came from the station, unless the stored ones are
// marked as set up (setup id 1).
TEST_F(ParListingTest, ReferenceNamesOfTheReceivedStation) {
  // The stored names sit at antenna index 2 and receiver index 1, the same indices the setup ids
  // are written to below.
  ASSERT_EQ(cfg::Set(cfg::antenna_name::name, "STORED ANT", 2), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::receiver_name::name, "STORED RX", 1), CGNSSStatusOk);
  struct Case {
    const char* legend;
    const char* antenna;
    bool fromStation;
    const char* receiver;
    int antennaSetup, receiverSetup;
    const char* lines;
  };
  // A name received but not from the station is listed with a trailing space instead of
  // "(RECEIVED)"; an empty received receiver name leaves the stored one.
  const Case cases[] = {
      {"none received", "", false, "", -1, 0,
       " REFERENCE ANTENNA NAME       | STORED ANT\r\n REFERENCE RECEIVER NAME      | STORED RX\r\n"},
      {"both received", "ANT_A", true, "BASE RX", -1, 0,
       " REFERENCE ANTENNA NAME       | ANT_A (RECEIVED)\r\n"
       " REFERENCE RECEIVER NAME      | BASE RX (RECEIVED)\r\n"},
      {"configured antenna, no receiver", "CFG ANT", false, "", 0, 0,
       " REFERENCE ANTENNA NAME       | CFG ANT \r\n REFERENCE RECEIVER NAME      | STORED RX\r\n"},
      {"stored names set up", "ANT_A", true, "BASE RX", 1, 1,
       " REFERENCE ANTENNA NAME       | STORED ANT\r\n REFERENCE RECEIVER NAME      | STORED RX\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    facts.receivedAntenna = c.antenna;
    facts.antennaFromStation = c.fromStation;
    facts.receivedReceiver = c.receiver;
    // Each case sets both setup ids again, since the previous case left its own ids in the store.
    ASSERT_EQ(cfg::Set(cfg::antenna_name::setupID, c.antennaSetup, 2), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::receiver_name::setupID, c.receiverSetup, 1), CGNSSStatusOk);
    const std::string rtk = Section("RTK");
    EXPECT_NE(rtk.find(c.lines), std::string::npos) << rtk;
  }
}

// Each damaged value must still list: a period of 0, UNKNOWN for dynamics and RINEX version, and
// baud code 77 shown with its number and UNKNOWN.
TEST_F(ParListingTest, DamagedValuesListWithoutFaults) {
  // Values a damaged file may hold, written past the range test.
  ASSERT_EQ(cfg::Set(cfg::pop_info::pop, 0u, 0, 0, false), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::fonction_DYN::dynamics_rcv, 200u, 0, 0, false), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::config_port::code_baud_rate, 77u, 0, 0, false), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::embedded_rinex::version, 9u, 0, 0, false), CGNSSStatusOk);
  const std::string rcv = Section("RCV");
  EXPECT_NE(rcv.find(" MEAS,POS UPDATE PERIOD [msec]| 0\r\n"), std::string::npos);
  EXPECT_NE(rcv.find(" DYNAMIC                      | UNKNOWN\r\n"), std::string::npos);
  EXPECT_NE(Section("PRT").find(" PORT A                       | 77 (UNKNOWNbds)"), std::string::npos);
  EXPECT_NE(Section("RXC").find(" VERSION                      | UNKNOWN\r\n"), std::string::npos);
}

TEST_F(ParListingTest, StatusShowsThePositionThatGgaShows) {
  // The fix goes through the epoch intake into the fixture's store, and ParTakeNewestEpoch copies
  // the newest epoch into the facts.
  TakePvt(*StationFix());
  ParTakeNewestEpoch(facts, store.get());
  ASSERT_TRUE(facts.hasEpoch);
  const std::string sta = Section("STA");
  const std::string gga = EmitKind(kOutGga, kOutputOnDemand);
  ASSERT_FALSE(gga.empty());
  // GGA: $GPGGA,hhmmss.ss,lat,N,lon,E,...
  std::vector<std::string> fields;
  // Splits on every comma; the `<=` bound keeps a final field even when the sentence ends in a
  // comma.
  for (size_t at = 0, next; at <= gga.size(); at = next + 1) {
    next = gga.find(',', at);
    if (next == std::string::npos) next = gga.size();
    fields.push_back(gga.substr(at, next - at));
  }
  ASSERT_GT(fields.size(), 5u);
  // Latitude, its hemisphere, longitude and its hemisphere, each followed by a comma, must open
  // the STORED POSITION value exactly as GGA writes them.
  const std::string latLon = fields[2] + "," + fields[3] + "," + fields[4] + "," + fields[5] + ",";
  const std::string label = " STORED POSITION              | ";
  const size_t line = sta.find(label);
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(sta.compare(line + label.size(), latLon.size(), latLon), 0) << sta.substr(line, 100) << "\n" << gga;
  EXPECT_NE(sta.find(" SVS TRACKED                  | 6 (GPS:5 SBA:0 GLO:1)\r\n"), std::string::npos);
  EXPECT_NE(sta.find(" SVS USED                     | 5 (GPS:4 SBA:0 GLO:1)\r\n"), std::string::npos);
  EXPECT_NE(sta.find(" SOLUTION STATUS              | 3\r\n"), std::string::npos);
  // Listing twice reads the same: the store's point is never raised.
  ParTakeNewestEpoch(facts, store.get());
  EXPECT_EQ(Section("STA"), sta);
}

// The model the receiver hooks report; a global because the hook is a lambda without captures.
uint32_t g_model = 3;

// The goldens are written by tests/commands/golden/make_par_goldens.py from the
// section layouts and the store's defaults, never from this code's output.
TEST_F(ParListingTest, GoldenListingsPerModel) {
  config::ReceiverHooks hooks;
  hooks.modelCode = [] { return g_model; };
  config::SetReceiverHooks(hooks);
  for (uint32_t model : {1u, 2u, 3u}) {
    // The model's configuration as the service starts with it.
    g_model = model;
    // A fresh default configuration per model, made consistent as at start-up, so one model's
    // listing cannot carry another's changes.
    config.reset(configtest::NewDefaultConfig());
    gl_Config = config.get();
    BoardConfig().ApplyParameterConsistency();
    facts.model = model;
    MarkingSink sink;
    EXPECT_EQ(ParListAll(sink, facts), CGNSSStatusOk);
    testsupport::ExpectGolden(testsupport::SourcePath("tests/commands/golden/par-model" + std::to_string(model) + ".txt"),
                              sink.out);
  }
  // The hooks are reset so later tests do not see the model hook.
  config::SetReceiverHooks({});
}

// A port whose write mailbox takes 700 bytes a write, or nothing at all.
class TricklingTransport final : public CGNSSStreamIO {
 public:
  static inline std::string written;
  static inline uint32_t take = 700;
  CGNSSStatus Install(const CGNSSPortConfig&) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override { return true; }
  int32_t Write(const void* data, uint32_t length, int32_t, int32_t) override {
    // Takes at most `take` bytes a call, so a 2000-byte block arrives as 700, 700 and 600.
    const uint32_t n = std::min(length, take);
    written.append(static_cast<const char*>(data), n);
    return static_cast<int32_t>(n);
  }
};

// Port streams on the trickling transport (the factory of a port type no
// test here uses), the factory removed again at the end.
class TricklingPorts {
 public:
  // A port type the other tests here do not install, so replacing its factory affects only these
  // ports.
  static constexpr uint32_t kType = kPortTypeWebServer;
  TricklingPorts() {
    SetTransportFactory(kType, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
      return std::make_unique<TricklingTransport>();
    });
  }
  // The factory is removed when this object goes, even if an assertion leaves the test early.
  ~TricklingPorts() { SetTransportFactory(kType, nullptr); }
  TricklingPorts(const TricklingPorts&) = delete;
  TricklingPorts& operator=(const TricklingPorts&) = delete;
  static CGNSSStatus Open(CGNSSPortStream& port) {
    CGNSSPortConfig settings;
    settings.portType = kType;
    return port.Open(settings);
  }
};

// The sink must repeat partial writes until the whole block is in, and with a port that takes
// nothing it must stop rather than wait for ever.
TEST_F(ParListingTest, ABlockTheMailboxTakesInPiecesStillGoesWhole) {
  TricklingPorts ports;
  CGNSSPortStream port('B', CGNSSStream::kPortBufferSize, 1);
  ASSERT_EQ(TricklingPorts::Open(port), CGNSSStatusOk);
  CParStreamSink sink(port);
  const std::string block(2000, 'z');
  TricklingTransport::written.clear();
  sink.WriteBlock(block.data(), block.size());
  EXPECT_EQ(TricklingTransport::written, block);
  // A port that takes nothing: the block is given up after a few tries.
  TricklingTransport::take = 0;
  TricklingTransport::written.clear();
  sink.WriteBlock(block.data(), block.size());
  EXPECT_EQ(TricklingTransport::written, "");
  // `take` is static and is restored for the tests that follow.
  TricklingTransport::take = 700;
  port.Close();
}

// A transport whose peer counts as gone once its Close has begun, as the
// network server's does, and which keeps the loss lines it is given. Its
// Close runs `whileClosing` as the server's waits for its read task, on
// which a listing may still run.
class ClosingTransport final : public CGNSSStreamIO {
 public:
  static inline bool closing = false;
  static inline std::function<void()> whileClosing;
  static inline std::vector<std::string> losses;
  CGNSSStatus Install(const CGNSSPortConfig&) override {
    closing = false;
    return CGNSSStatusOk;
  }
  CGNSSStatus Close() override {
    if (closing) return CGNSSStatusOk;
    closing = true;
    if (whileClosing) whileClosing();
    return CGNSSStatusOk;
  }
  bool IsOpen() const override { return !closing; }
  // Takes nothing on any write, so every block written through it is lost and reported.
  int32_t Write(const void*, uint32_t, int32_t, int32_t) override { return 0; }
  bool AnswerGone() const override { return closing; }
  void LogAnswerLoss(const char* text) override { losses.emplace_back(text); }
};

// The day's log lines, as the runtime's hook receives them.
std::vector<std::string> g_dayLog;

// A listing's blocks that its port does not take are told to the port's
// transport (its limit of lines), not written to the day's log. Once the
// port closes (the stream lets go of its transport before it closes it, and
// the listing runs on, on that transport's read task), the transport it
// answers through still says its peer has gone: nothing more is written,
// paced or reported.
TEST_F(ParListingTest, AListingAsksItsOwnTransportAlsoWhileItsPortCloses) {
  SetTransportFactory(kPortTypeWebServer, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
    return std::make_unique<ClosingTransport>();
  });
  // The runtime hooks are saved so the test can put them back after replacing the log hook.
  const runtime::Hooks saved = runtime::GetHooks();
  runtime::Hooks hooks = saved;
  hooks.logLine = [](std::string_view text) { g_dayLog.emplace_back(text); };
  runtime::SetHooks(hooks);
  g_dayLog.clear();
  ClosingTransport::losses.clear();

  CGNSSPortStream port('I', CGNSSStream::kPortBufferSize, 1);
  CGNSSPortConfig settings;
  settings.portType = kPortTypeWebServer;
  ASSERT_EQ(port.Open(settings), CGNSSStatusOk);
  CParStreamSink sink(port);
  const std::string block(2000, 'z');
  sink.WriteBlock(block.data(), block.size());
  // The first block is lost while the peer is still there, so it is reported once to the
  // transport, with the letter and the byte counts.
  EXPECT_EQ(ClosingTransport::losses, std::vector<std::string>{"PAR listing: port I took 0 of 2000 bytes"});

  bool wrote = false;
  // Runs inside Close after `closing` is set: this second block must see the peer gone and write,
  // pace and report nothing.
  ClosingTransport::whileClosing = [&] {
    sink.WriteBlock(block.data(), block.size());
    wrote = true;
  };
  port.Close();
  ClosingTransport::whileClosing = nullptr;
  ASSERT_TRUE(wrote);
  EXPECT_EQ(ClosingTransport::losses.size(), 1u);
  // Neither loss reached the day's log.
  EXPECT_EQ(g_dayLog, std::vector<std::string>{});

  runtime::SetHooks(saved);
  // Restores the hooks and removes the factory, leaving the runtime as it was found.
  SetTransportFactory(kPortTypeWebServer, nullptr);
}

// The STA section with the station fix, markers included, against its golden.
TEST_F(ParListingTest, GoldenStatusWithAnEpoch) {
  TakePvt(*StationFix());
  ParTakeNewestEpoch(facts, store.get());
  MarkingSink sink;
  EXPECT_EQ(ParListSection(sink, facts, "STA"), CGNSSStatusOk);
  testsupport::ExpectGolden(testsupport::SourcePath("tests/commands/golden/par-sta-epoch.txt"), sink.out);
}

}  // namespace

namespace {

TEST(ParListLinks, StatesByConnectionKind) {
  // Each link fact is present, mode, connected and two dialling flags, the fourth marking dialling
  // and the fifth an automatic dial.
  const struct {
    CParLinkFacts link;
    uint32_t kind;
    const char* text;
  } cases[] = {
      {{false, 1, true, false, false}, 1, "NOT CONNECTED"},  // no stream or link
      {{true, 1, true, false, false}, 1, "CONNECTED"},
      {{true, 1, true, false, false}, 2, "NOT CONNECTED"},  // another kind of link
      {{true, 2, false, true, true}, 2, "DIALING"},
      {{true, 2, false, false, true}, 2, "AUTOMATIC DIAL PROGRAMMED"},
      {{true, 2, false, false, false}, 2, "NOT CONNECTED"},
      {{true, 0, true, false, false}, 1, "NOT CONNECTED"},
  };
  // A link that is absent, or whose mode is not the kind asked for, reads NOT CONNECTED whatever
  // its flags.
  for (const auto& c : cases) EXPECT_STREQ(ParLinkStateName(c.link, c.kind), c.text) << c.text;
  CParListFacts facts;
  // links[1] is port P's link; 'E' reads links[0], and a letter with no link, such as 'X', reads a
  // link that is not present.
  facts.links[1].present = true;
  EXPECT_TRUE(ParLinkOf(facts, 'P').present);
  EXPECT_FALSE(ParLinkOf(facts, 'E').present);
  EXPECT_FALSE(ParLinkOf(facts, 'X').present);
}

TEST(ParListLinks, ModemStatus) {
  const struct {
    bool connected, powered;
    uint32_t state;
    float level;
    const char* text;
  } cases[] = {
      {true, false, 2, -2.0f, "ONLINE"}, {false, false, 2, -2.0f, "OFF"}, {false, true, 2, -2.0f, "DIALING"},
      {false, true, 2, 15.0f, "INIT"},   {false, true, 0, -2.0f, "ON"},
  };
  // Connected wins over everything; unpowered is OFF; a powered modem in state 2 reads DIALING at
  // level -2 and INIT at 15, and in state 0 ON.
  for (const auto& c : cases) {
    CParModemFacts modem;
    modem.present = true;
    modem.connected = c.connected;
    modem.powered = c.powered;
    modem.state = c.state;
    modem.level = c.level;
    EXPECT_STREQ(ParModemStatusName(modem), c.text);
  }
}

// The golden is written by make_par_goldens.py from the section layouts, with
// the links that this test sets up.
TEST_F(ParListingTest, GoldenNetworkSectionsWithLinksUp) {
  // Model 2 is the one that lists the Ethernet section, so its hook and defaults are set up first.
  config::ReceiverHooks hooks;
  hooks.modelCode = [] { return 2u; };
  config::SetReceiverHooks(hooks);
  config.reset(configtest::NewDefaultConfig());
  gl_Config = config.get();
  BoardConfig().ApplyParameterConsistency();
  facts.model = 2;
  // Two data streams are switched on with modes 1 and 2, matching the stream facts set below.
  for (uint32_t n : {0u, 1u}) ASSERT_EQ(cfg::Set(cfg::data_streaming::enable, "ON", n), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::data_streaming::mode, 1u, 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::data_streaming::mode, 2u, 1), CGNSSStatusOk);
  facts.links[0] = {true, 2, false, true, false};  // E: NTRIP, dialling
  facts.links[1] = {true, 1, true, false, false};  // P: direct IP, connected
  facts.links[2] = {true, 2, false, false, true};  // Q: NTRIP, automatic dialling
  facts.modem.present = true;
  facts.modem.powered = true;
  facts.modem.level = 17.0f;
  facts.modem.networkType = 2;
  facts.modem.model = "Q26EX001";
  facts.portIStream = true;
  facts.ethernetConnected = true;
  facts.dataStreams[0].clients = 2;
  facts.dataStreams[1].state = 2;
  MarkingSink sink;
  const char* sections[] = {"ETH", "MDM", "NET"};
  for (const char* name : sections) {
    EXPECT_EQ(ParListSection(sink, facts, name), CGNSSStatusOk);
    // A pause goes between sections but not after the last, so the golden holds two pause markers;
    // the comparison is by pointer, which works because `name` comes from this array.
    if (name != sections[2]) sink.Pause(kParPauseMs);
  }
  testsupport::ExpectGolden(testsupport::SourcePath("tests/commands/golden/par-net-links.txt"), sink.out);
  config::SetReceiverHooks({});
}

// The facts come from the running links: a direct-IP link of port P that is
// connected lists as connected once port P has a stream.
TEST_F(ParListingTest, LinkFactsAreReadFromTheRunningLinks) {
  int error = 0;
  // A loopback listener on port 0 gets a free port, whose number is read back for the connection
  // below.
  platform::Socket listener = platform::ListenTcp(platform::kLoopbackAddress, 0, 4, &error);
  ASSERT_TRUE(listener.Valid());
  CGNSSConnectionETH link('P');
  ASSERT_EQ(link.ConnectDIP(0, "127.0.0.1", platform::LocalPort(listener)), CGNSSStatusOk);
  // Registers the link as port P's connection for the rest of the test and unregisters it at scope
  // exit, assertions included.
  struct Entered {
    explicit Entered(CGNSSConnection* l) { SetConnectionByPort('P', l); }
    ~Entered() { SetConnectionByPort('P', nullptr); }
  } entered(&link);
  ParReadLinkFacts(facts);
  EXPECT_FALSE(ParLinkOf(facts, 'P').present);  // no stream of port P yet
  {
    // Gives port P a stream; only then do the link facts count P's link as present.
    TricklingPorts ports;
    CGNSSPortStream port('P', CGNSSStream::kPortBufferSize, 1);
    ASSERT_EQ(TricklingPorts::Open(port), CGNSSStatusOk);
    ParReadLinkFacts(facts);
    EXPECT_TRUE(ParLinkOf(facts, 'P').present);
    EXPECT_TRUE(ParLinkOf(facts, 'P').connected);
    EXPECT_EQ(ParLinkOf(facts, 'P').mode, 1u);
    EXPECT_FALSE(ParLinkOf(facts, 'Q').present);
    EXPECT_FALSE(facts.modem.present);
    EXPECT_FALSE(facts.portIStream);
    facts.model = 2;
    const std::string net = Section("NET");
    EXPECT_NE(net.find(" DIRECT IP - ETHERNET (P):    |\r\n------------------------------|\r\n"
                       " STATUS                       | CONNECTED\r\n"),
              std::string::npos)
        << net;
    // After Connect(1) the link facts read again show P no longer connected.
    link.Connect(1);
    ParReadLinkFacts(facts);
    EXPECT_FALSE(ParLinkOf(facts, 'P').connected);
    // Port P is closed while its transport factory still exists, before `ports` removes it at the
    // end of the block.
    port.Close();
  }
}

}  // namespace
