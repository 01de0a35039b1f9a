// gnss-radio-sim's AT-command radios driven over their pseudo-terminal: a
// register write is taken as a write (answered "OK" and read back), never as
// the query its first characters look like, and a line that is neither form
// whole is refused.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/Files.h"
#include "tests/support/Process.h"

namespace {

using testsupport::kWait;
using testsupport::Millis;
using testsupport::UniqueFd;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class RadioSim : public ::testing::Test {
 protected:
  void Start(const std::string& type) {
    ASSERT_TRUE(sim_.Start(OSTREL_RADIO_SIM, {"--root", root_.Path().string(), "--device", "GPS5", "--type", type},
                           root_ / "sim.out"));
    const auto end = Clock::now() + kWait;
    while (!fs::exists(root_ / "dev/GPS5") && Clock::now() < end && !sim_.Exited()) {
      std::this_thread::sleep_for(Millis(5));
    }
    line_ = UniqueFd(::open((root_ / "dev/GPS5").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(line_.Valid()) << sim_.Output();
    termios tio{};
    ASSERT_EQ(::tcgetattr(line_.Get(), &tio), 0);
    ::cfmakeraw(&tio);
    ::tcsetattr(line_.Get(), TCSANOW, &tio);
  }

  // Sends the bytes and returns the next answer line (with its CR LF), or
  // what came until the time-out.
  std::string Exchange(const std::string& bytes) {
    EXPECT_EQ(::write(line_.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const auto end = Clock::now() + kWait;
    while (pending_.find("\r\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
      pollfd p{line_.Get(), POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::exchange(pending_, {});
      char buffer[256];
      const ssize_t n = ::read(line_.Get(), buffer, sizeof buffer);
      if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
    }
    const size_t at = pending_.find("\r\n") + 2;
    std::string got = pending_.substr(0, at);
    pending_.erase(0, at);
    return got;
  }

  testsupport::TempFolder root_{"radio-sim"};
  testsupport::Process sim_;
  UniqueFd line_;
  std::string pending_;
};

struct AtCase {
  const char* type;
  const char* write;      // a register write the radio takes
  const char* query;      // the query of that register
  const char* readBack;   // its answer after the write
  const char* refused;    // a write of a value the register does not take
};

TEST_F(RadioSim, RegisterWritesAreWritesNotQueries) {
  const AtCase cases[] = {
      {"KDL", "ATS201=7", "ATS201?", "S201=7\r\n", "ATS201=x"},
      {"LFE", "ATS200=85", "ATS200?", "S200=85\r\n", "ATS200=7"},
      {"LFA", "ATS201=7", "ATS201?", "S201=7\r\n", "ATS201=-1"},
  };
  for (const AtCase& c : cases) {
    SCOPED_TRACE(c.type);
    Start(c.type);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Exchange("+++"), "OK\r\n");
    EXPECT_EQ(Exchange(std::string(c.write) + "\r"), "OK\r\n");
    EXPECT_EQ(Exchange(std::string(c.query) + "\r"), c.readBack);
    EXPECT_EQ(Exchange(std::string(c.refused) + "\r"), "ERROR\r\n");
    // Neither form taken whole: a query with a tail, a write of two values.
    EXPECT_EQ(Exchange(std::string(c.query) + "1\r"), "ERROR\r\n");
    EXPECT_EQ(Exchange(std::string(c.write) + " 8\r"), "ERROR\r\n");
    EXPECT_EQ(Exchange(std::string(c.query) + "\r"), c.readBack);
    EXPECT_EQ(Exchange("AT&W\r"), "OK\r\n");
    EXPECT_EQ(sim_.Stop(), 0) << sim_.Output();
    line_ = UniqueFd();
    pending_.clear();
  }
}

}  // namespace
