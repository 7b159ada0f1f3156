// What a thread keeps while `frames` follows the span of its isolate's
// current async context frame.
#ifndef SPANPROF_PROFILING_FRAMES_FRAME_FOLLOWING_H_
#define SPANPROF_PROFILING_FRAMES_FRAME_FOLLOWING_H_

#include <v8.h>

#include "native_ext/profiling/frames/span_follower.h"
#include "native_ext/profiling/profilers/registry.h"

namespace spanprof {

struct FrameFollowing {
  v8::Isolate* isolate = nullptr;
  ProfilerRegistry* registry = nullptr;  // the thread's profilers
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
  SpanFollower follower;
};

namespace frames {
// Thread teardown: the engine callbacks are removed and the handles let go.
void TearDownFrames(FrameFollowing* s);
}  // namespace frames

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_FRAMES_FRAME_FOLLOWING_H_
