// A port stream on the serial transport over a pseudo-terminal (and over
// socat's pseudo-terminal pair when socat is installed): framing, decoding,
// dispatch and the answers, as a peer on the line sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IO/SE/src/StreamIOSerial.h"
#include "IO/command/Dispatch.h"
#include "IO/command/KeywordTable.h"
#include "platform/Serial.h"
#include "platform/Shell.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/IO/ports/SerialPtyTestSupport.h"
#include "tests/support/Skip.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace {

using porttest::LineEnd;
using porttest::PtyDevice;

const std::string kSentinelAnswer = [] {
  std::string s = "$PQRVR,PAR,END";
  AppendNmeaChecksum(s);
  return s;
}();

CommandStatus AcceptSet(CGNSSPortStream& /*port*/, CommandRecord& /*record*/) { return CGNSSStatusOk; }
CommandStatus AnswerQuery(CGNSSPortStream& port, CommandRecord& /*record*/) {
  port.SendAnswer("$PQRVR,PAR,END", 1);
  return CGNSSStatusAnswered;
}

// Port A's settings as the receiver gives them.
CGNSSSerialPortConfig PortSettings(const char* device) {
  CGNSSSerialPortConfig s;
  std::snprintf(s.deviceName, sizeof s.deviceName, "%s", device);
  s.keepDevice = 1;
  s.openDevice = 1;
  s.baudRate = 115200;
  s.readTask = {0, "InPort_A", 180.0, 0, 80000};
  s.writeTask = {9, "OutPort_A", 185.0, 0, 30000};
  s.writeMailBox = {0, 2048, 20, 1};
  return s;
}

// The time the calling thread spent blocked while `work` ran: the wall time
// less the thread's time on a processor and in the run queue (Linux's
// schedstat of the thread). A loaded machine delays a thread without making
// it wait for anything: only a wait for a lock, a mailbox or the line counts.
std::chrono::nanoseconds BlockedWhile(const std::function<void()>& work) {
  const auto scheduled = [] {
    unsigned long long running = 0, queued = 0;
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (file != nullptr) {
      if (std::fscanf(file, "%llu %llu", &running, &queued) != 2) running = queued = 0;
      std::fclose(file);
    }
    return std::chrono::nanoseconds(running + queued);
  };
  const auto wallBefore = std::chrono::steady_clock::now();
  const std::chrono::nanoseconds before = scheduled();
  work();
  const std::chrono::nanoseconds after = scheduled();
  const auto wall = std::chrono::steady_clock::now() - wallBefore;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(wall) - (after - before);
}

// Port B on COM5 with its line settings applied: the rate and the write
// mailbox's slots (mailbox 1, 2048 bytes a mail).
CGNSSSerialPortConfig PortBSettings(uint32_t baudRate, uint32_t slots) {
  CGNSSSerialPortConfig s = PortSettings("COM5");
  s.keepDevice = 0;
  s.baudRate = baudRate;
  s.writeMailBox = {1, 2048, slots, 1};
  return s;
}

// Opens port B at 115200 baud with 20 mails of write mailbox: its serial
// transport, or null when it did not open.
CGNSSStreamIOSerial* OpenAt115200(CGNSSPortStream& b) {
  if (b.Open(PortBSettings(115200, 20)) != CGNSSStatusOk) return nullptr;
  return dynamic_cast<CGNSSStreamIOSerial*>(b.Transport().get());
}

