// RDP through the command interpreter of a port, per receiver model.
#include "commands/RadioCommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CommandsFixture.h"
#include "FakeTransport.h"
#include "IO/src/PortTable.h"
#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "app/PowerSettings.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "net/radio/RadioChannelTable.h"
#include "net/radio/RadioDrivers.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "runtime/Hooks.h"
#include "runtime/Trace.h"
#include "tests/config/DefaultConfig.h"

namespace {

using commandstest::g_model;

std::mutex g_alarmLock;
std::vector<uint32_t> g_alarms;

void RecordAlarm(uint32_t code, uint32_t /*sub*/) {
  std::lock_guard<std::mutex> guard(g_alarmLock);
  g_alarms.push_back(code);
}
void ClearAlarms() {
  std::lock_guard<std::mutex> guard(g_alarmLock);
  g_alarms.clear();
}

// The shared command fixture with radio ports B and F, the radio drivers and
// the channel table's folder, and a recorder of the alarms raised.
class RdpTest : public commandstest::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    SetConfigFolder(kDefaultConfigFolder);
    platform::DirectoryCreate("/Program Files");
    platform::DirectoryCreate("/Program Files/GNSS Ostrel");
    platform::DirectoryCreate(kDefaultConfigFolder);
    RadioChannelTable().Clear();
    InstallRadioDrivers();
    for (uint8_t letter : {'B', 'F'}) {
      ports_.push_back(std::make_unique<CGNSSPortStream>(letter, CGNSSStream::kPortBufferSize, 1));
      FakeTransport::OpenOn(*ports_.back());
    }
    platform::ClockSetSpeed(1000.0);
    runtime::Hooks recorder;
    recorder.raiseAlarm = RecordAlarm;
    runtime::SetHooks(recorder);
    ClearAlarms();
  }
  void TearDown() override {
    ports_.clear();
    runtime::SetHooks(runtime::Hooks{});
    SetRadioFactory(nullptr);
    SetRadioReplies(CGNSSRadioReplies{});
    CommandsTest::TearDown();
  }

  // Runs a line on port F: the answer without its checksum and line end.
  std::string Run(const std::string& line, uint8_t on = 'F') {
    FakeTransport::Take(on);
    Stream(on).ProcessCommand((line + "\r\n").c_str(), 1);
    std::string answer = FakeTransport::Take(on);
    const size_t star = answer.find('*');
    return star == std::string::npos ? answer : answer.substr(0, star);
  }
  CGNSSPortStream& Stream(uint8_t letter) {
    if (letter == 'A') return *portA_;
    for (auto& port : ports_) {
      if (port->Letter() == letter) return *port;
    }
    return *ports_.front();
  }
  static std::vector<uint32_t> Alarms() {
    // The radio's alarms; the interpreter's own for a refused command (2) is left out.
    std::lock_guard<std::mutex> guard(g_alarmLock);
    std::vector<uint32_t> codes;
    for (uint32_t code : g_alarms) {
      if (code != 2) codes.push_back(code);
    }
    return codes;
  }

  std::vector<std::unique_ptr<CGNSSPortStream>> ports_;
};

