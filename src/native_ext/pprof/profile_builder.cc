/*
 * Samples, locations and functions are encoded into three separate writers as they arrive, while
 * strings wait in a table and are referred to by index. Location() turns a frame into an id, the
 * static encoders build a sample body from such ids and AddEncodedSample() stores it. Finish()
 * then joins the three writers, the string table and the header into one message. Any index a
 * header or label carries must come from String() before Finish() runs, because Finish() adds no
 * strings.
 */
#include "native_ext/pprof/profile_builder.h"

#include "native_ext/pprof/frame_lines.h"
#include "native_ext/pprof/profile_fields.h"

namespace spanprof::pprof {
namespace {

void WriteValueType(ProtoWriter* out, uint32_t field, const ValueType& v, ProtoWriter* scratch) {
  scratch->Clear();
  scratch->Int64(value_type_field::kType, static_cast<int64_t>(v.type));
  scratch->Int64(value_type_field::kUnit, static_cast<int64_t>(v.unit));
  out->Message(field, *scratch);
}

}  // namespace

// Each step multiplies after mixing in a field, so swapping file and function changes the result.
// Multiplication carries only upwards, so the last shift folds high bits back into the low ones.
size_t ProfileBuilder::FrameKeyHash::operator()(const FrameKey& k) const {
  uint64_t h = k.file * 0x9E3779B97F4A7C15ull;
  h = (h ^ k.function) * 0xC2B2AE3D27D4EB4Full;
  h = (h ^ static_cast<uint64_t>(k.line)) * 0x165667B19E3779F9ull;
  h = (h ^ static_cast<uint64_t>(k.column)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

// The order matters: pprof requires entry 0 to be the empty string, which lets an index of 0 mean
// "not set". "unknown" then gets index 1.
ProfileBuilder::ProfileBuilder() {
  String("");
  unknown_ = String("unknown");
}

uint64_t ProfileBuilder::String(std::string_view text) {
  auto found = stringIndex_.find(text);
  if (found != stringIndex_.end()) return found->second;
  const uint64_t index = strings_.size();
  strings_.emplace_back(text);
  // The key must view the stored copy, not `text`, which may be a temporary such as the name
  // Location() builds for an anonymous function.
  stringIndex_.emplace(strings_.back(), index);
  return index;
}

uint64_t ProfileBuilder::Location(std::string_view file, std::string_view function, int64_t line,
                                  int64_t column) {
  const std::string_view shownFile = file.empty() ? std::string_view("unknown") : file;
  // Braced initializers run left to right, so a new file enters the table before its function: on
  // a fresh builder, a first frame `foo` in `a.js` gets file 2, function 3 and id 1.
  const FrameKey key{file.empty() ? unknown_ : String(file),
                     IsAnonymousName(function) ? String(AnonymousName(shownFile, line, column))
                                               : String(function),
                     line, column};
  auto found = locationIndex_.find(key);
  if (found != locationIndex_.end()) return found->second;
  // Ids start at 1, since pprof reserves 0 for no location.
  const uint64_t id = locationIndex_.size() + 1;
  locationIndex_.emplace(key, id);

  scratch_.Clear();
  scratch_.Int64(function_field::kId, static_cast<int64_t>(id));
  scratch_.Int64(function_field::kName, static_cast<int64_t>(key.function));
  scratch_.Int64(function_field::kSystemName, static_cast<int64_t>(key.function));
  scratch_.Int64(function_field::kFilename, static_cast<int64_t>(key.file));
  scratch_.Int64(function_field::kStartLine, line);
  functions_.Message(profile_field::kFunction, scratch_);

  // The line needs its own writer because it is embedded while scratch_ holds the location around
  // it.
  nested_.Clear();
  nested_.Int64(line_field::kFunctionId, static_cast<int64_t>(id));
  nested_.Int64(line_field::kLine, line);
  nested_.Int64(line_field::kColumn, column);
  scratch_.Clear();
  scratch_.Int64(location_field::kId, static_cast<int64_t>(id));
  scratch_.Message(location_field::kLine, nested_);
  locations_.Message(profile_field::kLocation, scratch_);
  return id;
}

void ProfileBuilder::EncodeLocations(const uint64_t* locations, size_t count, ProtoWriter* out) {
  out->Packed(sample_field::kLocationId, locations, count);
}

void ProfileBuilder::EncodeValues(const int64_t* values, size_t count, ProtoWriter* out) {
  out->Packed(sample_field::kValue, values, count);
}

void ProfileBuilder::EncodeLabel(const Label& label, ProtoWriter* out) {
  // Written in place: the label's length is known from its three fields,
  // each a one-byte tag and a varint, or nothing when zero.
  const auto fieldSize = [](uint64_t v) -> size_t { return v == 0 ? 0 : 1 + VarintSize(v); };
  out->Tag(sample_field::kLabel, kLengthDelimited);
  // This sum must match the bytes the three calls below write, or readers lose their place. Key 5,
  // str 300 and num 0 give 2 + 3 + 0 = 5.
  out->Varint(fieldSize(label.key) + fieldSize(label.str) +
              fieldSize(static_cast<uint64_t>(label.num)));
  out->Int64(label_field::kKey, static_cast<int64_t>(label.key));
  out->Int64(label_field::kStr, static_cast<int64_t>(label.str));
  out->Int64(label_field::kNum, label.num);
}

void ProfileBuilder::AddEncodedSample(const ProtoWriter& body) {
  samples_.Message(profile_field::kSample, body);
}

std::vector<uint8_t> ProfileBuilder::Finish(const ProfileHeader& header) {
  ProtoWriter out;
  for (const ValueType& v : header.sampleTypes) {
    WriteValueType(&out, profile_field::kSampleType, v, &scratch_);
  }
  // Copied raw because each entry already carries its own field tag and length.
  out.Raw(samples_.data(), samples_.size());
  out.Raw(locations_.data(), locations_.size());
  out.Raw(functions_.data(), functions_.size());
  for (const std::string& s : strings_) out.String(profile_field::kStringTable, s);
  out.Int64(profile_field::kTimeNanos, header.timeNanos);
  out.Int64(profile_field::kDurationNanos, header.durationNanos);
  WriteValueType(&out, profile_field::kPeriodType, header.periodType, &scratch_);
  out.Int64(profile_field::kPeriod, header.period);
  out.Packed(profile_field::kComment, header.comments.data(), header.comments.size());
  out.Int64(profile_field::kDefaultSampleType, static_cast<int64_t>(header.defaultSampleType));
  if (out.failed() || samples_.failed() || locations_.failed() || functions_.failed()) return {};
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

}  // namespace spanprof::pprof
