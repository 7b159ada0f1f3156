/*
 * Compiles a script function ahead of time and calls it once per export to turn columns into
 * sample objects. PrepareSampleBuilder runs the outer function with the host's `Buffer.alloc`,
 * which the returned `buildSamples` keeps in its closure, so replacing `Buffer.alloc` later has no
 * effect on it. BuildSamplesInScript takes the builder from the current thread's state and has it
 * fill an array in place. An empty result tells the caller to build the objects itself.
 */
#include "native_ext/profiling/export/export_samples.h"

#include <vector>

#include "native_ext/state/thread_state.h"

namespace spanprof {
namespace {

// `out` arrives filled with undefined: writing an element that already
// exists never consults the prototype chain, so a setter that script put on
// Array.prototype cannot run. Every value read comes from arrays and typed
// arrays made by the caller.
constexpr char kSource[] = R"JS((function (alloc) {
  'use strict';
  return function buildSamples(out, timestamps, stacks, tagged, idBytes, cpu) {
    const n = out.length;
    for (let i = 0, o = 0; i < n; i++) {
      if (tagged[i] === 1) {
        const spanId = alloc(8);
        const traceId = alloc(16);
        for (let k = 0; k < 8; k++) spanId[k] = idBytes[o + k];
        for (let k = 0; k < 16; k++) traceId[k] = idBytes[o + 8 + k];
        o += 24;
        out[i] = cpu === null
          ? { timestamp: timestamps[i], stacktrace: stacks[i], spanId, traceId }
          : { timestamp: timestamps[i], stacktrace: stacks[i], spanId, traceId, cpuTimeNanos: cpu[i] };
      } else {
        out[i] = cpu === null
          ? { timestamp: timestamps[i], stacktrace: stacks[i] }
          : { timestamp: timestamps[i], stacktrace: stacks[i], cpuTimeNanos: cpu[i] };
      }
    }
  };
}))JS";

// Empty without an exception when `object` is not an object; a getter that throws also gives
// empty, with its exception left to the caller's TryCatch.
v8::MaybeLocal<v8::Value> Property(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                   v8::Local<v8::Value> object, const char* name) {
  if (!object->IsObject()) return {};
  return object.As<v8::Object>()->Get(
      context, v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kInternalized)
                   .ToLocalChecked());
}

}  // namespace

void PrepareSampleBuilder(v8::Isolate* isolate, v8::Global<v8::Function>* builder) {
  // A builder already made is kept. After a failed attempt the handle is still empty, so another
  // call tries again.
  if (!builder->IsEmpty()) return;
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // Swallows whatever the lookups, the compilation or the calls throw, so a failure here just
  // leaves the builder unset.
  v8::TryCatch tryCatch(isolate);
  v8::Local<v8::Value> bufferClass, alloc, factory, made;
  v8::Local<v8::Script> script;
  // Each step needs the value from the one before, and the first failure ends the chain. The
  // source is a parenthesized function expression, so running it yields the outer function, which
  // is then called with `alloc`.
  if (!Property(isolate, context, context->Global(), "Buffer").ToLocal(&bufferClass) ||
      !Property(isolate, context, bufferClass, "alloc").ToLocal(&alloc) || !alloc->IsFunction() ||
      !v8::Script::Compile(context, v8::String::NewFromUtf8Literal(isolate, kSource))
           .ToLocal(&script) ||
      !script->Run(context).ToLocal(&factory) || !factory->IsFunction() ||
      !factory.As<v8::Function>()->Call(context, v8::Undefined(isolate), 1, &alloc).ToLocal(&made) ||
      !made->IsFunction()) {
    return;
  }
  // The global handle keeps the function alive after this handle scope closes.
  builder->Reset(isolate, made.As<v8::Function>());
}

v8::MaybeLocal<v8::Array> BuildSamplesInScript(v8::Isolate* isolate, size_t count,
                                               const SampleColumns& columns) {
  // Exports run on the thread whose profiler they export.
  ThreadState* state = CurrentThreadState();
  if (state == nullptr || state->sampleBuilder.IsEmpty()) return {};
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The script takes its loop bound from this array's length, so `count` must match the rows of
  // the per-sample columns.
  std::vector<v8::Local<v8::Value>> filler(count, v8::Undefined(isolate));
  v8::Local<v8::Array> out = v8::Array::New(isolate, filler.data(), filler.size());
  v8::Local<v8::Value> args[] = {out, columns.timestamps, columns.stacks, columns.tagged,
                                 columns.idBytes, columns.cpuTimes};
  // The arguments follow the parameter order of `buildSamples`. Its return value is not used; if
  // it throws midway, the partly filled array is dropped.
  if (state->sampleBuilder.Get(isolate)->Call(context, v8::Undefined(isolate), 6, args).IsEmpty()) return {};
  return out;
}

}  // namespace spanprof
