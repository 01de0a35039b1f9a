/*
 * Exercises the store's read and write path. It covers how SetValue validates and converts a
 * value, what GetValue reports for missing addresses, how real changes move the per-group change
 * counters and post a mail to the receiver mailbox, and how the checksum follows the data. The
 * fixture opens the receiver mailbox before building the store, so the mail from its defaults run
 * has somewhere to go, then drains that mail so each test starts from an empty box. The last test
 * drives the base CGNSSParamTable directly, without defaults or notifications.
 */
#include "config/ParamTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "ConfigTestSupport.h"
#include "runtime/MailBox.h"

namespace {

using configtest::ConfigTest;

class ParamTableTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    // Opened before the store is built, so the mail posted by the defaults run reaches it.
    m_mailbox = std::make_unique<cMailBox>(CGNSSMailBoxReceiver, 0, 100, "c_mb_receiver", 5);
    m_config.reset(configtest::NewDefaultConfig());
    // Discards the defaults run's mail, so the mail counts in each test start at zero.
    DrainMails();
  }
  void TearDown() override {
    // The store goes before the mailbox it posts to.
    m_config.reset();
    m_mailbox.reset();
    ConfigTest::TearDown();
  }
  // The mails waiting in mailbox 19, all of which must be code 37.
  int DrainMails() {
    int count = 0;
    CGNSSMail mail;
    // A timeout of 0 polls without waiting, so the loop ends at the first receive that is not Ok.
    while (m_mailbox->Receive(mail, 0) == CGNSSStatusOk) {
      EXPECT_EQ(mail.code, CGNSSMailConfigChanged);
      EXPECT_EQ(mail.length, 0u);
      ++count;
    }
    return count;
  }
  CGNSSValue Get(uint32_t group, uint32_t instance, uint32_t item, uint32_t element = 0) {
    CGNSSValue v;
    m_config->GetValue(&v, group, instance, item, element);
    return v;
  }

  std::unique_ptr<cMailBox> m_mailbox;
  std::unique_ptr<CGNSSConfig> m_config;
};

// One SetValue call and the status it must return; check turns the range check on.
struct WriteCase {
  const char* legend;
  uint32_t group, instance, item, element;
  CGNSSValue value;
  bool check;
  CGNSSStatus status;
};

// A default-constructed value, which SetValue refuses even at a valid address.
CGNSSValue NotSet() { return CGNSSValue{}; }

TEST_F(ParamTableTest, WritesAreCheckedInOrder) {
  // Each case breaks one rule and keeps the others, so its status shows which check caught it. The
  // last case breaks both the length and the range rule and gets Refused rather than Failed, so
  // length is checked before range.
  const WriteCase cases[] = {
      {"value not set", 6, 0, 18, 0, NotSet(), true, CGNSSStatusRefused},
      {"no such item", 6, 0, 999, 0, CGNSSValue::UInt(1), false, CGNSSStatusOutOfRange},
      {"no such instance", 6, 11, 18, 0, CGNSSValue::UInt(1), false, CGNSSStatusOutOfRange},
      {"no such element", 6, 0, 18, 1, CGNSSValue::UInt(1), false, CGNSSStatusOutOfRange},
      {"no such group", 114, 0, 25, 0, CGNSSValue::UInt(1), false, CGNSSStatusOutOfRange},
      {"negative into unsigned", 6, 0, 18, 0, CGNSSValue::Int(-1), false, CGNSSStatusBadHeader},
      {"character into text", 6, 0, 19, 0, CGNSSValue::Char('O'), false, CGNSSStatusBadHeader},
      {"text into character", 6, 0, 23, 0, CGNSSValue::String("N"), false, CGNSSStatusBadHeader},
      {"infinite real", 6, 0, 22, 0, CGNSSValue::Double(std::numeric_limits<double>::infinity()), false,
       CGNSSStatusBadHeader},
      {"text one too long", 42, 0, 127, 0, CGNSSValue::String("ABCDE"), false, CGNSSStatusRefused},
      {"out of range, checked", 6, 0, 18, 0, CGNSSValue::UInt(300), true, CGNSSStatusFailed},
      {"not in set, checked", 0, 0, 1, 0, CGNSSValue::Char('Z'), true, CGNSSStatusFailed},
      {"text not in set, checked", 6, 0, 19, 0, CGNSSValue::String("NO"), true, CGNSSStatusFailed},
      {"too long before range", 6, 0, 19, 0, CGNSSValue::String("MAYBE"), true, CGNSSStatusRefused},
  };
  // No case may change the data, so the checksum must be the same afterwards.
  const uint32_t sum = m_config->Checksum();
  for (const WriteCase& c : cases) {
    EXPECT_EQ(m_config->SetValue(c.group, c.instance, c.item, c.element, c.value, c.check), c.status) << c.legend;
  }
  EXPECT_EQ(m_config->Checksum(), sum) << "a refused write changed the store";
  EXPECT_EQ(DrainMails(), 0);
}

