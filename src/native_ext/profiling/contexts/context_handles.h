// The engine side of context ids (context_ids.h): one weak handle per live
// id to the object it stands for, so that an object is matched by identity
// and not by its hash alone. A handle lives as long as its id, a while
// after every profiler has dropped the stack kept under it (its last exit,
// or a storage reset). Being weak, it never keeps the object alive.
#ifndef SPANPROF_PROFILING_CONTEXT_HANDLES_H_
#define SPANPROF_PROFILING_CONTEXT_HANDLES_H_

#include <v8.h>

#include <cstdint>

#include "native_ext/profiling/contexts/context_ids.h"

namespace spanprof::profiling {

// Indexed by context id; empty for ids that are not live.
extern v8::Global<v8::Object>* contextHandles;

// The live id of this object, whose identity hash is `hash`, or kNoContextId.
inline uint32_t FindContextId(v8::Local<v8::Object> object, uint32_t hash) {
  return SharedContextIds().Find(hash, [&](uint32_t id) { return contextHandles[id] == object; });
}

// A new id for an object that has none, holding its handle; kNoContextId
// when there is no memory. The caller gives it up with
// DropUnretainedContextId if no stack took it.
uint32_t AddContextId(v8::Isolate* isolate, v8::Local<v8::Object> object, uint32_t hash);
void DropUnretainedContextId(uint32_t id);

// Environment teardown: every handle is let go while the engine still runs.
void TearDownContextHandles();

}  // namespace spanprof::profiling

#endif  // SPANPROF_PROFILING_CONTEXT_HANDLES_H_
