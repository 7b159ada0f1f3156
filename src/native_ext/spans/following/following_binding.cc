// `frames`: follows the running span from the engine's async context frames
// instead of script hooks. Where AsyncLocalStorage keeps its stores in the
// continuation-preserved embedder data, the engine itself carries that
// value into every promise reaction and the host sets it around its
// callbacks. The add-on reads it when a promise reaction job begins (the
// host's promise hook calls `frames.jobBegan`, a native function, so no
// script runs) and when script is entered from native code, and switches
// to the span that the current frame holds; it leaves that span when the
// job ends (`frames.jobEnded`), when the microtask queue is drained and
// when script is left for the event loop.
//
// A frame learns its span from `frames.enter`, called by the context manager
// inside `AsyncLocalStorage.run`: the ids are kept on the frame and on the
// store (the tracing context) as private properties, which script cannot
// read or forge and which go away with the objects. A frame made by another
// AsyncLocalStorage copies the stores of its parent; it is matched through
// its entry for the followed storage, and what it yields is kept on it.
#include <nan.h>

#include <cstring>

#include "native_ext/compat.h"
#include "native_ext/spans/following/following_state.h"
#include "native_ext/spans/following/following.h"
#include "native_ext/spans/following/span_follower.h"
#include "native_ext/spans/span_recorders.h"
#include "native_ext/state/thread_state.h"

