// The peaks of the last few periods of something that is reset every
// period (bytes an arena reached, contexts a table held): storage sized to
// the largest of them serves the next periods without growing again, and a
// burst stops counting once it is that many periods old.
#ifndef SPANPROF_UTIL_RECENT_PEAKS_H_
#define SPANPROF_UTIL_RECENT_PEAKS_H_

#include <cstdint>

namespace spanprof {

constexpr uint32_t kRememberedPeriods = 4;

struct RecentPeaks {
  uint64_t peaks[kRememberedPeriods] = {};
  uint32_t ended = 0;  // periods ended so far

  // Ends a period whose peak was `peak`; the oldest one is forgotten.
  void EndPeriod(uint64_t peak) { peaks[ended++ % kRememberedPeriods] = peak; }

  // The largest peak of the remembered periods; 0 before any has ended.
  uint64_t Largest() const {
    uint64_t largest = 0;
    for (uint64_t peak : peaks) {
      if (peak > largest) largest = peak;
    }
    return largest;
  }

  void Forget() { *this = RecentPeaks{}; }
};

}  // namespace spanprof

#endif  // SPANPROF_UTIL_RECENT_PEAKS_H_
