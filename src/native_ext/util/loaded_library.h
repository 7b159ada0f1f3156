// The shared library the add-on is loaded from, as the platform's loader
// sees it.
#ifndef SPANPROF_UTIL_LOADED_LIBRARY_H_
#define SPANPROF_UTIL_LOADED_LIBRARY_H_

namespace spanprof {

// Keeps the add-on's library loaded until the process ends. The host
// unloads an add-on when the last environment that loaded it ends (a worker
// that alone required it, say), but code of ours can outlive every
// environment: a handler the process still calls, a callback the engine
// still holds. False when the loader refused.
bool PinOwnLibrary();

// Whether the code at `a` lies in the same loaded library (or executable)
// as the code at `b`. False when either is in none.
bool InSameLibrary(const void* a, const void* b);

}  // namespace spanprof

#endif  // SPANPROF_UTIL_LOADED_LIBRARY_H_
