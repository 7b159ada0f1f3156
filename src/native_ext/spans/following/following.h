// Script functions of the span following that reads the engine's async
// context frames (the script object `frames`).
#ifndef SPANPROF_SPANS_FOLLOWING_FOLLOWING_H_
#define SPANPROF_SPANS_FOLLOWING_FOLLOWING_H_

#include <v8.h>

namespace spanprof::following {

// follow(storage): starts following the frames of one AsyncLocalStorage;
// false, and nothing installed, when the engine keeps no frame.
void Follow(const v8::FunctionCallbackInfo<v8::Value>& info);
// unfollow(): stops, leaving no span entered.
void Unfollow(const v8::FunctionCallbackInfo<v8::Value>& info);
// enter(context, ids): inside storage.run(context, ...), tells the current
// frame and the context their span (a trace id and span id as one 48-char
// string; anything else means none) and switches to it.
void Enter(const v8::FunctionCallbackInfo<v8::Value>& info);
// jobBegan(), jobEnded(): the host's promise hooks, before and after each
// reaction job.
void JobBegan(const v8::FunctionCallbackInfo<v8::Value>& info);
void JobEnded(const v8::FunctionCallbackInfo<v8::Value>& info);
// callbackBegan() -> token, callbackEnded(token): around a callback the
// host runs from a script loop, which switches frames where the add-on
// cannot see it. The token is a number (0 when not following).
void CallbackBegan(const v8::FunctionCallbackInfo<v8::Value>& info);
void CallbackEnded(const v8::FunctionCallbackInfo<v8::Value>& info);
// rejoin(): reports the running span again, for a profiler started since.
void Rejoin(const v8::FunctionCallbackInfo<v8::Value>& info);
// current(): the running span as trace id + span id, or null.
void Current(const v8::FunctionCallbackInfo<v8::Value>& info);
// resume(): switches to the span of the current frame.
void Resume(const v8::FunctionCallbackInfo<v8::Value>& info);
// currentStore(storage): the store the current frame holds for a storage.
void CurrentStore(const v8::FunctionCallbackInfo<v8::Value>& info);

}  // namespace spanprof::following

#endif  // SPANPROF_SPANS_FOLLOWING_FOLLOWING_H_
