// `profileFrames` and `replaceFrames`: the distinct frames of a pprof
// profile handed to script once, and the profile written again with the
// frames that script mapped.
#include <node_buffer.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "native_ext/pprof/pprof.h"
#include "native_ext/pprof/profile_frames.h"

namespace spanprof::pprof {
namespace {

// Values per frame in both directions: [file, function, line, column] out,
// [frame index, file, function, line, column] back.
constexpr uint32_t kReplacementWidth = 5;

v8::Local<v8::String> Utf8String(v8::Isolate* isolate, std::string_view text) {
  v8::Local<v8::String> s;
  if (!v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                               static_cast<int>(text.size()))
           .ToLocal(&s)) {
    return v8::String::Empty(isolate);
  }
  return s;
}

std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  const v8::String::Utf8Value utf8(isolate, value);
  return *utf8 == nullptr ? std::string() : std::string(*utf8, static_cast<size_t>(utf8.length()));
}

bool ReadInteger(v8::Local<v8::Value> value, int64_t* out) {
  if (!value->IsNumber()) return false;
  const double d = value.As<v8::Number>()->Value();
  if (!(d >= -9.0e15 && d <= 9.0e15)) return false;  // finite, and exact as a double
  *out = static_cast<int64_t>(d);
  return static_cast<double>(*out) == d;
}

// The replacements of a flat array; false when an entry has the wrong type.
// Strings are copied into `text`, whose entries keep their addresses.
bool ReadReplacements(v8::Isolate* isolate, v8::Local<v8::Array> flat,
                      std::vector<FrameReplacement>* out, std::deque<std::string>* text) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const uint32_t length = flat->Length();
  if (length % kReplacementWidth != 0) return false;
  for (uint32_t i = 0; i < length; i += kReplacementWidth) {
    v8::Local<v8::Value> v[kReplacementWidth];
    for (uint32_t k = 0; k < kReplacementWidth; ++k) {
      if (!flat->Get(context, i + k).ToLocal(&v[k])) return false;
    }
    int64_t frame = 0;
    FrameReplacement r{};
    if (!ReadInteger(v[0], &frame) || frame < 0 || !v[1]->IsString() || !v[2]->IsString() ||
        !ReadInteger(v[3], &r.line) || !ReadInteger(v[4], &r.column)) {
      return false;
    }
    r.frame = static_cast<size_t>(frame);
    text->push_back(Utf8(isolate, v[1]));
    r.file = text->back();
    text->push_back(Utf8(isolate, v[2]));
    r.function = text->back();
    out->push_back(r);
  }
  return true;
}

}  // namespace

NAN_METHOD(ProfileFrames) {
  info.GetReturnValue().SetNull();
  v8::Isolate* isolate = info.GetIsolate();
  if (!node::Buffer::HasInstance(info[0])) return;
  const auto* data = reinterpret_cast<const uint8_t*>(node::Buffer::Data(info[0]));
  std::vector<ProfileFrame> frames;
  if (!ReadProfileFrames(data, node::Buffer::Length(info[0]), &frames)) return;

  // Frames of one script share their file's string, so each string-table
  // entry becomes one script string.
  std::unordered_map<uint64_t, v8::Local<v8::String>> strings;
  const auto stringOf = [&](uint64_t index, std::string_view text) {
    auto [it, inserted] = strings.emplace(index, v8::Local<v8::String>());
    if (inserted) it->second = Utf8String(isolate, text);
    return it->second;
  };
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> result = v8::Array::New(isolate, static_cast<int>(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    const ProfileFrame& f = frames[i];
    v8::Local<v8::Value> values[] = {
        stringOf(f.fileIndex, f.file), stringOf(f.functionIndex, f.function),
        v8::Number::New(isolate, static_cast<double>(f.line)),
        v8::Number::New(isolate, static_cast<double>(f.column))};
    result->Set(context, static_cast<uint32_t>(i), v8::Array::New(isolate, values, 4)).IsJust();
  }
  info.GetReturnValue().Set(result);
}

NAN_METHOD(ReplaceFrames) {
  info.GetReturnValue().SetNull();
  v8::Isolate* isolate = info.GetIsolate();
  if (!node::Buffer::HasInstance(info[0]) || !info[1]->IsArray()) return;
  // The replacements first: reading them can run script (a getter on the
  // array), which must not find the profile's bytes in use.
  std::vector<FrameReplacement> replacements;
  std::deque<std::string> text;
  if (!ReadReplacements(isolate, info[1].As<v8::Array>(), &replacements, &text)) return;
  const auto* data = reinterpret_cast<const uint8_t*>(node::Buffer::Data(info[0]));
  const std::vector<uint8_t> bytes = ReplaceProfileFrames(data, node::Buffer::Length(info[0]),
                                                          replacements.data(), replacements.size());
  v8::Local<v8::Object> buffer;
  if (bytes.empty() ||
      !node::Buffer::Copy(isolate, reinterpret_cast<const char*>(bytes.data()), bytes.size())
           .ToLocal(&buffer)) {
    return;
  }
  info.GetReturnValue().Set(buffer);
}

}  // namespace spanprof::pprof
