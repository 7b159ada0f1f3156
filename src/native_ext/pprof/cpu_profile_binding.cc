// `pprof.collectCpu` and `pprof.stopCpu`: a stopped run flattened into plain
// nodes and samples and handed to the pprof writer.
#include <node_buffer.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "native_ext/loop/loop_watcher.h"
#include "native_ext/pprof/cpu_profile.h"
#include "native_ext/pprof/name_text.h"
#include "native_ext/pprof/pprof.h"
#include "native_ext/profiling/cpu_time/cpu_time_threads.h"
#include "native_ext/profiling/export/export.h"
#include "native_ext/profiling/export/export_core.h"
#include "native_ext/profiling/profilers/engine_profiler.h"
#include "native_ext/profiling/runs/runs.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/util/script_values.h"
#include "native_ext/util/utf8.h"

namespace spanprof::pprof {
namespace {

struct ExportRequest {
  bool timestamps;
  // Tests compare the two exports of one run: the collect result then also
  // carries the object export of the same run as `object`.
  bool withObject;
  // The calling thread's loop watcher's blocks, joined with the samples.
  const loop::BlockLog* blocks;
};

// A node's name that is not valid UTF-8, written into the text buffer; the
// node is given its view once the buffer has stopped growing.
struct ConvertedName {
  uint32_t node;
  bool isFunction;
  NameText::Span span;
};

// The engine's call tree as plain nodes, and each engine node's index.
void FlattenTree(const v8::CpuProfile* profile, NameText* text, std::vector<CpuNode>* nodes,
                 std::unordered_map<const v8::CpuProfileNode*, uint32_t>* indexOf) {
  // The engine keeps one copy of each name, so its address identifies it
  // and each invalid one is converted once.
  std::unordered_map<const char*, NameText::Span> spanOf;
  std::vector<ConvertedName> converted;
  const auto checkName = [&](const char* name, std::string_view view, uint32_t node,
                             bool isFunction) {
    if (IsValidUtf8(view)) return;
    auto [it, inserted] = spanOf.emplace(name, NameText::Span{});
    if (inserted) it->second = text->AppendEngineBytes(view);
    converted.push_back({node, isFunction, it->second});
  };
  // Depth first with an explicit stack: deep recursion gives deep trees.
  std::vector<std::pair<const v8::CpuProfileNode*, uint32_t>> pending{
      {profile->GetTopDownRoot(), kNoParent}};
  while (!pending.empty()) {
    const auto [node, parent] = pending.back();
    pending.pop_back();
    const uint32_t index = static_cast<uint32_t>(nodes->size());
    // Valid names are the engine's own bytes, which stay valid until the
    // profile is deleted, after the writer is done with them.
    const char* file = node->GetScriptResourceNameStr();
    const char* function = node->GetFunctionNameStr();
    nodes->push_back({file, function, node->GetLineNumber(), node->GetColumnNumber(), parent});
    checkName(file, nodes->back().file, index, false);
    checkName(function, nodes->back().function, index, true);
    indexOf->emplace(node, index);
    for (int i = node->GetChildrenCount() - 1; i >= 0; --i) {
      pending.emplace_back(node->GetChild(i), index);
    }
  }
  for (const ConvertedName& c : converted) {
    CpuNode& n = (*nodes)[c.node];
    (c.isFunction ? n.function : n.file) = text->View(c.span);
  }
}

std::string DurationComment(const char* name, int64_t nanos) {
  return std::string(name) + "=" + std::to_string(nanos) + "ns";
}

v8::Local<v8::Value> ExportPprof(Profiler* p, const v8::CpuProfile* profile,
                                 const RunSwitch* runSwitch, void* data) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  const auto* request = static_cast<const ExportRequest*>(data);
  std::unique_ptr<AcceptedSample[]> kept;
  const size_t keptCount = SelectProfileSamples(p, profile, &kept);