TEST_F(RdpTest, TypeByModelAndPort) {
  struct Row {
    uint32_t model;
    const char* line;
    const char* answer;
  };
  const Row rows[] = {
      {3, "$PQRVS,RDP,TYP,B,PDL", "$PQRVR,ACK"},
      {3, "$PQRVS,RDP,TYP,A,PDL", "$PQRVR,NAK"},
      {3, "$PQRVS,RDP,TYP,B,KVL", "$PQRVR,NAK"},
      {3, "$PQRVS,RDP,TYP,B,UNKNOWN", "$PQRVR,NAK"},
      {3, "$PQRVS,RDP,TYP,B,NONE", "$PQRVR,ACK"},
      {2, "$PQRVS,RDP,TYP,F,PDL", "$PQRVR,ACK"},
      {2, "$PQRVS,RDP,TYP,B,KDL", "$PQRVR,NAK"},
      {2, "$PQRVS,RDP,TYP,F,UNKNOWN", "$PQRVR,NAK"},
      {2, "$PQRVS,RDP,TYP,D,KVL", "$PQRVR,NAK"},
      {2, "$PQRVS,RDP,TYP,D,UNKNOWN", "$PQRVR,NAK"},
      {2, "$PQRVS,RDP,TYP,D,PDL", "$PQRVR,NAK"},
      {2, "$PQRVS,RDP,TYP,D,NONE", "$PQRVR,ACK"},
      {1, "$PQRVS,RDP,TYP,B,PDL", "$PQRVR,NAK"},
      {1, "$PQRVS,RDP,TYP,A,PDL", "$PQRVR,ACK"},
      {1, "$PQRVS,RDP,TYP,F,PDL", "$PQRVR,NAK"},
  };
  for (const Row& row : rows) {
    g_model = row.model;
    EXPECT_EQ(Run(row.line), row.answer) << row.line;
  }
  g_model = 3;
  ASSERT_EQ(Run("$PQRVS,RDP,TYP,B,PDL"), "$PQRVR,ACK");
  EXPECT_EQ(Run("$PQRVQ,RDP,TYP,B"), "$PQRVR,RDP,TYP,B,PDL");
  EXPECT_TRUE(Stream('B').Link().HasRadioLink());
  EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 0u);
  EXPECT_EQ(Run("$PQRVS,RDP,TYP,B,NONE"), "$PQRVR,ACK");
  EXPECT_FALSE(Stream('B').Link().HasRadioLink());
}

