// Narrow hooks through which the runtime core reaches services of the
// receiver application (alarms, the daily log, the storage volumes) that are
// built above it. The application installs them at start-up; until then the
// calls do nothing, and tests install recording fakes.
#pragma once

#include <cstdint>
#include <string_view>

namespace runtime {

struct Hooks {
  // Raises alarm `code` with `subCode` (for example 24 with a mailbox id).
  void (*raiseAlarm)(uint32_t code, uint32_t subCode) = nullptr;
  // Clears alarm `code` with `subCode`.
  void (*clearAlarm)(uint32_t code, uint32_t subCode) = nullptr;
  // Writes one line to the daily log (the log adds the time stamp).
  void (*logLine)(std::string_view text) = nullptr;
};

// Installs the hooks; a null member keeps the call a no-op. Not thread-safe:
// install before the tasks start.
void SetHooks(const Hooks& hooks);
const Hooks& GetHooks();

void RaiseAlarm(uint32_t code, uint32_t subCode);
void ClearAlarm(uint32_t code, uint32_t subCode);
void LogLine(std::string_view text);

}  // namespace runtime
