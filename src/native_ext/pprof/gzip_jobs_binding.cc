#include "native_ext/pprof/gzip_jobs.h"

#include <node.h>
#include <node_buffer.h>
#include <uv.h>

#include <cstring>
#include <new>
#include <vector>

#include "native_ext/pprof/gzip.h"
#include "native_ext/state/thread_state.h"

namespace spanprof::pprof {

struct GzipJob {
  uv_work_t work{};
  GzipJobs* owner = nullptr;
  v8::Isolate* isolate = nullptr;
  v8::Global<v8::Context> context;
  v8::Global<v8::Function> callback;
  v8::Global<v8::Object> resource;  // what async hooks see as the job
  node::async_context asyncContext{};
  std::unique_ptr<ByteSource> source;  // writes `input` on the pool when set
  bool encodes = false;                // made with a source
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  int level = 1;
  bool ok = false;
  GzipJob* prev = nullptr;
  GzipJob* next = nullptr;
};

namespace {

constexpr int kDefaultLevel = 1;

void Link(GzipJobs* jobs, GzipJob* job) {
  job->owner = jobs;
  job->next = jobs->head;
  if (jobs->head != nullptr) jobs->head->prev = job;
  jobs->head = job;
  ++jobs->count;
}

void Unlink(GzipJob* job) {
  GzipJobs* jobs = job->owner;
  if (job->prev != nullptr) job->prev->next = job->next;
  else jobs->head = job->next;
  if (job->next != nullptr) job->next->prev = job->prev;
  --jobs->count;
}

// On a pool thread: touches nothing but the job's own bytes.
void Compress(uv_work_t* work) {
  GzipJob* job = static_cast<GzipJob*>(work->data);
  if (job->source != nullptr) {
    job->ok = job->source->Write(&job->input);
    job->source.reset();
    if (!job->ok) return;
  }
  if (job->level == 0) {
    job->output = std::move(job->input);
    job->ok = true;
    return;
  }
  job->ok = GzipBytes(job->input.data(), job->input.size(), job->level, &job->output);
  job->input = std::vector<uint8_t>();
}

void Finish(uv_work_t* work, int /*status*/) {
  GzipJob* job = static_cast<GzipJob*>(work->data);
  GzipJobs* jobs = job->owner;
  Unlink(job);
  if (jobs->closing) {
    // The thread is being torn down: no script runs any more.
    void (*closed)(void*) = jobs->closed;
    void* data = jobs->closedData;
    delete job;
    closed(data);
    return;
  }
  v8::Isolate* isolate = job->isolate;
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = job->context.Get(isolate);
  v8::Context::Scope contextScope(context);
  v8::Local<v8::Value> argv[2] = {v8::Null(isolate), v8::Undefined(isolate)};
  v8::Local<v8::Object> buffer;
  if (job->ok && node::Buffer::Copy(isolate, reinterpret_cast<const char*>(job->output.data()),
                                    job->output.size())
                     .ToLocal(&buffer)) {
    argv[1] = buffer;
  } else {
    argv[0] = v8::Exception::Error(
        Nan::New(job->encodes ? "spanprof: encoding failed" : "spanprof: gzip compression failed")
            .ToLocalChecked());
  }
  job->output = std::vector<uint8_t>();
  // Runs the callback as the host runs its own: with the job's async
  // context, and the tick and microtask queues drained afterwards.
  (void)node::MakeCallback(isolate, job->resource.Get(isolate), job->callback.Get(isolate), 2,
                           argv, job->asyncContext);
  node::EmitAsyncDestroy(isolate, job->asyncContext);
  delete job;
}


// Queues a job whose input or source is set; false, with the job freed,
// when the pool does not take it.
bool Queue(ThreadState* state, v8::Isolate* isolate, v8::Local<v8::Function> callback,
           GzipJob* job, int level) {
  job->level = level;
  job->isolate = isolate;
  job->context.Reset(isolate, isolate->GetCurrentContext());
  job->callback.Reset(isolate, callback);
  v8::Local<v8::Object> resource = v8::Object::New(isolate);
  job->resource.Reset(isolate, resource);
  job->asyncContext = node::EmitAsyncInit(isolate, resource, "spanprof:gzip");
  job->work.data = job;
  if (uv_queue_work(state->loop, &job->work, Compress, Finish) != 0) {
    node::EmitAsyncDestroy(isolate, job->asyncContext);
    delete job;
    return false;
  }
  Link(&state->gzipJobs, job);
  return true;
}

}  // namespace

NAN_METHOD(Gzip) {
  v8::Isolate* isolate = info.GetIsolate();
  if (!node::Buffer::HasInstance(info[0]) || !info[2]->IsFunction()) {
    Nan::ThrowTypeError("gzip: a buffer and a callback are required");
    return;
  }
  int level = kDefaultLevel;
  if (info[1]->IsInt32()) {
    const int32_t asked = info[1].As<v8::Int32>()->Value();
    if (asked >= 1 && asked <= 9) level = asked;
  }
  GzipJob* job = new (std::nothrow) GzipJob();
  if (job == nullptr) {
    Nan::ThrowError("gzip: unable to allocate the compression");
    return;
  }
  const char* bytes = node::Buffer::Data(info[0]);
  const size_t length = node::Buffer::Length(info[0]);
  job->input.assign(reinterpret_cast<const uint8_t*>(bytes),
                    reinterpret_cast<const uint8_t*>(bytes) + length);
  if (!Queue(StateOf(info), isolate, info[2].As<v8::Function>(), job, level)) {
    Nan::ThrowError("gzip: unable to queue the compression");
  }
}

bool QueueByteJob(ThreadState* state, v8::Isolate* isolate, v8::Local<v8::Function> callback,
                  std::unique_ptr<ByteSource> source, int level) {
  GzipJob* job = new (std::nothrow) GzipJob();
  if (job == nullptr) return false;
  job->source = std::move(source);
  job->encodes = true;
  return Queue(state, isolate, callback, job, level >= 1 && level <= 9 ? level : 0);
}

// Cancelled jobs reach `Finish` on a later turn of the loop, not inside `uv_cancel`, so the list
// and count hold still during the walk. The loop must then run until that many calls have come.
int32_t CloseGzipJobs(GzipJobs* jobs, void (*closed)(void* data), void* data) {
  jobs->closing = true;
  jobs->closed = closed;
  jobs->closedData = data;
  // A job the pool has begun cannot be cancelled; it finishes, and its
  // bytes are thrown away.
  for (GzipJob* job = jobs->head; job != nullptr; job = job->next) {
    uv_cancel(reinterpret_cast<uv_req_t*>(&job->work));
  }
  return jobs->count;
}

}  // namespace spanprof::pprof
