// The platform's serial devices over pseudo-terminals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "platform/Serial.h"
#include "tests/IO/ports/SerialPtyTestSupport.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

using platform::SerialPort;
using porttest::PtyDevice;

// The write time-out of a configured line: 5 s and 2 ms a byte.
void SetLineWriteTimeOut(SerialPort& port) {
  platform::SerialTimeouts timeouts;
  timeouts.writeTotalMultiplier = 2;
  timeouts.writeTotalConstant = 5000;
  ASSERT_TRUE(port.SetTimeouts(timeouts));
}

// Writes `block` until the pseudo-terminal, which nobody reads, takes no
// more of it.
void FillUntilFull(SerialPort& port, const std::string& block) {
  size_t done = block.size();
  for (int i = 0; i < 100000 && done == block.size(); ++i) {
    ASSERT_TRUE(port.Write(block.data(), block.size(), &done, nullptr, platform::SerialUnreadWait::kLineTime));
  }
  ASSERT_LT(done, block.size()) << "the pseudo-terminal never filled";
}

// A reader that comes back 600 ms on (six line times of a block at 9600
// baud) gets a write that waits for it (kWaitForReader) whole; the write
// waited that long for it.
void ExpectAWriteWaitsForItsReader(SerialPort& port, PtyDevice& pty, bool givesWay) {
  using Clock = std::chrono::steady_clock;
  const std::string last = std::string(95, 'y') + "!";
  auto reader = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return pty.ReceiveUntilTail(last, 10000);
  });
  const auto before = Clock::now();
  size_t done = 0;
  bool waited = false;
  ASSERT_TRUE(port.Write(last.data(), last.size(), &done, &waited, platform::SerialUnreadWait::kWaitForReader,
                         givesWay));
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(550));
  EXPECT_TRUE(waited);
  EXPECT_EQ(done, last.size());
  const std::string got = reader.get();
  ASSERT_GE(got.size(), last.size());
  EXPECT_EQ(got.substr(got.size() - last.size()), last);
}

// Runs WaitEvent on a thread and changes the mask until that wait has ended
// (a change made before the wait began does not end it).
bool WaitEndedByMaskChanges(SerialPort& port, uint32_t mask, uint32_t* events) {
  std::atomic<bool> done{false};
  bool result = false;
  std::thread waiter([&] {
    result = port.WaitEvent(events);
    done = true;
  });
  while (!done) {
    port.SetEventMask(mask);
    std::this_thread::yield();
  }
  waiter.join();
  return result;
}

TEST(SerialDeviceTest, NamesThatAreNotDevicesAreRefused) {
  TempDeviceRoot root;
  root.Put("/dev/FILE", "not a terminal");
  struct Case {
    const char* name;
    uint32_t error;
  };
  const Case cases[] = {{"COM9", platform::kErrorFileNotFound}, {"COM9:", platform::kErrorFileNotFound},
                        {"../COM4", platform::kErrorInvalidName}, {"a/b", platform::kErrorInvalidName},
                        {"", platform::kErrorInvalidName},        {":", platform::kErrorInvalidName},
                        {"FILE", platform::kErrorInvalidName}};
  for (const Case& c : cases) {
    EXPECT_EQ(SerialPort::Open(c.name), nullptr) << c.name;
    EXPECT_EQ(platform::LastError(), c.error) << c.name;
  }
}

