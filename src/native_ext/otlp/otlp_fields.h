// Field numbers of the OTLP profiles messages (ExportProfilesServiceRequest
// and the dictionary, profile, resource and common messages it holds) that
// the request writer writes.
#ifndef SPANPROF_OTLP_OTLP_FIELDS_H_
#define SPANPROF_OTLP_OTLP_FIELDS_H_

#include <cstdint>

namespace spanprof::otlp {

namespace request_field {
// Field numbers go on the wire in place of names, so a changed value makes readers skip or misread
// the field.
constexpr uint32_t kResourceProfiles = 1, kDictionary = 2;
}
namespace resource_profiles_field {
constexpr uint32_t kResource = 1, kScopeProfiles = 2;
}
namespace resource_field {
constexpr uint32_t kAttributes = 1;
}
namespace scope_profiles_field {
constexpr uint32_t kScope = 1, kProfiles = 2;
}
namespace scope_field {
constexpr uint32_t kName = 1, kVersion = 2;
}
namespace key_value_field {
constexpr uint32_t kKey = 1, kValue = 2;
}
namespace any_value_field {
constexpr uint32_t kString = 1, kBool = 2, kInt = 3, kDouble = 4;
}
namespace dictionary_field {
// Tables shared by the request's profiles, whose entries are referred to by index. By the
// protocol, entry 0 is the zero value and stands for "not set".
constexpr uint32_t kMapping = 1, kLocation = 2, kFunction = 3, kLink = 4, kString = 5,
                   kAttribute = 6, kStack = 7;
}
namespace profile_field {
constexpr uint32_t kSampleType = 1, kSamples = 2, kTimeUnixNano = 3, kDurationNano = 4,
                   kPeriodType = 5, kPeriod = 6, kProfileId = 7;
}
namespace value_type_field {
constexpr uint32_t kType = 1, kUnit = 2;
}
namespace sample_field {
// Stack, attributes and link are written as dictionary indices, not as nested messages.
constexpr uint32_t kStack = 1, kAttributes = 2, kLink = 3, kValues = 4, kTimestamps = 5;
}
namespace link_field {
constexpr uint32_t kTraceId = 1, kSpanId = 2;
}
namespace stack_field {
constexpr uint32_t kLocations = 1;
}
namespace location_field {
// Not consecutive: closing the gap would write the lines under another field's number.
constexpr uint32_t kMapping = 1, kLines = 3;
}
namespace line_field {
constexpr uint32_t kFunction = 1, kLine = 2, kColumn = 3;
}
namespace function_field {
constexpr uint32_t kName = 1, kSystemName = 2, kFilename = 3, kStartLine = 4;
}
namespace attribute_field {
// Key and unit are indices into the string table, unlike key_value_field::kKey, which holds the
// text itself.
constexpr uint32_t kKey = 1, kValue = 2, kUnit = 3;
}

}  // namespace spanprof::otlp

#endif  // SPANPROF_OTLP_OTLP_FIELDS_H_
