// Port C of a running tq5: the Bluetooth serial device named by the stored
// configuration, a pseudo-terminal here. The configuration and the
// registry's list of Bluetooth serial ports are written into the fresh root
// before tq5 starts, through the configuration store and the registry of
// this process, exactly as tq5 itself would keep them.
#include <signal.h>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "config/ConfigKeys.h"
#include "platform/Registry.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/NmeaReader.h"
#include "tests/integration/harness/StoredConfiguration.h"

namespace {

using namespace harness;

constexpr const char* kBluetoothDevice = "COM9";
constexpr std::string_view kNotBluetooth = "COM9: is not Bluetooth port";

// Stores port C's device name and power "ON" in the saved configuration, and
// lists the device among the Bluetooth serial ports when `listed`.
::testing::AssertionResult PrepareBluetoothRoot(const fs::path& root, bool listed) {
  const ::testing::AssertionResult stored = StoreConfiguration(root, [] {
    return cfg::Set(cfg::BTH::port, kBluetoothDevice) == CGNSSStatusOk &&
           cfg::Set(cfg::config_port::state, "ON", 2) == CGNSSStatusOk;
  });
  if (!stored) return stored;
  const DeviceRootScope scope(root);
  if (!scope.Ok()) return ::testing::AssertionFailure() << "device root";
  platform::RegistryKey port;
  const std::string key = std::string("Software\\Microsoft\\Bluetooth\\Serial\\Ports\\") + (listed ? "a1" : "b2");
  if (port.Create(platform::RegistryRoot::kLocalMachine, key) != 0 ||
      port.SetString("Port", listed ? kBluetoothDevice : "COM7") != 0 || port.Flush() != 0) {
    return ::testing::AssertionFailure() << "registry";
  }
  return ::testing::AssertionSuccess();
}

class Tq5BluetoothTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- tq5 output\n" << tq5_.Output() << "---- port C lines\n" << portC_.Channel().Seen()
                << "---- log\n" << ReadDailyLog(root_.Path());
    }
  }


  std::string AskOnC(std::string_view line) { return AskWhenUp(portC_.Channel(), line, tq5_, 20); }

  TempRoot root_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
  PseudoTerminal portC_;
};

TEST_P(Tq5BluetoothTest, PortCAnswersCommandsAndChecksTheBluetoothList) {
  const bool listed = GetParam();
  ASSERT_TRUE(PrepareBluetoothRoot(root_.Path(), listed));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  ASSERT_TRUE(portC_.Create(root_ / "dev" / kBluetoothDevice));
  ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string()}, root_ / "run/tq5.out"));

  EXPECT_EQ(AskOnC("$PQRVQ,WARN"), "$PQRVR,WARN,NONE*57");
  // Refused on port C, answered on port C.
  ASSERT_TRUE(portC_.Channel().SendLine("$PQRVQ,XYZ"));
  EXPECT_EQ(portC_.Channel().ReadLine().value_or(""), kNak);

  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ASSERT_TRUE(tq5_.WaitExit(Millis{30000}).has_value());
  const std::string log = ReadDailyLog(root_.Path());
  EXPECT_EQ(log.find("Port C: not available"), std::string::npos);
  EXPECT_EQ(log.find("Port Z: not available"), std::string::npos);
  // A device missing from the list is opened all the same, after one warning.
  size_t warnings = 0;
  for (size_t at = log.find(kNotBluetooth); at != std::string::npos; at = log.find(kNotBluetooth, at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, listed ? 0U : 1U);
}

// A stored PIN reads "########" (plain field characters: the answer keeps
// its checksum for a plain NMEA reader); one switched off (-1) reads "-1", so
// that the query shows that no PIN is set.
TEST_P(Tq5BluetoothTest, APinSwitchedOffReadsAsNoneSet) {
  ASSERT_TRUE(PrepareBluetoothRoot(root_.Path(), GetParam()));
  fs::create_directories(root_ / "device");
  ASSERT_TRUE(WriteFileText(root_ / "device/model", "2\n"));  // the handheld has no PIN
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  ASSERT_TRUE(portC_.Create(root_ / "dev" / kBluetoothDevice));
  ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string()}, root_ / "run/tq5.out"));
  EXPECT_EQ(AskOnC("$PQRVQ,BTH"), WithChecksum("PQRVR,BTH,,,-1"));  // the default: off
  auto ask = [this](std::string_view line) {
    EXPECT_TRUE(portC_.Channel().SendLine(line));
    return portC_.Channel().ReadLine().value_or("<no answer to " + std::string(line) + ">");
  };
  EXPECT_EQ(ask("$PQRVS,BTH,PIN,1234"), kAck);
  const std::string masked = ask("$PQRVQ,BTH");
  EXPECT_EQ(masked, WithChecksum("PQRVR,BTH,,,########"));
  // A reader that ends the data at the first '*' takes it whole.
  EXPECT_EQ(NmeaDataAtFirstStar(masked), std::optional<std::string>("PQRVR,BTH,,,########"));
  EXPECT_EQ(ask("$PQRVS,BTH,PIN,-1"), kAck);
  EXPECT_EQ(ask("$PQRVQ,BTH"), WithChecksum("PQRVR,BTH,,,-1"));
}

// Port C's device is missing when tq5 starts: the install shows no message
// box, and port C waits for its device. A reopen that fails (the port
// switched on by "$PQRVS,PRT,C,9,ON") shows the Bluetooth port's box, once;
// once the device is there, the next switch on opens it.
TEST_P(Tq5BluetoothTest, AMissingDeviceShowsNoBoxAtInstallAndOneForAFailedReopen) {
  constexpr std::string_view kSerialBox = "Ostrel Error: Unable to open port COM9:";
  constexpr std::string_view kBluetoothBox = "Ostrel Error: Unable to open Bluetooth port COM9:";
  ASSERT_TRUE(PrepareBluetoothRoot(root_.Path(), GetParam()));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string()}, root_ / "run/tq5.out"));
  ASSERT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,WARN", tq5_), "$PQRVR,WARN,NONE*57");
  // The board's first query follows the opening of every port.
  ASSERT_TRUE(WaitForFile(root_ / "run/board-sim.transcript",
                          [](const std::string& text) { return text.find("PQRVQ,RID") != std::string::npos; }));

  auto switchOn = [this] {
    EXPECT_TRUE(portA_.Channel().SendLine("$PQRVS,PRT,C,9,ON"));
    EXPECT_EQ(portA_.Channel().ReadLine().value_or("<no answer>"), kAck);
  };
  switchOn();
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& text) {
    return text.find(kBluetoothBox) != std::string::npos;
  })) << "no box for the failed reopen";
  switchOn();
  ASSERT_TRUE(portC_.Create(root_ / "dev" / kBluetoothDevice));
  switchOn();
  EXPECT_EQ(AskOnC("$PQRVQ,WARN"), "$PQRVR,WARN,NONE*57");

  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ASSERT_TRUE(tq5_.WaitExit(Millis{30000}).has_value());
  const std::string log = ReadDailyLog(root_.Path());
  EXPECT_EQ(Occurrences(log, std::string(kSerialBox)), 0U);
  EXPECT_EQ(Occurrences(log, std::string(kBluetoothBox)), 1U);
}

INSTANTIATE_TEST_SUITE_P(Listing, Tq5BluetoothTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Listed" : "NotListed";
                         });

}  // namespace
