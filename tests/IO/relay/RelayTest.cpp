// The relay transport of port Z: its frames both ways, with the relay's
// target set directly through its control operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IO/command/Dispatch.h"
#include "IO/src/PortTable.h"
#include "IO/src/Relay.h"
#include "IO/src/Stream.h"
#include "runtime/MailBox.h"
#include "tests/IO/ports/PortTestSupport.h"

namespace {

constexpr int kWaitMs = 10000;

// The port type under which the tests install their recording transport.
constexpr uint32_t kRecordingPortType = kPortTypeSession;

std::string Frame(const std::string& payload) {
  std::string f = "$PQRVR,VST,";
  f += static_cast<char>(payload.size() >> 8);
  f += static_cast<char>(payload.size() & 0xFF);
  return f + payload + "\r\n";
}

// Waits for a condition on shared state, with a time-out.
class Recorder {
 public:
  template <typename Done>
  bool WaitFor(Done done) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return done(m_items); });
  }
  void Add(std::string item) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_items.push_back(std::move(item));
    }
    m_changed.notify_all();
  }
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items;
  }
  [[nodiscard]] bool WaitForCount(size_t n) {
    return WaitFor([n](const std::vector<std::string>& items) { return items.size() >= n; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_items;
};

// The port tests' fake transport, telling each write to a waiting test.
// While held, a write waits (up to the tests' time-out) until it is let go.
class RecordingTransport : public porttest::FakeTransport {
 public:
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_entered = true;
      m_changed.notify_all();
      m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return !m_held; });
    }
    const int32_t n = FakeTransport::Write(data, length, a, b);
    { std::lock_guard<std::mutex> guard(m_lock); }
    m_changed.notify_all();
    return n;
  }
  void Hold() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_held = true;
    m_entered = false;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_entered; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_held = false;
    }
    m_changed.notify_all();
  }
  bool WaitForWrites(size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return Writes().size() >= count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_held = false;
  bool m_entered = false;
};

std::unique_ptr<CGNSSStreamIO> MakeRecording(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<RecordingTransport>();
}

// A stream that records the messages it would decode.
class RecordingStream : public CGNSSStream {
 public:
  RecordingStream(uint8_t letter, uint32_t bufferSize) : CGNSSStream(letter, bufferSize) {}
  ~RecordingStream() override { CloseAll(); }
  void Decode(DecodedMessage& message) override {
    if (message.kind != MessageKind::CommandLine) return;
    decoded.Add(std::string(reinterpret_cast<const char*>(message.payload), message.length));
  }
  Recorder decoded;
};

class RelayTest : public kerneltest::KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    CreateStreamTables();
    RegisterRelayTransport();
    SetTransportFactory(kRecordingPortType, MakeRecording);
  }
  void TearDown() override {
    SetTransportFactory(kRecordingPortType, nullptr);
    SetTransportFactory(kPortTypeRelay, nullptr);
    DeleteStreamTables();
    KernelFixture::TearDown();
  }

  // A port stream open on the recording transport.
  static std::unique_ptr<CGNSSPortStream> RecordingPort(uint8_t letter) {
    auto stream = std::make_unique<CGNSSPortStream>(letter, 4096, 1);
    CGNSSPortConfig settings;
    settings.portType = kRecordingPortType;
    EXPECT_EQ(stream->Open(settings), CGNSSStatusOk);
    return stream;
  }
  static RecordingTransport& Recording(CGNSSStream& stream) {
    return static_cast<RecordingTransport&>(*stream.Transport());
  }
  static CGNSSStreamIORelay& Relay(CGNSSStream& stream) {
    return static_cast<CGNSSStreamIORelay&>(*stream.Transport());
  }
  static void SetTarget(CGNSSStream& relay, CGNSSStream* target) {
    EXPECT_EQ(relay.PostControl(CGNSSRelayControlTarget, &target), -1);
  }
};

