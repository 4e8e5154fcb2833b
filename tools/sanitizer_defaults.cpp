// Linked into every executable of a sanitizer build, so that the settings
// hold however a program is started (the tests start the piece with an
// environment of their own).

// alloc_dealloc_mismatch is off because the LLVM inside the GL driver
// (llvmpipe) frees its shader code buffers with free() after making them with
// operator new; ASan cannot suppress that by library, only as a whole.
extern "C" const char* __asan_default_options() {
    return "strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
           "alloc_dealloc_mismatch=0";
}

extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// The GL driver's libraries are loaded at run time and unloaded when the
// last display or context goes. Once unloaded, the blocks their data still
// pointed to look leaked, their frames cannot be named (so no suppression
// matches), and LeakSanitizer's stop-the-world tracer was seen to die on
// what had been unmapped ("Tracer caught signal 11"). In these builds every
// library stays loaded to the end, as the leak check needs; the exit unmaps
// them all the same. Defined here, it stands before the C library's for
// every caller, the driver's own loaders included.
extern "C" int dlclose(void* /*handle*/) {
    return 0;
}
