#include "config/ConfigFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/ParamTable.h"
#include "tests/support/Golden.h"

namespace {

using configtest::ConfigPath;
using configtest::ConfigTest;
using configtest::HostFileExists;
using configtest::LogLines;
using configtest::ReadHostFile;
using configtest::WriteHostFile;
using Bytes = std::vector<uint8_t>;

const std::string kSlot1 = ConfigPath("CURRENT.UCF");
const std::string kSlot2 = ConfigPath("CURRENT1.UCF");
const std::string kIndex = ConfigPath("ConfigVersion");

uint32_t Sum(const Bytes& bytes, size_t from = 0, size_t to = SIZE_MAX) {
  uint32_t sum = 0;
  for (size_t i = from; i < bytes.size() && i < to; ++i) sum += bytes[i];
  return sum;
}

uint32_t U32At(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A slot's parameter file without its trailer, and with a fresh one.
Bytes WithoutTrailer(Bytes b) {
  b.resize(b.size() - 11);
  return b;
}
Bytes WithTrailer(Bytes b) {
  const uint32_t sum = Sum(b);
  const uint8_t trailer[11] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8),
                               static_cast<uint8_t>(sum >> 16), static_cast<uint8_t>(sum >> 24),
                               'V', 'O', 'R', 'L', 'A', 'N', 0};
  b.insert(b.end(), trailer, trailer + 11);
  return b;
}

class ConfigFilesTest : public ConfigTest {
 protected:
  // One start of the service: a fresh receiver state and a load.
  void Start() {
    configtest::ClearLogLines();
    m_files = std::make_unique<CGNSSConfigFiles>();
    LoadConfiguration(*m_files);
    ASSERT_NE(gl_Config, nullptr);
  }
  CGNSSValue Get(uint32_t group, uint32_t instance, uint32_t item, uint32_t element = 0) {
    CGNSSValue v;
    gl_Config->GetValue(&v, group, instance, item, element);
    return v;
  }
  void SetBeeper(uint32_t seconds) {
    ASSERT_EQ(gl_Config->SetValue(24, 0, 64, 0, CGNSSValue::UInt(seconds), true), CGNSSStatusOk);
  }
  uint32_t Beeper() { return Get(24, 0, 64).value.u; }
  // Both slots good: CURRENT.UCF (the current one, index 1) holds beeper 11,
  // CURRENT1.UCF holds beeper 22.
  void TwoGoodSlots() {
    Start();
    SetBeeper(22);
    ASSERT_EQ(SaveConfiguration(*m_files), CGNSSStatusOk);  // CURRENT.UCF
    SetBeeper(11);
    ASSERT_EQ(SaveConfiguration(*m_files), CGNSSStatusOk);  // CURRENT1.UCF
    SetBeeper(22);
    ASSERT_EQ(SaveConfiguration(*m_files), CGNSSStatusOk);  // CURRENT.UCF
    // Swap so that the current slot holds 11 and the other 22.
    const Bytes one = ReadHostFile(kSlot1), two = ReadHostFile(kSlot2);
    WriteHostFile(kSlot1, two);
    WriteHostFile(kSlot2, one);
    WriteHostFile(kIndex, {1});
  }

  std::unique_ptr<CGNSSConfigFiles> m_files;
};

TEST_F(ConfigFilesTest, ColdStartLoadsAndSavesTheDefaultsAndASecondStartLoadsThem) {
  Start();
  const std::vector<std::string> cold = {"Bad Checksum on Current Configuration (CURRENT.UCF)",
                                         "Bad Checksum on Old Configuration (CURRENT1.UCF)",
                                         "Default Configuration Loaded"};
  EXPECT_EQ(LogLines(), cold);
  EXPECT_EQ(m_files->LoadStatus(), kLoadCurrentBadChecksum | kLoadOtherBadChecksum | kLoadDefaults);
  EXPECT_TRUE(m_files->NewConfiguration());
  EXPECT_FALSE(HostFileExists(kSlot1));
  EXPECT_TRUE(HostFileExists(kSlot2));
  EXPECT_EQ(ReadHostFile(kIndex), Bytes{2});
  EXPECT_EQ(m_files->SaveIndex(), 2);
  EXPECT_FALSE(m_files->SaveInProgress());
  const uint32_t checksum = gl_Config->Checksum();

  Start();
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Current configuration loaded (CURRENT1.UCF)"});
  EXPECT_EQ(m_files->LoadStatus(), kLoadCurrentSlot);
  EXPECT_FALSE(m_files->NewConfiguration());
  EXPECT_EQ(gl_Config->Checksum(), checksum);
  EXPECT_EQ(gl_Config->Version(), 10u);
  EXPECT_EQ(gl_Config->Flags(), 3u);
  EXPECT_STREQ(Get(27, 0, 67).AsString(), "No User Message");
}

