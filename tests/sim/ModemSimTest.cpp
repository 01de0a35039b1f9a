// gnss-modem-sim driven over its pseudo-terminal with plain text: the AT
// answers and the state they keep, calls with their result codes, the escape
// and hang-up, an offered call, the status lines file, the far end (a played
// file, a TCP peer) and the control socket and script.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/ModemSim.h"
#include "tests/support/Process.h"
#include "tests/support/SimLine.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::kWait;
using testsupport::Millis;
using testsupport::UniqueFd;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const kFinalCodes[] = {"\r\nOK\r\n",         "\r\nERROR\r\n",      "\r\nCONNECT 9600\r\n",
                                   "\r\nBUSY\r\n",       "\r\nNO ANSWER\r\n", "\r\nNO CARRIER\r\n",
                                   "\r\nNO DIALTONE\r\n"};

// The simulator on a fresh root, and the modem's line opened raw.
class ModemSim : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--root", root_.Path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim_.Start(OSTREL_MODEM_SIM, args, root_ / "sim.out"));
    ASSERT_TRUE(line_.Open(root_ / "dev/MODEM")) << sim_.Output();
  }

  void Send(const std::string& bytes) { ASSERT_TRUE(line_.Send(bytes)); }

  // Everything read until `expected` has come (kept past it), or the time-out.
  std::string ReadUntil(const std::string& expected, Millis timeout = kWait) { return line_.ReadUntil(expected, timeout); }

  // A command line and everything up to its final result code.
  std::string At(const std::string& command) {
    Send(command + "\r");
    std::string got;
    const auto end = Clock::now() + kWait;
    while (Clock::now() < end) {
      got += ReadUntil("\r\n", Millis(200));
      for (const char* code : kFinalCodes) {
        if (got.size() >= std::strlen(code) && got.ends_with(code)) return got;
      }
    }
    return got;
  }

  // Bytes that come within `duration`.
  std::string ReadFor(Millis duration) {
    return ReadUntil(std::string(1, '\0') + "never", duration);
  }

  std::string Lines() const { return testsupport::ReadFileText(root_ / "dev/MODEM.lines"); }
  std::string Transcript() const { return testsupport::ReadFileText(root_ / "run/modem-sim.transcript"); }

  // One control command over the socket, and its answer.
  std::string Control(const std::string& command) { return testsupport::ModemSimControl(root_.Path().string(), command); }

  // Escape to command mode with the guard times around "+++".
  void Escape() {
    std::this_thread::sleep_for(Millis(60));
    Send("+++");
    EXPECT_NE(ReadUntil("\r\nOK\r\n").find("OK"), std::string::npos);
  }

  testsupport::TempFolder root_{"modem-sim"};
  testsupport::Process sim_;
  testsupport::SimLine line_;
};

struct Exchange {
  const char* command;
  const char* answer;  // what comes after the echo, if any
};