TEST(SerialDeviceTest, RawLineInBothDirectionsAndNotShared) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM4");
  auto port = SerialPort::Open("COM4:");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(SerialPort::Open("COM4"), nullptr);
  EXPECT_EQ(platform::LastError(), platform::kErrorSharingViolation);

  // No echo, no line editing, no CR or LF translation.
  const std::string in = std::string("a\rb\n\x03\x7F\x00z", 9);
  pty.Send(in);
  ASSERT_TRUE(port->SetEventMask(platform::kSerialEventRxChar));
  std::string got;
  while (got.size() < in.size()) {
    uint32_t events = 0;
    ASSERT_TRUE(port->WaitEvent(&events));
    ASSERT_EQ(events, platform::kSerialEventRxChar);
    char buffer[32];
    size_t done = 0;
    ASSERT_TRUE(port->Read(buffer, sizeof buffer, &done));
    got.append(buffer, done);
  }
  EXPECT_EQ(got, in);
  size_t written = 0;
  bool waited = true;
  ASSERT_TRUE(port->Write("x\ny\r", 4, &written, &waited));
  EXPECT_EQ(written, 4U);
  EXPECT_FALSE(waited);
  EXPECT_EQ(pty.ReceiveCount(4), "x\ny\r");
  uint32_t waiting = 1;
  ASSERT_TRUE(port->ClearError(nullptr, &waiting));
  EXPECT_EQ(waiting, 0U);
  port.reset();
  EXPECT_NE(SerialPort::Open("COM4"), nullptr);
}

// A pseudo-terminal that nobody reads is a line with nothing attached: a
// write that finds it full gives up once the line's rate would have carried
// its bytes, not after the much longer write time-out.
TEST(SerialDeviceTest, AFullPseudoTerminalHoldsAWriteOnlyForTheLineTimeOfItsBytes) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  auto port = SerialPort::Open("COM5:");
  ASSERT_NE(port, nullptr);
  platform::SerialState state;
  state.baudRate = 9600;
  ASSERT_TRUE(port->SetState(state));
  SetLineWriteTimeOut(*port);
  const std::string block(96, 'x');  // 100 ms at 9600 baud, 8N1
  FillUntilFull(*port, block);
  if (HasFatalFailure()) return;
  size_t done = block.size();
  using Clock = std::chrono::steady_clock;
  const auto before = Clock::now();
  bool waited = false;
  ASSERT_TRUE(port->Write(block.data(), block.size(), &done, &waited));
  const auto took = Clock::now() - before;
  EXPECT_EQ(done, 0U);
  EXPECT_TRUE(waited);
  EXPECT_GE(took, std::chrono::milliseconds(95));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  // Read, it takes bytes again.
  pty.ReceiveCount(1 << 20, 200);
  ASSERT_TRUE(port->Write(block.data(), block.size(), &done));
  EXPECT_EQ(done, block.size());
}

// Once a write has waited its whole line time and the reader took none of
// its bytes, nobody reads the line: a write that asks for it (a user's port)
// then waits for no room, until the reader takes bytes again; a write that
// does not (the board's line) still gets the line time.
TEST(SerialDeviceTest, AnUnreadPseudoTerminalHoldsNoWriteThatAsksNotToWait) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  auto port = SerialPort::Open("COM5:");
  ASSERT_NE(port, nullptr);
  platform::SerialState state;
  state.baudRate = 300;
  ASSERT_TRUE(port->SetState(state));
  using platform::SerialUnreadWait;
  using Clock = std::chrono::steady_clock;
  const std::string small(3, 's');   // 100 ms at 300 baud, 8N1
  const std::string large(96, 'l');  // 3.2 s
  const auto timed = [&](const std::string& bytes, SerialUnreadWait unread, size_t* done) {
    const auto before = Clock::now();
    bool waited = false;
    EXPECT_TRUE(port->Write(bytes.data(), bytes.size(), done, &waited, unread));
    return Clock::now() - before;
  };
  // Small writes until one finds the line full: how long that one took.
  const auto fill = [&](SerialUnreadWait unread) {
    size_t done = small.size();
    Clock::duration last{};
    for (int i = 0; i < 1000000 && done == small.size(); ++i) last = timed(small, unread, &done);
    EXPECT_LT(done, small.size()) << "the pseudo-terminal never filled";
    return last;
  };
  fill(SerialUnreadWait::kLineTime);
  size_t done = 1;
  // Unread for the small write's whole line time.
  EXPECT_GE(timed(small, SerialUnreadWait::kLineTime, &done), std::chrono::milliseconds(95));
  EXPECT_EQ(done, 0U);
  EXPECT_LT(timed(large, SerialUnreadWait::kNoWait, &done), std::chrono::milliseconds(2000));
  EXPECT_EQ(done, 0U);
  EXPECT_GE(timed(small, SerialUnreadWait::kLineTime, &done), std::chrono::milliseconds(95));

  // Read, it takes bytes at once, and a full line gets its line time again.
  pty.ReceiveCount(1 << 20, 200);
  ASSERT_TRUE(port->Write(small.data(), small.size(), &done, nullptr, SerialUnreadWait::kNoWait));
  EXPECT_EQ(done, small.size());
  EXPECT_GE(fill(SerialUnreadWait::kNoWait), std::chrono::milliseconds(95));
}

