#include <new>
#include <utility>

#include "native_ext/spans/context_handles.h"

namespace spanprof::spans {
namespace {

void ReleaseHandle(ContextIdTable* ids, uint32_t id) {
  auto* table = static_cast<ContextTable*>(ids);
  if (id < table->handleCount) table->handles[id].Reset();
}

// Every id is gone: the handles of the last ones (an idle one at most) go
// too, and so does the array, which a burst of contexts may have grown
// large.
void ReleaseAllHandles(ContextIdTable* ids) {
  auto* table = static_cast<ContextTable*>(ids);
  delete[] table->handles;
  table->handles = nullptr;
  table->handleCount = 0;
}

bool MakeRoomFor(ContextTable& table, uint32_t id) {
  if (id < table.handleCount) return true;
  uint32_t count = table.handleCount == 0 ? 16 : table.handleCount;
  while (count <= id) count *= 2;
  auto* grown = new (std::nothrow) v8::Global<v8::Object>[count];
  if (grown == nullptr) return false;
  for (uint32_t i = 0; i < table.handleCount; ++i) grown[i] = std::move(table.handles[i]);
  delete[] table.handles;
  table.handles = grown;
  table.handleCount = count;
  return true;
}

}  // namespace

ContextTable::ContextTable() {
  onRelease = ReleaseHandle;
  onTrim = ReleaseAllHandles;
}

ContextTable::~ContextTable() { ReleaseAllHandles(this); }

uint32_t AddContextId(ContextTable& table, v8::Isolate* isolate, v8::Local<v8::Object> object,
                      uint32_t hash) {
  const uint32_t id = table.ids.Add(hash);
  if (id == kNoContextId) return kNoContextId;
  if (!MakeRoomFor(table, id)) {
    table.ids.DropIfUnretained(id);
    return kNoContextId;
  }
  table.handles[id].Reset(isolate, object);
  // Weak, and cleared by the collector: a context object that dies with
  // activations open (a leaked span) can never be exited, so its stack
  // waits for the next storage reset, and this handle must not keep it,
  // or what it references, alive until then. A cleared handle matches no
  // object.
  table.handles[id].SetWeak();
  return id;
}

void DropUnretainedContextId(ContextTable& table, uint32_t id) {
  if (table.ids.DropIfUnretained(id)) ReleaseHandle(&table, id);
}

}  // namespace spanprof::spans
