// A 10 Hz recording under load: a model-2 receiver records the board's MPC
// epochs at 0.1 s on port M, split at a whole five minutes of GPS time, while
// ports B and F get the same epochs and nobody reads them, and clients storm
// port I (connecting, replacing one another, leaving). Over several minutes
// of the service clock every epoch that the simulator sent (its list of the
// epochs it put on the line) is in the raw files once, in order, across the
// split: the files are read with the test's own reading of the MPC message
// (its time tag, its count of messages that follow, its satellite byte). The Gnssout task that falls
// behind the decoding under this load sent the newest epoch for an older
// one's notice: that epoch twice, the one before never.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigKeys.h"
#include "tests/integration/RecordedData.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;
using Clock = std::chrono::steady_clock;

// 40 s of the board's epochs: 400 s of the service clock.
constexpr auto kLoadedRun = std::chrono::seconds(40);
constexpr int64_t kTagTenths = 18000;  // an MPC time tag runs over half an hour
constexpr size_t kStormClients = 4;    // the clients the storm keeps connected

// One epoch of a raw file: its GPS time tag in tenths of a second (-1 when
// it holds no GPS satellite), and whether a satellite came twice in it.
struct RecordedEpoch {
  int64_t tenths = -1;
  bool repeated = false;
  size_t messages = 0;
};

// The MPC epochs of a raw file, in order: the message whose count of
// messages that follow is 0 closes an epoch. The body begins with the time
// tag (16 bits, big-endian, 50-ms steps, GLONASS on its own time line), the
// count that follows and the satellite byte (GPS 1-32).
std::vector<RecordedEpoch> LoadRecordedEpochs(const std::string& bytes) {
  std::vector<RecordedEpoch> epochs;
  RecordedEpoch epoch;
  std::set<int> satellites;
  constexpr size_t kBody = 11;
  for (const std::string& m : MpcMessages(bytes)) {
    const auto tag = (int64_t{static_cast<uint8_t>(m[kBody])} << 8) | static_cast<uint8_t>(m[kBody + 1]);
    const int follow = static_cast<uint8_t>(m[kBody + 2]);
    const int satellite = static_cast<uint8_t>(m[kBody + 3]);
    ++epoch.messages;
    if (!satellites.insert(satellite).second) epoch.repeated = true;
    if (satellite >= 1 && satellite <= 32) epoch.tenths = tag / 2;
    if (follow != 0) continue;
    epochs.push_back(epoch);
    epoch = RecordedEpoch{};
    satellites.clear();
  }
  return epochs;
}

// Clients that storm port I until stopped: kStormClients stay connected,
// the oldest replaced by a new one every few milliseconds, what each gets
// read and dropped.
class LoadPortIStorm {
 public:
  explicit LoadPortIStorm(uint16_t port) : port_(port) {}
  ~LoadPortIStorm() { Stop(); }
  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t Connections() const { return connections_.load(); }

 private:
  void Run() {
    std::deque<UniqueFd> clients;
    while (!stop_) {
      UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port_);
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
      if (rc == 0 || errno == EINPROGRESS) {
        clients.push_back(std::move(fd));
        ++connections_;
      }
      while (clients.size() > kStormClients) clients.pop_front();
      for (UniqueFd& client : clients) {
        char buffer[4096];
        while (::recv(client.Get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> connections_{0};
  std::thread thread_;
};

class Tq5RecordingLoadTest : public Tq5BoardFixture {
 protected:
  // Its peers (or port I) are on the host's network.
  Tq5RecordingLoadTest() { network_ = harness::Network::kHost; }
  std::string AskFor(const std::string& line, const std::string& prefix) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().WaitLine(prefix, Match::kPrefix).value_or("<no answer to " + line + ">");
  }

  // The recording's first raw file is there (up to 30 s).
  void WaitForARawFile() {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !RawFiles().empty(); }, std::chrono::seconds(30),
                                       std::chrono::milliseconds(200)))
        << "no raw file in " << RawFolder();
  }

