// Field numbers of the pprof messages (profile.proto) that the writers write
// and the frame rewriter reads.
#ifndef SPANPROF_PPROF_PROFILE_FIELDS_H_
#define SPANPROF_PPROF_PROFILE_FIELDS_H_

#include <cstdint>

namespace spanprof::pprof {

namespace profile_field {
// These numbers are the wire format: changing one makes existing profiles unreadable.
constexpr uint32_t kSampleType = 1, kSample = 2, kLocation = 4, kFunction = 5, kStringTable = 6,
                   kTimeNanos = 9, kDurationNanos = 10, kPeriodType = 11, kPeriod = 12,
                   kComment = 13, kDefaultSampleType = 14;
}
namespace value_type_field {
constexpr uint32_t kType = 1, kUnit = 2;
}
namespace sample_field {
constexpr uint32_t kLocationId = 1, kValue = 2, kLabel = 3;
}
namespace label_field {
// EncodeLabel counts one byte per tag, which holds only for field numbers up to 15.
constexpr uint32_t kKey = 1, kStr = 2, kNum = 3;
}
namespace location_field {
// This kLine is the nested Line message, while line_field::kLine is the number inside it; the
// namespaces keep them apart.
constexpr uint32_t kId = 1, kLine = 4;
}
namespace line_field {
constexpr uint32_t kFunctionId = 1, kLine = 2, kColumn = 3;
}
namespace function_field {
constexpr uint32_t kId = 1, kName = 2, kSystemName = 3, kFilename = 4, kStartLine = 5;
}

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_PROFILE_FIELDS_H_
