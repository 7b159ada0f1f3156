#include "native_ext/metrics/metrics.h"

namespace spanprof::metrics {

// Placeholders until runtime metrics land.
NAN_METHOD(Start) {}
NAN_METHOD(Collect) {}
NAN_METHOD(Reset) {}

}  // namespace spanprof::metrics
