// Reading one property of an options object supplied by script.
#ifndef SPANPROF_OPTION_READ_H_
#define SPANPROF_OPTION_READ_H_

#include <v8.h>

namespace spanprof {

enum class OptionRead {
  kValue,        // the read produced a value, stored in *value
  kAbsent,       // the read produced no value (a throwing getter or Proxy trap)
  kTerminating,  // the engine is terminating script; stop at once
};

// Reads `object[key]`. A read that throws counts as an absent property: its
// exception is dropped, so the caller goes on with a clean isolate and
// throws no error but its own. A termination (a `vm` timeout, a worker's
// terminate) is not an ordinary exception and is never dropped: it is
// passed on, and the caller must return without throwing anything of its
// own, or script could catch that error and run on past its limit.
OptionRead ReadOption(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value>* value);

}  // namespace spanprof

#endif  // SPANPROF_OPTION_READ_H_
