// Port I's TCP server: greeting, login gate, the one-client rule, the mode
// and port controls, Ethernet off and on, and a client that does not read.
#include "net/ServerIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "runtime/Hooks.h"
#include "runtime/Task.h"
#include "tests/net/NetFixture.h"
#include "tests/support/Process.h"
#include "tests/support/WaitUntil.h"

namespace {

using nettest::Client;
using nettest::kAck;
using nettest::kGreeting;
using nettest::LogRecorder;
const std::string kLoginRequest =
    "Please send the command $PQRVS,TCP,UID,<login>,<password> to enter the login and the password.\r\n";

class ServerTest : public nettest::NetFixture {
 protected:
  // Connects a client and waits for the greeting.
  std::unique_ptr<Client> Connect(const std::string& greeting) {
    auto client = std::make_unique<Client>(Port());
    EXPECT_TRUE(client->Connected());
    EXPECT_TRUE(client->WaitFor(greeting)) << client->Received();
    EXPECT_EQ(client->Take(), greeting);
    return client;
  }
};

TEST_F(ServerTest, GreetingNamesTheModelAndAsksForTheLoginInSecureMode) {
  struct Case {
    uint32_t model;
    uint32_t mode;
    bool board800;
    const char* product;
    std::string greeting;
  };
  const std::string head = "\r\nWelcome!\r\nYou are connected to the Corvane ";
  const std::string tail = " (SN:020010010000).\r\n";
  // The name is the receiver's own on every model (a handheld without a
  // variant file is a Tessera200).
  const Case cases[] = {
      {2, 2, false, "", kGreeting},
      {2, 1, false, "", kGreeting + kLoginRequest},
      {2, 2, true, "", head + "Vardine800" + tail},
      {2, 2, true, "990661", head + "WQX800" + tail},
      {2, 1, false, "990661", head + "WQX800" + tail + kLoginRequest},
      {1, 2, false, "", head + "Tessera500" + tail},
      {1, 2, true, "", head + "Tessera800" + tail},
      {3, 2, false, "", head + "Tessera200" + tail},
  };
  for (const Case& c : cases) {
    s_model = c.model;
    s_board800 = c.board800;
    s_product = c.product;
    char text[256];
    const size_t n = BuildServerGreeting(c.mode, text, sizeof text);
    EXPECT_EQ(std::string(text, n), c.greeting) << c.model << " " << c.mode << " " << c.product;
  }
  // What a client gets on the wire, and the connection's log line.
  s_model = 2;
  s_board800 = false;
  s_product = "";
  OpenServer(1);
  auto client = Connect(kGreeting + kLoginRequest);
  EXPECT_TRUE(LogRecorder::WaitFor("connect server, stream=I, port=" + std::to_string(Port()) + ", IP=127.0.0.1"));
  EXPECT_EQ(Server()->CurrentAddress(), platform::kLoopbackAddress);
}

TEST_F(ServerTest, BeforeLoginOnlyTheUidLineIsAnsweredAndNothingElseReachesTheClient) {
  OpenServer(1);
  auto client = Connect(kGreeting + kLoginRequest);
  // Lines that a client could use to get past the login: none is answered.
  const char* before[] = {"$PQRVQ,RID", "$PQRVS,DSY,I,OFF", "$ZUDO,DEBUG,DSY,I,OFF", "$PQRVS,SPY,A,I",
                          "$PQRVS,WAK", "$PQRVS,TCP,PAR,MOD,2"};
  for (const char* line : before) client->Send(std::string(line) + "\r\n");
  // Output of the receiver to port I is held back too.
  portI_->WriteString("$GPGGA,held back\r\n", 0, 0);
  client->ReadFor(300);
  EXPECT_EQ(client->Take(), "");
  EXPECT_EQ(cfg::Get(cfg::TCP_settings::mode), 1u);
  EXPECT_TRUE(portI_->DecodeEnabled());  // the chain state is not the login

  client->Send("$PQRVS,TCP,UID,iekdzpc,wrong\r\n");
  ASSERT_TRUE(client->WaitFor("$PQRVR,TCP,FAIL*12\r\n"));
  EXPECT_EQ(client->Take(), kAck + "$PQRVR,TCP,FAIL*12\r\n");
  EXPECT_FALSE(Server()->ClientLoggedIn());
  // A password that only starts like the stored one is wrong too.
  client->Send("$PQRVS,TCP,UID,iekdzpc,quillmorX\r\n");
  ASSERT_TRUE(client->WaitFor("$PQRVR,TCP,FAIL*12\r\n"));
  client->Take();

  // The good login, with a command right behind it in the same packet.
  client->Send("$PQRVS,TCP,UID,iekdzpc,quillmor\r\n$PQRVS,WAK\r\n");
  ASSERT_TRUE(client->WaitFor(kAck + "$PQRVR,TCP,OK*14\r\n" + kAck)) << client->Received();
  client->Take();
  EXPECT_TRUE(Server()->ClientLoggedIn());
  EXPECT_TRUE(portI_->DecodeEnabled());
  portI_->WriteString("$GPGGA,now sent\r\n", 0, 0);
  EXPECT_TRUE(client->WaitFor("$GPGGA,now sent\r\n"));

  // A mode change to 1 from port A logs the client out at once.
  client->Take();
  EXPECT_EQ(RunOnA("$PQRVS,TCP,PAR,MOD,1"), kAck);
  EXPECT_FALSE(Server()->ClientLoggedIn());
  client->Send("$PQRVS,WAK\r\n");
  client->ReadFor(200);
  EXPECT_EQ(client->Take(), "");
}

TEST_F(ServerTest, InOpenModeEveryClientIsLoggedIn) {
  OpenServer(2);
  auto client = Connect(kGreeting);
  client->Send("$PQRVS,WAK\r\n");
  EXPECT_TRUE(client->WaitFor(kAck));
  // On port I the TCP settings cannot be changed.
  client->Take();
  client->Send("$PQRVS,TCP,PAR,PRT,9000\r\n");
  EXPECT_TRUE(client->WaitFor("$PQRVR,NAK*3F\r\n"));
  EXPECT_EQ(cfg::Get(cfg::TCP_settings::port), 8888u);
}

TEST_F(ServerTest, AClientConnectingRightAfterTheAckToSecureModeMustLogIn) {
  // No pause between the ACK and the connection: the new mode holds for it.
  OpenServer(2);
  EXPECT_EQ(RunOnA("$PQRVS,TCP,PAR,MOD,1"), kAck);
  auto client = Connect(kGreeting + kLoginRequest);
  client->Send("$PQRVS,WAK\r\n");
  client->ReadFor(200);
  EXPECT_EQ(client->Take(), "");
  EXPECT_FALSE(Server()->ClientLoggedIn());
}

// Holds port I's write task at its next wait for a mail, until Release (or
// the end of the scope), so that it takes the mails posted meanwhile only
// after. A suspended task stops at its next wait, which it reaches once it
// finds its mailbox empty. When the hold begins it may already be inside a
// wait: the hold posts one mail of its own (entry `entry` becomes an
// outgoing entry that nothing asks to connect), which wakes it there; it
// takes that mail and stops when it comes back to the wait. A task that has
// not yet reached its wait stops there at once, and takes that mail after
// the release; so does one whose thread has not yet begun (just opened, the
// server's writer may not have), which stops at its start. The hold is in
// force once the task's thread is stopped.
class WriterHold {
 public:
  WriterHold(cTask& writer, CGNSSStreamIOServer& server, uint8_t entry) : m_writer(writer) {
    m_writer.Suspend();
    CGNSSServerEntrySettings settings;
    settings.index = entry;
    settings.role = kEntryClient;
    settings.port = 1;
    std::snprintf(settings.address, sizeof settings.address, "127.0.0.1");
    EXPECT_EQ(server.PostControl(CGNSSServerControlEntry, &settings), -1);
    // Held once it waits, stopped, at its next wait: the mail's, or its
    // start when the hold came before its thread began.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return m_writer.PlatformThread() != nullptr && m_writer.PlatformThread()->Stopped(); },
        testsupport::kWait));
  }
  ~WriterHold() { Release(); }
  WriterHold(const WriterHold&) = delete;
  WriterHold& operator=(const WriterHold&) = delete;
  void Release() {
    if (m_held) m_writer.Resume();
    m_held = false;
  }

 private:
  cTask& m_writer;
  bool m_held = true;
};

