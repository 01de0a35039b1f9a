/*
 * Tests the power settings against a default configuration: the supply check against the
 * external-source threshold, with its event and alarm clearing; the battery level at zero; and the
 * device power mask and switches. Each test gets a fresh configuration and fresh power objects
 * from the fixture, which TearDown frees in reverse order.
 */
#include "app/PowerSettings.h"

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "ProbeTask.h"
#include "app/AlarmManager.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "gnss/BoardControl.h"
#include "platform/Power.h"
#include "tests/config/DefaultConfig.h"

namespace {

class PowerSettingsTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The fixture owns this global configuration, and TearDown deletes it and resets it to null,
    // so no test sees another's settings.
    gl_Config = configtest::NewDefaultConfig();
    ASSERT_NE(gl_Config, nullptr);
    CreatePowerObjects();
  }
  void TearDown() override {
    DeletePowerObjects();
    delete gl_Config;
    gl_Config = nullptr;
    AppTest::TearDown();
  }
};

// On external power the supply voltage is the layer's 10.0 V; the check
// compares it with the external threshold: "at most" signals the low-voltage
// event, anything above clears alarm 70, else alarm 71.
TEST_F(PowerSettingsTest, PowerCheckComparesTheSupplyWithTheThreshold) {
  // The probe takes task id 28, so events sent to that task land in it and are recorded as bits.
  ProbeTask sysstop(28);
  ASSERT_EQ(sysstop.Start(), CGNSSStatusOk);
  gl_PowerSettings->Layer().SetSource(kPowerExternal);

  cfg::Set(cfg::DC_source_level::min_extsource_level, 10.5);
  RunPowerCheck();
  EXPECT_FLOAT_EQ(gl_PowerSettings->GetSupplyVoltage(), 10.0f);
  EXPECT_FLOAT_EQ(gl_PowerSettings->GetLowThreshold(), 10.5f);
  cfg::Set(cfg::DC_source_level::min_extsource_level, 10.0);
  RunPowerCheck();
  // Both checks above leave the supply at or under the threshold. The probe ORs in each event it
  // gets, so one event from either check is enough.
  EXPECT_TRUE(sysstop.WaitFor(8, 5000));

  RaiseAlarm(CGNSSAlarmLowBattery, 0);
  RaiseAlarm(CGNSSAlarmLowVoltage, 0);
  cfg::Set(cfg::DC_source_level::min_extsource_level, 9.5);
  RunPowerCheck();
  EXPECT_FALSE(GetAlarmState(CGNSSAlarmLowBattery).IsActive());
  EXPECT_TRUE(GetAlarmState(CGNSSAlarmLowVoltage).IsActive());  // one per check
  // A second check above the threshold clears the alarm that the first one left.
  RunPowerCheck();
  EXPECT_FALSE(GetAlarmState(CGNSSAlarmLowVoltage).IsActive());
}

TEST_F(PowerSettingsTest, BatteryLevelDrainsToZeroAndStaysAboveTheThreshold) {
  gl_PowerSettings->Layer().SetLevel(0.0f);
  // Zero changes only the level. The supply stays at 10.0 V, above the default threshold, so a
  // drained battery raises no low-voltage case here.
  gl_PowerSettings->UpdatePowerState();
  EXPECT_FLOAT_EQ(gl_PowerSettings->Level(), 0.0f);
  EXPECT_FLOAT_EQ(gl_PowerSettings->GetSupplyVoltage(), 10.0f);
  EXPECT_GT(gl_PowerSettings->GetSupplyVoltage(), gl_PowerSettings->GetLowThreshold());
}

TEST_F(PowerSettingsTest, DeviceMaskAndSwitches) {
  EXPECT_EQ(gl_DevicePowerOffMask.load(), kDeviceMaskAllOff);
  EXPECT_EQ(SwitchDeviceOff(kDeviceBit4), CGNSSStatusOk);
  EXPECT_EQ(gl_DevicePowerOffMask.load() & kDeviceBit4, 0u);
  EXPECT_TRUE(IsDevicePowered(kDeviceBit4));

  EXPECT_EQ(SwitchDeviceOn(kDeviceInternalRadio), CGNSSStatusOk);
  EXPECT_TRUE(IsDevicePowered(kDeviceInternalRadio));
  EXPECT_EQ(GetRadioPowerState() & 1u, 1u);
  EXPECT_EQ(SwitchDeviceOff(kDeviceInternalRadio), CGNSSStatusOk);
  EXPECT_FALSE(IsDevicePowered(kDeviceInternalRadio));  // not the Vardine 800

  EXPECT_EQ(SwitchDeviceOn(kDeviceSwitched), CGNSSStatusOk);
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlRadioPower), 1);
  EXPECT_EQ(SwitchDeviceOff(kDeviceSwitched), CGNSSStatusOk);
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlRadioPower), 0);

  // The cycle must hold its claim before PowerCycleGnssBoard, and the assertion ends the test if
  // it does not.
  const CGNSSBoardCycle cycle;
  ASSERT_TRUE(cycle.Claimed());
  EXPECT_EQ(PowerCycleGnssBoard(cycle), CGNSSStatusOk);
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 1);
}

}  // namespace
