// The names a pprof writer takes from the engine, kept as UTF-8 in one
// growing buffer. A protobuf string must be valid UTF-8, and the engine's
// names are UTF-16 that may hold lone surrogates: here each sequence that
// UTF-8 cannot carry becomes U+FFFD, as it does in the script strings the
// object exports hold, so both exports name a frame alike.
#ifndef SPANPROF_PPROF_NAME_TEXT_H_
#define SPANPROF_PPROF_NAME_TEXT_H_

#include <v8.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace spanprof::pprof {

class NameText {
 public:
  // Where a name sits in the buffer; views are made once it has stopped
  // growing.
  struct Span {
    size_t offset = 0;
    size_t length = 0;
  };

  explicit NameText(v8::Isolate* isolate) : isolate_(isolate) {}

  // A script string as UTF-8.
  Span Append(v8::Local<v8::String> text);

  // Bytes the engine's CPU profiler keeps for a name, which encode each
  // UTF-16 unit on its own (a lone surrogate as ED A0..BF ..), read into a
  // script string as the object export reads them and written out again.
  Span AppendEngineBytes(std::string_view bytes);

  // Text that is valid UTF-8 already.
  Span AppendBytes(std::string_view bytes);

  // Valid until the next append.
  std::string_view View(const Span& span) const { return {text_.data() + span.offset, span.length}; }

 private:
  v8::Isolate* isolate_;
  std::string text_;
};

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_NAME_TEXT_H_