// A mode change is in force when it is acknowledged, and acts on the client
// that is there then, never on one that comes after, however late port I's
// write task takes the control's mail (it is held until the next client has
// done its part; what that client is sent behind the mode's mail tells when
// the write task has taken it).
TEST_F(ServerTest, AModeChangeActsOnTheClientThereWhenItIsAcknowledgedNeverOnALaterOne) {
  OpenServer(2);
  cTask* writer = GetTask(CGNSSServerPortConfig{}.writeTask.id);
  ASSERT_NE(writer, nullptr);
  std::unique_ptr<nettest::Client> client;
  {
    // Secure mode: a client that connects after the ACK and logs in stays
    // logged in (its answers wait for the write task meanwhile).
    WriterHold hold(*writer, *Server(), 1);
    EXPECT_EQ(RunOnA("$PQRVS,TCP,PAR,MOD,1"), kAck);
    client = Connect(kGreeting + kLoginRequest);
    client->Send("$PQRVS,TCP,UID,iekdzpc,quillmor\r\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server()->ClientLoggedIn(); }, testsupport::kWait));
    portI_->WriteString("$GPGGA,after the login\r\n", 0, 0);
    hold.Release();
    EXPECT_TRUE(client->WaitFor(kAck + "$PQRVR,TCP,OK*14\r\n$GPGGA,after the login\r\n")) << client->Received();
    EXPECT_TRUE(Server()->ClientLoggedIn());
    client->Take();
    client->Send("$PQRVS,WAK\r\n");
    EXPECT_TRUE(client->WaitFor(kAck)) << client->Received();
  }
  {
    // Mode 0 closes that client at once; after mode 2, the next client is
    // served, and stays so.
    WriterHold hold(*writer, *Server(), 2);
    const uint32_t disabled = kTcpModeDisabled;
    EXPECT_EQ(portI_->PostControl(CGNSSServerControlMode, &disabled), -1);
    EXPECT_TRUE(client->WaitClosed());
    const uint32_t open = kTcpModeOpen;
    EXPECT_EQ(portI_->PostControl(CGNSSServerControlMode, &open), -1);
    auto next = Connect(kGreeting);
    next->Send("$PQRVS,WAK\r\n");
    hold.Release();
    EXPECT_TRUE(next->WaitFor(kAck)) << next->Received();
    next->Take();
    next->Send("$PQRVS,WAK\r\n");
    EXPECT_TRUE(next->WaitFor(kAck)) << next->Received();
    EXPECT_TRUE(Server()->HasClient());
  }
}

TEST_F(ServerTest, ASecondClientIsRefusedUntilTheFirstHasBeenSilentFor300Seconds) {
  OpenServer(2);
  auto first = Connect(kGreeting);
  platform::ClockAdvance(299000);
  Client second(Port());
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_EQ(second.Received(), "");
  EXPECT_TRUE(LogRecorder::WaitFor("ERROR: limited to only one client"));
  // The first one still works.
  first->Send("$PQRVS,WAK\r\n");
  EXPECT_TRUE(first->WaitFor(kAck));

  // Its command stamped it: 300 s of silence from now.
  platform::ClockAdvance(300000);
  auto third = Connect(kGreeting);
  EXPECT_TRUE(first->WaitClosed());
  EXPECT_TRUE(LogRecorder::WaitFor("WARNING !!! Last client connected from too long time"));
  third->Send("$PQRVS,WAK\r\n");
  EXPECT_TRUE(third->WaitFor(kAck));
}

TEST_F(ServerTest, AClientThatTalksButNeverLogsInIsReplaced300SecondsAfterItConnected) {
  OpenServer(1);
  auto first = Connect(kGreeting + kLoginRequest);
  // Lines every few minutes, a wrong login among them: none is activity.
  for (int i = 0; i < 2; ++i) {
    platform::ClockAdvance(140000);
    first->Send("$PQRVS,WAK\r\n$GPGGA,keeps the slot?\r\n");
  }
  first->Send("$PQRVS,TCP,UID,iekdzpc,wrong\r\n");
  ASSERT_TRUE(first->WaitFor("$PQRVR,TCP,FAIL*12\r\n"));  // after the failure's 1 s
  platform::ClockAdvance(18000);  // just under 300 s after it connected
  Client refused(Port());
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_TRUE(LogRecorder::WaitFor("ERROR: limited to only one client"));
  platform::ClockAdvance(1000);
  auto second = Connect(kGreeting + kLoginRequest);
  EXPECT_TRUE(first->WaitClosed());
  EXPECT_TRUE(LogRecorder::WaitFor("WARNING !!! Last client connected from too long time"));

  // Logged in, its lines are activity again: 300 s of silence from its last.
  second->Send("$PQRVS,TCP,UID,iekdzpc,quillmor\r\n");
  ASSERT_TRUE(second->WaitFor("$PQRVR,TCP,OK*14\r\n"));
  platform::ClockAdvance(200000);
  second->Send("$PQRVS,WAK\r\n");
  // The login's own answer is an ACK too: wait for the one after its OK.
  ASSERT_TRUE(second->WaitFor("$PQRVR,TCP,OK*14\r\n" + kAck));
  platform::ClockAdvance(200000);
  Client stillRefused(Port());
  EXPECT_TRUE(stillRefused.WaitClosed());
  second->Send("$PQRVS,WAK\r\n");
  EXPECT_TRUE(second->WaitFor(kAck + kAck)) << "still connected";
}

// A failed login keeps the connection; its answer comes after a delay that
// doubles with the failures in a row from the address (1 s, 2 s, ...), and
// nothing more of the client is read meanwhile, while the server goes on
// serving others. A right login answers at once and forgets the failures,
// also for the address's next connection.
TEST_F(ServerTest, FailedLoginsAreAnsweredLaterEachTimeAndTheConnectionStays) {
  using Clock = std::chrono::steady_clock;
  const auto since = [](Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at).count();
  };
  OpenServer(1);
  auto client = Connect(kGreeting + kLoginRequest);
  Clock::time_point sent = Clock::now();
  client->Send("$PQRVS,TCP,UID,iekdzpc,guess0\r\n");
  ASSERT_TRUE(client->WaitFor("$PQRVR,TCP,FAIL*12\r\n"));
  EXPECT_EQ(client->Take(), kAck + "$PQRVR,TCP,FAIL*12\r\n");
  EXPECT_GE(since(sent), 950);
  // The second guess with the right login behind it in the same packet: the
  // right one is taken only once the guess's 2 s have passed.
  sent = Clock::now();
  client->Send("$PQRVS,TCP,UID,iekdzpc,guess1\r\n$PQRVS,TCP,UID,iekdzpc,quillmor\r\n");
  {
    // Meanwhile another client is refused at once: the wait holds no task.
    Client refused(Port());
    EXPECT_TRUE(refused.WaitClosed(1000));
  }
  EXPECT_FALSE(Server()->ClientLoggedIn());
  ASSERT_TRUE(client->WaitFor("$PQRVR,TCP,OK*14\r\n")) << client->Received();
  EXPECT_EQ(client->Take(), kAck + "$PQRVR,TCP,FAIL*12\r\n" + kAck + "$PQRVR,TCP,OK*14\r\n");
  EXPECT_GE(since(sent), 1950);
  EXPECT_TRUE(Server()->ClientLoggedIn());
  EXPECT_EQ(LogRecorder::Count("failed login"), 0u);
  // The address starts afresh: its next connection's failure waits 1 s.
  client.reset();
  EXPECT_TRUE(LogRecorder::WaitFor("disconnect server, stream=I"));
  auto again = Connect(kGreeting + kLoginRequest);
  sent = Clock::now();
  again->Send("$PQRVS,TCP,UID,iekdzpc,guess2\r\n");
  ASSERT_TRUE(again->WaitFor("$PQRVR,TCP,FAIL*12\r\n"));
  EXPECT_LT(since(sent), 1900);
  // A failure is kept across connections: the next connection's first line
  // waits for the last failure's time.
  again.reset();
  EXPECT_TRUE(LogRecorder::WaitFor("disconnect server, stream=I", 5000));
  auto third = Connect(kGreeting + kLoginRequest);
  sent = Clock::now();
  third->Send("$PQRVS,TCP,UID,iekdzpc,guess3\r\n");
  ASSERT_TRUE(third->WaitFor("$PQRVR,TCP,FAIL*12\r\n"));
  EXPECT_GE(since(sent), 1950) << "the second failure in a row of the address";
}

