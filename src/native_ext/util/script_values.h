// Small helpers for building result objects from native code.
#ifndef SPANPROF_UTIL_SCRIPT_VALUES_H_
#define SPANPROF_UTIL_SCRIPT_VALUES_H_

#include <v8.h>

namespace spanprof {

// Property names are made internalized: a property access with any other
// string key has the engine look the key up in its string table each time.
inline v8::Local<v8::String> InternalizedKey(v8::Isolate* isolate, const char* text) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kInternalized)
      .ToLocalChecked();
}

// Defines an own data property. Unlike an assignment this never calls a
// setter that script put on Object.prototype or Array.prototype, so building
// a result cannot run script. The outcome is not examined: on a new plain
// object the definition fails only when the engine is out of memory anyway.
template <typename Key>
void DefineData(v8::Local<v8::Context> context, v8::Local<v8::Object> target, Key key,
                v8::Local<v8::Value> value) {
  target->CreateDataProperty(context, key, value).IsJust();
}

}  // namespace spanprof

#endif  // SPANPROF_UTIL_SCRIPT_VALUES_H_
