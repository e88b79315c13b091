// LeakSanitizer's default suppressions for the targets that reach libcrypto: it keeps the random
// generators of a thread from its first random bytes to its end, in thread-local storage the
// leak checker does not scan.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
