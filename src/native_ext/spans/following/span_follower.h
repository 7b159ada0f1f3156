// The span the main thread is running, followed as one activation at a time
// on a context key of its own. Every switch closes the previous span's
// activation and opens the next with one clock reading; switching to the
// span already entered costs nothing.
//
// Promise reaction jobs run in batches nested inside whatever code drains
// the microtask queue: each job's span is entered when it begins and left
// when it ends (other microtasks of the batch may run between two jobs,
// announcing nothing), and the span that ran before the batch is put back
// when the batch is done.
//
// Callbacks that the host runs from its script loops are announced at both
// ends; each end carries the token its beginning gave, so that a callback
// whose beginning the follower did not see (it began before following
// started, or before a reset) ends in no span instead of unwinding another
// callback's record.
#ifndef SPANPROF_SPANS_FOLLOWING_SPAN_FOLLOWER_H_
#define SPANPROF_SPANS_FOLLOWING_SPAN_FOLLOWER_H_

#include <cstdint>

#include "native_ext/util/context_ids.h"
#include "native_ext/spans/span_recorders.h"
#include "native_ext/profiling/storage/span_activation.h"

namespace spanprof {

// Context objects get ids from 0 up, dense, and far below this one, which
// is therefore never live: the id bookkeeping leaves its stacks alone.
constexpr uint32_t kFollowedSpanKey = kNoContextId - 1;
// A trace id followed by its span id.
constexpr int kSpanIdsLength = kTraceIdLength + kSpanIdLength;
constexpr int32_t kMaxNestedCallbacks = 16;

struct FollowedSpan {
  bool entered = false;
  char ids[kSpanIdsLength];
};

struct SpanFollower {
  FollowedSpan current;
  bool inJobs = false;  // a batch of jobs has begun and is not done
  FollowedSpan beforeJobs;  // what ran when it began
  // What ran when each callback still running began; deeper nesting is
  // counted but not kept, and those callbacks end in no span.
  FollowedSpan beforeCallbacks[kMaxNestedCallbacks];
  int32_t callbackDepth = 0;
  // Changes at every reset: the tokens of callbacks begun before it no
  // longer match.
  uint32_t generation = 0;
};

using Clock = int64_t (*)();

// Names one running callback for EndCallback; never 0, which names none.
using CallbackToken = uint64_t;
constexpr CallbackToken kNoCallbackToken = 0;
// Tokens are handed to script as numbers, so they stay below 2^53.
constexpr int kCallbackTokenDepthBits = 21;

// True when 48 bytes are a recordable trace id followed by a recordable
// span id.
bool AreRecordableSpanIds(const char* ids);

// Makes `ids` (48 bytes, already tested) the running span, or no span when
// null. Returns true when the span changed.
bool SwitchSpan(SpanFollower* f, const SpanRecorders& recorders, const char* ids, Clock clock);

// A job begins; the first of a batch remembers the running span.
void BeginJob(SpanFollower* f);
// A job ends: no span until the next job or callback says otherwise.
void EndJob(SpanFollower* f, const SpanRecorders& recorders, Clock clock);
// The batch is done: switches back to the span that ran when it began.
void EndJobs(SpanFollower* f, const SpanRecorders& recorders, Clock clock);

// A callback begins: remembers the running span for EndCallback, which
// takes the token returned here.
CallbackToken BeginCallback(SpanFollower* f);
// A callback ends: back to the span that ran when it began, or to no span
// when `token` is not that of the innermost callback begun since the last
// reset.
void EndCallback(SpanFollower* f, const SpanRecorders& recorders, CallbackToken token, Clock clock);

// Reports the running span again from now on, so that a profiler that
// started since gets its activation at once; those that had it open close
// it here and open its continuation.
void RejoinSpan(SpanFollower* f, const SpanRecorders& recorders, Clock clock);

// Back to no span with nothing saved, as when script has returned to the
// event loop or following stops; callbacks still running end in no span.
void ResetSpanFollower(SpanFollower* f, const SpanRecorders& recorders, Clock clock);

}  // namespace spanprof

#endif  // SPANPROF_SPANS_FOLLOWING_SPAN_FOLLOWER_H_
