// Frames and stacks of exported samples. A profile names the same few
// scripts and functions in thousands of frames, so their script strings are
// made once per export, before any sample is built; strings are immutable,
// so sharing them is invisible to script. Every frame and stack is still a
// new array.
#ifndef SPANPROF_PROFILING_EXPORT_FRAMES_H_
#define SPANPROF_PROFILING_EXPORT_FRAMES_H_

#include <v8-profiler.h>
#include <v8.h>

#include <unordered_map>
#include <vector>

namespace spanprof {

class FrameBuilder {
 public:
  // Makes the name strings of every node of `profile` in the caller's
  // handle scope, which must outlive the builder.
  FrameBuilder(v8::Isolate* isolate, const v8::CpuProfile* profile);

  // [resource name or "unknown", function name or "anonymous", line, column].
  v8::Local<v8::Array> Frame(const v8::CpuProfileNode* node);

  // The node's frame, then those of its ancestors, the root excluded.
  v8::Local<v8::Array> Stack(const v8::CpuProfileNode* node);

 private:
  v8::Local<v8::String> Name(const char* text, v8::Local<v8::String> ifEmpty);

  v8::Isolate* isolate_;
  v8::Local<v8::String> unknown_;
  v8::Local<v8::String> anonymous_;
  // The engine keeps one copy of each name, so its address identifies it.
  std::unordered_map<const char*, v8::Local<v8::String>> names_;
  std::vector<v8::Local<v8::Value>> frames_;
};

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_EXPORT_FRAMES_H_