TEST(RelayFrameTest, FramesPayloadsOf1To2047Bytes) {
  struct Case {
    uint32_t length;
    uint32_t frame;  // 0: refused
  };
  const Case cases[] = {{0, 0}, {1, 16}, {10, 25}, {2047, 2062}, {2048, 0}};
  std::vector<uint8_t> payload(3000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> out(kRelayMaxFrame + 10);
  for (const Case& c : cases) {
    ASSERT_EQ(BuildRelayFrame(payload.data(), c.length, out.data(), static_cast<uint32_t>(out.size())), c.frame)
        << c.length;
    if (c.frame == 0) continue;
    const std::string expected = Frame(std::string(payload.begin(), payload.begin() + c.length));
    EXPECT_EQ(std::string(out.begin(), out.begin() + c.frame), expected) << c.length;
  }
  // A frame that does not fit is not written.
  EXPECT_EQ(BuildRelayFrame(payload.data(), 10, out.data(), 24), 0U);
}

TEST_F(RelayTest, WritesToPortZGoOutAsFramesToTheTarget) {
  auto a = RecordingPort('A');
  CGNSSPortStream z('Z', 4096, 1);
  ASSERT_EQ(z.Open(CGNSSRelayPortConfig{}), CGNSSStatusOk);
  ASSERT_TRUE(z.IsOpen());

  // Before any target the bytes go nowhere.
  EXPECT_EQ(z.Write("lost", 4, 0, 0), 4);
  SetTarget(z, a.get());
  const std::string ten = "0123456789";
  EXPECT_EQ(z.Write(ten.data(), 10, 0, 0), 10);
  ASSERT_TRUE(Recording(*a).WaitForWrites(1));
  const std::vector<std::string> first = Recording(*a).Writes();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0].size(), 11U + 2 + 10 + 2);
  EXPECT_EQ(first[0], Frame(ten));
  EXPECT_EQ(first[0].substr(11, 2), std::string("\x00\x0A", 2));

  // A longer write is sent whole, as frames of at most 2047 bytes in order.
  std::string big(3000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(z.Write(big.data(), static_cast<uint32_t>(big.size()), 0, 0), 3000);
  ASSERT_TRUE(Recording(*a).WaitForWrites(3));
  const std::vector<std::string> all = Recording(*a).Writes();
  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[1], Frame(big.substr(0, 2047)));
  EXPECT_EQ(all[2], Frame(big.substr(2047)));

  // Without target again, nothing more is sent.
  SetTarget(z, nullptr);
  EXPECT_EQ(z.Write(ten.data(), 10, 0, 0), 10);
  SetTarget(z, a.get());
  EXPECT_EQ(z.Write("end", 3, 0, 0), 3);
  ASSERT_TRUE(Recording(*a).WaitForWrites(4));
  EXPECT_EQ(Recording(*a).Writes().back(), Frame("end"));
  EXPECT_EQ(Recording(*a).Writes().size(), 4U);
}

TEST_F(RelayTest, WriteToAFullOutputMailboxWaitsForRoom) {
  auto a = RecordingPort('A');
  CGNSSPortStream z('Z', 4096, 1);
  CGNSSRelayPortConfig settings;
  settings.outputMailBox.slots = 2;
  ASSERT_EQ(z.Open(settings), CGNSSStatusOk);
  SetTarget(z, a.get());
  // The output task is held in its first frame, and two more lines fill the
  // mailbox: the next line waits until the target drains, and is not lost.
  Recording(*a).Hold();
  EXPECT_EQ(z.Write("L0", 2, 0, 0), 2);
  ASSERT_TRUE(Recording(*a).WaitEntered());
  EXPECT_EQ(z.Write("L1", 2, 0, 0), 2);
  EXPECT_EQ(z.Write("L2", 2, 0, 0), 2);
  std::thread drain([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Recording(*a).Release();
  });
  EXPECT_EQ(z.Write("L3", 2, 0, 0), 2);
  drain.join();
  ASSERT_TRUE(Recording(*a).WaitForWrites(4));
  EXPECT_EQ(Recording(*a).Writes(), (std::vector<std::string>{Frame("L0"), Frame("L1"), Frame("L2"), Frame("L3")}));
}

