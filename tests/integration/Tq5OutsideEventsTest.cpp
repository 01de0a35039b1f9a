// Events that reach a running tq5 from other programs: window messages
// through the main window's link, the shell's dialogs answered through
// theirs, the registry's Bluetooth state rewritten in its file, and the
// Ethernet link state file; and the network settings the receiver caches for
// the ETH listing.
//
// The test is the other program: it writes the window link's frames, the
// registry file and the link state file itself, from their layouts as the
// README gives them, without the service's own code; and it leaves in the
// link state file's place what a hostile program might.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/ConfigKeys.h"
#include "platform/Registry.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"
#include "tests/support/Files.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;

// Window messages and their parameters.
constexpr uint32_t kCommand = 0x0111;
constexpr uint32_t kClose = 0x0010;
constexpr uint32_t kTrayCallback = 0x0BD1;
constexpr uint32_t kBoardTray = 0x0701;
constexpr uint32_t kAlarmTray = 0x0702;
constexpr uint32_t kQuitRequest = 0x0509;
constexpr uint32_t kQuitBroadcast = 0x050A;
constexpr uint32_t kStoppedBroadcast = 0x050B;
constexpr uint64_t kCommandCloseService = 40000;
constexpr uint64_t kCommandAbout = 40002;
constexpr int64_t kLeftButtonDown = 0x0201;
constexpr uint64_t kButtonOk = 1;
constexpr uint64_t kButtonCancel = 2;

