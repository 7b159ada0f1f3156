/*
 * Registers one environment cleanup hook that tears down the profilers, then the context handles,
 * then heap sampling.
 */
#include "native_ext/teardown.h"

#include <node.h>

#include "native_ext/profiling/contexts/context_handles.h"

namespace spanprof {
namespace {

bool registered = false;

void RunTeardown(void* arg) {
  v8::Isolate* isolate = static_cast<v8::Isolate*>(arg);
  // Holds any local handles the steps below create.
  v8::HandleScope scope(isolate);
  profiling::TearDownProfilers(isolate);
  profiling::TearDownContextHandles();
  heap::TearDownHeapSampling(isolate);
}

}  // namespace

void RegisterTeardown(v8::Isolate* isolate) {
  if (registered) return;
  registered = true;
  // The isolate doubles as the hook's argument, so it must still be alive when the hook runs.
  node::AddEnvironmentCleanupHook(isolate, RunTeardown, isolate);
}

}  // namespace spanprof
