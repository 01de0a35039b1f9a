#include "config/ConfigKeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/Schema.h"
#include "config/WriteBatch.h"
#include "tests/config/DefaultConfig.h"

namespace {

class ConfigKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.reset(configtest::NewDefaultConfig());
    ASSERT_NE(config_, nullptr);
    gl_Config = config_.get();
  }
  void TearDown() override { gl_Config = nullptr; }
  std::unique_ptr<CGNSSConfig> config_;
};

// A key names its schema item: same group, id, type, element count and width.
TEST_F(ConfigKeys, KeysAgreeWithTheSchemaTable) {
  auto item = [](uint32_t group, uint32_t id) -> const CGNSSParamItem* {
    for (uint32_t i = 0; i < ConfigSchema[group].itemCount; ++i)
      if (ConfigSchema[group].items[i].id == id) return &ConfigSchema[group].items[i];
    return nullptr;
  };
  const auto* h = item(cfg::fonction_DYN::h_velocity.group, cfg::fonction_DYN::h_velocity.item);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->name, "h_velocity");
  EXPECT_EQ(h->type, kTypeF64);
  EXPECT_EQ(cfg::fonction_DYN::kGroup.group, 19u);
  EXPECT_STREQ(ConfigSchema[cfg::fonction_DYN::kGroup.group].name, "fonction_DYN");
  const auto* port = item(cfg::outputNMEAMsg::ident_port.group, cfg::outputNMEAMsg::ident_port.item);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->elements, cfg::outputNMEAMsg::ident_port.elements);
  EXPECT_EQ(cfg::receiver_name::name.bytes, 32u);  // 31 characters and the NUL
  static_assert(std::is_same_v<decltype(cfg::Get(cfg::fonction_DYN::h_velocity)), double>);
  static_assert(std::is_same_v<decltype(cfg::Get(cfg::fonction_DYN::dynamics_rcv)), uint8_t>);
  static_assert(std::is_same_v<decltype(cfg::Get(cfg::config_port::ident_port)), char>);
  static_assert(std::is_same_v<decltype(cfg::Get(cfg::receiver_name::name)), std::string>);
}

// Every kind of item reads and writes through its key; a refused write keeps
// the stored value; reads outside the store answer the fallback.
TEST_F(ConfigKeys, ReadsAndWritesEachKind) {
  EXPECT_EQ(cfg::Set(cfg::fonction_DYN::h_velocity, 123.5), CGNSSStatusOk);
  EXPECT_DOUBLE_EQ(cfg::Get(cfg::fonction_DYN::h_velocity), 123.5);
  EXPECT_EQ(cfg::Set(cfg::fonction_DYN::dynamics_rcv, 7), CGNSSStatusOk);
  EXPECT_EQ(cfg::Get(cfg::fonction_DYN::dynamics_rcv), 7);
  EXPECT_NE(cfg::Set(cfg::fonction_DYN::dynamics_rcv, 9), CGNSSStatusOk);  // range [1,8]
  EXPECT_EQ(cfg::Get(cfg::fonction_DYN::dynamics_rcv), 7);
  EXPECT_EQ(cfg::Set(cfg::config_port::parity, 'E', 1), CGNSSStatusOk);
  EXPECT_EQ(cfg::Get(cfg::config_port::parity, 1), 'E');
  EXPECT_EQ(cfg::Set(cfg::antenna_name::setupID, -1), CGNSSStatusOk);
  EXPECT_EQ(cfg::Get(cfg::antenna_name::setupID), -1);
  EXPECT_EQ(cfg::Set(cfg::receiver_name::name, "Tessera200", 1), CGNSSStatusOk);
  EXPECT_EQ(cfg::Get(cfg::receiver_name::name, 1), "Tessera200");
  EXPECT_TRUE(cfg::Is(cfg::receiver_name::name, "Tessera200", 1));
  EXPECT_FALSE(cfg::Is(cfg::receiver_name::name, "Tessera", 1));

  // An integer write reaches the range test whole: 300 for an 8-bit item is
  // refused, not stored as 44.
  ASSERT_EQ(cfg::Set(cfg::log_info::max_size, 5), CGNSSStatusOk);
  EXPECT_NE(cfg::Set(cfg::log_info::max_size, 300), CGNSSStatusOk);
  EXPECT_EQ(cfg::Get(cfg::log_info::max_size), 5);
  EXPECT_NE(cfg::Set(cfg::local_time::deltaHours_zone, 256 - 3), CGNSSStatusOk);  // [-13,+13]
  EXPECT_EQ(cfg::Set(cfg::local_time::deltaHours_zone, -3), CGNSSStatusOk);
  EXPECT_EQ(cfg::Get(cfg::local_time::deltaHours_zone), -3);

  EXPECT_EQ(cfg::Get(cfg::config_port::parity, 99, 0, 'X'), 'X');
  EXPECT_EQ(cfg::Get(cfg::receiver_name::name, 7, 0, "none"), "none");
  gl_Config = nullptr;
  EXPECT_DOUBLE_EQ(cfg::Get(cfg::fonction_DYN::h_velocity, 0, 0, -1.0), -1.0);
  EXPECT_EQ(cfg::Set(cfg::fonction_DYN::h_velocity, 1.0), CGNSSStatusOutOfRange);
}