  // The raw files once the stopped recording has closed the last one (no
  // file is current and tq5 holds none open, so none can grow; up to 30 s),
  // oldest written first.
  std::vector<fs::path> SettledRawFiles() {
    std::vector<fs::path> files;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          files = RawFiles();
          return AskFor("$PQRVQ,FIL,CUR", "$PQRVR,FIL,CUR") == "$PQRVR,FIL,CUR,NONE*76" &&
                 std::none_of(files.begin(), files.end(),
                              [&](const fs::path& file) { return HeldOpenBy(tq5_.Pid(), file); });
        },
        std::chrono::seconds(30), std::chrono::milliseconds(200)))
        << "a raw file stays open";
    std::error_code ec;
    std::sort(files.begin(), files.end(), [&ec](const fs::path& a, const fs::path& b) {
      return fs::last_write_time(a, ec) < fs::last_write_time(b, ec);
    });
    return files;
  }

  // The epochs the simulator put on the board's line (its board-sim.epochs),
  // as the tenths of the MPC time tag.
  std::vector<int64_t> SentEpochs() const {
    std::vector<int64_t> sent;
    std::istringstream in(ReadFileText(root_ / "run/board-sim.epochs"));
    int week = 0;
    double seconds = 0.0;
    while (in >> week >> seconds) sent.push_back(std::llround(seconds * 10.0) % kTagTenths);
    return sent;
  }

  // Each epoch holds GPS satellites, each once, and is the epoch the
  // simulator sent after the one before: every epoch the simulator sent
  // while the recording ran is in the files once, in order (up to ten faults
  // are told). An epoch the simulator never sent (skipped after a stall of
  // the machine, or dropped on a line nobody read) is none of tq5's doing,
  // but a run in which the simulator skipped more than a few proves little.
  void ExpectEachSentEpochOnceInOrder(const std::vector<RecordedEpoch>& epochs) const {
    const std::vector<int64_t> sent = SentEpochs();
    // The first file's first epoch is the one in force when REC,Y opened it;
    // on a loaded machine the next one may come seconds later, while the
    // file opened: the comparison starts with the second epoch.
    ASSERT_GE(epochs.size(), 2u);
    const auto first = std::find(sent.begin(), sent.end(), epochs[1].tenths);
    ASSERT_NE(first, sent.end()) << "the simulator never sent epoch 1 at " << epochs[1].tenths << " tenths";
    size_t next = static_cast<size_t>(first - sent.begin()) + 1;  // the sent epoch the files hold next
    size_t faults = 0;
    for (size_t i = 2; i < epochs.size() && faults < 10; ++i) {
      const RecordedEpoch& e = epochs[i];
      if (e.tenths < 0 || e.repeated) {
        ++faults;
        ADD_FAILURE() << "epoch " << i << " holds no GPS satellite or one satellite twice";
        continue;
      }
      if (next < sent.size() && sent[next] == e.tenths) {
        ++next;
        continue;
      }
      ++faults;
      const auto later = std::find(sent.begin() + static_cast<std::ptrdiff_t>(std::min(next, sent.size())),
                                   sent.end(), e.tenths);
      if (later != sent.end()) {
        const auto skipped = static_cast<size_t>(later - sent.begin()) - next;
        ADD_FAILURE() << "epoch " << i << " at " << e.tenths << " tenths: the " << skipped
                      << " epoch(s) the simulator sent before it, from " << sent[next] << " tenths, are lost";
        next = static_cast<size_t>(later - sent.begin()) + 1;
      } else {
        ADD_FAILURE() << "epoch " << i << " at " << e.tenths << " tenths: the simulator sent "
                      << (next < sent.size() ? std::to_string(sent[next]) : std::string("nothing"))
                      << " next (written twice, out of order or never sent)";
      }
    }
    // The simulator's own gaps over the recorded span.
    const auto from = static_cast<size_t>(first - sent.begin());
    int64_t span = 0;
    for (size_t k = from + 1; k < next && k < sent.size(); ++k) {
      span += ((sent[k] - sent[k - 1]) % kTagTenths + kTagTenths) % kTagTenths;
    }
    const auto made = static_cast<int64_t>(std::min(next, sent.size()) - from) - 1;
    EXPECT_LE((span - made) * 20, span) << "the machine starved the simulator: it skipped " << span - made
                                        << " of the " << span << " epochs of the recording";
  }

  // The epochs of the raw files, in the files' order.
  static std::vector<RecordedEpoch> EpochsOf(const std::vector<fs::path>& files) {
    std::vector<RecordedEpoch> epochs;
    for (const fs::path& file : files) {
      const std::vector<RecordedEpoch> own = LoadRecordedEpochs(ReadFileText(file));
      EXPECT_FALSE(own.empty()) << file;
      epochs.insert(epochs.end(), own.begin(), own.end());
    }
    return epochs;
  }

  PseudoTerminal portB_;
  PseudoTerminal portF_;
};

