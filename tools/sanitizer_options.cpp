// Sanitizer settings built into every executable that runs the stand-in service when it is
// built with ThreadSanitizer. The HTTP server library is a compiled system library without
// the sanitizer's instrumentation: the sanitizer cannot see the ordering that its own
// synchronisation gives to the memory it copies and compares, so reports from within it are
// silenced. Settings given in the environment still apply on top.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
#endif