// Appends `value` little-endian in `bytes` bytes.
void PutLittleEndian(std::string& frame, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) frame.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Connects a Unix-domain stream socket to `path`.
UniqueFd ConnectUnix(const fs::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (!fd.Valid() || text.size() >= sizeof address.sun_path) return UniqueFd();
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// One window message as another program posts it: a frame of 24 bytes,
// little-endian, on the window's socket: "OWM1" (0x314D574F), the message
// (u32), wParam (u64), lParam (i64).
bool PostFrame(const fs::path& socket, uint32_t message, uint64_t wParam, int64_t lParam = 0) {
  std::string frame;
  PutLittleEndian(frame, 0x314D574F, 4);
  PutLittleEndian(frame, message, 4);
  PutLittleEndian(frame, wParam, 8);
  PutLittleEndian(frame, static_cast<uint64_t>(lParam), 8);
  const UniqueFd fd = ConnectUnix(socket);
  return fd.Valid() && ::send(fd.Get(), frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

fs::path MainWindowSocket(const fs::path& root) { return root / "run/window-Ostrel-Ostrel.sock"; }
fs::path DialogFile(const fs::path& root, std::string_view title, std::string_view suffix) {
  return root / "run" / ("window-Dialog-" + std::string(title) + std::string(suffix));
}
fs::path ShellFile(const fs::path& root) { return root / "run/shell"; }

bool HasLine(const std::string& text, std::string_view line) {
  return ("\n" + text).find("\n" + std::string(line) + "\n") != std::string::npos;
}

// A top-level window of the test on the root: it claims its name as a
// window does (an open file description lock on the lock file, the socket
// beside it), so the service's broadcasts reach it.
class BroadcastListener {
 public:
  bool Open(const fs::path& root) {
    lock_ = testsupport::HoldLockFile(root / "run/window-Test-Listener.lock");
    if (!lock_.Valid()) return false;
    listen_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (root / "run/window-Test-Listener.sock").string();
    if (!listen_.Valid() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return ::bind(listen_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(listen_.Get(), 8) == 0;
  }

  // The message of the next frame posted to this window, or nothing in time.
  std::optional<uint32_t> NextMessage(Millis timeout) {
    pollfd p{listen_.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    const UniqueFd client(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::array<unsigned char, 24> frame{};
    size_t have = 0;
    while (client.Valid() && have < frame.size()) {
      pollfd c{client.Get(), POLLIN, 0};
      if (::poll(&c, 1, 2000) != 1) return std::nullopt;
      const ssize_t n = ::read(client.Get(), frame.data() + have, frame.size() - have);
      if (n <= 0) return std::nullopt;
      have += static_cast<size_t>(n);
    }
    if (have < frame.size()) return std::nullopt;
    return frame[4] | frame[5] << 8 | frame[6] << 16 | static_cast<uint32_t>(frame[7]) << 24;
  }

 private:
  UniqueFd lock_;
  UniqueFd listen_;
};

// Replaces the registry file as another program does: holding the
// registry's lock file, a new text written beside it and renamed over it.
// `edit` changes the text; false when it finds nothing to change.
bool RewriteRegistry(const fs::path& root, const std::function<bool(std::string&)>& edit) {
  const UniqueFd lock(::open((root / "registry/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock.Valid() || ::flock(lock.Get(), LOCK_EX) != 0) return false;
  std::string text = ReadFileText(root / "registry/registry.txt");
  if (!edit(text)) return false;
  const fs::path next = root / "registry/registry.txt.new";
  if (!WriteFileText(next, text)) return false;
  std::error_code error;
  fs::rename(next, root / "registry/registry.txt", error);
  return !error;
}

// The DWORD line of the Bluetooth state as the registry file writes it.
std::string BluetoothLine(uint32_t value) {
  char line[40];
  std::snprintf(line, sizeof line, "\"Bluetooth\"=dword:%08x", value);
  return line;
}

bool SetBluetoothState(const fs::path& root, uint32_t from, uint32_t to) {
  return RewriteRegistry(root, [&](std::string& text) {
    const size_t at = text.find(BluetoothLine(from));
    if (at == std::string::npos) return false;
    text.replace(at, BluetoothLine(from).size(), BluetoothLine(to));
    return true;
  });
}

class Tq5OutsideEventsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- tq5 output\n" << tq5_.Output() << "---- port A lines\n" << portA_.Channel().Seen()
                << "---- shell\n" << ReadFileText(ShellFile(root_.Path())) << "---- log\n"
                << ReadDailyLog(root_.Path());
    }
  }

  // The simulator and tq5 on the root, model `model`, port I on a free port.
  void Start(int model = 3) {
    std::error_code error;
    fs::create_directories(root_ / "device", error);
    ASSERT_TRUE(WriteFileText(root_ / "device/model", std::to_string(model) + "\n"));
    tcpPort_ = FreeTcpPort();
    ASSERT_TRUE(StoreConfiguration(root_.Path(), [this] {
      return cfg::Set(cfg::TCP_settings::port, tcpPort_) == CGNSSStatusOk;
    }));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    if (!portA_.Channel().IsOpen()) {
      ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
    }
    StartTq5();
  }

  void StartTq5() {
    // This start's console output: what follows the earlier starts' in the file.
    std::error_code error;
    const auto size = fs::file_size(Tq5Output(), error);
    tq5OutputStart_ = error ? 0 : static_cast<size_t>(size);
    ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string(), "-f"}, Tq5Output(), harness::Network::kHost));
    ASSERT_EQ(AskOnA("$PQRVQ,WARN"), "$PQRVR,WARN,NONE*57");
  }
  fs::path Tq5Output() const { return root_ / "run/tq5.out"; }

  // Waits until port I listens (on its own task, once the ports are open):
  // its read task prints that it waits for a connection once the socket
  // listens (at most 20 s); then the port takes one.
  bool PortIListens() {
    const bool printed = WaitForFile(
        Tq5Output(),
        [this](const std::string& text) {
          return text.size() > tq5OutputStart_ &&
                 text.find("PHY::ReadThread ==> wait for connection", tq5OutputStart_) != std::string::npos;
        },
        Millis{20000});
    return printed && ConnectPortI().Valid();
  }

  // A client of port I (not valid when it could not connect).
  UniqueFd ConnectPortI() const {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(tcpPort_);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return UniqueFd();
    return fd;
  }

  std::string AskOnA(std::string_view line) { return AskWhenUp(portA_.Channel(), line, tq5_); }

  bool Post(uint32_t message, uint64_t wParam, int64_t lParam = 0) {
    return PostFrame(MainWindowSocket(root_.Path()), message, wParam, lParam);
  }

  // Waits until the dialog's items are listed with `items` among them.
  ::testing::AssertionResult DialogShows(std::string_view title, const std::vector<std::string>& items) {
    const fs::path file = DialogFile(root_.Path(), title, ".items");
    const bool shown = WaitForFile(file, [&](const std::string& text) {
      for (const std::string& item : items) {
        if (!HasLine(text, item)) return false;
      }
      return true;
    });
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "dialog " << title << " shows \"" << ReadFileText(file) << "\"";
  }

  bool Answer(std::string_view title, uint32_t message, uint64_t wParam) {
    return PostFrame(DialogFile(root_.Path(), title, ".sock"), message, wParam);
  }

  // tq5 ended by its normal shutdown: exit status 0, the power-off logged and
  // the stopped broadcast sent to the other windows.
  // The ordered end takes seconds of real time; one that hangs runs past the
  // bound, which leaves a loaded machine room.
  void ExpectNormalShutdown(BroadcastListener& listener) {
    const auto status = tq5_.WaitExit(Millis{30000});
    ASSERT_TRUE(status.has_value()) << "tq5 still runs";
    EXPECT_EQ(ExitCode(*status), 0);
    EXPECT_EQ(listener.NextMessage(Millis{1000}), kStoppedBroadcast);
    EXPECT_NE(ReadDailyLog(root_.Path()).find("Receiver Power Off"), std::string::npos);
  }

  TempRoot root_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
  uint16_t tcpPort_ = 0;
  size_t tq5OutputStart_ = 0;
};

TEST_F(Tq5OutsideEventsTest, CloseCommandFromAnotherProgramEndsTheServiceInOrder) {
  Start();
  if (HasFatalFailure()) return;
  BroadcastListener listener;
  ASSERT_TRUE(listener.Open(root_.Path()));
  ASSERT_TRUE(Post(kCommand, kCommandCloseService));
  ExpectNormalShutdown(listener);
}

// The quit request of another program as soon as the window can take it, in
// the first moments of the start, before the receiver's tasks all run: the
// quit is answered at once and the service ends in order once it has started.
TEST_F(Tq5OutsideEventsTest, QuitRequestAtTheStartEndsTheServiceInOrder) {
  fs::create_directories(root_ / "device");
  ASSERT_TRUE(WriteFileText(root_ / "device/model", "3\n"));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  BroadcastListener listener;
  ASSERT_TRUE(listener.Open(root_.Path()));
  ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string()}, Tq5Output()));
  ASSERT_TRUE(WaitForPath(MainWindowSocket(root_.Path())));
  // The socket listens a moment after it appears.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return Post(kQuitRequest, 0); },
      kWait, std::chrono::milliseconds(1)))
      << "the window never took the quit request";
  // Held until the start-up is over, then taken.
  EXPECT_EQ(listener.NextMessage(Millis{30000}), kQuitBroadcast);
  ExpectNormalShutdown(listener);
}

