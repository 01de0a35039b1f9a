// E-mail notices: the message file and the mail agent of the Ethernet link's
// SendEmail (declared with the link in net/ClientLink.h).
//
// The message is written to "email.txt" in the root folder of storage volume
// 0, every line ending CR LF. The agent, "email_script.sh" in the same
// folder, is run directly (no shell) with the arguments <sender> <SMTP host>
// <SMTP port> <user>, and the SMTP password on its standard input; without a
// user or a password the arguments end "0 0" and its input is empty. It
// leaves "EmailOk.log", or "EmailNotOk.log" whose first line is the error
// number; the link removes the file it read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kAlarmEmailFailed = 101;
inline constexpr uint32_t kEmailWaits = 5;         // tries one second apart
inline constexpr uint32_t kEmailWaitMs = 1000;

// What is written and run for one notice (the message, the agent's
// arguments and input); for the tests and the printed line.
struct CGNSSEmailPlan {
  std::string folder;              // the device folder of volume 0
  std::string message;             // email.txt without the attachment
  std::vector<std::string> args;   // the agent's arguments
  std::string input;               // the agent's standard input (the password)
  std::string printed;             // "Send e-mail: ..." with the password hidden
};

// Builds the plan from the settings of group 84: 0, or 8 (with nothing to
// write) when notices are off (level 0, for every notice), not configured,
// or a header text holds CR or LF,
// 37 without volume 0. `utcMs` is the time of the notice, `address` the
// receiver's current IPv4 address.
uint32_t PlanEmail(const char* text, const char* attachmentName, int64_t utcMs, uint32_t address, CGNSSEmailPlan* plan);
