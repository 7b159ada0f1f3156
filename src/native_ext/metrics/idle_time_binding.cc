// The libuv side of the idle time kept whole: where libuv keeps a loop's
// idle time, the confirmation of that place, and the signal step that
// splits a wait there.
#include "native_ext/metrics/idle_time.h"

#include <uv.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "native_ext/metrics/wait_split.h"

#ifndef _WIN32
#include "native_ext/spans/captures/sampler_signal.h"
#endif

#if defined(__ELF__)
// Hosts before libuv 1.45 lack it; it is called only on later ones.
#pragma weak uv_metrics_info
#endif

namespace spanprof::metrics {

#ifndef _WIN32

namespace {

// The start of libuv's private loop data (loop->internal_fields), as libuv
// 1.45 to 1.52 lay it out: the loop flags, the loop's counters (the public
// uv_metrics_t), then the entry time of the wait in progress, the idle
// time counted so far and the lock that guards the two against readers on
// other threads. Earlier versions had no counters and are left alone.
struct LoopMetricsFields {
  unsigned int flags;
  uv_metrics_t counters;
  uint64_t entryNanos;
  uint64_t idleNanos;
  uv_mutex_t lock;
};

constexpr unsigned int kFirstVersion = (1 << 16) | (45 << 8);
constexpr unsigned int kLastReadVersion = (1 << 16) | (52 << 8) | 0xff;

LoopMetricsFields* FieldsOf(uv_loop_t* loop) {
  const unsigned int version = uv_version();
  if (version < kFirstVersion || (version >> 16) != 1) return nullptr;
  return static_cast<LoopMetricsFields*>(loop->internal_fields);
}

// The versions whose sources were read: their layout is used from the
// start, so the first wait is kept too. A later version's is used once a
// check phase has confirmed it.
bool LayoutRead() { return uv_version() <= kLastReadVersion; }

// Right after the poll no wait is in progress, so the entry time is 0 and
// the idle time is what libuv's public query returned. A wrong place fails
// this at once: the idle time is a count of nanoseconds that changes with
// every wait. Before the loop first waited, the iteration count (which
// changes with every iteration) stands in for it.
bool Confirmed(uv_loop_t* loop, const LoopMetricsFields* f, uint64_t idle) {
  if (f->entryNanos != 0 || f->idleNanos != idle) return false;
  if (idle != 0) return true;
  uv_metrics_t counters;
  return uv_metrics_info(loop, &counters) == 0 && counters.loop_count != 0 &&
         f->counters.loop_count == counters.loop_count;
}

constexpr int kIdleThreads = 64;

// One entry per thread that keeps its loop's idle time whole, found by the
// signal step through the thread's key (no thread-local storage, which a
// library loaded at run time may only get by a call that allocates).
struct IdleThread {
  std::atomic<uintptr_t> thread{0};  // the owner's key; 0 free
  // Published (last, with release) once the place is confirmed; null
  // before that and after a confirmation failed or the thread went.
  std::atomic<uint64_t*> entry{nullptr};
  uint64_t* idle = nullptr;
  uv_mutex_t* lock = nullptr;
  // Set by the step at every signal of the thread: the handler is in front.
  std::atomic<bool> tookSignal{false};
  // The step's last split in the poll in progress; cleared at the check.
  uint64_t lastSplit = 0;
  // The owner's alone.
  uv_loop_t* loop = nullptr;
  LoopMetricsFields* fields = nullptr;  // null where the layout is unknown
  bool checked = false;  // a check phase has passed since the last poll
  bool sleptLast = false;  // the last poll took a millisecond or more
  uint64_t prepareMs = 0;  // the loop's time at the last prepare
  uint64_t askedMs = UINT64_MAX;  // the loop's time the handler was last put in front
  bool failed = false;   // the place did not match once: never written again
};

IdleThread threads[kIdleThreads];

IdleThread* Own(uintptr_t key) {
  for (IdleThread& t : threads) {
    if (t.thread.load(std::memory_order_acquire) == key) return &t;
  }
  return nullptr;
}

IdleThread* OwnOrTake(uintptr_t key) {
  IdleThread* own = Own(key);
  if (own != nullptr) return own;
  for (IdleThread& t : threads) {
    uintptr_t free = 0;
    if (t.thread.compare_exchange_strong(free, key, std::memory_order_acq_rel)) return &t;
  }
  return nullptr;
}

void Withdraw(IdleThread* t) { t->entry.store(nullptr, std::memory_order_release); }

void Publish(IdleThread* t, LoopMetricsFields* f) {
  if (t->entry.load(std::memory_order_relaxed) != nullptr) return;
  t->idle = &f->idleNanos;
  t->lock = &f->lock;
  t->entry.store(&f->entryNanos, std::memory_order_release);
}

}  // namespace

void KeepIdleTimeWhole(uv_loop_t* loop) {
  IdleThread* t = OwnOrTake(sampler_signal::ThreadKey());
  if (t == nullptr || t->loop == loop) return;
  Withdraw(t);
  t->loop = loop;
  t->checked = true;
  t->sleptLast = true;
  t->askedMs = UINT64_MAX;
  t->tookSignal.store(false, std::memory_order_relaxed);
  t->fields = FieldsOf(loop);
  t->failed = t->fields == nullptr;
  if (!t->failed && LayoutRead()) Publish(t, t->fields);
}

uint64_t IdleTimeAtCheck(uv_loop_t* loop) {
  const uint64_t idle = uv_metrics_idle_time(loop);
  IdleThread* t = Own(sampler_signal::ThreadKey());
  if (t == nullptr || t->loop != loop || t->failed) return idle;
  t->checked = true;
  t->lastSplit = 0;
  t->sleptLast = uv_now(loop) != t->prepareMs;
  if (!Confirmed(loop, t->fields, idle)) {
    t->failed = true;
    Withdraw(t);
    return idle;
  }
  Publish(t, t->fields);
  return idle;
}

// Whether the coming poll may wait: libuv's own answer, which is also 0
// while watchers are still to be handed to the kernel (the poll does that
// first, then may wait). The queue is a field of the loop's public layout.
bool MaySleep(uv_loop_t* loop) {
  if (uv_backend_timeout(loop) != 0) return true;
  void* const* queue = reinterpret_cast<void* const*>(&loop->watcher_queue);
  return queue[0] != static_cast<const void*>(&loop->watcher_queue);
}

void BeforePoll(uv_loop_t* loop) {
  IdleThread* t = Own(sampler_signal::ThreadKey());
  // Once per iteration, however many prepare callbacks ask.
  if (t == nullptr || t->loop != loop || !t->checked || t->failed) return;
  t->checked = false;
  const uint64_t nowMs = uv_now(loop);
  t->prepareMs = nowMs;
  // A signal taken since the last poll went through the handler.
  if (t->tookSignal.exchange(false, std::memory_order_relaxed)) return;
  if (!MaySleep(loop)) return;
  // A loop that turns over many times a millisecond asks once in it; after
  // a poll that slept it always asks, since it may sleep again.
  if (nowMs == t->askedMs && !t->sleptLast) return;
  t->askedMs = nowMs;
  // The engine installs its own handler over ours when sampling starts anew
  // (a profiler of this or another thread); ours goes back in front.
  sampler_signal::Chain();
}

void ForgetIdleTime() {
  IdleThread* t = Own(sampler_signal::ThreadKey());
  if (t == nullptr) return;
  Withdraw(t);
  t->loop = nullptr;
  t->thread.store(0, std::memory_order_release);
}

void SplitWaitAtSignal() {
  IdleThread* t = Own(sampler_signal::ThreadKey());
  if (t == nullptr) return;
  t->tookSignal.store(true, std::memory_order_relaxed);
  uint64_t* entry = t->entry.load(std::memory_order_acquire);
  if (entry == nullptr || *entry == 0) return;
  // libuv writes the two under its lock. If this thread was interrupted
  // inside that, or another thread reads them now, this wait stays as libuv
  // counts it; otherwise the lock keeps readers out while it is split.
  if (uv_mutex_trylock(t->lock) != 0) return;
  SplitWaitAt(entry, t->idle, &t->lastSplit, uv_hrtime());
  uv_mutex_unlock(t->lock);
}

#else  // _WIN32: the engine samples by suspending the thread; no signal ends a wait.

void KeepIdleTimeWhole(uv_loop_t*) {}
uint64_t IdleTimeAtCheck(uv_loop_t* loop) { return uv_metrics_idle_time(loop); }
void BeforePoll(uv_loop_t*) {}
void ForgetIdleTime() {}
void SplitWaitAtSignal() {}

#endif  // _WIN32

}  // namespace spanprof::metrics
