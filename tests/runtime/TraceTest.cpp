/*
 * Checks that trace lines and error reports reach only an installed hook, formatted and cut to the
 * line buffer, and that clearing a hook drops output again.
 */
#include "runtime/Trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_lines;
std::vector<std::string> g_reports;

void RecordLine(const char* text) { g_lines.emplace_back(text); }
void RecordReport(const char* tag, const char* source, const char* text) {
  g_reports.push_back(std::string(tag) + "|" + source + "|" + text);
}

class TraceTest : public ::testing::Test {
 protected:
  // The records are globals written by the plain-function hooks, so each test starts with both
  // empty.
  void SetUp() override {
    g_lines.clear();
    g_reports.clear();
  }
  // Hooks are process-wide; clearing them keeps a later test from writing into these vectors.
  void TearDown() override {
    SetTraceHook(nullptr);
    SetReportErrorHook(nullptr);
  }
};

TEST_F(TraceTest, NothingWithoutAHook) {
  EXPECT_EQ(TracePrintf("Debut creation des MAILBOX\r\n"), 1);
  ReportError("IORL", "Relay", "open failed");
  SetTraceHook(RecordLine);
  SetTraceHook(nullptr);
  // TracePrintf returns 1 even when no hook takes the line.
  EXPECT_EQ(TracePrintf("dropped %d", 1), 1);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(TraceTest, HookReceivesTheFormattedLine) {
  SetTraceHook(RecordLine);
  EXPECT_EQ(TracePrintf("Fin creation des MAILBOX (Nbre d'erreur de creation = %d)\r\n", 2), 1);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "Fin creation des MAILBOX (Nbre d'erreur de creation = 2)\r\n");
}

TEST_F(TraceTest, LongLinesAreCutToTheBuffer) {
  SetTraceHook(RecordLine);
  const std::string longText(3000, 'x');
  TracePrintf("%s", longText.c_str());
  ASSERT_EQ(g_lines.size(), 1u);
  // One byte of the buffer holds the terminator, so 3000 'x' come out as kTraceLineSize - 1 of
  // them.
  EXPECT_EQ(g_lines[0], longText.substr(0, kTraceLineSize - 1));
}

TEST_F(TraceTest, ErrorReportsReachTheirHook) {
  SetReportErrorHook(RecordReport);
  ReportError("IORL", "Relay", "open failed");
  // A null source and text reach the hook as empty strings, giving "IOSE||".
  ReportError("IOSE", nullptr, nullptr);
  EXPECT_EQ(g_reports, (std::vector<std::string>{"IORL|Relay|open failed", "IOSE||"}));
}

}  // namespace