// Connections are written in full three at once (connect and disconnect);
// the next ones are counted, the count written once a minute; one more is
// written in full every 10 minutes.
TEST_F(ServerTest, ConnectionsAreLoggedInFullThreeAtOnceThenCounted) {
  OpenServer(2);
  const auto full = [](const std::string& start) {
    size_t n = 0;
    for (const std::string& line : LogRecorder::Lines()) {
      n += line.rfind(start, 0) == 0 && line.find("not logged") == std::string::npos ? 1 : 0;
    }
    return n;
  };
  // A client that connects, is greeted and goes; the server has seen it go.
  const auto session = [&] {
    auto client = Connect(kGreeting);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Server()->HasClient(); }, testsupport::kWait));
    client.reset();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !Server()->HasClient(); }, testsupport::kWait));
  };
  for (int i = 0; i < 10; ++i) session();
  EXPECT_TRUE(LogRecorder::WaitFor("disconnect server, stream=I"));
  EXPECT_EQ(full("connect server, stream=I"), 3u);
  EXPECT_EQ(full("disconnect server, stream=I"), 3u);
  EXPECT_EQ(LogRecorder::Count("not logged"), 0u);
  // A minute on, the next connection finds the count due: the seven.
  platform::ClockAdvance(61000);
  session();
  EXPECT_TRUE(LogRecorder::WaitFor("connect server, stream=I, port=" + std::to_string(Port()) +
                                   ", IP=127.0.0.1 (connections not logged: 7 from 1 address)"));
  // Ten minutes on: that one's count, then one more in full.
  platform::ClockAdvance(600000);
  session();
  EXPECT_TRUE(LogRecorder::WaitFor("(connections not logged: 1 from 1 address)"));
  EXPECT_EQ(full("connect server, stream=I"), 4u);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return full("disconnect server, stream=I") >= 4; }, testsupport::kWait));
  EXPECT_EQ(full("disconnect server, stream=I"), 4u);
}

