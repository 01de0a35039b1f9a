// The byte filter of port I before login.
#include "net/LoginGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gathers each line the gate passes on; the default logInAfter of SIZE_MAX means no line ever logs
// the client in.
struct Collector {
  std::vector<std::string> lines;
  size_t logInAfter = SIZE_MAX;  // the line count at which the client is logged in
};

// The gate's line callback: returning true reports that the client is now logged in, which happens
// once the count of lines reaches logInAfter.
bool OnLine(void* context, const char* line, size_t length) {
  auto* c = static_cast<Collector*>(context);
  c->lines.emplace_back(line, length);
  return c->lines.size() >= c->logInAfter;
}

TEST(LoginGateTest, OnlyWholeUidLinesGetThrough) {
  struct Case {
    const char* legend;
    std::string input;
    std::vector<std::string> lines;
  };
  const std::string longLine = "$PQRVS,TCP,UID," + std::string(300, 'a') + "\r\n";
  // The prefix "$PQRVS,TCP,UID," is 15 characters, so a line of 253 characters before its line end
  // passes and one of 254 is dropped; an LF or a CR alone ends a line and reaches the callback as
  // CRLF.
  const Case cases[] = {
      {"other commands dropped", "$PQRVQ,RID\r\n$PQRVS,DSY,I,OFF\r\n$ZUDO,DEBUG,DSY,I,OFF\r\n", {}},
      {"UID line", "$PQRVS,TCP,UID,a,b\r\n", {"$PQRVS,TCP,UID,a,b\r\n"}},
      {"LF only, then CR only", "$PQRVS,TCP,UID,a,b\n$PQRVS,TCP,UID,c,d\r",
       {"$PQRVS,TCP,UID,a,b\r\n", "$PQRVS,TCP,UID,c,d\r\n"}},
      {"prefix not at the start", "x$PQRVS,TCP,UID,a,b\r\n", {}},
      {"other TCP forms", "$PQRVS,TCP,PAR,MOD,2\r\n$PQRVQ,TCP\r\n", {}},
      {"overlong line dropped whole", longLine + "$PQRVS,TCP,UID,a,b\r\n", {"$PQRVS,TCP,UID,a,b\r\n"}},
      {"longest line that fits", "$PQRVS,TCP,UID," + std::string(253 - 15, 'p') + "\r\n",
       {"$PQRVS,TCP,UID," + std::string(253 - 15, 'p') + "\r\n"}},
      {"one byte more", "$PQRVS,TCP,UID," + std::string(254 - 15, 'p') + "\r\n", {}},
      {"no line end yet", "$PQRVS,TCP,UID,a,b", {}},
      {"binary between", std::string("\x00\xff\xd3", 3) + "\r\n$PQRVS,TCP,UID,a,b\r\n", {"$PQRVS,TCP,UID,a,b\r\n"}},
      {"NUL inside the line", std::string("$PQRVS,TCP,UID,a\0,b\r\n", 21), {}},
  };
  // A fresh gate per pass: the same lines must come out whether the input arrives whole or one
  // byte at a time.
  for (const Case& c : cases) {
    // Whole, and split at every byte.
    for (size_t piece : {c.input.size(), size_t{1}}) {
      CGNSSLoginGate gate;
      Collector collector;
      for (size_t at = 0; at < c.input.size(); at += piece) {
        const size_t n = std::min(piece, c.input.size() - at);
        // While nobody logs in, Feed takes every byte it is given.
        EXPECT_EQ(gate.Feed(reinterpret_cast<const uint8_t*>(c.input.data()) + at, n, OnLine, &collector), n);
      }
      EXPECT_EQ(collector.lines, c.lines) << c.legend << " piece " << piece;
    }
  }
}

TEST(LoginGateTest, StopsRightAfterTheLineThatLogsIn) {
  const std::string input = "$PQRVS,TCP,UID,x,y\r\n$PQRVS,TCP,UID,a,b\r\n$PQRVQ,RID\r\n";
  CGNSSLoginGate gate;
  Collector collector;
  collector.logInAfter = 2;
  // Feed stops after the second line logs in; the bytes it did not take are left to the caller.
  const size_t taken = gate.Feed(reinterpret_cast<const uint8_t*>(input.data()), input.size(), OnLine, &collector);
  EXPECT_EQ(input.substr(taken), "$PQRVQ,RID\r\n");
  EXPECT_EQ(collector.lines.size(), 2u);
}

}  // namespace
