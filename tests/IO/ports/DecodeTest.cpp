// Decoding: every framed kind to its mailbox, with the mail codes and payload
// layouts that the differential input, Gnssout and position output tasks read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "IO/src/DecodeServices.h"
#include "IO/src/Rtcm2Framer.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "corrections/Crc24q.h"
#include "runtime/GnssTime.h"
#include "runtime/Trace.h"
#include "tests/IO/FramerTestUtil.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/config/DefaultConfig.h"

namespace {

using porttest::FakePort;
using porttest::TakeMails;

// One mail taken out of a test mailbox, flattened so that whole expected lists can be compared
// with ==. The payload holds exactly the mail's length in bytes of its data.
struct Posted {
  uint32_t mailbox;
  uint32_t code;
  uint32_t param;
  std::string payload;
  bool operator==(const Posted&) const = default;
};

// Prints the code as its upper and lower 16-bit halves, so a failure shows 57<<16|1004 rather than
// one large number.
std::ostream& operator<<(std::ostream& out, const Posted& p) {
  return out << "{mb " << p.mailbox << " code " << (p.code >> 16) << "<<16|" << (p.code & 0xFFFF) << " param "
             << p.param << " " << p.payload.size() << " bytes}";
}

// Appends each word's four bytes in host order, so Words({11, 0, 1048}) is 12 bytes, the same as
// three uint32_t fields laid out in a struct.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

// Gnssout code 1: data type, 0, body length, body padded to 1470 bytes.
std::string GnssData(uint32_t type, const std::string& body) {
  // The length word records the kept size, not the original one: a 1500-byte RNX body gives
  // kMaxBody in the third word. The resize then zero-fills the tail to the mail's full size, which
  // is what the decoder posts.
  const std::string kept = body.substr(0, CGNSSGnssDataMail::kMaxBody);
  std::string out = Words({type, 0, static_cast<uint32_t>(kept.size())}) + kept;
  out.resize(sizeof(CGNSSGnssDataMail), '\0');
  return out;
}

// Builds a minimal RTCM 3 frame: the 0xD3 preamble, two length bytes, a zeroed payload whose first
// 12 bits hold the message number, then the CRC-24Q big-endian. For 1004 (0x3EC), payload[0] is
// 0x3E and payload[1] is 0xC0; for an 8-byte payload the header is D3 00 08.
std::string Rtcm3Frame(uint32_t number, size_t payloadLength) {
  std::string payload(payloadLength, '\0');
  payload[0] = static_cast<char>(number >> 4);
  payload[1] = static_cast<char>((number & 0xF) << 4);
  std::string frame = std::string{'\xD3', static_cast<char>(payloadLength >> 8), static_cast<char>(payloadLength)} +
                      payload;
  // The CRC covers the preamble and the length bytes as well as the payload, so the header must
  // already be in frame at this point.
  const uint32_t crc = Crc24q(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
  return frame + std::string{static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
}

// A decoder of the later subsystems that answers as told and records calls.
class FakeServices : public CGNSSDecodeServices {
 public:
  // Ignores the body and hands back the configured summary, with its payload pointing into datExt.
  // That pointer stays usable only while datExt is unchanged. Setting decodes to false drives the
  // decoder's failure path.
  bool DecodeMsg4095(const uint8_t* /*body*/, uint32_t /*length*/, CGNSSMsg4095Summary& out) override {
    out = summary;
    out.payload = reinterpret_cast<const uint8_t*>(datExt.data());
    out.payloadLength = static_cast<uint32_t>(datExt.size());
    return decodes;
  }
  // Records every code in call order across a whole test, so a test can check the sequence the
  // decoder reports (for example {53, 53, 114, 99}).
  uint32_t OnEpochMessage(uint32_t code) override {
    epochCodes.push_back(code);
    return epochResult;
  }
  // The fixed week/time pair that the PVT notices carry; it matches epochBytes {1710, 345600} in
  // the tests.
  void CurrentEpochTime(uint32_t words[2]) override {
    words[0] = 1710;
    words[1] = 345600;
  }
  // Always writes a time one week and one second later than the epoch time, so an attitude notice
  // can be told apart from an epoch notice. Only the return value says whether a record was
  // stored.
  bool AttitudeStored(uint32_t words[2]) override {
    words[0] = 1711;
    words[1] = 345601;
    return attitude;
  }
  uint8_t CurrentEpochSlot() override { return 7; }
  bool SystemTimeStamping() override { return false; }
  bool DecodeMpc(const uint8_t* /*message*/, uint32_t /*length*/, uint32_t& extra) override {
    extra = 0;
    return true;
  }
  // The epoch number is bumped before the queued status is popped. Starting from 100, the first
  // put makes LastEpochNumber 101 and the second makes it 102, the numbers the MPC notices carry.
  // Once the queue is empty, every put returns Ok.
  CGNSSStatus PutEpoch(uint32_t /*extra*/) override {
    ++epochNumber;  // each put completes an epoch here
    if (puts.empty()) return CGNSSStatusOk;
    const CGNSSStatus status = puts.front();
    puts.erase(puts.begin());
    return status;
  }
  // Reports the front flag set until ClearEpochReadyFlags drops it, and 0 once the list is used
  // up. This lets a test script one set of flags per epoch.
  uint8_t EpochReadyFlags() override { return flags.empty() ? 0 : flags.front(); }
  uint32_t LastEpochNumber() override { return epochNumber; }
  void ClearEpochReadyFlags() override {
    if (!flags.empty()) flags.erase(flags.begin());
  }
  // The id is 1000 plus the code, so a posted id shows which code was stored: 1048 comes from code
  // 48.
  bool StoreNavigation(uint32_t code, const uint8_t* /*message*/, uint32_t /*length*/, uint32_t& id) override {
    id = 1000 + code;
    return true;
  }
  void SetTableMax(bool antenna, int32_t count, bool user) override {
    calls.push_back(std::string(antenna ? "antenna" : "receiver") + " max " + std::to_string(count) +
                    (user ? " user" : ""));
  }
  void AddListRecord(bool antenna, const char* line) override {
    calls.push_back(std::string(antenna ? "antenna " : "receiver ") + line);
  }
  // std::to_string prints six decimals, so 21.5 is recorded as "sensor 2 21.500000".
  void SetSensorValue(CGNSSSensorValue which, double value) override {
    calls.push_back("sensor " + std::to_string(static_cast<int>(which)) + " " + std::to_string(value));
  }

  // Each field is set by a test before it feeds a message, and is read by the overrides above on
  // the next decode.
  bool decodes = true;
  bool attitude = false;  // the PVT message stored an attitude record
  CGNSSMsg4095Summary summary;
  std::string datExt = "\x05\x06\x07";
  uint32_t epochResult = 0;
  std::vector<CGNSSStatus> puts;
  std::vector<uint8_t> flags;
  // Start value for the epoch counter; PutEpoch increments it.
  uint32_t epochNumber = 100;
  std::vector<uint32_t> epochCodes;
  std::vector<std::string> calls;
};

class DecodeTest : public porttest::PortFixture {
 protected:
  // One mailbox per destination the decoder posts to; Mails() reads only these three.
  void SetUp() override {
    PortFixture::SetUp();
    for (uint32_t id : {CGNSSMailBoxDgpsIn, CGNSSMailBoxGnssOut, CGNSSMailBoxPvtOut}) {
      m_mailboxes.push_back(std::make_unique<cMailBox>(id, CGNSSMail::kPayloadSize, 64, "test", 1));
    }
  }
  void TearDown() override {
    // Services are stack objects in the tests, so the pointer is cleared before they go out of
    // scope and before the next test runs.
    SetDecodeServices(nullptr);
    m_mailboxes.clear();
    PortFixture::TearDown();
  }

  // Drains the mailboxes in the order DGPS in, Gnssout, PVT out, so expected lists must follow
  // that order. Because it drains, each call sees only the mails posted since the previous call.
  std::vector<Posted> Mails() {
    std::vector<Posted> all;
    for (auto& mailbox : m_mailboxes) {
      for (auto& mail : TakeMails(*mailbox)) {
        all.push_back({mailbox->Id(), mail->code, mail->param,
                       std::string(reinterpret_cast<const char*>(mail->data), mail->length)});
      }
    }
    return all;
  }

  // Skips the framer: fills a DecodedMessage the way a completed frame would and calls Decode at
  // once. The payload must fit in msg->payload, since it is copied without a length check.
  static void DecodeDirect(CGNSSPortStream& stream, MessageKind kind, const std::string& payload, uint8_t index = 0) {
    auto msg = std::make_unique<DecodedMessage>();
    msg->stream = &stream;
    msg->kind = kind;
    msg->length = static_cast<uint32_t>(payload.size());
    std::memcpy(msg->payload, payload.data(), payload.size());
    msg->rtcm2.messageIndex = index;
    stream.Decode(*msg);
  }

  std::vector<std::unique_ptr<cMailBox>> m_mailboxes;
};

constexpr uint32_t kDgps = CGNSSMailBoxDgpsIn;
constexpr uint32_t kGnss = CGNSSMailBoxGnssOut;
constexpr uint32_t kPvt = CGNSSMailBoxPvtOut;

TEST_F(DecodeTest, CorrectionsOfAUserPortGoToTheDifferentialInput) {
  const std::string rtcm3 = Rtcm3Frame(1004, 8);
  const std::string cmr1 = iotest::CmrPacket(0x00, 0x93, std::string("\x00\x20\x00\x00", 4));
  const std::string cmr95 = iotest::CmrPacket(0x20, 0x95, std::string("\x01\x00\x00", 3));
  const std::string other = iotest::CmrPacket(0x55, 0x77, "abc");
  const std::string quivre = std::string("\x02T\x12\x00\x0A\x00", 6) + "abc\x03";
  const std::string quivreBad = std::string("\x02T\xA5\x00\x0A\x00", 6) + "abc\x03";
  const std::string rpc = iotest::BoardLengthPrefixed("RPC", "xyz");
  const std::string bps = "$PQRVR,BPS,1,2\r\n";
  struct Case {
    const char* legend;
    std::string bytes;
    std::vector<Posted> expected;
  };
  // Each expected code carries the framed kind in its upper 16 bits and the message number or type
  // in its lower 16 bits. The param is the receiving port's letter, for example 57<<16|1004 with
  // 'A' for RTCM 3 message 1004.
  const Case cases[] = {
      {"RTCM 3 message 1004", rtcm3, {{kDgps, 57 << 16 | 1004, 'A', rtcm3}}},
      {"CMR type 1", cmr1, {{kDgps, 38 << 16 | 40, 'A', cmr1}}},
      {"CMR joined packet", cmr95, {{kDgps, 38 << 16 | 44, 'A', cmr95}}},
      {"other STX packet", other, {{kDgps, 38 << 16 | 117, 'A', other}}},
      {"Quivre message", quivre, {{kDgps, 2 << 16 | 3, 'A', quivre}}},
      {"Quivre message above 99", quivreBad, {}},
      {"board reply RPC", rpc, {{kDgps, 54 << 16 | 55, 'A', rpc}}},
      {"board reply BPS", bps, {{kDgps, 54 << 16 | 56, 'A', bps}}},
  };
  // A fresh port for each case, so no framer state is left over from the previous case's bytes.
  for (const Case& c : cases) {
    FakePort a('A');
    a.Receive(c.bytes);
    EXPECT_EQ(Mails(), c.expected) << c.legend;
  }
}

TEST_F(DecodeTest, RealRtcmStreamsPostTheirMessageNumbers) {
  FakePort a('A');
  std::set<uint32_t> numbers;
  // Collects codes in a set, so repeated message numbers in the recording do not matter; only the
  // presence of 1004 and 1012 is checked.
  for (const std::string& frame : iotest::Rtcm3Frames(OSTREL_TESTDATA "/rtcm3/legacy-gps-glo.rtcm3", 12)) {
    a.Receive(frame);
  }
  for (const Posted& p : Mails()) numbers.insert(p.code);
  EXPECT_TRUE(numbers.count(57 << 16 | 1004) == 1 && numbers.count(57 << 16 | 1012) == 1) << numbers.size();

  // RTCM 2 in pieces as a serial line delivers it: each completed message
  // posts its type, one the framer knows.
  const std::string rtcm2 = iotest::ReadFile(OSTREL_TESTDATA "/rtcm2/legacy-gps-glo.rtcm2").substr(0, 6000);
  FakePort b('B');
  // 100-byte slices split messages across reads, so the framer has to join the pieces before it
  // posts anything.
  for (size_t at = 0; at < rtcm2.size(); at += 100) b.Receive(rtcm2.substr(at, 100));
  const std::vector<Posted> posted = Mails();
  EXPECT_GE(posted.size(), 3U);
  for (const Posted& p : posted) {
    EXPECT_EQ(p.code >> 16, 4U);
    EXPECT_EQ(p.param, uint32_t{'B'});
    EXPECT_NE(Rtcm2MessageIndex(p.code & 0xFFFF), 0) << (p.code & 0xFFFF);
  }
}

// For these kinds the decision rests on the record, not the bytes. A CMR record of this type posts
// nothing. RTCM 2 posts only when messageIndex is not 0, using the same "raw" payload both times.
TEST_F(DecodeTest, KindsDecodedStraightFromTheirRecord) {
  FakePort a('A');
  DecodeDirect(*a.stream, MessageKind::Cmr, std::string("\x02\x00\x96\x01\x00\x00\x00\x03", 8));
  DecodeDirect(*a.stream, MessageKind::Rtcm2, "raw", 0);
  EXPECT_TRUE(Mails().empty());
  DecodeDirect(*a.stream, MessageKind::Rtcm2, "raw", 8);
  EXPECT_EQ(Mails(), (std::vector<Posted>{{kDgps, 4 << 16 | 5, 'A', "raw"}}));
}

TEST_F(DecodeTest, BoardMessagesOfPortG) {
  const std::string body(40, '\x5A');
  std::string dpcBody = "dpc body";
  // The DPC trailer is the 16-bit checksum of the body, written big-endian. The bad variant adds 1
  // to it, so only the checksum differs.
  const uint16_t sum = Checksum16BigEndian(dpcBody.data(), dpcBody.size());
  const std::string dpcGood = "$PQRVR,DPC," + iotest::Be16(8) + dpcBody + iotest::Be16(sum) + "\r\n";
  const std::string dpcBad = "$PQRVR,DPC," + iotest::Be16(8) + dpcBody + iotest::Be16(sum + 1) + "\r\n";
  const std::string pbn = iotest::BoardFixed("PBN", 56);
  const std::string rt3 = iotest::BoardLengthPrefixed("RT3", body);
  struct Case {
    const char* legend;
    std::string bytes;
    std::vector<Posted> expected;
  };
  // Most board kinds post only their body, under their data type. PBN and DPC post the whole
  // sentence. RT3 goes to the DGPS input as code 101 from 'G'. COR, HED and a DPC whose checksum
  // fails post nothing.
  const Case cases[] = {
      {"MES", iotest::BoardLengthPrefixed("MES", body), {{kGnss, 1, 0, GnssData(82, body)}}},
      {"NAV", iotest::BoardLengthPrefixed("NAV", body), {{kGnss, 1, 0, GnssData(83, body)}}},
      {"EVT", iotest::BoardLengthPrefixed("EVT", body), {{kGnss, 1, 0, GnssData(86, body)}}},
      {"DAT without decoder", iotest::BoardLengthPrefixed("DAT", body), {{kGnss, 1, 0, GnssData(84, body)}}},
      {"PBN", pbn, {{kGnss, 1, 0, GnssData(117, pbn)}}},
      {"wrapped RTCM 3", rt3, {{kDgps, 101, 'G', rt3}}},
      {"DPC", dpcGood, {{kGnss, 1, 0, GnssData(116, dpcGood)}}},
      {"DPC with a wrong checksum", dpcBad, {}},
      {"COR", iotest::BoardLengthPrefixed("COR", body), {}},
      {"HED", iotest::BoardLengthPrefixed("HED", body), {}},
  };
  for (const Case& c : cases) {
    FakePort g('G');
    g.Receive(c.bytes);
    EXPECT_EQ(Mails(), c.expected) << c.legend;
    // The same bytes from a user port are not the receiver's data.
    FakePort a('A');
    a.Receive(c.bytes);
    EXPECT_EQ(Mails(), std::vector<Posted>{}) << c.legend;
  }
  FakePort g('G');
  // An unknown keyword from the board port posts nothing, even when the decoder is reached
  // directly.
  DecodeDirect(*g.stream, MessageKind::Board, "$PQRVR,XYZ," + iotest::Be16(4) + "abcd\r\n");
  EXPECT_TRUE(Mails().empty());
}

TEST_F(DecodeTest, LongRnxBodyIsCutWithOneWarning) {
  FakePort g('G');
  const std::string longBody(1500, 'R');
  const std::string shortBody(100, 'r');
  const std::string expectedLines[] = {"Warning => KLP RNX overflow"};
  // The same long body twice: each mail is cut to the same size, but only one warning line is
  // written.
  for (const std::string* body : {&longBody, &longBody}) {
    g.Receive(iotest::BoardLengthPrefixed("RNX", *body));
    EXPECT_EQ(Mails(), (std::vector<Posted>{{kGnss, 1, 0, GnssData(129, *body)}}));
  }
  EXPECT_EQ(Lines(), std::vector<std::string>(std::begin(expectedLines), std::end(expectedLines)));
  // A body that fits comes in between, so the next long body warns again.
  g.Receive(iotest::BoardLengthPrefixed("RNX", shortBody));
  g.Receive(iotest::BoardLengthPrefixed("RNX", longBody));
  EXPECT_EQ(Lines().size(), 2U);
}

TEST_F(DecodeTest, BoardMessagesThroughTheReceiverServices) {
  FakeServices services;
  SetDecodeServices(&services);
  FakePort g('G');
  const std::string body(40, '\x11');
  const CGNSSPvtNoticeMail epoch{{1710, 345600}, 0, 0};
  const std::string epochBytes(reinterpret_cast<const char*>(&epoch), sizeof epoch);

  services.summary.firstGroup = true;
  g.Receive(iotest::BoardLengthPrefixed("PVT", body));
  // Gnssout data mails are drained before PVT ones, so the data mail (type 85) is listed first.
  EXPECT_EQ(Mails(), (std::vector<Posted>{{kGnss, 1, 0, GnssData(85, body)}, {kPvt, 1, 0, epochBytes}}));

  services.summary.multiSolution = true;
  g.Receive(iotest::BoardLengthPrefixed("PVT", body));
  EXPECT_TRUE(Mails().empty());
  services.decodes = false;
  g.Receive(iotest::BoardLengthPrefixed("PVT", body));
  // A PVT message that fails to decode raises alarms 33 and 32, both with parameter 0.
  EXPECT_EQ(Alarms(), (std::vector<std::pair<uint32_t, uint32_t>>{{33, 0}, {32, 0}}));

  services.decodes = true;
  g.Receive(iotest::BoardLengthPrefixed("STA", body));
  // The param 7 is the fake's CurrentEpochSlot, and the payload is the epoch time from
  // CurrentEpochTime.
  EXPECT_EQ(Mails(), (std::vector<Posted>{{kPvt, 3, 7, epochBytes}}));

  services.summary = {};
  services.summary.kind = 11;
  services.summary.codingAlgorithm = 2;
  g.Receive(iotest::BoardLengthPrefixed("QBN", body));
  EXPECT_EQ(Mails(), (std::vector<Posted>{{kDgps, 116, 'G', "\x03\x04\x05"}}));

  services.summary.kind = 3;
  g.Receive(iotest::BoardLengthPrefixed("DAT", body));
  EXPECT_EQ(Mails(), (std::vector<Posted>{{kGnss, 1, 0, GnssData(84, body)}}));
  // Every OnEpochMessage call since the start of the test, in order: four calls over the six
  // messages fed.
  EXPECT_EQ(services.epochCodes, (std::vector<uint32_t>{53, 53, 114, 99}));

  g.Receive(iotest::BoardFixed("SNW", 70));
  // 1048 is the fake's 1000 + code, so the SNW message was stored under navigation code 48.
  EXPECT_EQ(Mails(), (std::vector<Posted>{{kGnss, 0, 0, Words({11, 0, 1048})}}));
}

// The position outputs hear of a PVT epoch (code 1) when the message has a
// view of the first group, and of an attitude record (code 2, with the
// record's time) whenever one was stored, whatever the views: the heading
// engine's views (systems 6 and 7) alone announce nothing.
TEST_F(DecodeTest, AnAttitudeRecordStoredIsAnnouncedWithItsTime) {
  FakeServices services;
  SetDecodeServices(&services);
  FakePort g('G');
  const std::string body(40, '\x11');
  const CGNSSPvtNoticeMail epoch{{1710, 345600}, 0, 0}, attitude{{1711, 345601}, 0, 0};
  const std::string epochBytes(reinterpret_cast<const char*>(&epoch), sizeof epoch);
  const std::string attitudeBytes(reinterpret_cast<const char*>(&attitude), sizeof attitude);
  const struct {
    const char* legend;
    bool firstGroup, secondGroup, stored;
    std::vector<Posted> pvtMails;
  } cases[] = {
      {"a rover's corrected epoch", true, false, true, {{kPvt, 1, 0, epochBytes}, {kPvt, 2, 0, attitudeBytes}}},
      {"stand-alone, no attitude", true, false, false, {{kPvt, 1, 0, epochBytes}}},
      {"heading engine's views with the attitude", true, true, true,
       {{kPvt, 1, 0, epochBytes}, {kPvt, 2, 0, attitudeBytes}}},
      {"heading engine's views without an attitude", false, true, false, {}},
      {"an attitude alone", false, false, true, {{kPvt, 2, 0, attitudeBytes}}},
  };
  // Only the PVT mailbox is compared, because a PVT message also posts its data mail to Gnssout.
  for (const auto& c : cases) {
    services.summary.firstGroup = c.firstGroup;
    services.summary.secondGroup = c.secondGroup;
    services.attitude = c.stored;
    g.Receive(iotest::BoardLengthPrefixed("PVT", body));
    std::vector<Posted> pvtMails;
    for (const Posted& p : Mails()) {
      if (p.mailbox == kPvt) pvtMails.push_back(p);
    }
    EXPECT_EQ(pvtMails, c.pvtMails) << c.legend;
  }
}

TEST_F(DecodeTest, MeasurementEpochsPostOneNoticePerReadyEpoch) {
  FakeServices services;
  SetDecodeServices(&services);
  // The cycling task is started and parked so that the epoch-notice event raised while decoding
  // has a receiver to check at the end.
  kerneltest::ParkedTask cycling(CGNSSTaskCycling);
  ASSERT_EQ(cycling.Start(), CGNSSStatusOk);
  FakePort g('G');
  // Three epochs taken from one message: all three flags, the first only,
  // then none (no notice). Each notice carries its epoch's number and the
  // time of the epoch just stored (the time reference's newest), in whole
  // milliseconds of the week.
  CreateTimeReference();
  // The reference time 300.25 s becomes 300250 ms in each notice.
  gl_TimeReference->SetReference(0, CGNSSTime(2300, 300.25));
  // Three puts complete epochs 101, 102 and 103. Only the first two have ready flags, so two
  // notices are posted: the first word reflects the flags ('P' for all three, 1 for the first
  // only), then the epoch number, then the time.
  services.puts = {25, 25, 0};
  services.flags = {kEpochReadyFirst | kEpochReadySecond | kEpochReadyThird, kEpochReadyFirst, 0};
  g.Receive(iotest::BoardFixed("MPC", 95));
  // The time reference is needed only while the MPC is decoded, so it is destroyed before the
  // mails are checked.
  DestroyTimeReference();
  EXPECT_EQ(Mails(), (std::vector<Posted>{{kGnss, 0, 0, Words({'P', 0, 0, 101, 300250})},
                                          {kGnss, 0, 0, Words({1, 0, 0, 102, 300250})}}));
  CGNSSEventMask events;
  ASSERT_EQ(cycling.WaitEvents(CGNSSEventMask::FromBit(CGNSSEventEpochNotice), kerneltest::LongWaitMs(), events),
            CGNSSStatusOk);
}

TEST_F(DecodeTest, EventSentenceGoesToGnssoutAndToAnArmedPortOnce) {
  FakePort g('G');
  FakePort b('B');
  const std::string ptt = "$PQRVR,PTT,1,2,3*00\r\n";
  g.stream->ArmEventAnswer(0, 1, 'B', 1);
  // Each arrival is posted to Gnssout (code 8, length word, sentence), yet port B gets the
  // sentence only once, as the written check after the loop shows.
  for (int i = 0; i < 2; ++i) {
    g.Receive(ptt);
    EXPECT_EQ(Mails(), (std::vector<Posted>{{kGnss, 8, 0, Words({0, 0, static_cast<uint32_t>(ptt.size())}) + ptt}}));
  }
  EXPECT_EQ(b.Io().Written(), ptt);
}

TEST_F(DecodeTest, TransducerSentenceSetsValuesAndIsRecorded) {
  FakeServices services;
  SetDecodeServices(&services);
  FakePort f('F');
  FakePort m('M');
  std::string xdr = "$WIXDR,C,21.5,C,T1,P,1.013,B,P1,Z,1,X,Q1";
  AppendNmeaChecksum(xdr);
  f.Receive(xdr);
  const std::vector<Posted> mails = Mails();
  ASSERT_EQ(mails.size(), 1U);
  EXPECT_EQ(mails[0].code, CGNSSMailGnssSensors);
  // The sentence names three transducers, but only two sensor records are posted, and only two
  // values reach SetSensorValue.
  ASSERT_EQ(mails[0].payload.size(), 2 * sizeof(CGNSSSensorRecord));
  CGNSSSensorRecord records[2];
  std::memcpy(records, mails[0].payload.data(), sizeof records);
  EXPECT_EQ(records[0].type, 'C');
  EXPECT_EQ(records[0].value, 21.5);
  EXPECT_STREQ(records[0].name, "T1");
  EXPECT_EQ(records[1].unit, 'B');
  EXPECT_EQ(services.calls, (std::vector<std::string>{"sensor 2 21.500000", "sensor 5 1.013000"}));
  // The received line, stamped, into the storage port's second file.
  const std::string stored = m.Io().Written();
  // The storage port M receives the line with a "C " prefix ahead of the unchanged sentence.
  EXPECT_EQ(stored.rfind("C ", 0), 0U);
  EXPECT_EQ(stored.substr(stored.size() - xdr.size()), xdr);
}

// The rebuilt sentence goes to a port with bit 0 and to the server's clients
// with one write, client n selected by bit n.
TEST_F(DecodeTest, TransducerSentenceReachesServerClientsByTheirNumbers) {
  std::unique_ptr<CGNSSConfig> config(configtest::NewDefaultConfig());
  ASSERT_NE(config, nullptr);
  gl_Config = config.get();
  constexpr uint32_t kTransducerRow = 12;
  // Enables the transducer output row for three slots of the default configuration.
  for (uint32_t slot : {0U, 15U, 20U}) {  // A, I2, I7
    ASSERT_EQ(cfg::Set(cfg::outputNMEAMsg::enable, "ON", kTransducerRow, slot), CGNSSStatusOk);
  }
  FakeServices services;
  SetDecodeServices(&services);
  FakePort f('F');
  FakePort a('A');
  FakePort i('I');
  std::string xdr = "$WIXDR,C,21.5,C,T1";
  AppendNmeaChecksum(xdr);
  f.Receive(xdr);
  EXPECT_EQ(a.Io().Selections(), std::vector<int32_t>{1});
  // Both server clients get one write whose selection word has bit 2 and bit 7 set (0x84). The
  // rebuilt sentence uses the GP talker, not the WI talker it came in with.
  EXPECT_EQ(i.Io().Selections(), std::vector<int32_t>{(1 << 2) | (1 << 7)});
  EXPECT_EQ(i.Io().Written().substr(0, 8), "$GPXDR,C");
  // The configuration belongs to the unique_ptr above, so the global is reset before it is freed.
  gl_Config = nullptr;
}

TEST_F(DecodeTest, ListsOfTheBoardGoToTheTables) {
  FakeServices services;
  SetDecodeServices(&services);
  FakePort g('G');
  // A list header sets the table maximum from the number in parentheses, with "USER" adding the
  // user flag. A BEGIN to END block is passed as one record, line ends included.
  g.Receive("PREDEFINED ANTENNA LIST (12)\r\nBEGIN ANTENNA\r\nA1\r\nEND ANTENNA\r\nUSER RECEIVER LIST (3)\r\n");
  ASSERT_EQ(services.calls.size(), 3U);
  EXPECT_EQ(services.calls[0], "antenna max 12");
  EXPECT_EQ(services.calls[1], "antenna BEGIN ANTENNA\r\nA1\r\nEND ANTENNA\r\n");
  EXPECT_EQ(services.calls[2], "receiver max 3 user");
}

}  // namespace