TEST_F(ServerTest, RefusalsOfDifferentReasonsAreCountedApartAndEachIsWritten) {
  OpenServer(2);
  auto first = Connect(kGreeting);
  for (int i = 0; i < 5; ++i) {
    Client refused(Port());
    EXPECT_TRUE(refused.WaitClosed());
  }
  EXPECT_EQ(LogRecorder::Count("limited to only one client"), 1u);
  const uint32_t disabled = kTcpModeDisabled;
  portI_->PostControl(CGNSSServerControlMode, &disabled);
  EXPECT_TRUE(first->WaitClosed());
  // The count of the first reason goes out before the line of the client
  // that went; a mode-0 refusal is written though the other was a moment ago.
  Client refused(Port());
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_TRUE(LogRecorder::WaitFor("ERROR: TCP/IP mode disabled"));
  const std::vector<std::string> log = LogRecorder::Lines();
  const auto at = [&](const std::string& part) {
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].find(part) != std::string::npos) return i;
    }
    return log.size();
  };
  const size_t count = at("ERROR: limited to only one client (4 more refused)");
  ASSERT_LT(count, log.size());
  EXPECT_LT(count, at("disconnect server, stream=I"));
  EXPECT_LT(at("disconnect server, stream=I"), at("ERROR: TCP/IP mode disabled"));
}

