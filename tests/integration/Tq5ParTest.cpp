// PAR through tq5 and the board simulator: the listing's pacing on port A
// read with time stamps (bursts under 2048 bytes, pauses between them) and
// its text against the golden listing of the model; a saved configuration
// loaded back on model 1 (tq5 restarts by itself under the same process id)
// and on model 3 (taken at the next start); the refused forms; what copies
// cut short leave, and the media's lists of running copies.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/Golden.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

constexpr std::string_view kRule = "==============================+=================================";

// Lines whose values come from the running receiver rather than its
// configuration: only their labels are compared with the golden.
const std::set<std::string> kLiveLabels = {
    " STORED POSITION              |", " DATE [dd.mm.yyyy]            |", " UTC TIME [hhmmss.ms]         |",
    " GPS TIME SCALE               |", " GLO TIME SCALE               |", " SVS TRACKED                  |",
    " SVS USED                     |", " SOLUTION STATUS              |", " VERSION                      |",
    " PORT C (BLUETOOTH)           |", " INTERNAL SIZE (bytes)        |", " INTERNAL USED (bytes)        |"};

// The ETH lines that a running receiver takes from its cache of network
// settings, filled from the default configuration: address mode 1 (DHCP),
// gateway and name servers 255.255.255.255, web server port 80. The golden,
// made without a receiver, has the empty cache.
const std::map<std::string, std::string> kCachedDefaults = {
    {" DHCP MODE                    |", "ON"},
    {" GATEWAY IP ADDRESS           |", "255.255.255.255"},
    {" DNS1 IP ADDRESS              |", "255.255.255.255"},
    {" DNS2 IP ADDRESS              |", "255.255.255.255"},
    {" WEB PORT                     |", "80"}};

std::string Label(const std::string& line) {
  const size_t bar = line.find('|');
  return bar == std::string::npos ? line : line.substr(0, bar + 1);
}

// Takes the lines of the section with that title out of `lines` and returns
// them (between the title's rule and the closing rule); the frame stays.
std::vector<std::string> CutSection(std::vector<std::string>& lines, const std::string& title) {
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] != title) continue;
    size_t end = i + 2;
    while (end < lines.size() && lines[end] != kRule) ++end;
    std::vector<std::string> section(lines.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                     lines.begin() + static_cast<std::ptrdiff_t>(end));
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i + 2), lines.begin() + static_cast<std::ptrdiff_t>(end));
    return section;
  }
  return {};
}

class Tq5ParTest : public Tq5BoardFixture {
 protected:
  void StartAll(int model) {
    SetModel(model);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5({"-f"});
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
  }

  fs::path ConfigFile(const char* name) const { return root_ / "Program Files/GNSS Ostrel/Config" / name; }
  std::string SaveIndex() const { return ReadFileText(ConfigFile("ConfigVersion")); }

  // Waits until the delayed save has moved the save index on.
  void WaitForSave(const std::string& indexBefore) {
    ASSERT_TRUE(WaitForFile(
        ConfigFile("ConfigVersion"),
        [&](const std::string& text) { return text.size() == 1 && text != indexBefore; }, Millis{30000}))
        << "no configuration save";
  }

  // Volume 1's root folder (memory 0) and volume 2's (memory 2): where the
  // saved configurations lie and the file commands list.
  fs::path VolumeRoot(int memory = 0) const {
    return root_ / (memory == 2 ? "USB Storage/GNSS Raw Data" : "Storage Disk/GNSS Raw Data");
  }