  NameText text(isolate);
  std::vector<CpuNode> nodes;
  std::unordered_map<const v8::CpuProfileNode*, uint32_t> indexOf;
  FlattenTree(profile, &text, &nodes, &indexOf);
  std::vector<CpuSample> samples;
  samples.reserve(keptCount);
  // Samples taken inside a slow iteration the loop watcher kept carry its
  // busy time; the iteration running now is not finished, so not yet known.
  const loop::BlockLog& blocks = *request->blocks;
  int32_t blockCursor = 0;
  for (size_t j = 0; j < keptCount; ++j) {
    const AcceptedSample& s = kept[j];
    auto found = indexOf.find(profile->GetSample(static_cast<int>(s.index)));
    if (found == indexOf.end()) continue;
    const SpanActivation* a = s.activation;
    const int64_t blockNs = loop::RecentBlockAt(blocks, s.nanos, &blockCursor);
    samples.push_back({found->second, SampleWallNanos(*p, s.nanos),
                       a == nullptr ? nullptr : a->traceIdHex,
                       a == nullptr ? nullptr : a->spanIdHex,
                       blockNs < 0 ? kNotInLoopBlock : blockNs / 1000000,
                       s.cpuNanos < 0 ? 0 : s.cpuNanos});
  }

  CpuProfileOptions options;
  options.startWallNanos = p->startWallNanos;
  // What each sample stands for is the interval the engine sampled at,
  // which differs from the profiler's own when that is zero or below.
  options.periodNanos = static_cast<int64_t>(EngineSamplingIntervalMicroseconds(*p)) * 1000;
  options.timestamps = request->timestamps;
  options.cpuTime = cpu_time::ThreadKeepsCpuTime();
  if (runSwitch != nullptr) {
    options.comments.push_back(DurationComment("profilerStartDuration", runSwitch->startDuration));
    options.comments.push_back(DurationComment("profilerStopDuration", runSwitch->stopDuration));
  }
  const std::vector<uint8_t> bytes =
      WriteCpuProfile(nodes.data(), nodes.size(), samples.data(), samples.size(), options);

  v8::Local<v8::Object> buffer;
  if (bytes.empty() || !node::Buffer::Copy(isolate, reinterpret_cast<const char*>(bytes.data()), bytes.size())
           .ToLocal(&buffer)) {
    return {};
  }
  if (runSwitch == nullptr) return buffer;

  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> result = v8::Object::New(isolate);
  DefineData(context, result, InternalizedKey(isolate, "profile"), buffer);
  if (request->withObject) {
    v8::Local<v8::Object> object = v8::Object::New(isolate);
    ExportStacktraces(p, profile, object);
    DefineData(context, result, InternalizedKey(isolate, "object"), object);
  }
  DefineData(context, result, InternalizedKey(isolate, "profilerStartDuration"),
             v8::Number::New(isolate, static_cast<double>(runSwitch->startDuration)));
  DefineData(context, result, InternalizedKey(isolate, "profilerStopDuration"),
             v8::Number::New(isolate, static_cast<double>(runSwitch->stopDuration)));
  DefineData(context, result, InternalizedKey(isolate, "profilerProcessingStepDuration"),
             v8::Number::New(isolate, static_cast<double>(Hrtime() - runSwitch->stoppedHrtime)));
  return result;
}

// Only `false` turns the per-sample timestamps off and only `true` adds the
// object export: the wrapper in script passes checked booleans, and a direct
// call with anything else gets the defaults.
ExportRequest RequestOf(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  return {!info[1]->IsFalse(), info[2]->IsTrue(), &StateOf(info)->loopWatcher.watch.log};
}

}  // namespace

NAN_METHOD(CollectCpu) {
  ExportRequest request = RequestOf(info);
  ReturnRunEnd(info, CollectRun, ExportPprof, &request);
}

NAN_METHOD(StopCpu) {
  ExportRequest request = RequestOf(info);
  ReturnRunEnd(info, StopRun, ExportPprof, &request);
}

}  // namespace spanprof::pprof