// Port A answers before the start-up has opened port B: a type given to B
// meanwhile is the one B keeps when the start-up gives the opened port its
// stored type's driver, with the request it runs; a port without a driver
// gets its stored type's, and "NONE" or "UNKNOWN" make none.
TEST_F(RdpTest, TheStartUpsRadioStepKeepsATypeGivenWhileThePortOpened) {
  g_model = 2;
  const auto driver = [this] {
    auto lock = Stream('B').Link().LockRadio();
    const CRadio* radio = Stream('B').Link().Radio();
    return std::make_pair(radio, radio != nullptr && radio->Busy());
  };
  ASSERT_EQ(Run("$PQRVS,RDP,TYP,B,ADL"), "$PQRVR,ACK");
  EXPECT_EQ(Run("$PQRVQ,RDP,PAR,B"), "");  // a read for F begins
  const auto [reading, busy] = driver();
  ASSERT_NE(reading, nullptr);
  ASSERT_TRUE(busy);
  AttachStoredRadio(Stream('B'));
  EXPECT_EQ(driver(), std::make_pair(reading, true)) << "the read of the type given meanwhile was cut";
  {
    auto lock = Stream('B').Link().LockRadio();
    EXPECT_EQ(Stream('B').Link().Radio()->RequestingPort(), 'F');
  }

  const struct {
    const char* type;
    bool made;
  } rows[] = {{"ADL", true}, {"PDL", true}, {"NONE", false}, {"UNKNOWN", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    Stream('B').DeleteRadioLink();
    cfg::Set(cfg::typeTD::typeTD, row.type, 1);
    AttachStoredRadio(Stream('B'));
    auto lock = Stream('B').Link().LockRadio();
    const CRadio* radio = Stream('B').Link().Radio();
    EXPECT_EQ(radio != nullptr, row.made);
    if (radio != nullptr) {
      EXPECT_EQ(radio->GetRadioType(), RadioModelFromName(row.type));
    }
  }
}

TEST_F(RdpTest, HandheldTypeAndPowerSwitchDevice8) {
  cfg::Set(cfg::configTD::power, "AUT", 1);
  SwitchDeviceOff(kDeviceSwitched);
  ASSERT_EQ(Run("$PQRVS,RDP,TYP,B,PDL"), "$PQRVR,ACK");
  EXPECT_TRUE(IsDevicePowered(kDeviceSwitched));
  EXPECT_EQ(Run("$PQRVS,RDP,OFF"), "$PQRVR,ACK");
  EXPECT_FALSE(IsDevicePowered(kDeviceSwitched));
  EXPECT_EQ(Run("$PQRVS,RDP,ON"), "$PQRVR,ACK");
  EXPECT_TRUE(IsDevicePowered(kDeviceSwitched));
}

// RDP ON on model 2 switches device 2 on and returns a PDL on port D to
// data mode. This system makes no stream D: a test stream stands in for it.
TEST_F(RdpTest, PowerOnReturnsThePdlOnPortDToDataMode) {
  g_model = 2;
  CGNSSPortStream internal('D', CGNSSStream::kPortBufferSize, 1);
  FakeTransport::OpenOn(internal);
  ASSERT_EQ(internal.CreateRadioLink(kRadioPDL), CGNSSStatusOk);
  SwitchDeviceOff(kDeviceInternalRadio);
  FakeTransport::Take('D');
  EXPECT_EQ(Run("$PQRVS,RDP,ON"), "$PQRVR,ACK");
  EXPECT_TRUE(IsDevicePowered(kDeviceInternalRadio));
  EXPECT_EQ(FakeTransport::Take('D'), std::string("++++++\x01\x1D\x00\xE2", 10));
  internal.DeleteRadioLink();
}

TEST_F(RdpTest, MgcWritesTheTableAndKeepsItsChannels) {
  g_model = 1;
  struct Row {
    const char* data;
    const char* answer;
  };
  const Row rows[] = {
      // 400 MHz is outside 410 to 470 MHz: result 2.
      {"01370517D7840051", "$PQRVR,RDP,MGC,,KVL,,,01B70246"},
      {"01370517D7840052", "$PQRVR,NAK"},  // wrong checksum
      {"02370517D7840050", "$PQRVR,NAK"},  // byte 0 not 1
      {"01380517D7840050", "$PQRVR,NAK"},  // neither '7' nor '9'
      {"01371017D7840046", "$PQRVR,RDP,MGC,,KVL,,,01B70147"},  // channel 16: result 1
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Run(std::string("$PQRVS,RDP,MGC,,KVL,,,") + row.data), row.answer) << row.data;
  }
  // 434.5 MHz (0x19E5F1A0) as transmit frequency of channel 5: the default
  // channel 0 of the table that was not loaded yet stays.
  uint8_t frame[8] = {0x01, '9', 0x05, 0x19, 0xE5, 0xF1, 0xA0, 0};
  frame[7] = PccChecksum(frame, 7);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", frame[i]);
  uint8_t answer[4] = {0x01, 0xB9, 0x00, 0};
  answer[3] = PccChecksum(answer, 3);
  char expected[64];
  std::snprintf(expected, sizeof expected, "$PQRVR,RDP,MGC,,KVL,,,%02X%02X%02X%02X", answer[0], answer[1], answer[2],
                answer[3]);
  EXPECT_EQ(Run(std::string("$PQRVS,RDP,MGC,,KVL,,,") + hex), expected);
  CRadioChannelTable reread;
  ASSERT_EQ(reread.Load(RadioChannelTablePath()), CGNSSStatusOk);
  EXPECT_EQ(reread.GetFrequency(0, 1), 446775000u);
  EXPECT_EQ(reread.GetFrequency(5, 1), 434500000u);
  EXPECT_EQ(reread.Count(), 2u);
  g_model = 3;
  EXPECT_EQ(Run(std::string("$PQRVS,RDP,MGC,,KVL,,,") + hex), "$PQRVR,NAK");
}