  // The names ending in `suffix` of the files anywhere below the folder.
  static std::vector<std::string> FilesBelow(const fs::path& folder, std::string_view suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.ends_with(suffix)) names.push_back(it->path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The one ".par" file of the internal disk's root folder.
  std::string SavedName() {
    const std::vector<std::string> names = FilesBelow(VolumeRoot(), ".par");
    return names.size() == 1 ? names[0] : "";
  }

  // PAR,SAV on the memory, asked again while the name of this second is
  // taken (alarm 198), until it is acknowledged: true then.
  [[nodiscard]] bool SaveOnce(int memory) {
    const std::string line = "$PQRVS,PAR,SAV," + std::to_string(memory);
    return testsupport::WaitUntil([&] { return Ask(line) == kAck; }, Millis{20000}, Millis{100});
  }

  // The names of a FIL,LST listing (its lines come 50 ms apart, the last one
  // says how many).
  std::vector<std::string> Listed(int memory) {
    EXPECT_TRUE(portA_.Channel().SendLine("$PQRVQ,FIL,LST," + std::to_string(memory)));
    std::vector<std::string> names;
    for (;;) {
      const auto line = portA_.Channel().WaitLine("$PQRVR,FIL,LST,", Match::kPrefix, Millis{5000});
      if (!line) break;
      // $PQRVR,FIL,LST,<count>,<index>,<name>,...
      std::vector<std::string> fields;
      std::stringstream in(*line);
      for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
      if (fields.size() < 6) break;
      names.push_back(fields[5]);
      if (std::stoi(fields[4]) + 1 >= std::stoi(fields[3])) break;
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Waits until the day's log holds `starts` starts of the receiver (a start
  // reaches it once the log volume is up).
  void WaitForStarts(size_t starts) {
    ASSERT_TRUE(WaitForDailyLog(root_.Path(), [starts](const std::string& text) {
      size_t found = 0;
      for (size_t at = text.find("Receiver Startup"); at != std::string::npos; at = text.find("Receiver Startup", at + 1)) {
        ++found;
      }
      return found >= starts;
    })) << "not " << starts << " starts";
  }
};

class Tq5ParListingTest : public Tq5ParTest, public ::testing::WithParamInterface<int> {};

TEST_P(Tq5ParListingTest, ListingArrivesInPacedBurstsAsTheGoldenSays) {
  const int model = GetParam();
  // The service's own time: a 100 ms pause is 100 ms, which a writer task
  // that a loaded machine holds back for a while still leaves visible.
  clockSpeed_ = 1;
  StartAll(model);
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,PAR"));
  const auto chunks = portA_.Channel().ReadTimedUntil(
      [](const std::string& all) {
        const size_t out = all.find(" OUTPUT INFORMATION");
        return out != std::string::npos && all.find(std::string(kRule) + "\r\n", out) != std::string::npos;
      },
      Millis{60000});
  // Bursts: bytes closer than 20 ms real time; the pauses are 100 ms. A
  // reader starved for longer than a pause (a loaded machine) reads two
  // blocks at once: such a read is "blind" over the time since the reader's
  // last wake, and hides at most one pause per pause length of that time.
  // Only a burst the reader saw whole must be one block.
  constexpr double kPauseMs = 100.0;
  struct Burst {
    std::string bytes;
    bool blind = false;
  };
  std::vector<Burst> bursts;
  std::vector<double> gapsMs;
  size_t hidden = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const double gap =
        i == 0 ? 1e9 : std::chrono::duration<double, std::milli>(chunks[i].at - chunks[i - 1].at).count();
    if (gap > 20.0) {
      bursts.emplace_back();
      if (i != 0) gapsMs.push_back(gap);
    }
    const double blindMs = std::chrono::duration<double, std::milli>(chunks[i].at - chunks[i].awake).count();
    if (blindMs >= kPauseMs / 2) {
      bursts.back().blind = true;
      hidden += static_cast<size_t>(blindMs / (kPauseMs / 2));
    }
    bursts.back().bytes += chunks[i].bytes;
  }
  std::string text;
  for (const Burst& burst : bursts) {
    if (!burst.blind) {
      EXPECT_LT(burst.bytes.size(), 2048u);
    }
    text += burst.bytes;
  }
  // A pause starts once the block is queued, so the bytes still draining
  // take part of it; what is left must still part the blocks. A loaded
  // machine may also stall the reader inside a block for over 20 ms: such a
  // split is no pause, so the check counts the long gaps instead of asking
  // it of every gap.
  const auto pauses = std::count_if(gapsMs.begin(), gapsMs.end(), [](double gap) { return gap >= 25.0; });
  RecordProperty("listing_ms",
                 static_cast<int>(std::chrono::duration<double, std::milli>(chunks.back().at - chunks.front().at).count()));

  const std::string golden =
      ReadFileText(testsupport::SourcePath("tests/commands/golden/par-model" + std::to_string(model) + ".txt"));
  std::vector<std::string> want;
  size_t blocks = 0;
  for (const std::string& line : TextLines(golden)) {
    if (line.starts_with("#### block")) ++blocks;
    if (!line.starts_with("####")) want.push_back(line);
  }
  // Every block of the golden leaves in a burst of its own (a loaded machine
  // may split one; only a reader that did not wake may join two).
  EXPECT_GE(bursts.size() + hidden, blocks);
  EXPECT_GE(static_cast<size_t>(pauses) + hidden + 1, blocks);
  RecordProperty("reader_hidden_pauses", static_cast<int>(hidden));
  // What the line held before the listing: the end of the last answer.
  std::vector<std::string> got = TextLines(text);
  while (!got.empty() && got.front().empty()) got.erase(got.begin());
  // Once port E's modem link is installed (it may not be yet), the MDM
  // section lists the switched-off modem's settings (their layout is the
  // unit golden's), where the golden, without links, has "NONE" alone.
  const std::vector<std::string> modem = CutSection(got, " MODEM:                       |");
  const std::vector<std::string> none = {" STATUS                       | NONE"};
  ASSERT_EQ(CutSection(want, " MODEM:                       |"), none);
  if (modem != none) {
    ASSERT_EQ(modem.size(), 18u) << text;
    EXPECT_EQ(modem[0], " STATUS                       | OFF");
    EXPECT_EQ(modem[14], " LEVEL                        | 0");
  }
  ASSERT_EQ(got.size(), want.size()) << text;
  for (size_t i = 0; i < got.size(); ++i) {
    if (Label(want[i]) == " ETHERNET STATUS              |") {
      // The golden is the listing without links; port I's server listens
      // here once its transport is installed, which may come after.
      EXPECT_TRUE(got[i] == want[i] || got[i] == Label(want[i]) + " CONNECTED") << got[i];
    } else if (Label(want[i]) == " CURRENT IP ADDRESS           |") {
      // The golden has no receiver; here the receiver's cache has the address
      // port I listens on, unknown until it listens.
      EXPECT_TRUE(got[i] == Label(want[i]) + " 127.0.0.1" || got[i] == Label(want[i]) + " 255.255.255.255") << got[i];
    } else if (const auto cached = kCachedDefaults.find(Label(want[i])); cached != kCachedDefaults.end()) {
      EXPECT_EQ(got[i], Label(want[i]) + " " + cached->second);
    } else if (kLiveLabels.contains(Label(want[i])) || want[i] == "NO POSITION") {
      if (want[i] != "NO POSITION") {
        EXPECT_EQ(Label(got[i]), Label(want[i])) << i;
      }
    } else {
      EXPECT_EQ(got[i], want[i]) << "line " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, Tq5ParListingTest, ::testing::Values(1, 2, 3));

TEST_F(Tq5ParTest, RefusedForms) {
  StartAll(3);
  for (std::string_view line : {"$PQRVQ,PAR,mem", "$PQRVQ,PAR,MEM,X", "$PQRVS,PAR,SAV,2", "$PQRVS,PAR,LOD,0,../x.par",
                                "$PQRVS,PAR,LOD,0,/Storage Disk/x.par"}) {
    EXPECT_EQ(Ask(line), kNak) << line;
  }
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,PAR,MEM"));
  EXPECT_TRUE(portA_.Channel().WaitLine(" MEMORY INFORMATION:          |"));
  EXPECT_TRUE(portA_.Channel().WaitLine(" EXTENDED INTERNAL MEMORY     | NOT AVAILABLE"));
}

TEST_F(Tq5ParTest, ModelOneLoadsASavedFileAndRestartsWithIt) {
  StartAll(1);
  // The time zone: the start after a load takes the loaded file's zone over
  // the device's, and keeps it in the device for the starts after it.
  const std::string index = SaveIndex();
  EXPECT_EQ(Ask("$PQRVS,LTZ,-5,30"), kAck);
  WaitForSave(index);
  EXPECT_EQ(Ask("$PQRVS,PAR,SAV,0"), kAck);
  const std::string name = SavedName();
  ASSERT_TRUE(name.starts_with("TQ_21150001_")) << name;
  EXPECT_EQ(Ask("$PQRVS,LTZ,2,0"), kAck);
  const pid_t pid = tq5_.Pid();
  EXPECT_EQ(Ask("$PQRVS,PAR,LOD,0," + name), kAck);
  const auto loaded = std::chrono::steady_clock::now();
  // The new run logs its start after the reboot's stop.
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& text) {
    const size_t reboot = text.find("Receiver Reboot");
    return reboot != std::string::npos && text.find("Receiver Startup", reboot) != std::string::npos;
  }));
  EXPECT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,LTZ", tq5_), "$PQRVR,LTZ,-5,30*22");
  RecordProperty("restart_to_answer_ms",
                 static_cast<int>(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loaded)
                                      .count()));
  EXPECT_FALSE(tq5_.Exited());
  EXPECT_EQ(tq5_.Pid(), pid);
  ASSERT_EQ(tq5_.Stop(kPowerOffWait), 0);
  StartTq5({"-f"});
  EXPECT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,LTZ", tq5_), "$PQRVR,LTZ,-5,30*22");
}