TEST_F(ConfigKeys, ChangeCountersFollowTheGroup) {
  CGNSSChangeCount seen = cfg::GetChangeCount(cfg::fonction_DYN::kGroup);
  EXPECT_EQ(cfg::GetIfChanged(cfg::fonction_DYN::kGroup, &seen), 0);
  ASSERT_EQ(cfg::Set(cfg::fonction_DYN::v_velocity, 42.0), CGNSSStatusOk);
  EXPECT_EQ(cfg::GetIfChanged(cfg::fonction_DYN::kGroup, &seen), 1);
  EXPECT_EQ(cfg::GetIfChanged(cfg::fonction_DYN::kGroup, &seen), 0);
  // A mark without a write counts as a change of that instance.
  EXPECT_EQ(cfg::MarkChanged(cfg::config_port::kGroup, 4), CGNSSStatusOk);
  CGNSSChangeCount port{};
  EXPECT_EQ(cfg::GetIfChanged(cfg::config_port::kGroup, &port), 1);
  EXPECT_EQ(port.lastInstance, 4u);
}

// A write batch answers each write as the store would, writing nothing; it
// commits every write and then its actions only when none was refused, so a
// refused value leaves the others, the change counter and the actions
// untouched.
TEST_F(ConfigKeys, AWriteBatchWritesAllOrNothing) {
  namespace dyn = cfg::fonction_DYN;
  ASSERT_EQ(cfg::Set(dyn::h_velocity, 10.0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(dyn::dynamics_rcv, 2), CGNSSStatusOk);
  struct Case {
    double velocity;
    uint32_t dynamics;
    const char* site;
    CGNSSStatus first;  // what the store answers the first refused write, or 0
  };
  const Case cases[] = {
      {20.0, 9, "SITE", CGNSSStatusFailed},             // out of range
      {20.0, 3, "FAR TOO LONG A NAME", CGNSSStatusRefused},  // too long for the item
      {-1.0, 3, "SITE", CGNSSStatusFailed},
  };
  for (const Case& c : cases) {
    CGNSSChangeCount seen = cfg::GetChangeCount(dyn::kGroup);
    std::vector<std::string> done;
    cfg::WriteBatch batch;
    EXPECT_EQ(batch.Set(dyn::h_velocity, c.velocity) == CGNSSStatusOk, c.velocity >= 0.0);
    (void)batch.Set(dyn::dynamics_rcv, c.dynamics);
    (void)batch.Set(cfg::siteName::site, c.site);
    batch.Then([&] { done.push_back("after"); });
    EXPECT_TRUE(batch.Refused());
    EXPECT_EQ(batch.Commit(), c.first) << c.velocity << " " << c.dynamics << " " << c.site;
    EXPECT_DOUBLE_EQ(cfg::Get(dyn::h_velocity), 10.0);
    EXPECT_EQ(cfg::Get(dyn::dynamics_rcv), 2);
    EXPECT_EQ(cfg::GetIfChanged(dyn::kGroup, &seen), 0);
    EXPECT_TRUE(done.empty());
  }
  std::vector<double> seenByAction;
  cfg::WriteBatch batch;
  EXPECT_EQ(batch.Set(dyn::h_velocity, 20.0), CGNSSStatusOk);
  EXPECT_EQ(batch.Set(dyn::dynamics_rcv, 3), CGNSSStatusOk);
  std::string site = "ABCD";
  EXPECT_EQ(batch.Set(cfg::siteName::site, site.c_str()), CGNSSStatusOk);
  site = "WXYZ";  // the batch keeps its own copy of a text
  batch.Then([&] { seenByAction.push_back(cfg::Get(dyn::h_velocity)); });
  EXPECT_DOUBLE_EQ(cfg::Get(dyn::h_velocity), 10.0);  // nothing written before the commit
  EXPECT_EQ(batch.Commit(), CGNSSStatusOk);
  EXPECT_DOUBLE_EQ(cfg::Get(dyn::h_velocity), 20.0);
  EXPECT_EQ(cfg::Get(dyn::dynamics_rcv), 3);
  EXPECT_EQ(cfg::Get(cfg::siteName::site), "ABCD");
  EXPECT_EQ(seenByAction, std::vector<double>{20.0});
}

}  // namespace