class SerialPortTest : public porttest::PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    RegisterCommandHandler(kCommandClassProprietary, "NME", AcceptSet);
    RegisterCommandHandler(kCommandClassProprietary, "PAR", AnswerQuery);
    ShellLinesHeld().clear();
    platform::SetShellLogSink([](const char* line) {
      std::lock_guard<std::mutex> guard(ShellLock());
      ShellLinesHeld().emplace_back(line);
    });
  }
  void TearDown() override {
    RegisterCommandHandler(kCommandClassProprietary, "NME", nullptr);
    RegisterCommandHandler(kCommandClassProprietary, "PAR", nullptr);
    platform::SetShellLogSink(nullptr);
    PortFixture::TearDown();
  }

  static std::mutex& ShellLock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& ShellLinesHeld() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::vector<std::string> ShellLines() {
    std::lock_guard<std::mutex> guard(ShellLock());
    return ShellLinesHeld();
  }

  // Sends each line, then the query whose own answer closes the case; checks
  // the bytes answered before it.
  static void ExpectAnswers(const LineEnd& peer) {
    std::string checked = "$PQRVS,NME,GGA,A,ON";
    AppendNmeaChecksum(checked);
    struct Case {
      std::string sent;
      std::string answer;
    };
    const Case cases[] = {
        {"$PQRVS,NME,GGA,A,ON\r\n", kAnswerPqrvrAck},
        {checked, kAnswerPqrvrAck},
        {"$PQRVS,NME,1\n", kAnswerPqrvrAck},
        {"$PQRVS,XYZ,1\r\n", kAnswerPqrvrNak},
        {"$PQRVS,NME,GGA,A,ON*00\r\n", kAnswerPqrvrNak},
        {"$ZUDO,FOO\r\n", kAnswerZudoNak},
        {"$PQRVQ,NME\r\n", ""},
        {"$PQRVR,NME,1\r\n", ""},
        {"$GPGGA,123519,4807.038,N\r\n", ""},
        {std::string("\x00\xFF\x13\xD3\x00\x01", 6) + "$PQRVS,NME,X\r\n", kAnswerPqrvrAck},
        {"$PQRVS,NME," + std::string(400, 'L') + "\r\n", ""},
    };
    for (const Case& c : cases) {
      peer.Send(c.sent + "$PQRVQ,PAR\r\n");
      EXPECT_EQ(peer.ReceiveUntilTail(kSentinelAnswer), c.answer + kSentinelAnswer) << c.sent.substr(0, 40);
    }
  }
};

TEST_F(SerialPortTest, SentencesAreAnsweredOnThePseudoTerminal) {
  TempDeviceRoot root;
  PtyDevice pty(root, "GPS5");
  CGNSSPortStream a('A', 4096, 1);
  ASSERT_EQ(a.Open(PortSettings("GPS5")), CGNSSStatusOk);
  EXPECT_TRUE(a.IsOpen());
  ExpectAnswers(pty);
  // The same command in pieces as slow as a byte at a time.
  for (char c : std::string("$PQRVS,NME,1\r\n")) pty.Send(std::string(1, c));
  EXPECT_EQ(pty.ReceiveUntilTail(kAnswerPqrvrAck), kAnswerPqrvrAck);
  EXPECT_EQ(a.Close(), CGNSSStatusOk);
  EXPECT_FALSE(a.IsOpen());
}

