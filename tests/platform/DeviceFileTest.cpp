// The reader of the device files: a table of what may stand at a device
// file's name (a plain file, nothing, a FIFO without a writer, links inside
// and out of the root, a link on the way, a folder, a device, a huge file)
// and what the reader makes of each; the one log line per refusal; and every
// stand-in that reads such a file, each faced with a FIFO and a link at its
// file's name: it answers at once with its fallback, keeping its last state.
#include "platform/DeviceFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceTimeZone.h"
#include "platform/Devices.h"
#include "platform/FileLinks.h"
#include "platform/NetworkState.h"
#include "platform/Power.h"
#include "platform/Registry.h"
#include "platform/Serial.h"
#include "platform/Shell.h"
#include "platform/UiLanguage.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;
using Outcome = platform::DeviceFileRead::Outcome;

// The lines the reader logs, while a test holds its sink.
std::mutex g_linesLock;
std::vector<std::string> g_lines;

class LogCapture {
 public:
  LogCapture() {
    Take();
    platform::SetDeviceFileLogSink([](const char* line) {
      std::lock_guard<std::mutex> guard(g_linesLock);
      g_lines.emplace_back(line);
    });
  }
  ~LogCapture() { platform::SetDeviceFileLogSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // The lines logged since the last call.
  std::vector<std::string> Take() const {
    std::lock_guard<std::mutex> guard(g_linesLock);
    std::vector<std::string> taken;
    taken.swap(g_lines);
    return taken;
  }
};

// Puts `make`'s node in place of the host path: made beside it, then renamed
// over it, as another program replaces a file.
void Replace(const std::string& path, const std::function<void(const std::string&)>& make) {
  const std::string temporary = path + ".made";
  fs::create_directories(fs::path(path).parent_path());
  make(temporary);
  ASSERT_EQ(::rename(temporary.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}
std::function<void(const std::string&)> Plain(const std::string& text) {
  return [text](const std::string& at) { ASSERT_TRUE(testsupport::WriteFileText(at, text)); };
}
std::function<void(const std::string&)> Fifo() {
  return [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); };
}
std::function<void(const std::string&)> Link(const std::string& target) {
  return [target](const std::string& at) { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); };
}

// Runs `call` on a thread of its own: true when it came back within five
// seconds. A call that does not (a reader blocked on the FIFO at `fifo`) is
// let go by writers that open the FIFO, write a line and close it, every
// tenth of a second for five seconds more: false once it has come back. One
// that comes back even then never will: the failure is told and the test
// program ends there, rather than wait on a thread that never ends.
bool ReturnsAtOnce(const std::function<void()>& call, const std::string& fifo) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread caller([&] {
    call();
    done.set_value();
  });
  const bool atOnce = returned.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  for (int round = 0; !atOnce && round < 50; ++round) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      const ssize_t written = ::write(writer, "1\n", 2);
      static_cast<void>(written);  // a full FIFO lets the reader go as well
      ::close(writer);
    }
    if (returned.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
  }
  if (returned.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ADD_FAILURE() << "a read of " << fifo << " never came back, though let go for 5 s: the test ends here";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  caller.join();
  return atOnce;
}

struct NodeCase {
  const char* legend;
  std::function<void(const TempDeviceRoot&, const std::string& path)> make;  // nothing: missing
  Outcome outcome;
  const char* reason;  // in the refusal
  std::string text;    // what a reading gives
};

