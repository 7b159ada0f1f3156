/*
 * Identifies the main thread by its event loop, comparing the isolate's current loop by pointer
 * with libuv's default one.
 */
#include "native_ext/main_thread.h"

#include <node.h>
#include <uv.h>

namespace spanprof {

const char kNotMainThreadMessage[] =
    "spanprof: the add-on can only be loaded on the main thread; worker threads cannot use it "
    "(its metrics, profilers and loop handles are process-wide and belong to the main event loop)";

bool IsHostMainThread(v8::Isolate* isolate) {
  // An isolate with no Node environment entered yields a null loop and so counts as not main.
  return node::GetCurrentEventLoop(isolate) == uv_default_loop();
}

}  // namespace spanprof