// A PDL radio on B whose settings were read.
class RdpPdlTest : public RdpTest {
 protected:
  void SetUp() override {
    RdpTest::SetUp();
    ASSERT_EQ(Run("$PQRVS,RDP,TYP,B,PDL"), "$PQRVR,ACK");
    cfg::Set(cfg::configTD::validity, 2, 1);
    cfg::Set(cfg::configTD::channel, 3, 1);
    cfg::Set(cfg::configTD::power, "AUT", 1);
    cfg::Set(cfg::configTD::protocolTD, 1, 1);
    cfg::Set(cfg::configTD::linkspeed, 9600, 1);
    cfg::Set(cfg::configTD::sensitivity, "HIG", 1);
    cfg::Set(cfg::configTD::RFband, "430-450", 1);
    cfg::Set(cfg::configTD::version, "PDL V01.02", 1);
    cfg::Set(cfg::configTD::scrambler, 1, 1);
    cfg::Set(cfg::configTD::FEC, 0, 1);
    cfg::Set(cfg::configTD::modulation, "GMSK", 1);
    cfg::Set(cfg::configTD::channel_spacing, 0, 1);
    cfg::Set(cfg::channelsTD::typeTableTD, "PDL", 1);
    cfg::Set(cfg::channelsTD::nb_channel, 2, 1);
    cfg::Set(cfg::channelsTD::receive_frq, 430000000, 1, 0);
    cfg::Set(cfg::channelsTD::transmit_frq, 431000000, 1, 0);
    cfg::Set(cfg::channelsTD::receive_frq, 434500000, 1, 3);
    cfg::Set(cfg::channelsTD::transmit_frq, 435000000, 1, 3);
    SwitchDeviceOn(kDeviceSwitched);
    FakeTransport::Take('B');
  }
};

TEST_F(RdpPdlTest, ParameterAndChannelTableReplies) {
  // nb_channel 2 is not above channel 3: no frequencies.
  EXPECT_EQ(Run("$PQRVQ,RDP,PAR,B"),
            "$PQRVR,RDP,PAR,B,PDL,ON,3,AUT,1,9600,HIG,,,12.5,430-450,V01.02,,1,0,,,GMSK");
  cfg::Set(cfg::channelsTD::nb_channel, 4, 1);
  cfg::Set(cfg::configTD::channel_spacing, 1, 1);
  EXPECT_EQ(Run("$PQRVQ,RDP,PAR,B"),
            "$PQRVR,RDP,PAR,B,PDL,ON,3,AUT,1,9600,HIG,434.5000,435.0000,25.0,430-450,V01.02,,1,0,,,GMSK");
  cfg::Set(cfg::channelsTD::nb_channel, 2, 1);
  EXPECT_EQ(Run("$PQRVQ,RDP,CHT,B"), "$PQRVR,RDP,CHT,PDL,2,0,430.0000,431.0000,3,434.5000,435.0000");
  EXPECT_EQ(Run("$PQRVQ,RDP,PWR,B"), "$PQRVR,RDP,PWR,NONE,0");
  EXPECT_EQ(Run("$PQRVQ,RDP,LVL,B"), "$PQRVR,NAK");  // PDL has no level
  EXPECT_EQ(Run("$PQRVQ,RDP,XYZ,B"), "$PQRVR,NAK");
}

// A type whose driver cannot be made is refused with nothing changed: the
// stored type, the settings read from the radio and the port's PDL driver
// stay. XDL has no driver; without the drivers installed none can be made.
TEST_F(RdpPdlTest, ATypeWhoseDriverCannotBeMadeChangesNothing) {
  const struct {
    const char* legend;
    const char* line;
    bool drivers;
  } rows[] = {
      {"a type without a driver", "$PQRVS,RDP,TYP,B,XDL", true},
      {"no drivers installed", "$PQRVS,RDP,TYP,B,ADL", false},
  };
  const std::string par = Run("$PQRVQ,RDP,PAR,B");
  const std::string cht = Run("$PQRVQ,RDP,CHT,B");
  ASSERT_EQ(par.rfind("$PQRVR,RDP,PAR,B,PDL,", 0), 0u) << par;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    if (!row.drivers) SetRadioFactory(nullptr);
    EXPECT_EQ(Run(row.line), "$PQRVR,NAK");
    EXPECT_EQ(Run("$PQRVQ,RDP,TYP,B"), "$PQRVR,RDP,TYP,B,PDL");
    EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 2u);
    EXPECT_EQ(cfg::Get(cfg::channelsTD::typeTableTD, 1), "PDL");
    EXPECT_EQ(Run("$PQRVQ,RDP,PAR,B"), par);
    EXPECT_EQ(Run("$PQRVQ,RDP,CHT,B"), cht);
    const auto lock = Stream('B').Link().LockRadio();
    ASSERT_NE(Stream('B').Link().Radio(), nullptr);
    EXPECT_EQ(Stream('B').Link().Radio()->GetRadioType(), kRadioPDL);
  }
}

