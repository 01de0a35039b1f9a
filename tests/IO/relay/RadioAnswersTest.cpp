// Radio-modem and NTRIP caster answers taken out of a port's received bytes,
// fed as the port's stream feeds them: whole, and split across reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/RadioAnswers.h"
#include "runtime/MailBox.h"
#include "tests/runtime/KernelTestSupport.h"

namespace {

// ---- feeding ----------------------------------------------------------------

struct Fed {
  // Only the first count bytes of each chunk, as Preprocess leaves them, are appended. Answer
  // bytes it removes never show here, so the test sees just what framing would get.
  std::string framed;  // the bytes left to frame
  // Stays true when Preprocess is never called, as happens when the link is already in
  // pass-through.
  bool lastGoOn = true;
};

// Runs the stream's link step over each chunk, as the stream does: only while
// an answer is expected.
Fed FeedChunks(CGNSSLinkProtocol& link, uint32_t portType, const std::vector<std::string>& chunks) {
  Fed fed;
  for (const std::string& chunk : chunks) {
    std::vector<uint8_t> buffer(chunk.begin(), chunk.end());
    auto count = static_cast<uint32_t>(buffer.size());
    // Once the link has gone to pass-through, for instance after a driver ends its request, later
    // chunks skip Preprocess and are framed whole.
    if (link.State() != CGNSSLinkProtocol::kPassThrough) {
      // Preprocess may strip answer bytes, shift what follows to the front and shorten count. In
      // the caster cases, "ICY 200 OK\r\n" followed by RTCM bytes leaves only the RTCM bytes.
      fed.lastGoOn = link.Preprocess(portType, buffer.data(), count);
    }
    fed.framed.append(buffer.begin(), buffer.begin() + count);
  }
  return fed;
}

// The input whole, split in two at every place, and byte by byte.
std::vector<std::vector<std::string>> Splits(const std::string& input) {
  // An input of n bytes gives n + 1 feeds. For "OK\r\n" these are the whole, three two-part splits
  // ("O"+"K\r\n", "OK"+"\r\n", "OK\r"+"\n") and four single bytes: five in all. A one-byte input
  // yields its whole form twice.
  std::vector<std::vector<std::string>> splits{{input}};
  for (size_t at = 1; at < input.size(); ++at) splits.push_back({input.substr(0, at), input.substr(at)});
  std::vector<std::string> bytes;
  for (char c : input) bytes.emplace_back(1, c);
  splits.push_back(bytes);
  return splits;
}

std::string Legend(const std::vector<std::string>& chunks) {
  // The byte-by-byte feed of a long input would list every size, so the legend is cut to 60
  // characters plus "...". A two-part split of 12 bytes at 5 reads "2 reads: 5 7".
  std::string legend = std::to_string(chunks.size()) + " reads:";
  for (const std::string& c : chunks) legend += " " + std::to_string(c.size());
  return legend.size() > 60 ? legend.substr(0, 60) + "..." : legend;
}

// ---- a radio driver that records what it is handed ------------------------------

struct RadioEvent {
  uint32_t event;
  std::string data;
  bool operator==(const RadioEvent&) const = default;
};

// Stands in for the radio driver: it records each event it is handed, reports the type it was made
// with, counts resets and answers Detect with detectResult.
class FakeRadio : public CRadio {
 public:
  FakeRadio(uint32_t type, CGNSSLinkProtocol& link) : m_type(type), m_link(link) {}
  uint32_t GetRadioType() const override { return m_type; }
  void DispatchEvent(uint32_t event, const uint8_t* data, uint32_t length) override {
    // A null data pointer is recorded as an empty string, which is how binary frame events appear
    // in the expectations.
    events.push_back({event, data != nullptr ? std::string(reinterpret_cast<const char*>(data), length) : ""});
    // Mimics a driver that ends its request on the first answer: the link goes to pass-through, so
    // the rest of the same feed reaches framing untouched.
    if (endOnAnswer && event == CGNSSRadioEventAnswer) m_link.SetState(CGNSSLinkProtocol::kPassThrough);
  }
  CGNSSStatus Detect() override { return detectResult; }
  void Reset() override { ++resets; }

