/* The sanitizer runtime's options, built into every program of the
 * sanitizer build (ASAN_OPTIONS, read after these, can still change them).
 *
 * intercept_tls_get_addr=0: the runtime's __tls_get_addr interceptor, in
 * the GCC 12 runtime, takes a thread-local block of a loaded library for one
 * with an older C library's header when the block's address happens to fall
 * at a particular offset in its page, and records a range of garbage; the
 * leak checker's thread then faults reading it ("Tracer caught signal 11")
 * and the process fails without a report. Without the interceptor, such
 * blocks are scanned as the heap blocks they are. */
const char* __asan_default_options(void);

const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }
