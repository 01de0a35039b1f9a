// Where the receiver application meets the layers around it:
// - InstallApplicationHooks fills the runtime's hooks (runtime/Hooks.h), so
//   that the kernel's, the files' and the configuration store's alarms and
//   log lines reach the alarm manager and the daily log, and the files
//   service's report of a refused link (platform/FileLinks.h) the daily log;
// - PortOutput is how the alarm reports and the log listings reach a port;
//   the port streams install it when they exist. Until then answers to a
//   port go nowhere and every port counts as having no stream.
#pragma once

#include "runtime/Status.h"

// Installs the runtime hooks: alarms to RaiseAlarm and ClearAlarm, log lines
// to CGNSSLogString::Write, a refused link as "Link <path> refused" to both
// the log and the standard output. Call once at start-up before the tasks run.
void InstallApplicationHooks();

struct PortOutput {
  // The port stream's answer operation: the text, with its checksum and
  // CR LF when addChecksum is 1. 0, or 6 when the write failed.
  CGNSSStatus (*sendAnswer)(char port, const char* text, int addChecksum) = nullptr;
  // Writes a text to the port as it stands.
  CGNSSStatus (*writeString)(char port, const char* text) = nullptr;
  // True when the port has a stream.
  bool (*hasStream)(char port) = nullptr;
};

// Installs the port output; a null member makes its operation do nothing.
// Not thread-safe: install before the tasks run.
void SetPortOutput(const PortOutput& output);

// The installed operations; 33 and false without them.
CGNSSStatus PortSendAnswer(char port, const char* text, int addChecksum);
CGNSSStatus PortWriteString(char port, const char* text);
bool PortHasStream(char port);
