// Differences between the V8 versions the add-on builds against, each behind
// a feature test on the engine's own declarations.
#ifndef SPANPROF_COMPAT_H_
#define SPANPROF_COMPAT_H_

#include <v8.h>
#include <v8-version.h>

#include <cstddef>
#include <cstdint>

#include "native_ext/spans/frame_reads/frame_read.h"

// Fast calls: the engine calls a plain C function straight from optimized
// code in place of a function's regular callback, when the arguments have
// the types the C function declares (otherwise the regular callback runs).
// Their declarations are in a header that the host does not install with
// the rest of the engine's. Where it is present, it is used; otherwise the
// few types involved are declared here with the layout that each engine
// version listed below has (read off its exported constructors), and any
// other version gets the regular callback only.
#if __has_include(<v8-fast-api-calls.h>)
#include <v8-fast-api-calls.h>
#define SPANPROF_FAST_CALLS_FROM_HEADER 1
#elif (V8_MAJOR_VERSION == 11 && V8_MINOR_VERSION == 3)
#define SPANPROF_FAST_CALL_TYPE_BYTES 3  // type, sequence type, flags
#define SPANPROF_FAST_CALL_INT64_REPRESENTATION 0
#elif (V8_MAJOR_VERSION == 12 && V8_MINOR_VERSION == 4) || \
    (V8_MAJOR_VERSION == 13 && V8_MINOR_VERSION == 6)
#define SPANPROF_FAST_CALL_TYPE_BYTES 3
#define SPANPROF_FAST_CALL_INT64_REPRESENTATION 1
#elif (V8_MAJOR_VERSION == 14 && V8_MINOR_VERSION == 6)
#define SPANPROF_FAST_CALL_TYPE_BYTES 2  // type, flags
#define SPANPROF_FAST_CALL_INT64_REPRESENTATION 1
#endif

#if defined(SPANPROF_FAST_CALL_TYPE_BYTES)
namespace v8 {

// One argument or result type: the type code, then zeros (a scalar of no
// flags).
class CTypeInfo {
 public:
  explicit constexpr CTypeInfo(uint8_t type) : bytes_{type} {}

 private:
  uint8_t bytes_[SPANPROF_FAST_CALL_TYPE_BYTES];
};

class V8_EXPORT CFunctionInfo {
 public:
  enum class Int64Representation : uint8_t { kNumber = 0, kBigInt = 1 };
#if SPANPROF_FAST_CALL_INT64_REPRESENTATION
  CFunctionInfo(const CTypeInfo& return_info, unsigned int arg_count, const CTypeInfo* arg_info,
                Int64Representation repr);
#else
  CFunctionInfo(const CTypeInfo& return_info, unsigned int arg_count, const CTypeInfo* arg_info);
#endif

 private:
  // The result type, the integer representation, the argument count and
  // the argument types: 16 bytes on every version above.
  alignas(8) unsigned char storage_[16];
};

class V8_EXPORT CFunction {
 public:
  CFunction(const void* address, const CFunctionInfo* type_info);

 private:
  const void* address_;
  const CFunctionInfo* type_info_;
};

}  // namespace v8
#endif

