// The Dgps in task's handling of a mail over fake mailboxes 10 and 12, and
// DgpsOutGNSS's writes to the board: as they come, or wrapped in message
// 4095 sub-type 6 with the golden header bytes written out by hand here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigKeys.h"
#include "corrections/Crc24q.h"
#include "corrections/dgps/DgpsIn.h"
#include "corrections/dgps/DgpsOutGnss.h"
#include "runtime/Hooks.h"
#include "runtime/Trace.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/config/DefaultConfig.h"

namespace {

// A copy of a forwarded mail is taken at the moment of forwarding, with the port letter taken from
// param, so later reuse of the mail cannot change what was recorded.
struct Posted {
  uint32_t code;
  uint8_t port;
  std::string payload;
};

// Records board and output forwards in order. Now is fixed at week 2100, 1000 s, the value that
// slot times and LastAccepted read back.
class FakeOutputs : public CDgpsInOutputs {
 public:
  void ForwardToBoard(const CGNSSMail& mail) override { board.push_back(Take(mail)); }
  void ForwardToOutput(const CGNSSMail& mail) override { output.push_back(Take(mail)); }
  CGNSSTime Now() override { return CGNSSTime(2100, 1000.0); }
  std::vector<Posted> board, output;

 private:
  static Posted Take(const CGNSSMail& mail) {
    return {mail.code, static_cast<uint8_t>(mail.param),
            std::string(reinterpret_cast<const char*>(mail.data), mail.length)};
  }
};

std::unique_ptr<CGNSSMail> Mail(uint32_t code, char port, const std::vector<uint8_t>& payload) {
  auto mail = std::make_unique<CGNSSMail>();
  mail->code = code;
  mail->param = static_cast<uint8_t>(port);
  mail->length = static_cast<uint32_t>(payload.size());
  // An empty payload leaves the mail's data untouched and gives a length of 0.
  if (!payload.empty()) std::memcpy(mail->data, payload.data(), payload.size());
  return mail;
}

// A whole RTCM 3 frame of `number` with a station ID and zero fill.
std::vector<uint8_t> Frame(uint32_t number, uint32_t station, size_t payloadBytes) {
  // The header is D3 followed by the length in two bytes. Byte 4 carries the message number's low
  // 4 bits on top of the station's high 4 bits. For 1004 with station 17 the bytes are 3E C0 11.
  // payloadBytes must be at least 3, or the resize cuts off the station bytes. The CRC-24Q is
  // appended most significant byte first.
  std::vector<uint8_t> f{0xD3, static_cast<uint8_t>(payloadBytes >> 8), static_cast<uint8_t>(payloadBytes)};
  f.push_back(static_cast<uint8_t>(number >> 4));
  f.push_back(static_cast<uint8_t>((number & 0xF) << 4 | (station >> 8)));
  f.push_back(static_cast<uint8_t>(station));
  f.resize(3 + payloadBytes, 0);
  const uint32_t crc = Crc24q(f.data(), f.size());
  for (int s : {16, 8, 0}) f.push_back(static_cast<uint8_t>(crc >> s));
  return f;
}

// A message 4095 frame of a sub-type (header bytes only; the tracker reads no more of 3 and 6).
std::vector<uint8_t> Msg4095(uint32_t subType) {
  // The length field is 4, and FF then F0|subType gives number 4095 with the sub-type in the low
  // nibble, e.g. FF F6 for sub-type 6. Three zero bytes follow the four payload bytes.
  std::vector<uint8_t> f{0xD3, 0, 4, 0xFF, static_cast<uint8_t>(0xF0 | subType), 0x20, 0x10, 0, 0, 0};
  return f;
}

// The RTCM 3 mail code is 57 in the upper 16 bits, with the message number ORed into the low bits.
constexpr uint32_t kRtcm3 = 57u << 16;

class DgpsTasksTest : public porttest::PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    // The default configuration becomes global before any task is built, since the task reads its
    // settings from it.
    config.reset(configtest::NewDefaultConfig());
    ASSERT_NE(config, nullptr);
    gl_Config = config.get();
  }
  void TearDown() override {
    // The task goes first because its destructor removes the board link, as the last check of
    // BoardLinkIsMadeAndRemoved shows. That must happen while the fake port streams still exist.
    // The configuration pointer is cleared last.
    task.reset();
    ports.clear();
    gl_Config = nullptr;
    PortFixture::TearDown();
  }
  void Set(const cfg::Key<cfg::Text>& key, const char* value, uint32_t instance = 0) {
    // Writes element 0 of the instance straight to the store. The backup test relies on this to
    // store "BKP", a value outside fct_mode's range.
    ASSERT_EQ(cfg::Write(key.group, instance, key.item, 0, CGNSSValue::String(value), false), CGNSSStatusOk);
  }
  void SetChar(const cfg::Key<char>& key, char value, uint32_t element = 0) {
    ASSERT_EQ(cfg::Write(key.group, 0, key.item, element, CGNSSValue::Char(value), false), CGNSSStatusOk);
  }
  // Settings made with Set before Start take effect in Init. Changes made later take effect only
  // when a later mail is handled, as the board link test shows.
  void Start() {
    task = std::make_unique<CDgpsIn>(stats, outputs);
    task->Init();
  }
  void Handle(uint32_t code, char port, const std::vector<uint8_t>& payload) {
    // Every mail except the stop mail must report true.
    ASSERT_TRUE(task->HandleMail(*Mail(code, port, payload)));
  }

  std::unique_ptr<CGNSSConfig> config;
  std::map<uint8_t, std::unique_ptr<porttest::FakePort>> ports;
  CRtcInputStats stats;
  FakeOutputs outputs;
  std::unique_ptr<CDgpsIn> task;
};