TEST_F(ParamTableTest, WritesConvertToTheItemsType) {
  // 300 without the check keeps its low 8 bits.
  EXPECT_EQ(m_config->SetValue(6, 0, 18, 0, CGNSSValue::UInt(300), false), CGNSSStatusOk);
  CGNSSValue v = Get(6, 0, 18);
  EXPECT_EQ(v.status, CGNSSStatusOk);
  EXPECT_EQ(v.type, kTypeU8);
  // 300 is 0x12C, and its low byte 0x2C is 44.
  EXPECT_EQ(v.value.u, 44u);
  // An unsigned value into a real item; a signed one into i/16 reads back sign-extended.
  EXPECT_EQ(m_config->SetValue(6, 0, 22, 0, CGNSSValue::UInt(2), true), CGNSSStatusOk);
  EXPECT_EQ(Get(6, 0, 22).type, kTypeF64);
  EXPECT_DOUBLE_EQ(Get(6, 0, 22).value.f, 2.0);
  // Item 10 is i/16, so -1 is stored in 16 bits and read back as -1.
  EXPECT_EQ(m_config->SetValue(1, 1, 10, 0, CGNSSValue::Int(-1), true), CGNSSStatusOk);
  EXPECT_EQ(Get(1, 1, 10).type, kTypeI16);
  EXPECT_EQ(Get(1, 1, 10).value.i, -1);
  // A text of exactly its element's capacity.
  EXPECT_EQ(m_config->SetValue(42, 0, 127, 0, CGNSSValue::String("ABCD"), true), CGNSSStatusOk);
  EXPECT_STREQ(Get(42, 0, 127).AsString(), "ABCD");
  // Multi-element items address their elements.
  EXPECT_EQ(m_config->SetValue(39, 2, 122, 48, CGNSSValue::UInt(928000000), true), CGNSSStatusOk);
  EXPECT_EQ(Get(39, 2, 122, 48).value.u, 928000000u);
  EXPECT_EQ(Get(39, 2, 122, 47).value.u, 0u);
}

TEST_F(ParamTableTest, ReadsOfMissingAddressesAreStatus24) {
  // A missing item, instance, group, or an id that belongs to another group, each gives OutOfRange
  // in the read's status.
  EXPECT_EQ(Get(6, 0, 999).status, CGNSSStatusOutOfRange);
  EXPECT_EQ(Get(1, 3, 8).status, CGNSSStatusOutOfRange);  // antenna_name has 3 instances
  EXPECT_EQ(Get(200, 0, 8).status, CGNSSStatusOutOfRange);
  EXPECT_EQ(Get(2, 0, 27).status, CGNSSStatusOutOfRange);  // id used elsewhere, not here
  // The payload of a failed read converts to 0.
  EXPECT_EQ(Get(6, 0, 999).AsInt32(), 0);
}

// before holds its own copy of the text, so the later write leaves it unchanged.
TEST_F(ParamTableTest, TextReadsAreCopiesThatLaterWritesLeaveAlone) {
  const CGNSSValue before = Get(27, 0, 67);
  EXPECT_STREQ(before.AsString(), "No User Message");
  m_config->SetValue(27, 0, 67, 0, CGNSSValue::String("changed"), true);
  EXPECT_STREQ(before.AsString(), "No User Message");
  EXPECT_STREQ(Get(27, 0, 67).AsString(), "changed");
}

TEST_F(ParamTableTest, RealChangesBumpTheCounterAndPostOneMailEach) {
  // GetIfChanged returns 1 and refreshes seen when the group's counter has moved since seen was
  // taken, and 0 otherwise.
  CGNSSChangeCount seen = m_config->GetChangeCount(24);
  EXPECT_EQ(m_config->GetIfChanged(24, &seen), 0);

  EXPECT_EQ(m_config->SetValue(24, 0, 64, 0, CGNSSValue::UInt(40), true), CGNSSStatusOk);
  // Writing the value already stored moves no counter and posts no mail, so only one mail is
  // drained.
  EXPECT_EQ(m_config->SetValue(24, 0, 64, 0, CGNSSValue::UInt(40), true), CGNSSStatusOk);  // no change
  EXPECT_EQ(DrainMails(), 1);
  EXPECT_EQ(m_config->GetIfChanged(24, &seen), 1);
  EXPECT_EQ(m_config->GetIfChanged(24, &seen), 0);

  // An empty text over an empty text, and a refused write, change nothing.
  CGNSSChangeCount reduction = m_config->GetChangeCount(2);
  // Item 8 of group 2 is already empty, so this write is Ok but counts as no change.
  EXPECT_EQ(m_config->SetValue(2, 0, 8, 0, CGNSSValue::String(""), true), CGNSSStatusOk);
  // 100 is outside item 64's range, so with the check on the write fails and 40 stays.
  EXPECT_EQ(m_config->SetValue(24, 0, 64, 0, CGNSSValue::UInt(100), true), CGNSSStatusFailed);
  EXPECT_EQ(DrainMails(), 0);
  EXPECT_EQ(m_config->GetIfChanged(2, &reduction), 0);
  EXPECT_EQ(m_config->GetIfChanged(24, &seen), 0);

  // The last changed instance is recorded; MarkChanged moves the counter silently.
  CGNSSChangeCount ports = m_config->GetChangeCount(6);
  m_config->SetValue(6, 9, 18, 0, CGNSSValue::UInt(1), true);
  ASSERT_EQ(m_config->GetIfChanged(6, &ports), 1);
  EXPECT_EQ(ports.lastInstance, 9u);
  // MarkChanged moves the counter and records instance 4 but posts no mail, so the one mail
  // drained below comes from the write to instance 9.
  EXPECT_EQ(m_config->MarkChanged(6, 4), CGNSSStatusOk);
  ASSERT_EQ(m_config->GetIfChanged(6, &ports), 1);
  EXPECT_EQ(ports.lastInstance, 4u);
  // Groups run from 0 to 113, so 114 is out of range.
  EXPECT_EQ(m_config->MarkChanged(114, 0), CGNSSStatusOutOfRange);
  EXPECT_EQ(DrainMails(), 1);
}

