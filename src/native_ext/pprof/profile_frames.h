// The frames of an encoded pprof Profile, and the same profile with some of
// its frames replaced, as source mapping needs: a frame is a location's line
// with its function's file and name, and a replacement rewrites only the
// locations, functions and strings it concerns. Samples, labels, the header
// and every string index already written stay byte for byte as they were.
#ifndef SPANPROF_PPROF_PROFILE_FRAMES_H_
#define SPANPROF_PPROF_PROFILE_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace spanprof::pprof {

// Views into the profile's bytes, valid while they are.
struct ProfileFrame {
  std::string_view file;
  std::string_view function;
  int64_t line = 0;
  int64_t column = 0;
  // String-table indices of the file and the function name, equal for
  // equal strings of this add-on's profiles (their table has no repeats).
  uint64_t fileIndex = 0;
  uint64_t functionIndex = 0;
};

// One frame per location, in the order of the location table: the
// location's first line and the file and name of that line's function.
// False when the bytes are not a well-formed Profile, or a line names a
// function or a string that the profile lacks.
bool ReadProfileFrames(const uint8_t* data, size_t size, std::vector<ProfileFrame>* frames);

struct FrameReplacement {
  size_t frame;  // index into the list ReadProfileFrames gives
  std::string_view file;
  std::string_view function;
  int64_t line;
  int64_t column;
};

// The profile with each named frame replaced: its location gets one line
// with the new line and column, and its function the new name, file and
// start line; the name it had is kept as the function's system name (or
// stays there when it has one). A new name or file equal to the one it
// replaces keeps its index; other new strings are appended after the
// table's last entry, each once, so no index changes. Empty when the bytes are not a
// well-formed Profile, a frame index is out of range or names a location
// without a line, or a replaced function is shared with another location.
std::vector<uint8_t> ReplaceProfileFrames(const uint8_t* data, size_t size,
                                          const FrameReplacement* replacements, size_t count);

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_PROFILE_FRAMES_H_
