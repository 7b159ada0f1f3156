// The loop watcher's handles and its script functions: an unreferenced
// prepare and check handle on the thread's own loop drive the watch core,
// and collect turns the kept blocks into script objects.
#include <uv.h>

#include <cmath>
#include <cstdlib>

#include "native_ext/loop/loop.h"
#include "native_ext/loop/loop_watcher.h"
#include "native_ext/metrics/idle_time.h"
#include "native_ext/util/context_ids.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/spans/switchboard.h"
#include "native_ext/util/decimal.h"
#include "native_ext/util/hex.h"
#include "native_ext/util/script_values.h"
#include "native_ext/util/switch_time.h"
#include "native_ext/util/wall_clock.h"

namespace spanprof::loop {

struct LoopHandles {
  uv_prepare_t prepare;
  uv_check_t check;
  // While they close at teardown.
  int open = 0;
  void (*closed)(void* data) = nullptr;
  void* closedData = nullptr;
};

namespace {

int64_t Now(LoopWatcher& w) { return SwitchTime(w.clock); }

LoopWatcher& WatcherOf(void* handleData) { return *static_cast<LoopWatcher*>(handleData); }

void OnPrepare(uv_prepare_t* handle) {
  LoopWatcher& w = WatcherOf(handle->data);
  LoopWatchPrepare(&w.watch, Now(w));
  metrics::BeforePoll(w.loop);
}

void OnCheck(uv_check_t* handle) {
  LoopWatcher& w = WatcherOf(handle->data);
  LoopWatchCheck(&w.watch, Now(w), metrics::IdleTimeAtCheck(w.loop));
}

LoopHandles* HandlesOf(LoopWatcher& w) {
  if (w.handles == nullptr) {
    uv_loop_t* loop = w.loop;
    // The idle time is what the poll waited; without this accounting the
    // loop reports none and every wait would count as busy.
    uv_loop_configure(loop, UV_METRICS_IDLE_TIME);
    metrics::KeepIdleTimeWhole(loop);
    w.handles = new LoopHandles;
    uv_prepare_init(loop, &w.handles->prepare);
    w.handles->prepare.data = &w;
    uv_unref(reinterpret_cast<uv_handle_t*>(&w.handles->prepare));
    uv_check_init(loop, &w.handles->check);
    w.handles->check.data = &w;
    uv_unref(reinterpret_cast<uv_handle_t*>(&w.handles->check));
  }
  return w.handles;
}

bool StopWatching(LoopWatcher& w) {
  if (!w.watch.on) return false;
  uv_prepare_stop(&w.handles->prepare);
  uv_check_stop(&w.handles->check);
  uint32_t keys[kMaxOpenSpans];
  const int32_t n = LoopWatchStop(&w.watch, keys);
  for (int32_t i = 0; i < n; ++i) ReleaseContextId(w.contextIds, keys[i]);
  return true;
}

// Frees the handles once both are closed; the watcher may go with the
// thread's state in `closed`, so nothing touches it afterwards.
void OnHandleClosed(uv_handle_t* handle) {
  LoopHandles* h = static_cast<LoopHandles*>(handle->data);
  if (--h->open > 0) return;
  void (*closed)(void*) = h->closed;
  void* data = h->closedData;
  delete h;
  closed(data);
}

v8::Local<v8::String> LowerHex(v8::Isolate* isolate, const char* text, size_t byteCount) {
  char out[32];
  CanonicalHex(text, byteCount, out);
  return v8::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(out),
                                    v8::NewStringType::kNormal, static_cast<int>(2 * byteCount))
      .ToLocalChecked();
}

v8::Local<v8::String> Decimal(v8::Isolate* isolate, int64_t value) {
  char buffer[kDecimalBufferSize];
  const size_t length = FormatDecimal(value, buffer);
  return v8::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(buffer),
                                    v8::NewStringType::kNormal, static_cast<int>(length))
      .ToLocalChecked();
}

v8::Local<v8::Number> Num(v8::Isolate* isolate, int64_t value) {
  return v8::Number::New(isolate, static_cast<double>(value));
}

struct Keys {
  v8::Local<v8::String> startNs, durationNs, untracedNs, otherSpansNs, otherSpans, spans, traceId,
      spanId, activeNs, droppedBlocks;
};

