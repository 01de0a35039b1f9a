/*
 * Checks the power layer against files under a temporary device root. It covers battery and AC
 * state read with defaults, power switches written as files, and the device time zone saved and
 * read back. TearDown calls ClockReset because the time-zone test changes clock state.
 */
#include "platform/Power.h"

#include <gtest/gtest.h>

#include "platform/DeviceTimeZone.h"
#include "platform/Clock.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

class PowerTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClockReset(); }
  TempDeviceRoot root_;
};

TEST_F(PowerTest, BatteryStateDefaultsAndFiles) {
  platform::PowerStatus status;
  // Set to 7 first, so the expected 1 can only come from the call, which with no files reports AC
  // on, 100 percent and 8400 mV.
  status.acLineStatus = 7;
  ASSERT_TRUE(platform::GetSystemPowerStatus(&status));
  EXPECT_EQ(status.acLineStatus, 1);
  EXPECT_EQ(status.batteryLifePercent, 100);
  EXPECT_EQ(status.batteryVoltageMv, 8400u);

  root_.Put("/device/ac-power", "0\n");
  root_.Put("/device/battery-mv", "6500");
  ASSERT_TRUE(platform::GetSystemPowerStatus(&status));
  EXPECT_EQ(status.acLineStatus, 0);
  EXPECT_EQ(status.batteryVoltageMv, 6500u);

  // An empty, non-numeric, out-of-range or two-field AC file each makes the call fail.
  for (const char* bad : {"", "abc", "2", "1 2"}) {
    root_.Put("/device/ac-power", bad);
    EXPECT_FALSE(platform::GetSystemPowerStatus(&status)) << '"' << bad << '"';
  }
}

TEST_F(PowerTest, SwitchesWriteTheirFiles) {
  // The switch reads -1 before anything is written. Writing 5 to radio power reads back as 1, and
  // the unknown code 0x1234 is refused.
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), -1);
  ASSERT_TRUE(platform::PowerIoControl(platform::kIoctlGnssPower, 1));
  EXPECT_EQ(root_.Get("/device/board-power"), "1\n");
  ASSERT_TRUE(platform::PowerIoControl(platform::kIoctlGnssPower, 0));
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 0);
  ASSERT_TRUE(platform::PowerIoControl(platform::kIoctlRadioPower, 5));
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlRadioPower), 1);
  EXPECT_FALSE(platform::PowerIoControl(0x1234, 1));
}

TEST_F(PowerTest, DeviceTimeZoneSurvivesARestart) {
  // Nothing is saved at first. Zeroing the live offset stands in for a restart before the load,
  // and a 99999 in the file fails and keeps -330.
  EXPECT_FALSE(platform::LoadDeviceTimeZone());
  ASSERT_TRUE(platform::SaveDeviceTimeZone(-330));
  platform::SetTimeZoneOffsetMinutes(0);  // a new start of the service
  ASSERT_TRUE(platform::LoadDeviceTimeZone());
  EXPECT_EQ(platform::TimeZoneOffsetMinutes(), -330);
  root_.Put("/device/time-zone", "99999");
  EXPECT_FALSE(platform::LoadDeviceTimeZone());
  EXPECT_EQ(platform::TimeZoneOffsetMinutes(), -330);
}

}  // namespace
