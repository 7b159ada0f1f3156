// The compressions of the async pprof forms: each runs on the libuv thread
// pool and calls back on the loop of the thread that asked for it. A
// thread's jobs in flight belong to its state, so that its teardown can
// wait for them instead of freeing what the pool still writes to.
#ifndef SPANPROF_PPROF_GZIP_JOBS_H_
#define SPANPROF_PPROF_GZIP_JOBS_H_

#include <nan.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace spanprof {
struct ThreadState;
}

namespace spanprof::pprof {

struct GzipJob;

struct GzipJobs {
  GzipJob* head = nullptr;  // jobs queued or running
  int32_t count = 0;
  // Set by CloseGzipJobs: finished jobs then call no script and report to
  // `closed` instead.
  bool closing = false;
  void (*closed)(void* data) = nullptr;
  void* closedData = nullptr;
};

// gzip(bytes, level, callback): compresses a copy of the buffer's bytes on
// the thread pool and calls callback(null, buffer), or callback(error) when
// zlib fails, on the calling thread's loop.
NAN_METHOD(Gzip);

// What a job does on the pool before compressing when it is not handed
// bytes: it writes them. It runs on a pool thread and so touches nothing
// but what it owns.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool Write(std::vector<uint8_t>* out) = 0;
};

// Queues `source` on the thread pool, its bytes then compressed at `level`
// (1 to 9; 0 leaves them as written), and calls callback(null, buffer), or
// callback(error), on the calling thread's loop. False, with nothing queued,
// when the job could not be made or queued.
bool QueueByteJob(ThreadState* state, v8::Isolate* isolate, v8::Local<v8::Function> callback,
                  std::unique_ptr<ByteSource> source, int level);

// Teardown: jobs still queued are cancelled; every job in flight, cancelled
// or running, calls `closed(data)` once when it is done, and is then freed.
// Returns how many such calls will come.
int32_t CloseGzipJobs(GzipJobs* jobs, void (*closed)(void* data), void* data);

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_GZIP_JOBS_H_
