// The test NTRIP caster against RTKLIB's str2str, so that it speaks the
// protocol as a real client and a real server do: str2str fetches the mount
// point's data as an NTRIP client, and uploads a capture as an NTRIP server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/caster/CasterSim.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/Skip.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

bool HaveStr2str() { return std::system("command -v str2str >/dev/null 2>&1") == 0; }

std::string Str2str() { return fs::exists("/usr/bin/str2str") ? "/usr/bin/str2str" : "/usr/local/bin/str2str"; }

std::string MsmCapturePath() { return std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3"; }

// Waits until `done` holds: at most a minute, which only a fault reaches (a
// start of str2str on a busy machine included).
template <class F>
[[nodiscard]] bool WaitUntil(F done) {
  return testsupport::WaitUntil(done, std::chrono::seconds(60), std::chrono::milliseconds(20));
}

TEST(CasterInteropTest, Str2strAsClientGetsTheMountPointsBytes) {
  if (!HaveStr2str()) OSTREL_SKIP_UNLESS_CI() << "str2str (Debian package rtklib) is not installed";
  testsupport::TempFolder dir("caster-interop");
  sim::CasterOptions options;
  options.password = "s3cr3t";
  options.dataFile = MsmCapturePath();
  options.paceMs = 5;
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  const fs::path out = dir.Path() / "got.rtcm3";
  testsupport::Process client;
  ASSERT_TRUE(client.Start(Str2str(),
                           {"-in", "ntrip://user:s3cr3t@127.0.0.1:" + std::to_string(caster.Port()) + "/MP1",
                            "-out", "file://" + out.string()},
                           dir.Path() / "str2str.log"));
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(out) && fs::file_size(out) >= 20000; }))
      << testsupport::ReadFileText(out).size() << " bytes came\n---- str2str\n"
      << testsupport::ReadFileText(dir.Path() / "str2str.log");
  client.Stop();
  const std::string data = testsupport::ReadFileText(MsmCapturePath());
  const std::string got = testsupport::ReadFileText(out);
  ASSERT_GE(got.size(), 20000u);
  EXPECT_TRUE(data.compare(0, 20000, got, 0, 20000) == 0);
  ASSERT_FALSE(caster.Requests().empty());
  EXPECT_EQ(caster.Requests()[0].rfind("GET /MP1 HTTP/1.", 0), 0u) << caster.Requests()[0];
}

TEST(CasterInteropTest, Str2strAsServerUploadsWithAMountPointWithoutSlash) {
  if (!HaveStr2str()) OSTREL_SKIP_UNLESS_CI() << "str2str (Debian package rtklib) is not installed";
  testsupport::TempFolder dir("caster-interop");
  sim::CasterOptions options;
  options.password = "pass";
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  // str2str reads the first 120,000 bytes of the capture from its standard
  // input, paced (2000 bytes every 40 ms) once the caster has its login: the
  // feeder waits for a mark the test leaves then. It holds the input open
  // until a second mark says the caster has what str2str passed on, so that
  // str2str never meets the input's end with bytes still on their way. Each
  // mark is waited for two minutes at most (looked for every 50 ms), which
  // only a test that died reaches.
  testsupport::Process server;
  const fs::path loggedIn = dir.Path() / "logged-in";
  const fs::path passedOn = dir.Path() / "passed-on";
  const auto waitFor = [](const fs::path& mark) {
    return "n=0; while [ ! -e '" + mark.string() + "' ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n+1)); done; ";
  };
  const std::string command = waitFor(loggedIn) +
                              "i=0; while [ $i -lt 60 ]; do dd if='" + MsmCapturePath() +
                              "' bs=2000 skip=$i count=1 2>/dev/null; sleep 0.04; i=$((i+1)); done; " +
                              waitFor(passedOn);
  ASSERT_TRUE(server.Start("/bin/sh", {"-c", "(" + command + ") | str2str -out ntrips://:pass@127.0.0.1:" +
                                                std::to_string(caster.Port()) + "/MP1"},
                           dir.Path() / "str2str.log"));
  const std::string data = testsupport::ReadFileText(MsmCapturePath()).substr(0, 120000);
  // The login's answer waits on str2str's side: str2str reads it before it
  // writes what it reads next.
  EXPECT_TRUE(WaitUntil([&] { return caster.SourcesAnswered() >= 1; }))
      << "no login answered\n---- str2str\n" << testsupport::ReadFileText(dir.Path() / "str2str.log");
  EXPECT_TRUE(testsupport::WriteFileText(loggedIn, ""));
  const bool whole = WaitUntil([&] { return caster.Uploaded().size() >= data.size(); });
  EXPECT_TRUE(testsupport::WriteFileText(passedOn, ""));
  server.Stop();
  ASSERT_FALSE(caster.Requests().empty());
  EXPECT_EQ(caster.Requests()[0].rfind("SOURCE pass MP1\r\nSource-Agent: NTRIP RTKLIB/", 0), 0u)
      << caster.Requests()[0];
  // What str2str forwarded arrives unchanged and in order (str2str itself
  // may drop what it read before its login was answered).
  const std::string uploaded = caster.Uploaded();
  ASSERT_TRUE(whole || uploaded.size() >= data.size() / 2)
      << "str2str passed on " << uploaded.size() << " of " << data.size() << " bytes";
  EXPECT_NE(data.find(uploaded), std::string::npos);
}

}  // namespace
