#include "native_ext/pprof/name_text.h"

#include "native_ext/compat.h"

namespace spanprof::pprof {
namespace {

// Worst case of UTF-8 bytes per UTF-16 unit.
constexpr size_t kMaxUtf8BytesPerUnit = 3;

}  // namespace

NameText::Span NameText::Append(v8::Local<v8::String> text) {
  Span span{text_.size(), 0};
  if (text.IsEmpty()) return span;
  const size_t capacity = static_cast<size_t>(text->Length()) * kMaxUtf8BytesPerUnit;
  text_.resize(span.offset + capacity);
  span.length = compat::WriteUtf8(isolate_, text, text_.data() + span.offset, capacity);
  text_.resize(span.offset + span.length);
  return span;
}

NameText::Span NameText::AppendBytes(std::string_view bytes) {
  const Span span{text_.size(), bytes.size()};
  text_.append(bytes);
  return span;
}

NameText::Span NameText::AppendEngineBytes(std::string_view bytes) {
  // The engine's decoder puts U+FFFD in place of what is invalid (three of
  // them for a lone surrogate's bytes); the string it makes holds no lone
  // surrogate, so writing it out gives valid UTF-8 on every engine.
  v8::Local<v8::String> text;
  if (bytes.size() > static_cast<size_t>(v8::String::kMaxLength) ||
      !v8::String::NewFromUtf8(isolate_, bytes.data(), v8::NewStringType::kNormal,
                               static_cast<int>(bytes.size()))
           .ToLocal(&text)) {
    return {text_.size(), 0};
  }
  return Append(text);
}

}  // namespace spanprof::pprof