TEST_F(DgpsTasksTest, ManualPortsPassTheirFramesOnly) {
  Set(cfg::rover_mode_DGPS::dgps_rover_mode, "MAN");
  SetChar(cfg::rover_mode_DGPS::dgpsin_port, 'B', 0);
  SetChar(cfg::rover_mode_DGPS::dgpsin_port, 'N', 1);
  Start();
  // In manual mode, the frame from 'C', a port not in the list, is neither forwarded nor given a
  // slot.
  Handle(kRtcm3 | 1004, 'B', Frame(1004, 17, 8));
  Handle(kRtcm3 | 1004, 'C', Frame(1004, 17, 8));
  ASSERT_EQ(outputs.board.size(), 1u);
  EXPECT_EQ(outputs.board[0].port, 'B');
  EXPECT_GE(stats.GetSlotIndex(17, 'B', kRtcFormatRtcm3), 0);
  EXPECT_EQ(stats.GetSlotIndex(17, 'C', kRtcFormatRtcm3), -1);
  // The slot's last time is FakeOutputs' Now, 1000 s.
  EXPECT_EQ(stats.CopySlot(0).GetLastTime().m_seconds, 1000.0);
  EXPECT_EQ(task->LastAccepted().m_seconds, 1000.0);
}

TEST_F(DgpsTasksTest, AutomaticModeAndMessage4095) {
  Set(cfg::rover_mode_DGPS::dgps_rover_mode, "AUT");
  Set(cfg::brd_setting::state, "ON");
  ASSERT_EQ(cfg::Set(cfg::brd_setting::mode, 1), CGNSSStatusOk);  // the first input port is then 'N'
  Start();
  Handle(kRtcm3 | 1004, 'E', Frame(1004, 1, 8));
  Handle(kRtcm3 | 1004, 'A', Frame(1004, 1, 8));
  ASSERT_EQ(outputs.board.size(), 1u);
  EXPECT_EQ(outputs.board[0].port, 'A');
  outputs.board.clear();
  struct Case {
    uint32_t subType;
    bool toBoard;
  } cases[] = {{3, false}, {4, true}, {6, false}, {7, true}};
  for (const Case& c : cases) {
    Handle(kRtcm3 | 4095, 'A', Msg4095(c.subType));
    EXPECT_EQ(outputs.board.size(), c.toBoard ? 1u : 0u) << c.subType;
    outputs.board.clear();
    // Sub-type 3 names no station: it never takes a slot; the others do.
    EXPECT_EQ(stats.FindSlotIndex('A', kRtcFormatMsg4095) >= 0, c.subType != 3) << c.subType;
  }
}

TEST_F(DgpsTasksTest, BaseModeForwardsTheBoardsCorrections) {
  Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS");
  Start();
  Handle(kDgpsBoardBlock, 'G', {'$', 'P', 'Q', 'R', 'V', 'R'});
  Handle(kRtcm3 | 1004, 'G', Frame(1004, 5, 8));
  // Of the three mails, two reach the output forwarder and none reaches the board. The board frame
  // on 'G' takes no slot.
  Handle((38u << 16) | 44, 'B', {0x02, 0, 0x95, 1, 9});  // index 44 never reaches the board
  EXPECT_EQ(outputs.output.size(), 2u);
  EXPECT_TRUE(outputs.board.empty());
  EXPECT_EQ(stats.GetSlotIndex(5, 'G', kRtcFormatRtcm3), -1);
  // In rover mode the board's own corrections go nowhere.
  Set(cfg::fonction_base_rover_DGPS::fct_mode, "ROV");
  Handle(kRtcm3 | 1004, 'G', Frame(1004, 5, 8));
  EXPECT_EQ(outputs.output.size(), 2u);
  // The stop mail is the only one that returns false.
  EXPECT_FALSE(task->HandleMail(*Mail(kDgpsStop, 0, {})));
}

