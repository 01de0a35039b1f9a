// The script runner: which lines run, wait or are held back, the result
// page, and a run through port M's transport with a port whose command
// operation answers as a test script tells it (driven clock).
#include "record/Script.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "record/FileRequests.h"
#include "record/MassStorageIO.h"
#include "tests/record/RecordTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Each row gives a line's kind and the number of answers it awaits: comment lines and empty lines
// are skipped, "REC,Y" and "INI" get their own kinds, "MTP,OFF" awaits one answer, and "MTP,ON"
// and the other long commands in the table await two.
TEST(ScriptLines, WhatRunsWaitsOrIsHeldBack) {
  struct Row {
    const char* line;
    ScriptLine kind;
    uint32_t awaited;
  };
  const Row rows[] = {
      {"$PQRVQ,REC", ScriptLine::kCommand, 1},
      {"# $PQRVQ,REC", ScriptLine::kSkip, 0},
      {"", ScriptLine::kSkip, 0},
      {"$PQRVS,REC,Y", ScriptLine::kRecord, 0},
      {"$PQRVS,INI,1", ScriptLine::kInit, 0},
      {"$PQRVS,NTR,MTP,OFF", ScriptLine::kCommand, 1},
      {"$PQRVS,NTR,MTP,ON", ScriptLine::kCommand, 2},
      {"$PQRVS,NTR,LOD,x", ScriptLine::kCommand, 2},
      {"$PQRVS,FTP,PUT,a", ScriptLine::kCommand, 2},
      {"$PQRVS,UPL,UPG", ScriptLine::kCommand, 2},
      {"$PQRVS,MDM,INI", ScriptLine::kCommand, 2},
      {"$PQRVS,RXC,RUN", ScriptLine::kCommand, 2},
      {"$PQRVQ,NTR,MTP", ScriptLine::kCommand, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Starts at 99, so a row expecting 0 shows that the classifier wrote the count and did not
    // leave it as it was.
    uint32_t awaited = 99;
    EXPECT_EQ(ClassifyScriptLine(row.line, &awaited), row.kind);
    EXPECT_EQ(awaited, row.awaited);
  }
}

// The fourth argument picks the log's folder ("/nand" when true, "/usb" when false), and a null
// log name gives null. Status 1 lists the error as its one field, and status 2 lists the last two
// arguments as CurrentStep and StepCount.
TEST(ScriptResultPage, EachStatusAsThePageLaysItOut) {
  EXPECT_EQ(FormatResultPage(0, nullptr, "t.log", true, 0, 0),
            "{\n\t\"ResultData\":\n\t{\n\t\t\"Page\":6500,\n\t\t\"OverallStatus\":0,\n\t\t\"Fields\":\n\t\t[\n"
            "\t\t],\n\t\t\"LogFile\":\"/nand/t.log\"\n\t}\n}\n");
  EXPECT_EQ(FormatResultPage(1, "NoScriptFile", nullptr, false, 0, 0),
            "{\n\t\"ResultData\":\n\t{\n\t\t\"Page\":6500,\n\t\t\"OverallStatus\":1,\n\t\t\"Fields\":\n\t\t[\n"
            "\t\t\t{\"Status\":1,\"Field\":\"NoScriptFile\"}\n\t\t],\n\t\t\"LogFile\":null\n\t}\n}\n");
  EXPECT_EQ(FormatResultPage(2, nullptr, nullptr, false, 2, 5),
            "{\n\t\"ResultData\":\n\t{\n\t\t\"Page\":6500,\n\t\t\"OverallStatus\":2,\n\t\t\"Fields\":\n\t\t[\n"
            "\t\t\t{\"Status\":2,\"Field\":\"CurrentStep\"},\n\t\t\t{\"Status\":5,\"Field\":\"StepCount\"}\n"
            "\t\t],\n\t\t\"LogFile\":null\n\t}\n}\n");
  // Each page is JSON.
  if (std::system("python3 -c '' 2>/dev/null") == 0) {
    // The process id in the name keeps parallel runs from sharing the file. This check runs only
    // where python3 starts.
    const fs::path file = fs::temp_directory_path() / ("ostrel-result-page-" + std::to_string(::getpid()) + ".json");
    // The first page puts a quote in the log name, so an unescaped quote would break the JSON.
    for (const std::string& page : {FormatResultPage(0, nullptr, "a\"b.log", true, 0, 0),
                                    FormatResultPage(1, kScriptErrorOpenLog, nullptr, true, 0, 0),
                                    FormatResultPage(2, nullptr, nullptr, true, 1, 1)}) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << page;
      // json.tool exits non-zero on text that is not valid JSON, and the page is printed with the
      // failure.
      EXPECT_EQ(std::system(("python3 -m json.tool '" + file.string() + "' >/dev/null").c_str()), 0) << page;
    }
    fs::remove(file);
  }
  // A log name is a JSON string whatever it holds.
  EXPECT_NE(FormatResultPage(0, nullptr, "a\"b\\c.log", false, 0, 0).find("\"/usb/a\\\"b\\\\c.log\""),
            std::string::npos);
}