TEST_F(ConfigFilesTest, SavesAlternateAndTheIndexNamesTheNewest) {
  Start();  // index 2
  WriteHostFile(kIndex, {1});
  m_files = std::make_unique<CGNSSConfigFiles>();
  char name[kConfigNameSize];
  EXPECT_EQ(m_files->GetNextConfigFile(name), 2);
  SetBeeper(31);
  ASSERT_EQ(SaveConfiguration(*m_files), CGNSSStatusOk);
  EXPECT_EQ(ReadHostFile(kIndex), Bytes{2});
  EXPECT_EQ(m_files->GetCurrentConfigFile(name), 2);
  EXPECT_STREQ(name, "CURRENT1.UCF");
  SetBeeper(32);
  ASSERT_EQ(SaveConfiguration(*m_files), CGNSSStatusOk);
  EXPECT_EQ(ReadHostFile(kIndex), Bytes{1});
  EXPECT_EQ(m_files->GetCurrentConfigFile(name), 1);
  EXPECT_STREQ(name, "CURRENT.UCF");
  Start();
  EXPECT_EQ(Beeper(), 32u);

  // An index of no meaning names slot 2 as current and as next: after the
  // save it names the slot just written.
  WriteHostFile(kIndex, {7});
  m_files = std::make_unique<CGNSSConfigFiles>();
  SetBeeper(33);
  ASSERT_EQ(SaveConfiguration(*m_files), CGNSSStatusOk);
  EXPECT_EQ(ReadHostFile(kIndex), Bytes{2});
  Start();
  EXPECT_EQ(Beeper(), 33u);
}

TEST_F(ConfigFilesTest, ASlotFailingItsTrailerOrItsIntegrityGivesWayToTheOther) {
  TwoGoodSlots();
  Bytes bad = ReadHostFile(kSlot1);
  bad.back() ^= 1;  // the marker's NUL: the trailer no longer matches
  WriteHostFile(kSlot1, bad);
  Start();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Bad Checksum on Current Configuration (CURRENT.UCF)",
                                                  "Old Configuration Loaded (CURRENT1.UCF)"}));
  EXPECT_EQ(m_files->LoadStatus(), kLoadCurrentBadChecksum | kLoadOtherSlot);
  EXPECT_EQ(Beeper(), 22u);
  EXPECT_FALSE(HostFileExists(kSlot1));
  EXPECT_EQ(m_files->SaveIndex(), 2);

  // A data byte and the trailer changed together pass the trailer test and
  // fail the integrity test.
  TwoGoodSlots();
  Bytes changed = WithoutTrailer(ReadHostFile(kSlot1));
  changed[20000] ^= 0x40;  // inside the data section
  WriteHostFile(kSlot1, WithTrailer(changed));
  Start();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Bad Configuration Integrity (CURRENT.UCF)",
                                                  "Old Configuration Loaded (CURRENT1.UCF)"}));
  EXPECT_EQ(m_files->LoadStatus(), kLoadCurrentBad | kLoadOtherSlot);
  EXPECT_EQ(Beeper(), 22u);
}

TEST_F(ConfigFilesTest, AnUploadIndexAppliesTheModelChanges) {
  Start();
  ASSERT_EQ(gl_Config->SetValue(3, 1, 12, 2, CGNSSValue::String("ON"), true), CGNSSStatusOk);
  ASSERT_EQ(gl_Config->SetValue(38, 2, 103, 0, CGNSSValue::UInt(2), true), CGNSSStatusOk);
  ASSERT_EQ(gl_Config->SetValue(92, 0, 8, 0, CGNSSValue::String("Someone"), true), CGNSSStatusOk);
  ASSERT_EQ(SaveConfiguration(*m_files), CGNSSStatusOk);  // CURRENT.UCF, index 1
  WriteHostFile(kIndex, {3});
  Start();
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Current configuration loaded (CURRENT.UCF)"});
  EXPECT_TRUE(m_files->UpgradeFlag());
  EXPECT_TRUE(m_files->NewConfiguration());
  EXPECT_EQ(m_files->SaveIndex(), 1);
  EXPECT_STREQ(Get(3, 1, 12, 2).AsString(), "OFF");
  EXPECT_STREQ(Get(3, 7, 12, 2).AsString(), "ON");
  EXPECT_EQ(Get(38, 2, 103).value.u, 0u);
  EXPECT_STREQ(Get(39, 0, 120).AsString(), "NONE");
  EXPECT_STREQ(Get(92, 0, 8).AsString(), "Tessera200");
}