  std::vector<RadioEvent> events;
  CGNSSStatus detectResult = CGNSSStatusAnswered;
  int resets = 0;
  bool endOnAnswer = false;

 private:
  uint32_t m_type;
  CGNSSLinkProtocol& m_link;
};

// The driver the factory made last, and what the next one answers to Detect.
FakeRadio* g_radio = nullptr;
CGNSSStatus g_detect = CGNSSStatusAnswered;

std::unique_ptr<CRadio> MakeFakeRadio(uint32_t type, uint8_t /*letter*/, CGNSSStream* /*owner*/,
                                      CGNSSLinkProtocol& link) {
  // The auto-detection driver probes a text radio first.
  auto radio = std::make_unique<FakeRadio>(type == kRadioAutoDetect ? kRadioKDL : type, link);
  radio->detectResult = g_detect;
  // The factory gives the driver away in a unique_ptr, so g_radio is only a view. It is nulled in
  // SetUp and before each factory case, so a stale pointer from an earlier link is not read.
  g_radio = radio.get();
  return radio;
}

struct Mail {
  uint32_t code;
  uint32_t param;
  bool operator==(const Mail&) const = default;
};

class LinkTest : public kerneltest::KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    // The link posts its results to these mailboxes: caster answers arrive in the GSM one, and the
    // start of detection in the one numbered 19. Take reads them back.
    m_gsm = std::make_unique<cMailBox>(CGNSSMailBoxGsm, 0, 15, "c_mb_gsm", 1);
    m_receiver = std::make_unique<cMailBox>(19, 0, 15, "c_mb_receiver", 4);
    // The factory and the detect result are reset for each test, so a value left by an earlier
    // test cannot leak in.
    SetRadioFactory(MakeFakeRadio);
    g_radio = nullptr;
    g_detect = CGNSSStatusAnswered;
  }
  void TearDown() override {
    // The factory is removed before the mailboxes go.
    SetRadioFactory(nullptr);
    m_gsm.reset();
    m_receiver.reset();
    KernelFixture::TearDown();
  }
  static std::vector<Mail> Take(cMailBox& mailbox) {
    std::vector<Mail> mails;
    auto mail = std::make_unique<CGNSSMail>();
    while (mailbox.Receive(*mail, 0) == CGNSSStatusOk) mails.push_back({mail->code, mail->param});
    return mails;
  }
  std::vector<Mail> GsmMails() { return Take(*m_gsm); }
  std::vector<Mail> ReceiverMails() { return Take(*m_receiver); }

 private:
  std::unique_ptr<cMailBox> m_gsm;
  std::unique_ptr<cMailBox> m_receiver;
};

// ---- caster answers ------------------------------------------------------------------

const std::string kRtcm("\xD3\x00\x02\x43\x50\x11\x22\x33", 8);
const std::string kTable =
    "SOURCETABLE 200 OK\r\nServer: NTRIP Caster 2.0\r\nContent-Type: text/plain\r\n\r\n"
    "STR;MOUNT1;Paris;RTCM 3.2;1004(1),1005(10);2;GPS;EUREF;FRA;48.8;2.3;0;0;OK;none;B;N;9600;\r\n"
    "CAS;caster.example;2101;Example;none;0;FRA;48.8;2.3;\r\n"
    "ENDSOURCETABLE\r\n";

