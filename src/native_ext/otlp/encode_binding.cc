// `otlp.encode`, `otlp.encodeAsync` and `otlp.release`: a pending capture
// written as a request, with the resource and the mapped frames that
// script gives.
#include <node_buffer.h>

#include <cmath>

#include "native_ext/otlp/capture.h"
#include "native_ext/otlp/otlp.h"
#include "native_ext/pprof/gzip_jobs.h"
#include "native_ext/state/thread_state.h"

namespace spanprof::otlp {
namespace {

// 2^53 - 1, the top of the range in which a double holds each integer exactly.
constexpr double kMaxSafeInteger = 9007199254740991.0;

std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  Nan::Utf8String text(value);
  return std::string(*text == nullptr ? "" : *text, static_cast<size_t>(text.length()));
}

// Script has checked the values; anything else here is left out.
bool ReadValue(v8::Isolate* isolate, v8::Local<v8::Value> v, AttributeValue* out) {
  if (v->IsString()) {
    out->kind = AttributeValue::kString;
    out->text = Utf8(isolate, v);
  } else if (v->IsBoolean()) {
    out->kind = AttributeValue::kBool;
    out->boolean = v->IsTrue();
  } else if (v->IsNumber()) {
    const double d = v.As<v8::Number>()->Value();
    // Whole numbers in the safe range become integers: 3 is kInt, 2.5 is kDouble. NaN fails the
    // first test and infinity the second, so neither reaches the integer cast.
    if (std::trunc(d) == d && std::fabs(d) <= kMaxSafeInteger) {
      out->kind = AttributeValue::kInt;
      out->integer = static_cast<int64_t>(d);
    } else {
      out->kind = AttributeValue::kDouble;
      out->number = d;
    }
  } else {
    return false;
  }
  return true;
}

// Anything but an array gives a default Origin, and a list shorter than two leaves the scope
// unset.
Origin ReadOrigin(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  Origin origin;
  if (!value->IsArray()) return origin;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> list = value.As<v8::Array>();
  const uint32_t length = list->Length();
  v8::Local<v8::Value> item;
  if (length >= 2) {
    if (list->Get(context, 0).ToLocal(&item) && item->IsString()) origin.scopeName = Utf8(isolate, item);
    if (list->Get(context, 1).ToLocal(&item) && item->IsString()) origin.scopeVersion = Utf8(isolate, item);
  }
  // Pairs start after the two scope entries. A last key without a value is ignored: with length 5,
  // only entries 2 and 3 are read.
  for (uint32_t i = 2; i + 1 < length; i += 2) {
    v8::Local<v8::Value> key, v;
    if (!list->Get(context, i).ToLocal(&key) || !key->IsString()) continue;
    if (!list->Get(context, i + 1).ToLocal(&v)) continue;
    ResourceAttribute a;
    a.key = Utf8(isolate, key);
    if (ReadValue(isolate, v, &a.value)) origin.resource.push_back(std::move(a));
  }
  return origin;
}

// Entries with an index or a string outside the capture are left out.
std::vector<MappedFrame> ReadMapped(v8::Isolate* isolate, v8::Local<v8::Value> numbers,
                                    v8::Local<v8::Value> strings, size_t frameCount) {
  std::vector<MappedFrame> mapped;
  if (!numbers->IsFloat64Array() || !strings->IsArray()) return mapped;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Float64Array> array = numbers.As<v8::Float64Array>();
  const size_t count = array->Length();
  std::vector<double> n(count);
  if (count > 0) array->CopyContents(n.data(), count * sizeof(double));
  v8::Local<v8::Array> texts = strings.As<v8::Array>();
  std::vector<std::string> text(texts->Length());
  // An entry that is not a string stays as empty text, so the indices of the others do not shift.
  for (uint32_t i = 0; i < texts->Length(); ++i) {
    v8::Local<v8::Value> s;
    if (texts->Get(context, i).ToLocal(&s) && s->IsString()) text[i] = Utf8(isolate, s);
  }
  // Accepts whole numbers from 0 up to but not including the limit and gives SIZE_MAX for the
  // rest. With limit 3, 2 passes, while 3, -1, 1.5 and NaN do not.
  const auto index = [](double d, size_t limit) -> size_t {
    return d >= 0 && d < static_cast<double>(limit) && std::trunc(d) == d ? static_cast<size_t>(d)
                                                                          : SIZE_MAX;
  };
  // Five numbers make an entry and an incomplete tail is ignored: 12 numbers hold two entries. One
  // bad part drops its whole entry, not the ones after it.
  for (size_t at = 0; at + 5 <= count; at += 5) {
    const size_t frame = index(n[at], frameCount);
    const size_t file = index(n[at + 1], text.size());
    const size_t function = index(n[at + 2], text.size());
    if (frame == SIZE_MAX || file == SIZE_MAX || function == SIZE_MAX) continue;
    if (!std::isfinite(n[at + 3]) || !std::isfinite(n[at + 4])) continue;
    mapped.push_back({static_cast<uint32_t>(frame), text[file], text[function],
                      static_cast<int64_t>(n[at + 3]), static_cast<int64_t>(n[at + 4])});
  }
  return mapped;
}

// Holds native copies and no V8 handles, so it can be encoded off the JavaScript thread.
struct EncodeJob {
  std::unique_ptr<Capture> capture;
  Origin origin;
  std::vector<MappedFrame> mapped;
};

// Taking the capture removes it from the pending ones, so an id can be encoded only once. This
// comes before the mapped frames are read, since their indices are checked against the capture's
// frame count.
bool ReadJob(const Nan::FunctionCallbackInfo<v8::Value>& info, EncodeJob* job) {
  if (!info[0]->IsUint32()) return false;
  job->capture = StateOf(info)->otlpCaptures.Take(info[0].As<v8::Uint32>()->Value());
  if (job->capture == nullptr) return false;
  v8::Isolate* isolate = info.GetIsolate();
  job->origin = ReadOrigin(isolate, info[1]);
  job->mapped = ReadMapped(isolate, info[2], info[3], job->capture->frames.size());
  return true;
}

class EncodeSource : public pprof::ByteSource {
 public:
  explicit EncodeSource(EncodeJob job) : job_(std::move(job)) {}
  bool Write(std::vector<uint8_t>* out) override {
    *out = EncodeCapture(*job_.capture, job_.origin, job_.mapped);
    // Frees the capture and its inputs as soon as the bytes exist. Write can therefore run only
    // once per source, as the job no longer has a capture afterwards.
    job_ = EncodeJob();
    return !out->empty();
  }

