#include "native_ext/util/switch_clock.h"

#include <cmath>

namespace spanprof {
namespace {

struct ClockPair {
  uint64_t ticks;
  int64_t nanos;
};

// The counter is read on both sides of the reference reading and the
// midpoint is paired with it; the narrowest of a few tries wins, so a pair
// split by an interrupt or a preemption is not used when a better one is at
// hand. False when the counter went back within every try (`*nanos` still
// has a reference time then).
bool TakePair(const ClockSource& source, ClockPair* pair, int64_t* nanos) {
  bool found = false;
  uint64_t narrowest = UINT64_MAX;
  for (int32_t i = 0; i < kSwitchClockPairTries; ++i) {
    const uint64_t before = source.ticks();
    *nanos = source.nanos();
    const uint64_t after = source.ticks();
    if (after < before || after - before >= narrowest) continue;
    narrowest = after - before;
    pair->ticks = before + narrowest / 2;
    pair->nanos = *nanos;
    found = true;
  }
  return found;
}

bool PlausibleRate(const SwitchClock& c, double nanosPerTick) {
  if (!(nanosPerTick > 0) || !std::isfinite(nanosPerTick)) return false;
  return c.nominalNanosPerTick == 0 || std::fabs(nanosPerTick / c.nominalNanosPerTick - 1) <= 0.01;
}

// The rate over the baseline from the rate start to `p`.
double RateSince(const SwitchClock& c, const ClockPair& p) {
  const auto ticks = static_cast<int64_t>(p.ticks - c.rateStartTicks);
  if (ticks <= 0) return 0;
  return static_cast<double>(p.nanos - c.rateStartNanos) / static_cast<double>(ticks);
}

void SetRate(SwitchClock* c, double nanosPerTick) {
  c->nanosPerTick = nanosPerTick;
  c->nanosPerTickQ32 = static_cast<uint64_t>(std::llround(nanosPerTick * 4294967296.0));
  c->segmentTicks = static_cast<uint64_t>(static_cast<double>(kSwitchClockSegmentNanos) / nanosPerTick);
  // The conversion's product must stay below 2^63 (it does by far for any
  // counter of a few MHz or more; this only bounds a pathological rate).
  if (c->nanosPerTickQ32 != 0 && c->segmentTicks > INT64_MAX / c->nanosPerTickQ32) {
    c->segmentTicks = INT64_MAX / c->nanosPerTickQ32;
  }
}

void StartRate(SwitchClock* c, const ClockPair& p) {
  c->hasRateStart = true;
  c->rateStartTicks = p.ticks;
  c->rateStartNanos = p.nanos;
}

// The rate over the baseline that ends at `p`, which begins the next one;
// false when it is not plausible.
bool AdoptRate(SwitchClock* c, const ClockPair& p) {
  const double rate = RateSince(*c, p);
  if (!PlausibleRate(*c, rate)) return false;
  SetRate(c, rate);
  StartRate(c, p);
  return true;
}

// The counter cannot be trusted for now: the rate is measured again from
// here, or after too many strikes the reference clock serves alone.
void Strike(SwitchClock* c, const ClockPair* p) {
  c->segmentTicks = 0;
  c->hasRateStart = false;
  if (++c->strikes >= kSwitchClockMaxStrikes) {
    c->mode = SwitchClockMode::kReference;
    return;
  }
  c->mode = SwitchClockMode::kMeasuring;
  if (p != nullptr) StartRate(c, *p);
}

// Whether the reference time of `p` is within the tolerance of what the
// current calibration and rate predict for its counter reading.
bool MeetsPrediction(const SwitchClock& c, const ClockPair& p) {
  const auto ticks = static_cast<double>(static_cast<int64_t>(p.ticks - c.baseTicks));
  const auto elapsed = static_cast<double>(p.nanos - c.baseNanos);
  const double miss = std::fabs(elapsed - ticks * c.nanosPerTick);
  return miss <= kSwitchClockToleranceNanos + kSwitchClockToleranceRate * std::fabs(elapsed);
}

}  // namespace

void StartSwitchClock(SwitchClock* c, bool useCounter, double nominalNanosPerTick) {
  *c = SwitchClock{};
  c->nominalNanosPerTick = nominalNanosPerTick;
  c->mode = useCounter ? SwitchClockMode::kMeasuring : SwitchClockMode::kReference;
}

int64_t SwitchClockSlowReading(SwitchClock* c, const ClockSource& source) {
  if (c->mode == SwitchClockMode::kReference) return KeepMonotonic(c, source.nanos());
  if (c->mode == SwitchClockMode::kMeasuring && c->hasRateStart) {
    // Too short a baseline yet: the reference clock alone, as it costs
    // less than a pair.
    const int64_t nanos = source.nanos();
    if (nanos - c->rateStartNanos < kSwitchClockFirstRateNanos) return KeepMonotonic(c, nanos);
  }

  ClockPair p{};
  int64_t nanos = 0;
  if (!TakePair(source, &p, &nanos)) {
    Strike(c, nullptr);
    return KeepMonotonic(c, nanos);
  }
  ++c->calibrations;
  if (c->mode == SwitchClockMode::kMeasuring && !c->hasRateStart) {
    StartRate(c, p);
    return KeepMonotonic(c, p.nanos);
  }
  const bool converting = c->mode == SwitchClockMode::kConverting;
  // While converting, a long baseline renews the rate, so that it follows
  // the reference clock's slewing.
  const bool newRate = !converting || p.nanos - c->rateStartNanos >= kSwitchClockRateNanos;
  if ((converting && !MeetsPrediction(*c, p)) || (newRate && !AdoptRate(c, p))) {
    Strike(c, &p);
    return KeepMonotonic(c, p.nanos);
  }
  c->mode = SwitchClockMode::kConverting;
  c->baseTicks = p.ticks;
  c->baseNanos = p.nanos;
  return KeepMonotonic(c, p.nanos);
}

}  // namespace spanprof