// Another program's quit while tq5 waits for a firmware load that another
// program runs (its lock held, its report written): tq5 ends at once with
// status 0, answers a quit request with its broadcast and tells the other
// windows that it stopped, and leaves the board and the load alone.
struct QuitDuringALoad {
  const char* legend;
  uint32_t message;
  uint64_t wParam;
  std::vector<uint32_t> broadcasts;
  friend void PrintTo(const QuitDuringALoad& quit, std::ostream* out) { *out << quit.legend; }
};

class Tq5QuitDuringALoadTest : public Tq5OutsideEventsTest, public ::testing::WithParamInterface<QuitDuringALoad> {};

TEST_P(Tq5QuitDuringALoadTest, EndsTq5AtOnceWithoutTouchingTheBoard) {
  fs::create_directories(root_ / "run");
  const UniqueFd load = testsupport::HoldLockFile(root_ / "run/firmware-load.lock");
  ASSERT_TRUE(load.Valid());
  ASSERT_TRUE(WriteFileText(root_ / "Loading.txt", "Start LOG\r\n"));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  BroadcastListener listener;
  ASSERT_TRUE(listener.Open(root_.Path()));
  ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string()}, Tq5Output()));
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return ReadDailyLog(root_.Path()).find("A GNSS firmware load is running: waiting") != std::string::npos;
  }, kWait)) << "tq5 does not wait for the load";

  ASSERT_TRUE(Post(GetParam().message, GetParam().wParam));
  const auto status = tq5_.WaitExit(Millis{5000});
  ASSERT_TRUE(status.has_value()) << "tq5 still waits for the load";
  EXPECT_EQ(ExitCode(*status), 0);
  for (const uint32_t broadcast : GetParam().broadcasts) EXPECT_EQ(listener.NextMessage(Millis{1000}), broadcast);
  EXPECT_EQ(listener.NextMessage(Millis{0}), std::nullopt);
  EXPECT_EQ(ReadFileText(BoardLogPath(root_.Path())).find("$PQRVS"), std::string::npos);
  EXPECT_EQ(ReadFileText(root_ / "Loading.txt"), "Start LOG\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Quits, Tq5QuitDuringALoadTest,
    ::testing::Values(QuitDuringALoad{"QuitRequest", kQuitRequest, 0, {kQuitBroadcast, kStoppedBroadcast}},
                      QuitDuringALoad{"CloseCommand", kCommand, kCommandCloseService, {kStoppedBroadcast}}),
    [](const ::testing::TestParamInfo<QuitDuringALoad>& quit) { return std::string(quit.param.legend); });