// A schema of another layout: the configuration's first 113 groups, with
// siteName's text made longer than the configuration's.
class MigrationTest : public ConfigFilesTest {
 protected:
  void SetUp() override {
    ConfigFilesTest::SetUp();
    std::copy(ConfigSchema, ConfigSchema + 113, m_groups);
    m_groups[42] = CGNSSParamGroup{1, 10, "siteName", 1, &m_longSite};
  }
  // Writes the old-layout store as the current slot.
  void WriteOldSlot(uint32_t flags) {
    ASSERT_EQ(m_old.SaveFile(configtest::ConfigPath("CURRENT.UCF").c_str(), flags), CGNSSStatusOk);
    WriteHostFile(kSlot1, WithTrailer(ReadHostFile(kSlot1)));
    WriteHostFile(kIndex, {1});
  }

  CGNSSParamItem m_longSite{127, 1, 10, 0, kTypeS8, "site", nullptr};
  CGNSSParamGroup m_groups[113];
  CGNSSParamTable m_old{0};
};

TEST_F(MigrationTest, AFileOfAnotherLayoutIsReadByNames) {
  ASSERT_EQ(m_old.Attach(9, 113, m_groups), CGNSSStatusOk);
  m_old.SetValue(24, 0, 64, 0, CGNSSValue::UInt(42), false);            // kept
  m_old.SetValue(27, 0, 67, 0, CGNSSValue::String("migrated"), false);  // kept
  m_old.SetValue(20, 0, 58, 0, CGNSSValue::UInt(95), false);            // outside [0,90]: default 5
  m_old.SetValue(42, 0, 127, 0, CGNSSValue::String("LONGSITE"), false); // too long: default
  m_old.SetValue(6, 4, 18, 0, CGNSSValue::UInt(3), false);              // zero elsewhere: kept as 0s
  WriteOldSlot(CGNSSParamTable::kFlagNames);
  Start();
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Current configuration loaded (CURRENT.UCF)"});
  EXPECT_EQ(Beeper(), 42u);
  EXPECT_STREQ(Get(27, 0, 67).AsString(), "migrated");
  EXPECT_EQ(Get(20, 0, 58).value.u, 5u);
  EXPECT_STREQ(Get(42, 0, 127).AsString(), "0001");  // the model default for the default serial
  EXPECT_EQ(Get(6, 4, 18).value.u, 3u);
  EXPECT_STREQ(Get(113, 0, 25).AsString(), "OFF");   // a group the old file lacks
  EXPECT_EQ(gl_Config->Version(), 10u);
  EXPECT_TRUE(gl_Config->IsChecksumValid());
}

// Items whose elements take no bytes hold no values, however many elements
// the file gives them: the read by names passes over them at once and takes
// the rest of the file.
TEST_F(MigrationTest, ItemsOfZeroByteElementsAreSkippedWhateverTheirCount) {
  ASSERT_EQ(m_old.Attach(9, 113, m_groups), CGNSSStatusOk);
  m_old.SetValue(24, 0, 64, 0, CGNSSValue::UInt(42), false);
  m_old.SetValue(0, 0, 0, 0, CGNSSValue::String("ARP"), false);
  WriteOldSlot(CGNSSParamTable::kFlagNames);
  // ant_mode, group 0's first item, a text (the first item record, after
  // the header and the 113 group records): 2^32 - 1 elements of 0 bytes.
  Bytes file = WithoutTrailer(ReadHostFile(kSlot1));
  PutU32(file, 20 + 113 * 20 + 4, 0xFFFFFFFF);
  PutU32(file, 20 + 113 * 20 + 8, 0);
  WriteHostFile(kSlot1, WithTrailer(file));
  Start();
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Current configuration loaded (CURRENT.UCF)"});
  EXPECT_EQ(Beeper(), 42u);
  EXPECT_STREQ(Get(0, 0, 0).AsString(), "ON");  // ant_mode: its default, not the file's "ARP"
  EXPECT_TRUE(gl_Config->IsChecksumValid());
}