TEST_F(Tq5RecordingLoadTest, EveryEpochOfATenHertzRecordingIsInTheFilesOnceInOrder) {
  SetModel(2);
  const uint16_t tcpPort = FreeTcpPort();
  ASSERT_TRUE(StoreConfiguration(root_.Path(), [tcpPort] {
    return cfg::Set(cfg::TCP_settings::port, tcpPort) == CGNSSStatusOk;
  }));
  ASSERT_TRUE(portB_.Create(root_ / "dev/COM5"));  // never read
  ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));  // never read
  // The board's clock starts at 23:09:25 GPS time, 35 s before the split
  // at 23:10:00.
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--recording-time", "--clock-ahead", "145"})) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,PRT,B,9", "$PQRVR,"), std::string(kAck));  // 115,200 baud
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,0.1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,ON,0.1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,PRT,F,9", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,F,ON,0.1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,DRD,5", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  WaitForARawFile();
  if (HasFatalFailure()) return;

  LoadPortIStorm storm(tcpPort);
  storm.Start();
  std::this_thread::sleep_for(kLoadedRun);
  storm.Stop();
  ASSERT_EQ(AskFor("$PQRVS,REC,S", "$PQRVR,"), std::string(kAck));

  const std::vector<fs::path> files = SettledRawFiles();
  ASSERT_GE(files.size(), 2u) << "no split in " << RawFolder();
  const std::vector<RecordedEpoch> epochs = EpochsOf(files);
  // 40 s of the board at 10 Hz.
  ASSERT_GE(epochs.size(), 350u);
  ExpectEachSentEpochOnceInOrder(epochs);
  std::cout << epochs.size() << " epochs in " << files.size() << " raw files, " << storm.Connections()
            << " connections on port I\n";
  EXPECT_GT(storm.Connections(), 100u);
}

// The board's epochs reach tq5 in bursts: tq5 stops for 200 ms at a time
// while the board goes on, so that port G's read task decodes two or three
// epochs at once, before Gnssout serves the first one's notice. Each notice
// still records its own epoch: every epoch once, in order.
TEST_F(Tq5RecordingLoadTest, EpochsDecodedInABurstAreEachRecordedOnce) {
  SetModel(2);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,0.1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  WaitForARawFile();
  if (HasFatalFailure()) return;
  for (int burst = 0; burst < 20; ++burst) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(tq5_.Signal(SIGSTOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(tq5_.Signal(SIGCONT));
  }
  ASSERT_EQ(AskFor("$PQRVS,REC,S", "$PQRVR,"), std::string(kAck));
  const std::vector<RecordedEpoch> epochs = EpochsOf(SettledRawFiles());
  // 14 s of the board at 10 Hz.
  ASSERT_GE(epochs.size(), 100u);
  ExpectEachSentEpochOnceInOrder(epochs);
}

}  // namespace
