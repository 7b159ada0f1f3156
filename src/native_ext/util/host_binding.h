// Which module the Windows loader should bind the add-on's host imports to.
//
// The add-on is linked against "node.exe" with deferred binding, but the
// process that loads it may be an embedder, a renamed executable or a host
// built as "libnode.dll". The loader's hook asks this function before it
// would load "node.exe" and binds to the loading process instead.
#ifndef SPANPROF_UTIL_HOST_BINDING_H_
#define SPANPROF_UTIL_HOST_BINDING_H_

namespace spanprof {

enum class LoaderEvent {
  kBeforeLoadLibrary,  // the loader is about to load a module by name
  kOther,              // any other notification
};

enum class HostModule {
  kLoaderDefault,  // answer nothing; the loader does what it would anyway
  kLibnode,        // the already loaded "libnode.dll"
  kExecutable,     // the process's own executable
};

// `moduleName` may be null; `libnodeLoaded` tells whether the process has
// "libnode.dll" loaded.
HostModule ChooseHostModule(LoaderEvent event, const char* moduleName, bool libnodeLoaded);

}  // namespace spanprof

#endif  // SPANPROF_UTIL_HOST_BINDING_H_
