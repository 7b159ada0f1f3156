/*
 * Decides which module host imports bind to by matching the requested name against "node.exe" and
 * then consulting the caller's libnode flag; it makes no system calls itself.
 */
#include "native_ext/util/host_binding.h"

namespace spanprof {
namespace {

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    // Both characters are equal here, so one terminator ends both strings.
    if (x == '\0') return true;
  }
}

}  // namespace

HostModule ChooseHostModule(LoaderEvent event, const char* moduleName, bool libnodeLoaded) {
  if (event != LoaderEvent::kBeforeLoadLibrary || moduleName == nullptr ||
      !EqualsIgnoringAsciiCase(moduleName, "node.exe")) {
    return HostModule::kLoaderDefault;
  }
  return libnodeLoaded ? HostModule::kLibnode : HostModule::kExecutable;
}

}  // namespace spanprof
