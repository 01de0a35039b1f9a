/*
 * Tests the registry kept in a text file under the device root: values of every type surviving a
 * reload, names matched ignoring case but stored in their first spelling, enumeration in name
 * order, refused input leaving nothing stored, deletion of whole subtrees, and watches that report
 * old and new values. They also cover changes written by another process, malformed files that are
 * reported and set aside, and writes that are killed or fail half-way. SetUp points SetDeviceRoot
 * at one temporary folder, and Reload switches to a second empty folder and back so the file is
 * read afresh. Keys are opened or created through RegistryKey and checked against the platform
 * error codes.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "tests/support/Files.h"

namespace {

using platform::RegistryKey;
using platform::RegistryRoot;
using platform::RegistryType;
using platform::RegistryValue;

constexpr RegistryRoot kLM = RegistryRoot::kLocalMachine;

// Reads in binary 4096-byte blocks so every byte comes back as written; a file that cannot be
// opened gives an empty string, so a later comparison fails instead of the test crashing.
std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    std::fclose(file);
  }
  return text;
}

// Creates the parent folders first, because a fresh root has no registry folder yet. The temporary
// stream is flushed and closed at the end of the statement, before a caller renames the file.
void WriteAll(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class RegistryTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test at once if the root cannot be set, so no test runs against a
  // stale root.
  void SetUp() override { ASSERT_TRUE(platform::SetDeviceRoot(m_root)); }
  // Makes the registry read its file afresh, as a new process would.
  void Reload() {
    // The other root is an empty folder with no registry file, and loading it is expected to
    // report no problem.
    ASSERT_TRUE(platform::SetDeviceRoot(m_other));
    EXPECT_EQ(platform::RegistryLoadProblem(), "");
    ASSERT_TRUE(platform::SetDeviceRoot(m_root));
  }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT only works in functions that return
  // void; a failure is recorded and the key is still returned.
  static RegistryKey Create(std::string_view path) {
    RegistryKey key;
    EXPECT_EQ(key.Create(kLM, path), platform::kErrorSuccess);
    return key;
  }
  // The folders are declared before the path strings, and members are initialised in declaration
  // order, so Path() is valid when m_root and m_other are built.
  testsupport::TempFolder m_rootFolder{"ostrel-registry"};
  testsupport::TempFolder m_otherFolder{"ostrel-registry"};
  std::string m_root = m_rootFolder.Path().string();
  std::string m_other = m_otherFolder.Path().string();
};

TEST_F(RegistryTest, ValuesOfEachTypePersistAcrossReload) {
  // The string bytes run from 1 to 255, with no NUL because a NUL in text is refused (see "NUL in
  // text" below); the binary value covers all of 0 to 255.
  std::string allBytes;
  for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
  std::vector<uint8_t> binary(256);
  for (int b = 0; b < 256; ++b) binary[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
  struct Case {
    std::string name;
    RegistryValue value;
  };
  // The cases include quotes, backslashes, brackets and '=' in a name and in the text, trailing
  // blanks, an empty string, the unnamed default value and a binary of no bytes.
  const Case cases[] = {
      {"LowBatteryLevel_mv", RegistryValue::Dword(3600)},
      {"Max", RegistryValue::Dword(0xFFFFFFFF)},
      {"GNSSVersion", RegistryValue::String("G 1.2.3")},
      {"Escapes %\"\\[]=", RegistryValue::String("a%b\"c\\d[e]f=g \ttrailing ")},
      {"AllBytes", RegistryValue::String(allBytes)},
      {"Empty", RegistryValue::String("")},
      {"", RegistryValue::String("the default value")},
      {"Blob", RegistryValue::Binary(binary.data(), binary.size())},
      {"NoBytes", RegistryValue::Binary(nullptr, 0)},
  };
  {
    // Created with a leading and a trailing backslash but reopened without them, so both spellings
    // must name the same key.
    RegistryKey key = Create("\\Software\\TQ5\\");
    for (const Case& c : cases) ASSERT_EQ(key.Set(c.name, c.value), platform::kErrorSuccess) << c.name;
    // The key is flushed and then goes out of scope before the reload, so only what reached the
    // file can be read back.
    EXPECT_EQ(key.Flush(), platform::kErrorSuccess);
  }
  Reload();
  RegistryKey key;
  ASSERT_EQ(key.Open(kLM, "Software\\TQ5"), platform::kErrorSuccess);
  for (const Case& c : cases) {
    RegistryValue value;
    ASSERT_EQ(key.Query(c.name, &value), platform::kErrorSuccess) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  uint32_t dword = 0;
  EXPECT_EQ(key.QueryDword("LowBatteryLevel_mv", &dword), platform::kErrorSuccess);
  EXPECT_EQ(dword, 3600U);
  std::string text;
  EXPECT_EQ(key.QueryString("GNSSVersion", &text), platform::kErrorSuccess);
  EXPECT_EQ(text, "G 1.2.3");
  // The same path under another root is another key.
  EXPECT_EQ(RegistryKey().Open(RegistryRoot::kCurrentUser, "Software\\TQ5"), platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  RegistryKey key = Create("Software\\Apps\\Corvane Ostrel");
  ASSERT_EQ(key.SetDword("VeryLowBatteryLevel_mv", 3300), platform::kErrorSuccess);
  RegistryKey again;
  bool created = true;
  // Another spelling of the same path finds the existing key, so created comes back false.
  ASSERT_EQ(again.Create(kLM, "SOFTWARE\\apps\\CORVANE OSTREL", &created), platform::kErrorSuccess);
  EXPECT_FALSE(created);
  ASSERT_EQ(again.SetDword("verylowbatterylevel_MV", 3400), platform::kErrorSuccess);

  std::string name;
  RegistryValue value;
  // The second SetDword replaced the value rather than adding one: there is exactly one value, it
  // holds 3400 and it keeps the spelling of the first write.
  ASSERT_EQ(key.EnumValue(0, &name, &value), platform::kErrorSuccess);
  EXPECT_EQ(name, "VeryLowBatteryLevel_mv");
  EXPECT_EQ(value, RegistryValue::Dword(3400));
  EXPECT_EQ(key.EnumValue(1, &name, &value), platform::kErrorNoMoreItems);
  RegistryKey apps;
  ASSERT_EQ(apps.Open(kLM, "software\\APPS"), platform::kErrorSuccess);
  ASSERT_EQ(apps.EnumKey(0, &name), platform::kErrorSuccess);
  EXPECT_EQ(name, "Corvane Ostrel");
}

TEST_F(RegistryTest, EnumerationGoesInNameOrder) {
  RegistryKey key = Create("Software\\Microsoft\\Today\\Items");
  // The keys returned by Create are dropped at once; the subkeys must persist without an open
  // handle.
  for (const char* item : {"\"Wireless\"", "Brennic", "\"Date\""}) Create(std::string(key.Path()) + "\\" + item);
  for (const char* value : {"b", "A", "c"}) key.SetDword(value, 1);
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::string name;
  for (uint32_t i = 0; key.EnumKey(i, &name) == platform::kErrorSuccess; ++i) keys.push_back(name);
  // A null value pointer asks EnumValue for the name alone.
  for (uint32_t i = 0; key.EnumValue(i, &name, nullptr) == platform::kErrorSuccess; ++i) values.push_back(name);
  // The order follows the byte values: '"' (0x22) sorts before 'B' (0x42), so both quoted names
  // come before Brennic.
  EXPECT_EQ(keys, (std::vector<std::string>{"\"Date\"", "\"Wireless\"", "Brennic"}));
  EXPECT_EQ(values, (std::vector<std::string>{"A", "b", "c"}));
}

TEST_F(RegistryTest, RefusalsAndMissingThings) {
  RegistryKey key = Create("Software\\TQ5");
  key.SetString("Text", "x");
  uint32_t dword = 0;
  RegistryValue value;
  std::string deep;
  // Builds a path 33 keys deep, which Create is expected to refuse.
  for (int i = 0; i < 33; ++i) deep += "k\\";
  struct Case {
    const char* what;
    uint32_t status;
    uint32_t expected;
  };
  // Each status is taken while the array is built, one call after another, and is checked only
  // afterwards in the loop.
  const Case cases[] = {
      {"missing key", RegistryKey().Open(kLM, "Software\\None"), platform::kErrorFileNotFound},
      {"missing value", key.Query("None", &value), platform::kErrorFileNotFound},
      {"other type", key.QueryDword("Text", &dword), platform::kErrorDatatypeMismatch},
      {"long name", key.SetDword(std::string(256, 'n'), 1), platform::kErrorInvalidParameter},
      {"control in name", key.SetDword("a\nb", 1), platform::kErrorInvalidParameter},
      {"deep path", RegistryKey().Create(kLM, deep), platform::kErrorInvalidParameter},
      {"NUL in text", key.SetString("T", std::string("a\0b", 3)), platform::kErrorInvalidParameter},
      {"huge binary", key.Set("B", RegistryValue::Binary(std::string(65537, 'b').data(), 65537)),
       platform::kErrorInvalidParameter},
      {"no type", key.Set("N", RegistryValue{}), platform::kErrorInvalidParameter},
      {"missing value deleted", key.DeleteValue("None"), platform::kErrorFileNotFound},
      {"missing key deleted", platform::RegistryDeleteKey(kLM, "Software\\None"), platform::kErrorFileNotFound},
      {"root deleted", platform::RegistryDeleteKey(kLM, "\\"), platform::kErrorInvalidParameter},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  RegistryValue text;
  EXPECT_EQ(key.Query("Text", &text), platform::kErrorSuccess);  // nothing refused was stored
  // The refused SetString of "T" left no value behind.
  EXPECT_EQ(key.Query("T", &value), platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, DeletingValuesAndKeys) {
  RegistryKey phone = Create("System\\State\\Phone");
  RegistryKey hardware = Create("System\\State\\Hardware");
  phone.SetDword("Status", 16);
  // The value is deleted through an upper-case spelling of its name.
  ASSERT_EQ(phone.DeleteValue("STATUS"), platform::kErrorSuccess);
  RegistryValue value;
  EXPECT_EQ(phone.Query("Status", &value), platform::kErrorFileNotFound);

  hardware.SetDword("Bluetooth", 1);
  // Deleting System\State also removes Phone and Hardware below it; handles still open on them
  // then answer kErrorKeyDeleted for reads and writes, while the parent System stays.
  ASSERT_EQ(platform::RegistryDeleteKey(kLM, "System\\State"), platform::kErrorSuccess);
  EXPECT_EQ(hardware.Query("Bluetooth", &value), platform::kErrorKeyDeleted);
  EXPECT_EQ(hardware.SetDword("Bluetooth", 2), platform::kErrorKeyDeleted);
  EXPECT_EQ(RegistryKey().Open(kLM, "System\\State\\Phone"), platform::kErrorFileNotFound);
  EXPECT_EQ(RegistryKey().Open(kLM, "System"), platform::kErrorSuccess);
  // After the reload the key is still gone, so the deletion reached the file.
  Reload();
  EXPECT_EQ(RegistryKey().Open(kLM, "System\\State"), platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, ChangeNotificationsCarryOldAndNewValues) {
  std::vector<platform::RegistryChange> valueChanges;
  std::vector<std::string> keyChanges;
  // The watch names "status" in lower case but matches the value stored as "Status", and it
  // reports the stored spelling.
  const auto valueWatch = platform::RegistryWatchValue(
      kLM, "System\\State\\Phone", "status", [&](const platform::RegistryChange& c) {
        valueChanges.push_back(c);
        RegistryKey reread;  // a callback may use the registry
        EXPECT_EQ(reread.Open(kLM, "System"), platform::kErrorSuccess);
      });
  const auto keyWatch = platform::RegistryWatchKey(
      kLM, "System\\State", [&](const platform::RegistryChange& c) { keyChanges.push_back(c.keyPath + "|" + c.valueName); });

  RegistryKey phone = Create("System\\State\\Phone");
  RegistryKey hardware = Create("System\\State\\Hardware");
  // Worked trace: none to 0 and 0 to 16 reach the value watch, the repeated 0 reaches neither
  // watch, and deleting Phone reports Status going to kNone, which gives 3 value notices. The key
  // watch also sees Signal Strength Raw and Bluetooth below System\State, which gives 6 notices,
  // while Software\TQ5 reaches neither watch.
  phone.SetDword("Status", 0);
  phone.SetDword("Status", 0);  // no change, no notice
  phone.SetDword("Status", 16);
  phone.SetDword("Signal Strength Raw", 40);
  hardware.SetDword("Bluetooth", 3);
  Create("Software\\TQ5").SetString("GNSSVersion", "x");  // outside both watches
  platform::RegistryDeleteKey(kLM, "System\\State\\Phone");

  ASSERT_EQ(valueChanges.size(), 3U);
  EXPECT_EQ(valueChanges[0].oldValue.type, RegistryType::kNone);
  EXPECT_EQ(valueChanges[0].newValue, RegistryValue::Dword(0));
  EXPECT_EQ(valueChanges[1].oldValue, RegistryValue::Dword(0));
  EXPECT_EQ(valueChanges[1].newValue, RegistryValue::Dword(16));
  EXPECT_EQ(valueChanges[1].keyPath, "System\\State\\Phone");
  EXPECT_EQ(valueChanges[1].valueName, "Status");
  EXPECT_EQ(valueChanges[2].newValue.type, RegistryType::kNone);  // deleted with its key
  // The deletion reports each value of the removed key in name order, and "Signal…" sorts before
  // "Status".
  EXPECT_EQ(keyChanges, (std::vector<std::string>{
                            "System\\State\\Phone|Status", "System\\State\\Phone|Status",
                            "System\\State\\Phone|Signal Strength Raw", "System\\State\\Hardware|Bluetooth",
                            "System\\State\\Phone|Signal Strength Raw", "System\\State\\Phone|Status"}));

  platform::RegistryUnwatch(valueWatch);
  platform::RegistryUnwatch(keyWatch);
  // After both unwatches, neither these writes nor the recreated key add any notice.
  hardware.SetDword("Bluetooth", 0);
  Create("System\\State\\Phone").SetDword("Status", 1);
  EXPECT_EQ(valueChanges.size(), 3U);
  EXPECT_EQ(keyChanges.size(), 6U);
}

// Another process replaces the file: the watches hear of the values that
// differ from the last sound reading, on the registry's own thread. A file
// caught half written reports nothing; the next sound one is compared with
// the last sound one.
TEST_F(RegistryTest, ChangesOfAnotherProcessReachTheWatches) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> seen;
  // The callback may run on the registry's thread, so it builds its text first and then appends
  // under the lock. A missing old value shows as dword 0, for example "Other|0>1".
  const auto watch = platform::RegistryWatchKey(kLM, "System\\State", [&](const platform::RegistryChange& c) {
    const std::string text = c.keyPath + "|" + c.valueName + "|" + std::to_string(c.oldValue.dword) + ">" +
                             (c.newValue.type == RegistryType::kNone ? "gone" : std::to_string(c.newValue.dword));
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(text);
    changed.notify_all();
  });
  RegistryKey hardware = Create("System\\State\\Hardware");
  ASSERT_EQ(hardware.SetDword("Bluetooth", 11), platform::kErrorSuccess);
  const auto waitFor = [&](size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return seen.size() >= count; });
  };
  // The first notice is this process's own write of 11, listed first in the expected list.
  ASSERT_TRUE(waitFor(1));

  const std::string path = platform::RegistryFilePath();
  // This is the header and section line the file format expects; each step appends value lines and
  // the "end" line, or breaks off without it.
  const std::string head = "OstrelRegistry 1\n[HKEY_LOCAL_MACHINE\\System\\State\\Hardware]\n";
  struct Step {
    const char* legend;
    std::string text;
    bool rename;  // written beside and renamed over, or written in place
    std::vector<std::string> expected;  // what the step adds
  };
  // Trace: 11 goes to 8; then 8 goes back to 11 and Other appears as 0>1; the cut file adds
  // nothing; the last sound file keeps Bluetooth at 11, which is unchanged from the last sound
  // reading, and drops Other, which gives "1>gone".
  const std::vector<Step> steps = {
      {"renamed over", head + "\"Bluetooth\"=dword:00000008\nend\n", true,
       {"System\\State\\Hardware|Bluetooth|11>8"}},
      {"written in place", head + "\"Bluetooth\"=dword:0000000b\n\"Other\"=dword:00000001\nend\n", false,
       {"System\\State\\Hardware|Bluetooth|8>11", "System\\State\\Hardware|Other|0>1"}},
      {"half written", head + "\"Bluetooth\"=dword:0000", true, {}},
      {"sound again", head + "\"Bluetooth\"=dword:0000000b\nend\n", true, {"System\\State\\Hardware|Other|1>gone"}},
  };
  std::vector<std::string> expected = {"System\\State\\Hardware|Bluetooth|0>11"};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.legend);
    if (step.rename) {
      // Writing beside the file and renaming it swaps the whole file in one step; the in-place
      // branch has the reader meet a file rewritten directly.
      WriteAll(path + ".new", step.text);
      std::filesystem::rename(path + ".new", path);
    } else {
      WriteAll(path, step.text);
    }
    expected.insert(expected.end(), step.expected.begin(), step.expected.end());
    if (step.expected.empty()) {
      // The bad file is read (and reported) before the next step replaces it.
      EXPECT_NE(platform::RegistryLoadProblem(), "");
      continue;
    }
    // Waits up to 10 seconds for the running total and then compares the whole list, so an extra
    // or reordered notice fails too.
    ASSERT_TRUE(waitFor(expected.size()));
    // The lock is held while comparing because the callback thread may still append.
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seen, expected);
  }
  platform::RegistryUnwatch(watch);
  uint32_t value = 0;
  // The open handle reads the value from the last sound file written from outside.
  EXPECT_EQ(hardware.QueryDword("Bluetooth", &value), platform::kErrorSuccess);
  EXPECT_EQ(value, 11u);
}

TEST_F(RegistryTest, MalformedFileIsReportedAndNeverReadPast) {
  const std::string head = "OstrelRegistry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"kept\"=dword:00000001\n";
  const std::string tail = "\"after\"=dword:00000002\nend\n";
  struct Case {
    const char* what;
    std::string content;
    const char* reason;  // in the report
    bool keptRead;
  };
  const Case cases[] = {
      {"short dword", head + "\"x\"=dword:12\n" + tail, "line 4: bad value data", true},
      {"unknown line", head + "garbage\n" + tail, "line 4: unknown line", true},
      {"unknown root", head + "[NOWHERE\\B]\n" + tail, "line 4: unknown root key", true},
      {"open string", head + "\"x\"=sz:\"abc\n" + tail, "line 4: bad value data", true},
      {"odd hex", head + "\"x\"=hex:abc\n" + tail, "line 4: bad value data", true},
      {"raw quote", head + "\"x\"=sz:\"a\"b\"\n" + tail, "line 4: bad value data", true},
      {"twice", head + "\"kept\"=dword:00000003\n" + tail, "line 4: value given twice", true},
      {"cut short", head, "no end line", true},
      {"cut in a line", head + "\"after\"=dwo", "line 4: the last line has no end", true},
      {"after end", head + "end\n" + tail, "line 5: text after the end line", true},
      {"other header", "Windows Registry Editor Version 5.00\n" + tail, "line 1: not a registry file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testsupport::TempFolder folder("ostrel-registry");
    const std::string root = folder.Path().string();
    WriteAll(root + "/registry/registry.txt", c.content);
    ASSERT_TRUE(platform::SetDeviceRoot(root));
    EXPECT_NE(platform::RegistryLoadProblem().find(c.reason), std::string::npos) << platform::RegistryLoadProblem();
    RegistryKey key;
    uint32_t value = 0;
    // "after" follows each fault, and the test expects it never to be read.
    EXPECT_EQ(key.Open(kLM, "A") == platform::kErrorSuccess && key.QueryDword("kept", &value) == 0, c.keptRead);
    EXPECT_NE(key.QueryDword("after", &value), platform::kErrorSuccess);

    // The first change sets the bad file aside and writes a sound one.
    ASSERT_EQ(Create("B").SetDword("new", 7), platform::kErrorSuccess);
    // The set-aside copy holds the malformed file byte for byte.
    EXPECT_EQ(ReadAll(root + "/registry/registry.txt.bad"), c.content);
    // Switching to m_root and back makes the rewritten file load afresh, with no problem and with
    // "A" present only where its lines were read before the fault.
    ASSERT_TRUE(platform::SetDeviceRoot(m_root));
    platform::RegistryLoadProblem();  // reads the other root's file
    ASSERT_TRUE(platform::SetDeviceRoot(root));
    EXPECT_EQ(platform::RegistryLoadProblem(), "");
    EXPECT_EQ(RegistryKey().Open(kLM, "A") == platform::kErrorSuccess, c.keptRead);
  }
}

// A writer killed at any moment leaves the old file or the new one, and a
// change made by another process is seen at the next call.
TEST_F(RegistryTest, CrashDuringWritesLeavesAWholeFile) {
  // A leftover temporary file like one from an earlier crash must not disturb loading or later
  // writes.
  WriteAll(m_root + "/registry/registry.txt.tmp", "a half-written file of a crash\n");
  for (int round = 0; round < 3; ++round) {
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(progress[0]);
      RegistryKey key;
      // Each failure has its own exit code; _exit skips atexit handlers and stdio flushing in the
      // forked child.
      if (key.Create(kLM, "Software\\Crash") != 0) _exit(2);
      std::vector<uint8_t> block(4096);
      for (uint32_t n = 1;; ++n) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(n));
        // Block n is written before Count n, so a kill between the two writes leaves Block n+1
        // beside Count n.
        if (key.SetBinary("Block", block.data(), block.size()) != 0 || key.SetDword("Count", n) != 0) _exit(3);
        if (n == 20 && write(progress[1], "x", 1) != 1) _exit(4);
      }
    }
    close(progress[1]);
    char byte = 0;
    // The parent waits for the child's byte and then kills it at an unknown point in its writes.
    ASSERT_EQ(read(progress[0], &byte, 1), 1);  // 20 rounds of writes done
    close(progress[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The parent has written nothing, so what it reads here is the file the killed child left.
    EXPECT_EQ(platform::RegistryLoadProblem(), "");
    RegistryKey key;
    ASSERT_EQ(key.Open(kLM, "Software\\Crash"), platform::kErrorSuccess);
    std::vector<uint8_t> block;
    uint32_t count = 0;
    ASSERT_EQ(key.QueryBinary("Block", &block), platform::kErrorSuccess);
    ASSERT_EQ(key.QueryDword("Count", &count), platform::kErrorSuccess);
    ASSERT_EQ(block.size(), 4096U);
    // At least 20 rounds finished before the kill.
    EXPECT_GE(count, 20U);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [&](uint8_t b) { return b == block[0]; }));
    // Each value was written whole: the block is the count's or the next one's.
    EXPECT_TRUE(block[0] == static_cast<uint8_t>(count) || block[0] == static_cast<uint8_t>(count + 1));
  }
}

// A write that fails half-way (here: the file size limit of the process)
// leaves the old file whole and the registry as it was.
TEST_F(RegistryTest, FailedWriteLeavesTheOldFileAndValues) {
  ASSERT_EQ(Create("Software\\TQ5").SetString("GNSSVersion", "old"), platform::kErrorSuccess);
  const std::string before = ReadAll(platform::RegistryFilePath());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGXFSZ is ignored so that going over the size limit makes the write fail instead of killing
    // the child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{200, 200};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    RegistryKey key;
    if (key.Open(kLM, "Software\\TQ5") != 0) _exit(3);
    // 1000 characters cannot fit under the 200-byte limit, so the write must fail with
    // kErrorRegistryIo and the value must stay "old".
    if (key.SetString("GNSSVersion", std::string(1000, 'n')) != platform::kErrorRegistryIo) _exit(4);
    std::string text;
    if (key.QueryString("GNSSVersion", &text) != 0 || text != "old") _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The file on disk is byte for byte what it was before the failed write.
  EXPECT_EQ(ReadAll(platform::RegistryFilePath()), before);
}

}  // namespace
