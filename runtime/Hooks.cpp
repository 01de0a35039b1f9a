/*
 * Keeps one process-wide copy of the installed hooks and forwards each alarm or log call through
 * it; a call does nothing while its pointer is null.
 */
#include "runtime/Hooks.h"

namespace runtime {
namespace {
Hooks g_hooks;
}

void SetHooks(const Hooks& hooks) { g_hooks = hooks; }
const Hooks& GetHooks() { return g_hooks; }

void RaiseAlarm(uint32_t code, uint32_t subCode) {
  if (g_hooks.raiseAlarm != nullptr) g_hooks.raiseAlarm(code, subCode);
}

void ClearAlarm(uint32_t code, uint32_t subCode) {
  if (g_hooks.clearAlarm != nullptr) g_hooks.clearAlarm(code, subCode);
}

void LogLine(std::string_view text) {
  if (g_hooks.logLine != nullptr) g_hooks.logLine(text);
}

}  // namespace runtime
