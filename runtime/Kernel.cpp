/*
 * Starts and ends the kernel. Start resets the service stop and the task, mailbox, semaphore and
 * timer tables; end resets the tables in reverse order, timers first, with no window.
 */
#include "runtime/Kernel.h"

#include "runtime/MailBox.h"
#include "runtime/Semaphore.h"
#include "runtime/ServiceStop.h"
#include "runtime/Task.h"
#include "runtime/Timer.h"

void InitKernel(platform::Window* mainWindow) {
  runtime::ResetServiceStop();
  InitTaskTable();
  InitMailBoxTable();
  InitSemaphoreTable();
  InitTimerTable(mainWindow);
}

void ExitKernel() {
  InitTimerTable(nullptr);
  InitSemaphoreTable();
  InitMailBoxTable();
  InitTaskTable();
}