// The pairs that only the service shows (board, alarms) keep to what it
// knows: the board's pair comes from the board's reported status, and the
// same messages from another program are refused.
TEST_F(Tq5OutsideEventsTest, TrayPairsOfTheServiceIgnoreOtherPrograms) {
  Start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForFileLine(ShellFile(root_.Path()), "tray 5001 135"));
  ASSERT_TRUE(Post(kBoardTray, 1));
  ASSERT_TRUE(Post(kAlarmTray, 1));
  // The version dialog opens behind them: they have been taken by then.
  ASSERT_TRUE(Post(kTrayCallback, 5002, kLeftButtonDown));
  ASSERT_TRUE(DialogShows("GNSS_Service", {"1002 2.0"}));
  const std::string shown = ReadFileText(ShellFile(root_.Path()));
  EXPECT_TRUE(HasLine(shown, "tray 5005 137")) << shown;
  EXPECT_TRUE(HasLine(shown, "tray 5001 135")) << shown;
  EXPECT_FALSE(HasLine(shown, "tray 5000 134")) << shown;
  EXPECT_TRUE(HasLine(shown, "dialog GNSS Service")) << shown;
  // A right-button click and a click on the board's icon open nothing.
  ASSERT_TRUE(Post(kTrayCallback, 5002, 0x0204));
  ASSERT_TRUE(Post(kTrayCallback, 5001, kLeftButtonDown));
  ASSERT_TRUE(Answer("GNSS_Service", kCommand, kButtonOk));
  ASSERT_TRUE(WaitForPathGone(DialogFile(root_.Path(), "GNSS_Service", ".items")));
  EXPECT_EQ(AskOnA("$PQRVQ,WARN"), "$PQRVR,WARN,NONE*57");
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& text) {
    return text.find("Dialog GNSS Service closed (1)") != std::string::npos;
  }));
  EXPECT_EQ(ReadDailyLog(root_.Path()).find("Dialog Ostrel Alarms"), std::string::npos);
}

struct DialogCase {
  const char* legend;
  uint32_t openMessage;
  uint64_t openWParam;
  int64_t openLParam;
  const char* title;      // as shown
  const char* fileTitle;  // in the run folder's names
  std::vector<std::string> items;
  uint32_t answer;
  uint64_t button;
  int endCode;
  bool serviceEnds;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.legend; }

class Tq5DialogTest : public Tq5OutsideEventsTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(Tq5DialogTest, AnotherProgramAnswersTheDialog) {
  const DialogCase& c = GetParam();
  Start();
  if (HasFatalFailure()) return;
  BroadcastListener listener;
  ASSERT_TRUE(listener.Open(root_.Path()));
  ASSERT_TRUE(Post(c.openMessage, c.openWParam, c.openLParam));
  ASSERT_TRUE(DialogShows(c.fileTitle, c.items));
  // The service goes on while its dialog is open: its timers and its ports.
  EXPECT_EQ(AskOnA("$PQRVQ,WARN"), "$PQRVR,WARN,NONE*57");
  ASSERT_TRUE(Answer(c.fileTitle, c.answer, c.button));
  ASSERT_TRUE(WaitForPathGone(DialogFile(root_.Path(), c.fileTitle, ".items")));
  if (c.serviceEnds) {
    ExpectNormalShutdown(listener);
  } else {
    EXPECT_EQ(AskOnA("$PQRVQ,WARN"), "$PQRVR,WARN,NONE*57");
    EXPECT_FALSE(tq5_.Exited());
  }
  const std::string closed = std::string("Dialog ") + c.title + " closed (" + std::to_string(c.endCode) + ")";
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& text) { return text.find(closed) != std::string::npos; }))
      << closed;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, Tq5DialogTest,
    ::testing::Values(
        DialogCase{"VersionOk", kTrayCallback, 5002, kLeftButtonDown, "GNSS Service", "GNSS_Service", {"1002 2.0"},
                   kCommand, kButtonOk, 1, false},
        DialogCase{"VersionClosed", kTrayCallback, 5002, kLeftButtonDown, "GNSS Service", "GNSS_Service",
                   {"1002 2.0"}, kClose, 0, 16, false},
        DialogCase{"VersionCancelEndsTheService", kTrayCallback, 5002, kLeftButtonDown, "GNSS Service",
                   "GNSS_Service", {"1002 2.0"}, kCommand, kButtonCancel, 2, true},
        DialogCase{"AboutBox", kCommand, kCommandAbout, 0, "Ostrel", "Ostrel", {"1 Ostrel version 1.0"}, kCommand,
                   kButtonOk, 1, false}),
    [](const ::testing::TestParamInfo<DialogCase>& param) { return std::string(param.param.legend); });

