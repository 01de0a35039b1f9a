// Wiring of the position outputs.
#include "app/OutputTasks.h"

#include "app/Receiver.h"
#include "output/PvtOutTask.h"

void InstallOutputTasks() { SetWorkerTaskFactory(kTaskPvtOut, CreatePvtOutTask); }
