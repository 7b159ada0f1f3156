#include "native_ext/otlp/request_builder.h"

#include <cstring>

#include "native_ext/otlp/otlp_fields.h"

namespace spanprof::otlp {
namespace {

using pprof::kLengthDelimited;
using pprof::kVarint;
using pprof::VarintSize;
constexpr pprof::WireType kFixed64 = static_cast<pprof::WireType>(1);

uint64_t Mix(uint64_t h, uint64_t v) {
  h = (h ^ v) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// An int32 or int64 field of a oneof: written even when zero, since being
// set is what the value says.
void VarintAlways(ProtoWriter* out, uint32_t field, uint64_t value) {
  out->Tag(field, kVarint);
  out->Varint(value);
}

void Fixed64(ProtoWriter* out, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  out->Raw(bytes, 8);
}

void WriteValueType(ProtoWriter* out, uint32_t field, int32_t type, int32_t unit,
                    ProtoWriter* scratch) {
  scratch->Clear();
  scratch->Int64(value_type_field::kType, type);
  scratch->Int64(value_type_field::kUnit, unit);
  out->Message(field, *scratch);
}

void WriteAnyValue(const AttributeValue& v, ProtoWriter* out) {
  switch (v.kind) {
    case AttributeValue::kString:
      out->String(any_value_field::kString, v.text);
      break;
    case AttributeValue::kInt:
      VarintAlways(out, any_value_field::kInt, static_cast<uint64_t>(v.integer));
      break;
    case AttributeValue::kBool:
      VarintAlways(out, any_value_field::kBool, v.boolean ? 1 : 0);
      break;
    case AttributeValue::kDouble: {
      uint64_t bits;
      std::memcpy(&bits, &v.number, sizeof bits);
      out->Tag(any_value_field::kDouble, kFixed64);
      Fixed64(out, bits);
      break;
    }
  }
}

}  // namespace

size_t RequestBuilder::Key4Hash::operator()(const Key4& k) const {
  return static_cast<size_t>(Mix(Mix(Mix(Mix(0x165667B19E3779F9ull, k.a), k.b), k.c), k.d));
}

size_t RequestBuilder::LinkHash::operator()(const SpanLink& l) const {
  uint64_t a, b;
  std::memcpy(&a, l.traceId.data() + 8, 8);  // the random part of a W3C trace id
  std::memcpy(&b, l.spanId.data(), 8);
  return static_cast<size_t>(Mix(Mix(0, a), b));
}

size_t RequestBuilder::VectorHash::operator()(const std::vector<int32_t>& v) const {
  uint64_t h = v.size();
  for (int32_t x : v) h = Mix(h, static_cast<uint32_t>(x));
  return static_cast<size_t>(h);
}

RequestBuilder::RequestBuilder(size_t valueCount) : valueCount_(valueCount) {
  String("");
  // Index 0 of the other tables is written as the zero message in Finish;
  // the indices handed out here start at 1.
  sets_.emplace_back();
  setIndex_.emplace(std::vector<int32_t>{}, 0);
  stackIndex_.emplace(std::vector<int32_t>{}, 0);
}

int32_t RequestBuilder::String(std::string_view text) {
  auto found = stringIndex_.find(text);
  if (found != stringIndex_.end()) return found->second;
  const auto index = static_cast<int32_t>(strings_.size());
  strings_.emplace_back(text);
  stringIndex_.emplace(strings_.back(), index);
  return index;
}

int32_t RequestBuilder::Function(int32_t name, int32_t systemName, int32_t filename,
                                 int64_t startLine) {
  auto [it, inserted] = functionIndex_.emplace(Key4{name, systemName, filename, startLine},
                                               static_cast<int32_t>(functionIndex_.size() + 1));
  if (inserted) {
    scratch_.Clear();
    scratch_.Int64(function_field::kName, name);
    scratch_.Int64(function_field::kSystemName, systemName);
    scratch_.Int64(function_field::kFilename, filename);
    scratch_.Int64(function_field::kStartLine, startLine);
    functions_.Message(dictionary_field::kFunction, scratch_);
  }
  return it->second;
}

int32_t RequestBuilder::Location(int32_t function, int64_t line, int64_t column) {
  auto [it, inserted] = locationIndex_.emplace(Key4{function, line, column, 0},
                                               static_cast<int32_t>(locationIndex_.size() + 1));
  if (inserted) {
    nested_.Clear();
    nested_.Int64(line_field::kFunction, function);
    nested_.Int64(line_field::kLine, line);
    nested_.Int64(line_field::kColumn, column);
    scratch_.Clear();
    scratch_.Message(location_field::kLines, nested_);
    locations_.Message(dictionary_field::kLocation, scratch_);
  }
  return it->second;
}

int32_t RequestBuilder::Stack(const int32_t* locations, size_t count) {
  std::vector<int32_t> key(locations, locations + count);
  auto [it, inserted] = stackIndex_.emplace(std::move(key), static_cast<int32_t>(stackIndex_.size()));
  if (inserted) {
    scratch_.Clear();
    scratch_.Packed(stack_field::kLocations, locations, count);
    stacks_.Message(dictionary_field::kStack, scratch_);
  }
  return it->second;
}

int32_t RequestBuilder::Link(const SpanLink& link) {
  auto [it, inserted] = linkIndex_.emplace(link, static_cast<int32_t>(links_.size() + 1));
  if (inserted) links_.push_back(link);
  return it->second;
}

int32_t RequestBuilder::IntAttribute(int32_t key, int64_t value, int32_t unit) {
  auto [it, inserted] = attributeIndex_.emplace(Key4{key, value, unit, 0},
                                                static_cast<int32_t>(attributeIndex_.size() + 1));
  if (inserted) {
    nested_.Clear();
    VarintAlways(&nested_, any_value_field::kInt, static_cast<uint64_t>(value));
    scratch_.Clear();
    scratch_.Int64(attribute_field::kKey, key);
    scratch_.Message(attribute_field::kValue, nested_);
    scratch_.Int64(attribute_field::kUnit, unit);
    attributes_.Message(dictionary_field::kAttribute, scratch_);
  }
  return it->second;
}

int32_t RequestBuilder::AttributeSet(const int32_t* attributes, size_t count) {
  std::vector<int32_t> key(attributes, attributes + count);
  auto [it, inserted] = setIndex_.emplace(key, static_cast<int32_t>(sets_.size()));
  if (inserted) sets_.push_back(std::move(key));
  return it->second;
}

void RequestBuilder::AddObservation(int32_t stack, int32_t attributeSet, int32_t link,
                                    const int64_t* values, uint64_t timestamp) {
  auto [it, inserted] = sampleIndex_.emplace(Key4{stack, attributeSet, link, 0},
                                             static_cast<int32_t>(merged_.size()));
  if (inserted) merged_.push_back({stack, attributeSet, link});
  ++merged_[it->second].observations;
  observationSample_.push_back(static_cast<uint32_t>(it->second));
  values_.insert(values_.end(), values, values + valueCount_);
  timestamps_.push_back(timestamp);
}

void RequestBuilder::EncodeProfile(size_t type, const RequestHeader& header,
                                   const std::vector<uint32_t>& order,
                                   const std::vector<uint32_t>& starts, ProtoWriter* out) {
  const ValueType& sampleType = header.sampleTypes[type];
  ProtoWriter profile;
  WriteValueType(&profile, profile_field::kSampleType, String(sampleType.type),
                 String(sampleType.unit), &scratch_);
  std::vector<int64_t> values;
  std::vector<uint64_t> stamps;
  ProtoWriter sample;
  for (size_t m = 0; m < merged_.size(); ++m) {
    values.clear();
    stamps.clear();
    bool allStamped = true;
    for (uint32_t i = starts[m]; i < starts[m + 1]; ++i) {
      const uint32_t o = order[i];
      const int64_t v = values_[o * valueCount_ + type];
      if (v == 0) continue;
      values.push_back(v);
      stamps.push_back(timestamps_[o]);
      allStamped = allStamped && timestamps_[o] != kNoTimestamp;
    }
    if (values.empty()) continue;
    const Merged& s = merged_[m];
    const std::vector<int32_t>& attributes = sets_[s.attributeSet];
    sample.Clear();
    sample.Int64(sample_field::kStack, s.stack);
    sample.Packed(sample_field::kAttributes, attributes.data(), attributes.size());
    sample.Int64(sample_field::kLink, s.link);
    sample.Packed(sample_field::kValues, values.data(), values.size());
    // Timestamps go with values one to one, so they are written only when
    // every observation has one.
    if (allStamped) {
      sample.Tag(sample_field::kTimestamps, kLengthDelimited);
      sample.Varint(8 * stamps.size());
      for (uint64_t t : stamps) Fixed64(&sample, t);
    }
    profile.Message(profile_field::kSamples, sample);
  }
  profile.Tag(profile_field::kTimeUnixNano, kFixed64);
  Fixed64(&profile, header.timeUnixNano);
  profile.Int64(profile_field::kDurationNano, static_cast<int64_t>(header.durationNano));
  WriteValueType(&profile, profile_field::kPeriodType, String(header.periodType.type),
                 String(header.periodType.unit), &scratch_);
  profile.Int64(profile_field::kPeriod, header.period);
  if (type < header.profileIds.size()) {
    profile.Bytes(profile_field::kProfileId, header.profileIds[type].data(), 16);
  }
  out->Message(scope_profiles_field::kProfiles, profile);
}

void RequestBuilder::EncodeResource(const RequestHeader& header, ProtoWriter* out) {
  ProtoWriter resource, value;
  for (const ResourceAttribute& a : header.resource) {
    value.Clear();
    WriteAnyValue(a.value, &value);
    scratch_.Clear();
    scratch_.String(key_value_field::kKey, a.key);
    scratch_.Message(key_value_field::kValue, value);
    resource.Message(resource_field::kAttributes, scratch_);
  }
  out->Message(resource_profiles_field::kResource, resource);
}

std::vector<uint8_t> RequestBuilder::Finish(const RequestHeader& header) {
  // Observations grouped by merged sample, in the order they came.
  std::vector<uint32_t> starts(merged_.size() + 1, 0);
  for (size_t m = 0; m < merged_.size(); ++m) starts[m + 1] = starts[m] + merged_[m].observations;
  std::vector<uint32_t> order(observationSample_.size());
  {
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (uint32_t o = 0; o < observationSample_.size(); ++o) order[next[observationSample_[o]]++] = o;
  }

  ProtoWriter scope;
  scratch_.Clear();
  scratch_.String(scope_field::kName, header.scopeName);
  scratch_.String(scope_field::kVersion, header.scopeVersion);
  scope.Message(scope_profiles_field::kScope, scratch_);
  for (size_t type = 0; type < header.sampleTypes.size(); ++type) {
    EncodeProfile(type, header, order, starts, &scope);
  }
  ProtoWriter resourceProfiles;
  EncodeResource(header, &resourceProfiles);
  resourceProfiles.Message(resource_profiles_field::kScopeProfiles, scope);

  ProtoWriter dictionary;
  dictionary.Bytes(dictionary_field::kMapping, nullptr, 0);
  dictionary.Bytes(dictionary_field::kLocation, nullptr, 0);
  dictionary.Raw(locations_.data(), locations_.size());
  dictionary.Bytes(dictionary_field::kFunction, nullptr, 0);
  dictionary.Raw(functions_.data(), functions_.size());
  const SpanLink zero{};
  for (size_t i = 0; i <= links_.size(); ++i) {
    const SpanLink& link = i == 0 ? zero : links_[i - 1];
    scratch_.Clear();
    scratch_.Bytes(link_field::kTraceId, link.traceId.data(), link.traceId.size());
    scratch_.Bytes(link_field::kSpanId, link.spanId.data(), link.spanId.size());
    dictionary.Message(dictionary_field::kLink, scratch_);
  }
  for (const std::string& s : strings_) dictionary.String(dictionary_field::kString, s);
  dictionary.Bytes(dictionary_field::kAttribute, nullptr, 0);
  dictionary.Raw(attributes_.data(), attributes_.size());
  dictionary.Bytes(dictionary_field::kStack, nullptr, 0);
  dictionary.Raw(stacks_.data(), stacks_.size());

  ProtoWriter out;
  out.Message(request_field::kResourceProfiles, resourceProfiles);
  out.Message(request_field::kDictionary, dictionary);
  if (out.failed() || functions_.failed() || locations_.failed() || stacks_.failed() ||
      attributes_.failed() || scratch_.failed()) {
    return {};
  }
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

}  // namespace spanprof::otlp
