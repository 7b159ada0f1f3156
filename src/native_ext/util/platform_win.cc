// Windows only: the deferred-binding hook that points the add-on's imports
// from "node.exe" at the process that loaded it, and the wall clock.
#include <windows.h>
#include <delayimp.h>

#include "native_ext/util/host_binding.h"
#include "native_ext/util/wall_clock.h"

namespace {

// On the pre-load notification the delay-load helper takes a non-null result as the module handle
// and skips its own LoadLibrary; null lets it carry on.
FARPROC WINAPI HostBindingHook(unsigned notification, PDelayLoadInfo info) {
  const spanprof::LoaderEvent event = notification == dliNotePreLoadLibrary
                                          ? spanprof::LoaderEvent::kBeforeLoadLibrary
                                          : spanprof::LoaderEvent::kOther;
  // Finds only an already loaded module and adds no reference, so nothing needs freeing.
  HMODULE libnode = GetModuleHandleA("libnode.dll");
  switch (spanprof::ChooseHostModule(event, info != nullptr ? info->szDll : nullptr,
                                     libnode != nullptr)) {
    case spanprof::HostModule::kLibnode:
      return reinterpret_cast<FARPROC>(libnode);
    case spanprof::HostModule::kExecutable:
      return reinterpret_cast<FARPROC>(GetModuleHandleA(nullptr));
    case spanprof::HostModule::kLoaderDefault:
      break;
  }
  return nullptr;
}

int64_t FileTimeNow() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                              ft.dwLowDateTime);
}

}  // namespace

// The delay-load helper finds the hook by this exact symbol, so its name and C linkage must stay.
extern "C" const PfnDliHook __pfnDliNotifyHook2 = HostBindingHook;

namespace spanprof {

int64_t WallClockNanos() { return FileTimeToWallNanos(FileTimeNow()); }

int64_t WallClockMillis() { return FileTimeToUnixMillis(FileTimeNow()); }

}  // namespace spanprof
