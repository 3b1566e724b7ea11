// Sanitizer settings built into the program and its window tests. Qt, Qt WebEngine (Chromium)
// and the font library are not built with the sanitizers. Under AddressSanitizer, Chromium
// frees some objects through a base of another size and keeps some allocations to the end of
// the process, as does the font library. Under ThreadSanitizer, the ordering that Qt's own
// threads get from its uninstrumented synchronisation is invisible, so races reported inside
// Qt are false. Only those reports are silenced; settings given in the environment still
// apply on top.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n";
}
#endif