TEST_F(LinkTest, CasterAnswersAreKnownByTheirStatusLine) {
  const uint8_t e = 'E';
  struct Case {
    const char* legend;
    std::string input;
    std::vector<Mail> mails;
    std::string framed;
    uint32_t state;
    std::string published;
  };
  // The numeric states are the link's own values. An undecided or unended status line leaves 0,
  // the state set before feeding, and a table still being collected shows 1. A refusal is decided
  // on its first line, so "OK" in a later header is framed as data. In the welcome case the lines
  // before "ICY 200 OK" are dropped and acceptance comes from that line.
  const Case cases[] = {
      {"NTRIP 1 acceptance, data behind it", "ICY 200 OK\r\n" + kRtcm, {{92, e}}, kRtcm, 2, ""},
      {"NTRIP 2 acceptance", "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", {{92, e}},
       "Ntrip-Version: Ntrip/2.0\r\n\r\n", 2, ""},
      {"bare OK", "OK\r\n", {{92, e}}, "", 2, ""},
      {"refusal with OK further on", "HTTP/1.0 401 Unauthorized\r\nServer: NTRIP Caster OK\r\n", {{126, e}},
       "Server: NTRIP Caster OK\r\n", 2, ""},
      {"bad password", "ERROR - Bad Password\r\n", {{126, e}}, "", 2, ""},
      {"OK inside a line is no acceptance", "Welcome, all OK\r\nTOKEN\r\nICY 200 OK\r\n", {{92, e}}, "", 2, ""},
      {"source table", kTable, {{90, e}}, "", 2, kTable},
      {"source table, data behind it", kTable + kRtcm, {{90, e}}, kRtcm, 2, kTable},
      {"unknown status keeps waiting", "HTTP/1.1 404 Not Found\r\n", {}, "", 0, ""},
      {"status line not ended yet", "ICY 200 OK", {}, "", 0, ""},
      {"source table not ended yet", kTable.substr(0, 120), {}, "", 1, ""},
  };
  for (const Case& c : cases) {
    // Each case runs over every split with a fresh link, and the mails are drained per feed. Each
    // split must therefore post exactly the listed mails by itself.
    for (const std::vector<std::string>& chunks : Splits(c.input)) {
      CGNSSLinkProtocol link(e);
      link.SetState(CGNSSLinkProtocol::kWaiting);
      const Fed fed = FeedChunks(link, kPortTypeTcpClient, chunks);
      const std::string where = std::string(c.legend) + ", " + Legend(chunks);
      EXPECT_EQ(GsmMails(), c.mails) << where;
      EXPECT_EQ(fed.framed, c.framed) << where;
      EXPECT_EQ(link.State(), c.state) << where;
      const std::shared_ptr<const std::string> published = link.PublishedSourceTable();
      // A missing published table is compared as an empty string.
      EXPECT_EQ(published ? *published : "", c.published) << where;
      // Stopping at the first failure keeps one broken case from reporting once for each of its n
      // + 1 feeds.
      if (HasFailure()) return;
    }
  }
}

TEST_F(LinkTest, OnlyGsmAndClientPortsLookForCasterAnswers) {
  // Server, Bluetooth and session ports leave an acceptance line untouched. It is framed as data,
  // Preprocess asks to go on, the link keeps waiting and no mail is posted.
  for (const uint32_t type : {uint32_t{kPortTypeTcpServer}, uint32_t{kPortTypeBluetooth}, uint32_t{kPortTypeSession}}) {
    CGNSSLinkProtocol link('I');
    link.SetState(CGNSSLinkProtocol::kWaiting);
    const Fed fed = FeedChunks(link, type, {"ICY 200 OK\r\n"});
    EXPECT_EQ(fed.framed, "ICY 200 OK\r\n") << type;
    EXPECT_TRUE(fed.lastGoOn) << type;
    EXPECT_EQ(link.State(), CGNSSLinkProtocol::kWaiting) << type;
  }
  EXPECT_TRUE(GsmMails().empty());
}

