/*
 * Builds frame and stack arrays from profile nodes. The constructor walks the tree once to fill a
 * map of name strings; Frame reads that map through Name, and Stack collects frames in a scratch
 * vector reused from call to call.
 */
#include "native_ext/profiling/export/export_frames.h"

namespace spanprof {
namespace {

v8::Local<v8::String> Text(v8::Isolate* isolate, const char* text) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kNormal).ToLocalChecked();
}

}  // namespace

FrameBuilder::FrameBuilder(v8::Isolate* isolate, const v8::CpuProfile* profile)
    : isolate_(isolate), unknown_(Text(isolate, "unknown")), anonymous_(Text(isolate, "anonymous")) {
  // Depth-first over the whole tree, with an explicit stack: profiles of
  // deep recursion are deeper than the native stack would like.
  std::vector<const v8::CpuProfileNode*> pending{profile->GetTopDownRoot()};
  while (!pending.empty()) {
    const v8::CpuProfileNode* node = pending.back();
    pending.pop_back();
    // Called only to fill `names_`. A handle first made later, inside a narrower handle scope,
    // would stay in the map after that scope closed.
    Name(node->GetScriptResourceNameStr(), unknown_);
    Name(node->GetFunctionNameStr(), anonymous_);
    for (int i = node->GetChildrenCount() - 1; i >= 0; --i) pending.push_back(node->GetChild(i));
  }
}

v8::Local<v8::String> FrameBuilder::Name(const char* text, v8::Local<v8::String> ifEmpty) {
  if (text == nullptr || text[0] == '\0') return ifEmpty;
  auto found = names_.find(text);
  if (found != names_.end()) return found->second;
  v8::Local<v8::String> name = Text(isolate_, text);
  names_.emplace(text, name);
  return name;
}

v8::Local<v8::Array> FrameBuilder::Frame(const v8::CpuProfileNode* node) {
  v8::Local<v8::Value> elements[4] = {
      Name(node->GetScriptResourceNameStr(), unknown_),
      Name(node->GetFunctionNameStr(), anonymous_),
      v8::Integer::New(isolate_, node->GetLineNumber()),
      v8::Integer::New(isolate_, node->GetColumnNumber()),
  };
  return v8::Array::New(isolate_, elements, 4);
}

// For root > a > b > c the stack of c is c, b, a: the loop stops at the node without a parent. The
// starting node is pushed unconditionally, so the array is never empty, even for the root itself.
v8::Local<v8::Array> FrameBuilder::Stack(const v8::CpuProfileNode* node) {
  frames_.clear();
  frames_.push_back(Frame(node));
  for (const v8::CpuProfileNode* p = node->GetParent(); p != nullptr && p->GetParent() != nullptr;
       p = p->GetParent()) {
    frames_.push_back(Frame(p));
  }
  return v8::Array::New(isolate_, frames_.data(), frames_.size());
}

}  // namespace spanprof
