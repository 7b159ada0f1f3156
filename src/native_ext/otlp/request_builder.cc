/*
 * Collects the parts of one profiles request, then encodes them. Callers register strings,
 * functions, locations, stacks, links and attributes, pass the returned indices to later calls and
 * to AddObservation, and end with Finish. New functions, locations, stacks and attributes are
 * encoded at once into their table's writer, so byte order matches index order; strings and links
 * wait for Finish. The encoding methods share scratch_ and nested_, so nothing may be kept there
 * from one call to the next.
 */
#include "native_ext/otlp/request_builder.h"

#include <cstring>

#include "native_ext/otlp/otlp_fields.h"

namespace spanprof::otlp {
namespace {

using pprof::kLengthDelimited;
using pprof::kVarint;
using pprof::VarintSize;
constexpr pprof::WireType kFixed64 = static_cast<pprof::WireType>(1);

// The xor and multiply make the result depend on order, and the shift carries high bits into the
// low ones. Lookups compare whole entries too, so a collision does not merge two.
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

// Writes the eight bytes alone, without a tag. Shifting gives little-endian order whatever the
// host: 0x0102 becomes 02 01 and six zeros.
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
      // The bits are copied unchanged, so 1.0 becomes 0x3FF0000000000000. Tag and bytes are
      // written unconditionally, which keeps 0.0 present.
      uint64_t bits;
      std::memcpy(&bits, &v.number, sizeof bits);
      out->Tag(any_value_field::kDouble, kFixed64);
      Fixed64(out, bits);
      break;
    }
  }
}

}  // namespace

namespace {

uint64_t HashKey(int64_t a, int64_t b, int64_t c, int64_t d) {
  return Mix(Mix(Mix(Mix(0x165667B19E3779F9ull, a), b), c), d);
}

}  // namespace

// Positions count from `first` but keys from 0: with `first` at 1, keys[0] is position 1. `first`
// must not change once an entry is in, or the subtraction below finds the wrong key.
std::pair<int32_t, bool> RequestBuilder::Key4Table::Add(const Key4& key) {
  const uint64_t hash = HashKey(key.a, key.b, key.c, key.d);
  const int32_t found = index.Find(hash, [&](int32_t p) { return keys[p - first] == key; });
  if (found != FlatIndex::kAbsent) return {found, false};
  const auto position = static_cast<int32_t>(keys.size()) + first;
  keys.push_back(key);
  index.Insert(hash, position);
  return {position, true};
}

std::pair<int32_t, bool> RequestBuilder::ListTable::Add(const int32_t* values, size_t count) {
  uint64_t hash = count;
  for (size_t i = 0; i < count; ++i) hash = Mix(hash, static_cast<uint32_t>(values[i]));
  const int32_t found = index.Find(hash, [&](int32_t p) {
    return spans[p].second == count &&
           std::memcmp(pool.data() + spans[p].first, values, count * sizeof(int32_t)) == 0;
  });
  if (found != FlatIndex::kAbsent) return {found, false};
  const auto position = static_cast<int32_t>(spans.size());
  // The offset is the pool's size before the list is appended, so this comes first. After the
  // empty list, {5, 7} gets span (0, 2) and {9} then gets (2, 1). `values` must not point into the
  // pool.
  spans.emplace_back(static_cast<uint32_t>(pool.size()), static_cast<uint32_t>(count));
  pool.insert(pool.end(), values, values + count);
  index.Insert(hash, position);
  return {position, true};
}

RequestBuilder::RequestBuilder(size_t valueCount) : valueCount_(valueCount) {
  String("");
  // Index 0 of the other tables is written as the zero message in Finish;
  // the indices handed out here start at 1. The empty stack and attribute
  // set are entries 0 of theirs.
  stacks_index_.Add(nullptr, 0);
  sets_.Add(nullptr, 0);
  // Merged samples count from 0, so a position is also a subscript of observationCounts_ and of
  // keys. Must be set before the first AddObservation.
  samples_index_.first = 0;
}