TEST_F(ServerTest, RefusalsOfAStormAreLoggedOnceAMinute) {
  OpenServer(2);
  auto first = Connect(kGreeting);
  for (int i = 0; i < 20; ++i) {
    Client refused(Port());
    EXPECT_TRUE(refused.WaitClosed());
  }
  EXPECT_EQ(Server()->RefusedCount(), 20u);
  EXPECT_EQ(LogRecorder::Count("limited to only one client"), 1u);
  platform::ClockAdvance(61000);
  first->Send("$PQRVS,WAK\r\n");  // keeps it from being replaced
  ASSERT_TRUE(first->WaitFor(kAck));
  Client refused(Port());
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_TRUE(LogRecorder::WaitFor("(19 more refused)"));
}

TEST_F(ServerTest, ModeZeroRefusesEveryClientAndClosesTheCurrentOne) {
  OpenServer(2);
  auto client = Connect(kGreeting);
  const uint32_t disabled = kTcpModeDisabled;
  EXPECT_EQ(portI_->PostControl(CGNSSServerControlMode, &disabled), -1);
  EXPECT_TRUE(client->WaitClosed());
  Client refused(Port());
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_EQ(refused.Received(), "");
  EXPECT_TRUE(LogRecorder::WaitFor("ERROR: TCP/IP mode disabled"));
  const uint32_t open = kTcpModeOpen;
  portI_->PostControl(CGNSSServerControlMode, &open);
  auto again = Connect(kGreeting);
}

