// The idle time of a thread's event loop, kept whole while a CPU sampler's
// signals interrupt its waits (wait_split.h says how). The busy-time metric
// and the loop watcher read the loop's idle time through IdleTimeAtCheck,
// and so does everything else that asks libuv for it on that loop (the
// host's event-loop utilisation too).
//
// The split runs in the add-on's handler of the sampler's signal, on the
// interrupted thread, on libuv's own two counters of the loop. Their place
// in libuv's private loop data is known for the libuv versions the
// supported hosts ship; it is confirmed at every check phase against
// libuv's public idle-time query, and nothing is written to it before it
// has been confirmed nor after it ever failed. The handler must be the one
// the process runs for the signal: it is put in front of the sampler's
// handler before every wait that may sleep, unless it took a signal of
// this thread since the last such wait.
#ifndef SPANPROF_METRICS_IDLE_TIME_H_
#define SPANPROF_METRICS_IDLE_TIME_H_

#include <cstdint>

// The signal handler includes this header, so it declares libuv's loop
// without pulling in libuv's headers.
struct uv_loop_s;
typedef struct uv_loop_s uv_loop_t;

namespace spanprof::metrics {

// Begins keeping the calling thread's loop's idle time whole. Call on the
// loop's own thread; a second call does nothing.
void KeepIdleTimeWhole(uv_loop_t* loop);

// At the check phase: the loop's cumulative idle time (uv_metrics_idle_time),
// after confirming where libuv keeps it.
uint64_t IdleTimeAtCheck(uv_loop_t* loop);

// At the prepare phase, before the poll.
void BeforePoll(uv_loop_t* loop);

// The thread's state goes: nothing is written to its loop any more.
void ForgetIdleTime();

// The signal step: splits the interrupted thread's wait. Safe in a signal
// handler; does nothing on a thread that keeps no idle time.
void SplitWaitAtSignal();

}  // namespace spanprof::metrics

#endif  // SPANPROF_METRICS_IDLE_TIME_H_