TEST(DeviceFileTest, ReadsOnlyAPlainFileOfItsBoundReachedWithoutALink) {
  const std::string atBound(platform::kDeviceFileBound, 'x');
  const std::vector<NodeCase> cases = {
      {"plain file", [](const TempDeviceRoot&, const std::string& p) { Replace(p, Plain("0\n")); }, Outcome::kRead, "",
       "0\n"},
      {"empty file", [](const TempDeviceRoot&, const std::string& p) { Replace(p, Plain("")); }, Outcome::kRead, "", ""},
      {"file at the bound",
       [&](const TempDeviceRoot&, const std::string& p) { Replace(p, Plain(atBound)); }, Outcome::kRead, "", atBound},
      {"nothing there", nullptr, Outcome::kMissing, "", ""},
      {"folder on the way missing",
       [](const TempDeviceRoot& root, const std::string&) { fs::remove_all(root.Host("/device")); },
       Outcome::kMissing, "", ""},
      {"FIFO without a writer", [](const TempDeviceRoot&, const std::string& p) { Replace(p, Fifo()); },
       Outcome::kRefused, "not a regular file (a FIFO)", ""},
      {"link to a plain file in the root",
       [](const TempDeviceRoot& root, const std::string& p) {
         ASSERT_TRUE(testsupport::WriteFileText(root.Host("/device/other"), "0\n"));
         Replace(p, Link("other"));
       },
       Outcome::kRefused, "a symbolic link on its path", ""},
      {"link out of the root",
       [](const TempDeviceRoot& root, const std::string& p) {
         ASSERT_TRUE(testsupport::WriteFileText(root.Outside() + "/outside", "0\n"));
         Replace(p, Link(root.Outside() + "/outside"));
       },
       Outcome::kRefused, "a symbolic link on its path", ""},
      {"link to /dev/zero", [](const TempDeviceRoot&, const std::string& p) { Replace(p, Link("/dev/zero")); },
       Outcome::kRefused, "a symbolic link on its path", ""},
      {"link on the way",
       [](const TempDeviceRoot& root, const std::string&) {
         fs::create_directories(root.Outside() + "/elsewhere");
         ASSERT_TRUE(testsupport::WriteFileText(root.Outside() + "/elsewhere/state", "0\n"));
         fs::remove_all(root.Host("/device"));
         fs::create_directory_symlink(root.Outside() + "/elsewhere", root.Host("/device"));
       },
       Outcome::kRefused, "a symbolic link on its path", ""},
      {"folder", [](const TempDeviceRoot&, const std::string& p) { fs::create_directories(p); }, Outcome::kRefused,
       "not a regular file (a folder)", ""},
      {"socket",
       [](const TempDeviceRoot&, const std::string& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
         ::close(fd);
       },
       Outcome::kRefused, "cannot be opened", ""},
      {"one byte past the bound",
       [&](const TempDeviceRoot&, const std::string& p) { Replace(p, Plain(atBound + "x")); }, Outcome::kRefused,
       "larger than 4096 bytes", ""},
      {"huge sparse file",
       [](const TempDeviceRoot&, const std::string& p) {
         Replace(p, [](const std::string& at) {
           ASSERT_TRUE(testsupport::WriteFileText(at, "0\n"));
           ASSERT_EQ(::truncate(at.c_str(), off_t{4} << 30), 0);
         });
       },
       Outcome::kRefused, "larger than 4096 bytes", ""},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(c.legend);
    const TempDeviceRoot root;
    const LogCapture log;
    const std::string path = root.Host("/device/state");
    fs::create_directories(root.Host("/device"));
    if (c.make) c.make(root, path);
    if (::testing::Test::HasFatalFailure()) return;
    platform::DeviceFileRead read;
    ASSERT_TRUE(ReturnsAtOnce([&] { read = platform::ReadDeviceFile("device/state"); }, path));
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(read.text, c.text);
    EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
    const std::vector<std::string> lines = log.Take();
    if (c.outcome == Outcome::kRefused) {
      EXPECT_EQ(lines, std::vector<std::string>{"Device file device/state: " + read.reason + ", not read"});
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // The same through the host path; and a host path outside the root is no device file.
    platform::DeviceFileRead host;
    ASSERT_TRUE(ReturnsAtOnce([&] { host = platform::ReadDeviceHostFile(path); }, path));
    EXPECT_EQ(host.outcome, c.outcome);
  }
}

TEST(DeviceFileTest, AHostPathOutsideTheRootAndABoundOfTheCallersOwn) {
  const TempDeviceRoot root;
  const LogCapture log;
  ASSERT_TRUE(testsupport::WriteFileText(root.Outside() + "/state", "1\n"));
  EXPECT_EQ(platform::ReadDeviceHostFile(root.Outside() + "/state").outcome, Outcome::kRefused);
  root.Put("/run/list", std::string(10000, 'y'));
  EXPECT_EQ(platform::ReadDeviceFile("/run/list").outcome, Outcome::kRefused);
  const platform::DeviceFileRead read = platform::ReadDeviceFile("/run/list", 10000);
  EXPECT_EQ(read.outcome, Outcome::kRead);
  EXPECT_EQ(read.text.size(), 10000u);
  EXPECT_EQ(log.Take().size(), 2u);
}

// A file read again and again (a watcher, a poll) that stays refused is one
// line; the line comes again once the file was read, or found missing,
// between, or when the refusal's reason changes.
TEST(DeviceFileTest, ARefusalIsLoggedOnceUntilTheFileIsReadAgain) {
  const TempDeviceRoot root;
  const LogCapture log;
  const std::string path = root.Host("/device/state");
  // Each read on a thread of its own: a reader that blocks on the FIFO fails
  // the test rather than hold it.
  const auto readFile = [&root](const std::string& file) {
    platform::DeviceFileRead got;
    EXPECT_TRUE(ReturnsAtOnce([&] { got = platform::ReadDeviceFile(file); }, root.Host("/" + file)))
        << file << " was not read at once";
    return got.outcome;
  };
  const auto read = [&readFile] { return readFile("device/state"); };
  Replace(path, Fifo());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read(), Outcome::kRefused);
  EXPECT_EQ(log.Take().size(), 1u);
  Replace(path, Link("/dev/zero"));
  EXPECT_EQ(read(), Outcome::kRefused);
  EXPECT_EQ(read(), Outcome::kRefused);
  EXPECT_EQ(log.Take().size(), 1u) << "another reason is another line";
  Replace(path, Plain("1\n"));
  EXPECT_EQ(read(), Outcome::kRead);
  Replace(path, Link("/dev/zero"));
  EXPECT_EQ(read(), Outcome::kRefused);
  EXPECT_EQ(log.Take().size(), 1u) << "refused again after a good reading";
  fs::remove(path);
  EXPECT_EQ(read(), Outcome::kMissing);
  Replace(path, Link("/dev/zero"));
  EXPECT_EQ(read(), Outcome::kRefused);
  EXPECT_EQ(log.Take().size(), 1u) << "refused again after a missing file";
  // Other files are logged on their own.
  Replace(root.Host("/device/other"), Fifo());
  EXPECT_EQ(readFile("device/other"), Outcome::kRefused);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Device file device/other: not a regular file (a FIFO), not read"});
}