TEST_F(LinkTest, LongSourceTableIsCutAfterItsLastWholeLine) {
  CGNSSLinkProtocol link('E');
  link.SetState(CGNSSLinkProtocol::kWaiting);
  std::string input = "SOURCETABLE 200 OK\r\n";
  // The input runs 50000 bytes past this bound, fed in 1460-byte chunks with a shorter last one.
  const uint32_t bound = CGNSSLinkProtocol::kSourceTableBlock * CGNSSLinkProtocol::kSourceTableMaxBlocks;
  for (int i = 0; input.size() < bound + 50000; ++i) {
    input += "STR;MOUNT" + std::to_string(i) + ";Somewhere;RTCM 3.2;1004(1),1005(10);2;GPS;NET;FRA;48.8;2.3;0;0\r\n";
  }
  input += "ENDSOURCETABLE\r\n";
  std::vector<std::string> chunks;
  for (size_t at = 0; at < input.size(); at += 1460) chunks.push_back(input.substr(at, 1460));
  const Fed fed = FeedChunks(link, kPortTypeGsm, chunks);
  EXPECT_EQ(fed.framed, "");
  EXPECT_EQ(link.State(), CGNSSLinkProtocol::kPassThrough);
  EXPECT_EQ(GsmMails(), (std::vector<Mail>{{90, 'E'}}));
  const std::shared_ptr<const std::string> table = link.PublishedSourceTable();
  ASSERT_TRUE(table);
  EXPECT_LE(table->size(), bound);
  // Each STR line is under 100 bytes. Cutting after the last whole line and adding the 16-byte end
  // marker therefore leaves the table within 200 bytes of the bound.
  EXPECT_GT(table->size(), bound - 200);
  const std::string end = "\r\nENDSOURCETABLE\r\n";
  ASSERT_GT(table->size(), end.size());
  EXPECT_EQ(table->substr(table->size() - end.size()), end);
  // Whole lines of the input, then the end.
  EXPECT_EQ(input.compare(0, table->size() - end.size() + 2, *table, 0, table->size() - end.size() + 2), 0);
  // After publication no collected bytes remain.
  EXPECT_EQ(link.SourceTableLength(), 0U);
}

TEST_F(LinkTest, TerminateEndsTheTableOnALineOfItsOwn) {
  struct Case {
    std::string received;
    std::string published;
  };
  // A missing line end gets a CRLF before the end marker. A lone CR is not taken as a line end, so
  // a CRLF still follows it, giving "\r\r\n".
  const Case cases[] = {
      {"SOURCETABLE 200 OK\r\nSTR;A\r\n", "SOURCETABLE 200 OK\r\nSTR;A\r\nENDSOURCETABLE\r\n"},
      {"SOURCETABLE 200 OK\r\nSTR;A", "SOURCETABLE 200 OK\r\nSTR;A\r\nENDSOURCETABLE\r\n"},
      {"SOURCETABLE 200 OK\r\nSTR;A\r", "SOURCETABLE 200 OK\r\nSTR;A\r\r\nENDSOURCETABLE\r\n"},
  };
  for (const Case& c : cases) {
    CGNSSLinkProtocol link('E');
    // Before anything is collected there is no table to terminate or publish.
    EXPECT_FALSE(link.TerminateSourceTable());
    EXPECT_EQ(link.PublishSourceTable(), CGNSSStatusFailed);
    link.SetState(CGNSSLinkProtocol::kWaiting);
    FeedChunks(link, kPortTypeGsm, {c.received});
    ASSERT_TRUE(link.TerminateSourceTable());
    ASSERT_EQ(link.PublishSourceTable(), CGNSSStatusOk);
    EXPECT_EQ(*link.PublishedSourceTable(), c.published);
    // One table mail per case, with the same code as a table that ended by itself.
    EXPECT_EQ(GsmMails(), (std::vector<Mail>{{90, 'E'}}));
    link.FreePublishedSourceTable();
    EXPECT_FALSE(link.PublishedSourceTable());
  }
}

// ---- radio answers ---------------------------------------------------------------------

