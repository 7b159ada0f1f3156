#include "native_ext/pprof/profile_frames.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>

#include "native_ext/pprof/profile_fields.h"
#include "native_ext/pprof/proto_reader.h"
#include "native_ext/pprof/proto_writer.h"

namespace spanprof::pprof {
namespace {

struct LocationEntry {
  size_t begin = 0, end = 0;  // the top-level field
  uint64_t id = 0;
  bool hasLine = false;
  uint64_t functionId = 0;
  int64_t line = 0;
  int64_t column = 0;
};

struct FunctionEntry {
  size_t begin = 0, end = 0;
  uint64_t id = 0;
  uint64_t name = 0;
  uint64_t systemName = 0;
  uint64_t filename = 0;
  size_t users = 0;  // locations whose line names it
};

// The parts of a profile that frames are made of.
struct ProfileParts {
  std::vector<LocationEntry> locations;
  std::vector<FunctionEntry> functions;
  std::unordered_map<uint64_t, size_t> functionById;
  std::vector<std::string_view> strings;
  size_t stringsEnd = 0;  // just past the last string-table field
};

bool ReadLine(const uint8_t* data, size_t size, LocationEntry* location) {
  ProtoReader reader(data, size);
  ProtoField f;
  while (reader.Next(&f)) {
    if (f.wireType != kVarint) continue;
    if (f.number == line_field::kFunctionId) location->functionId = f.varint;
    if (f.number == line_field::kLine) location->line = static_cast<int64_t>(f.varint);
    if (f.number == line_field::kColumn) location->column = static_cast<int64_t>(f.varint);
  }
  return !reader.failed();
}

bool ReadLocation(const ProtoField& field, LocationEntry* location) {
  location->begin = field.begin;
  location->end = field.end;
  ProtoReader reader(field.data, field.size);
  ProtoField f;
  while (reader.Next(&f)) {
    if (f.number == location_field::kId && f.wireType == kVarint) location->id = f.varint;
    // Only the first line counts: the innermost of the frames inlined there.
    if (f.number == location_field::kLine && f.wireType == kLengthDelimited && !location->hasLine) {
      location->hasLine = true;
      if (!ReadLine(f.data, f.size, location)) return false;
    }
  }
  return !reader.failed();
}

bool ReadFunction(const ProtoField& field, FunctionEntry* function) {
  function->begin = field.begin;
  function->end = field.end;
  ProtoReader reader(field.data, field.size);
  ProtoField f;
  while (reader.Next(&f)) {
    if (f.wireType != kVarint) continue;
    if (f.number == function_field::kId) function->id = f.varint;
    if (f.number == function_field::kName) function->name = f.varint;
    if (f.number == function_field::kSystemName) function->systemName = f.varint;
    if (f.number == function_field::kFilename) function->filename = f.varint;
  }
  return !reader.failed();
}

bool ReadParts(const uint8_t* data, size_t size, ProfileParts* parts) {
  ProtoReader reader(data, size);
  ProtoField f;
  while (reader.Next(&f)) {
    if (f.wireType != kLengthDelimited) continue;
    if (f.number == profile_field::kLocation) {
      parts->locations.emplace_back();
      if (!ReadLocation(f, &parts->locations.back())) return false;
    } else if (f.number == profile_field::kFunction) {
      parts->functions.emplace_back();
      if (!ReadFunction(f, &parts->functions.back())) return false;
    } else if (f.number == profile_field::kStringTable) {
      parts->strings.emplace_back(reinterpret_cast<const char*>(f.data), f.size);
      parts->stringsEnd = f.end;
    }
  }
  if (reader.failed()) return false;
  for (size_t i = 0; i < parts->functions.size(); ++i) {
    // A repeated id would make the profile ambiguous.
    if (!parts->functionById.emplace(parts->functions[i].id, i).second) return false;
  }
  for (const LocationEntry& l : parts->locations) {
    if (!l.hasLine) continue;
    auto found = parts->functionById.find(l.functionId);
    if (found == parts->functionById.end()) return false;
    FunctionEntry& fn = parts->functions[found->second];
    if (fn.name >= parts->strings.size() || fn.filename >= parts->strings.size() ||
        fn.systemName >= parts->strings.size()) {
      return false;
    }
    ++fn.users;
  }
  return true;
}

// The strings that replacements add to the table, each once. A new name
// or file that equals the replaced one (tsc keeps names) keeps its index;
// a string that only some other entry has is added again, which costs a few
// bytes where indexing every entry of the table (span ids, mostly) would
// cost more time than the mapping itself.
class NewStrings {
 public:
  explicit NewStrings(uint64_t tableSize) : next_(tableSize) {}

  uint64_t Of(std::string_view text, uint64_t current, std::string_view currentText) {
    if (text == currentText) return current;
    auto found = index_.find(text);
    if (found != index_.end()) return found->second;
    added_.emplace_back(text);
    index_.emplace(added_.back(), next_);
    return next_++;
  }

  const std::deque<std::string>& added() const { return added_; }

