/*
 * Sends an e-mail notice by writing a message file and running an external script as the mail
 * agent. PlanEmail reads the mail configuration, refuses when notices are off, unconfigured or
 * would carry a line break in a header, and composes the headers, the body, the script's arguments
 * and the line to print. SendEmail writes the message, with an optional attachment, to email.txt
 * in the volume folder, deletes any earlier result files and starts the script. It then polls for
 * EmailOk.log or EmailNotOk.log up to kEmailWaits times, and raises an alarm on failure or when
 * neither file appears.
 */
#include "net/Email.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "net/ClientLink.h"
#include "net/ServerIO.h"
#include "net/WebIO.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "runtime/Hooks.h"
#include "runtime/Wait.h"

namespace {

// The attachment is copied in 16384-byte blocks with a 100 ms pause after each block. A 50000-byte
// file reads as 16384, 16384, 16384 and 848 bytes, which gives four pauses, about 400 ms.
constexpr size_t kAttachmentBlock = 16384;
constexpr uint32_t kAttachmentPauseMs = 100;

bool HoldsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Model code 3 gives one name whatever the board. Code 1, and every other code, chooses between
// two names by whether the board type is in the 800 mask.
const char* ModelName() {
  const uint32_t model = config::ReceiverModelCode();
  const bool is800 = config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800);
  if (model == 3) return "TQ5";
  if (model == 1) return is800 ? "Tessera800" : "Tessera500";
  return is800 ? "Vardine800" : "Vardine500";
}

std::string SiteName() {
  // A ses_par::use value of 'N' selects the site-name key; any other value selects the session's
  // site.
  if (cfg::Get(cfg::ses_par::use) == 'N') return cfg::Get(cfg::siteName::site);
  return cfg::Get(cfg::ses_par::site);
}

// The receiver's current IP address: where port I's server listens.
uint32_t CurrentAddress() {
  CGNSSStream* portI = GetStreamByPort('I');
  const std::shared_ptr<CGNSSStreamIO> transport = portI != nullptr ? portI->Transport() : nullptr;
  const auto* server = dynamic_cast<const CGNSSStreamIOServer*>(transport.get());
  const uint32_t address = server != nullptr ? server->CurrentAddress() : CGNSSStreamIOServer::kNoAddress;
  return address == CGNSSStreamIOServer::kNoAddress ? 0 : address;
}

// Appends the attachment in blocks, pausing after each.
void CopyAttachment(platform::FileHandle out, const char* path) {
  const platform::FileHandle in = platform::FileOpen(path, platform::kFileAccessRead, platform::FileCreation::kOpenExisting);
  // A file that cannot be opened appends nothing, and the notice is still sent without it.
  if (in == platform::kInvalidFileHandle) return;
  std::unique_ptr<char[]> block(new char[kAttachmentBlock]);
  for (;;) {
    size_t got = 0;
    if (!platform::FileRead(in, block.get(), kAttachmentBlock, &got) || got == 0) break;
    size_t done = 0;
    platform::FileWrite(out, block.get(), got, &done);
    // The pacing gives way to the stop: the rest is copied at once.
    (void)runtime::Pause(runtime::StopOnlyWork(), kAttachmentPauseMs);
  }
  platform::FileClose(in);
}

}  // namespace

// Answers 8 when the notice is not to be sent, 37 when there is no volume folder, and 0 with the
// plan filled. Only the destination and the SMTP name must be non-empty.
uint32_t PlanEmail(const char* text, const char* attachmentName, int64_t utcMs, uint32_t address, CGNSSEmailPlan* plan) {
  const uint32_t level = cfg::Get(cfg::email_info::level);
  const std::string dest = cfg::Get(cfg::email_info::dest_address);
  const std::string smtp = cfg::Get(cfg::email_info::smtp_name);
  const std::string sender = cfg::Get(cfg::email_info::sender_address);
  const std::string site = SiteName();
  // Level 0 turns every notice off, important or not.
  if (level == 0 || dest.empty() || smtp.empty()) return 8;
  // A line break in a header text would add headers of its own.
  if (HoldsLineBreak(dest) || HoldsLineBreak(sender) || HoldsLineBreak(site) || HoldsLineBreak(smtp) ||
      (attachmentName != nullptr && std::strpbrk(attachmentName, "\r\n") != nullptr)) {
    return 8;
  }
  char folder[260];
  if (!VolumeFolder(0, folder, sizeof folder)) return 37;
  plan->folder = folder;

  // The milliseconds are truncated to whole seconds. The Date line puts the day first, then the
  // month (tm_mon + 1), then the four-digit year.
  const time_t seconds = utcMs / 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char serial[16];
  config::ReceiverSerialNumber(serial);
  const char* model = ModelName();
  uint8_t o[4];
  platform::Ipv4Octets(address, o);
  std::string& m = plan->message;
  m = "To: " + dest + "\r\n";
  if (attachmentName != nullptr && attachmentName[0] != '\0') {
    m += "Content-Disposition: Attachment; filename=\"" + std::string(attachmentName) + "\"\r\n";
  }
  m += "Subject: " + std::string(model) + " email notification for site " + site + "\r\n";
  char line[160];
  std::snprintf(line, sizeof line, "Corvane %s S/N: %s\r\nDate:%02d/%02d/%02d %02d:%02d:%02d GMT IP:%d.%d.%d.%d\r\n",
                model, serial, utc.tm_mday, utc.tm_mon + 1, utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec,
                o[0], o[1], o[2], o[3]);
  m += line;
  m += text != nullptr ? text : "";
  // The three line breaks close the body.
  m += "\r\n\r\n\r\n";

  const std::string user = cfg::Get(cfg::email_info::user_name);
  const std::string password = cfg::Get(cfg::email_info::user_password);
  const std::string port = std::to_string(cfg::Get(cfg::email_info::smtp_port));
  plan->args = {sender, smtp, port};
  plan->printed = "Send e-mail: " + plan->folder + "/email_script.sh " + sender + " " + smtp + " " + port;
  // Without both a user name and a password, the agent gets "0" "0" in their place and empty
  // input. Otherwise the password goes only to the child's standard input, followed by a newline,
  // and is printed as ****.
  if (user.empty() || password.empty()) {
    plan->args.insert(plan->args.end(), {"0", "0"});
    plan->input.clear();
    plan->printed += " 0 0";
  } else {
    plan->args.push_back(user);
    plan->input = password + "\n";
    plan->printed += " " + user + " ****";
  }
  plan->printed += "\n";
  return 0;
}