// However many items the defaults run changes, it posts exactly one mail, and it leaves the
// checksum valid and notifications enabled.
TEST_F(ParamTableTest, DefaultsPostExactlyOneMail) {
  m_config->SetValue(24, 0, 64, 0, CGNSSValue::UInt(40), true);
  m_config->SetValue(6, 0, 18, 0, CGNSSValue::UInt(1), true);
  DrainMails();
  m_config->SetDefaults();
  EXPECT_EQ(DrainMails(), 1);
  EXPECT_TRUE(m_config->IsChecksumValid());
  EXPECT_TRUE(m_config->NotifyEnabled());
}

// With no receiver mailbox the write still succeeds; only a direct OnChanged call reports Failed.
TEST_F(ParamTableTest, AMissingReceiverMailboxDoesNotFailTheWrite) {
  m_mailbox.reset();
  EXPECT_EQ(m_config->SetValue(24, 0, 64, 0, CGNSSValue::UInt(41), true), CGNSSStatusOk);
  EXPECT_EQ(m_config->OnChanged(), CGNSSStatusFailed);
}

// A write does not update the stored checksum word, so validity fails until UpdateChecksum
// recomputes it. ResetData zeroes both the computed checksum and the stored word, and a snapshot
// taken afterwards saves 0.
TEST_F(ParamTableTest, ChecksumFollowsTheData) {
  EXPECT_TRUE(m_config->IsChecksumValid());
  m_config->SetValue(24, 0, 64, 0, CGNSSValue::UInt(31), true);  // 30 -> 31
  EXPECT_FALSE(m_config->IsChecksumValid());
  const uint32_t updated = m_config->UpdateChecksum();
  EXPECT_EQ(updated, m_config->ChecksumWord());
  EXPECT_TRUE(m_config->IsChecksumValid());
  m_config->ResetData();
  EXPECT_EQ(m_config->Checksum(), 0u);
  EXPECT_EQ(m_config->ChecksumWord(), 0u);
  m_config->Snapshot();
  EXPECT_EQ(m_config->SavedChecksum(), 0u);
}

TEST(ParamTable, BindingAndClearing) {
  // An unbound table reports kNoVersion.
  CGNSSParamTable table(0);
  EXPECT_EQ(table.Version(), CGNSSParamTable::kNoVersion);
  // Attach refuses a schema given with zero groups, and a null schema.
  EXPECT_EQ(table.Attach(10, 0, ConfigSchema), CGNSSStatusRefused);
  EXPECT_EQ(table.Attach(10, 114, nullptr), CGNSSStatusRefused);
  ASSERT_EQ(AttachConfigSchema(table), CGNSSStatusOk);
  EXPECT_EQ(table.Version(), 10u);
  EXPECT_EQ(table.Flags(), CGNSSParamTable::kFlagCallerTable);
  EXPECT_EQ(table.GroupCount(), 114u);
  EXPECT_EQ(table.Checksum(), 0u);
  // The base class neither writes defaults nor notifies.
  EXPECT_EQ(table.OnChanged(), CGNSSStatusNotImplemented);
  EXPECT_EQ(table.SetValue(24, 0, 64, 0, CGNSSValue::UInt(3), true), CGNSSStatusOk);
  ASSERT_EQ(AttachConfigSchema(table), CGNSSStatusOk);  // binding again clears the values
  CGNSSValue v;
  table.GetValue(&v, 24, 0, 64, 0);
  EXPECT_EQ(v.value.u, 0u);
  // Clear drops the groups but keeps the magic word, so every later read is out of range.
  table.Clear();
  EXPECT_EQ(table.GroupCount(), 0u);
  EXPECT_EQ(table.Magic(), CGNSSParamTable::kMagic);
  table.GetValue(&v, 24, 0, 64, 0);
  EXPECT_EQ(v.status, CGNSSStatusOutOfRange);
}

}  // namespace
