/*
 * Turns a finished capture into the object that script receives. CaptureResult draws profile ids,
 * lists the frames while it still owns the capture, then moves the capture into the thread's
 * pending captures and returns the number they give it. Script passes that number back later to
 * encode or release the capture. AddRunDurations adds two more properties to a result made this
 * way.
 */
#include "native_ext/otlp/capture_result_binding.h"

#include <uv.h>

#include "native_ext/state/thread_state.h"
#include "native_ext/util/script_values.h"

namespace spanprof::otlp {
namespace {

// With a null loop and callback uv_random fills the buffer synchronously. A failure resets the
// whole array, so the caller can test for all zeros even if some bytes were written.
std::array<uint8_t, 16> RandomId() {
  std::array<uint8_t, 16> id{};
  // A profile id of all zeros is invalid; the system's generator failing
  // leaves the field out instead.
  if (uv_random(nullptr, nullptr, id.data(), id.size(), 0, nullptr) != 0) id = {};
  return id;
}

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view s) {
  v8::Local<v8::String> out;
  if (!v8::String::NewFromUtf8(isolate, s.data(), v8::NewStringType::kNormal,
                               static_cast<int>(s.size()))
           .ToLocal(&out)) {
    return v8::String::Empty(isolate);
  }
  return out;
}

// The list is flat, four slots per frame in capture order: frame 2 has its file at index 8 and its
// function at 9. A frame's position is the index script later uses to replace it.
v8::Local<v8::Array> FrameList(v8::Isolate* isolate, const Capture& c) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(4 * c.frames.size()));
  uint32_t i = 0;
  for (const Frame& f : c.frames) {
    DefineData(context, list, i++, Text(isolate, c.View(f.file)));
    DefineData(context, list, i++, Text(isolate, c.View(f.function)));
    DefineData(context, list, i++, v8::Number::New(isolate, static_cast<double>(f.line)));
    DefineData(context, list, i++, v8::Number::New(isolate, static_cast<double>(f.column)));
  }
  return list;
}

}  // namespace

v8::Local<v8::Object> CaptureResult(v8::Isolate* isolate, ThreadState* state,
                                    std::unique_ptr<Capture> capture, bool withFrames) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> result = v8::Object::New(isolate);
  for (size_t i = 0; i < capture->valueTypeCount(); ++i) {
    const std::array<uint8_t, 16> id = RandomId();
    if (id != std::array<uint8_t, 16>{}) capture->profileIds.push_back(id);
  }
  // Must precede the move below, which leaves `capture` null.
  if (withFrames) DefineData(context, result, InternalizedKey(isolate, "frames"), FrameList(isolate, *capture));
  const uint32_t id = state->otlpCaptures.Add(std::move(capture));
  DefineData(context, result, InternalizedKey(isolate, "id"), v8::Integer::NewFromUnsigned(isolate, id));
  return result;
}

void AddRunDurations(v8::Isolate* isolate, v8::Local<v8::Object> result, int64_t startDuration,
                     int64_t stopDuration) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  DefineData(context, result, InternalizedKey(isolate, "profilerStartDuration"),
             v8::Number::New(isolate, static_cast<double>(startDuration)));
  DefineData(context, result, InternalizedKey(isolate, "profilerStopDuration"),
             v8::Number::New(isolate, static_cast<double>(stopDuration)));
}

}  // namespace spanprof::otlp