TEST_F(SerialPortTest, SentencesAreAnsweredThroughSocat) {
  if (::access("/usr/bin/socat", X_OK) != 0) OSTREL_SKIP_UNLESS_CI() << "socat is not installed";
  TempDeviceRoot root;
  std::filesystem::create_directories(root.Host("/dev"));
  const std::string peerLink = root.Outside() + "/peer";
  const std::string device = "pty,raw,echo=0,link=" + root.Host("/dev/COM5");
  const std::string peer = "pty,raw,echo=0,link=" + peerLink;
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> args = {"socat", "-d", "-d", device, peer};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/usr/bin/socat", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // socat ends with the test on every path, a failed assertion included.
  struct EndSocat {
    pid_t pid;
    ~EndSocat() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } endSocat{pid};
  ::close(err[1]);
  // socat says when both pseudo-terminals and their links are in place.
  const std::string log = LineEnd(err[0]).ReceiveUntil(
      [](const std::string& got) { return got.find("starting data transfer loop") != std::string::npos; },
      porttest::kReadTimeoutMs);
  ASSERT_NE(log.find("starting data transfer loop"), std::string::npos) << log;
  const int peerFd = ::open(peerLink.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(peerFd, 0);
  {
    CGNSSSerialPortConfig settings = PortSettings("COM5");
    settings.keepDevice = 0;  // the line settings go to socat's terminal
    CGNSSPortStream b('B', 4096, 1);
    ASSERT_EQ(b.Open(settings), CGNSSStatusOk);
    ExpectAnswers(LineEnd(peerFd));
  }
  ::close(peerFd);
  ::close(err[0]);
}

TEST_F(SerialPortTest, LongWritesArriveWholeAndInOrder) {
  TempDeviceRoot root;
  PtyDevice pty(root, "GPS4");
  CGNSSPortStream f('F', 4096, 1);
  ASSERT_EQ(f.Open(PortSettings("GPS4")), CGNSSStatusOk);
  std::string data;
  for (int i = 0; i < 10000; ++i) data += static_cast<char>('0' + i % 43);
  EXPECT_EQ(f.Write(data.data(), static_cast<uint32_t>(data.size()), 0, 20), 10000);
  EXPECT_EQ(pty.ReceiveCount(data.size()), data);

  // Writers on other tasks: each write reaches the line in one piece.
  constexpr int kWrites = 4;
  constexpr size_t kLength = 3000;
  std::vector<std::thread> writers;
  for (char letter : {'x', 'y'}) {
    writers.emplace_back([&f, letter] {
      const std::string block(kLength, letter);
      for (int i = 0; i < kWrites; ++i) EXPECT_EQ(f.Write(block.data(), kLength, 0, 20), static_cast<int32_t>(kLength));
    });
  }
  const std::string got = pty.ReceiveCount(2 * kWrites * kLength);
  for (std::thread& t : writers) t.join();
  ASSERT_EQ(got.size(), 2 * kWrites * kLength);
  for (size_t at = 0; at < got.size(); at += kLength) {
    EXPECT_EQ(got.substr(at, kLength), std::string(kLength, got[at])) << at;
  }
}

// Commands written in one burst are all answered, in order: the read task
// that answers them waits for room in the write mailbox (20 mails) while the
// write task drains it, instead of losing the answers that do not fit.
TEST_F(SerialPortTest, ABurstOfCommandsGetsEveryAnswerInOrder) {
  TempDeviceRoot root;
  PtyDevice pty(root, "GPS5");
  CGNSSPortStream a('A', 4096, 1);
  ASSERT_EQ(a.Open(PortSettings("GPS5")), CGNSSStatusOk);
  constexpr int kCommands = 300;
  std::string burst;
  std::string expected;
  for (int i = 0; i < kCommands; ++i) {
    burst += i % 2 == 0 ? "$PQRVS,NME,1\r\n" : "$PQRVQ,PAR\r\n";
    expected += i % 2 == 0 ? std::string(kAnswerPqrvrAck) : kSentinelAnswer;
  }
  pty.Send(burst);
  EXPECT_EQ(pty.ReceiveCount(expected.size()), expected);
  EXPECT_EQ(a.Close(), CGNSSStatusOk);
}

// Nobody reads port B's line. Periodic output never waits for it: a block
// its write mailbox has no room for is lost at once, and the write task lets
// go of a mail once the line's rate would have carried it (at once when
// nobody has read the line for that long), so the mailbox keeps draining as
// a real line with nothing attached does. Port B's write
// mailbox (1) raises no alarm 24; the burst writes one log line, when it
// ends, with what it lost; an answer still gets through, after a wait the
// line's rate bounds.
TEST_F(SerialPortTest, AnUnreadLineLosesPeriodicOutputAtItsRateAndNeverHoldsItsWriters) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  CGNSSPortStream b('B', 4096, 1);
  CGNSSStreamIOSerial* serial = OpenAt115200(b);
  ASSERT_NE(serial, nullptr);

  // 16 kB a second for 3 s, more than the line carries: no write waits for
  // the line (a block takes 139 ms of it), only for its write task's turn.
  const std::string block(1600, 'm');
  using Clock = std::chrono::steady_clock;
  std::chrono::nanoseconds longest{};
  const auto begin = Clock::now();
  for (int i = 0; i < 30; ++i) {
    longest = std::max(longest, BlockedWhile([&] {
                         b.WriteOutput(block.data(), static_cast<uint32_t>(block.size()), 1, 20);
                       }));
    std::this_thread::sleep_until(begin + std::chrono::milliseconds(100 * (i + 1)));
  }
  EXPECT_LT(longest, std::chrono::milliseconds(50));
  EXPECT_GT(serial->Loss().Blocks(), 0U);
  EXPECT_EQ(serial->Loss().Bursts(), 1U);
  EXPECT_TRUE(Alarms().empty());
  // The write task sees the burst end once the line has been quiet for the
  // burst gap, and writes its line with every block and byte lost.
  const std::string line = WaitForLine("Port B: output lost", std::chrono::seconds(10));
  char expected[128];
  std::snprintf(expected, sizeof expected, "Port B: output lost, the line takes no more: %llu blocks, %llu bytes lost in ",
                static_cast<unsigned long long>(serial->Loss().Blocks()),
                static_cast<unsigned long long>(serial->Loss().Bytes()));
  EXPECT_TRUE(line.starts_with(expected)) << line;
  size_t lossLines = 0;
  for (const std::string& text : Lines()) lossLines += text.starts_with("Port B: output lost") ? 1 : 0;
  EXPECT_EQ(lossLines, 1U);

  // An answer waits for room only as long as the line takes a mail ahead.
  const std::string answer = "$PQRVR,ACK*32\r\n";
  const auto asked = Clock::now();
  EXPECT_EQ(b.Write(answer.data(), static_cast<uint32_t>(answer.size()), -1, 20),
            static_cast<int32_t>(answer.size()));
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1000));
  EXPECT_EQ(b.Close(), CGNSSStatusOk);
}