TEST_F(DgpsTasksTest, BoardLinkIsMadeAndRemoved) {
  for (uint8_t letter : {uint8_t{'E'}, uint8_t{'B'}}) ports[letter] = std::make_unique<porttest::FakePort>(letter);
  CGNSSStream* e = ports['E']->stream.get();
  CGNSSStream* b = ports['B']->stream.get();
  Set(cfg::brd_setting::state, "ON");
  SetChar(cfg::brd_setting::input_port, 'E');
  SetChar(cfg::brd_setting::output_port, 'B');
  Start();
  // With the board setting on, Init tees input stream E into output stream B.
  EXPECT_EQ(e->TeeTarget(), b);
  EXPECT_EQ(task->LinkedInput(), 'E');
  Set(cfg::brd_setting::state, "OFF");
  // Turning the setting off is applied on the next mail handled. That mail removes the tee and
  // sets LinkedInput to 0, and turning it on again restores both.
  Handle(kRtcm3 | 1004, 'A', Frame(1004, 1, 8));
  EXPECT_EQ(e->TeeTarget(), nullptr);
  EXPECT_EQ(task->LinkedInput(), 0);
  Set(cfg::brd_setting::state, "ON");
  Handle(kRtcm3 | 1004, 'A', Frame(1004, 1, 8));
  EXPECT_EQ(e->TeeTarget(), b);
  task.reset();  // the link goes with the task
  EXPECT_EQ(e->TeeTarget(), nullptr);
}

// ---------------------------------------------------------------------------
// DgpsOutGNSS

class FakeBoard : public CDgpsBoardPort {
 public:
  bool IsOpen() override { return open; }
  // Keeps the whole attempted write but reports that only min(length, room) bytes were taken. This
  // lets a test simulate a partial or refused write.
  size_t Write(const uint8_t* data, size_t length) override {
    writes.emplace_back(data, data + length);
    return std::min(length, room);
  }
  bool open = true;
  size_t room = SIZE_MAX;  // bytes the port takes of one write
  std::vector<std::vector<uint8_t>> writes;
};

std::vector<std::string>& Traces() {
  // The vector is function-static so that a capture-less lambda, usable as the trace hook, can
  // append to it.
  static std::vector<std::string> lines;
  return lines;
}

TEST_F(DgpsTasksTest, HeadingPortWrapsAndOthersPassUnchanged) {
  Set(cfg::heading_mode::mode, "ON");
  SetChar(cfg::heading_mode::input_port, 'A');
  FakeBoard board;
  CDgpsOutGnss out(board);
  const std::vector<uint8_t> message = Frame(1004, 3, 20);
  ASSERT_TRUE(out.HandleMail(*Mail(kRtcm3 | 1004, 'C', message)));
  ASSERT_TRUE(out.HandleMail(*Mail(kRtcm3 | 1004, 'A', message)));
  ASSERT_TRUE(out.HandleMail(*Mail(kRtcm3 | 1004, 'A', message)));
  ASSERT_EQ(board.writes.size(), 3u);
  EXPECT_EQ(board.writes[0], message);

  const size_t n = message.size();
  for (size_t w = 1; w <= 2; ++w) {
    const std::vector<uint8_t>& f = board.writes[w];
    // The frame is n + 18 bytes: 3 header bytes, a 12-byte wrapper, the n-byte message and a
    // 3-byte CRC. Here n = 26, so the payload length is 38 (0x26) and the frame is 44 bytes.
    ASSERT_EQ(f.size(), n + 18);
    const size_t payload = n + 12;
    // D3 hh ll FF F6 20 00 0B 00 19 00 00 SS (08 | N >> 8) (N & FF)
    const uint8_t head[] = {0xD3, static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload), 0xFF, 0xF6,
                            0x20, 0x00, 0x0B, 0x00, 0x19, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 12), std::vector<uint8_t>(head, head + 12)) << w;
    // Bytes 13..14 hold 0x08 ORed with the message length's high bits, then its low byte. For n =
    // 26 they are 08 1A.
    EXPECT_EQ(f[13], static_cast<uint8_t>(0x08 | n >> 8));
    EXPECT_EQ(f[14], static_cast<uint8_t>(n & 0xFF));
    // The check requires each message byte to appear raised by 2, modulo 256.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(f[15 + i], static_cast<uint8_t>(message[i] + 2)) << i;
    // The CRC-24Q covers everything but its own 3 bytes.
    const uint32_t crc = Crc24q(f.data(), f.size() - 3);
    EXPECT_EQ(f[f.size() - 3], static_cast<uint8_t>(crc >> 16));
    EXPECT_EQ(f[f.size() - 1], static_cast<uint8_t>(crc));
  }
  // Byte 12 is a sequence number that rises by one with each wrapped write and wraps at 8 bits.
  EXPECT_EQ(static_cast<uint8_t>(board.writes[1][12] + 1), board.writes[2][12]);  // consecutive sequence numbers

  // A closed board port takes nothing.
  board.open = false;
  // A closed port still lets HandleMail return true, but nothing is written.
  ASSERT_TRUE(out.HandleMail(*Mail(kRtcm3 | 1004, 'C', message)));
  EXPECT_EQ(board.writes.size(), 3u);
  EXPECT_FALSE(out.HandleMail(*Mail(255, 0, {})));
}

