// Wiring of the position outputs into the receiver: the "Pvt out" task in
// place of the idle stand-in of task 26. The program's start-up calls it once
// before the receiver starts its worker tasks.
#pragma once

void InstallOutputTasks();
