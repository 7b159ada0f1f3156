// Windows: the module that holds an address, found with
// GetModuleHandleExW; GET_MODULE_HANDLE_EX_FLAG_PIN keeps it loaded until
// the process ends.
#include <windows.h>

#include "native_ext/util/loaded_library.h"

namespace spanprof {

bool PinOwnLibrary() {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&PinOwnLibrary), &module) != 0;
}

bool InSameLibrary(const void* a, const void* b) {
  constexpr DWORD kFlags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  HMODULE ma = nullptr;
  HMODULE mb = nullptr;
  if (!GetModuleHandleExW(kFlags, static_cast<LPCWSTR>(a), &ma)) return false;
  if (!GetModuleHandleExW(kFlags, static_cast<LPCWSTR>(b), &mb)) return false;
  return ma == mb;
}

}  // namespace spanprof
