// The harness pieces that the receiver's tests stand on beyond the board
// simulator's own tests: a port's pseudo-terminal, seen from both ends.
#include <gtest/gtest.h>

#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;

TEST(HarnessTest, PortPseudoTerminalCarriesLinesBothWays) {
  TempRoot root;
  const auto link = root / "dev/GPS5";
  {
    PseudoTerminal port;
    ASSERT_TRUE(port.Create(link));
    LineChannel program;  // the program's end, opened by path as the receiver opens its ports
    ASSERT_TRUE(program.Open(link));
    ASSERT_TRUE(port.Channel().SendLine("$PQRVQ,WARN"));
    EXPECT_EQ(program.ReadLine(), "$PQRVQ,WARN");
    ASSERT_TRUE(program.Send("$PQRVR,WARN,NONE*57\r\n\r\n$PQRVR,ACK*32\n"));
    EXPECT_EQ(port.Channel().WaitLine("$PQRVR,ACK", Match::kPrefix), "$PQRVR,ACK*32");
    EXPECT_EQ(port.Channel().Seen(), "$PQRVR,WARN,NONE*57\n$PQRVR,ACK*32\n");
    // Closing and reopening the program's end keeps the line up.
    program.Close();
    ASSERT_TRUE(program.Open(link));
    ASSERT_TRUE(port.Channel().SendLine("again"));
    EXPECT_EQ(program.ReadLine(), "again");
    EXPECT_FALSE(program.ReadLine(Millis(0)).has_value());
  }
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

}  // namespace