// Port M: its command operation answers "$PQRVQ,ONE" once, "$PQRVQ,TWO" and
// "$PQRVS,NTR,MTP,ON" twice, and "$PQRVQ,NONE" never; every command it ran is
// kept.
class ScriptPort : public CGNSSStream {
 public:
  ScriptPort() : CGNSSStream('M', kPortBufferSize) {}
  // The command is kept before any answer is written, so Commands() holds every line in the order
  // it was run.
  CGNSSStatus ProcessCommand(const char* line, uint32_t /*ackWanted*/) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_commands.emplace_back(line);
    }
    const auto io = Transport();
    // The answers go through the transport's script-log write, which makes them the " < " lines of
    // the log.
    auto answer = [&](const char* text) { io->WriteScriptLog(text, static_cast<uint32_t>(std::strlen(text)), 0, 0); };
    // A 10-character prefix matches "$PQRVQ,ONE\r\n", while "$PQRVQ,NONE" differs at its eighth
    // character ('N' against 'O') and gets no answer.
    if (std::strncmp(line, "$PQRVQ,ONE", 10) == 0) answer("one\r\n");
    // 17 characters cover "$PQRVS,NTR,MTP,ON", so "$PQRVS,NTR,MTP,OFF" fails at its seventeenth
    // character ('F' against 'N') and gets no answer.
    if (std::strncmp(line, "$PQRVQ,TWO", 10) == 0 || std::strncmp(line, "$PQRVS,NTR,MTP,ON", 17) == 0) {
      answer("two-a\r\n");
      answer("two-b\r\n");
    }
    return CGNSSStatusOk;
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_commands;
};

// Port A: keeps its answers.
class AskingPort : public CGNSSStream {
 public:
  // Named in the request as the asking port, so the runner's ACK or NAK arrives through
  // SendAnswer.
  AskingPort() : CGNSSStream('A', kPortBufferSize) {}
  CGNSSStatus SendAnswer(const char* text, uint32_t /*addChecksum*/) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.emplace_back(text);
    return CGNSSStatusOk;
  }
  std::vector<std::string> Answers() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_answers;
};