namespace spanprof {
namespace {

// Frame switches are timed on the thread's switch clock.
int64_t Now() { return CurrentSwitchTime(); }

v8::Local<v8::Private> IdsKey(AsyncContextFollowing& s) {
  if (s.idsKey.IsEmpty()) {
    s.idsKey.Reset(s.isolate, v8::Private::ForApi(s.isolate, Nan::New("spanprof.span").ToLocalChecked()));
  }
  return s.idsKey.Get(s.isolate);
}

// The value a frame holds for `storage`: frames are maps from storages to
// their stores. Read from a copy of the entries, so no script runs.
v8::Local<v8::Value> StoreOf(v8::Isolate* isolate, v8::Local<v8::Value> frame,
                             v8::Local<v8::Object> storage) {
  if (frame.IsEmpty() || !frame->IsMap()) return {};
  v8::Local<v8::Array> entries = frame.As<v8::Map>()->AsArray();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const uint32_t length = entries->Length();
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    v8::Local<v8::Value> key;
    if (!entries->Get(context, i).ToLocal(&key)) return {};
    if (key == storage) {
      v8::Local<v8::Value> store;
      if (!entries->Get(context, i + 1).ToLocal(&store)) return {};
      return store;
    }
  }
  return {};
}

// Copies the 48 id bytes of a marker value (set only by `frames.enter`, so
// already tested); false for a marker that says "no span".
bool IdsOfMarker(v8::Isolate* isolate, v8::Local<v8::Value> marker, char* ids) {
  if (!marker->IsString()) return false;
  v8::Local<v8::String> text = marker.As<v8::String>();
  if (text->Length() != kSpanIdsLength) return false;
  compat::WriteOneByte(isolate, text, reinterpret_cast<uint8_t*>(ids), kSpanIdsLength);
  return true;
}

// The span a frame holds: into `ids`, true when there is one.
bool SpanOfFrame(AsyncContextFollowing& s, v8::Local<v8::Value> frame, char* ids) {
  v8::Isolate* isolate = s.isolate;
  if (frame.IsEmpty() || !frame->IsObject()) return false;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (context.IsEmpty()) return false;
  v8::Local<v8::Object> object = frame.As<v8::Object>();
  v8::Local<v8::Private> key = IdsKey(s);
  v8::Local<v8::Value> marker;
  if (!object->GetPrivate(context, key).ToLocal(&marker)) return false;
  if (!marker->IsUndefined()) return IdsOfMarker(isolate, marker, ids);

  // A frame not seen before: take the span of its store, if that has one,
  // and keep it on the frame for the next time.
  v8::Local<v8::Value> store = StoreOf(isolate, frame, s.storage.Get(isolate));
  if (store.IsEmpty() || !store->IsObject()) {
    (void)object->SetPrivate(context, key, v8::False(isolate));
    return false;
  }
  if (!store.As<v8::Object>()->GetPrivate(context, key).ToLocal(&marker)) return false;
  if (marker->IsUndefined()) return false;  // may still learn its span
  (void)object->SetPrivate(context, key, marker);
  return IdsOfMarker(isolate, marker, ids);
}

// How a frame is followed: to its span; from a host entry, where the frame
// may be one the host left behind; from a host entry nested in microtasks,
// which keeps the running span or else takes none.
enum class Entry { kAnnounced, kFromHost, kNestedInMicrotasks };

void FollowCurrentFrame(AsyncContextFollowing& s, Entry entry = Entry::kAnnounced) {
  v8::HandleScope scope(s.isolate);
  v8::Local<v8::Value> frame = compat::ContinuationData(s.isolate);
  if (frame.IsEmpty() || !frame->IsObject()) {
    // Outside every frame (the cache is kept: the loop comes back here
    // between the callbacks of one frame).
    SwitchSpan(&s.follower, *s.recorders, nullptr, Now);
    return;
  }
  if (entry != Entry::kAnnounced && !s.thrownInFrame.IsEmpty() && s.thrownInFrame == frame) {
    SwitchSpan(&s.follower, *s.recorders, nullptr, Now);
    return;
  }
  if (s.lastFrame.IsEmpty() || s.lastFrame != frame) {
    s.lastHas = SpanOfFrame(s, frame, s.lastIds);
    s.lastFrame.Reset(s.isolate, frame);
  }
  const FollowedSpan& cur = s.follower.current;
  if (entry == Entry::kNestedInMicrotasks &&
      !(s.lastHas && cur.entered && std::memcmp(cur.ids, s.lastIds, kSpanIdsLength) == 0)) {
    SwitchSpan(&s.follower, *s.recorders, nullptr, Now);
    return;
  }
  SwitchSpan(&s.follower, *s.recorders, s.lastHas ? s.lastIds : nullptr, Now);
}

// A batch of microtasks is done: back to the span that ran before it.
void OnMicrotasksDone(v8::Isolate*, void* data) {
  AsyncContextFollowing& s = *static_cast<AsyncContextFollowing*>(data);
  if (s.busy) return;
  EndJobs(&s.follower, *s.recorders, Now);
}

// These callbacks carry no data of their own: the thread's state is found
// through the thread.
void OnScriptEntered(v8::Isolate* isolate) {
  ThreadState* state = CurrentThreadState();
  if (state == nullptr) return;
  AsyncContextFollowing& s = state->following;
  if (s.busy) return;
  s.busy = true;
  FollowCurrentFrame(s, v8::MicrotasksScope::IsRunningMicrotasks(isolate) ? Entry::kNestedInMicrotasks
                                                                         : Entry::kFromHost);
  s.busy = false;
}

// Script has returned to the event loop: no span runs there.
void OnScriptLeft(v8::Isolate* isolate) {
  ThreadState* state = CurrentThreadState();
  if (state == nullptr) return;
  AsyncContextFollowing& s = state->following;
  if (s.busy) return;
  ResetSpanFollower(&s.follower, *s.recorders, Now);
}

// An uncaught exception is being reported (after the host's own listener
// has run the application's handlers, in the frame the exception left).
void OnUncaughtException(v8::Local<v8::Message>, v8::Local<v8::Value>) {
  ThreadState* state = CurrentThreadState();
  if (state == nullptr) return;
  AsyncContextFollowing& s = state->following;
  if (!s.following || s.busy) return;
  v8::HandleScope scope(s.isolate);
  v8::Local<v8::Value> frame = compat::ContinuationData(s.isolate);
  if (!frame.IsEmpty() && frame->IsObject()) s.thrownInFrame.Reset(s.isolate, frame);
  SwitchSpan(&s.follower, *s.recorders, nullptr, Now);
}

void Install(AsyncContextFollowing& s) {
  s.isolate->AddBeforeCallEnteredCallback(OnScriptEntered);
  s.isolate->AddCallCompletedCallback(OnScriptLeft);
  s.isolate->AddMicrotasksCompletedCallback(OnMicrotasksDone, &s);
  s.isolate->AddMessageListener(OnUncaughtException);
}

void Uninstall(AsyncContextFollowing& s) {
  s.isolate->RemoveBeforeCallEnteredCallback(OnScriptEntered);
  s.isolate->RemoveCallCompletedCallback(OnScriptLeft);
  s.isolate->RemoveMicrotasksCompletedCallback(OnMicrotasksDone, &s);
  s.isolate->RemoveMessageListeners(OnUncaughtException);
  s.thrownInFrame.Reset();
}

// A promise job or a script-loop callback begins: the follower notes it,
// then follows the frame it runs in.
template <typename Result>
Result BeginAndFollow(AsyncContextFollowing& s, Result (*begin)(SpanFollower*), Result notFollowing) {
  if (!s.following || s.busy) return notFollowing;
  s.busy = true;
  Result result = begin(&s.follower);
  FollowCurrentFrame(s);
  s.busy = false;
  return result;
}

bool BeginJobOf(SpanFollower* f) {
  BeginJob(f);
  return true;
}

bool EngineKeepsFrames(v8::Isolate* isolate) {
  return !compat::ContinuationData(isolate).IsEmpty();
}

}  // namespace
}  // namespace spanprof

