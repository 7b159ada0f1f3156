#include "native_ext/option_read.h"

#include <nan.h>

namespace spanprof {

OptionRead ReadOption(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value>* value) {
  Nan::TryCatch tryCatch;
  v8::MaybeLocal<v8::Value> read = Nan::Get(object, Nan::New(key).ToLocalChecked());
  // Not rethrown by hand: the TryCatch passes a termination on by itself
  // when it goes out of scope, while an explicit ReThrow of it arrives in
  // the calling script as a catchable `null`.
  if (!tryCatch.CanContinue()) return OptionRead::kTerminating;
  if (tryCatch.HasCaught() || !read.ToLocal(value)) return OptionRead::kAbsent;
  return OptionRead::kValue;
}

}  // namespace spanprof