// Echo is on at first, off after ATE0. The PIN 1234 locks the SIM: no
// registration, signal or operator until it is given.
TEST_F(ModemSim, AnswersATCommandsAndKeepsItsState) {
  Start({"--pin", "1234"});
  EXPECT_EQ(At("AT"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(At("ATE0"), "ATE0\r\r\nOK\r\n");
  const Exchange table[] = {
      {"AT", "\r\nOK\r\n"},
      {"AT+CPIN?", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"},
      {"AT+CREG?", "\r\n+CREG: 0,0\r\n\r\nOK\r\n"},
      {"AT+CSQ", "\r\n+CSQ: 99,99\r\n\r\nOK\r\n"},
      {"AT+COPS?", "\r\n+COPS: 0\r\n\r\nOK\r\n"},
      {"ATD0123", "\r\nERROR\r\n"},
      {"AT+CGATT=1", "\r\nERROR\r\n"},
      {"AT+CPIN=1111", "\r\nERROR\r\n"},
      {"AT+CPIN=1234", "\r\nOK\r\n"},
      {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
      {"AT+CPIN=1234", "\r\nERROR\r\n"},
      {"AT+CREG?", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
      {"AT+CREG=1", "\r\nOK\r\n"},
      {"AT+CREG?", "\r\n+CREG: 1,1\r\n\r\nOK\r\n"},
      {"AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
      {"AT+COPS?", "\r\n+COPS: 0,0,\"Ostrel Net\",2\r\n\r\nOK\r\n"},
      {"AT+CFUN?", "\r\n+CFUN: 1\r\n\r\nOK\r\n"},
      {"AT+CFUN=0", "\r\nOK\r\n\r\n+CREG: 0\r\n"},
      {"AT+CFUN?", "\r\n+CFUN: 0\r\n\r\nOK\r\n"},
      {"AT+CSQ", "\r\n+CSQ: 99,99\r\n\r\nOK\r\n"},
      {"ATD0123", "\r\nERROR\r\n"},
      {"AT+CFUN=1", "\r\nOK\r\n\r\n+CREG: 1\r\n"},
      {"AT+CGATT=1", "\r\nOK\r\n"},
      {"AT+CGATT?", "\r\n+CGATT: 1\r\n\r\nOK\r\n"},
      {"AT+CGMR", "\r\nSIM-FW 1.07.3\r\n\r\nOK\r\n"},
      {"AT+CGSN", "\r\n356938035643809\r\n\r\nOK\r\n"},
      {"AT+CGMM", "\r\nSIMGSM-3G\r\n\r\nOK\r\n"},
      {"AT+CBST=7,0,1", "\r\nOK\r\n"},
      {"ATS0=0", "\r\nOK\r\n"},
      {"ATS0=x", "\r\nERROR\r\n"},
      {"ATS0?", "\r\n0\r\n\r\nOK\r\n"},
      {"ATA", "\r\nNO CARRIER\r\n"},
      {"ATO", "\r\nNO CARRIER\r\n"},
      {"ATH", "\r\nOK\r\n"},
      {"AT+XYZ", "\r\nERROR\r\n"},
      {"hello", "\r\nERROR\r\n"},
  };
  for (const Exchange& e : table) {
    std::string got = At(e.command);
    // An unsolicited +CREG after the final code comes right behind it.
    if (!std::string_view(e.answer).ends_with("K\r\n") && !std::string_view(e.answer).ends_with("R\r\n")) {
      // Two statements: the operands of a + are read in no set order.
      got += ReadUntil("+CREG: ");
      got += ReadUntil("\r\n");
    }
    EXPECT_EQ(got, e.answer) << e.command;
  }
  // The PIN's changes and the radio's show in the transcript with the lines received.
  const std::string transcript = Transcript();
  EXPECT_NE(transcript.find(" rx AT+CPIN=1234\n"), std::string::npos);
  EXPECT_NE(transcript.find(" event radio off\n"), std::string::npos);
  EXPECT_NE(transcript.find(" event registration 1\n"), std::string::npos);
}

// Each dial answer in force, set through the control socket; a connected call
// raises DCD in the lines file, and the escape with ATH drops it.
TEST_F(ModemSim, DialsWithEveryResultCodeAndHangsUp) {
  Start();
  At("ATE0");
  const std::pair<const char*, const char*> answers[] = {{"busy", "\r\nBUSY\r\n"},
                                                         {"no-answer", "\r\nNO ANSWER\r\n"},
                                                         {"no-carrier", "\r\nNO CARRIER\r\n"},
                                                         {"no-dialtone", "\r\nNO DIALTONE\r\n"},
                                                         {"error", "\r\nERROR\r\n"}};
  for (const auto& [control, answer] : answers) {
    EXPECT_EQ(Control(std::string("dial ") + control), "ok\n");
    EXPECT_EQ(At("ATD0123"), answer) << control;
    EXPECT_EQ(Lines(), "DCD=0 DSR=1\n");
  }
  EXPECT_EQ(Control("dial connect"), "ok\n");
  EXPECT_EQ(Control("dial maybe"), "error\n");
  EXPECT_EQ(At("ATD0123"), "\r\nCONNECT 9600\r\n");
  EXPECT_EQ(Lines(), "DCD=1 DSR=1\n");
  // In data mode a command line is data, and "+" inside data is no escape:
  // once the far end has the bytes, the line has had no answer.
  Send("AT\r");
  Send("a+++b");
  const fs::path farEnd = root_ / "run/modem-sim.far-end";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::ReadFileText(farEnd) == "AT\ra+++b"; }, kWait))
      << "the far end got: " << testsupport::ReadFileText(farEnd);
  EXPECT_EQ(ReadFor(Millis(150)), "");
  Escape();
  EXPECT_EQ(At("ATO"), "\r\nCONNECT 9600\r\n");
  Escape();
  EXPECT_EQ(At("ATH"), "\r\nOK\r\n");
  EXPECT_EQ(Lines(), "DCD=0 DSR=1\n");
  EXPECT_EQ(testsupport::ReadFileText(root_ / "run/modem-sim.far-end"), "AT\ra+++b");
  // Unregistered: no dial tone, whatever the dial answer.
  EXPECT_EQ(Control("register 2"), "ok\n");
  EXPECT_EQ(At("ATD0123"), "\r\nNO DIALTONE\r\n");
  const std::string transcript = Transcript();
  EXPECT_NE(transcript.find(" esc +++\n"), std::string::npos);
  EXPECT_NE(transcript.find(" event hang-up\n"), std::string::npos);
  EXPECT_EQ(transcript.find(" rx a+++b"), std::string::npos);
}

// RING repeats until ATA; ATS0=2 answers on the second ring by itself.
// Rings come 2 s apart: a wait for the next ones ends when they come, and
// only a ring that never comes reaches its bound.
constexpr Millis kRingsWait{30000};

TEST_F(ModemSim, OfferedCallRingsUntilAnswered) {
  Start();
  At("ATE0");
  EXPECT_EQ(Control("ring"), "ok\n");
  EXPECT_EQ(ReadUntil("\r\nRING\r\n"), "\r\nRING\r\n");
  EXPECT_EQ(ReadUntil("\r\nRING\r\n", kRingsWait), "\r\nRING\r\n");
  EXPECT_EQ(At("ATA"), "\r\nCONNECT 9600\r\n");
  EXPECT_EQ(Lines(), "DCD=1 DSR=1\n");
  EXPECT_EQ(Control("drop"), "ok\n");
  EXPECT_EQ(ReadUntil("\r\nNO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(Lines(), "DCD=0 DSR=1\n");

  EXPECT_EQ(At("ATS0=2"), "\r\nOK\r\n");
  EXPECT_EQ(Control("ring"), "ok\n");
  EXPECT_EQ(ReadUntil("CONNECT 9600\r\n", kRingsWait), "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 9600\r\n");
}

// A radio switched off mid-call loses the carrier; registration changes come
// as +CREG events while enabled, never inside data mode.
TEST_F(ModemSim, RadioOffInCallLosesTheCarrier) {
  Start();
  EXPECT_EQ(At("ATE0"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(At("AT+CREG=1"), "\r\nOK\r\n");
  EXPECT_EQ(Control("signal 7"), "ok\n");
  EXPECT_EQ(Control("signal 40"), "error\n");
  EXPECT_EQ(Control("operator Other 0"), "ok\n");
  EXPECT_EQ(At("AT+CSQ"), "\r\n+CSQ: 7,99\r\n\r\nOK\r\n");
  EXPECT_EQ(At("AT+COPS?"), "\r\n+COPS: 0,0,\"Other\",0\r\n\r\nOK\r\n");
  EXPECT_EQ(Control("register 2"), "ok\n");
  EXPECT_EQ(ReadUntil("\r\n+CREG: 2\r\n"), "\r\n+CREG: 2\r\n");
  EXPECT_EQ(Control("register 1"), "ok\n");
  EXPECT_EQ(ReadUntil("\r\n+CREG: 1\r\n"), "\r\n+CREG: 1\r\n");
  EXPECT_EQ(At("ATD0123"), "\r\nCONNECT 9600\r\n");
  EXPECT_EQ(Control("radio off"), "ok\n");
  EXPECT_EQ(ReadUntil("\r\n+CREG: 0\r\n"), "\r\nNO CARRIER\r\n\r\n+CREG: 0\r\n");
  EXPECT_EQ(Lines(), "DCD=0 DSR=1\n");
  EXPECT_EQ(At("AT+CFUN?"), "\r\n+CFUN: 0\r\n\r\nOK\r\n");
}

// The far-end file is played into each call in full.
TEST_F(ModemSim, PlaysTheFarEndFileIntoTheCall) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>(i * 7 + i / 256);
  ASSERT_TRUE(testsupport::WriteFileText(root_ / "far.bin", data));
  Start({"--far-end", (root_ / "far.bin").string()});
  At("ATE0");
  EXPECT_EQ(At("ATD0123"), "\r\nCONNECT 9600\r\n");
  std::string got;
  const auto end = Clock::now() + kWait;
  while (got.size() < data.size() && Clock::now() < end) got += ReadFor(Millis(50));
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size();
}

// With a rate the file is paced from the connect on: 6000 bytes at 20000 a
// second take 300 ms, and come whole.
TEST_F(ModemSim, PacesTheFarEndFileAtItsRate) {
  std::string data;
  for (int i = 0; i < 6000; ++i) data += static_cast<char>(i * 13 + i / 256);
  ASSERT_TRUE(testsupport::WriteFileText(root_ / "far.bin", data));
  Start({"--far-end", (root_ / "far.bin").string(), "--far-end-rate", "20000"});
  At("ATE0");
  const auto start = Clock::now();
  EXPECT_EQ(At("ATD0123"), "\r\nCONNECT 9600\r\n");
  std::string got;
  const auto end = Clock::now() + kWait;
  while (got.size() < data.size() && Clock::now() < end) got += ReadFor(Millis(20));
  EXPECT_GE(Clock::now() - start, Millis(280));
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size();
}

// A TCP far end is relayed both ways; its close is a carrier loss.
TEST_F(ModemSim, RelaysTheCallToATcpPeer) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.Get(), 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size);
  Start({"--far-end", "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
  At("ATE0");
  EXPECT_EQ(At("ATD0123"), "\r\nCONNECT 9600\r\n");
  UniqueFd peer(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(peer.Valid());
  ASSERT_EQ(::write(peer.Get(), "from base", 9), 9);
  EXPECT_EQ(ReadUntil("from base"), "from base");
  Send("to base");
  std::string got;
  pollfd p{peer.Get(), POLLIN, 0};
  while (got.size() < 7 && ::poll(&p, 1, static_cast<int>(kWait.count())) > 0) {
    char buffer[64];
    const ssize_t n = ::read(peer.Get(), buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "to base");
  peer.Reset();
  EXPECT_EQ(ReadUntil("\r\nNO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(Lines(), "DCD=0 DSR=1\n");
  // No peer listening: the dial finds no carrier.
  listener.Reset();
  EXPECT_EQ(At("ATD0123"), "\r\nNO CARRIER\r\n");
}

// Script steps run at their times; the end removes the link and lines file.
TEST_F(ModemSim, RunsItsScriptAndCleansUp) {
  ASSERT_TRUE(testsupport::WriteFileText(root_ / "script", "# faults\ndial busy\n300 ring\n"));
  Start({"--script", (root_ / "script").string()});
  At("ATE0");
  EXPECT_EQ(At("ATD1"), "\r\nBUSY\r\n");
  EXPECT_EQ(ReadUntil("\r\nRING\r\n"), "\r\nRING\r\n");
  EXPECT_EQ(sim_.Stop(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "dev/MODEM")));
  EXPECT_FALSE(fs::exists(root_ / "dev/MODEM.lines"));
}

}  // namespace
