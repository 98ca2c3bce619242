// Sanitizer builds: the system's D-Bus library, which the window system's platform plugin connects
// through, keeps one block it never frees; LeakSanitizer is told not to count it (the program's own
// memory is still checked). Compiled into each program that links the windows.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
