#pragma once
// Processor affinity and scheduling priority of the whole process.
//
// Both act on the calling thread and are inherited by every thread it starts
// later, so call them on the main thread before any other thread exists.

// Pins the process to the first processor it may run on. Returns whether it took.
bool PinToFirstCpu();

// Raises the scheduling priority (nice -10). Without permission nothing changes;
// returns whether it took.
bool RaisePriority();
