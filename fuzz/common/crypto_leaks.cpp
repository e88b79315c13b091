// LeakSanitizer's default suppressions for the targets that parse certificates: libgcrypt keeps
// one buffer of its random generator for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgcrypt.so\n"; }