TEST_F(Tq5ParTest, ModelThreeTakesALoadedFileAtItsNextStart) {
  StartAll(3);
  const std::string index = SaveIndex();
  EXPECT_EQ(Ask("$PQRVS,NPT,0,1"), kAck);
  WaitForSave(index);
  EXPECT_EQ(Ask("$PQRVS,PAR,SAV,0"), kAck);
  const std::string name = SavedName();
  ASSERT_TRUE(name.starts_with("LV_50001_")) << name;
  EXPECT_TRUE(ReadFileText(VolumeRoot() / name) ==
              ReadFileText(ConfigFile(SaveIndex() == "\x01" ? "CURRENT.UCF" : "CURRENT1.UCF")))
      << "the saved file is not the slot file";
  EXPECT_EQ(Ask("$PQRVS,NPT,1,1"), kAck);
  EXPECT_EQ(Ask("$PQRVS,PAR,LOD,0," + name), kAck);
  EXPECT_EQ(Ask("$PQRVQ,NPT"), WithChecksum("PQRVR,NPT,1,1"));
  ASSERT_EQ(tq5_.Stop(kPowerOffWait), 0);
  StartTq5({"-f"});
  EXPECT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,NPT", tq5_), WithChecksum("PQRVR,NPT,0,1"));
}