#ifdef OSTREL_PELLIN_INSTALLER
// The shell list holds what every program on the root shows: tq5's tray
// lines and the install library's shell call stand together whichever
// wrote last, tq5's later changes keep the call, and tq5's shutdown takes
// away its own lines only.
TEST_F(Tq5OutsideEventsTest, ShellListKeepsEachProgramsLines) {
  Start();
  if (HasFatalFailure()) return;
  const fs::path shell = ShellFile(root_.Path());
  ASSERT_TRUE(WaitForFileLine(shell, "tray 5002 136"));
  Process installer;
  ASSERT_TRUE(installer.Start(OSTREL_PELLIN_INSTALLER, {"--root", root_.Path().string(), "--clock-speed", "100"},
                              root_ / "run/installer.out"));
  const std::optional<int> status = installer.WaitExit(Millis{20000});
  ASSERT_TRUE(status && ExitCode(*status) == 0) << installer.Output();
  std::string shown = ReadFileText(shell);
  for (const char* line : {"tray 5003 137", "tray 5002 136", "call 2011 2,0"}) {
    EXPECT_TRUE(HasLine(shown, line)) << line << " missing from\n" << shown;
  }

  EXPECT_EQ(AskOnA("$PQRVQ,XYZ"), "$PQRVR,NAK*3F");  // alarm 1: tq5 shows the alarm pair
  ASSERT_TRUE(WaitForFileLine(shell, "tray 5000 134"));
  shown = ReadFileText(shell);
  EXPECT_TRUE(HasLine(shown, "call 2011 2,0")) << shown;
  EXPECT_TRUE(HasLine(shown, "tray 5002 136")) << shown;

  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ASSERT_TRUE(tq5_.WaitExit(Millis{30000}).has_value()) << "tq5 did not end after SIGTERM";
  EXPECT_EQ(ReadFileText(shell), "call 2011 2,0\n");
}
#endif

// The alarm dialog steps through the active alarms, clearing each one its
// "Next" leaves; past the last it closes, and with none it closes at once.
TEST_F(Tq5OutsideEventsTest, AlarmDialogStepsThroughTheActiveAlarmsAndClearsThem) {
  Start();
  if (HasFatalFailure()) return;
  EXPECT_EQ(AskOnA("$PQRVQ,XYZ"), "$PQRVR,NAK*3F");      // alarm 1 on port A
  EXPECT_EQ(AskOnA("$PQRVQ,RID*00"), "$PQRVR,NAK*3F");   // alarm 3 on port A
  ASSERT_TRUE(WaitForFileLine(ShellFile(root_.Path()), "tray 5000 134"));

  ASSERT_TRUE(Post(kTrayCallback, 5000, kLeftButtonDown));
  ASSERT_TRUE(DialogShows("Ostrel_Alarms", {"1004 1.65", "1005 Unknown command on port A"}));
  ASSERT_TRUE(Answer("Ostrel_Alarms", kCommand, kButtonOk));
  ASSERT_TRUE(DialogShows("Ostrel_Alarms", {"1004 3.65", "1005 Bad command checksum on port A"}));
  ASSERT_TRUE(Answer("Ostrel_Alarms", kCommand, kButtonOk));
  ASSERT_TRUE(WaitForPathGone(DialogFile(root_.Path(), "Ostrel_Alarms", ".items")));
  // Both cleared: the alarm pair goes.
  EXPECT_TRUE(WaitForFile(ShellFile(root_.Path()),
                          [](const std::string& text) { return !HasLine(text, "tray 5000 134"); }));

  // Nothing active: the dialog opens and closes at once.
  ASSERT_TRUE(Post(kTrayCallback, 5000, kLeftButtonDown));
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& text) {
    const size_t first = text.find("Dialog Ostrel Alarms closed (1)");
    return first != std::string::npos && text.find("Dialog Ostrel Alarms closed (1)", first + 1) != std::string::npos;
  }));
  EXPECT_FALSE(tq5_.Exited());
}

