// Script functions of the `metrics` object.
#ifndef SPANPROF_METRICS_METRICS_H_
#define SPANPROF_METRICS_METRICS_H_

#include <nan.h>

namespace spanprof::metrics {

NAN_METHOD(Start);
NAN_METHOD(Collect);
NAN_METHOD(Reset);

}  // namespace spanprof::metrics

#endif  // SPANPROF_METRICS_METRICS_H_