// Every stand-in that reads a device file, with its file first plain (its
// state), then a FIFO, then a link out of the root in its place: each call
// comes back at once, with the state the plain file gave (where the stand-in
// keeps one) or its documented answer for an unreadable file.
struct Reader {
  const char* file;   // below the root
  const char* plain;  // the plain file's content
  std::function<std::string()> call;  // what the stand-in answers, as text
  std::string good;   // with the plain file
  std::string hostile;  // with the FIFO and with the link
};

TEST(DeviceFileTest, EveryDeviceReadAnswersAtOnceWhateverStandsAtItsFile) {
  const auto text = [](auto value) { return std::to_string(value); };
  const std::vector<Reader> readers = {
      {"device/ethernet-link", "0\n", [&] { return text(platform::ReadEthernetLinkState()); }, "0", "0"},
      {"device/time-zone", "60\n", [&] { return text(platform::LoadDeviceTimeZone()); }, "1", "0"},
      {"device/ac-power", "0\n",
       [&] {
         platform::PowerStatus status;
         return platform::GetSystemPowerStatus(&status) ? text(status.acLineStatus) : std::string("unknown");
       },
       "0", "unknown"},
      {"device/battery-mv", "6500\n",
       [&] {
         platform::PowerStatus status;
         return platform::GetSystemPowerStatus(&status) ? text(status.batteryVoltageMv) : std::string("unknown");
       },
       "6500", "unknown"},
      {"device/battery-percent", "40\n",
       [&] {
         platform::PowerStatus status;
         return platform::GetSystemPowerStatus(&status) ? text(status.batteryLifePercent) : std::string("unknown");
       },
       "40", "unknown"},
      {"device/board-power", "1\n", [&] { return text(platform::PowerSwitchState(platform::kIoctlGnssPower)); }, "1",
       "-1"},
      {"device/radio-power", "1\n", [&] { return text(platform::PowerSwitchState(platform::kIoctlRadioPower)); }, "1",
       "-1"},
      {"device/board-h-power", "0\n", [&] { return text(platform::HeadingBoardPowerState()); }, "0", "-1"},
      {"device/serial-number", "123456789012\n",
       [&] {
         char serial[platform::kSerialNumberSize] = {};
         const bool read = platform::KernelIoControl(platform::kIoctlGetSerialNumber, nullptr, 0, serial,
                                                     sizeof serial, nullptr);
         return read ? std::string(serial) : std::string("failed");
       },
       "123456789012", "failed"},
      {"device/factory-block", "ABC",
       [&] {
         uint8_t block[platform::kFactoryBlockSize] = {};
         const bool read = platform::KernelIoControl(platform::kIoctlReadFactoryBlock, nullptr, 0, block,
                                                     sizeof block, nullptr);
         return read ? std::string(reinterpret_cast<const char*>(block), 3) : std::string("failed");
       },
       "ABC", "failed"},
      {"device/model", "2\n", [&] { return text(platform::DeviceModelCode()); }, "2", "3"},
      {"device/variant", "Tovrine100\n", [&] { return platform::DeviceVariantName(); }, "Tovrine100", "Tessera200"},
      {"device/ui-language", "1040\n", [&] { return text(platform::UserUiLanguage()); }, "1040", "1033"},
      {"run/shell", "tray 5003 137\n",
       [&] {
         std::string all;
         for (const std::string& line : platform::ShellShownItems()) all += line + ";";
         return all;
       },
       "tray 5003 137;", ""},
      {"registry/registry.txt", "OstrelRegistry 1\nend\n",
       [&] { return platform::RegistryLoadProblem().empty() ? std::string("sound") : std::string("problem"); },
       "sound", "problem"},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.file);
    const TempDeviceRoot root;
    const LogCapture log;
    const std::string path = root.Host(std::string("/") + r.file);
    platform::SetTimeZoneOffsetMinutes(0);
    Replace(path, Plain(r.plain));
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(r.call(), r.good);
    std::string answer;
    Replace(path, Fifo());
    ASSERT_TRUE(ReturnsAtOnce([&] { answer = r.call(); }, path));
    EXPECT_EQ(answer, r.hostile) << "with a FIFO";
    ASSERT_TRUE(testsupport::WriteFileText(root.Outside() + "/outside", r.plain));
    Replace(path, Link(root.Outside() + "/outside"));
    EXPECT_EQ(r.call(), r.hostile) << "with a link out of the root";
    EXPECT_FALSE(log.Take().empty());
  }
  platform::SetTimeZoneOffsetMinutes(0);
}