TEST_F(LinkTest, CreateRadioLinkByType) {
  struct Case {
    const char* legend;
    uint32_t type;
    bool factory;
    CGNSSStatus detect;
    CGNSSStatus status;
    bool driver;
    std::vector<Mail> receiverMails;
  };
  // With a fixed type the detect value plays no part: PDL opens with detect 0. Types 1 and 5, and
  // a missing factory, fail to open and keep no driver. Auto-detection keeps its driver and posts
  // one receiver mail only when Detect answers. Any other status, here 56, is passed back and no
  // driver is kept.
  const Case cases[] = {
      {"PDL", kRadioPDL, true, 0, CGNSSStatusOk, true, {}},
      {"serial default type 1", 1, true, 0, CGNSSStatusOpenFailed, false, {}},
      {"type 5", 5, true, 0, CGNSSStatusOpenFailed, false, {}},
      {"no driver built", kRadioADL, false, 0, CGNSSStatusOpenFailed, false, {}},
      {"detection begun", kRadioAutoDetect, true, CGNSSStatusAnswered, CGNSSStatusOk, true, {{69, 'B'}}},
      {"detection refused", kRadioAutoDetect, true, 56, 56, false, {}},
  };
  for (const Case& c : cases) {
    CGNSSLinkProtocol link('B');
    SetRadioFactory(c.factory ? MakeFakeRadio : nullptr);
    g_detect = c.detect;
    g_radio = nullptr;
    EXPECT_EQ(link.CreateRadioLink(c.type, nullptr), c.status) << c.legend;
    EXPECT_EQ(link.HasRadioLink(), c.driver) << c.legend;
    // RadioAutoDetection reports 1 for every auto-detection case, refused ones included.
    EXPECT_EQ(link.RadioAutoDetection(), c.type == kRadioAutoDetect ? 1U : 0U) << c.legend;
    EXPECT_EQ(ReceiverMails(), c.receiverMails) << c.legend;
    // A refused detection still went through the factory: a driver was made, then not kept.
    if (c.type == kRadioAutoDetect && c.detect != CGNSSStatusAnswered) {
      ASSERT_NE(g_radio, nullptr);
    }
  }
}

TEST_F(LinkTest, TextAnswersGoToTheDriver) {
  struct Case {
    const char* legend;
    const char* prefix;
    std::string input;
    std::vector<RadioEvent> events;
    bool splits;  // the same answers however the bytes are split
  };
  // Without a prefix, each answer is handed over at once. That covers a single letter with no line
  // end, "E\r" with its CR dropped, and a whole line kept with its CRLF. With prefix "ATI", lines
  // before the one starting with it are dropped, and that line is handed over with its CRLF. Later
  // lines and the unended tail are dropped too, however the bytes are split.
  const Case cases[] = {
      {"one letter O", "", "O", {{1, "O"}}, false},
      {"one letter E with CR", "", "E\r", {{1, "E"}}, false},
      {"a whole line", "", "OK\r\n", {{1, "OK\r\n"}}, false},
      {"the expected answer, then further lines dropped", "ATI", "noise\r\nATI3 PDL 4.1\r\nsecond\r\nthird\r\ntail",
       {{1, "ATI3 PDL 4.1\r\n"}}, true},
      {"no expected answer yet", "ATI", "noise\r\nmore noise\r\n", {}, true},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<std::string>> feeds =
        c.splits ? Splits(c.input) : std::vector<std::vector<std::string>>{{c.input}};
    for (const std::vector<std::string>& chunks : feeds) {
      CGNSSLinkProtocol link('B');
      ASSERT_EQ(link.CreateRadioLink(kRadioKDL, nullptr), CGNSSStatusOk);
      link.SetRadioTextPrefix(c.prefix);
      link.SetState(CGNSSLinkProtocol::kWaiting);
      const Fed fed = FeedChunks(link, kPortTypeSerial, chunks);
      const std::string where = std::string(c.legend) + ", " + Legend(chunks);
      EXPECT_EQ(g_radio->events, c.events) << where;
      // Text answers are taken whole: nothing reaches framing and Preprocess returns false.
      EXPECT_EQ(fed.framed, "") << where;
      EXPECT_FALSE(fed.lastGoOn) << where;
      if (HasFailure()) return;
    }
  }
}

