// Differences between the V8 versions the add-on builds against, each behind
// a feature test on the engine's own declarations.
#ifndef SPANPROF_COMPAT_H_
#define SPANPROF_COMPAT_H_

#include <v8.h>

#include <cstddef>

namespace spanprof::compat {

// Encodes a string as UTF-8 into `buffer`, whole characters only and without
// a terminator, with the same flags as `v8::String::Utf8Value` (lone
// surrogates are not replaced); returns the number of bytes written. Newer
// engines only have the size_t-based V2 call.
template <typename S = v8::String>
size_t WriteUtf8(v8::Isolate* isolate, v8::Local<S> string, char* buffer, size_t capacity) {
  if constexpr (requires { string->WriteUtf8V2(isolate, buffer, capacity); }) {
    return string->WriteUtf8V2(isolate, buffer, capacity);
  } else {
    return static_cast<size_t>(string->WriteUtf8(isolate, buffer, static_cast<int>(capacity),
                                                 nullptr, v8::String::NO_NULL_TERMINATION));
  }
}

}  // namespace spanprof::compat

#endif  // SPANPROF_COMPAT_H_