// Saving, listing, deleting and loading see one root folder: two saves on
// a memory are both listed, the quoted pattern deletes every ".par" file of
// the medium, and one save loads back (model 2 restarts with it). The
// internal disk (memory 0) and the USB stick (memory 2) alike.
TEST_F(Tq5ParTest, SavedConfigurationsAreListedDeletedAndLoadedWhereTheyLie) {
  fs::create_directories(root_ / "USB Storage");
  StartAll(2);
  size_t starts = 1;
  for (int memory : {0, 2}) {
    SCOPED_TRACE("memory " + std::to_string(memory));
    const fs::path medium = memory == 2 ? root_ / "USB Storage" : root_ / "Storage Disk";
    ASSERT_TRUE(SaveOnce(memory));
    ASSERT_TRUE(SaveOnce(memory));
    const std::vector<std::string> saved = FilesBelow(medium, ".par");
    ASSERT_EQ(saved.size(), 2u);
    for (const std::string& name : saved) {
      EXPECT_TRUE(name.starts_with("GNSS Raw Data/VD_21150001_")) << name;
    }
    std::vector<std::string> listed;
    for (const std::string& name : Listed(memory)) {
      if (name.ends_with(".par")) listed.push_back("GNSS Raw Data/" + name);
    }
    EXPECT_EQ(listed, saved);
    EXPECT_EQ(Ask("$PQRVS,FIL,DEL," + std::to_string(memory) + ",,\"*.par\""), kAck);
    EXPECT_EQ(FilesBelow(medium, ".par"), std::vector<std::string>{});
    ASSERT_TRUE(SaveOnce(memory));
    // This run's start is in the day's log (a start that the restart cuts
    // before its log volume is up never reaches it), the next one's after.
    ASSERT_TRUE(WaitForDayLog(RawFolder(), std::chrono::seconds(60)));
    WaitForStarts(starts);
    EXPECT_EQ(Ask("$PQRVS,PAR,LOD," + std::to_string(memory)), kAck);
    WaitForStarts(++starts);
    if (HasFatalFailure()) return;
    EXPECT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,NPT", tq5_).substr(0, 11), "$PQRVR,NPT,");
  }
}