// The log hook of a test that stops port I's read task in an accept, after
// the accept has judged the mode and before the client is installed: at the
// first connection's log line, it tells `arrived` and waits for `go`.
struct AcceptGate {
  static inline std::atomic<platform::Semaphore*> arrived{nullptr};
  static inline platform::Semaphore* go = nullptr;
  static void Line(std::string_view text) {
    if (text.starts_with("connect server, stream=I,")) {
      if (platform::Semaphore* once = arrived.exchange(nullptr)) {
        once->Release();
        go->Wait(platform::kWaitForever);
      }
    }
    LogRecorder::Line(text);
  }
};

// Mode 0 set while a client is being accepted under the former mode (the
// read task stopped in the accept): that client is closed too.
TEST_F(ServerTest, ModeZeroDuringAnAcceptClosesTheClientBeingAccepted) {
  // The hooks are in place before port I's tasks start.
  platform::Semaphore arrived(0, 1);
  platform::Semaphore go(0, 1);
  AcceptGate::go = &go;
  runtime::Hooks hooks = runtime::GetHooks();
  hooks.logLine = &AcceptGate::Line;
  runtime::SetHooks(hooks);
  OpenServer(2);
  AcceptGate::arrived = &arrived;
  Client client(Port());
  arrived.Wait(platform::kWaitForever);
  const uint32_t disabled = kTcpModeDisabled;
  EXPECT_EQ(portI_->PostControl(CGNSSServerControlMode, &disabled), -1);
  go.Release();
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_FALSE(Server()->HasClient());
}

TEST_F(ServerTest, ANewPortMovesTheListenerAndEthernetOffClosesEverythingUntilOn) {
  OpenServer(2);
  auto client = Connect(kGreeting);
  const uint32_t newPort = nettest::FreePort();
  portI_->PostControl(CGNSSServerControlPort, &newPort);
  EXPECT_TRUE(client->WaitClosed());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Port() == newPort; }, testsupport::kWait));
  auto moved = Connect(kGreeting);

  portI_->PostControl(CGNSSServerControlEthernetOff, nullptr);
  EXPECT_TRUE(moved->WaitClosed());
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Port() == 0; }, testsupport::kWait));
  EXPECT_EQ(Server()->CurrentAddress(), 0xFFFFFFFFu);
  Client nobody(static_cast<uint16_t>(newPort));
  EXPECT_FALSE(nobody.Connected());

  portI_->Transport()->Wake();
  ASSERT_TRUE(WaitListening());
  EXPECT_EQ(Port(), newPort);
  auto back = Connect(kGreeting);
}

TEST_F(ServerTest, AClientThatDoesNotReadIsClosedWithoutBlockingTheWriter) {
  OpenServer(2);
  Client slow(Port(), 4096);
  ASSERT_TRUE(slow.Connected());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Server()->ClientLoggedIn(); }, testsupport::kWait));
  const std::string line(2048, 'x');
  // Written until the server gives up on the client that takes nothing.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        for (int i = 0; i < 5; ++i) portI_->Write(line.data(), static_cast<uint32_t>(line.size()), 0, 0);
        return LogRecorder::Count("send buffer is full") > 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(1)));
  EXPECT_TRUE(LogRecorder::WaitFor("disconnect server, stream=I"));
  // The server takes the next client at once.
  auto next = Connect(kGreeting);
}

