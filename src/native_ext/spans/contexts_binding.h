// What the script functions that open and close span activations
// (`profiling.enterContext`/`exitContext` and `tracing.switchContext`)
// share: reading the ids, and finding or giving a context object its id
// before handing it to the core. Inline: these run on every span switch.
#ifndef SPANPROF_SPANS_CONTEXTS_BINDING_H_
#define SPANPROF_SPANS_CONTEXTS_BINDING_H_

#include <v8.h>

#include <cstddef>
#include <cstdint>

#include "native_ext/compat.h"
#include "native_ext/spans/context_handles.h"
#include "native_ext/spans/contexts.h"
#include "native_ext/spans/id_text.h"
#include "native_ext/profiling/storage/span_activation.h"
#include "native_ext/spans/span_recorders.h"

namespace spanprof::spans {

// A UTF-16 unit never takes more than three bytes in UTF-8 (a surrogate
// pair takes four for two units). With that much room the engine encodes in
// one fast pass and the whole text always fits.
constexpr size_t kMaxUtf8BytesPerUnit = 3;

// Copies the UTF-8 form of `value` into `buffer` (room for three bytes per
// unit of a `length`-unit string) when it is exactly `length` bytes long. The
// bytes are those `v8::String::Utf8Value` gives: other values go through
// ToString first, whose exception, if it throws, is left pending for the
// caller.
inline IdText ReadIdText(v8::Isolate* isolate, v8::Local<v8::Value> value, size_t length,
                         char* buffer) {
  v8::Local<v8::String> text;
  if (value->IsString()) {
    text = value.As<v8::String>();
  } else if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&text)) {
    return IdText::kThrew;
  }
  // Every UTF-16 unit takes at least one byte, so a longer string cannot
  // be `length` bytes; this also keeps huge strings from being read at all.
  const size_t units = static_cast<size_t>(text->Length());
  if (units > length) return IdText::kOtherLength;
  if (units == length && text->IsOneByte()) {
    // The usual id: a plain copy. Its UTF-8 form is the same bytes when all
    // are ASCII, and longer than `length` otherwise.
    compat::WriteOneByte(isolate, text, reinterpret_cast<uint8_t*>(buffer),
                         static_cast<uint32_t>(length));
    return IsAscii(buffer, length) ? IdText::kExactLength : IdText::kOtherLength;
  }
  const size_t written = compat::WriteUtf8(isolate, text, buffer, units * kMaxUtf8BytesPerUnit);
  return written == length ? IdText::kExactLength : IdText::kOtherLength;
}

// The ids of one enter, read into fixed buffers.
struct EnterIds {
  char traceId[kTraceIdLength * kMaxUtf8BytesPerUnit];
  char spanId[kSpanIdLength * kMaxUtf8BytesPerUnit];
};

enum class EnterIdsResult { kRecordable, kNotRecordable, kThrew };

// Whether the ids read, neither of whose conversions threw, are recorded.
inline EnterIdsResult RecordableIds(IdText trace, IdText span, const EnterIds& ids) {
  if (trace != IdText::kExactLength || span != IdText::kExactLength) {
    return EnterIdsResult::kNotRecordable;
  }
  if (!IsRecordableTraceId(ids.traceId, kTraceIdLength) ||
      !IsRecordableSpanId(ids.spanId, kSpanIdLength)) {
    return EnterIdsResult::kNotRecordable;
  }
  return EnterIdsResult::kRecordable;
}

// Both conversions happen before any test, except that the span id is not
// read once the trace id's conversion has thrown (its exception is pending).
inline EnterIdsResult ReadEnterIds(v8::Isolate* isolate, v8::Local<v8::Value> traceArg,
                                   v8::Local<v8::Value> spanArg, EnterIds* ids) {
  const IdText trace = ReadIdText(isolate, traceArg, kTraceIdLength, ids->traceId);
  if (trace == IdText::kThrew) return EnterIdsResult::kThrew;
  const IdText span = ReadIdText(isolate, spanArg, kSpanIdLength, ids->spanId);
  if (span == IdText::kThrew) return EnterIdsResult::kThrew;
  return RecordableIds(trace, span, *ids);
}

// The same for the strings of a fast call, which the engine passes as
// their one-byte characters: the bytes ReadEnterIds gives for such strings,
// and nothing to convert, so nothing can throw.
inline EnterIdsResult ReadFastEnterIds(const compat::FastString& traceArg,
                                       const compat::FastString& spanArg, EnterIds* ids) {
  const IdText trace = ReadOneByteIdText(reinterpret_cast<const uint8_t*>(traceArg.data),
                                         traceArg.length, kTraceIdLength, ids->traceId);
  const IdText span = ReadOneByteIdText(reinterpret_cast<const uint8_t*>(spanArg.data),
                                        spanArg.length, kSpanIdLength, ids->spanId);
  return RecordableIds(trace, span, *ids);
}

// Where a fast function's string arguments are tested (compat.h): true when
// both are strings.
inline bool AreFastStringArguments(const compat::FastString& traceArg,
                                   const compat::FastString& spanArg) {
  return compat::IsFastStringArgument(traceArg) && compat::IsFastStringArgument(spanArg);
}

inline uint32_t IdentityHashOf(v8::Local<v8::Object> object) {
  return static_cast<uint32_t>(object->GetIdentityHash());
}

// The id of a context object that has open activations (or markers), or
// kNoContextId. Looked up only after every argument conversion, since
// script run by one may enter or exit contexts itself.
inline uint32_t ExistingContextId(ContextTable& table, v8::Local<v8::Object> object) {
  const uint32_t last = LastFoundContextId(table, object);
  return last != kNoContextId ? last : FindContextId(table, object, IdentityHashOf(object));
}

// Opens an activation (null ids: markers) on a context object in every
// running profiler, giving the object an id first if it has none.
inline void EnterObject(v8::Isolate* isolate, const SpanRecorders& recorders, ContextTable& table,
                        v8::Local<v8::Object> object, const char* traceId, const char* spanId,
                        int64_t now) {
  uint32_t id = LastFoundContextId(table, object);
  if (id != kNoContextId) {
    OpenSpanActivations(recorders, id, traceId, spanId, now);
    return;
  }
  const uint32_t hash = IdentityHashOf(object);
  id = FindContextId(table, object, hash);
  if (id != kNoContextId) {
    OpenSpanActivations(recorders, id, traceId, spanId, now);
    return;
  }
  if (!AnySpanRecorderRunning(recorders)) return;
  id = AddContextId(table, isolate, object, hash);
  if (id == kNoContextId) return;
  OpenSpanActivations(recorders, id, traceId, spanId, now);
  if (table.ids.RetainCount(id) == 0) DropUnretainedContextId(table, id);
}

inline void ExitObject(const SpanRecorders& recorders, ContextTable& table,
                       v8::Local<v8::Object> object, int64_t now) {
  const uint32_t id = ExistingContextId(table, object);
  if (id != kNoContextId) CloseSpanActivations(recorders, id, now);
}

}  // namespace spanprof::spans

#endif  // SPANPROF_SPANS_CONTEXTS_BINDING_H_