// A modem's lines file beside its device (dev/MODEM.lines): a FIFO or a link
// in its place keeps the lines last read.
TEST(DeviceFileTest, AModemsLinesFileKeepsItsLastLinesOverAHostileFile) {
  const TempDeviceRoot root;
  const LogCapture log;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  fs::create_directories(root.Host("/dev"));
  ASSERT_EQ(::symlink(::ptsname(master), root.Host("/dev/MODEM").c_str()), 0);
  const std::string lines = root.Host("/dev/MODEM.lines");
  Replace(lines, Plain("DCD=1 DSR=1\n"));
  {
    std::unique_ptr<platform::SerialPort> port = platform::SerialPort::Open("MODEM");
    ASSERT_NE(port, nullptr);
    const uint32_t both = platform::kSerialModemRlsdOn | platform::kSerialModemDsrOn;
    uint32_t status = 0;
    ASSERT_TRUE(port->GetModemStatus(&status));
    EXPECT_EQ(status, both);
    Replace(lines, Fifo());
    ASSERT_TRUE(ReturnsAtOnce([&] { port->GetModemStatus(&status); }, lines));
    EXPECT_EQ(status, both);
    ASSERT_TRUE(testsupport::WriteFileText(root.Outside() + "/outside", "DCD=0 DSR=0\n"));
    Replace(lines, Link(root.Outside() + "/outside"));
    ASSERT_TRUE(port->GetModemStatus(&status));
    EXPECT_EQ(status, both);
    Replace(lines, Plain("DCD=0 DSR=1\n"));
    ASSERT_TRUE(port->GetModemStatus(&status));
    EXPECT_EQ(status, platform::kSerialModemDsrOn);
  }
  ::close(master);
  EXPECT_EQ(log.Take().size(), 2u);
}

}  // namespace