// Port C's device, a pseudo-terminal that only tq5 holds open, goes when
// another program writes the Bluetooth state 8 into the registry and comes
// back with 11.
TEST_F(Tq5OutsideEventsTest, BluetoothStateInTheRegistrySwitchesPortC) {
  constexpr const char* kDevice = "COM9";
  std::error_code error;
  fs::create_directories(root_ / "device", error);
  ASSERT_TRUE(StoreConfiguration(root_.Path(), [] {
    return cfg::Set(cfg::BTH::port, kDevice) == CGNSSStatusOk &&
           cfg::Set(cfg::config_port::state, "ON", 2) == CGNSSStatusOk;
  }));
  {
    const DeviceRootScope scope(root_.Path());
    ASSERT_TRUE(scope.Ok());
    platform::RegistryKey port;
    ASSERT_EQ(port.Create(platform::RegistryRoot::kLocalMachine, "Software\\Microsoft\\Bluetooth\\Serial\\Ports\\a1"),
              0u);
    ASSERT_EQ(port.SetString("Port", kDevice), 0u);
  }
  PseudoTerminal portC;
  ASSERT_TRUE(portC.Create(root_ / "dev" / kDevice));
  Start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskWhenUp(portC.Channel(), "$PQRVQ,WARN", tq5_), "$PQRVR,WARN,NONE*57");
  // The Bluetooth stack publishes its radio on as the service starts.
  ASSERT_TRUE(WaitForFile(root_ / "registry/registry.txt",
                          [](const std::string& text) { return HasLine(text, BluetoothLine(11)); }));
  portC.ReleaseSlave();

  ASSERT_TRUE(SetBluetoothState(root_.Path(), 11, 8));
  EXPECT_TRUE(portC.Channel().WaitHangUp(Millis{10000})) << "port C's device is still open";
  EXPECT_FALSE(tq5_.Exited());

  ASSERT_TRUE(portC.WatchOpens());
  ASSERT_TRUE(SetBluetoothState(root_.Path(), 8, 11));
  ASSERT_TRUE(portC.WaitOpened(Millis{10000})) << "port C's device is not opened again";
  EXPECT_EQ(AskWhenUp(portC.Channel(), "$PQRVQ,WARN", tq5_, 20), "$PQRVR,WARN,NONE*57");
}

// The lines of the ETH listing that come from the receiver's cache.
struct EthLines {
  std::string status, current, dhcp, gateway, dns1, dns2, web;
};

EthLines ReadEthLines(LineChannel& channel) {
  EthLines lines;
  if (!channel.SendLine("$PQRVQ,PAR,ETH")) return lines;
  const auto value = [&](std::string_view label) {
    const std::optional<std::string> line = channel.WaitLine(label, Match::kPrefix);
    return line ? line->substr(label.size()) : std::string("<none>");
  };
  lines.status = value(" ETHERNET STATUS              | ");
  lines.current = value(" CURRENT IP ADDRESS           | ");
  lines.dhcp = value(" DHCP MODE                    | ");
  lines.gateway = value(" GATEWAY IP ADDRESS           | ");
  lines.dns1 = value(" DNS1 IP ADDRESS              | ");
  lines.dns2 = value(" DNS2 IP ADDRESS              | ");
  lines.web = value(" WEB PORT                     | ");
  // The rest of the section, to its closing rule.
  EXPECT_TRUE(channel.WaitLine(" EMAIL NOTIFICATION LEVEL     | ", Match::kPrefix).has_value())
      << "the ETH section's e-mail line never came";
  EXPECT_TRUE(channel.WaitLine("==============================+", Match::kPrefix).has_value())
      << "the ETH section's closing rule never came";
  return lines;
}

