// ThreadSanitizer cannot follow the synchronisation inside libpulse, which is not
// instrumented (its own atomics and memory pools), and reports races inside the
// library. Those reports are suppressed; accesses of our own code outside the
// library's frames are still checked (the emulated buffers and the pumps are checked
// without libpulse in loop_buffer_test).
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulse\n"
         "race:libpulsecommon\n";
}
