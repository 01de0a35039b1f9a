// Packet data on port E against RTKLIB's str2str as the NTRIP caster, both
// programs in a private network namespace (unshare -rn) that has nothing but
// its loopback device: port E's NTRIP client reaches the caster beside it
// over the host's sockets once the modem has attached, logs in and takes the
// mount point's data into port E. The caster's password goes nowhere under
// the root but the configuration files.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/integration/Tq5ModemFixture.h"
#include "tests/integration/harness/Captures.h"
#include "tests/support/Skip.h"

namespace {

using namespace tq5test;

constexpr const char* kCasterPort = "2101";  // free: the namespace is the test's own

class Tq5ModemPacketTest : public Tq5ModemFixture {
 protected:
  void SetUp() override {
    str2str_ = harness::FindProgram("str2str").value_or("");
    if (str2str_.empty()) OSTREL_SKIP_UNLESS_CI() << "str2str (Debian package rtklib) is not installed";
    // ip lives in /usr/sbin, which an ordinary user's PATH may lack.
    ip_ = harness::FindProgram("ip").value_or(fs::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/sbin/ip");
    testsupport::Process probe;
    ASSERT_TRUE(probe.Start("/usr/bin/unshare", {"-rn", "--", ip_, "link", "set", "lo", "up"}));
    const auto status = probe.WaitExit(harness::Millis{10000});
    if (!status.has_value() || testsupport::ExitCode(*status) != 0) {
      OSTREL_SKIP_UNLESS_CI() << "no private network namespace here (unshare -rn, user namespaces not allowed?): "
                      "the packet-data test needs one";
    }
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "---- str2str\n" << harness::ReadFileText(logs_ / "str2str.log");
    Tq5ModemFixture::TearDown();
  }

  // tq5 in a new network namespace with its loopback device up, and str2str
  // beside it as the caster of mount point MP1 (login user, password s3cr3t)
  // on 127.0.0.1, fed the capture again every 2 s. str2str is tq5's child
  // and is killed when tq5 ends (its parent-death signal); the feeding loop
  // ends with it. The paths go to the shell as arguments, never inside its
  // script.
  void StartTq5InPrivateNetwork() {
    if (!portA_.Channel().IsOpen()) {
      ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
    }
    std::vector<std::string> args = {
        "-rn", "--", "/bin/sh", "-c",
        "\"$5\" link set lo up || exit 97\n"
        "(while cat \"$1\"; do sleep 2; done) | "
        "setpriv --pdeathsig KILL \"$2\" -out \"ntripc://user:s3cr3t@:$3/MP1\" 2>\"$4\" &\n"
        "shift 5\n"
        "exec \"$@\"",
        "sh", std::string(OSTREL_TESTDATA) + "/rtcm3/legacy-gps-glo.rtcm3", str2str_, kCasterPort,
        (logs_ / "str2str.log").string(), ip_, OSTREL_TQ5};
    for (const std::string& arg : Tq5Args()) args.push_back(arg);
    ASSERT_TRUE(tq5_.Start("/usr/bin/unshare", args, root_ / "run/tq5.out"));
  }

  std::string str2str_;
  std::string ip_;
  harness::TempRoot logs_{"str2str"};  // outside the root
};

TEST_F(Tq5ModemPacketTest, NtripClientOnPortEReachesStr2strInAPrivateNetwork) {
  StartSimulators();
  StartTq5InPrivateNetwork();
  WaitForPortE();
  SetUpAndRegister(",PTC,1");
  EXPECT_EQ(Set(std::string("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT,") + kCasterPort + ",LGN,user,PWD,s3cr3t,TYP,0"),
            kAck);
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,MP1,E"), kAck);
  EXPECT_EQ(WaitFor("$PQRVR,NTR,"), "$PQRVR,NTR,OK*1B");
  EXPECT_TRUE(LogHas("Port E: NTRIP client connected (MountPoint:MP1)"));
  EXPECT_TRUE(modem_.TranscriptHas("rx AT+CGATT=1"));

  // The mount point's frames reach the board through port E.
  const std::string capture = harness::Capture("rtcm3/legacy-gps-glo.rtcm3");
  const fs::path corrections = root_ / "run/board-sim.corrections";
  EXPECT_TRUE(harness::WaitForFile(corrections, [](const std::string& text) { return text.size() >= 10000; }));
  const std::string got = harness::ReadFileText(corrections);
  EXPECT_NE(capture.find(got.substr(0, 2000)), std::string::npos) << "the first bytes are not the capture's";

  // The packet data's printed lines are its own, none of them the Ethernet
  // link's; a disconnect prints its line.
  const fs::path printed = root_ / "run/tq5.out";
  EXPECT_NE(harness::ReadFileText(printed).find(std::string("GSM PSD : OpenSocketByIP NTRIP 127.0.0.1/") +
                                                kCasterPort + "  Mode:TCP\n"),
            std::string::npos);
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,OFF,E"), kAck);
  EXPECT_TRUE(harness::WaitForFile(printed, [](const std::string& text) {
    return text.find("GSM PSD: DISCONNECT\n") != std::string::npos;
  })) << harness::ReadFileText(printed);
  EXPECT_EQ(harness::ReadFileText(printed).find("ETH : "), std::string::npos);

  // The password is in the configuration files only.
  for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
    if (!entry.is_regular_file() || entry.path().string().find("Config") != std::string::npos) continue;
    EXPECT_EQ(harness::ReadFileText(entry.path()).find("s3cr3t"), std::string::npos) << entry.path();
  }
}

}  // namespace
