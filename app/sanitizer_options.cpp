// Sanitizer settings built into the program and its window tests when they are built with
// AddressSanitizer. Qt WebEngine is Chromium, which is not built with the sanitizer: it frees
// some objects through a base of another size and keeps some allocations to the end of the
// process, as does the font library. Only those reports are silenced; settings given in the
// environment still apply on top.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}
#endif