TEST_F(MigrationTest, AFileOfAnotherLayoutWithoutNamesGivesTheDefaults) {
  ASSERT_EQ(m_old.Attach(9, 113, m_groups), CGNSSStatusOk);
  m_old.SetValue(24, 0, 64, 0, CGNSSValue::UInt(42), false);
  WriteOldSlot(0);
  Start();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Bad Configuration (CURRENT.UCF)",
                                                  "Bad Checksum on Old Configuration (CURRENT1.UCF)",
                                                  "Default Configuration Loaded"}));
  EXPECT_EQ(Beeper(), 30u);
}

struct BadFileCase {
  const char* legend;
  void (*mutate)(Bytes& b);
};

// Offsets in the configuration's file: header 20 bytes, 114 group records of
// 20, then group 0's 8 item records of 28, then its first range text.
constexpr size_t kGroupRecords = 20;
constexpr size_t kItems = 20 + 114 * 20;
constexpr size_t kFirstRange = kItems + 8 * 28;

TEST_F(ConfigFilesTest, BadFilesFallBackCleanly) {
  const BadFileCase cases[] = {
      {"shorter than a header", [](Bytes& b) { b.resize(10); }},
      {"header only", [](Bytes& b) { b.resize(20); }},
      {"cut in the data", [](Bytes& b) { b.resize(30000); }},
      {"wrong magic", [](Bytes& b) { b[0] ^= 1; }},
      {"no groups", [](Bytes& b) { PutU32(b, 12, 0); }},
      {"huge group count", [](Bytes& b) { PutU32(b, 12, 0x7FFFFFFF); }},
      {"huge item count", [](Bytes& b) { PutU32(b, kGroupRecords + 12, 0xFFFFFFF0); }},
      {"huge instances and size", [](Bytes& b) {
         PutU32(b, kGroupRecords, 0xFFFFFFFF);
         PutU32(b, kGroupRecords + 4, 0xFFFFFFFF);
       }},
      {"huge range length", [](Bytes& b) { PutU32(b, kFirstRange, 0xFFFFFF00); }},
      {"range text without its NUL", [](Bytes& b) { PutU32(b, kFirstRange, U32At(b, kFirstRange) - 1); }},
      {"other layout, item outside its instance", [](Bytes& b) {
         PutU32(b, 4, 9);
         PutU32(b, kItems + 12, 0xFFFFFF00);
       }},
      {"other layout, items together larger than their instance", [](Bytes& b) {
         PutU32(b, 4, 9);
         PutU32(b, kItems + 28 + 4, 49);  // ant_type, at offset 4 of 53: alone it fits
       }},
      {"other layout, names cut", [](Bytes& b) {
         PutU32(b, 4, 9);
         b.resize(b.size() - 50);
       }},
      {"other layout, huge name length", [](Bytes& b) {
         PutU32(b, 4, 9);
         PutU32(b, b.size() - 4 - 10, 0x7FFFFFFF);  // the length word of the last name, "path_name"
       }},
  };
  TwoGoodSlots();
  const Bytes good = WithoutTrailer(ReadHostFile(kSlot1));
  const Bytes other = ReadHostFile(kSlot2);
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.legend);
    Bytes bad = good;
    c.mutate(bad);
    WriteHostFile(kSlot1, WithTrailer(bad));
    WriteHostFile(kSlot2, other);
    WriteHostFile(kIndex, {1});
    Start();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Bad Configuration (CURRENT.UCF)",
                                                    "Old Configuration Loaded (CURRENT1.UCF)"}));
    EXPECT_EQ(Beeper(), 22u);
    EXPECT_TRUE(gl_Config->IsChecksumValid());
  }
}