int32_t RequestBuilder::String(std::string_view text) {
  auto found = stringIndex_.find(text);
  if (found != stringIndex_.end()) return found->second;
  const auto index = static_cast<int32_t>(strings_.size());
  strings_.emplace_back(text);
  // The key is a view, so it points at the stored copy and not at the caller's text. A deque keeps
  // its elements in place as it grows at the end; a vector could move them and leave the views
  // dangling.
  stringIndex_.emplace(strings_.back(), index);
  return index;
}

// The three text arguments are indices from String. Only a new key is encoded, so the n-th message
// in functions_ is entry n, behind the zero message from Finish.
int32_t RequestBuilder::Function(int32_t name, int32_t systemName, int32_t filename,
                                 int64_t startLine) {
  const auto [index, inserted] = functions_index_.Add({name, systemName, filename, startLine});
  if (inserted) {
    scratch_.Clear();
    scratch_.Int64(function_field::kName, name);
    scratch_.Int64(function_field::kSystemName, systemName);
    scratch_.Int64(function_field::kFilename, filename);
    scratch_.Int64(function_field::kStartLine, startLine);
    functions_.Message(dictionary_field::kFunction, scratch_);
  }
  return index;
}

// The fourth key part is always 0. The line message in nested_ is copied into the location in
// scratch_, so the two cannot share a buffer.
int32_t RequestBuilder::Location(int32_t function, int64_t line, int64_t column) {
  const auto [index, inserted] = locations_index_.Add({function, line, column, 0});
  if (inserted) {
    nested_.Clear();
    nested_.Int64(line_field::kFunction, function);
    nested_.Int64(line_field::kLine, line);
    nested_.Int64(line_field::kColumn, column);
    scratch_.Clear();
    scratch_.Message(location_field::kLines, nested_);
    locations_.Message(dictionary_field::kLocation, scratch_);
  }
  return index;
}

// The constructor added the empty list without encoding it, so count 0 returns 0 and writes
// nothing here.
int32_t RequestBuilder::Stack(const int32_t* locations, size_t count) {
  const auto [index, inserted] = stacks_index_.Add(locations, count);
  if (inserted) {
    scratch_.Clear();
    scratch_.Packed(stack_field::kLocations, locations, count);
    stacks_.Message(dictionary_field::kStack, scratch_);
  }
  return index;
}

int32_t RequestBuilder::Link(const SpanLink& link) {
  uint64_t a, b;
  std::memcpy(&a, link.traceId.data() + 8, 8);  // the random part of a W3C trace id
  std::memcpy(&b, link.spanId.data(), 8);
  // The hash uses half of the trace id, but the comparison covers both ids in full, so links
  // differing only in the other half stay apart.
  const uint64_t hash = Mix(Mix(0, a), b);
  const int32_t found = linkIndex_.Find(hash, [&](int32_t p) { return links_[p - 1] == link; });
  if (found != FlatIndex::kAbsent) return found;
  links_.push_back(link);
  // Taken after the push, so links_[0] is index 1 and 0 stays free for the zero link.
  const auto position = static_cast<int32_t>(links_.size());
  linkIndex_.Insert(hash, position);
  return position;
}

int32_t RequestBuilder::IntAttribute(int32_t key, int64_t value, int32_t unit) {
  const auto [index, inserted] = attributes_index_.Add({key, value, unit, 0});
  if (inserted) {
    nested_.Clear();
    // Zero must still be written, or the value would be unset. A negative number goes out as 64
    // bits, so -1 takes ten bytes.
    VarintAlways(&nested_, any_value_field::kInt, static_cast<uint64_t>(value));
    scratch_.Clear();
    scratch_.Int64(attribute_field::kKey, key);
    scratch_.Message(attribute_field::kValue, nested_);
    scratch_.Int64(attribute_field::kUnit, unit);
    attributes_.Message(dictionary_field::kAttribute, scratch_);
  }
  return index;
}

// Sets have no dictionary table; EncodeProfile copies their indices into each sample. Lists are
// compared as given, so {1, 2} and {2, 1} are two sets.
int32_t RequestBuilder::AttributeSet(const int32_t* attributes, size_t count) {
  return sets_.Add(attributes, count).first;
}

void RequestBuilder::ReserveObservations(size_t count) { observationSample_.reserve(count); }