// The board's line (kWaitForReader): a reader slower than the line for a
// while is waited for, far beyond the line time of the bytes, and gets them
// all; a reader that takes nothing holds the write for the write time-out
// only.
TEST(SerialDeviceTest, AFullPseudoTerminalHoldsAWriteThatWaitsForItsReaderUpToTheWriteTimeOut) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  auto port = SerialPort::Open("COM5:");
  ASSERT_NE(port, nullptr);
  platform::SerialState state;
  state.baudRate = 9600;
  ASSERT_TRUE(port->SetState(state));
  SetLineWriteTimeOut(*port);
  using platform::SerialUnreadWait;
  using Clock = std::chrono::steady_clock;
  const std::string block(96, 'x');  // 100 ms at 9600 baud, 8N1
  const auto fill = [&] { FillUntilFull(*port, block); };
  fill();
  ExpectAWriteWaitsForItsReader(*port, pty, false);
  size_t done = 0;

  // Nobody reads: the write time-out ends the wait, short.
  platform::SerialTimeouts timeouts;
  timeouts.writeTotalMultiplier = 0;
  timeouts.writeTotalConstant = 400;
  ASSERT_TRUE(port->SetTimeouts(timeouts));
  fill();
  const auto unread = Clock::now();
  ASSERT_TRUE(port->Write(block.data(), block.size(), &done, nullptr, SerialUnreadWait::kWaitForReader));
  const auto took = Clock::now() - unread;
  EXPECT_EQ(done, 0U);
  EXPECT_GE(took, std::chrono::milliseconds(395));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

// Which writes that find no room wait at most the line time of their bytes.
// A write that waits for its reader without a write time-out is bounded so
// on any line: on a line held by its flow control it would otherwise wait
// for ever. Real lines are not at hand here, so the decision is checked.
TEST(SerialDeviceTest, AWriteThatWaitsForItsReaderWithoutATimeOutIsBoundedByItsLineTimeOnAnyLine) {
  using platform::SerialUnreadWait;
  struct Case {
    bool pseudoTerminal;
    SerialUnreadWait unread;
    uint64_t writeTimeOutMs;
    bool boundByLine;
  };
  const Case cases[] = {
      {false, SerialUnreadWait::kWaitForReader, 0, true},  {true, SerialUnreadWait::kWaitForReader, 0, true},
      {false, SerialUnreadWait::kWaitForReader, 400, false}, {true, SerialUnreadWait::kWaitForReader, 400, false},
      {true, SerialUnreadWait::kLineTime, 0, true},        {true, SerialUnreadWait::kNoWait, 400, true},
      {false, SerialUnreadWait::kLineTime, 0, false},      {false, SerialUnreadWait::kNoWait, 400, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SerialWriteBoundByLine(c.pseudoTerminal, c.unread, c.writeTimeOutMs), c.boundByLine)
        << "pseudo-terminal " << c.pseudoTerminal << ", unread wait " << static_cast<int>(c.unread)
        << ", write time-out " << c.writeTimeOutMs;
  }
}