TEST_F(Tq5OutsideEventsTest, EthernetSettingsAndLinkStateReachTheListing) {
  Start(2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PortIListens());
  EthLines lines = ReadEthLines(portA_.Channel());
  EXPECT_EQ(lines.status, "CONNECTED");
  EXPECT_EQ(lines.current, "127.0.0.1");
  EXPECT_EQ(lines.dhcp, "ON");
  EXPECT_EQ(lines.gateway, "255.255.255.255");
  EXPECT_EQ(lines.web, "80");

  EXPECT_EQ(AskOnA("$PQRVS,ETH,PAR,GTW,10.1.2.3,DN1,10.1.2.4,DN2,10.1.2.250"), kAck);
  EXPECT_EQ(AskOnA("$PQRVS,ETH,PAR,DHP,0"), kAck);
  lines = ReadEthLines(portA_.Channel());
  EXPECT_EQ(lines.gateway, "10.1.2.3");
  EXPECT_EQ(lines.dns1, "10.1.2.4");
  EXPECT_EQ(lines.dns2, "10.1.2.250");
  EXPECT_EQ(lines.dhcp, "OFF");
  EXPECT_EQ(lines.current, "255.255.255.255");  // the address mode changed

  // The link goes down and comes back: port I is told, the log says so.
  ASSERT_TRUE(WriteFileText(root_ / "device/ethernet-link", "0\n"));
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& t) { return t.find("Port I disconnected") != std::string::npos; }));
  EXPECT_EQ(ReadEthLines(portA_.Channel()).current, "255.255.255.255");
  ASSERT_TRUE(WriteFileText(root_ / "device/ethernet-link", "1\n"));
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& t) { return t.find("Port I connected") != std::string::npos; }));
  EXPECT_EQ(ReadEthLines(portA_.Channel()).current, "127.0.0.1");
  // The same state again is no change.
  ASSERT_TRUE(WriteFileText(root_ / "device/ethernet-link", "1\n"));
  // DHCP again: port I listens on 127.0.0.1 at the next start (a fixed
  // address would be the stored 192.168.0.1, which this host does not have).
  EXPECT_EQ(AskOnA("$PQRVS,ETH,PAR,DHP,1"), kAck);

  // The next start fills the cache from the stored settings.
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const auto status = tq5_.WaitExit(Millis{30000});
  ASSERT_TRUE(status.has_value());
  const std::string log = ReadDailyLog(root_.Path());
  const size_t connected = log.find("Port I connected");
  EXPECT_EQ(log.find("Port I connected", connected + 1), std::string::npos) << "a second connect without a change";
  StartTq5();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PortIListens());
  lines = ReadEthLines(portA_.Channel());
  EXPECT_EQ(lines.gateway, "10.1.2.3");
  EXPECT_EQ(lines.dns1, "10.1.2.4");
  EXPECT_EQ(lines.dns2, "10.1.2.250");
  EXPECT_EQ(lines.dhcp, "ON");
  EXPECT_EQ(lines.current, "127.0.0.1");
}

// The ETH listing's status is the Ethernet link's state: read from its file
// at start (a link down then is told as a change would be), and followed
// while tq5 runs, also while a client holds port I.
TEST_F(Tq5OutsideEventsTest, EthernetStatusFollowsTheLinkStateFromStart) {
  const fs::path link = root_ / "device/ethernet-link";
  std::error_code error;
  fs::create_directories(root_ / "device", error);
  ASSERT_TRUE(WriteFileText(link, "0\n"));
  Start(2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PortIListens());
  const auto logged = [this](std::string_view line, size_t times) {
    return WaitForDailyLog(root_.Path(), [&](const std::string& t) { return CountLinesWith(t, line) >= times; });
  };
  EXPECT_TRUE(logged("Port I disconnected", 1));
  EthLines lines = ReadEthLines(portA_.Channel());
  EXPECT_EQ(lines.status, "NOT CONNECTED");
  EXPECT_EQ(lines.current, "255.255.255.255");  // listening does not make it known while the link is down

  LineChannel client;
  client.Adopt(ConnectPortI());
  ASSERT_TRUE(client.IsOpen());
  ASSERT_TRUE(client.WaitLine("Welcome!").has_value());
  struct Step {
    const char* state;
    const char* line;
    size_t times;
    const char* status;
    const char* current;
  };
  for (const Step& step : {Step{"1", "Port I connected", 1, "CONNECTED", "127.0.0.1"},
                           Step{"0", "Port I disconnected", 2, "NOT CONNECTED", "255.255.255.255"},
                           Step{"1", "Port I connected", 2, "CONNECTED", "127.0.0.1"}}) {
    ASSERT_TRUE(WriteFileText(link, std::string(step.state) + "\n"));
    ASSERT_TRUE(logged(step.line, step.times)) << step.line;
    lines = ReadEthLines(portA_.Channel());
    EXPECT_EQ(lines.status, step.status) << "link " << step.state;
    EXPECT_EQ(lines.current, step.current) << "link " << step.state;
  }
  // The server heard of the loss while its client stayed.
  EXPECT_TRUE(WaitForFile(Tq5Output(), [](const std::string& text) {
    return text.find("PHY: Connexion Lost:  BUT client(s) always connected !!!") != std::string::npos;
  }));
  ASSERT_TRUE(client.SendLine("$PQRVQ,WARN"));
  EXPECT_TRUE(client.WaitLine("$PQRVR,WARN", Match::kPrefix).has_value()) << "the client lost port I";
}

