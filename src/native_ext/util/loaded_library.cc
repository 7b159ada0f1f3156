// POSIX loaders (glibc, musl, macOS, the BSDs): dladdr finds the library
// that holds an address; opening that library again with RTLD_NOLOAD takes
// a reference the host never gives back, and RTLD_NODELETE marks it never
// to be unloaded (where the loader can mark a library already loaded).
#ifndef _WIN32

#include "native_ext/util/loaded_library.h"

#include <dlfcn.h>

#include <atomic>

namespace spanprof {

bool PinOwnLibrary() {
  static std::atomic<bool> pinned{false};
  if (pinned.load(std::memory_order_acquire)) return true;
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(&PinOwnLibrary), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  // The handle is kept on purpose: closing it would give the reference back.
  if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) return false;
  pinned.store(true, std::memory_order_release);
  return true;
}

bool InSameLibrary(const void* a, const void* b) {
  Dl_info ia;
  Dl_info ib;
  if (dladdr(a, &ia) == 0 || dladdr(b, &ib) == 0) return false;
  return ia.dli_fbase != nullptr && ia.dli_fbase == ib.dli_fbase;
}

}  // namespace spanprof

#endif  // _WIN32