 private:
  std::unordered_map<std::string_view, uint64_t> index_;
  std::deque<std::string> added_;  // entries keep their addresses, so the views stay valid
  uint64_t next_;
};

// The most a rewritten location or function field takes: tag, length and
// at most six varint fields of a tag and ten bytes each, one nested.
constexpr size_t kMaxVarintBytes = 10;
constexpr size_t kMaxFrameFieldBytes = 2 * (1 + kMaxVarintBytes) + 6 * (1 + kMaxVarintBytes);

struct NewFrame {
  uint64_t file;
  uint64_t function;
  int64_t line;
  int64_t column;
};

void WriteLocation(const LocationEntry& l, const NewFrame& frame, ProtoWriter* out,
                   ProtoWriter* message, ProtoWriter* line) {
  line->Clear();
  line->Int64(line_field::kFunctionId, static_cast<int64_t>(l.functionId));
  line->Int64(line_field::kLine, frame.line);
  line->Int64(line_field::kColumn, frame.column);
  message->Clear();
  message->Int64(location_field::kId, static_cast<int64_t>(l.id));
  message->Message(location_field::kLine, *line);
  out->Message(profile_field::kLocation, *message);
}

void WriteFunction(const FunctionEntry& fn, const NewFrame& frame, ProtoWriter* out,
                   ProtoWriter* message) {
  message->Clear();
  message->Int64(function_field::kId, static_cast<int64_t>(fn.id));
  message->Int64(function_field::kName, static_cast<int64_t>(frame.function));
  const uint64_t systemName = fn.systemName != 0 ? fn.systemName : fn.name;
  message->Int64(function_field::kSystemName, static_cast<int64_t>(systemName));
  message->Int64(function_field::kFilename, static_cast<int64_t>(frame.file));
  message->Int64(function_field::kStartLine, frame.line);
  out->Message(profile_field::kFunction, *message);
}

}  // namespace

bool ReadProfileFrames(const uint8_t* data, size_t size, std::vector<ProfileFrame>* frames) {
  ProfileParts parts;
  if (!ReadParts(data, size, &parts)) return false;
  frames->clear();
  frames->reserve(parts.locations.size());
  for (const LocationEntry& l : parts.locations) {
    ProfileFrame frame;
    if (l.hasLine) {
      const FunctionEntry& fn = parts.functions[parts.functionById.at(l.functionId)];
      frame = {parts.strings[fn.filename], parts.strings[fn.name], l.line, l.column, fn.filename,
               fn.name};
    }
    frames->push_back(frame);
  }
  return true;
}

std::vector<uint8_t> ReplaceProfileFrames(const uint8_t* data, size_t size,
                                          const FrameReplacement* replacements, size_t count) {
  ProfileParts parts;
  if (!ReadParts(data, size, &parts)) return {};

  if (parts.strings.empty()) return {};  // entry 0 is always there

  // The new frame of each replaced location and function, by their order
  // in the profile; kNone where it stays.
  constexpr size_t kNone = SIZE_MAX;
  NewStrings strings(parts.strings.size());
  std::vector<NewFrame> frames;
  frames.reserve(count);
  std::vector<size_t> locationFrame(parts.locations.size(), kNone);
  std::vector<size_t> functionFrame(parts.functions.size(), kNone);
  for (size_t i = 0; i < count; ++i) {
    const FrameReplacement& r = replacements[i];
    if (r.frame >= parts.locations.size()) return {};
    const LocationEntry& l = parts.locations[r.frame];
    if (!l.hasLine) return {};
    const size_t fn = parts.functionById.at(l.functionId);
    const FunctionEntry& entry = parts.functions[fn];
    if (entry.users != 1) return {};
    frames.push_back({strings.Of(r.file, entry.filename, parts.strings[entry.filename]),
                      strings.Of(r.function, entry.name, parts.strings[entry.name]), r.line,
                      r.column});
    locationFrame[r.frame] = frames.size() - 1;
    functionFrame[fn] = frames.size() - 1;
  }

  // The rewritten fields in the order of the bytes; everything between
  // them is copied as it is, in one piece. New strings go right after the
  // last entry of the table (before any field that starts there).
  struct Splice {
    size_t begin, end;
    int order;  // at one offset: strings first
    const LocationEntry* location;
    const FunctionEntry* function;
    const NewFrame* frame;
  };
  std::vector<Splice> splices;
  splices.reserve(2 * frames.size() + 1);
  for (size_t i = 0; i < parts.locations.size(); ++i) {
    if (locationFrame[i] == kNone) continue;
    const LocationEntry& l = parts.locations[i];
    splices.push_back({l.begin, l.end, 1, &l, nullptr, &frames[locationFrame[i]]});
  }
  for (size_t i = 0; i < parts.functions.size(); ++i) {
    if (functionFrame[i] == kNone) continue;
    const FunctionEntry& fn = parts.functions[i];
    splices.push_back({fn.begin, fn.end, 1, nullptr, &fn, &frames[functionFrame[i]]});
  }
  if (!strings.added().empty()) {
    splices.push_back({parts.stringsEnd, parts.stringsEnd, 0, nullptr, nullptr, nullptr});
  }
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.order < b.order;
  });

  // Written straight into the result, sized up front: the profile is
  // copied once, not grown by doubling and copied again.
  size_t extra = 0;
  for (const std::string& s : strings.added()) extra += s.size() + 2 * kMaxVarintBytes;
  std::vector<uint8_t> result;
  result.reserve(size + extra + splices.size() * kMaxFrameFieldBytes);
  const auto append = [&result](const uint8_t* bytes, size_t length) {
    result.insert(result.end(), bytes, bytes + length);
  };
  ProtoWriter field, message, line;
  size_t at = 0;
  for (const Splice& splice : splices) {
    append(data + at, splice.begin - at);
    field.Clear();
    if (splice.location != nullptr) {
      WriteLocation(*splice.location, *splice.frame, &field, &message, &line);
    } else if (splice.function != nullptr) {
      WriteFunction(*splice.function, *splice.frame, &field, &message);
    } else {
      for (const std::string& s : strings.added()) field.String(profile_field::kStringTable, s);
    }
    if (field.failed()) return {};
    append(field.data(), field.size());
    at = splice.end;
  }
  append(data + at, size - at);
  return result;
}

}  // namespace spanprof::pprof