class ScriptRunTest : public recordtest::StorageFixture {
 protected:
  // The stream tables and the mass-storage transport must be in place before Open, so that port M
  // gets a mass-storage transport, which the cast then checks. The created directory is the folder
  // the scripts are written into.
  void SetUp() override {
    StorageFixture::SetUp();
    CreateStreamTables();
    RegisterMassStorageTransport();
    port_ = std::make_unique<ScriptPort>();
    asking_ = std::make_unique<AskingPort>();
    ASSERT_EQ(port_->Open(MassStoragePortSettings('M')), CGNSSStatusOk);
    io_ = std::dynamic_pointer_cast<CGNSSStreamIOMassStorage>(port_->Transport());
    ASSERT_TRUE(io_);
    ASSERT_EQ(io_->Volume()->CreateDirectory(), CGNSSStatusOk);
  }
  // Undoes SetUp in reverse order: the shared transport reference is dropped before the port
  // closes, and the tables are deleted only after both ports are gone.
  void TearDown() override {
    io_.reset();
    port_->Close();
    port_.reset();
    asking_.reset();
    DeleteStreamTables();
    StorageFixture::TearDown();
  }
  std::string Folder() const { return m_root.Host("/Storage Disk/GNSS Raw Data"); }
  std::string Read(const std::string& name) const {
    std::ifstream in(Folder() + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Runs the script through request 105 and waits up to 10 s for its end.
  void Run(const std::string& name) {
    // Counts the script's commands on the volume before the run, which is the count
    // GetScriptCommandCount reports afterwards.
    io_->Volume()->CountScriptCommands(name.c_str());
    // The runner must be claimed before request 105 is posted.
    ASSERT_TRUE(io_->Script().TryBegin());
    CGNSSScriptRequest request;
    std::snprintf(request.name, sizeof request.name, "%s", name.c_str());
    request.port = 'A';
    ASSERT_EQ(io_->PostControl(kStorageRequestScript, &request), -1);
    // Polls for at most 1000 × 10 ms = 10 s, and the assertion below fails if the run is still
    // going after that.
    for (int i = 0; i < 1000 && io_->Script().InProgress(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(io_->Script().InProgress());
  }
  // The log's lines without their time stamps ("ddd hh:mm:ss").
  std::vector<std::string> LogTails(const std::string& name) const {
    std::vector<std::string> tails;
    const std::string text = Read(name);
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      // Each piece keeps its '\n', and a last line without one is taken to the end of the text.
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
      // Drops the 12 characters of "ddd hh:mm:ss" and keeps the space and the direction mark. A
      // line of 12 characters or fewer is marked "short:" so that it shows in a failure.
      tails.push_back(line.size() > 12 ? line.substr(12) : "short: " + line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return tails;
  }

  std::unique_ptr<ScriptPort> port_;
  std::unique_ptr<AskingPort> asking_;
  std::shared_ptr<CGNSSStreamIOMassStorage> io_;
};

// Of the two REC lines only "REC,Y" reaches the port, and it runs after every plain command,
// followed by INI. Each command is sent with "\r\n" added, including the last line, which has no
// newline.
TEST_F(ScriptRunTest, CommandsRunInOrderWithTheirAnswersAndRecordAndInitLast) {
  std::ofstream(Folder() + "/s.cmd", std::ios::binary)
      << "$PQRVS,INI,1\n$PQRVS,REC,N\n$PQRVQ,ONE\nremark\n$PQRVS,REC,Y\n$PQRVQ,TWO\n$PQRVS,NTR,MTP,ON\n"
      << "$PQRVS,NTR,MTP,OFF";
  Run("s.cmd");
  EXPECT_EQ(port_->Commands(),
            (std::vector<std::string>{"$PQRVQ,ONE\r\n", "$PQRVQ,TWO\r\n", "$PQRVS,NTR,MTP,ON\r\n",
                                      "$PQRVS,NTR,MTP,OFF\r\n", "$PQRVS,REC,Y\r\n", "$PQRVS,INI,1\r\n"}));
  EXPECT_EQ(LogTails("s.log"),
            (std::vector<std::string>{" > $PQRVQ,ONE\r\n", " < one\r\n",
                                      // one answer awaited: the command's further write is logged
                                      // too (the rest of a listing), without waiting for it
                                      " > $PQRVQ,TWO\r\n", " < two-a\r\n", " < two-b\r\n",
                                      " > $PQRVS,NTR,MTP,ON\r\n", " < two-a\r\n", " < two-b\r\n",
                                      " > $PQRVS,NTR,MTP,OFF\r\n", " < No answers\r\n",
                                      " > $PQRVS,REC,Y\r\n", " > $PQRVS,INI,1\r\n"}));
  // The asking port gets a single ACK for the whole run.
  EXPECT_EQ(asking_->Answers(), std::vector<std::string>{"$PQRVR,ACK"});
  // A script on the internal disk runs once.
  EXPECT_FALSE(fs::exists(Folder() + "/s.cmd"));
  // Seven lines were counted before the run, but only six reached the port.
  EXPECT_EQ(io_->Volume()->GetScriptCommandCount(), 7u);
  EXPECT_EQ(io_->Script().Executed(), 6u);
}

// With a volume 4, the page tells the outcome: done, with the log's path.
TEST_F(ScriptRunTest, TheResultPageOfVolumeFourShowsTheEnd) {
  // The volume object must stay alive through the run, and its host folder must exist so that the
  // page can be written there.
  const auto pages = recordtest::MakeVolume(kVolumeWebPages);  // "/Temp"
  fs::create_directories(m_root.Host("/Temp"));
  std::ofstream(Folder() + "/p.cmd", std::ios::binary) << "$PQRVQ,ONE\n";
  Run("p.cmd");
  std::ifstream in(m_root.Host("/Temp/ResultData.json"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), FormatResultPage(0, nullptr, "p.log", true, 0, 0));
  // No temporary page is left behind once the page is in place.
  EXPECT_FALSE(fs::exists(m_root.Host("/Temp/ResultData.json.tmp")));
}

TEST_F(ScriptRunTest, ACommandWithoutAnswerWaitsItsBoundOnTheServiceClock) {
  // At 100 times speed, the 30 s wait of "NONE" and the 5 s end take about 0.35 s of real time.
  // Only the lower bound is checked.
  platform::ClockSetSpeed(100.0);  // 30 s of service time in 0.3 s
  std::ofstream(Folder() + "/w.cmd", std::ios::binary) << "$PQRVQ,NONE\r\n$PQRVQ,ONE\r\n";
  const auto start = std::chrono::steady_clock::now();
  Run("w.cmd");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));  // 30 s + the 5 s end
  EXPECT_EQ(LogTails("w.log"), (std::vector<std::string>{" > $PQRVQ,NONE\r\n", " < No answers\r\n",
                                                         " > $PQRVQ,ONE\r\n", " < one\r\n"}));
}

// No "missing.cmd" is written, so the run is refused: the asking port gets NAK and the refusal
// shows in the traces.
TEST_F(ScriptRunTest, RefusalsAnswerNakAndLeaveNoLog) {
  Run("missing.cmd");
  EXPECT_EQ(asking_->Answers(), std::vector<std::string>{"$PQRVR,NAK"});
  EXPECT_TRUE(Traced("Script file doesn't exist"));
  EXPECT_FALSE(fs::exists(Folder() + "/missing.log"));
}

}  // namespace