TEST_F(ConfigFilesTest, AFailedSaveLeavesTheSlotsAndTheIndex) {
  Start();  // defaults in CURRENT1.UCF, index 2
  const Bytes saved = ReadHostFile(kSlot2);
  std::filesystem::create_directory(configtest::HostPath(kSlot1));  // the next slot cannot be written
  SetBeeper(50);
  configtest::ClearLogLines();
  EXPECT_EQ(SaveConfiguration(*m_files), CGNSSStatusFailed);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Config CURRENT.UCF file save error"});
  EXPECT_EQ(m_files->SaveIndex(), 2);
  EXPECT_EQ(ReadHostFile(kIndex), Bytes{2});
  EXPECT_EQ(ReadHostFile(kSlot2), saved);
  EXPECT_FALSE(m_files->SaveInProgress());

  // An index that cannot be written fails the save too and keeps the index.
  std::filesystem::remove(configtest::HostPath(kSlot1));
  std::filesystem::remove(configtest::HostPath(kIndex));
  std::filesystem::create_directory(configtest::HostPath(kIndex));
  EXPECT_EQ(SaveConfiguration(*m_files), CGNSSStatusFailed);
  EXPECT_EQ(m_files->SaveIndex(), 2);
}

TEST_F(ConfigFilesTest, FileChecksumsWithAndWithoutTheTrailer) {
  const Bytes body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  WriteHostFile(ConfigPath("a"), WithTrailer(body));
  uint32_t sum = 0;
  ASSERT_EQ(ConfigFileChecksum(kDefaultConfigFolder, "a", &sum, 1), 1);
  EXPECT_EQ(sum, 78u);
  CGNSSConfigFiles files;
  EXPECT_EQ(files.ReadConfigChecksum("a"), 78u);
  // Without the marker the last four bytes are the trailer.
  WriteHostFile(ConfigPath("b"), body);
  ASSERT_EQ(ConfigFileChecksum(kDefaultConfigFolder, "b", &sum, 1), 1);
  EXPECT_EQ(sum, 78u - 9 - 10 - 11 - 12);
  EXPECT_EQ(files.ReadConfigChecksum("b"), 0x0C0B0A09u);
  ASSERT_EQ(ConfigFileChecksum(kDefaultConfigFolder, "b", &sum, 0), 1);
  EXPECT_EQ(sum, 78u);
  EXPECT_EQ(ConfigFileChecksum(kDefaultConfigFolder, "missing", &sum, 0), 0);
  EXPECT_EQ(sum, 0u);
  EXPECT_EQ(files.ReadConfigChecksum("missing"), 0u);
}

// The byte layout of a default configuration file, pinned per model
// (tests/support/Golden.h says how the goldens are written again).
TEST_F(ConfigFilesTest, DefaultFilesMatchTheirGoldens) {
  for (uint32_t model : {1u, 2u, 3u}) {
    SCOPED_TRACE("model " + std::to_string(model));
    configtest::Identity identity;
    identity.model = model;
    configtest::SetIdentity(identity);
    std::filesystem::remove(configtest::HostPath(kSlot2));
    std::filesystem::remove(configtest::HostPath(kIndex));
    Start();
    const Bytes file = ReadHostFile(kSlot2);

    // The layout, independently of the writer.
    size_t expected = 20 + 114 * 20 + 11;
    size_t dataStart = 20 + 114 * 20, dataSize = 0;
    for (const CGNSSParamGroup& g : ConfigSchema) {
      expected += g.itemCount * 28 + 4 + std::strlen(g.name) + 1 + g.instances * g.bytesPerInstance;
      dataStart += g.itemCount * 28;
      dataSize += g.instances * g.bytesPerInstance;
      for (uint32_t i = 0; i < g.itemCount; ++i) {
        expected += 4 + std::strlen(g.items[i].name) + 1;
        if (g.items[i].range != nullptr) {
          expected += 4 + std::strlen(g.items[i].range) + 1;
          dataStart += 4 + std::strlen(g.items[i].range) + 1;
        }
      }
    }
    ASSERT_EQ(file.size(), expected);
    EXPECT_EQ(U32At(file, 0), 0xCAFEFADEu);
    EXPECT_EQ(U32At(file, 4), 10u);
    EXPECT_EQ(U32At(file, 8), 3u);
    EXPECT_EQ(U32At(file, 12), 114u);
    EXPECT_EQ(U32At(file, 16), Sum(file, dataStart, dataStart + dataSize));
    EXPECT_EQ(U32At(file, file.size() - 11), Sum(file, 0, file.size() - 11));
    EXPECT_EQ(std::memcmp(&file[file.size() - 7], "VORLAN", 7), 0);

    testsupport::ExpectGolden(std::string(OSTREL_CONFIG_GOLDEN) + "/default-model" + std::to_string(model) + ".ucf",
                              std::string(file.begin(), file.end()), testsupport::GoldenKind::kBinary);
  }
}

}  // namespace