TEST_F(LinkTest, BinaryAnswerFramesAreCheckedAndHandedOver) {
  const std::string frame("\x02\x10\x20\x30\x40\x5E", 6);  // checksum: -(0x02+0x10+0x20+0x30+0x40)
  // One more than the right checksum, so the check fails.
  const std::string bad("\x02\x10\x20\x30\x40\x5F", 6);
  struct Case {
    const char* legend;
    uint8_t second;
    std::string input;
    std::vector<RadioEvent> events;
    uint32_t state;
  };
  // A second byte of 255 leaves that byte unchecked, as the good frame with 0x10 there shows. A
  // checksum failure is event 3, and the search goes on to the next frame. With 0x10 required, the
  // pair "\x02\x77" is no sync and is skipped. A good frame leaves state 1, the answering state,
  // and can be copied out.
  const Case cases[] = {
      {"a good frame", 255, frame, {{1, ""}}, 1},
      {"noise before it", 255, "abc" + frame, {{1, ""}}, 1},
      {"a bad checksum, then a good frame", 255, bad + frame, {{3, ""}, {1, ""}}, 1},
      {"second byte checked", 0x10, std::string("\x02\x77", 2) + frame, {{1, ""}}, 1},
      {"data while waiting", 255, "abcdef", {}, 0},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& chunks : Splits(c.input)) {
      CGNSSLinkProtocol link('B');
      ASSERT_EQ(link.CreateRadioLink(kRadioPDL, nullptr), CGNSSStatusOk);
      ASSERT_TRUE(link.SetRadioFrameSync(0x02, c.second, 6));
      link.SetState(CGNSSLinkProtocol::kWaiting);
      const Fed fed = FeedChunks(link, kPortTypeRadioOnly, chunks);
      const std::string where = std::string(c.legend) + ", " + Legend(chunks);
      EXPECT_EQ(g_radio->events, c.events) << where;
      EXPECT_EQ(link.State(), c.state) << where;
      if (c.state == CGNSSLinkProtocol::kAnswering) {
        uint8_t got[CGNSSLinkProtocol::kRadioFrameSize];
        link.CopyRadioFrame(got);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 6), frame) << where;
      } else {
        // Waiting without an answer frame, the bytes are the port's data.
        EXPECT_EQ(fed.framed, c.input) << where;
        EXPECT_TRUE(fed.lastGoOn) << where;
      }
      if (HasFailure()) return;
    }
  }
  CGNSSLinkProtocol link('B');
  // A frame length of 6 is accepted; 31 and 1 are refused.
  EXPECT_FALSE(link.SetRadioFrameSync(0x02, 255, 31));
  EXPECT_FALSE(link.SetRadioFrameSync(0x02, 255, 1));
}

TEST_F(LinkTest, DriverThatEndsItsRequestLetsFramingGoOn) {
  CGNSSLinkProtocol link('B');
  ASSERT_EQ(link.CreateRadioLink(kRadioKDL, nullptr), CGNSSStatusOk);
  g_radio->endOnAnswer = true;
  link.SetState(CGNSSLinkProtocol::kWaiting);
  // The first chunk is the answer and is consumed. The driver's ending of the request moves the
  // link to pass-through, so the second chunk reaches framing whole.
  const Fed fed = FeedChunks(link, kPortTypeSerial, {"OK\r\n", "$PQRVS,NME\r\n"});
  EXPECT_EQ(g_radio->events, (std::vector<RadioEvent>{{1, "OK\r\n"}}));
  EXPECT_EQ(link.State(), CGNSSLinkProtocol::kPassThrough);
  EXPECT_EQ(fed.framed, "$PQRVS,NME\r\n");
}

TEST(RadioChecksumTest, PccIsTheTwosComplementOfTheSum) {
  const uint8_t bytes[] = {0x02, 0x10, 0x20, 0x30, 0x40, 0xFF, 0x01};
  // With no bytes the sum is 0, and so is its complement. The first five bytes sum to 0xA2, whose
  // two's complement in 8 bits is 0x5E.
  EXPECT_EQ(PccChecksum(bytes, 0), 0);
  EXPECT_EQ(PccChecksum(bytes, 5), 0x5E);
  // 0xFF + 0x01 adds 0x100, which wraps to 0 in 8 bits and leaves 0x5E.
  EXPECT_EQ(PccChecksum(bytes, 7), 0x5E);  // 0xFF + 0x01 wraps
  // FindBytes points at the first match. Within only 4 bytes, the pair at offsets 3 and 4 does not
  // fit, and an empty pattern finds nothing.
  EXPECT_EQ(FindBytes(bytes, 7, "\x30\x40"), bytes + 3);
  EXPECT_EQ(FindBytes(bytes, 4, "\x30\x40"), nullptr);
  EXPECT_EQ(FindBytes(bytes, 7, ""), nullptr);
}

}  // namespace
