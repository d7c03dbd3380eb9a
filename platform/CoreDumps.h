#pragma once
// Keeping the whole process out of core dumps, for a process that holds private-call
// keys: the key memory itself is always left out of dumps, but a crash could still
// dump sound, the key text on its way through a dialog, or a library's copies.

// Makes the process non-dumpable (PR_SET_DUMPABLE 0: no core dump on a crash, and
// no other process of the same user can attach to it or read its memory) and sets
// its core-file limit to 0, soft and hard, for the processes it starts too. Lasts
// for the life of the process. Returns whether both took. Thread-safe; call once,
// at start-up.
bool KeepOutOfCoreDumps();
