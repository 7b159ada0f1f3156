/*
 * Encodes a tree of nodes and the samples that point into it as a profile with one value per
 * sample, its bytes. `WriteHeapProfile` passes the samples in order through one `HeapWriter`,
 * which keeps each node's location for later samples, and `Finish` adds the header last. Samples
 * of equal stack are not merged.
 */
#include "native_ext/pprof/heap_profile.h"

#include "native_ext/pprof/profile_builder.h"
#include "native_ext/pprof/proto_writer.h"

namespace spanprof::pprof {
namespace {

class HeapWriter {
 public:
  HeapWriter(const HeapNode* nodes, size_t nodeCount, bool columns)
      : nodes_(nodes), nodeLocations_(nodeCount, 0), columns_(columns) {
    spaceType_ = {b_.String("space"), b_.String("bytes")};
  }

  // A sample on the root itself has an empty stack and is still written.
  void WriteSample(const HeapSample& sample) {
    FillStack(sample.node);
    body_.Clear();
    ProfileBuilder::EncodeLocations(stack_.data(), stack_.size(), &body_);
    ProfileBuilder::EncodeValues(&sample.bytes, 1, &body_);
    b_.AddEncodedSample(body_);
  }

  std::vector<uint8_t> Finish(const HeapProfileOptions& options) {
    ProfileHeader header;
    header.sampleTypes = {spaceType_};
    header.timeNanos = options.timeNanos;
    header.periodType = spaceType_;
    header.period = options.intervalBytes;
    header.defaultSampleType = spaceType_.type;
    return b_.Finish(header);
  }

 private:
  bool IsRoot(uint32_t node) const { return nodes_[node].parent == kNoParent; }

  // The node's frames leaf first, short of the root. Frames not met before
  // get their locations outermost first, so that ids follow the tree from
  // the top down.
  void FillStack(uint32_t node) {
    stack_.clear();
    uint32_t n = node;
    // The climb can stop at a node that has a location, as its ancestors then have theirs too. For
    // root 0, node 1 below it and node 2 below that, a sample at 2 collects 2, 1 and locates 1
    // first.
    for (; !IsRoot(n) && nodeLocations_[n] == 0; n = nodes_[n].parent) unmet_.push_back(n);
    while (!unmet_.empty()) {
      const HeapNode& h = nodes_[unmet_.back()];
      // With columns off, frames that differ only in column reach the builder as equal.
      nodeLocations_[unmet_.back()] = b_.Location(h.file, h.function, h.line, columns_ ? h.column : 0);
      unmet_.pop_back();
    }
    for (n = node; !IsRoot(n); n = nodes_[n].parent) stack_.push_back(nodeLocations_[n]);
  }

  ProfileBuilder b_;
  const HeapNode* nodes_;
  std::vector<uint64_t> nodeLocations_;  // 0 until the node is first written
  bool columns_;
  std::vector<uint32_t> unmet_;
  std::vector<uint64_t> stack_;
  ProtoWriter body_;
  ValueType spaceType_;
};

}  // namespace

std::vector<uint8_t> WriteHeapProfile(const HeapNode* nodes, size_t nodeCount,
                                      const HeapSample* samples, size_t sampleCount,
                                      const HeapProfileOptions& options) {
  HeapWriter writer(nodes, nodeCount, options.columns);
  for (size_t i = 0; i < sampleCount; ++i) writer.WriteSample(samples[i]);
  return writer.Finish(options);
}

}  // namespace spanprof::pprof
