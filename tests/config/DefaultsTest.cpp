/*
 * Checks the values a store holds right after NewDefaultConfig, for device identities set through
 * SetIdentity before each store is built. Each test calls Load, then reads items by group,
 * instance, item and element through Get or Text and compares them with fixed expectations. These
 * cover fixed table values, values that differ by instance and by element, values that depend on
 * the identity's model and serial, and the change counters a defaults run leaves behind.
 */
#include "config/Defaults.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ConfigTestSupport.h"
#include "config/ParamTable.h"

namespace {

using configtest::ConfigTest;
using configtest::Identity;

class DefaultsTest : public ConfigTest {
 protected:
  // The identity must be set before the store is built, because the defaults are written during
  // NewDefaultConfig. The reset releases any store an earlier Load made, so one test may load
  // several identities in turn.
  void Load(const Identity& identity) {
    configtest::SetIdentity(identity);
    m_config.reset(configtest::NewDefaultConfig());
  }
  // The store is released before the base fixture's own teardown runs.
  void TearDown() override {
    m_config.reset();
    ConfigTest::TearDown();
  }
  // The read status is ignored here; callers look only at the payload.
  CGNSSValue Get(uint32_t group, uint32_t instance, uint32_t item, uint32_t element = 0) {
    CGNSSValue v;
    m_config->GetValue(&v, group, instance, item, element);
    return v;
  }
  // A non-text item reads back as the empty text, so a wrong address that lands on a non-text item
  // shows up as a mismatch with a non-empty expectation.
  std::string Text(uint32_t group, uint32_t instance, uint32_t item, uint32_t element = 0) {
    return Get(group, instance, item, element).AsString();
  }
  std::unique_ptr<CGNSSConfig> m_config;
};

TEST_F(DefaultsTest, FixedTable) {
  Load(Identity{});
  // Bypassing the range check: fall_back_port 0 although its range starts at 100.
  EXPECT_EQ(Get(97, 0, 250).value.u, 0u);
  // With the range check on, writing the same 0 back fails, which shows the stored 0 never went
  // through that check.
  EXPECT_EQ(m_config->SetValue(97, 0, 250, 0, CGNSSValue::UInt(0), true), CGNSSStatusFailed);
  // Not written: the zero of the reset.
  EXPECT_EQ(Get(10, 0, 32).value.i, 0);
  EXPECT_EQ(Get(10, 0, 33).value.u, 0u);
  // Item 31 holds 1998 while its neighbours 32 and 33 stay at the reset's zero.
  EXPECT_EQ(Get(10, 0, 31).value.u, 1998u);
  // By instance.
  const std::string ports = "ABCDEFGHIJT";
  const uint8_t bauds[] = {6, 6, 9, 7, 9, 9, 9, 9, 0, 9, 0};
  const char* states[] = {"ON", "ON", "OFF", "OFF", "ON", "ON", "ON", "OFF", "OFF", "OFF", "OFF"};
  // Group 6 has eleven instances, 0 to 10, and instance k expects the k-th letter of ports, e.g.
  // instance 10 expects 'T' and baud code 0.
  for (uint32_t k = 0; k < 11; ++k) {
    EXPECT_EQ(Get(6, k, 11).value.c, ports[k]);
    EXPECT_EQ(Get(6, k, 18).value.u, bauds[k]);
    EXPECT_EQ(Text(6, k, 25), states[k]);
  }
  EXPECT_EQ(Text(1, 1, 8), "QRV802111");
  EXPECT_EQ(Get(1, 0, 10).value.i, -1);
  EXPECT_EQ(Get(1, 2, 10).value.i, 0);  // the model layer
  // Reals, integral and not.
  EXPECT_DOUBLE_EQ(Get(0, 0, 4).value.f, -0.04);
  EXPECT_DOUBLE_EQ(Get(102, 0, 282).value.f, 6752.3142451793);
  EXPECT_DOUBLE_EQ(Get(7, 32, 13, 22).value.f, 1.0);
  // Every element of a multi-element item.
  EXPECT_EQ(Text(7, 32, 12, 22), "OFF");
  EXPECT_EQ(Get(39, 3, 123, 48).value.u, 0u);
  EXPECT_DOUBLE_EQ(Get(40, 3, 106, 4).value.f, 2.0);
  // Secrets are defaults that can be changed, with the table's values.
  EXPECT_EQ(Text(52, 0, 79), "iekdzpc");
  EXPECT_EQ(Text(52, 0, 80), "quillmor");
  EXPECT_EQ(Text(62, 0, 172), "40718");
  EXPECT_EQ(Text(83, 0, 172), "tandrove");
  // The write is accepted with the check on, so these items take new values like any other item.
  EXPECT_EQ(m_config->SetValue(52, 0, 80, 0, CGNSSValue::String("other"), true), CGNSSStatusOk);
  // Deployment texts.
  EXPECT_EQ(Text(60, 0, 144), kUpgradeServerHost);
  EXPECT_EQ(Text(98, 0, 256), kDynDnsAccount);
}

TEST_F(DefaultsTest, PortSlotsAndNetwork) {
  Load(Identity{});
  EXPECT_EQ(Get(7, 0, 11, 8).value.c, 'O');
  EXPECT_EQ(Get(7, 5, 11, 13).value.c, 'R');
  EXPECT_EQ(Get(26, 0, 11, 12).value.c, '1');
  EXPECT_EQ(Get(4, 10, 11, 19).value.c, '9');
  // Both instances of group 8 expect the same three slot characters.
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(Get(8, k, 11, 8).value.c, 'A');   // its own range lacks "O"
    EXPECT_EQ(Get(8, k, 11, 9).value.c, 'P');   // the NMEA table's slot 9
    EXPECT_EQ(Get(8, k, 11, 22).value.c, '9');
  }
  const uint8_t address[] = {192, 168, 0, 1};
  const uint8_t mask[] = {255, 255, 255, 0};
  // Each of the four elements holds one byte, e.g. item 136 gives 192 at element 0 and 1 at
  // element 3.
  for (uint32_t e = 0; e < 4; ++e) {
    EXPECT_EQ(Get(51, 0, 136, e).value.u, address[e]);
    EXPECT_EQ(Get(51, 0, 137, e).value.u, mask[e]);
    EXPECT_EQ(Get(51, 0, 138, e).value.u, 255u);
    EXPECT_EQ(Get(51, 0, 140, e).value.u, 255u);
    EXPECT_EQ(Get(51, 0, 141, e).value.u, 255u);
  }
  EXPECT_EQ(Text(51, 0, 139), "");
  EXPECT_EQ(Get(34, 2, 95).value.c, 'Q');
  EXPECT_EQ(Get(61, 8, 27).value.u, 1009u);
  // RTCM messages and rates of the base slots.
  EXPECT_EQ(Get(28, 12, 67).value.u, 24u);
  EXPECT_EQ(Get(28, 13, 67).value.u, 58u);
  EXPECT_EQ(Get(28, 42, 67).value.u, 94u);
  EXPECT_EQ(Get(28, 29, 68).value.u, 310u);
  EXPECT_EQ(Get(28, 18, 68).value.u, 130u);
  // Instance 0 of group 28 has rate 0, unlike the other slots checked.
  EXPECT_EQ(Get(28, 0, 68).value.u, 0u);
  EXPECT_EQ(Get(29, 1, 68).value.u, 300u);
  EXPECT_EQ(Text(37, 2, 102), "NONE");
  EXPECT_EQ(Text(79, 1, 205, 2), "*0100XY");
  EXPECT_EQ(Get(79, 0, 206, 1).value.u, 5u);
  EXPECT_EQ(Get(79, 1, 27, 2).value.c, 'F');
}