TEST_F(RdpPdlTest, UnreadSettingsStartARead) {
  cfg::Set(cfg::configTD::validity, 0, 1);
  // Nothing is answered now: the driver answers when the read ends.
  EXPECT_EQ(Run("$PQRVQ,RDP,PAR,B"), "");
  EXPECT_EQ(FakeTransport::Take('B'), std::string("++++++\x01\x02\xFD"));
  {
    auto lock = Stream('B').Link().LockRadio();
    CRadio* radio = Stream('B').Link().Radio();
    ASSERT_NE(radio, nullptr);
    EXPECT_TRUE(radio->Busy());
    EXPECT_EQ(radio->RequestingPort(), 'F');
    EXPECT_EQ(radio->ReplyForm(), kRadioReplyParameters);
  }
  // A second PAR query while the read runs waits for its end.
  EXPECT_EQ(Run("$PQRVQ,RDP,PAR,B", 'A'), "");
  // A set asked on the radio's own port does not wait.
  EXPECT_EQ(Run("$PQRVS,RDP,PAR,B,PDL,3", 'B'), "$PQRVR,NAK");
  // A pass-through asked of the busy radio (model 2, where CMD is taken) is refused.
  g_model = 2;
  EXPECT_EQ(Run("$PQRVS,RDP,CMD,B,PDL"), "$PQRVR,NAK");
}

TEST_F(RdpPdlTest, ParameterSetChecks) {
  struct Row {
    const char* line;
    const char* answer;
    std::vector<uint32_t> alarms;
  };
  const Row rows[] = {
      {"$PQRVS,RDP,PAR,B,KDL,3", "$PQRVR,NAK", {201}},
      {"$PQRVS,RDP,PAR,B,PDL,5", "$PQRVR,NAK", {29}},
      {"$PQRVS,RDP,PAR,B,PDL,16", "$PQRVR,NAK", {}},
      {"$PQRVS,RDP,PAR,B,PDL,3,,3", "$PQRVR,NAK", {}},
      {"$PQRVS,RDP,PAR,B,NONE,3", "$PQRVR,NAK", {}},
  };
  for (const Row& row : rows) {
    ClearAlarms();
    EXPECT_EQ(Run(row.line), row.answer) << row.line;
    EXPECT_EQ(Alarms(), row.alarms) << row.line;
  }
  cfg::Set(cfg::configTD::channel_spacing, 2, 1);
  ClearAlarms();
  EXPECT_EQ(Run("$PQRVS,RDP,PAR,B,PDL,3,,1,19200"), "$PQRVR,NAK");
  EXPECT_EQ(Alarms(), std::vector<uint32_t>{202});
  // An accepted set starts the write: the radio is asked to enter command mode.
  cfg::Set(cfg::configTD::channel_spacing, 0, 1);
  EXPECT_EQ(Run("$PQRVS,RDP,PAR,B,PDL,0,,1,19200"), "");
  EXPECT_EQ(cfg::Get(cfg::configTD::modulation, 1), "4FSK");
  EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 1u);
  EXPECT_EQ(FakeTransport::Take('B'), std::string("++++++\x01\x02\xFD"));
  // Busy now.
  EXPECT_EQ(Run("$PQRVS,RDP,PAR,B,PDL,3"), "$PQRVR,NAK");
}