namespace spanprof::compat {

// Encodes a string as UTF-8 into `buffer`, whole characters only and without
// a terminator, giving the bytes `v8::String::Utf8Value` gives; returns the
// number written. Engines with only the V2 call replace lone surrogates with
// U+FFFD in Utf8Value, older ones encode them as they are; both take three
// bytes, so only the bytes differ, not the length.
template <typename S = v8::String>
size_t WriteUtf8(v8::Isolate* isolate, v8::Local<S> string, char* buffer, size_t capacity) {
  if constexpr (requires { string->WriteUtf8V2(isolate, buffer, capacity, S::WriteFlags::kReplaceInvalidUtf8); }) {
    return string->WriteUtf8V2(isolate, buffer, capacity, S::WriteFlags::kReplaceInvalidUtf8);
  } else {
    return static_cast<size_t>(string->WriteUtf8(isolate, buffer, static_cast<int>(capacity),
                                                 nullptr, S::NO_NULL_TERMINATION));
  }
}

// Copies the first `length` characters of a string whose characters all fit
// one byte (IsOneByte), one byte each, without a terminator.
template <typename S = v8::String>
void WriteOneByte(v8::Isolate* isolate, v8::Local<S> string, uint8_t* buffer, uint32_t length) {
  if constexpr (requires { string->WriteOneByteV2(isolate, 0, length, buffer); }) {
    string->WriteOneByteV2(isolate, 0, length, buffer);
  } else {
    string->WriteOneByte(isolate, buffer, 0, static_cast<int>(length), S::NO_NULL_TERMINATION);
  }
}

// The continuation-preserved embedder data: the value the engine carries
// across promise reactions and the host sets around its callbacks (the async
// context frame, on hosts that keep one). Empty where the engine does not
// keep it per isolate.
template <typename I = v8::Isolate>
v8::Local<v8::Value> ContinuationData(I* isolate) {
  if constexpr (requires { isolate->GetContinuationPreservedEmbedderDataV2(); }) {
    v8::Local<v8::Data> data = isolate->GetContinuationPreservedEmbedderDataV2();
    if (data.IsEmpty() || !data->IsValue()) return {};
    return data.template As<v8::Value>();
  } else if constexpr (requires { isolate->GetContinuationPreservedEmbedderData(); }) {
    return isolate->GetContinuationPreservedEmbedderData();
  } else {
    return {};
  }
}

// The engine objects the async context frame reader walks in a signal
// handler (spans/frame_reads/frame_read.h), laid out as each engine version
// listed here builds them: 64-bit words without pointer compression (the
// host's official builds), the frame word in the isolate at the offset the
// engine's header gives, a Map's hash table in the first field after the
// object header, an ordered hash table as a fixed array of its live count,
// deleted count and bucket count, then the buckets, then entries of key,
// value and chain; an object's in-object fields right after the header.
// Any other version, or a build with compressed pointers, reads no frame
// (kFrameReads false) and its spans are followed by switches. The reader
// checks the layout against live objects before it is used.
#if (V8_HOST_ARCH_X64 || V8_HOST_ARCH_ARM64) && !defined(V8_COMPRESS_POINTERS) && \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(_WIN32) && \
    ((V8_MAJOR_VERSION == 12 && V8_MINOR_VERSION == 4) ||                              \
     (V8_MAJOR_VERSION == 13 && V8_MINOR_VERSION == 6) ||                              \
     (V8_MAJOR_VERSION == 14 && V8_MINOR_VERSION == 6))
inline constexpr bool kFrameReads = true;
inline constexpr int kFrameWordOfIsolate =
    v8::internal::Internals::kContinuationPreservedEmbedderDataOffset;
inline constexpr frame_reads::FrameLayout kFrameLayout{
    v8::internal::Internals::kHeapObjectMapOffset,
    v8::internal::Internals::kMapInstanceTypeOffset,
    v8::internal::Internals::kJSObjectHeaderSize,    // the table follows the object header
    v8::internal::kApiTaggedSize,                    // a fixed array: map, length, elements
    v8::internal::Internals::kFixedArrayHeaderSize,
    0,                                               // counts first, then buckets
    3,                                               // key, value, chain
    v8::internal::Internals::kJSObjectHeaderSize,
};
static_assert(sizeof(void*) == 8 && v8::internal::kApiTaggedSize == 8);
#else
inline constexpr bool kFrameReads = false;
inline constexpr int kFrameWordOfIsolate = 0;
inline constexpr frame_reads::FrameLayout kFrameLayout{};
#endif

// The tagged address a handle or a global refers to: both hold a pointer
// to the engine's slot of the object (the slot's content changes when a
// collection moves the object; the slot does not).
template <typename H>
const volatile uintptr_t* SlotOf(const H& handle) {
  static_assert(sizeof(H) == sizeof(void*));
  return *reinterpret_cast<const volatile uintptr_t* const*>(&handle);
}

// An External holding `value`, and the value an External holds. Newer
// engines take a type tag; the add-on uses the default one, 0
// (kExternalPointerTypeTagDefault, which older engines do not declare).
constexpr uint16_t kDefaultExternalTag = 0;

template <typename E = v8::External>
v8::Local<E> NewExternal(v8::Isolate* isolate, void* value) {
  if constexpr (requires { E::New(isolate, value, kDefaultExternalTag); }) {
    return E::New(isolate, value, kDefaultExternalTag);
  } else {
    return E::New(isolate, value);
  }
}

template <typename E = v8::External>
void* ExternalValue(const E* external) {
  if constexpr (requires { external->Value(kDefaultExternalTag); }) {
    return external->Value(kDefaultExternalTag);
  } else {
    return external->Value();
  }
}

// The receiver of a fast call, whatever the function is called on.
using FastReceiver = v8::Local<v8::Value>;

// A string argument of a fast call: the engine passes the characters of a
// sequential one-byte string (a flat string whose characters all fit one
// byte, Latin-1) as they lie in the string, and sends every other value
// (cons, sliced, two-byte and external strings, non-strings) to the regular
// callback. Engines before 14.6 test only the low bits of the value's
// instance type, so a few kinds of objects pass as well (typed array
// constructors on 11.3 and 13.6, a Date or RegExp.prototype on 12.4, an
// array iterator on 13.6), their fields passed as characters. A fast
// function that takes strings tests each with IsFastStringArgument and, when
// one is not a string, hands the call to the regular callback with
// UseRegularCallback, before it does anything else. That needs the call
// options' fallback flag, which 11.3 and 12.4 have; 13.6 has none, so there
// functions that take strings keep the regular callback (kFastStrings).
// 14.6 passes strings only.
#if defined(SPANPROF_FAST_CALLS_FROM_HEADER)
using FastString = v8::FastOneByteString;
using FastCallOptions = v8::FastApiCallbackOptions;
#else
struct FastString {
  const char* data;
  uint32_t length;
};
#endif

#if (V8_MAJOR_VERSION == 11 && V8_MINOR_VERSION == 3) || \
    (V8_MAJOR_VERSION == 12 && V8_MINOR_VERSION == 4)
#define SPANPROF_FAST_STRINGS_TESTED 1
#if !defined(SPANPROF_FAST_CALLS_FROM_HEADER)
// The engine's call options begin with the flag that makes it call the
// regular callback once the fast function returns; nothing else of them is
// read here.
struct FastCallOptions {
  bool fallback;
};
#endif
inline constexpr bool kFastStrings = true;
#elif (V8_MAJOR_VERSION == 14 && V8_MINOR_VERSION == 6)
#define SPANPROF_FAST_STRINGS_TESTED 0
#if !defined(SPANPROF_FAST_CALLS_FROM_HEADER)
struct FastCallOptions;  // the engine's; not read here
#endif
inline constexpr bool kFastStrings = true;
#else
#define SPANPROF_FAST_STRINGS_TESTED 0
#if !defined(SPANPROF_FAST_CALLS_FROM_HEADER)
struct FastCallOptions;
#endif
inline constexpr bool kFastStrings = false;
#endif

// False for an object the engine passed as a string: the characters of a
// sequential string follow its header (map, hash, length), which is as long
// as an external string's header before its resource, so the object they
// were taken from starts that far before them.
inline bool IsFastStringArgument(const FastString& string) {
#if SPANPROF_FAST_STRINGS_TESTED
  using I = v8::internal::Internals;
  const auto object = reinterpret_cast<v8::internal::Address>(string.data) -
                      I::kStringResourceOffset + v8::internal::kHeapObjectTag;
  return I::GetInstanceType(object) < I::kFirstNonstringType;
#else
  (void)string;
  return true;
#endif
}

// Makes the engine call the regular callback with the same arguments once
// the fast function returns. Reached only where IsFastStringArgument can be
// false.
inline void UseRegularCallback(FastCallOptions& options) {
#if SPANPROF_FAST_STRINGS_TESTED
  options.fallback = true;
#else
  (void)options;
#endif
}

#if defined(SPANPROF_FAST_CALLS_FROM_HEADER) || defined(SPANPROF_FAST_CALL_TYPE_BYTES)
inline constexpr bool kFastCalls = true;
#else
inline constexpr bool kFastCalls = false;
#endif

#if defined(SPANPROF_FAST_CALL_TYPE_BYTES)
// The engine's type codes of the C types fast functions here take.
template <typename T>
struct FastType;
template <>
struct FastType<void> {
  static constexpr uint8_t kCode = 0;
};
template <>
struct FastType<bool> {
  static constexpr uint8_t kCode = 1;
};
template <>
struct FastType<int32_t> {
  static constexpr uint8_t kCode = 3;
};
template <>
struct FastType<uint32_t> {
  static constexpr uint8_t kCode = 4;
};
template <>
struct FastType<double> {
  static constexpr uint8_t kCode = 8;
};
template <>
struct FastType<v8::Local<v8::Value>> {
  static constexpr uint8_t kCode = 10;
};
template <>
struct FastType<const FastString&> {
  static constexpr uint8_t kCode = 11;
};
// Not one of the argument types: the code the engine reserves for the call
// options, always last.
template <>
struct FastType<FastCallOptions&> {
  static constexpr uint8_t kCode = 255;
};

template <auto Fast>
struct FastFunction;
template <typename R, typename... A, R (*Fast)(A...)>
struct FastFunction<Fast> {
  // Built once and kept: the engine refers to them for as long as it runs.
  static const v8::CFunction* Get() {
    static const v8::CTypeInfo result(FastType<R>::kCode);
    static const v8::CTypeInfo args[] = {v8::CTypeInfo(FastType<A>::kCode)...};
#if SPANPROF_FAST_CALL_INT64_REPRESENTATION
    static const v8::CFunctionInfo info(result, sizeof...(A), args,
                                        v8::CFunctionInfo::Int64Representation::kNumber);
#else
    static const v8::CFunctionInfo info(result, sizeof...(A), args);
#endif
    static const v8::CFunction function(reinterpret_cast<const void*>(Fast), &info);
    return &function;
  }
};
#endif

// A function template whose calls go to `slow`, and straight to `Fast`
// from optimized code where the engine supports fast calls.
template <auto Fast>
v8::Local<v8::FunctionTemplate> FastFunctionTemplate(v8::Isolate* isolate,
                                                     v8::FunctionCallback slow,
                                                     v8::Local<v8::Value> data) {
#if defined(SPANPROF_FAST_CALLS_FROM_HEADER)
  static const v8::CFunction function = v8::CFunction::Make(Fast);
  const v8::CFunction* fast = &function;
#elif defined(SPANPROF_FAST_CALL_TYPE_BYTES)
  const v8::CFunction* fast = FastFunction<Fast>::Get();
#else
  const v8::CFunction* fast = nullptr;
#endif
  return v8::FunctionTemplate::New(isolate, slow, data, v8::Local<v8::Signature>(),
                                   0, v8::ConstructorBehavior::kThrow,
                                   v8::SideEffectType::kHasSideEffect, fast);
}

// FastFunctionTemplate for a fast function that takes strings, where the
// engine passes them soundly (kFastStrings); the regular callback only
// elsewhere.
template <auto Fast>
v8::Local<v8::FunctionTemplate> FastStringFunctionTemplate(v8::Isolate* isolate,
                                                           v8::FunctionCallback slow,
                                                           v8::Local<v8::Value> data) {
  if constexpr (kFastStrings) {
    return FastFunctionTemplate<Fast>(isolate, slow, data);
  } else {
    return v8::FunctionTemplate::New(isolate, slow, data);
  }
}

}  // namespace spanprof::compat

#endif  // SPANPROF_COMPAT_H_
