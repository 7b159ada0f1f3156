// What a thread keeps while it follows the span of its isolate's current
// async context frame (the script object `frames`).
#ifndef SPANPROF_SPANS_FOLLOWING_FOLLOWING_STATE_H_
#define SPANPROF_SPANS_FOLLOWING_FOLLOWING_STATE_H_

#include <v8.h>

#include "native_ext/spans/following/span_follower.h"
#include "native_ext/spans/span_recorders.h"

namespace spanprof {

struct AsyncContextFollowing {
  v8::Isolate* isolate = nullptr;
  SpanRecorders* recorders = nullptr;  // the thread's (switchboard.h)
  v8::Global<v8::Private> idsKey;
  v8::Global<v8::Object> storage;  // the followed AsyncLocalStorage
  bool following = false;
  // The frame looked up last and what it held: jobs in a row mostly run in
  // the same frame.
  v8::Global<v8::Value> lastFrame;
  bool lastHas = false;
  char lastIds[kSpanIdsLength];
  // Set while a notification is handled, so that a nested one (the engine
  // entering script on our behalf) is ignored.
  bool busy = false;
  // The frame that was current when an uncaught exception was last
  // reported: the host may go on entering script in it from its loop, for
  // callbacks that run in frames of their own, with no sign of when it
  // stops doing so. Kept until the next report or until following stops.
  v8::Global<v8::Value> thrownInFrame;
  SpanFollower follower;
};

namespace following {
// Thread teardown: the engine callbacks are removed and the handles let go.
void TearDownFollowing(AsyncContextFollowing* s);
}  // namespace following

}  // namespace spanprof

#endif  // SPANPROF_SPANS_FOLLOWING_FOLLOWING_STATE_H_