// The KVL radio on port A of model 1: it answers through the command
// interpreter of its own port ("$ZUDO,IDENT,..." and "$GPMSK,..."), written
// here as the radio sends them, with CR LF and no checksum.
class RdpKvlTest : public RdpTest {
 protected:
  void SetUp() override {
    RdpTest::SetUp();
    g_model = 1;
  }
  // The radio's line on port A; what port A sent it before.
  std::string Radio(const std::string& line) {
    std::string sent = FakeTransport::Take('A');
    Stream('A').ProcessCommand((line + "\r\n").c_str(), 1);
    return sent;
  }
  static std::vector<uint8_t> TableFile() {
    const std::string text = ReadDeviceFile(RadioChannelTablePath());
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  static std::string ReadDeviceFile(const char* path) {
    std::string bytes;
    const platform::FileHandle file = platform::FileOpen(path, platform::kFileAccessRead,
                                                         platform::FileCreation::kOpenExisting);
    if (file == platform::kInvalidFileHandle) return bytes;
    char buffer[512];
    size_t done = 0;
    platform::FileRead(file, buffer, sizeof buffer, &done);
    platform::FileClose(file);
    return std::string(buffer, done);
  }
};

TEST_F(RdpKvlTest, ChosenReadAndRetunedThroughItsSentences) {
  platform::FileDelete(RadioChannelTablePath());
  ASSERT_EQ(Run("$PQRVS,RDP,TYP,A,KVL"), "$PQRVR,ACK");
  // The default table, written by hand from its layout.
  const std::vector<uint8_t> file = TableFile();
  ASSERT_EQ(file.size(), 232u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 7), "DEFAULT");
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 32, file.begin() + 36), (std::vector<uint8_t>{0xD3, 0x01, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 40, file.begin() + 52),
            (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0xD8, 0x3E, 0xA1, 0x1A}));

  // A read: the identification, then the MSK report of a frequency the
  // table does not hold, which goes to its first free channel (1).
  CRadio* radio = Stream('A').Link().Radio();
  ASSERT_NE(radio, nullptr);
  {
    auto lock = Stream('A').Link().LockRadio();
    ASSERT_EQ(radio->StartRequest(CGNSSRadioRequest{'A', kRadioRequestQuery, 0, 0}, 'F'), CGNSSRadioWait);
  }
  EXPECT_EQ(Radio("$ZUDO,IDENT,1,1,KV45,EU0123"), "$ZUDO,IDENT\r\n$ZUDO,IDENT\r\n");
  // The interpreter acknowledges the identification sentence to the radio.
  EXPECT_EQ(Radio("$GPMSK,434500.0,A,4800,M,1.0"), "$GPCRQ,MSK\r\n$ZUDO,ACK*61\r\n");
  EXPECT_EQ(radio->State(), kRadioStateIdle);
  EXPECT_EQ(cfg::Get(cfg::configTD::validity, 0), 2u);
  EXPECT_EQ(cfg::Get(cfg::configTD::channel, 0), 1u);
  EXPECT_EQ(cfg::Get(cfg::configTD::version, 0), "KV45-EU0123");
  EXPECT_EQ(cfg::Get(cfg::configTD::linkspeed, 0), 4800u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::transmit_frq, 0, 1), 434500000u);
  const std::vector<uint8_t> read = TableFile();
  ASSERT_EQ(read.size(), 232u);
  EXPECT_EQ(std::string(read.begin(), read.begin() + 10), "READ FROM ");
  EXPECT_EQ(read[15], 0);
  EXPECT_EQ(std::vector<uint8_t>(read.begin() + 52, read.begin() + 64),
            (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xF1, 0xE5, 0x19}));

  // A retune to channel 0 (446,775,000 Hz): the MSK sentence, then the
  // report asked for, then the end of the radio's command mode.
  EXPECT_EQ(Run("$PQRVS,RDP,PAR,A,KVL,0"), "");
  EXPECT_EQ(Radio("$ZUDO,IDENT,2,2,KV45,EU0123"), "$ZUDO,IDENT\r\n$ZUDO,IDENT\r\n");
  EXPECT_EQ(Radio("$GPMSK,446775.0,A,4800,M,1.0"), "$GPMSK,446775.0,M,4800,M,1.0\r\n$GPCRQ,MSK\r\n$ZUDO,ACK*61\r\n");
  EXPECT_EQ(FakeTransport::Take('A'), "$ZUDO,TDMODE,1\r\n");
  EXPECT_EQ(FakeTransport::Take('F').substr(0, 10), "$PQRVR,ACK");
  EXPECT_TRUE(Alarms().empty());
}

