// Which thread the add-on may serve. All of its state is process-wide and
// its loop handles live on the main event loop, so only the host's main
// thread can use it; worker threads are refused when they load it.
#ifndef SPANPROF_MAIN_THREAD_H_
#define SPANPROF_MAIN_THREAD_H_

#include <v8.h>

namespace spanprof {

// The message of the error a worker thread gets from `require`.
extern const char kNotMainThreadMessage[];

// True when `isolate` is the one of the host's main thread: the only one
// whose event loop is libuv's default loop.
bool IsHostMainThread(v8::Isolate* isolate);

}  // namespace spanprof

#endif  // SPANPROF_MAIN_THREAD_H_
