// Linked into every program of a sanitizer build (TALLYFOLD_SANITIZE) only: the options the checks
// run with, so that ctest, a test program started by hand and the program itself behave alike
// without an environment to set.

extern "C" {

__attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
           "strict_init_order=1";
}

__attribute__((used, visibility("default"))) const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

__attribute__((used, visibility("default"))) const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

// One leak is not ours: on a real display libdbus, through which Qt talks to the desktop session,
// keeps a buffer it never frees. The tests (offscreen) need no suppression at all.
__attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
}