 private:
  EncodeJob job_;
};

}  // namespace

NAN_METHOD(Encode) {
  // Set first, so that the early return and a failed encoding both give null.
  info.GetReturnValue().SetNull();
  EncodeJob job;
  if (!ReadJob(info, &job)) return;
  const std::vector<uint8_t> bytes = EncodeCapture(*job.capture, job.origin, job.mapped);
  v8::Local<v8::Object> buffer;
  if (!bytes.empty() && node::Buffer::Copy(info.GetIsolate(),
                                           reinterpret_cast<const char*>(bytes.data()), bytes.size())
                            .ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

NAN_METHOD(EncodeAsync) {
  // Checked before ReadJob, so a call without a callback leaves the capture pending.
  if (!info[5]->IsFunction()) {
    Nan::ThrowTypeError("encodeAsync: a callback is required");
    return;
  }
  EncodeJob job;
  if (!ReadJob(info, &job)) {
    Nan::ThrowError("encodeAsync: no such capture");
    return;
  }
  const int level = info[4]->IsInt32() ? info[4].As<v8::Int32>()->Value() : 0;
  // The job now owns the capture, so after a failure to queue, the same id cannot be tried again.
  if (!pprof::QueueByteJob(StateOf(info), info.GetIsolate(), info[5].As<v8::Function>(),
                           std::make_unique<EncodeSource>(std::move(job)), level)) {
    Nan::ThrowError("encodeAsync: unable to queue the encoding");
  }
}

// Frees the capture by dropping the pointer that Take returns.
NAN_METHOD(Release) {
  if (info[0]->IsUint32()) StateOf(info)->otlpCaptures.Take(info[0].As<v8::Uint32>()->Value());
}

}  // namespace spanprof::otlp