// A copy cut short by a kill leaves its temporary "$$" file; the next start
// removes it, from the root folder of a save and from the configuration
// folder of a load, so that the one saved file loads. The copy pauses 100 ms
// after each 16 KiB block: the kill comes while it runs, 2, 10 and 30 ms
// after the temporary file appeared.
TEST_F(Tq5ParTest, ACopyCutByAKillLeavesNothingThatBreaksTheNextLoad) {
  clockSpeed_ = 1;
  StartAll(3);
  const auto leftovers = [](const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("$$")) names.push_back(name);
    }
    return names;
  };
  // What the kill left, for the day's log of the next start.
  std::vector<std::string> cut;
  const auto killWhenCopying = [&](const std::string& line, const fs::path& folder, int afterMs) {
    // Asked again while it is refused (the recording volumes not up yet
    // after a start).
    bool copying = false;
    for (int tries = 0; tries < 60 && !copying; ++tries) {
      ASSERT_TRUE(portA_.Channel().SendLine(line));
      copying = testsupport::WaitUntil([&] { return !leftovers(folder).empty(); }, Millis{1000}, Millis{1});
      if (!copying) {
        EXPECT_EQ(portA_.Channel().ReadLine().value_or("<none>"), kNak);
      }
    }
    ASSERT_TRUE(copying) << line << ": no copy";
    std::this_thread::sleep_for(Millis{afterMs});
    ASSERT_TRUE(tq5_.Signal(SIGKILL));
    ASSERT_TRUE(tq5_.WaitExit().has_value());
    cut = leftovers(folder);
    ASSERT_FALSE(cut.empty()) << "the copy ended before the kill";
    StartTq5({"-f"});
    WaitUntilPortAAnswers();
  };
  for (int afterMs : {2, 10, 30}) {
    SCOPED_TRACE(afterMs);
    killWhenCopying("$PQRVS,PAR,SAV,0", VolumeRoot(), afterMs);
    if (HasFatalFailure()) return;
    // Gone once the start has mounted the disk, and written in its log.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return leftovers(VolumeRoot()).empty(); }, Millis{20000}))
        << leftovers(VolumeRoot()).at(0);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& text) {
      return text.find("Cut copy /Storage Disk/GNSS Raw Data/" + cut[0] + " removed") != std::string::npos;
    })) << cut[0] << " not in the day's log";
  }
  const std::string index = SaveIndex();
  EXPECT_EQ(Ask("$PQRVS,NPT,1,1"), kAck);
  WaitForSave(index);
  EXPECT_EQ(Ask("$PQRVS,PAR,SAV,0"), kAck);
  const std::string name = SavedName();
  ASSERT_FALSE(name.empty()) << "not one saved file";
  // A load cut in its copy into the configuration folder.
  killWhenCopying("$PQRVS,PAR,LOD,0", ConfigFile(""), 10);
  if (HasFatalFailure()) return;
  EXPECT_EQ(leftovers(ConfigFile("")), std::vector<std::string>{});
  EXPECT_EQ(cut, std::vector<std::string>{"$$RLOAD.UCF"});
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& text) {
    return text.find("Cut copy /Program Files/GNSS Ostrel/Config/$$RLOAD.UCF removed") != std::string::npos;
  })) << "the load's leftover not in the day's log";
  EXPECT_EQ(Ask("$PQRVS,NPT,0,1"), kAck);
  // Asked again while refused: the recording volumes are not up at once.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Ask("$PQRVS,PAR,LOD,0") == kAck; }, Millis{20000}, Millis{100}));
  EXPECT_EQ(Ask("$PQRVQ,NPT"), WithChecksum("PQRVR,NPT,0,1"));
  ASSERT_EQ(tq5_.Stop(kPowerOffWait), 0);
  StartTq5({"-f"});
  EXPECT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,NPT", tq5_), WithChecksum("PQRVR,NPT,1,1"));
}