namespace spanprof::following {

void Follow(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AsyncContextFollowing& s = StateOf(info)->following;
  if (!info[0]->IsObject() || !EngineKeepsFrames(s.isolate)) {
    info.GetReturnValue().Set(false);
    return;
  }
  s.storage.Reset(s.isolate, info[0].As<v8::Object>());
  s.lastFrame.Reset();
  s.thrownInFrame.Reset();
  if (!s.following) Install(s);
  s.following = true;
  FollowCurrentFrame(s);
  info.GetReturnValue().Set(true);
}

void Unfollow(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AsyncContextFollowing& s = StateOf(info)->following;
  if (!s.following) return;
  Uninstall(s);
  s.following = false;
  s.storage.Reset();
  s.lastFrame.Reset();
  ResetSpanFollower(&s.follower, *s.recorders, Now);
}

void Enter(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AsyncContextFollowing& s = StateOf(info)->following;
  if (!s.following) return;
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  char ids[kSpanIdsLength];
  bool has = false;
  v8::Local<v8::Value> marker = v8::False(isolate);
  if (info[1]->IsString() && info[1].As<v8::String>()->Length() == kSpanIdsLength &&
      info[1].As<v8::String>()->IsOneByte()) {
    compat::WriteOneByte(isolate, info[1].As<v8::String>(), reinterpret_cast<uint8_t*>(ids),
                         kSpanIdsLength);
    has = AreRecordableSpanIds(ids);
    if (has) marker = info[1];
  }
  v8::Local<v8::Private> key = IdsKey(s);
  if (info[0]->IsObject()) (void)info[0].As<v8::Object>()->SetPrivate(context, key, marker);
  v8::Local<v8::Value> frame = compat::ContinuationData(isolate);
  if (!frame.IsEmpty() && frame->IsObject()) {
    (void)frame.As<v8::Object>()->SetPrivate(context, key, marker);
  }
  s.lastFrame.Reset();
  SwitchSpan(&s.follower, *s.recorders, has ? ids : nullptr, Now);
}

void JobBegan(const v8::FunctionCallbackInfo<v8::Value>& info) { BeginAndFollow(StateOf(info)->following, BeginJobOf, false); }

void JobEnded(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AsyncContextFollowing& s = StateOf(info)->following;
  if (!s.following || s.busy) return;
  EndJob(&s.follower, *s.recorders, Now);
}

void CallbackBegan(const v8::FunctionCallbackInfo<v8::Value>& info) {
  const CallbackToken token = BeginAndFollow(StateOf(info)->following, BeginCallback, kNoCallbackToken);
  info.GetReturnValue().Set(static_cast<double>(token));
}

void CallbackEnded(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AsyncContextFollowing& s = StateOf(info)->following;
  if (!s.following) return;
  CallbackToken token = kNoCallbackToken;
  if (info[0]->IsNumber()) {
    // Tokens are whole numbers below 2^53; anything else names no callback.
    const double value = info[0].As<v8::Number>()->Value();
    if (value >= 1 && value < 9007199254740992.0) token = static_cast<CallbackToken>(value);
  }
  EndCallback(&s.follower, *s.recorders, token, Now);
}

void Rejoin(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AsyncContextFollowing& s = StateOf(info)->following;
  if (!s.following) return;
  RejoinSpan(&s.follower, *s.recorders, Now);
}

void Current(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AsyncContextFollowing& s = StateOf(info)->following;
  if (!s.following || !s.follower.current.entered) {
    info.GetReturnValue().SetNull();
    return;
  }
  info.GetReturnValue().Set(Nan::New(s.follower.current.ids, kSpanIdsLength).ToLocalChecked());
}

void Resume(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AsyncContextFollowing& s = StateOf(info)->following;
  if (!s.following) return;
  FollowCurrentFrame(s);
}

void CurrentStore(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (!info[0]->IsObject()) return;
  v8::Local<v8::Value> store =
      StoreOf(isolate, compat::ContinuationData(isolate), info[0].As<v8::Object>());
  if (!store.IsEmpty()) info.GetReturnValue().Set(store);
}

void TearDownFollowing(AsyncContextFollowing* s) {
  if (s->following) Uninstall(*s);
  s->following = false;
  s->storage.Reset();
  s->lastFrame.Reset();
  s->thrownInFrame.Reset();
  s->idsKey.Reset();
}

}  // namespace spanprof::following
