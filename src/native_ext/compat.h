// Differences between the V8 versions the add-on builds against, each behind
// a feature test on the engine's own declarations.
#ifndef SPANPROF_COMPAT_H_
#define SPANPROF_COMPAT_H_

#include <v8.h>

#include <cstddef>
#include <cstdint>

namespace spanprof::compat {

// Encodes a string as UTF-8 into `buffer`, whole characters only and without
// a terminator, giving the bytes `v8::String::Utf8Value` gives; returns the
// number written. Engines with only the V2 call replace lone surrogates with
// U+FFFD in Utf8Value, older ones encode them as they are; both take three
// bytes, so only the bytes differ, not the length.
template <typename S = v8::String>
size_t WriteUtf8(v8::Isolate* isolate, v8::Local<S> string, char* buffer, size_t capacity) {
  if constexpr (requires { string->WriteUtf8V2(isolate, buffer, capacity, S::WriteFlags::kReplaceInvalidUtf8); }) {
    return string->WriteUtf8V2(isolate, buffer, capacity, S::WriteFlags::kReplaceInvalidUtf8);
  } else {
    return static_cast<size_t>(string->WriteUtf8(isolate, buffer, static_cast<int>(capacity),
                                                 nullptr, S::NO_NULL_TERMINATION));
  }
}

// Copies the first `length` characters of a string whose characters all fit
// one byte (IsOneByte), one byte each, without a terminator.
template <typename S = v8::String>
void WriteOneByte(v8::Isolate* isolate, v8::Local<S> string, uint8_t* buffer, uint32_t length) {
  if constexpr (requires { string->WriteOneByteV2(isolate, 0, length, buffer); }) {
    string->WriteOneByteV2(isolate, 0, length, buffer);
  } else {
    string->WriteOneByte(isolate, buffer, 0, static_cast<int>(length), S::NO_NULL_TERMINATION);
  }
}

// The continuation-preserved embedder data: the value the engine carries
// across promise reactions and the host sets around its callbacks (the async
// context frame, on hosts that keep one). Empty where the engine does not
// keep it per isolate.
template <typename I = v8::Isolate>
v8::Local<v8::Value> ContinuationData(I* isolate) {
  if constexpr (requires { isolate->GetContinuationPreservedEmbedderDataV2(); }) {
    v8::Local<v8::Data> data = isolate->GetContinuationPreservedEmbedderDataV2();
    if (data.IsEmpty() || !data->IsValue()) return {};
    return data.template As<v8::Value>();
  } else if constexpr (requires { isolate->GetContinuationPreservedEmbedderData(); }) {
    return isolate->GetContinuationPreservedEmbedderData();
  } else {
    return {};
  }
}

// An External holding `value`, and the value an External holds. Newer
// engines take a type tag; the add-on uses the default one, 0
// (kExternalPointerTypeTagDefault, which older engines do not declare).
constexpr uint16_t kDefaultExternalTag = 0;

template <typename E = v8::External>
v8::Local<E> NewExternal(v8::Isolate* isolate, void* value) {
  if constexpr (requires { E::New(isolate, value, kDefaultExternalTag); }) {
    return E::New(isolate, value, kDefaultExternalTag);
  } else {
    return E::New(isolate, value);
  }
}

template <typename E = v8::External>
void* ExternalValue(const E* external) {
  if constexpr (requires { external->Value(kDefaultExternalTag); }) {
    return external->Value(kDefaultExternalTag);
  } else {
    return external->Value();
  }
}

}  // namespace spanprof::compat

#endif  // SPANPROF_COMPAT_H_