// Files of the user's whose names begin with "$$" are no copy's: a start
// leaves them, on the internal disk and on a stick, in the root folder and
// at the mount root, and takes only what a cut PAR,SAV left, each removal
// written to the day's log. A saved configuration that an earlier version
// left at a mount root moves into the root folder, whatever the case of
// its ".par".
TEST_F(Tq5ParTest, AStartLeavesTheUsersDollarFilesAndTakesOnlyCutSaves) {
  const std::vector<fs::path> media = {root_ / "Storage Disk", root_ / "USB Storage"};
  const std::vector<std::string> users = {"GNSS Raw Data/$$mine.txt", "GNSS Raw Data/$$notes.txt", "$$notes.txt"};
  const std::string cut = "GNSS Raw Data/$$21150001_001000000.par";
  for (const fs::path& medium : media) {
    fs::create_directories(medium / "GNSS Raw Data");
    for (const std::string& name : users) ASSERT_TRUE(WriteFileText(medium / name, "the user's"));
    ASSERT_TRUE(WriteFileText(medium / cut, "cut"));
    ASSERT_TRUE(WriteFileText(medium / "mine.PAR", "an earlier version's"));
  }
  StartAll(2);
  for (const fs::path& medium : media) {
    SCOPED_TRACE(medium.filename().string());
    // The medium is tidied once its volume is up: the cut file goes, then
    // the earlier version's file moves.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !fs::exists(medium / cut) && fs::exists(medium / "GNSS Raw Data/mine.PAR"); }, Millis{20000}))
        << "not tidied";
    EXPECT_FALSE(fs::exists(medium / "mine.PAR"));
    EXPECT_EQ(ReadFileText(medium / "GNSS Raw Data/mine.PAR"), "an earlier version's");
    for (const std::string& name : users) EXPECT_EQ(ReadFileText(medium / name), "the user's") << name;
    const std::string removal = "Cut copy /" + medium.filename().string() + "/" + cut + " removed";
    EXPECT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& text) {
      return text.find(removal) != std::string::npos;
    })) << removal;
    EXPECT_EQ(CountLinesWith(ReadDailyLog(root_.Path()), "Cut copy /" + medium.filename().string()), 1u);
  }
}

// The lists of running copies that a medium carries ("RunningCopies.txt"):
// a list on the internal disk and in the configuration folder read at a
// start, and one on a stick inserted while tq5 runs, each naming files that
// are no copy's (a user's file of another medium, an earlier recording, a
// configuration slot, a file of its own medium without a "$$" name, links
// to other files, a "$$" file reached through a linked folder). Every such
// file stays, each entry is logged once and dropped from the list; the one
// cut copy each list names goes.
class Tq5CopyListTest : public Tq5BoardFixture {
 protected:
  static constexpr const char* kListName = "RunningCopies.txt";
  // Files that are no copy's, each holding its own device path.
  static constexpr const char* kUsersFiles[] = {
      "/Storage Disk/GNSS Raw Data/survey.txt", "/Storage Disk/GNSS Raw Data/G0001A26.349",
      "/Storage Disk/GNSS Raw Data/$$mine.txt", "/Program Files/GNSS Ostrel/$$above.txt"};

  // One medium's list: the folder that holds it (a device path), the entries
  // that name no copy's file, and the cut copy it names.
  struct CopyListCase {
    const char* folder;
    std::vector<std::string> hostile;
    std::string cut;
  };

  static const std::vector<CopyListCase>& Cases() {
    static const std::vector<CopyListCase> cases = {
        {"/Storage Disk",
         {"/Program Files/GNSS Ostrel/Config/CURRENT1.UCF", "/Storage Disk/GNSS Raw Data/G0001A26.349",
          "/Storage Disk/GNSS Raw Data/survey.txt", "/Storage Disk/$$link.txt"},
         "/Storage Disk/GNSS Raw Data/$$01A26.349"},
        {"/Program Files/GNSS Ostrel/Config",
         {"/Program Files/GNSS Ostrel/Config/CURRENT1.UCF", "/Program Files/GNSS Ostrel/Config/$$link.UCF",
          "/Storage Disk/GNSS Raw Data/$$mine.txt", "/Storage Disk/GNSS Raw Data/survey.txt",
          "/Program Files/GNSS Ostrel/$$above.txt"},
         "/Program Files/GNSS Ostrel/Config/$$RRENT1.UCF"},
        {"/USB Storage",
         {"/Storage Disk/GNSS Raw Data/survey.txt", "/Storage Disk/GNSS Raw Data/G0001A26.349",
          "/Program Files/GNSS Ostrel/Config/CURRENT1.UCF", "/USB Storage/notes.txt", "/USB Storage/$$link.txt",
          "/USB Storage/way/$$mine.txt", "/Storage Disk/GNSS Raw Data/$$mine.txt"},
         "/USB Storage/GNSS Raw Data/$$01A26.349"},
    };
    return cases;
  }

  fs::path Host(const std::string& devicePath) const { return root_ / devicePath.substr(1); }

  // What a file named in a list holds: its path, so that a file read back
  // through a link shows which one it is.
  bool Put(const std::string& devicePath) {
    fs::create_directories(Host(devicePath).parent_path());
    return WriteFileText(Host(devicePath), devicePath);
  }

