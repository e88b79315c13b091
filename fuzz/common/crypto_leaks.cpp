// LeakSanitizer's default suppressions for the targets that parse certificates: libksba 1.6.3
// loses parts of its parse tree on some malformed certificates (reproduced with libksba alone),
// and libgcrypt keeps one buffer of its random generator for the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libksba.so\nleak:libgcrypt.so\n";
}
