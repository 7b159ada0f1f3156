// Arbitrary bytes as an encoded profile. Reading its frames must stay in
// bounds and either refuse or succeed; when it succeeds, replacing a frame
// must give a profile whose frames read back with that frame replaced and
// the others as they were, or refuse (a function shared by two locations).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "native_ext/pprof/profile_frames.h"

namespace {

using spanprof::pprof::FrameReplacement;
using spanprof::pprof::ProfileFrame;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string file = in.ConsumeRandomLengthString(16);
  const std::string function = in.ConsumeRandomLengthString(16);
  const int64_t line = in.ConsumeIntegral<int64_t>();
  const int64_t column = in.ConsumeIntegral<int64_t>();
  const size_t pick = in.ConsumeIntegral<uint16_t>();
  const std::vector<uint8_t> profile = in.ConsumeRemainingBytes<uint8_t>();

  std::vector<ProfileFrame> frames;
  if (!spanprof::pprof::ReadProfileFrames(profile.data(), profile.size(), &frames)) return 0;
  if (frames.empty()) return 0;
  const size_t index = pick % frames.size();
  const FrameReplacement r{index, file, function, line, column};
  const std::vector<uint8_t> out = spanprof::pprof::ReplaceProfileFrames(profile.data(), profile.size(), &r, 1);
  if (out.empty()) return 0;
  std::vector<ProfileFrame> after;
  CHECK(spanprof::pprof::ReadProfileFrames(out.data(), out.size(), &after));
  CHECK(after.size() == frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i == index) {
      CHECK(after[i].file == file && after[i].function == function && after[i].line == line &&
            after[i].column == column);
    } else {
      CHECK(after[i].file == frames[i].file && after[i].function == frames[i].function &&
            after[i].line == frames[i].line && after[i].column == frames[i].column);
    }
  }
  return 0;
}
