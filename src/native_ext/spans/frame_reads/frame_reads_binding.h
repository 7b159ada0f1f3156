// The async context frame reader of one thread (frame_read.h): set up and
// checked from script, read by the capture handler at every signal.
#ifndef SPANPROF_SPANS_FRAME_READS_FRAME_READS_BINDING_H_
#define SPANPROF_SPANS_FRAME_READS_FRAME_READS_BINDING_H_

#include <v8.h>

#include <cstdint>

namespace spanprof::frame_reads {

struct FrameReader;

// The span handle the running frame holds for the reader's storage, or 0.
// Safe in a signal handler that interrupted the reader's own thread: while
// a collection runs, the handle read when it began.
uint64_t ReadInSignal(const FrameReader* reader);

// The calling thread's reader of the stores of `storage`, made anew (the
// thread's previous one is freed: the caller has made sure no handler
// reaches it), or null where frames cannot be read: an engine whose layout
// is not declared, or one that does not check out. Called inside
// `storage.run(holder)`, where `holder` is a span holder of `handle`: the
// reader must find that handle there.
const FrameReader* StartReading(v8::Isolate* isolate, v8::Local<v8::Value> storage,
                                v8::Local<v8::Value> holder, v8::Local<v8::Value> handle);
// Frees the thread's reader (no handler may reach it any longer).
void StopReading();
// tracing.readFrameSpan(): the handle a sample taken now would carry (0 for
// none); -1 while the thread has no reader.
void ReadFrameSpanNow(const v8::FunctionCallbackInfo<v8::Value>& info);

// The thread's state goes: its reader stops and is freed (after the
// captures let go of it).
void TearDownThread(v8::Isolate* isolate);

}  // namespace spanprof::frame_reads

#endif  // SPANPROF_SPANS_FRAME_READS_FRAME_READS_BINDING_H_
