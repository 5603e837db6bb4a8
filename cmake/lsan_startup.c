/* Linked into every program of the sanitized build (TIRNAVELO_SANITIZE).
 *
 * GLib's constructor allocates the first block of its quark table while the library is loaded,
 * and GLib leaves that block behind on purpose when the table grows (other threads may still
 * read it without a lock). LeakSanitizer then reports it at exit, and a reported leak makes the
 * process exit 1. GLib is built without frame pointers, so the allocation's stack cannot be
 * taken fast enough to name it in a suppression (the slow unwinder made the tests an order of
 * magnitude slower).
 *
 * So leak checking is held while the shared libraries' constructors run at start-up: the
 * program's pre-init entry runs before them and its first constructor after them. Nothing of
 * ours runs in that window; every allocation after it, libraries loaded later included, is
 * checked as usual. */
#include <sanitizer/lsan_interface.h>

static void tir_lsan_hold(void) { __lsan_disable(); }

__attribute__((section(".preinit_array"), used)) static void (*const tir_lsan_hold_entry)(void) = tir_lsan_hold;

__attribute__((constructor(101))) static void tir_lsan_release(void) { __lsan_enable(); }
