// The context keys of the stacks of one profiler that emptied most recently.
// Such a stack stays in the profiler's table, empty and still holding its
// context id, because the same context object is mostly entered again right
// away (a span's context on each of its callbacks, a context manager's own
// object on every switch): the enter that follows then finds it, and the
// pair costs neither a table insertion and deletion nor a retain and release
// of the id. An empty stack behaves exactly as no stack would: its exit pops
// nothing and files nothing, its next enter pushes onto an empty stack.
//
// Only the last few are kept, so that the table never holds more than that
// many empty stacks and the ids of contexts left for good are given back.
// Two cover a context manager that goes back and forth between two objects.
#ifndef SPANPROF_PROFILING_PARKED_STACKS_H_
#define SPANPROF_PROFILING_PARKED_STACKS_H_

#include <cstdint>

namespace spanprof {

constexpr uint32_t kParkedStacks = 2;

struct ParkedStacks {
  uint32_t keys[kParkedStacks] = {};
  uint32_t count = 0;  // keys[0, count) are parked
  uint32_t next = 0;   // the key a full set replaces next: the oldest

  bool Holds(uint32_t key) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (keys[i] == key) return true;
    }
    return false;
  }

  // Adds a key that is not parked yet. True, with `*replaced` set, when the
  // set was full and the oldest key made room.
  bool Park(uint32_t key, uint32_t* replaced) {
    if (count < kParkedStacks) {
      keys[count++] = key;
      return false;
    }
    *replaced = keys[next];
    keys[next] = key;
    next = (next + 1) % kParkedStacks;
    return true;
  }

  void Clear() {
    count = 0;
    next = 0;
  }
};

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_PARKED_STACKS_H_