// A new merged sample's position equals the length of observationCounts_, so the push creates
// exactly its slot. Observations of samples A, B, A leave observationSample_ as 0, 1, 0 and the
// counts as 2, 1.
void RequestBuilder::AddObservation(int32_t stack, int32_t attributeSet, int32_t link) {
  const auto [merged, inserted] = samples_index_.Add({stack, attributeSet, link, 0});
  if (inserted) observationCounts_.push_back(0);
  ++observationCounts_[merged];
  observationSample_.push_back(static_cast<uint32_t>(merged));
}

void RequestBuilder::EncodeProfile(size_t type, const RequestHeader& header,
                                   const int64_t* observationValues, const uint64_t* timestamps,
                                   const std::vector<uint32_t>& order,
                                   const std::vector<uint32_t>& starts, ProtoWriter* out) {
  const ValueType& sampleType = header.sampleTypes[type];
  ProtoWriter& profile = *out;
  // Room for every observation's value and timestamp, and a few bytes of
  // each sample's other fields.
  profile.Reserve(20 * observationSample_.size() + 16 * observationCounts_.size() + 64);
  // String may add entries here, so Finish has to encode the string table after the profiles.
  WriteValueType(&profile, profile_field::kSampleType, String(sampleType.type),
                 String(sampleType.unit), &scratch_);
  std::vector<int64_t> values;
  std::vector<uint64_t> stamps;
  ProtoWriter sample;
  for (size_t m = 0; m < observationCounts_.size(); ++m) {
    values.clear();
    stamps.clear();
    bool allStamped = true;
    for (uint32_t i = starts[m]; i < starts[m + 1]; ++i) {
      const uint32_t o = order[i];
      // Values lie observation by observation: with valueCount_ 2, value 1 of observation 3 is at
      // 3 * 2 + 1 = 7.
      const int64_t v = observationValues[o * valueCount_ + type];
      // Skipping before both pushes keeps values and stamps equally long. A skipped observation
      // does not affect allStamped either, so its missing timestamp does not cost the others
      // theirs.
      if (v == 0) continue;
      values.push_back(v);
      const uint64_t t = timestamps == nullptr ? kNoTimestamp : timestamps[o];
      stamps.push_back(t);
      allStamped = allStamped && t != kNoTimestamp;
    }
    // A sample with only zeros for this type is left out of this profile; another type's profile
    // may still have it.
    if (values.empty()) continue;
    const Key4& s = samples_index_.keys[m];  // stack, attribute set, link
    sample.Clear();
    sample.Int64(sample_field::kStack, s.a);
    const auto set = static_cast<int32_t>(s.b);
    sample.Packed(sample_field::kAttributes, sets_.Data(set), sets_.Size(set));
    sample.Int64(sample_field::kLink, s.c);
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

std::vector<uint8_t> RequestBuilder::Finish(const RequestHeader& header, const int64_t* values,
                                            const uint64_t* timestamps) {
  // Observations grouped by merged sample, in the order they came.
  std::vector<uint32_t> starts(observationCounts_.size() + 1, 0);
  // Running totals: counts 2, 1 give starts 0, 2, 3. The extra entry closes the last sample's
  // range.
  for (size_t m = 0; m < observationCounts_.size(); ++m) starts[m + 1] = starts[m] + observationCounts_[m];
  std::vector<uint32_t> order(observationSample_.size());
  {
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    // A stable counting sort, where `next` holds each sample's next free slot. With
    // observationSample_ 0, 1, 0 the order is 0, 2, 1: sample 0 owns observations 0 and 2.
    for (uint32_t o = 0; o < observationSample_.size(); ++o) order[next[observationSample_[o]]++] = o;
  }

  // Each part is encoded once and copied once into the request: the
  // lengths of the enclosing messages are summed from the parts instead of
  // encoding each level and copying it into the next.
  const auto fieldSize = [](size_t length) { return 1 + VarintSize(length) + length; };
  ProtoWriter scopeHead;  // the ScopeProfiles' scope field
  scratch_.Clear();
  scratch_.String(scope_field::kName, header.scopeName);
  scratch_.String(scope_field::kVersion, header.scopeVersion);
  scopeHead.Message(scope_profiles_field::kScope, scratch_);
  std::vector<ProtoWriter> profiles(header.sampleTypes.size());
  size_t scopeSize = scopeHead.size();
  for (size_t type = 0; type < profiles.size(); ++type) {
    EncodeProfile(type, header, values, timestamps, order, starts, &profiles[type]);
    // fieldSize counts one tag byte, which is right for field numbers up to 15; a length of 300
    // gives 1 + 2 + 300 = 303. A higher field number would make the enclosing length too small.
    scopeSize += fieldSize(profiles[type].size());
  }
  ProtoWriter resource;  // the ResourceProfiles' resource field
  EncodeResource(header, &resource);
  // `resource` already includes its tag and length, so it is added as is; the scope message still
  // needs both.
  const size_t resourceProfilesSize = resource.size() + fieldSize(scopeSize);

  // The dictionary's tables, zero values first.
  ProtoWriter links;
  const SpanLink zero{};
  // One pass more than there are links: i = 0 writes the zero link, and i then matches the index
  // Link returned.
  for (size_t i = 0; i <= links_.size(); ++i) {
    const SpanLink& link = i == 0 ? zero : links_[i - 1];
    scratch_.Clear();
    scratch_.Bytes(link_field::kTraceId, link.traceId.data(), link.traceId.size());
    scratch_.Bytes(link_field::kSpanId, link.spanId.data(), link.spanId.size());
    links.Message(dictionary_field::kLink, scratch_);
  }
  ProtoWriter strings;
  for (const std::string& s : strings_) strings.String(dictionary_field::kString, s);
  const ProtoWriter* tables[] = {&locations_, &functions_, &links, &strings, &attributes_, &stacks_};
  // Mapping, location, function, attribute and stack tables start with an
  // empty message: two bytes each.
  size_t dictionarySize = 5 * 2;
  // The tables' bytes already include each entry's tag and length. `links` and `strings` also hold
  // their own entry 0, so they are not among the five empty messages.
  for (const ProtoWriter* t : tables) dictionarySize += t->size();

  ProtoWriter out;
  out.Reserve(fieldSize(resourceProfilesSize) + fieldSize(dictionarySize));
  out.Tag(request_field::kResourceProfiles, kLengthDelimited);
  out.Varint(resourceProfilesSize);
  // Raw copies parts that are already framed. The bytes after each length must add up to it, so a
  // field added below must also be counted in the sizes above.
  out.Raw(resource.data(), resource.size());
  out.Tag(resource_profiles_field::kScopeProfiles, kLengthDelimited);
  out.Varint(scopeSize);
  out.Raw(scopeHead.data(), scopeHead.size());
  for (const ProtoWriter& p : profiles) out.Message(scope_profiles_field::kProfiles, p);
  out.Tag(request_field::kDictionary, kLengthDelimited);
  out.Varint(dictionarySize);
  // The mapping table is this one empty message. In the other tables the empty entry must come
  // first, because an entry's index is its place among the repeated fields.
  out.Bytes(dictionary_field::kMapping, nullptr, 0);
  out.Bytes(dictionary_field::kLocation, nullptr, 0);
  out.Raw(locations_.data(), locations_.size());
  out.Bytes(dictionary_field::kFunction, nullptr, 0);
  out.Raw(functions_.data(), functions_.size());
  out.Raw(links.data(), links.size());
  out.Raw(strings.data(), strings.size());
  out.Bytes(dictionary_field::kAttribute, nullptr, 0);
  out.Raw(attributes_.data(), attributes_.size());
  out.Bytes(dictionary_field::kStack, nullptr, 0);
  out.Raw(stacks_.data(), stacks_.size());
  // A failed part may not match the lengths already written, so the result is empty rather than a
  // damaged request.
  bool failed = out.failed() || functions_.failed() || locations_.failed() || stacks_.failed() ||
                attributes_.failed() || scratch_.failed() || links.failed() || strings.failed() ||
                resource.failed() || scopeHead.failed();
  for (const ProtoWriter& p : profiles) failed = failed || p.failed();
  if (failed) {
    return {};
  }
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

}  // namespace spanprof::otlp