// The other lines of port I go through the same limit, each kind on its
// own: a client closed for its full send buffer and an answer the client
// did not take are written once, then counted; a count goes out before the
// next line of port I written in full (a connection's), else a minute on.
TEST_F(ServerTest, AClosedClientAndALostAnswerAreLoggedOnceThenCountedAMinute) {
  OpenServer(2);
  const std::string line(2048, 'x');
  const auto overflow = [&] {
    Client slow(Port(), 4096);
    ASSERT_TRUE(slow.Connected());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server()->ClientLoggedIn(); }, testsupport::kWait));
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          if (!Server()->HasClient()) return true;
          for (int i = 0; i < 5; ++i) portI_->Write(line.data(), static_cast<uint32_t>(line.size()), 0, 0);
          return false;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(1)));
  };
  // The first three connections are written in full: each one's disconnect
  // line takes the count before it (the third's is waited for: written after
  // the lost answers, it would take their count too). The next two are
  // counted, and so are their lines, as are the lost answers' after the first.
  for (size_t i = 0; i < 3; ++i) {
    overflow();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LogRecorder::Count("disconnect server, stream=I") == i + 1; },
                                       testsupport::kWait));
  }
  for (int i = 0; i < 3; ++i) Server()->LogAnswerLoss("PAR listing: port I took 0 of 1861 bytes");
  for (int i = 0; i < 2; ++i) overflow();
  EXPECT_EQ(LogRecorder::Count("Port I: client closed, its send buffer is full"), 3u);
  EXPECT_EQ(LogRecorder::Count("PAR listing: port I took 0 of 1861 bytes"), 1u);
  // A minute on, the next client finds the counts due.
  platform::ClockAdvance(61000);
  Client next(Port());
  EXPECT_TRUE(LogRecorder::WaitFor("PAR listing: port I took 0 of 1861 bytes (2 more not logged)"));
  EXPECT_TRUE(LogRecorder::WaitFor("Port I: client closed, its send buffer is full (2 more not logged)"));
  EXPECT_EQ(LogRecorder::Count("Port I: client closed, its send buffer is full"), 4u);
}

}  // namespace

namespace {

TEST_F(ServerTest, APortTakenByAnotherProgramIsLoggedWithItsReasonAndTriedAgainByEthernetOffAndOn) {
  // Another program listens on the port that port I wants.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  socklen_t length = sizeof sa;
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&sa), &length), 0);
  const uint16_t taken = ntohs(sa.sin_port);

  ASSERT_EQ(cfg::Set(cfg::TCP_settings::mode, static_cast<uint8_t>(2)), CGNSSStatusOk);
  portI_ = std::make_unique<CGNSSPortStream>('I', CGNSSStream::kPortBufferSize, 1);
  CGNSSServerPortConfig settings;
  settings.tcpPort = taken;
  settings.tcpMode = 2;
  ASSERT_EQ(portI_->Open(settings), CGNSSStatusOk);
  const std::string line = "Port I: cannot listen on 127.0.0.1 port " + std::to_string(taken) + ": ";
  EXPECT_TRUE(LogRecorder::WaitFor(line + std::strerror(EADDRINUSE)));
  EXPECT_EQ(Port(), 0);
  // Ethernet on again while the port is still taken (a start-up's notice,
  // a command): tried again, the same failure not logged again.
  // Each try is counted: both ran before the log is looked at.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Server()->ListenTries() >= 1; }, testsupport::kWait));
  for (int i = 0; i < 2; ++i) {
    const uint64_t tries = Server()->ListenTries();
    Server()->Wake();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server()->ListenTries() > tries; }, testsupport::kWait));
  }
  EXPECT_EQ(LogRecorder::Count(line), 1u);

  // The other program goes; Ethernet off and on tries again.
  ::close(other);
  EXPECT_EQ(RunOnA("$PQRVS,ETH,OFF"), kAck);
  EXPECT_EQ(RunOnA("$PQRVS,ETH,ON"), kAck);
  ASSERT_TRUE(WaitListening());
  EXPECT_EQ(Port(), taken);
  auto client = Connect(kGreeting);
}

}  // namespace
