// The script side of a capture: it waits in the thread's pending captures
// and script gets its id, with its frames when it maps them.
#ifndef SPANPROF_OTLP_CAPTURE_RESULT_BINDING_H_
#define SPANPROF_OTLP_CAPTURE_RESULT_BINDING_H_

#include <v8.h>

#include <memory>

#include "native_ext/otlp/capture.h"

namespace spanprof {
struct ThreadState;
}

namespace spanprof::otlp {

// Gives the capture a random 16-byte id per profile, keeps it pending and
// returns {id, frames?}.
v8::Local<v8::Object> CaptureResult(v8::Isolate* isolate, ThreadState* state,
                                    std::unique_ptr<Capture> capture, bool withFrames);

void AddRunDurations(v8::Isolate* isolate, v8::Local<v8::Object> result, int64_t startDuration,
                     int64_t stopDuration);

}  // namespace spanprof::otlp

#endif  // SPANPROF_OTLP_CAPTURE_RESULT_BINDING_H_
