// The output spans: a wake's stamp travels with the mails through the tasks
// to the write that records it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "runtime/MailBox.h"
#include "runtime/Span.h"

namespace {

class MailBoxSpanTest : public kerneltest::KernelFixture {};

TEST_F(MailBoxSpanTest, AStampFollowsItsMailsThroughTwoTasksAndTheWriteRecordsTheSpan) {
  // Off, a wake stamps nothing.
  runtime::SetSpanOrigin(0);
  runtime::StampSpanOrigin();
  EXPECT_EQ(runtime::SpanOrigin(), 0);
  runtime::EnableSpans();
  ASSERT_TRUE(runtime::SpansOn());

  cMailBox first(40, 64, 4, "", 1);
  cMailBox second(41, 64, 4, "", 1);
  const int64_t origin = runtime::SpanClockNs() - 2'000'000;  // a wake 2 ms ago
  std::thread reader([&] {
    runtime::SetSpanOrigin(origin);
    SendMail(&first, 1, 0, 0, nullptr);
    runtime::SetSpanOrigin(0);
    SendMailUrgent(&first, 2, 0, 0, nullptr);  // a mail of no wake
  });
  reader.join();

  int64_t seenUrgent = -1;
  int64_t seenNormal = -1;
  std::thread middle([&] {
    CGNSSMail mail;
    // The urgent ring goes first: its mail carries no stamp.
    ASSERT_EQ(first.Receive(mail, 1000), CGNSSStatusOk);
    seenUrgent = runtime::SpanOrigin();
    ASSERT_EQ(first.Receive(mail, 1000), CGNSSStatusOk);
    seenNormal = runtime::SpanOrigin();
    SendMail(&second, 3, 0, 0, nullptr);
  });
  middle.join();
  EXPECT_EQ(seenUrgent, 0);
  EXPECT_EQ(seenNormal, origin);

  std::thread writer([&] {
    CGNSSMail mail;
    ASSERT_EQ(second.Receive(mail, 1000), CGNSSStatusOk);
    runtime::RecordSpan('Q');
    runtime::RecordSpanTo('Q', origin + 500'000);  // a write issued 0.5 ms after the wake
    runtime::RecordSpan('q');  // no port letter: nothing
    runtime::SetSpanOrigin(0);
    runtime::RecordSpan('Q');  // no origin: nothing
  });
  writer.join();

  const std::string path = ::testing::TempDir() + "spans-" + std::to_string(::getpid()) + ".txt";
  ASSERT_TRUE(runtime::WriteSpans(path.c_str()));
  std::ifstream file(path);
  std::vector<long long> spans;
  char letter = 0;
  long long ns = 0;
  while (file >> letter >> ns) {
    if (letter == 'Q') spans.push_back(ns);
  }
  std::remove(path.c_str());
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_GE(spans[0], 2'000'000);
  EXPECT_LT(spans[0], 60'000'000'000);
  EXPECT_EQ(spans[1], 500'000);
}

}  // namespace
