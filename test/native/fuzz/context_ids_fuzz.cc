// Drives context ids with random adds, retains, releases, drops and trims
// over a handful of hashes (so equal hashes and wrapped probe runs are the
// rule), and checks them against a plain model after every step: every
// held or idle object is found under its own id and no other, an id is
// given up only when nothing holds it, and at most one unheld id is kept.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>

#include "fuzz_check.h"
#include "native_ext/util/context_ids.h"

namespace {

struct Known {
  uint32_t hash;
  uint32_t id;
  uint32_t refs;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  spanprof::ContextIds ids;
  std::map<int, Known> known;  // object -> what the model expects
  std::map<uint32_t, int> objectOf;
  int nextObject = 0;
  const auto same = [&](int object) { return [&, object](uint32_t id) { return objectOf.at(id) == object; }; };

  while (in.remaining_bytes() > 0) {
    const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 9);
    if (op < 3 || known.empty()) {
      const uint32_t hash = in.ConsumeIntegralInRange<uint32_t>(0, 12) * 0x9e3779b1u >> (op == 0 ? 28 : 0);
      const uint32_t id = ids.Add(hash);
      CHECK(id != spanprof::kNoContextId);
      const int object = nextObject++;
      objectOf[id] = object;
      known[object] = {hash, id, 0};
      if (in.ConsumeBool()) {
        ids.Retain(id);
        known[object].refs = 1;
      } else {
        CHECK(ids.DropIfUnretained(id));
        known.erase(object);
      }
    } else {
      auto it = known.begin();
      std::advance(it, in.ConsumeIntegralInRange<size_t>(0, known.size() - 1));
      Known& k = it->second;
      if (op < 6) {
        ids.Retain(k.id);
        ++k.refs;
      } else if (op < 9) {
        const uint32_t givenUp = ids.Release(k.id);
        if (k.refs > 0) --k.refs;
        if (givenUp != spanprof::kNoContextId) {
          const int object = objectOf.at(givenUp);
          CHECK(known.count(object) == 1 && known[object].refs == 0);
          known.erase(object);
        }
      } else if (ids.TrimIfUnheld()) {
        for (const auto& [object, entry] : known) CHECK(entry.refs == 0);
        known.clear();
      }
    }
    size_t unheld = 0;
    for (const auto& [object, entry] : known) {
      CHECK(ids.Find(entry.hash, same(object)) == entry.id);
      CHECK(ids.RetainCount(entry.id) == entry.refs);
      unheld += entry.refs == 0 ? 1 : 0;
    }
    CHECK(unheld <= 1);
    CHECK(ids.LiveCount() == known.size());
    CHECK(ids.Find(0x12345u, same(-1)) == spanprof::kNoContextId);
  }
  return 0;
}
