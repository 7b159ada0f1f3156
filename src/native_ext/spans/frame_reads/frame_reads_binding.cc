// Per-thread frame readers. A reader is made by the thread that reads its
// frames, used by that thread's signal handler only, and freed by that
// thread once the handler can no longer reach it (the capture entry lets go
// of it before any call here that frees; the handler runs only on the
// thread it interrupts).
#include "native_ext/spans/frame_reads/frame_reads_binding.h"

#include <atomic>
#include <new>

#include "native_ext/compat.h"
#include "native_ext/spans/frame_reads/frame_read.h"

namespace spanprof::frame_reads {

struct FrameReader {
  v8::Isolate* isolate = nullptr;
  const volatile Word* frameWord = nullptr;  // the isolate's running frame
  v8::Global<v8::Object> storage;
  v8::Global<v8::Object> holder;  // a span holder: holders share its map
  FrameTarget fixed;              // the parts that never move
  FrameReadState gc;
};

namespace {

thread_local FrameReader* own = nullptr;

inline Word MapOf(Word object) {
  return *reinterpret_cast<const volatile Word*>(object - 1 + compat::kFrameLayout.mapOfObject);
}

uint64_t ReadNow(const FrameReader& r) {
  FrameTarget target = r.fixed;
  target.storage = *compat::SlotOf(r.storage);
  const Word holder = *compat::SlotOf(r.holder);
  if (!IsHeapObject(holder)) return 0;
  target.holderMap = MapOf(holder);
  return ReadFrameSpan(compat::kFrameLayout, target, *r.frameWord);
}

// Collections move objects: the reads stop at the first one's start and
// resume after the last one's end. Nested ones are counted.
void OnCollectionStart(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
  auto* r = static_cast<FrameReader*>(data);
  if (r->gc.depth == 0) {
    r->gc.during = ReadNow(*r);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
  }
  r->gc.depth = r->gc.depth + 1;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

void OnCollectionEnd(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
  auto* r = static_cast<FrameReader*>(data);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (r->gc.depth > 0) r->gc.depth = r->gc.depth - 1;
}

void Free(FrameReader* r) {
  r->isolate->RemoveGCPrologueCallback(OnCollectionStart, r);
  r->isolate->RemoveGCEpilogueCallback(OnCollectionEnd, r);
  r->storage.Reset();
  r->holder.Reset();
  delete r;
}

// The type of Maps and the map of their tables, read off a Map made here;
// false where they do not look as the layout says.
bool LearnMaps(v8::Isolate* isolate, FrameTarget* fixed) {
  v8::Local<v8::Map> probe = v8::Map::New(isolate);
  const Word map = *compat::SlotOf(probe);
  if (!IsHeapObject(map) || !IsHeapObject(MapOf(map))) return false;
  fixed->frameType = *reinterpret_cast<const uint16_t*>(MapOf(map) - 1 + compat::kFrameLayout.instanceTypeOfMap);
  const Word table = *reinterpret_cast<const Word*>(map - 1 + compat::kFrameLayout.tableOfMap);
  if (!IsHeapObject(table)) return false;
  fixed->tableMap = MapOf(table);
  return IsHeapObject(fixed->tableMap);
}

// The reader for `storage` and `holder`, checked: the frame word must be
// the one the engine gives, and reading it must find `serial`.
FrameReader* MakeChecked(v8::Isolate* isolate, v8::Local<v8::Object> storage,
                         v8::Local<v8::Object> holder, uint64_t serial) {
  if constexpr (!compat::kFrameReads) {
    return nullptr;
  } else {
    v8::Local<v8::Value> frame = compat::ContinuationData(isolate);
    if (frame.IsEmpty() || !frame->IsMap()) return nullptr;
    const auto* frameWord = reinterpret_cast<const volatile Word*>(
        reinterpret_cast<const char*>(isolate) + compat::kFrameWordOfIsolate);
    if (*frameWord != *compat::SlotOf(frame)) return nullptr;
    auto* r = new (std::nothrow) FrameReader;
    if (r == nullptr) return nullptr;
    r->isolate = isolate;
    r->frameWord = frameWord;
    r->storage.Reset(isolate, storage);
    r->holder.Reset(isolate, holder);
    r->fixed.storageHash = static_cast<uint32_t>(storage->GetIdentityHash());
    if (!LearnMaps(isolate, &r->fixed) || ReadNow(*r) != serial) {
      r->storage.Reset();
      r->holder.Reset();
      delete r;
      return nullptr;
    }
    return r;
  }
}

double SerialOf(v8::Local<v8::Value> value) {
  if (!value->IsNumber()) return 0;
  const double d = value.As<v8::Number>()->Value();
  return d >= 1 && d < 9007199254740992.0 && d == static_cast<double>(static_cast<uint64_t>(d)) ? d : 0;
}

}  // namespace

uint64_t ReadInSignal(const FrameReader* reader) {
  if (reader->gc.depth > 0) return reader->gc.during;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  return ReadNow(*reader);
}

const FrameReader* StartReading(v8::Isolate* isolate, v8::Local<v8::Value> storage,
                                v8::Local<v8::Value> holder, v8::Local<v8::Value> handle) {
  StopReading();
  const double serial = SerialOf(handle);
  if (!storage->IsObject() || !holder->IsObject() || serial == 0) return nullptr;
  FrameReader* r = MakeChecked(isolate, storage.As<v8::Object>(), holder.As<v8::Object>(),
                               static_cast<uint64_t>(serial));
  if (r == nullptr) return nullptr;
  isolate->AddGCPrologueCallback(OnCollectionStart, r, v8::kGCTypeAll);
  isolate->AddGCEpilogueCallback(OnCollectionEnd, r, v8::kGCTypeAll);
  own = r;
  return r;
}

void StopReading() {
  if (own != nullptr) Free(own);
  own = nullptr;
}

void ReadFrameSpanNow(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(own == nullptr ? -1.0 : static_cast<double>(ReadInSignal(own)));
}

void TearDownThread(v8::Isolate* isolate) {
  if (own != nullptr && own->isolate == isolate) {
    Free(own);
    own = nullptr;
  }
}

}  // namespace spanprof::frame_reads
