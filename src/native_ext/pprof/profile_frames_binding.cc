// `profileFrames` and `replaceFrames`: the distinct frames of a pprof
// profile handed to script once, and the profile written again with the
// frames that script mapped.
#include <node_buffer.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "native_ext/compat.h"
#include "native_ext/pprof/pprof.h"
#include "native_ext/pprof/profile_frames.h"

namespace spanprof::pprof {
namespace {

// Values per frame: [file, function, line, column] out, and back
// [frame index, file, function, line, column] with the two names as
// indices into the list of strings that comes with them.
constexpr size_t kFrameWidth = 4;
constexpr size_t kReplacementWidth = 5;

// Worst case of UTF-8 bytes per UTF-16 unit.
constexpr size_t kMaxUtf8BytesPerUnit = 3;

v8::Local<v8::String> Utf8String(v8::Isolate* isolate, std::string_view text) {
  v8::Local<v8::String> s;
  if (!v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                               static_cast<int>(text.size()))
           .ToLocal(&s)) {
    return v8::String::Empty(isolate);
  }
  return s;
}

bool ToInteger(double d, int64_t* out) {
  if (!(d >= -9.0e15 && d <= 9.0e15)) return false;  // finite, and exact as a double
  *out = static_cast<int64_t>(d);
  return static_cast<double>(*out) == d;
}

// The strings as UTF-8, one after the other in `text`; false when one is
// not a string or reading the list throws.
bool ReadStrings(v8::Isolate* isolate, v8::Local<v8::Array> list, std::string* text,
                 std::vector<std::pair<size_t, size_t>>* spans) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const uint32_t count = list->Length();
  spans->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    v8::Local<v8::Value> v;
    if (!list->Get(context, i).ToLocal(&v) || !v->IsString()) return false;
    v8::Local<v8::String> s = v.As<v8::String>();
    const size_t offset = text->size();
    const size_t capacity = static_cast<size_t>(s->Length()) * kMaxUtf8BytesPerUnit;
    text->resize(offset + capacity);
    const size_t length = compat::WriteUtf8(isolate, s, text->data() + offset, capacity);
    text->resize(offset + length);
    spans->emplace_back(offset, length);
  }
  return true;
}

// The replacements that `numbers` lists; false when one names no string or
// has a value that is not an integer.
bool ReadReplacements(const double* numbers, size_t count, const std::string& text,
                      const std::vector<std::pair<size_t, size_t>>& spans,
                      std::vector<FrameReplacement>* out) {
  if (count % kReplacementWidth != 0) return false;
  out->reserve(count / kReplacementWidth);
  const auto stringAt = [&](int64_t index, std::string_view* view) {
    if (index < 0 || static_cast<uint64_t>(index) >= spans.size()) return false;
    const auto [offset, length] = spans[static_cast<size_t>(index)];
    *view = std::string_view(text).substr(offset, length);
    return true;
  };
  for (size_t i = 0; i < count; i += kReplacementWidth) {
    int64_t frame = 0, file = 0, function = 0;
    FrameReplacement r{};
    if (!ToInteger(numbers[i], &frame) || frame < 0 || !ToInteger(numbers[i + 1], &file) ||
        !ToInteger(numbers[i + 2], &function) || !ToInteger(numbers[i + 3], &r.line) ||
        !ToInteger(numbers[i + 4], &r.column) || !stringAt(file, &r.file) ||
        !stringAt(function, &r.function)) {
      return false;
    }
    r.frame = static_cast<size_t>(frame);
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
  std::vector<v8::Local<v8::Value>> values;
  values.reserve(frames.size() * kFrameWidth);
  for (const ProfileFrame& f : frames) {
    values.push_back(stringOf(f.fileIndex, f.file));
    values.push_back(stringOf(f.functionIndex, f.function));
    values.push_back(v8::Number::New(isolate, static_cast<double>(f.line)));
    values.push_back(v8::Number::New(isolate, static_cast<double>(f.column)));
  }
  info.GetReturnValue().Set(v8::Array::New(isolate, values.data(), values.size()));
}

NAN_METHOD(ReplaceFrames) {
  info.GetReturnValue().SetNull();
  v8::Isolate* isolate = info.GetIsolate();
  if (!node::Buffer::HasInstance(info[0]) || !info[1]->IsFloat64Array() || !info[2]->IsArray()) {
    return;
  }
  // The strings first: reading them can run script (a getter on the list),
  // which must not find the bytes of the profile or the numbers in use.
  std::string text;
  std::vector<std::pair<size_t, size_t>> spans;
  if (!ReadStrings(isolate, info[2].As<v8::Array>(), &text, &spans)) return;
  std::vector<FrameReplacement> replacements;
  const auto* numbers = reinterpret_cast<const double*>(node::Buffer::Data(info[1]));
  if (!ReadReplacements(numbers, node::Buffer::Length(info[1]) / sizeof(double), text, spans,
                        &replacements)) {
    return;
  }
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