// One row per identity, with the texts and slot numbers its defaults should produce. klpLastSlot
// is the last slot of group 3 item 12 that is expected ON, and radioDiff is the expected state of
// element 12 of 26/1/12.
struct ModelCase {
  const char* legend;
  Identity identity;
  const char* signalType;
  const char* secondSignal;
  const char* glonass;
  const char* name;
  const char* site;
  uint32_t klpLastSlot;
  bool radioDiff;
};

TEST_F(DefaultsTest, ModelDependentValues) {
  const ModelCase cases[] = {
      {"handheld, board 0200", {3, "020021150001", 0xF0, false}, "DSL", "2LW", "OFF", "Tessera200", "0001", 8, false},
      {"handheld, other board", {3, "020621150042", 0xF0, false}, "DSE", "2LW", "ON", "Tessera200", "0042", 8, false},
      {"Tessera500", {1, "02001", 0xF0, false}, "DSL", "2W", "ON", "Tessera500", "____", 10, false},
      {"Tessera800", {1, "020021150001", 0xE0, false}, "DSL", "2LW", "ON", "Tessera800", "____", 10, false},
      {"Vardine500 with a short serial", {2, "0200211", 0x10, false}, "DSL", "2W", "ON", "Vardine500", "11", 10, true},
      {"Vardine800", {2, "020021150001", 0x20, false}, "DSL", "2LW", "ON", "Vardine800", "____", 10, true},
  };
  for (const ModelCase& c : cases) {
    // Labels any failure in this pass with the case's legend.
    SCOPED_TRACE(c.legend);
    // Each pass builds a fresh store for its own identity.
    Load(c.identity);
    EXPECT_EQ(Text(107, 0, 301), c.signalType);
    EXPECT_EQ(Text(111, 0, 303), c.secondSignal);
    EXPECT_EQ(Text(21, 0, 59), c.glonass);
    EXPECT_EQ(Text(92, 0, 8), c.name);
    EXPECT_EQ(Text(42, 0, 127), c.site);
    for (uint32_t k : {3u, 4u, 7u}) {
      for (uint32_t slot : {7u, 9u, c.klpLastSlot}) EXPECT_EQ(Text(3, k, 12, slot), "ON") << k << "/" << slot;
      // The slot expected OFF is whichever of 8 and 10 klpLastSlot is not: 8 + 10 - 8 gives 10,
      // and 8 + 10 - 10 gives 8.
      EXPECT_EQ(Text(3, k, 12, 8 + 10 - c.klpLastSlot), "OFF");
    }
    EXPECT_DOUBLE_EQ(Get(3, 4, 13, 9).value.f, 0.0);
    EXPECT_DOUBLE_EQ(Get(3, 3, 13, 9).value.f, 1.0);
    EXPECT_EQ(Text(26, 1, 12, 0), "ON");
    EXPECT_EQ(Text(26, 1, 12, 12), c.radioDiff ? "ON" : "OFF");
    // Model 2 rows expect their own name in 97/0/162 and in the update path; every other row
    // expects the fixed text shown.
    const bool vardine = c.identity.model == 2;
    EXPECT_EQ(Text(97, 0, 162), vardine ? c.name : "Vardine500");
    const std::string path = std::string("/Duvu Rirura/") + (vardine ? c.name : "Vardine500") + "/Firmware/AutoUpdate/";
    EXPECT_EQ(Text(60, 0, 145), path);
    // Item 222 only has to be non-empty; its value is not pinned.
    EXPECT_NE(Text(84, 0, 222), "");
  }
}

// A defaults run made before the identity has started leaves the counters at zero; once the
// identity has started, a defaults run bumps them.
TEST_F(DefaultsTest, CountersAreClearedBeforeTheStartAndBumpedAfterIt) {
  Load(Identity{});
  EXPECT_EQ(m_config->GetChangeCount(6).count, 0u);
  EXPECT_EQ(m_config->GetChangeCount(113).count, 0u);
  Identity running;
  running.started = true;
  configtest::SetIdentity(running);
  // This write records instance 3 as the last changed one, but the defaults run that follows
  // records instance 0 in its place, as the last check shows.
  m_config->SetValue(6, 3, 18, 0, CGNSSValue::UInt(2), true);
  m_config->SetDefaults();
  EXPECT_GE(m_config->GetChangeCount(113).count, 1u);
  EXPECT_EQ(m_config->GetChangeCount(6).lastInstance, 0u);
}

}  // namespace
