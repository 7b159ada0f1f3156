#include <new>
#include <utility>

#include "native_ext/profiling/contexts/context_handles.h"

namespace spanprof::profiling {

// Never freed: a static array of handles would be destroyed after the
// engine is gone. Teardown empties the handles instead.
v8::Global<v8::Object>* contextHandles = nullptr;

namespace {

uint32_t handleCount = 0;

void ReleaseHandle(uint32_t id) {
  if (id < handleCount) contextHandles[id].Reset();
}

// Every id is gone: the handles of the last ones (an idle one at most) go
// too, and so does the array, which a burst of contexts may have grown
// large.
void ReleaseAllHandles() {
  delete[] contextHandles;
  contextHandles = nullptr;
  handleCount = 0;
}

bool MakeRoomFor(uint32_t id) {
  if (id < handleCount) return true;
  uint32_t count = handleCount == 0 ? 16 : handleCount;
  while (count <= id) count *= 2;
  auto* grown = new (std::nothrow) v8::Global<v8::Object>[count];
  if (grown == nullptr) return false;
  for (uint32_t i = 0; i < handleCount; ++i) grown[i] = std::move(contextHandles[i]);
  delete[] contextHandles;
  contextHandles = grown;
  handleCount = count;
  return true;
}

}  // namespace

uint32_t AddContextId(v8::Isolate* isolate, v8::Local<v8::Object> object, uint32_t hash) {
  ContextIds& ids = SharedContextIds();
  const uint32_t id = ids.Add(hash);
  if (id == kNoContextId) return kNoContextId;
  if (!MakeRoomFor(id)) {
    ids.DropIfUnretained(id);
    return kNoContextId;
  }
  SetContextIdReleaseHook(ReleaseHandle);
  SetContextIdsTrimHook(ReleaseAllHandles);
  contextHandles[id].Reset(isolate, object);
  // Weak, and cleared by the collector: a context object that dies with
  // activations open (a leaked span) can never be exited, so its stack
  // waits for the next storage reset, and this handle must not keep it,
  // or what it references, alive until then. A cleared handle matches no
  // object.
  contextHandles[id].SetWeak();
  return id;
}

void DropUnretainedContextId(uint32_t id) {
  if (SharedContextIds().DropIfUnretained(id)) ReleaseHandle(id);
}

void TearDownContextHandles() {
  for (uint32_t i = 0; i < handleCount; ++i) contextHandles[i].Reset();
}

}  // namespace spanprof::profiling
