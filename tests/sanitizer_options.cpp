// Linked into every program of the sanitizer build (TARNWICK_SANITIZE), whoever starts it: ctest,
// a test script, a shell in tmux. The first report stops the process with SIGABRT. The sanitizers'
// own exit code, 1, is also the tool's "failed to connect", so an end-to-end case that expects 1
// with no output (/Q) would otherwise pass over a memory error. Leaks are checked at exit.
// ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS in the environment still take precedence.
extern "C" const char* __asan_default_options() {
    return "abort_on_error=1:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:"
           "strict_string_checks=1";
}

extern "C" const char* __ubsan_default_options() {
    return "abort_on_error=1:halt_on_error=1:print_stacktrace=1";
}
