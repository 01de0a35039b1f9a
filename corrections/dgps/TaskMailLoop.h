// The mail loop shared by the correction tasks: the task's thread record
// shows step 0 "idle" while it waits for a mail and step 1 "busy" while the
// handler runs it; the loop ends when the handler answers false (the stop mail).
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/MailBox.h"
#include "runtime/Task.h"

namespace dgps {

inline constexpr uint8_t kStepIdle = 1;
inline constexpr uint8_t kStepBusy = 2;

template <class Handler>
void RunTaskMailLoop(cMailBox& mailBox, cThreadRecord& thread, Handler& handler) {
  auto mail = std::make_unique<CGNSSMail>();
  for (;;) {
    thread.Set(0, kStepIdle);
    if (mailBox.Receive(*mail, CGNSSWaitInfinite) != CGNSSStatusOk) continue;
    thread.Set(1, kStepBusy);
    if (!handler.HandleMail(*mail)) break;
  }
}

}  // namespace dgps
