// E-mail notices: the message file against texts written from the message
// layout, the mail agent's arguments and standard input (a recording agent
// that the test writes), its answers, and the notices that are not sent.
#include "net/Email.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "net/ClientLink.h"
#include "net/WebIO.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "runtime/Hooks.h"
#include "tests/net/NetFixture.h"
#include "tests/support/Skip.h"

namespace {

bool Volume0(uint32_t volume, char* folder, size_t size) {
  if (volume != 0) return false;
  std::snprintf(folder, size, "/Storage Disk");
  return true;
}

// The last alarm raised: code and sub-code.
std::atomic<uint32_t> s_alarmCode{0};
std::atomic<uint32_t> s_alarmSubCode{0};
void RecordAlarm(uint32_t code, uint32_t subCode) {
  s_alarmCode = code;
  s_alarmSubCode = subCode;
}

// 2026-12-13 07:05:09 UTC.
constexpr int64_t kNoticeTimeMs = 1797145509000;

class EmailTest : public nettest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    folder_ = *platform::MapDevicePath("/Storage Disk");
    std::filesystem::create_directories(folder_);
    runtime::Hooks hooks = runtime::GetHooks();
    hooks.raiseAlarm = &RecordAlarm;
    runtime::SetHooks(hooks);
    Configure();
  }
  // The notice settings of a configured receiver.
  void Configure() {
    SetVolumeFolderLookup(Volume0);
    ASSERT_EQ(cfg::Set(cfg::email_info::level, 1), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::email_info::smtp_name, "127.0.0.1"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::email_info::smtp_port, 2525), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::email_info::user_name, "mailer"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::email_info::user_password, "s3cr3t-smtp"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::email_info::sender_address, "rx@example.org"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::email_info::dest_address, "ops@example.org"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::ses_par::use, 'N'), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::siteName::site, "BAS1"), CGNSSStatusOk);
    platform::SetUtcNowMs(kNoticeTimeMs);
  }
  void TearDown() override {
    platform::ClockSetSpeed(1.0);
    SetVolumeFolderLookup(nullptr);
    NetFixture::TearDown();
  }

  // The agent: records its arguments and input, then does `then` in its folder.
  void WriteAgent(const std::string& then) const {
    const std::string path = folder_ + "/email_script.sh";
    std::ofstream(path) << "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nprintf '%s\\n' \"$@\" > agent-args.txt\n"
                           "cat > agent-input.txt\n"
                        << then << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder_ + "/" + name); }

  std::string folder_;
};

const std::string kMessage =
    "To: ops@example.org\r\n"
    "Subject: Vardine500 email notification for site BAS1\r\n"
    "Corvane Vardine500 S/N: 020010010000\r\n"
    "Date:13/12/2026 07:05:09 GMT IP:0.0.0.0\r\n"
    "Board restarted\r\n"
    "\r\n"
    "\r\n";

TEST_F(EmailTest, TheMessageFileAndTheAgentsArgumentsAndInput) {
  WriteAgent("echo 0 > EmailOk.log");
  CGNSSConnectionETH link('P');
  testing::internal::CaptureStdout();
  EXPECT_EQ(link.SendEmail("Board restarted", false, nullptr, nullptr), 0u);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Read("email.txt"), kMessage);
  EXPECT_EQ(Read("agent-args.txt"), "rx@example.org\n127.0.0.1\n2525\nmailer\n");
  EXPECT_EQ(Read("agent-input.txt"), "s3cr3t-smtp\n");
  // The printed line hides the password; the result file is gone.
  EXPECT_NE(printed.find("Send e-mail: /Storage Disk/email_script.sh rx@example.org 127.0.0.1 2525 mailer ****\n"),
            std::string::npos);
  EXPECT_EQ(printed.find("s3cr3t"), std::string::npos);
  EXPECT_FALSE(Exists("EmailOk.log"));

  // Without a user: "0 0" and no input; with an attachment, its header and its bytes.
  ASSERT_EQ(cfg::Set(cfg::email_info::user_name, ""), CGNSSStatusOk);
  std::ofstream(folder_ + "/session.txt") << "line 1\nline 2\n";
  platform::SetUtcNowMs(kNoticeTimeMs);
  EXPECT_EQ(link.SendEmail("Board restarted", false, "session.txt", "/Storage Disk/session.txt"), 0u);
  EXPECT_EQ(Read("email.txt"), "To: ops@example.org\r\n"
                               "Content-Disposition: Attachment; filename=\"session.txt\"\r\n"
                               "Subject: Vardine500 email notification for site BAS1\r\n"
                               "Corvane Vardine500 S/N: 020010010000\r\n"
                               "Date:13/12/2026 07:05:09 GMT IP:0.0.0.0\r\n"
                               "Board restarted\r\n"
                               "\r\n"
                               "\r\n"
                               "line 1\nline 2\n");
  EXPECT_EQ(Read("agent-args.txt"), "rx@example.org\n127.0.0.1\n2525\n0\n0\n");
  EXPECT_EQ(Read("agent-input.txt"), "");
}

TEST_F(EmailTest, TheAgentsFailureAndSilenceRaiseAlarm101) {
  CGNSSConnectionETH link('P');
  struct Case {
    const char* agent;
    uint32_t subCode;
    double clockSpeed;  // a silent agent: the five waits of one second go faster
  };
  const Case cases[] = {{"printf '535 5.7.8 auth\\n' > EmailNotOk.tmp && mv EmailNotOk.tmp EmailNotOk.log", 535, 1.0},
                        {"true", 0, 20.0}};
  for (const Case& c : cases) {
    platform::ClockSetSpeed(c.clockSpeed);
    WriteAgent(c.agent);
    s_alarmCode = 0;
    s_alarmSubCode = 99;
    EXPECT_EQ(link.SendEmail("Board restarted", true, nullptr, nullptr), 33u) << c.agent;
    EXPECT_EQ(s_alarmCode.load(), kAlarmEmailFailed) << c.agent;
    EXPECT_EQ(s_alarmSubCode.load(), c.subCode) << c.agent;
    EXPECT_FALSE(Exists("EmailNotOk.log"));
  }
}