v8::Local<v8::Object> BlockObject(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                  const Keys& k, const LoopBlock& b, int64_t wallOffset) {
  v8::Local<v8::Array> spans = v8::Array::New(isolate, b.spanCount);
  for (int32_t i = 0; i < b.spanCount; ++i) {
    const SpanTime& s = b.spans[i];
    v8::Local<v8::Object> span = v8::Object::New(isolate);
    DefineData(context, span, k.traceId, LowerHex(isolate, s.ids, 16));
    DefineData(context, span, k.spanId, LowerHex(isolate, s.ids + 32, 8));
    DefineData(context, span, k.activeNs, Num(isolate, s.activeNs));
    spans->CreateDataProperty(context, static_cast<uint32_t>(i), span).IsJust();
  }
  v8::Local<v8::Object> o = v8::Object::New(isolate);
  DefineData(context, o, k.startNs, Decimal(isolate, b.startNs + wallOffset));
  DefineData(context, o, k.durationNs, Num(isolate, b.durationNs));
  DefineData(context, o, k.untracedNs, Num(isolate, b.untracedNs));
  DefineData(context, o, k.spans, spans);
  DefineData(context, o, k.otherSpansNs, Num(isolate, b.otherSpansNs));
  DefineData(context, o, k.otherSpans, Num(isolate, b.otherSpans));
  return o;
}

}  // namespace

NAN_METHOD(Start) {
  v8::Local<v8::Value> arg = info[0];
  const double threshold = arg->IsNumber() ? arg.As<v8::Number>()->Value() : -1;
  // Up to a day: more is surely a unit mistake, and stays far from overflow.
  if (!(threshold >= 0 && threshold <= 86400e9)) {
    Nan::ThrowTypeError("loop.start: thresholdNs must be a number of nanoseconds from 0 to a day");
    return;
  }
  LoopWatcher& w = StateOf(info)->loopWatcher;
  if (w.watch.on) {
    info.GetReturnValue().Set(false);
    return;
  }
  LoopHandles* h = HandlesOf(w);
  LoopWatchStart(&w.watch, static_cast<int64_t>(std::llround(threshold)), Now(w),
                 uv_metrics_idle_time(w.loop));
  uv_check_start(&h->check, OnCheck);
  uv_prepare_start(&h->prepare, OnPrepare);
  info.GetReturnValue().Set(true);
}

NAN_METHOD(Stop) {
  info.GetReturnValue().Set(StopWatching(StateOf(info)->loopWatcher));
  // With nothing recording switches any more, switch handles all go.
  FreeSwitchHandlesIfIdle(&StateOf(info)->switchboard);
}

NAN_METHOD(Collect) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  LoopBlock* blocks = nullptr;
  uint64_t dropped = 0;
  // Taken before anything is built: a garbage collection may run script
  // that switches spans, but nothing here reads the log again.
  LoopWatcher& w = StateOf(info)->loopWatcher;
  const int32_t count = TakeBlocks(&w.watch.log, &blocks, &dropped);
  // Block starts are monotonic readings, told on the wall clock as CPU
  // sample timestamps are: from a pair of readings taken together.
  const int64_t before = Now(w);
  const int64_t wall = WallClockNanos();
  const int64_t wallOffset = wall - (before + (Now(w) - before) / 2);
  Keys k{InternalizedKey(isolate, "startNs"),      InternalizedKey(isolate, "durationNs"),
         InternalizedKey(isolate, "untracedNs"),   InternalizedKey(isolate, "otherSpansNs"),
         InternalizedKey(isolate, "otherSpans"),   InternalizedKey(isolate, "spans"),
         InternalizedKey(isolate, "traceId"),      InternalizedKey(isolate, "spanId"),
         InternalizedKey(isolate, "activeNs"),     InternalizedKey(isolate, "droppedBlocks")};
  v8::Local<v8::Array> result = v8::Array::New(isolate, count);
  for (int32_t i = 0; i < count; ++i) {
    result->CreateDataProperty(context, static_cast<uint32_t>(i),
                               BlockObject(isolate, context, k, blocks[i], wallOffset))
        .IsJust();
  }
  std::free(blocks);
  DefineData(context, result, k.droppedBlocks, Num(isolate, static_cast<int64_t>(dropped)));
  info.GetReturnValue().Set(result);
}

bool TearDownLoopWatch(LoopWatcher* w, void (*closed)(void* data), void* data) {
  StopWatching(*w);
  ResetBlockLog(&w->watch.log);
  LoopHandles* h = w->handles;
  if (h == nullptr) return false;
  w->handles = nullptr;
  h->open = 2;
  h->closed = closed;
  h->closedData = data;
  h->prepare.data = h;
  h->check.data = h;
  uv_close(reinterpret_cast<uv_handle_t*>(&h->prepare), OnHandleClosed);
  uv_close(reinterpret_cast<uv_handle_t*>(&h->check), OnHandleClosed);
  return true;
}

}  // namespace spanprof::loop