// Nobody reads port B's line while messages come faster than it carries,
// every fourth one longer than a mail (its pieces carry it on). The line
// loses whole messages only: what it took of one is finished before any
// other byte. Read out, with one message more behind, the line holds whole
// messages, in order, the last one last.
TEST_F(SerialPortTest, AFullLineLosesWholeMessagesOnly) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  CGNSSPortStream b('B', 4096, 1);
  CGNSSStreamIOSerial* serial = OpenAt115200(b);
  ASSERT_NE(serial, nullptr);
  const auto message = [](int i) {
    std::string text = "#" + std::to_string(i) + ":";
    text.resize(i % 4 == 0 ? 3000 : 700, static_cast<char>('a' + i % 26));
    text.back() = '\n';
    return text;
  };
  constexpr int kMessages = 60;  // some 75 kB: far more than the line holds
  for (int i = 0; i < kMessages; ++i) {
    const std::string text = message(i);
    b.WriteOutput(text.data(), static_cast<uint32_t>(text.size()), 1, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(serial->Loss().Blocks(), 0U);
  std::string got = pty.ReceiveUntil([](const std::string&) { return false; }, 1000);
  const std::string last = message(kMessages);
  b.WriteOutput(last.data(), static_cast<uint32_t>(last.size()), 1, 20);
  got += pty.ReceiveUntilTail(last);

  int previous = -1;
  size_t whole = 0;
  for (size_t at = 0; at < got.size();) {
    const size_t end = got.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a cut message at the end, from byte " << at;
    const std::string text = got.substr(at, end + 1 - at);
    ASSERT_EQ(text[0], '#') << "a cut message at byte " << at;
    const int i = std::atoi(text.c_str() + 1);
    ASSERT_GT(i, previous) << "at byte " << at;
    ASSERT_EQ(text, message(i)) << "message " << i << " cut, at byte " << at;
    previous = i;
    ++whole;
    at = end + 1;
  }
  EXPECT_EQ(previous, kMessages);
  EXPECT_LT(whole, static_cast<size_t>(kMessages));
  EXPECT_EQ(b.Close(), CGNSSStatusOk);
}

// A line read slower than it is written to, with answers longer than a
// mail (each waits for room piece by piece) among periodic messages: no
// periodic message comes between an answer's pieces, nor an answer between
// a periodic message's, so the reader gets whole messages only.
TEST_F(SerialPortTest, AnAnswerAndPeriodicOutputNeverCutEachOther) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  CGNSSPortStream b('B', 4096, 1);
  ASSERT_EQ(b.Open(PortBSettings(115200, 4)), CGNSSStatusOk);
  const auto message = [](char kind, int i, size_t size) {
    std::string text = std::string("#") + kind + std::to_string(i) + ":";
    text.resize(size, static_cast<char>('a' + i % 26));
    text.back() = '\n';
    return text;
  };
  std::atomic<bool> writing{true};
  std::thread answering([&] {
    for (int i = 0; writing; ++i) {
      const std::string text = message('A', i, 4500);  // three pieces
      b.Write(text.data(), static_cast<uint32_t>(text.size()), -1, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::thread periodic([&] {
    for (int i = 0; writing; ++i) {
      const std::string text = message('P', i, i % 8 == 0 ? 2500 : 150);  // some of two pieces
      b.WriteOutput(text.data(), static_cast<uint32_t>(text.size()), 1, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Read at some 20 kB a second for 3 s, then the rest once nothing more is written.
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    got += pty.ReceiveCount(1000, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  writing = false;
  answering.join();
  periodic.join();
  got += pty.ReceiveUntil([](const std::string&) { return false; }, 1500);

  size_t answers = 0;
  const size_t first = got.find('#');
  ASSERT_NE(first, std::string::npos);
  for (size_t at = first; at < got.size();) {
    const size_t stop = got.find('\n', at);
    if (stop == std::string::npos) break;  // the line's last message, still being finished
    const std::string text = got.substr(at, stop + 1 - at);
    ASSERT_EQ(text[0], '#') << "a cut message at byte " << at;
    const char kind = text[1];
    const int i = std::atoi(text.c_str() + 2);
    const size_t size = kind == 'A' ? 4500 : i % 8 == 0 ? 2500 : 150;
    ASSERT_EQ(text, message(kind, i, size)) << kind << i << " cut, at byte " << at;
    if (kind == 'A') ++answers;
    at = stop + 1;
  }
  EXPECT_GT(answers, 0U);
  EXPECT_EQ(b.Close(), CGNSSStatusOk);
}

// An answer that waits for room on a full port holds no lock that the
// periodic writers of that port need: they lose their block at once.
TEST_F(SerialPortTest, AnAnswerWaitingForRoomDoesNotHoldBackPeriodicOutput) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  CGNSSPortStream b('B', 4096, 1);
  ASSERT_EQ(b.Open(PortBSettings(300, 2)), CGNSSStatusOk);  // a mail takes the line's whole write time-out
  const std::string block(2048, 'a');
  // The pseudo-terminal's own buffer first, then the write task's mail and
  // the mailbox's two slots.
  using Clock = std::chrono::steady_clock;
  const auto giveUp = Clock::now() + std::chrono::seconds(10);
  for (auto taken = Clock::now(); Clock::now() - taken < std::chrono::milliseconds(200);) {
    ASSERT_LT(Clock::now(), giveUp) << "the line never filled";
    if (b.WriteOutput(block.data(), 2048, 1, 20) == 2048) taken = Clock::now();
  }
  cMailBox* mailbox = GetMailBox(1);  // the port's write mailbox
  ASSERT_NE(mailbox, nullptr);
  std::atomic<bool> answered{false};
  std::thread answering([&] {
    b.Write(block.data(), 2048, -1, 20);
    answered = true;
  });
  // The answer's thread is inside the mailbox's wait for room.
  EXPECT_TRUE(testsupport::WaitUntil([mailbox] { return mailbox->RoomWaiters() == 1; }, std::chrono::seconds(10)))
      << "the answer never waited for room";
  EXPECT_FALSE(answered);
  // Lost at once, not held behind the waiting answer, which waits until the
  // line is read (a mail takes it over a minute at 300 baud); a loaded
  // machine may hold the test up, not for that long.
  const auto before = Clock::now();
  EXPECT_EQ(b.WriteOutput(block.data(), 2048, 1, 20), 0);
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(1000));
  // The line drains: the answer gets its room.
  for (int i = 0; i < 50 && !answered; ++i) pty.ReceiveCount(1 << 20, 100);
  answering.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(b.Close(), CGNSSStatusOk);
}

TEST_F(SerialPortTest, SettingsReachTheDeviceWithTheRateOfTheTable) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  CGNSSSerialPortConfig settings = PortSettings("COM5");
  settings.keepDevice = 0;
  settings.baudRate = 14400;  // not in the table: 115200
  settings.parity = 'E';
  settings.dataBits = 7;
  settings.stopBits = 1.5;
  CGNSSPortStream b('B', 4096, 1);
  ASSERT_EQ(b.Open(settings), CGNSSStatusOk);
  auto* serial = dynamic_cast<CGNSSStreamIOSerial*>(b.Transport().get());
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->Settings().baudRate, 115200U);
  termios t{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_NE(t.c_cflag & CSTOPB, 0U);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0U);
  // The board's configuration always uses the hardware handshake.
  EXPECT_EQ(b.Close(), CGNSSStatusOk);
  settings.configIndex = kBoardPortConfigIndex;
  ASSERT_EQ(b.Open(settings), CGNSSStatusOk);
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0U);
}

// The steps of the read task and of a change of line settings, put in one
// order by the serial device's test hook: the settings are asked for while
// the read task reads (between two waits), and their new mask is set once
// the task's next wait has begun, so that the mask change ends that wait.
class SettingsBetweenWaits {
 public:
  enum Stage { kArmed, kEventTaken, kReading, kAsked, kWaiting };
  SettingsBetweenWaits() {
    platform::SetSerialTestHook([state = state_](platform::SerialHookPoint point) { state->Step(point); });
  }
  // Lets every held step go on; a step still running keeps the state alive.
  ~SettingsBetweenWaits() {
    platform::SetSerialTestHook({});
    state_->Advance(kWaiting);
  }
  SettingsBetweenWaits(const SettingsBetweenWaits&) = delete;
  SettingsBetweenWaits& operator=(const SettingsBetweenWaits&) = delete;

  // Up to the bound: true once the stage was reached.
  bool WaitFor(Stage stage, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return state_->WaitFor(stage, bound);
  }
  Stage Reached() { return state_->Reached(); }

 private:
  struct State {
    void Step(platform::SerialHookPoint point) {
      if (point == platform::SerialHookPoint::kEventTaken) {
        Advance(kArmed, kEventTaken);
      } else if (point == platform::SerialHookPoint::kReading && Advance(kEventTaken, kReading)) {
        // The read task reads what its wait's event announced, between two
        // waits: it waits here until the settings are asked.
        WaitFor(kAsked);
      } else if (point == platform::SerialHookPoint::kMaskSetting && Advance(kReading, kAsked)) {
        // The settings were asked while the task read; their mask waits for its next wait.
        WaitFor(kWaiting);
      } else if (point == platform::SerialHookPoint::kWaitBegun) {
        Advance(kAsked, kWaiting);
      }
    }
    // From stage `from` to `to`: false when the steps are at another stage.
    bool Advance(Stage from, Stage to) {
      std::lock_guard<std::mutex> guard(lock);
      if (stage != from) return false;
      stage = to;
      changed.notify_all();
      return true;
    }
    void Advance(Stage to) {
      std::lock_guard<std::mutex> guard(lock);
      stage = std::max(stage, to);
      changed.notify_all();
    }
    bool WaitFor(Stage wanted, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
      std::unique_lock<std::mutex> held(lock);
      return changed.wait_for(held, bound, [&] { return stage >= wanted; });
    }
    Stage Reached() {
      std::lock_guard<std::mutex> guard(lock);
      return stage;
    }
    std::mutex lock;
    std::condition_variable changed;
    Stage stage = kArmed;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// New line settings end the read task's wait on the device with no event;
// the task waits again, also when the settings were asked for while it read
// and their mask was set only once its next wait had begun.
TEST_F(SerialPortTest, LineSettingsChangedWhileTheLineIsBusyLeaveItRead) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  CGNSSPortStream b('B', 4096, 1);
  CGNSSStreamIOSerial* serial = OpenAt115200(b);
  ASSERT_NE(serial, nullptr);
  {
    SettingsBetweenWaits order;
    // A sentence the port reads and does not answer, sent again until the
    // read task reads one after a wait (not one found before its wait).
    bool reading = false;
    for (int i = 0; i < 50 && !reading; ++i) {
      pty.Send("$GPGGA,123519,4807.038,N\r\n");
      reading = order.WaitFor(SettingsBetweenWaits::kReading, std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(reading) << "the read task never read after a wait: stage " << order.Reached();
    CGNSSStatus updated = CGNSSStatusFailed;
    std::thread change([&] { updated = serial->UpdatePort(CGNSSPortUpdate{}); });
    const bool waited = order.WaitFor(SettingsBetweenWaits::kWaiting);
    change.join();
    ASSERT_TRUE(waited) << "the steps stopped at stage " << order.Reached();
    EXPECT_EQ(updated, CGNSSStatusOk);
  }
  // The port still reads: a command is answered.
  pty.Send("$PQRVS,XYZ,1\r\n");
  EXPECT_EQ(pty.ReceiveUntilTail(kAnswerPqrvrNak, 10000), kAnswerPqrvrNak);
}

// What the line received before its settings change is read after it: the
// board goes on sending while its line is updated (the identification tries
// another rate while a board logs), and a read task behind the line must not
// lose what came. The read task is held before its read while a command
// arrives and the line is updated; once let go it reads the command.
TEST_F(SerialPortTest, BytesReceivedBeforeALineUpdateAreStillRead) {
  struct Hold {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
  };
  const auto hold = std::make_shared<Hold>();
  const auto release = [hold] {
    const std::lock_guard<std::mutex> guard(hold->lock);
    hold->released = true;
    hold->changed.notify_all();
  };
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  CGNSSPortStream b('B', 4096, 1);
  CGNSSStreamIOSerial* serial = OpenAt115200(b);
  ASSERT_NE(serial, nullptr);
  // The first read after the command's bytes came waits until let go.
  platform::SetSerialTestHook([hold](platform::SerialHookPoint point) {
    if (point != platform::SerialHookPoint::kReading) return;
    std::unique_lock<std::mutex> guard(hold->lock);
    if (hold->held) return;
    hold->held = true;
    hold->changed.notify_all();
    hold->changed.wait(guard, [&] { return hold->released; });
  });
  pty.Send("$PQRVS,XYZ,1\r\n");
  bool held = false;
  {
    std::unique_lock<std::mutex> guard(hold->lock);
    held = hold->changed.wait_for(guard, std::chrono::seconds(10), [&] { return hold->held; });
  }
  const CGNSSStatus updated = held ? serial->UpdatePort(CGNSSPortUpdate{}) : CGNSSStatusFailed;
  release();
  platform::SetSerialTestHook({});
  ASSERT_TRUE(held) << "the read task never came to read the command";
  EXPECT_EQ(updated, CGNSSStatusOk);
  EXPECT_EQ(pty.ReceiveUntilTail(kAnswerPqrvrNak, 10000), kAnswerPqrvrNak) << "the command was lost at the update";
}

TEST_F(SerialPortTest, MissingDeviceIsShownOnceAndOpenedOnWake) {
  TempDeviceRoot root;
  CGNSSPortStream a('A', 4096, 1);
  ASSERT_EQ(a.Open(PortSettings("COM7")), CGNSSStatusOk);
  EXPECT_TRUE(a.IsOpen());
  std::shared_ptr<CGNSSStreamIO> io = a.Transport();
  io->Wake();
  PtyDevice pty(root, "COM7");
  io->Wake();
  // The reopened device is purged when its settings are applied: a command
  // sent meanwhile may be lost, the next one is answered.
  std::string answer;
  for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
    pty.Send("$PQRVS,NME,1\r\n");
    answer = pty.ReceiveUntilTail(kAnswerPqrvrAck, 200);
  }
  EXPECT_EQ(answer, kAnswerPqrvrAck);
  EXPECT_EQ(ShellLines(), std::vector<std::string>{"Ostrel Error: Unable to open port COM7:"});
}

TEST_F(SerialPortTest, ReopenedPortAnswersAgain) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM4");
  CGNSSPortStream g('G', 4096, 1);
  CGNSSSerialPortConfig settings = PortSettings("COM4");
  settings.readTask = {8, "InGNSS", 170.0, 0, 150000};
  settings.writeTask = {17, "OutGNSS", 165.0, 0, 30000};
  settings.writeMailBox = {5, 1050, 20, 1};
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(g.Open(settings), CGNSSStatusOk);
    pty.Send("$PQRVS,XYZ,1\r\n");
    EXPECT_EQ(pty.ReceiveUntilTail(kAnswerPqrvrNak), kAnswerPqrvrNak) << round;
    ASSERT_EQ(g.Close(), CGNSSStatusOk);
  }
}

}  // namespace