// A periodic output never waits for the relay: into a full output mailbox
// it is lost at once, counted, with alarm 24 of that mailbox once a burst.
TEST_F(RelayTest, PeriodicOutputIntoAFullOutputMailboxIsLostAtOnceAndCounted) {
  auto a = RecordingPort('A');
  CGNSSPortStream z('Z', 4096, 1);
  CGNSSRelayPortConfig settings;
  settings.outputMailBox.slots = 2;
  ASSERT_EQ(z.Open(settings), CGNSSStatusOk);
  SetTarget(z, a.get());
  Recording(*a).Hold();
  EXPECT_EQ(z.WriteOutput("L0", 2, 0, 0), 2);
  ASSERT_TRUE(Recording(*a).WaitEntered());
  EXPECT_EQ(z.WriteOutput("L1", 2, 0, 0), 2);
  EXPECT_EQ(z.WriteOutput("L2", 2, 0, 0), 2);
  // At once: a write that waited for room would wait the relay's drain bound
  // (5 s and more); a loaded machine may hold the test up, not for that long.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(z.WriteOutput("L3", 2, 0, 0), 0);
  EXPECT_EQ(z.WriteOutput("L4", 2, 0, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  const auto* relay = dynamic_cast<const CGNSSStreamIORelay*>(z.Transport().get());
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->Loss().Blocks(), 2U);
  EXPECT_EQ(Alarms(), (std::vector<std::pair<uint32_t, uint32_t>>{{24, settings.outputMailBox.id}}));
  Recording(*a).Release();
  ASSERT_TRUE(Recording(*a).WaitForWrites(3));
  EXPECT_EQ(Recording(*a).Writes(), (std::vector<std::string>{Frame("L0"), Frame("L1"), Frame("L2")}));
}

TEST_F(RelayTest, ReceivedBodiesComeOutAsPortZInputWhateverTheStreamsRoom) {
  // A small receive buffer: a chunk of the relay is read in pieces.
  RecordingStream z('Z', 300);
  ASSERT_EQ(z.Open(CGNSSRelayPortConfig{}), CGNSSStatusOk);
  std::vector<std::string> lines;
  // Bodies of one line, of about one input mail, and of the longest a frame
  // carries (4081 bytes: two mails).
  for (const size_t size : {size_t{1}, size_t{3990}, size_t{4081}}) {
    std::string body;
    for (;;) {
      const std::string line = "$PQRVS,TST," + std::to_string(lines.size()) + ",ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
      if (!body.empty() && body.size() + line.size() > size) break;
      body += line;
      lines.push_back(line);
    }
    // Filler up to the size: a line that is no command.
    if (body.size() + 3 <= size) body += std::string(size - body.size() - 2, '0') + "\r\n";
    const CGNSSRelayData data{static_cast<uint32_t>(body.size()), body.data()};
    ASSERT_EQ(z.PostControl(CGNSSRelayControlReceived, &data), -1);
    ASSERT_TRUE(z.decoded.WaitForCount(lines.size())) << size;
  }
  EXPECT_EQ(z.decoded.Items(), lines);
  EXPECT_TRUE(Alarms().empty());
}

TEST_F(RelayTest, FrameOnPortCReachesTheInterpreterOfPortZAndItsAnswerTheTarget) {
  auto a = RecordingPort('A');
  auto c = RecordingPort('C');
  CGNSSPortStream z('Z', 4096, 1);
  ASSERT_EQ(z.Open(CGNSSRelayPortConfig{}), CGNSSStatusOk);
  SetTarget(z, a.get());
  // Split over two arrivals of port C.
  const std::string frame = Frame("$PQRVQ,XYZ\r\n");
  Recording(*c).Feed(frame.substr(0, 9));
  c->ProcessReceived();
  Recording(*c).Feed(frame.substr(9));
  c->ProcessReceived();
  ASSERT_TRUE(Recording(*a).WaitForWrites(1));
  EXPECT_EQ(Recording(*a).Writes()[0], Frame(kAnswerPqrvrNak));
}

TEST_F(RelayTest, ControlCodesAndClose) {
  CGNSSPortStream z('Z', 4096, 1);
  ASSERT_EQ(z.Open(CGNSSRelayPortConfig{}), CGNSSStatusOk);
  const std::shared_ptr<CGNSSStreamIO> io = z.Transport();
  const CGNSSStream* none = nullptr;
  const CGNSSRelayData data{3, "abc"};
  struct Case {
    const char* legend;
    uint32_t code;
    const void* payload;
    int32_t result;
  };
  const Case cases[] = {
      {"received bytes", CGNSSRelayControlReceived, &data, -1},
      {"target", CGNSSRelayControlTarget, &none, -1},
      {"unknown code", 2, &data, -1},
      {"no payload", CGNSSRelayControlReceived, nullptr, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(io->PostControl(c.code, c.payload), c.result) << c.legend;

  ASSERT_EQ(io->Close(), CGNSSStatusOk);
  EXPECT_FALSE(io->IsOpen());
  EXPECT_EQ(io->Write("x", 1, 0, 0), -1);
  EXPECT_EQ(io->PostControl(CGNSSRelayControlReceived, &data), -1);
  EXPECT_EQ(z.Close(), CGNSSStatusOk);
}

TEST_F(RelayTest, FullInputMailboxRefusesTheControl) {
  // A stream that holds the input task in its first decoding.
  class HeldStream : public CGNSSStream {
   public:
    HeldStream() : CGNSSStream('Z', 4096) {}
    ~HeldStream() override { CloseAll(); }
    void Decode(DecodedMessage& /*message*/) override {
      std::unique_lock<std::mutex> lock(m_lock);
      entered = true;
      m_changed.notify_all();
      m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return released; });
    }
    bool WaitEntered() {
      std::unique_lock<std::mutex> lock(m_lock);
      return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return entered; });
    }
    void Release() {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        released = true;
      }
      m_changed.notify_all();
    }

   private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool entered = false;
    bool released = false;
  } z;
  CGNSSRelayPortConfig settings;
  settings.inputMailBox.slots = 2;
  ASSERT_EQ(z.Open(settings), CGNSSStatusOk);
  const CGNSSRelayData line{5, "$A\r\n\n"};
  ASSERT_EQ(z.PostControl(CGNSSRelayControlReceived, &line), -1);
  ASSERT_TRUE(z.WaitEntered());
  EXPECT_EQ(z.PostControl(CGNSSRelayControlReceived, &line), -1);
  EXPECT_EQ(z.PostControl(CGNSSRelayControlReceived, &line), -1);
  EXPECT_EQ(z.PostControl(CGNSSRelayControlReceived, &line), 0);
  z.Release();
  EXPECT_EQ(z.Close(), CGNSSStatusOk);
}

}  // namespace
