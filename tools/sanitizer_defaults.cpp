// Linked into every executable of a sanitizer build, so that the settings
// hold however a program is started (the tests start the piece with an
// environment of their own).

// alloc_dealloc_mismatch is off because the LLVM inside the GL driver
// (llvmpipe) frees its shader code buffers with free() after making them with
// operator new; ASan cannot suppress that by library, only as a whole.
//
// LeakSanitizer's check is off, for the programs and the test programs
// alike. What it reported were blocks the GL driver's libraries still point
// to once those libraries are unloaded at exit (no library unloaded, no
// report); but its stop-the-world tracer also dies now and then on a process
// that has run the GL driver ("Tracer caught signal 11", 2 of 417 tests in
// one run), after every test passed, and that has no switch. ASan's checks
// of every access stay.
extern "C" const char* __asan_default_options() {
    return "strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
           "alloc_dealloc_mismatch=0:detect_leaks=0";
}

extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
