// The task kernel's shared constants and its start and end.
//
// The kernel is tasks (runtime/Task.h), mailboxes (runtime/MailBox.h),
// semaphores (runtime/Semaphore.h), timers (runtime/Timer.h) and event masks
// (runtime/EventMask.h). Its tables are global; InitKernel resets them and
// hands the timers the main window whose loop runs their expiries.
#pragma once

#include <cstdint>

namespace platform {
class Window;
}

// The time-out that never expires.
inline constexpr uint32_t CGNSSWaitInfinite = 0xFFFFFFFF;

// Mail codes that every task shares.
inline constexpr uint32_t CGNSSMailTimer = 30;         // default code of a timer's mail
inline constexpr uint32_t CGNSSMailReconfigure = 254;
inline constexpr uint32_t CGNSSMailStop = 255;         // ends the receiving task's loop

// Event bits that every task shares.
inline constexpr uint32_t CGNSSEventStop = 0;  // ends an event-driven loop
inline constexpr uint32_t CGNSSEventAck = 1;   // acknowledgement, or data to write
inline constexpr uint32_t CGNSSEventNak = 2;   // refusal

// Clears the task, mailbox, semaphore and timer tables and keeps `mainWindow`
// for the timers (null: timers cannot start). Call before any task starts.
void InitKernel(platform::Window* mainWindow);

// Clears the tables again and forgets the main window; the objects themselves
// are deleted by their owners before.
void ExitKernel();