TEST_F(RdpKvlTest, BadIdentificationsAndReportsFailTheRequest) {
  struct Row {
    const char* legend;
    const char* ident;
    const char* msk;  // null: the identification fails already
    std::vector<uint32_t> alarms;
  };
  const Row rows[] = {
      {"model of 3 characters", "$ZUDO,IDENT,1,1,KV4,EU0123", nullptr, {CGNSSAlarmRadioResponse}},
      {"region neither EU nor RU", "$ZUDO,IDENT,1,1,KV45,FR0123", nullptr, {CGNSSAlarmRadioResponse}},
      {"region of 13 characters", "$ZUDO,IDENT,1,1,KV45,EU01234567890", nullptr, {CGNSSAlarmRadioResponse}},
      {"frequency below 410 MHz", "$ZUDO,IDENT,1,1,KV45,RU0123", "$GPMSK,400000.0,A,4800,M,1.0",
       {CGNSSAlarmRadioResponse}},
      {"bit rate above 4800", "$ZUDO,IDENT,1,1,KV45,RU0123", "$GPMSK,434500.0,A,9600,M,1.0", {CGNSSAlarmRadioResponse}},
      {"mode letter X", "$ZUDO,IDENT,1,1,KV45,RU0123", "$GPMSK,434500.0,X,4800,M,1.0", {CGNSSAlarmRadioResponse}},
  };
  ASSERT_EQ(Run("$PQRVS,RDP,TYP,A,KVL"), "$PQRVR,ACK");
  CRadio* radio = Stream('A').Link().Radio();
  for (const Row& row : rows) {
    ClearAlarms();
    {
      auto lock = Stream('A').Link().LockRadio();
      ASSERT_EQ(radio->StartRequest(CGNSSRadioRequest{'A', kRadioRequestQuery, 0, 0}, 'F'), CGNSSRadioWait)
          << row.legend;
    }
    FakeTransport::Take('F');
    // Unequal numbers and a report nobody waits for are not taken.
    Radio("$ZUDO,IDENT,1,2,KV45,EU0123");
    Radio("$GPMSK,434500.0,A,4800,M,1.0");
    EXPECT_EQ(radio->State(), kRadioStateEnter) << row.legend;
    Radio(row.ident);
    if (row.msk != nullptr) Radio(row.msk);
    EXPECT_EQ(radio->State(), kRadioStateIdle) << row.legend;
    EXPECT_EQ(FakeTransport::Take('F').substr(0, 10), "$PQRVR,NAK") << row.legend;
    EXPECT_EQ(Alarms(), row.alarms) << row.legend;
    EXPECT_EQ(cfg::Get(cfg::configTD::validity, 0), 0u) << row.legend;
  }
}

// A radio that records what an MSK report hands it.
class MskRadio : public CRadio {
 public:
  void SetFrequencyAndRate(uint32_t hz, uint32_t bitRate) override {
    tuned.push_back(hz);
    tuned.push_back(bitRate);
  }
  void DispatchEvent(uint32_t event, const uint8_t* data, uint32_t length) override {
    events.push_back(event);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
  }
  std::vector<uint32_t> tuned;  // hz, bit rate
  std::vector<uint32_t> events;
};

MskRadio* g_mskRadio = nullptr;

std::unique_ptr<CRadio> MakeMskRadio(uint32_t /*type*/, uint8_t /*letter*/, CGNSSStream* /*owner*/,
                                     CGNSSLinkProtocol& /*link*/) {
  auto radio = std::make_unique<MskRadio>();
  g_mskRadio = radio.get();
  return radio;
}

// "$GPMSK" reports received on port B, as the port's interpreter reads them,
// with a fake radio on the port and the port waiting for the report or not.
class MskReportTest : public RdpTest {
 protected:
  void SetUp() override {
    RdpTest::SetUp();
    SetRadioFactory(MakeMskRadio);
    ASSERT_EQ(Stream('B').Link().CreateRadioLink(kRadioPDL, &Stream('B')), CGNSSStatusOk);
    ASSERT_NE(g_mskRadio, nullptr);
  }
  void TearDown() override {
    Stream('B').Link().DeleteRadioLink();
    g_mskRadio = nullptr;
    RdpTest::TearDown();
  }
  // The line on port B; what the port answered (an NMEA sentence gets none).
  std::string Report(const std::string& line, bool waiting) {
    Stream('B').Link().SetAwaitingMsk(waiting);
    FakeTransport::Take('B');
    Stream('B').ProcessCommand((line + "\r\n").c_str(), 1);
    return FakeTransport::Take('B');
  }
  static std::vector<uint32_t> AllAlarms() {
    std::lock_guard<std::mutex> guard(g_alarmLock);
    return g_alarms;
  }
};

