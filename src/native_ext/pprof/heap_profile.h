// New allocation samples as a pprof Profile: sample type and period
// space/bytes, one location per distinct frame, each sample's stack running
// from its own node up to (but not including) the tree's root, and its one
// value the bytes it stands for. Free of engine types: the caller flattens
// the allocation tree into `HeapNode`s and the new samples into
// `HeapSample`s.
#ifndef SPANPROF_PPROF_HEAP_PROFILE_H_
#define SPANPROF_PPROF_HEAP_PROFILE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "native_ext/pprof/cpu_profile.h"  // kNoParent

namespace spanprof::pprof {

// One node of the allocation tree. The root is the node without a parent;
// it is never written. Only nodes on some sample's path are read, so the
// names of the others may be left empty.
struct HeapNode {
  std::string_view file;
  std::string_view function;
  int64_t line;
  uint32_t parent;  // index of the caller's node, or kNoParent
  int64_t column = 0;  // written only with HeapProfileOptions::columns
};

struct HeapSample {
  uint32_t node;  // index of the node that allocated
  int64_t bytes;
};

struct HeapProfileOptions {
  int64_t timeNanos = 0;      // when the profile was taken, ns since the Unix epoch
  int64_t intervalBytes = 0;  // the sampling interval
  // Locations are written with column 0, so that one function's frames are
  // one location whatever column the engine gives; with `columns` each
  // frame's own column is written (and tells frames of one line apart), as
  // source mapping needs.
  bool columns = false;
};

// The encoded Profile message, empty when memory ran out. Functions and
// locations are numbered in the order their frames are first met, each
// sample's frames from the outermost one not met before down to its leaf.
std::vector<uint8_t> WriteHeapProfile(const HeapNode* nodes, size_t nodeCount,
                                      const HeapSample* samples, size_t sampleCount,
                                      const HeapProfileOptions& options);

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_HEAP_PROFILE_H_