// The link state file as a hostile program may leave it: a link to
// /dev/zero at the start; then, while tq5 runs, a link out of the root, a
// huge file and a FIFO in its place. None of them is read: each is one log
// line, the state stays what the last plain file gave, and tq5 answers
// throughout. A plain file's ups and downs are still followed after each,
// and with a FIFO in place SIGTERM ends tq5 in order within 10 s.
TEST_F(Tq5OutsideEventsTest, HostileLinkStateFilesAreRefusedAndAPlainFileStillFollowed) {
  const testsupport::TempFolder outside("ostrel-outside");
  ASSERT_TRUE(WriteFileText(outside / "up", "1\n"));
  const fs::path link = root_ / "device/ethernet-link";
  std::error_code error;
  fs::create_directories(root_ / "device", error);
  fs::create_symlink("/dev/zero", link, error);
  ASSERT_FALSE(error) << error.message();
  Start(2);
  if (HasFatalFailure()) return;
  EXPECT_EQ(AskOnA("$PQRVQ,RID").rfind("$PQRVR,RID,", 0), 0u);
  ASSERT_TRUE(PortIListens());
  const std::string refused = "Device file device/ethernet-link: ";
  const auto count = [this](std::string_view line) { return CountLinesWith(ReadDailyLog(root_.Path()), line); };
  const auto logged = [this](std::string_view line, size_t times) {
    return WaitForDailyLog(root_.Path(), [&](const std::string& t) { return CountLinesWith(t, line) >= times; });
  };
  EXPECT_TRUE(logged(refused + "a symbolic link on its path, not read", 1));

  // Each node is made beside the file, then renamed over it.
  using Make = std::function<bool(const fs::path&)>;
  const auto plain = [](const char* text) -> Make { return [text](const fs::path& p) { return WriteFileText(p, text); }; };
  const Make linkOut = [&outside](const fs::path& p) { return ::symlink((outside / "up").c_str(), p.c_str()) == 0; };
  const Make huge = [](const fs::path& p) {
    return WriteFileText(p, "1\n") && ::truncate(p.c_str(), off_t{4} << 30) == 0;  // sparse
  };
  const Make fifo = [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; };
  struct Row {
    const char* legend;
    Make make;
    std::string line;  // what the log shows for it
    size_t times;      // the line's count once it is there
  };
  const Row rows[] = {
      {"plain 0", plain("0\n"), "Port I disconnected", 1},
      {"link out of the root to a plain 1", linkOut, refused + "a symbolic link on its path, not read", 2},
      {"huge file beginning with 1", huge, refused + "larger than 4096 bytes, not read", 1},
      {"plain 1", plain("1\n"), "Port I connected", 1},
      {"FIFO", fifo, refused + "not a regular file (a FIFO), not read", 1},
      {"plain 0 after the FIFO", plain("0\n"), "Port I disconnected", 2},
      {"FIFO again", fifo, refused + "not a regular file (a FIFO), not read", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    const size_t connected = count("Port I connected");
    const size_t disconnected = count("Port I disconnected");
    const fs::path made = root_ / "device/ethernet-link.made";
    ASSERT_TRUE(row.make(made));
    ASSERT_EQ(::rename(made.c_str(), link.c_str()), 0);
    ASSERT_TRUE(logged(row.line, row.times)) << row.line;
    EXPECT_EQ(AskOnA("$PQRVQ,RID").rfind("$PQRVR,RID,", 0), 0u);
    if (row.line.rfind(refused, 0) == 0) {
      EXPECT_EQ(count("Port I connected"), connected) << "a refused file changed the state";
      EXPECT_EQ(count("Port I disconnected"), disconnected) << "a refused file changed the state";
    }
  }
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const auto status = tq5_.WaitExit(Millis{10000});
  ASSERT_TRUE(status.has_value()) << "tq5 still runs 10 s after SIGTERM";
  EXPECT_EQ(ExitCode(*status), 0);
}

}  // namespace
