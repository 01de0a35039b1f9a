// A write split into the write mailbox's mails: in order, each at most one
// payload, and a full mailbox waited out within the bound.
#include "net/WriteMails.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "IO/src/StreamIO.h"
#include "runtime/MailBox.h"

namespace {

TEST(WriteMailsTest, AWriteBecomesMailsInOrderAndAFullMailboxIsWaitedOut) {
  cMailBox box(61, 16, 4, "write", 1);
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('A' + i % 26);
  // 100 bytes are 7 mails of at most 16 bytes; the box holds 4, so the
  // writer waits until a reader has taken some.
  std::string got;
  std::thread reader([&] {
    CGNSSMail mail;
    while (got.size() < bytes.size() && box.Receive(mail, 5000) == CGNSSStatusOk) {
      EXPECT_EQ(mail.code, CGNSSMailStreamWrite);
      EXPECT_EQ(mail.param, 7u);
      EXPECT_EQ(mail.aux, 1u);
      EXPECT_LE(mail.length, 16u);
      got.append(reinterpret_cast<const char*>(mail.data), mail.length);
    }
  });
  EXPECT_EQ(PostWriteMails(box, 7, 1, bytes.data(), static_cast<uint32_t>(bytes.size()), 5000), bytes.size());
  reader.join();
  EXPECT_EQ(got, bytes);
}

TEST(WriteMailsTest, AMailboxThatStaysFullTakesWhatFitsAfterTheBound) {
  cMailBox box(61, 16, 2, "write", 1);
  const std::string bytes(80, 'x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PostWriteMails(box, 0, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), 50), 32u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
