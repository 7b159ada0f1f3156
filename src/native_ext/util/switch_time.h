// The clock of span switches: a thread's switch clock (switch_clock.h) on
// the cycle counter, calibrated against uv_hrtime, the clock of the
// engine's sample timestamps and of everything else the add-on times.
#ifndef SPANPROF_UTIL_SWITCH_TIME_H_
#define SPANPROF_UTIL_SWITCH_TIME_H_

#include <uv.h>

#include "native_ext/util/cycle_counter.h"
#include "native_ext/util/switch_clock.h"

namespace spanprof {

inline int64_t HrtimeNanos() { return static_cast<int64_t>(uv_hrtime()); }

inline constexpr ClockSource kSwitchClockSource{ReadCycleCounter, HrtimeNanos};

inline void StartThreadSwitchClock(SwitchClock* c) {
  StartSwitchClock(c, CycleCounterServes(HrtimeNanos), CycleCounterNominalNanosPerTick());
}

inline int64_t SwitchTime(SwitchClock* c) { return SwitchClockNow(c, kSwitchClockSource); }

}  // namespace spanprof

#endif  // SPANPROF_UTIL_SWITCH_TIME_H_