CGNSSStatus CGNSSConnectionETH::SendEmail(const char* text, bool /*important*/, const char* attachmentName,
                                          const char* attachmentPath) {
  CGNSSEmailPlan plan;
  const uint32_t planned = PlanEmail(text, attachmentName, platform::UtcNowMs(), CurrentAddress(), &plan);
  // PlanEmail's 8 or 37 is returned as the status unchanged.
  if (planned != 0) return planned;
  const std::string messagePath = plan.folder + "/email.txt";
  const platform::FileHandle file =
      platform::FileOpen(messagePath, platform::kFileAccessWrite, platform::FileCreation::kCreateAlways);
  if (file == platform::kInvalidFileHandle) return 37;
  size_t done = 0;
  const bool written = platform::FileWrite(file, plan.message.data(), plan.message.size(), &done);
  // The attachment is appended only after the message itself was written. The file is closed
  // before the write result is checked, so no path leaves it open.
  if (written && attachmentPath != nullptr && attachmentPath[0] != '\0') CopyAttachment(file, attachmentPath);
  platform::FileClose(file);
  if (!written) return 37;

  std::fputs(plan.printed.c_str(), stdout);
  const std::string ok = plan.folder + "/EmailOk.log";
  const std::string notOk = plan.folder + "/EmailNotOk.log";
  // Results of an earlier notice are not this one's.
  platform::FileDelete(ok);
  platform::FileDelete(notOk);
  uint32_t error = 0;
  std::unique_ptr<platform::ChildProcess> agent =
      platform::ChildProcess::Start(plan.folder + "/email_script.sh", plan.args, &error, plan.input);
  // The plan's copy of the password is overwritten with zeros whether or not the agent started.
  std::fill(plan.input.begin(), plan.input.end(), '\0');
  // A null agent skips the loop and goes straight to the "no ack" alarm with value 0. Each round
  // pauses kEmailWaitMs before it looks for the result files.
  for (uint32_t i = 0; agent != nullptr && i < kEmailWaits; ++i) {
    // The service's stop ends the wait for the agent's result: the notice
    // is not known to have gone, and nobody is told of it any more.
    if (runtime::Pause(runtime::StopOnlyWork(), kEmailWaitMs) != runtime::cWaitEnd::kTimeout) {
      std::printf("E-mail: the wait for the agent ended by the stop\n");
      return 33;
    }
    // The success file is checked first, so if both files are present the notice counts as sent.
    if (platform::PathAttributes(ok) != platform::kInvalidFileAttributes) {
      platform::FileDelete(ok);
      return 0;
    }
    if (platform::PathAttributes(notOk) != platform::kInvalidFileAttributes) {
      std::printf("Send Mail failed\n");
      // Up to 5 bytes are read into a zeroed 6-byte buffer, so the text always ends. strtoul takes
      // its leading decimal digits as the alarm value: "550 x" gives 550, and text with no leading
      // digits gives 0.
      char first[6] = {};
      const platform::FileHandle result =
          platform::FileOpen(notOk, platform::kFileAccessRead, platform::FileCreation::kOpenExisting);
      if (result != platform::kInvalidFileHandle) {
        size_t got = 0;
        platform::FileRead(result, first, 5, &got);
        platform::FileClose(result);
      }
      platform::FileDelete(notOk);
      runtime::RaiseAlarm(kAlarmEmailFailed, static_cast<uint32_t>(std::strtoul(first, nullptr, 10)));
      return 33;
    }
  }
  std::printf("E-mail: No ack or nack files\n");
  runtime::RaiseAlarm(kAlarmEmailFailed, 0);
  return 33;
}