// The service stops: a write that gives way ends at once, also one already
// waiting for its reader, short by what did not fit; one that does not give
// way (the stop's own sentence) still waits for its reader within the write
// time-out.
TEST(SerialDeviceTest, AWriteThatGivesWayEndsWhenTheStopBegins) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM4");
  auto port = SerialPort::Open("COM4:");
  ASSERT_NE(port, nullptr);
  SetLineWriteTimeOut(*port);
  using platform::SerialUnreadWait;
  using Clock = std::chrono::steady_clock;
  const std::string block(96, 'x');
  FillUntilFull(*port, block);
  size_t done = 0;

  auto waiting = std::async(std::launch::async, [&] {
    size_t written = 0;
    const auto start = Clock::now();
    EXPECT_TRUE(port->Write(block.data(), block.size(), &written, nullptr, SerialUnreadWait::kWaitForReader, true));
    EXPECT_EQ(written, 0U);
    return Clock::now() - start;
  });
  // The write waits for its reader: it has not ended when the stop begins.
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  port->GiveWayToStop();
  EXPECT_LT(waiting.get(), std::chrono::milliseconds(3000));
  const auto next = Clock::now();
  EXPECT_TRUE(port->Write(block.data(), block.size(), &done, nullptr, SerialUnreadWait::kWaitForReader, true));
  EXPECT_EQ(done, 0U);
  EXPECT_LT(Clock::now() - next, std::chrono::milliseconds(1000)) << "a later write that gives way waits for nothing";

  // The stop's own sentence still waits for its reader.
  ExpectAWriteWaitsForItsReader(*port, pty, false);
}

TEST(SerialDeviceTest, LineSettingsRoundTripWithFreeRates) {
  TempDeviceRoot root;
  PtyDevice pty(root, "GPS5");
  auto port = SerialPort::Open("GPS5");
  ASSERT_NE(port, nullptr);
  struct Case {
    uint32_t rate;
    uint8_t bits;
    platform::SerialParity parity;
    platform::SerialStopBits stop;
    platform::SerialStopBits applied;
  };
  using P = platform::SerialParity;
  using S = platform::SerialStopBits;
  const Case cases[] = {{9600, 8, P::kNone, S::kOne, S::kOne},          {115200, 7, P::kEven, S::kTwo, S::kTwo},
                        {1428571, 8, P::kOdd, S::kOne, S::kOne},        {2500000, 5, P::kMark, S::kOne, S::kOne},
                        {5000000, 6, P::kSpace, S::kOneAndHalf, S::kTwo}, {300, 8, P::kNone, S::kOne, S::kOne}};
  for (const Case& c : cases) {
    platform::SerialState state;
    state.baudRate = c.rate;
    state.dataBits = c.bits;
    state.parity = c.parity;
    state.stopBits = c.stop;
    state.ctsOutFlow = true;
    ASSERT_TRUE(port->SetState(state)) << c.rate;
    platform::SerialState read;
    ASSERT_TRUE(port->GetState(&read));
    // A pseudo-terminal keeps the rate, the stop bits and the flow control;
    // it always reports 8 data bits without parity.
    EXPECT_EQ(read.baudRate, c.rate);
    EXPECT_EQ(read.stopBits, c.applied) << c.rate;
    EXPECT_TRUE(read.ctsOutFlow);
  }
  platform::SerialState bad;
  bad.dataBits = 9;
  EXPECT_FALSE(port->SetState(bad));
  // A pseudo-terminal has no modem lines: the escapes are accepted and ignored.
  platform::SerialProperties properties;
  ASSERT_TRUE(port->GetProperties(&properties));
  for (auto escape : {platform::SerialEscape::kSetDtr, platform::SerialEscape::kClearRts,
                      platform::SerialEscape::kSetBreak, platform::SerialEscape::kClearBreak}) {
    EXPECT_TRUE(port->Escape(escape));
  }
  EXPECT_TRUE(port->Purge(platform::kSerialPurgeAll));
}

TEST(SerialDeviceTest, MaskChangeWakesAWaitWithoutEvent) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM5");
  auto port = SerialPort::Open("COM5");
  ASSERT_NE(port, nullptr);
  uint32_t events = 99;
  EXPECT_FALSE(port->WaitEvent(&events));  // no mask: nothing to wait for
  ASSERT_TRUE(port->SetEventMask(platform::kSerialEventRxChar));
  // The wait has no event to end it but a mask change made while it waits.
  EXPECT_TRUE(WaitEndedByMaskChanges(*port, platform::kSerialEventRxChar, &events));
  EXPECT_EQ(events, 0U);
}

