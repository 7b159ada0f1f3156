// Benchmark-only add-on: the cheapest native calls with the shape of
// enterContext/exitContext, as yardsticks for the real ones. Not part of the
// product.
#include <nan.h>
#include <uv.h>

#include <cstdint>

namespace {

volatile uint64_t sink;

// What a straightforward enter does before any bookkeeping: the context's
// identity hash, both ids as UTF-8 copies and one clock reading.
NAN_METHOD(NaiveEnter) {
  if (!info[0]->IsObject()) return;
  const int hash = info[0].As<v8::Object>()->GetIdentityHash();
  Nan::Utf8String traceId(info[1]);
  Nan::Utf8String spanId(info[2]);
  sink = static_cast<uint64_t>(hash) + static_cast<uint64_t>(traceId.length()) +
         static_cast<uint64_t>(spanId.length()) + uv_hrtime();
}

NAN_METHOD(NaiveExit) {
  if (!info[0]->IsObject()) return;
  sink = static_cast<uint64_t>(info[0].As<v8::Object>()->GetIdentityHash()) + uv_hrtime();
}

NAN_METHOD(Empty) {}

NAN_MODULE_INIT(Init) {
  Nan::SetMethod(target, "naiveEnter", NaiveEnter);
  Nan::SetMethod(target, "naiveExit", NaiveExit);
  Nan::SetMethod(target, "empty", Empty);
}

}  // namespace

NAN_MODULE_WORKER_ENABLED(baseline, Init)