TEST_F(MskReportTest, WaitingPortTunesTheRadioOrRefusesTheReport) {
  struct Row {
    const char* legend;
    const char* line;
    bool waiting;
    std::vector<uint32_t> tuned;   // hz, bit rate
    std::vector<uint32_t> events;  // what the radio was told
    std::vector<uint32_t> alarms;  // 2: the interpreter refused the sentence
  };
  const Row rows[] = {
      {"434 MHz, A, 4800, M", "$GPMSK,434000.0,A,4800,M,1.0", true, {434000000, 4800}, {CGNSSRadioEventAnswer}, {}},
      {"lowest frequency and rate", "$GPMSK,410000.0,A,1200,A,0", true, {410000000, 1200}, {CGNSSRadioEventAnswer}, {}},
      {"highest frequency", "$GPMSK,470000.0,M,4800,M,0", true, {470000000, 4800}, {CGNSSRadioEventAnswer}, {}},
      {"any talker, modes left empty", "$IIMSK,446775.5,,2400,,", true, {446775500, 2400}, {CGNSSRadioEventAnswer},
       {}},
      {"frequency below 410 MHz", "$GPMSK,400000.0,A,4800,M,1.0", true, {}, {CGNSSRadioEventRefused}, {}},
      {"frequency above 470 MHz", "$GPMSK,470000.1,A,4800,M,1.0", true, {}, {CGNSSRadioEventRefused}, {}},
      {"bit rate 9600", "$GPMSK,434000.0,A,9600,M,1.0", true, {}, {CGNSSRadioEventRefused}, {}},
      {"bit rate 1199", "$GPMSK,434000.0,A,1199,M,1.0", true, {}, {CGNSSRadioEventRefused}, {}},
      {"second mode letter X", "$GPMSK,434000.0,A,4800,X,1.0", true, {}, {CGNSSRadioEventRefused}, {}},
      {"no bit rate", "$GPMSK,434000.0,A,,M,1.0", true, {}, {CGNSSRadioEventRefused}, {}},
      {"no frequency", "$GPMSK,,A,4800,M,1.0", true, {}, {CGNSSRadioEventRefused}, {}},
      {"a port not waiting ignores a good report", "$GPMSK,434000.0,A,4800,M,1.0", false, {}, {}, {}},
      {"one field only", "$GPMSK,434000.0", true, {}, {}, {2}},
      {"a frequency that is no number", "$GPMSK,434X,A,4800,M,1.0", true, {}, {}, {2}},
      {"a mode of two letters", "$GPMSK,434000.0,AM,4800,M,1.0", true, {}, {}, {2}},
      {"a negative bit rate, as unsigned, is out of range", "$GPMSK,434000.0,A,-4800,M,1.0", true, {},
       {CGNSSRadioEventRefused}, {}},
  };
  for (const Row& row : rows) {
    ClearAlarms();
    g_mskRadio->tuned.clear();
    g_mskRadio->events.clear();
    EXPECT_EQ(Report(row.line, row.waiting), "") << row.legend;
    EXPECT_EQ(g_mskRadio->tuned, row.tuned) << row.legend;
    EXPECT_EQ(g_mskRadio->events, row.events) << row.legend;
    EXPECT_EQ(AllAlarms(), row.alarms) << row.legend;
    // A parsed report ends the wait; a refused sentence leaves it as it was.
    EXPECT_EQ(Stream('B').Link().AwaitingMsk(), row.waiting && !row.alarms.empty()) << row.legend;
  }
}

}  // namespace