TEST(SerialDeviceTest, HangUpIsReportedOnceThenOnlyAMaskChangeEndsAWait) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM6");
  auto port = SerialPort::Open("COM6");
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetEventMask(platform::kSerialEventRxChar | platform::kSerialEventError));
  pty.CloseMaster();
  uint32_t events = 0;
  ASSERT_TRUE(port->WaitEvent(&events));
  EXPECT_EQ(events, platform::kSerialEventError);
  EXPECT_TRUE(WaitEndedByMaskChanges(*port, platform::kSerialEventRxChar | platform::kSerialEventError, &events));
  EXPECT_EQ(events, 0U);
}

// A device that goes away and comes back under its name (the far end of the
// line restarted, an adapter plugged in again) is opened again by the wait
// that saw it go: the wait goes on on the new device, whose line is raw and
// has the line state last set.
TEST(SerialDeviceTest, ADeviceThatComesBackUnderItsNameIsOpenedAgain) {
  TempDeviceRoot root;
  auto first = std::make_unique<PtyDevice>(root, "COM8");
  auto port = SerialPort::Open("COM8");
  ASSERT_NE(port, nullptr);
  platform::SerialState state;
  state.baudRate = 57600;
  state.stopBits = platform::SerialStopBits::kTwo;  // a pseudo-terminal keeps the rate and stop bits
  ASSERT_TRUE(port->SetState(state));
  ASSERT_TRUE(port->SetEventMask(platform::kSerialEventRxChar));
  auto wait = std::async(std::launch::async, [&port] {
    uint32_t events = 0;
    return port->WaitEvent(&events) ? events : 0xFFFFFFFFu;
  });

  first.reset();  // the far end and the link are gone
  size_t done = 0;
  EXPECT_FALSE(port->Write("lost", 4, &done));  // nothing to write to meanwhile

  PtyDevice second(root, "COM8");
  second.Send(std::string("back\r\n\x03", 7));
  if (wait.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    uint32_t events = 0;
    WaitEndedByMaskChanges(*port, platform::kSerialEventRxChar, &events);
    FAIL() << "the device was not opened again";
  }
  EXPECT_EQ(wait.get(), platform::kSerialEventRxChar);
  char buffer[16] = {};
  ASSERT_TRUE(port->Read(buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(buffer, done), std::string("back\r\n\x03", 7));
  ASSERT_TRUE(port->Write("again\n", 6, &done));
  EXPECT_EQ(second.ReceiveCount(6), "again\n");
  platform::SerialState now;
  ASSERT_TRUE(port->GetState(&now));
  EXPECT_EQ(now.baudRate, 57600U);
  EXPECT_EQ(now.stopBits, platform::SerialStopBits::kTwo);
  // Still not shared: the new device counts as this port's.
  EXPECT_EQ(SerialPort::Open("COM8"), nullptr);
  EXPECT_EQ(platform::LastError(), platform::kErrorSharingViolation);
}

// A link left by a peer that ended without taking it away names a number
// that the kernel gives to the next pseudo-terminal opened anywhere: a node
// made after its link is somebody else's line and is not opened; a link
// made anew for the same line is.
TEST(SerialDeviceTest, APseudoTerminalMadeAfterItsLinkIsNotOpened) {
  TempDeviceRoot root;
  PtyDevice pty(root, "MODEM");
  const std::string link = root.Host("/dev/MODEM");
  // The link as an earlier peer made it, an hour before this line existed.
  const auto backdate = [&link] {
    timespec times[2] = {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  backdate();
  EXPECT_EQ(SerialPort::Open("MODEM"), nullptr);
  EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);

  const std::string target = std::filesystem::read_symlink(link).string();
  std::filesystem::remove(link);
  std::filesystem::create_symlink(target, link);
  auto port = SerialPort::Open("MODEM");
  ASSERT_NE(port, nullptr);
  size_t done = 0;
  ASSERT_TRUE(port->Write("AT\r", 3, &done));
  EXPECT_EQ(pty.ReceiveCount(3), "AT\r");
}

}  // namespace