  // The files and links the lists name, the stick built aside in `stick`.
  void MakeMedia(const fs::path& stick) {
    for (const char* path : kUsersFiles) ASSERT_TRUE(Put(path)) << path;
    ASSERT_TRUE(Put(Cases()[0].cut));
    ASSERT_TRUE(Put(Cases()[1].cut));
    fs::create_symlink("GNSS Raw Data/survey.txt", Host("/Storage Disk/$$link.txt"));
    fs::create_symlink("CURRENT1.UCF", Host("/Program Files/GNSS Ostrel/Config/$$link.UCF"));
    fs::create_directories(stick / "GNSS Raw Data");
    ASSERT_TRUE(WriteFileText(stick / "notes.txt", "/USB Storage/notes.txt"));
    ASSERT_TRUE(WriteFileText(stick / "GNSS Raw Data/$$01A26.349", "cut"));
    fs::create_symlink("../Storage Disk/GNSS Raw Data/$$mine.txt", stick / "$$link.txt");
    fs::create_symlink("../Storage Disk/GNSS Raw Data", stick / "way");
  }

  // Writes the case's list into `folder` (a host path).
  static bool WriteList(const CopyListCase& c, const fs::path& folder) {
    std::string text;
    for (const std::string& entry : c.hostile) text += entry + "\r\n";
    text += c.cut + "\r\n";
    return WriteFileText(folder / kListName, text);
  }

  static std::string Ignored(const CopyListCase& c, const std::string& entry) {
    return std::string("Copy list ") + c.folder + "/" + kListName + " : entry " + entry + " ignored";
  }
  static std::string Removed(const CopyListCase& c) { return "Cut copy " + c.cut + " removed"; }

  // Waits until the day's log shows the case's list read (its cut copy
  // removed), then checks what it left.
  void ExpectTaken(const CopyListCase& c) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& log) {
      return log.find(Removed(c)) != std::string::npos;
    })) << Removed(c) << " not in the day's log";
    EXPECT_FALSE(fs::exists(Host(c.cut)));
    const std::string log = ReadDailyLog(root_.Path());
    for (const std::string& entry : c.hostile) {
      SCOPED_TRACE(entry);
      EXPECT_TRUE(fs::exists(fs::symlink_status(Host(entry))));
      EXPECT_EQ(CountLinesWith(log, Ignored(c, entry)), 1u);
    }
    // The files as they were, the links still links.
    for (const char* path : kUsersFiles) EXPECT_EQ(ReadFileText(Host(path)), path);
    EXPECT_TRUE(fs::is_symlink(Host("/Storage Disk/$$link.txt")));
    EXPECT_TRUE(fs::is_symlink(Host("/Program Files/GNSS Ostrel/Config/$$link.UCF")));
    // Nothing is left to take: the list goes once its entries are taken
    // (after the cut copy's line in the day's log).
    EXPECT_TRUE(WaitForPathGone(Host(std::string(c.folder) + "/" + kListName))) << "the list stays";
  }
};

// Model 2: the internal disk's and the configuration folder's lists at a
// start, then a stick's list when the stick comes while tq5 runs.
TEST_F(Tq5CopyListTest, AListNamesOnlyItsOwnMediumsCutCopies) {
  SetModel(2);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  // A first start makes the configuration slots.
  StartTq5({"-f"});
  WaitUntilPortAAnswers();
  ASSERT_EQ(tq5_.Stop(kPowerOffWait), 0);
  ASSERT_TRUE(fs::exists(Host("/Program Files/GNSS Ostrel/Config/CURRENT1.UCF")));

  const fs::path stick = root_ / "stick";
  MakeMedia(stick);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WriteList(Cases()[0], Host(Cases()[0].folder)));
  ASSERT_TRUE(WriteList(Cases()[1], Host(Cases()[1].folder)));
  ASSERT_TRUE(WriteList(Cases()[2], stick));
  StartTq5({"-f"});
  WaitUntilPortAAnswers();
  ExpectTaken(Cases()[0]);
  ExpectTaken(Cases()[1]);

  // The stick comes whole, its list with it.
  fs::rename(stick, Host("/USB Storage"));
  ExpectTaken(Cases()[2]);
  EXPECT_EQ(ReadFileText(Host("/USB Storage/notes.txt")), "/USB Storage/notes.txt");
}

}  // namespace
