// Runs a function when the add-on's library is loaded, before the host calls
// the module initialiser. A lower order runs earlier, across files.
#ifndef SPANPROF_UTIL_LOAD_TIME_H_
#define SPANPROF_UTIL_LOAD_TIME_H_

#if defined(_MSC_VER)
#pragma section(".CRT$XCU", read)
// MSVC runs .CRT$XCU entries in link order; the order argument is kept for
// readers and the files are linked in the order the initialisers must run.
#define SPANPROF_AT_LOAD(order, fn)                                     \
  static void fn(void);                                                 \
  __declspec(allocate(".CRT$XCU")) void (*fn##_entry)(void) = fn;       \
  static void fn(void)
#else
#define SPANPROF_AT_LOAD(order, fn) \
  __attribute__((constructor(order))) static void fn(void)
#endif

// The one load-time step: registering the module record. Everything else
// is made per thread, when the module is initialised there.
#define SPANPROF_LOAD_ORDER_MODULE 101

#endif  // SPANPROF_UTIL_LOAD_TIME_H_