TEST_F(DgpsTasksTest, WrappedLengths) {
  Set(cfg::heading_mode::mode, "ON");
  SetChar(cfg::heading_mode::input_port, 'A');
  Traces().clear();
  SetTraceHook([](const char* text) { Traces().emplace_back(text); });
  FakeBoard board;
  CDgpsOutGnss out(board);
  // SendToBoard is called directly here, so RefreshMode must load the heading setting first.
  out.RefreshMode();
  const std::vector<uint8_t> big(1000, 0x41);
  // 999 bytes is the largest message taken: the result is 999 + 18 = 1017 bytes written. 1000
  // bytes is refused with one warning, and 0 bytes returns 0 with neither a write nor a trace.
  EXPECT_EQ(out.SendToBoard('A', big.data(), 999), 1017u);
  EXPECT_EQ(out.SendToBoard('A', big.data(), 1000), 0u);
  EXPECT_EQ(out.SendToBoard('A', big.data(), 0), 0u);
  SetTraceHook(nullptr);
  ASSERT_EQ(board.writes.size(), 1u);
  EXPECT_EQ(board.writes[0].size(), 1017u);
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0], "WARNING: input data if too big (1000) !!!!!!!!!!!!!!!\r\n");
}

// A message that the board's line does not take whole (its write mailbox
// stayed full) is counted and logged, never lost in silence.
TEST_F(DgpsTasksTest, MessageTheBoardLineRefusesIsLogged) {
  // The vector is static so the capture-less hook can reach it. The previous hooks are saved and
  // restored so that later tests keep their logger.
  static std::vector<std::string> logged;
  logged.clear();
  runtime::Hooks hooks = runtime::GetHooks();
  const runtime::Hooks previous = hooks;
  hooks.logLine = [](std::string_view text) { logged.emplace_back(text); };
  runtime::SetHooks(hooks);
  FakeBoard board;
  CDgpsOutGnss out(board);
  const std::vector<uint8_t> message = Frame(1004, 3, 20);
  ASSERT_TRUE(out.HandleMail(*Mail(kRtcm3 | 1004, 'B', message)));
  // The write missing one byte counts as lost even though it was attempted. The loss count adds up
  // across ports, so port F's refused write reports 2 lost.
  board.room = message.size() - 1;
  ASSERT_TRUE(out.HandleMail(*Mail(kRtcm3 | 1004, 'B', message)));
  board.room = 0;
  ASSERT_TRUE(out.HandleMail(*Mail(kRtcm3 | 1004, 'F', message)));
  runtime::SetHooks(previous);
  EXPECT_EQ(board.writes.size(), 3u);
  EXPECT_EQ(logged, (std::vector<std::string>{"Port B: correction lost, not written to the board (1 lost)",
                                              "Port F: correction lost, not written to the board (2 lost)"}));
}

TEST_F(DgpsTasksTest, BackupBaseModeStoredDirectly) {
  // "BKP" is outside fct_mode's range: the store is written without the check.
  Set(cfg::fonction_base_rover_DGPS::fct_mode, "BKP");
  SetChar(cfg::fonction_base_rover_DGPS::port, 'B');
  FakeBoard board;
  CDgpsOutGnss out(board);
  // "BKP" reads back as base mode 2 with port B as the backup port. Messages from B are then
  // wrapped like heading-port messages, at 18 bytes longer, while other ports pass their messages
  // unchanged.
  out.RefreshMode();
  EXPECT_EQ(out.BaseMode(), 2);
  EXPECT_EQ(out.BackupPort(), 'B');
  const std::vector<uint8_t> message = Frame(1004, 3, 10);
  EXPECT_EQ(out.SendToBoard('B', message.data(), message.size()), message.size() + 18);
  EXPECT_EQ(out.SendToBoard('C', message.data(), message.size()), message.size());
  EXPECT_EQ(LoadRtcSettings().backupPort, 'B');
  // ROV with the heading mode off: every message as it is.
  Set(cfg::fonction_base_rover_DGPS::fct_mode, "ROV");
  out.RefreshMode();
  // Under ROV with heading mode off, both ports read 'N', so messages from B pass unwrapped.
  EXPECT_EQ(out.BackupPort(), 'N');
  EXPECT_EQ(out.HeadingPort(), 'N');
  EXPECT_EQ(out.SendToBoard('B', message.data(), message.size()), message.size());
}

}  // namespace
