/*
 * Lets script start, read and clear the runtime metrics of the calling thread, whose state is
 * reached through the data bound to each function. Once started, the loop and garbage-collection
 * hooks keep adding to that state between calls. Collecting leaves the accumulators as they are,
 * so totals grow until a reset.
 */
#include "native_ext/metrics/metrics.h"

#include "native_ext/metrics/sampling.h"
#include "native_ext/metrics/stats.h"
#include "native_ext/state/thread_state.h"

namespace spanprof::metrics {
namespace {

void SetNumber(v8::Local<v8::Object> target, const char* name, int64_t value) {
  // Script numbers are doubles, so values beyond 2^53 in magnitude may be rounded.
  Nan::Set(target, Nan::New(name).ToLocalChecked(),
           Nan::New<v8::Number>(static_cast<double>(value)));
}

// Copies the fields before building anything: a collection can run at any
// allocation below and add to the accumulator being read.
void StatsToObject(v8::Local<v8::Object> target, const char* name, const Stats& stats) {
  Stats copy = stats;
  v8::Local<v8::Object> o = Nan::New<v8::Object>();
  SetNumber(o, "min", copy.min);
  SetNumber(o, "max", copy.max);
  SetNumber(o, "average", StatsAverage(copy));
  SetNumber(o, "sum", copy.sum);
  SetNumber(o, "count", copy.count);
  Nan::Set(target, Nan::New(name).ToLocalChecked(), o);
}

MetricsState& MetricsOf(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  return StateOf(info)->metrics;
}

}  // namespace

NAN_METHOD(Start) {
  MetricsState& s = MetricsOf(info);
  // A repeated start must not go on: it would initialise loop handles already in use and register
  // the collection callbacks again.
  if (s.started) return;
  StartLoopSampling(&s);
  StartGcSampling(&s);
  s.started = true;
}

NAN_METHOD(Collect) {
  // A reference, not a snapshot: a collection triggered while the result is built can show up in
  // entries read later but not in those already copied.
  const RuntimeMetrics& values = MetricsOf(info).values;
  v8::Local<v8::Object> result = Nan::New<v8::Object>();
  StatsToObject(result, "eventLoopLag", values.eventLoopLag);
  v8::Local<v8::Object> gc = Nan::New<v8::Object>();
  for (const GcStats& entry : values.gc) {
    v8::Local<v8::Object> o = Nan::New<v8::Object>();
    StatsToObject(o, "collected", entry.collected);
    StatsToObject(o, "duration", entry.duration);
    Nan::Set(gc, Nan::New(GcKindName(entry.kind)).ToLocalChecked(), o);
  }
  Nan::Set(result, Nan::New("gc").ToLocalChecked(), gc);
  info.GetReturnValue().Set(result);
}

// Only the accumulators are cleared; `started` and the hooks are untouched, so sampling goes on
// from zero.
NAN_METHOD(Reset) { ClearRuntimeMetrics(&MetricsOf(info).values); }

}  // namespace spanprof::metrics
