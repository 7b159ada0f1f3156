// The engine side of context ids (context_ids.h): one weak handle per live
// id to the object it stands for, so that an object is matched by identity
// and not by its hash alone. A handle lives as long as its id, a while
// after every profiler has dropped the stack kept under it (its last exit,
// or a storage reset). Being weak, it never keeps the object alive.
//
// Each thread has its own table: context objects of one isolate are never
// looked up by another.
#ifndef SPANPROF_SPANS_CONTEXT_HANDLES_H_
#define SPANPROF_SPANS_CONTEXT_HANDLES_H_

#include <v8.h>

#include <cstdint>

#include "native_ext/util/context_ids.h"

namespace spanprof::spans {

struct ContextTable : ContextIdTable {
  ContextTable();
  ~ContextTable();  // the isolate must still exist
  ContextTable(const ContextTable&) = delete;
  ContextTable& operator=(const ContextTable&) = delete;

  // Indexed by context id; empty for ids that are not live.
  v8::Global<v8::Object>* handles = nullptr;
  uint32_t handleCount = 0;
};

// The live id of this object, whose identity hash is `hash`, or kNoContextId.
inline uint32_t FindContextId(ContextTable& table, v8::Local<v8::Object> object, uint32_t hash) {
  return table.ids.Find(hash, [&](uint32_t id) { return table.handles[id] == object; });
}

// The live id of this object if it is the one found or added last, else
// kNoContextId: one comparison of handles, no identity hash. Every live id
// has its handle, and a reused id the handle of its new object, so a match
// is always right.
inline uint32_t LastFoundContextId(ContextTable& table, v8::Local<v8::Object> object) {
  const uint32_t id = table.ids.LastFound();
  return id != kNoContextId && table.handles[id] == object ? id : kNoContextId;
}

// A new id for an object that has none, holding its handle; kNoContextId
// when there is no memory. The caller gives it up with
// DropUnretainedContextId if no stack took it.
uint32_t AddContextId(ContextTable& table, v8::Isolate* isolate, v8::Local<v8::Object> object,
                      uint32_t hash);
void DropUnretainedContextId(ContextTable& table, uint32_t id);

}  // namespace spanprof::spans

#endif  // SPANPROF_SPANS_CONTEXT_HANDLES_H_
