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

// tracing.startFrameCapture(storage, holder, serial): per-sample capture
// whose samples take the span handle of the running frame, where the
// engine's layout is known and checks out. Called inside
// `storage.run(holder)`, where `holder` is a span holder of `serial`: the
// reader must find that serial there. Gives the capture slot
// (startSpanCapture), or null where frames cannot be read (the caller then
// follows spans by switches).
void StartFrameCapture(const v8::FunctionCallbackInfo<v8::Value>& info);
// tracing.stopFrameCapture(): the captures stop, and the reader with them.
void StopFrameCapture(const v8::FunctionCallbackInfo<v8::Value>& info);
// tracing.readFrameSpan(): the handle a sample taken now would carry (0 for
// none); -1 while the thread has no reader.
void ReadFrameSpanNow(const v8::FunctionCallbackInfo<v8::Value>& info);

// The thread's state goes: its reader stops and is freed (after the
// captures let go of it).
void TearDownThread(v8::Isolate* isolate);

}  // namespace spanprof::frame_reads

#endif  // SPANPROF_SPANS_FRAME_READS_FRAME_READS_BINDING_H_