// The files below the root that the platform writes (a power switch, the
// time zone, the factory block, the registry) resolve from the root's handle
// with no link followed: a link at the file's folder (device/, registry/), at
// its name or at its temporary name is refused and reported once, the write
// fails, and neither the link, its target nor the file changes.
namespace {

std::mutex g_refusedLock;
std::vector<std::string> g_refused;

}  // namespace

TEST(DeviceFileTest, AWriteBelowTheRootNeverFollowsALinkAtItsFolderItsNameOrItsTemporaryName) {
  struct Writer {
    const char* folder;
    const char* file;
    const char* temporary;
    std::function<bool()> write;
    bool readsFirst = false;  // a link at the name is met by the reader, which says so in its own line
  };
  const std::vector<Writer> writers = {
      {"device", "board-power", "board-power.new",
       [] { return platform::PowerIoControl(platform::kIoctlGnssPower, 0); }},
      {"device", "time-zone", "time-zone.new", [] { return platform::SaveDeviceTimeZone(120); }},
      {"device", "factory-block", "factory-block.new",
       [] {
         const uint8_t block[4] = {'N', 'E', 'W', '!'};
         return platform::KernelIoControl(platform::kIoctlWriteFactoryBlock, block, sizeof block, nullptr, 0, nullptr);
       },
       true},
      {"registry", "registry.txt", "registry.txt.tmp",
       [] {
         platform::RegistryKey key;
         return key.Create(platform::RegistryRoot::kLocalMachine, "Software\\TQ5") == 0 &&
                key.SetDword("Written", 1) == 0;
       }},
  };
  platform::SetLinkRefusedSink([](const char* path) {
    std::lock_guard<std::mutex> guard(g_refusedLock);
    g_refused.emplace_back(path);
  });
  for (const Writer& w : writers) {
    for (const char* where : {"folder", "name", "temporary"}) {
      SCOPED_TRACE(std::string(w.folder) + "/" + w.file + ", a link at the " + where);
      const TempDeviceRoot root;
      // The files as they stand before the write (the device files made).
      platform::DeviceModelCode();
      const std::string folder = root.Host(std::string("/") + w.folder);
      const std::string path = folder + "/" + w.file;
      Replace(path, Plain("1\n"));
      // The victims inside the root, the links relative: only the resolution
      // with no link, not the root's bound, keeps the writes off them.
      const std::string victims = root.Host("/Storage Disk/victims");
      fs::create_directories(victims);
      ASSERT_TRUE(testsupport::WriteFileText(victims + "/" + w.file, "the victim\n"));
      std::string linked;
      if (std::string(where) == "folder") {
        fs::remove_all(folder);
        Replace(folder, Link("Storage Disk/victims"));
        linked = folder;
      } else {
        linked = std::string(where) == "name" ? path : folder + "/" + w.temporary;
        fs::remove(linked);
        Replace(linked, Link(std::string("../Storage Disk/victims/") + w.file));
      }
      {
        std::lock_guard<std::mutex> guard(g_refusedLock);
        g_refused.clear();
      }
      EXPECT_FALSE(w.write());
      EXPECT_EQ(testsupport::ReadFileText(victims + "/" + w.file), "the victim\n");
      EXPECT_EQ(std::distance(fs::directory_iterator(victims), fs::directory_iterator()), 1) << "a file made there";
      EXPECT_TRUE(fs::is_symlink(linked));
      if (std::string(where) == "temporary") {
        EXPECT_EQ(testsupport::ReadFileText(path), "1\n");
      }
      const bool reader = w.readsFirst && std::string(where) == "name";
      std::lock_guard<std::mutex> guard(g_refusedLock);
      EXPECT_EQ(g_refused, reader ? std::vector<std::string>{}
                                  : std::vector<std::string>{"/" + linked.substr(root.Host("/").size())});
    }
  }
  platform::SetLinkRefusedSink(nullptr);
  platform::SetTimeZoneOffsetMinutes(0);
}
