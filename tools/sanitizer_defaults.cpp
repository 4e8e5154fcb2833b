// Linked into every executable of a sanitizer build, so that the settings
// hold however a program is started (the tests start the piece with an
// environment of their own).

// alloc_dealloc_mismatch is off because the LLVM inside the GL driver
// (llvmpipe) frees its shader code buffers with free() after making them with
// operator new; ASan cannot suppress that by library, only as a whole.
//
// LeakSanitizer's check is off, for the programs and the test programs
// alike. The programs close their X display at exit, and the GL driver's GLX
// side then drops two small blocks it still holds, allocated where no stack
// can be taken past the sanitizer's own calloc, so no suppression can name
// them. In the test programs the check's stop-the-world tracer now and then
// dies on one of the GL driver's threads ("Tracer caught signal 11") after
// every test passed, more often under ctest than run by hand; and libepoxy
// leaves a block it never frees once GLFW is shut down, which no suppression
// names either (the stack ends in it). ASan's checks of every access stay.
extern "C" const char* __asan_default_options() {
    return "strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
           "alloc_dealloc_mismatch=0:detect_leaks=0";
}

extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
