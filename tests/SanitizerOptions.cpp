// Run-time defaults of the sanitizer build, compiled into its programs so that ctest, a
// debugger and a direct run all get them; ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS in the
// environment still override them.

#define QUORVEL_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

// Any report fails the run, and a leak counts as a report.
QUORVEL_SANITIZER_HOOK const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=1";
}
QUORVEL_SANITIZER_HOOK const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}

// The font library behind the toolkit's text keeps its parsed configuration and the patterns of
// opened fonts for the life of the process, in places no pointer of ours reaches. Only blocks
// the font library allocated itself are left out; everything the program allocates is checked.
QUORVEL_SANITIZER_HOOK const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