TEST_F(EmailTest, NoticesThatAreNotSent) {
  WriteAgent("echo 0 > EmailOk.log");
  CGNSSConnectionETH link('P');
  struct Case {
    const char* what;
    std::function<void()> set;
    uint32_t result;
  };
  const Case cases[] = {
      {"level 0, even unimportant", [] { cfg::Set(cfg::email_info::level, 0); }, 8},
      {"no destination", [] { cfg::Set(cfg::email_info::dest_address, ""); }, 8},
      {"no SMTP server", [] { cfg::Set(cfg::email_info::smtp_name, ""); }, 8},
      {"LF in the destination", [] { cfg::Set(cfg::email_info::dest_address, "a@b.c\nBcc: x@y.z"); }, 8},
      {"CR in the sender", [] { cfg::Set(cfg::email_info::sender_address, "a@b.c\rX: 1"); }, 8},
      {"LF in the site name", [] { cfg::Set(cfg::siteName::site, "B\nX"); }, 8},
      {"no volume 0", [] { SetVolumeFolderLookup(nullptr); }, 37},
  };
  for (const Case& c : cases) {
    Configure();
    c.set();
    std::filesystem::remove(folder_ + "/email.txt");
    EXPECT_EQ(link.SendEmail("Board restarted", false, nullptr, nullptr), c.result) << c.what;
    EXPECT_FALSE(Exists("email.txt")) << c.what;
    EXPECT_FALSE(Exists("agent-args.txt")) << c.what;
  }
}

// The mail agent of sim/ with curl, against aiosmtpd as the SMTP server.
TEST_F(EmailTest, TheSimAgentSendsThroughAnSmtpServer) {
  // Debian's python3-aiosmtpd belongs to the system's python3, which a
  // python3 earlier in the path may not be.
  const char* python = nullptr;
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string check = std::string(candidate) + " -c 'import aiosmtpd' >/dev/null 2>&1";
    if (python == nullptr && std::system(check.c_str()) == 0) python = candidate;
  }
  if (python == nullptr || std::system("command -v curl >/dev/null 2>&1") != 0) {
    OSTREL_SKIP_UNLESS_CI() << "curl or python3-aiosmtpd missing";
  }
  std::filesystem::copy_file(OSTREL_MAIL_AGENT, folder_ + "/email_script.sh",
                             std::filesystem::copy_options::overwrite_existing);
  const uint16_t port = nettest::FreePort();
  ASSERT_EQ(cfg::Set(cfg::email_info::smtp_port, port), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::email_info::user_name, ""), CGNSSStatusOk);  // the sink takes no login
  // The real agent gets the receiver's own five seconds to leave its outcome:
  // a loaded machine's shell and curl may need more than a quickened second.
  platform::ClockSetSpeed(1.0);
  CGNSSConnectionETH link('P');
  // Nobody listens yet: curl's "could not connect" (7) comes back as the sub-code.
  s_alarmCode = 0;
  EXPECT_EQ(link.SendEmail("Board restarted", false, nullptr, nullptr), 33u);
  EXPECT_EQ(s_alarmCode.load(), kAlarmEmailFailed);
  EXPECT_EQ(s_alarmSubCode.load(), 7u);

  // aiosmtpd's controller returns from start() once its server has answered
  // a connection of its own; the sink then says so on descriptor 3. Its
  // handler prints a message before it accepts the data, so a mail that curl
  // saw accepted is in the sink's output.
  const std::string received = folder_ + "/sink.txt";
  int ready[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t sink = ::fork();
  if (sink == 0) {
    std::freopen(received.c_str(), "w", stdout);
    // The copy stays open across exec (dup2 onto itself would keep the flag).
    if (ready[1] == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(ready[1], 3);
    }
    const char* script =
        "import os, sys, threading\n"
        "from aiosmtpd.controller import Controller\n"
        "from aiosmtpd.handlers import Debugging\n"
        "Controller(Debugging(sys.stdout), hostname='127.0.0.1', port=int(sys.argv[1]), ready_timeout=60).start()\n"
        "os.write(3, b'ready')\n"
        "threading.Event().wait()\n";
    const std::string listen = std::to_string(port);
    ::execlp(python, python, "-u", "-c", script, listen.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  ASSERT_GT(sink, 0);
  // The sink's start-up ends in "ready", or in the pipe's end when it failed.
  char answer[8] = {};
  pollfd wait{ready[0], POLLIN, 0};
  const bool up = ::poll(&wait, 1, 60000) == 1 && ::read(ready[0], answer, sizeof answer) == 5 &&
                  std::string_view(answer, 5) == "ready";
  ::close(ready[0]);
  if (up) {
    EXPECT_EQ(link.SendEmail("Board restarted", false, nullptr, nullptr), 0u);
    const std::string text = Read("sink.txt");
    EXPECT_NE(text.find("To: ops@example.org"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: Vardine500 email notification for site BAS1"), std::string::npos) << text;
    EXPECT_NE(text.find("Board restarted"), std::string::npos) << text;
  }
  ::kill(sink, SIGTERM);
  int status = 0;
  ::waitpid(sink, &status, 0);
  EXPECT_TRUE(up) << "the SMTP sink did not start";
}

}  // namespace
