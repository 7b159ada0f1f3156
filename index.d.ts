/// <reference types="node" />

/**
 * Accumulated statistics of signed 64-bit samples. All values are plain
 * numbers (exact up to 2^53); `average` is `sum / count` truncated toward
 * zero, and every field is 0 while `count` is 0.
 */
export interface Stats {
  min: number;
  max: number;
  average: number;
  sum: number;
  count: number;
}

/** Statistics of one kind of garbage collection. */
export interface GcKindStats {
  /** Bytes freed per collection: used heap before minus after (can be negative). */
  collected: Stats;
  /** Pause of each collection in nanoseconds. */
  duration: Stats;
}

/** Result of `metrics.collect()`; cumulative since `metrics.start()` or the last `metrics.reset()`. */
export interface RuntimeMetrics {
  /** Busy time of each event-loop iteration in nanoseconds (idle wait excluded). */
  eventLoopLag: Stats;
  gc: {
    /** Every collection, of whatever kind. */
    all: GcKindStats;
    scavenge: GcKindStats;
    mark_sweep_compact: GcKindStats;
    incremental_marking: GcKindStats;
    process_weak_callbacks: GcKindStats;
  };
}

export interface Metrics {
  /** Starts event-loop and GC sampling for the rest of the process; later calls do nothing. Never keeps the process alive. */
  start(): void;
  /** Reads the accumulators without clearing them. All zeros before `start()`. */
  collect(): RuntimeMetrics;
  /** Clears every accumulator. */
  reset(): void;
}

/** Options of a named CPU profiler. */
export interface CpuProfilerOptions {
  /** Identifies the profiler: a non-empty string of at most 63 UTF-8 bytes, compared byte for byte. */
  name: string;
  /**
   * Sampling interval in microseconds (converted to a 32-bit integer); also the minimum spacing of exported samples.
   * At 0 or below the engine samples every 1000 µs (the pprof period then says so) and exported samples are not thinned.
   */
  samplingIntervalMicroseconds: number;
  /** Accepted and ignored. */
  recordDebugInfo?: unknown;
  /** When `true`, only spans whose trace id was added with `addTraceIdFilter` are recorded, and only samples they cover are exported. */
  onlyFilteredStacktraces?: boolean;
  /** Samples taken this long (µs) after a run began are kept even if the add-on was still busy starting it. Default 500000. */
  maxSampleCutoffDelayMicroseconds?: number;
  /**
   * When `true`, pprof profiles put every frame on the line it was executing (the engine's
   * caller-line mode) instead of its function's first line; from the next run on. Default `false`.
   */
  lineNumbers?: boolean;
}

/**
 * One frame: [script resource name ("unknown" when empty), function name
 * ("anonymous" when empty), line number, column number].
 */
export type Frame = [scriptName: string, functionName: string, lineNumber: number, columnNumber: number];

export interface CpuSample {
  /** Wall-clock time of the sample in nanoseconds since the Unix epoch, as a decimal string. */
  timestamp: string;
  /** The sampled function first, then its callers; the engine's root is left out. */
  stacktrace: Frame[];
  /** 8 bytes of the innermost span active when the sample was taken; absent when none was. */
  spanId?: Buffer;
  /** 16 bytes of that span's trace id; present exactly when `spanId` is. */
  traceId?: Buffer;
  /**
   * The thread's CPU time, in ns, since the sample before (for the first, since the signal before it):
   * what this sample stands for in a CPU profile. 0 for a sample the engine took without a signal, whose
   * share goes to the next one. Absent where the platform gives no per-thread CPU clock (Windows).
   */
  cpuTimeNanos?: number;
}

/** Result of `profiling.stop()`. */
export interface CpuProfileResult {
  /**
   * In the engine's order, which is nearly but not strictly time order: sort by `timestamp` if you need it.
   * A run keeps at most its first 100,000 samples; the engine drops later ones.
   */
  stacktraces: CpuSample[];
  /** Wall-clock start of the run in nanoseconds since the Unix epoch, as a decimal string (whole microseconds, so it ends in "000"). */
  startTimeNanos: string;
  /**
   * Of `stacktraces`, how many the engine took without a signal, so with `cpuTimeNanos` 0. Present exactly
   * when the samples carry `cpuTimeNanos`.
   */
  samplesWithoutCpuTime?: number;
  /**
   * The CPU time the process used over the run outside the JavaScript threads' runs (the thread pool, the
   * collector's and compiler's helpers, threads with no profiler running), in ns, never negative: what the
   * pprof option `nonJsThreads` writes as a sample. Present with `samplesWithoutCpuTime`.
   */
  nonJsThreadsCpuNanos?: number;
}

/** Result of `profiling.collect()`: the finished run plus what the switch to the next run cost, in nanoseconds. */
export interface CpuCollectResult extends CpuProfileResult {
  /** Starting the next run. */
  profilerStartDuration: number;
  /** Stopping the finished run. */
  profilerStopDuration: number;
  /** Turning the finished run into this result. */
  profilerProcessingStepDuration: number;
}

/** Options of the sampling heap profiler. */
export interface HeapProfilingOptions {
  /** Average bytes between samples (a number; default 131072). */
  sampleIntervalBytes?: number;
  /** Deepest stack recorded per sample (a number; default 256). */
  maxStackDepth?: number;
}

export interface HeapSample {
  /** Key of the allocating call's node in `treeMap`. */
  nodeId: number;
  /** Bytes this sample stands for (sample size × count). */
  size: number;
}

export interface HeapNode {
  name: string;
  scriptName: string;
  lineNumber: number;
  /** Id of the calling node; for the top frames, the id of the tree's root, which has no entry. */
  parentId: number;
}

/** Result of `profiling.collectHeapProfile()`. */
export interface HeapProfile {
  /** Every node of the allocation tree except its root, by node id. */
  treeMap: Record<number, HeapNode>;
  /** Samples that were not in the previous collection. */
  samples: HeapSample[];
  /** Wall clock of the collection in milliseconds since the Unix epoch. */
  timestamp: number;
  /** Nanoseconds the engine took to produce the profile. */
  profilerCollectDuration: number;
  /** Nanoseconds spent building `samples` and `treeMap`. */
  profilerProcessingStepDuration: number;
}

export interface Profiling {
  /** Finds the profiler of that name, replacing its options (and clearing its recorded spans when idle), or creates an idle one. Returns its id. Throws on invalid options. */
  getOrCreateCpuProfiler(options: CpuProfilerOptions): number;
  /** Begins a run of an idle profiler. `false` when no profiler has the id or it is already running. */
  startCpuProfiler(id: number): boolean;
  /** Adds a trace id (32 characters) to the profiler's filter set; does nothing unless `traceId` is a string. */
  addTraceIdFilter(id: number, traceId: string): void;
  /** Removes a trace id from the profiler's filter set; `traceId` is converted to a string. */
  removeTraceIdFilter(id: number, traceId: unknown): void;
  /** Finds or creates the profiler and begins a run. Returns its id. Throws on invalid options or when it is already running. */
  start(options: CpuProfilerOptions): number;
  /** Ends the run. `null` when no profiler has the id, it is not running, or the engine gave no profile. */
  stop(id: number): CpuProfileResult | null;
  /** Begins the next run, ends the current one and returns it. `null` in the same cases as `stop`. */
  collect(id: number): CpuCollectResult | null;
  /**
   * Reports that a span became active on a context object: `traceId` of 32
   * and `spanId` of 16 characters (hex), not all zeros. Other ids record
   * nothing, but the enter still pairs with the next `exitContext` of the
   * object (so does an enter whose trace a filter leaves out, and one beyond
   * the cap of 256 open spans per context); an id whose conversion to a
   * string throws makes the call do nothing. Objects are matched by
   * identity and referenced weakly.
   */
  enterContext(context: object, traceId: string, spanId: string): void;
  /** Reports that the span most recently entered on the context object is no longer active. */
  exitContext(context: object): void;
  /** Starts the sampling heap profiler (once per process). Throws "unable to get heap profiler - isolate not initialized" when the engine has none. */
  startMemoryProfiling(options?: HeapProfilingOptions): void;
  /** New samples since the last collection and the allocation tree; `null` before sampling started or when the engine gives no profile. */
  collectHeapProfile(): HeapProfile | null;
  /** Stops the sampling heap profiler. It cannot be started again in this process. */
  stopMemoryProfiling(): void;
}

/** Calls for a context manager that reports span switches. */
export interface Tracing {
  /**
   * `profiling.exitContext(exitContext)` followed by
   * `profiling.enterContext(enterContext, traceId, spanId)`, with one clock
   * reading for both, so the exited span ends exactly where the entered one
   * starts. A non-object `exitContext` skips the exit, a non-object
   * `enterContext` the enter. The ids are taken as `enterContext` takes
   * them; if converting one throws, the exit still happens, nothing is
   * entered, and the exception reaches the caller.
   */
  switchContext(exitContext: object | undefined, enterContext: object | undefined,
                traceId: string, spanId: string): void;
  /** How many CPU profilers have a run going right now (cheap: call it on every switch if needed). */
  runningCpuProfilers(): number;
  /**
   * A span handle: the span's ids, read and tested once (converted as
   * `enterContext` converts them; a throwing conversion reaches the caller).
   * A positive integer; `0` for ids that cannot be recorded (switching to it
   * records nothing); `-1` while nothing records switches (`spanRecorders()`
   * is 0; nothing is read then)
   * or when no memory is left. Handles are kept for the most recent spans
   * (at least 256, up to 16384 made in one collection period) and all go
   * when the last recorder stops; a later switch with a reclaimed handle is
   * refused.
   */
  spanHandle(traceId: string, spanId: string): number;
  /**
   * A context handle for a context object: the same positive integer for the
   * same object until the last recorder stops. `-1` for a value that is not
   * an object, while nothing records switches, or when 64 live objects have one
   * already. Meant for a context manager's own few objects; the handle never
   * keeps its object alive.
   */
  contextHandle(object: object): number;
  /**
   * `switchContext` by handles: exits the context of `exitContext`, then
   * enters the span of `span` on the context of `enterContext`, at one clock
   * reading. `0` or `undefined` stands for none of each. Returns `false`
   * when a value given is not a live handle of its kind (any other number,
   * a string, an object...): a refused context handle skips its half; a
   * refused span handle enters "no span" (paired with the next exit, as
   * ids that cannot be recorded are). It never throws and never records
   * another span's ids. Optimized callers reach it through the engine's
   * fast calls, without a full native call.
   */
  switchSpan(exitContext: number | undefined, enterContext: number | undefined,
             span: number | undefined): boolean;
  /**
   * Trial: per-sample span capture on this thread. Gives the thread's slot,
   * `[0]` the span handle (of `spanHandle`) that the CPU samples taken from
   * now on carry (0 for none), `[1]` the lowest span handle still honoured
   * (a kept handle below it is to be made again). Each sample of a running
   * CPU profiler takes the handle its own sampling signal found in the slot;
   * samples the engine takes without a signal are left untagged. `null`
   * (and this thread's captures off) where no CPU profiler samples now,
   * where another add-on's handler of the sampler's signal is in front of
   * the engine's, on Windows, or when all 64 thread slots are taken. Call
   * again after every profiler start.
   */
  startSpanCapture(): Float64Array | null;
  /** Ends this thread's capture; the samples captured so far keep their spans. */
  stopSpanCapture(): void;
  /**
   * Per-sample capture whose samples take their span handle from the running
   * async context frame: the store of `storage` there, when it is a span
   * holder the context manager made. Called inside `storage.run(holder)`,
   * where `holder` holds `handle`: the add-on checks that it reads exactly
   * that before it starts. Gives the capture slot (`[1]`: the lowest span
   * handle still honoured), or null where frames cannot be read (the host
   * keeps none, an engine or build whose layout the add-on does not know,
   * Windows) or nothing samples. Call again after every profiler start.
   */
  startFrameCapture(storage: object, holder: object, handle: number): Float64Array | null;
  /** Ends this thread's frame capture. */
  stopFrameCapture(): void;
  /** The span handle a CPU sample taken now would carry, 0 for none; -1 while no frame capture runs. */
  readFrameSpan(): number;
  /**
   * What records span switches right now: the running CPU profilers, plus 1
   * while `loop` watches. 0 means no switch needs reporting.
   */
  spanRecorders(): number;
}

/** Options of `loop.start()`. */
export interface LoopOptions {
  /** Busy time from which an iteration is kept, in ms (fractions allowed), from 0 to 86400000; default 50. 0 keeps every busy iteration. */
  thresholdMs?: number;
}

/** A span that ran in a slow iteration. */
export interface LoopBlockSpan {
  /** Lower-case hex, 32 characters. */
  traceId: string;
  /** Lower-case hex, 16 characters. */
  spanId: string;
  /** Nanoseconds the span was the innermost one running in the iteration. */
  activeNs: number;
}

/**
 * One slow event-loop iteration. `untracedNs`, the listed spans' `activeNs`
 * and `otherSpansNs` add up to `durationNs`.
 */
export interface LoopBlock {
  /** When the busy stretch began: ns since the Unix epoch as a decimal string, on the clock of CPU sample timestamps. */
  startNs: string;
  /** The iteration's busy time (its length less the time its poll waited idle), in ns. */
  durationNs: number;
  /** Part of it in which no span ran, in ns. */
  untracedNs: number;
  /** Up to 16 spans, longest `activeNs` first (ties: the one that ran first). */
  spans: LoopBlockSpan[];
  /** Time of the spans beyond the 16 listed, in ns. */
  otherSpansNs: number;
  /**
   * How many spans that is, each counted once. Exact up to 2,304 distinct
   * spans in the iteration; past that a lower bound (at most 2,288).
   */
  otherSpans: number;
}

/** The result of `loop.collect()`: blocks oldest first. */
export interface LoopBlocks extends Array<LoopBlock> {
  /** Blocks since the last collect that were not kept: beyond 1000, the shortest give way. */
  droppedBlocks: number;
}

/** Slow event-loop iterations with the spans that ran in them. */
export interface Loop {
  /**
   * Starts watching every iteration of the main event loop. `true` when it
   * started; `false`, changing nothing (the threshold stays), when already
   * watching. Bad options throw a `TypeError` before anything starts.
   */
  start(options?: LoopOptions): boolean;
  /** The blocks kept since the last collect (or start); an empty array before any start and when nothing is new. */
  collect(): LoopBlocks;
  /** Stops watching: `true` when it stopped, `false` when it was not watching. The blocks kept so far stay for the next collect. */
  stop(): boolean;
}

/**
 * Span following from the engine's async context frames (Node.js 24 and
 * later), for context managers; `otel/frames_route.js` wraps it. The followed span
 * is recorded as the activations of a context of its own.
 */
export interface Frames {
  /** Follows the frames of one AsyncLocalStorage. `false`, with nothing installed, where the engine keeps no frame or `storage` is not an object. */
  follow(storage: object): boolean;
  /** Stops following; the followed span's activation ends now. */
  unfollow(): void;
  /** Inside `storage.run(context, ...)`: the new frame's span, as trace id + span id (48 hex characters); any other value means no span. */
  enter(context: object, ids: string | null): void;
  /** Switches to the span of the current frame. */
  resume(): void;
  /** Reports the running span again from now on, for a profiler started since. */
  rejoin(): void;
  /** The running span as trace id + span id (48 characters), or null. */
  current(): string | null;
  /** The promise-job hooks, for `v8.promiseHooks.onBefore` and `onAfter`. */
  jobBegan(): void;
  jobEnded(): void;
  /**
   * Around a callback the host runs from a script loop (timers, immediates,
   * next-tick callbacks, queued microtasks): `callbackBegan` gives a token
   * (0 when not following) that `callbackEnded` takes back.
   */
  callbackBegan(): number;
  callbackEnded(token: number): void;
  /** The store the current frame holds for `storage`, if any. */
  currentStore(storage: object): unknown;
}

/**
 * A profile frame as a `SourceMapper` receives it: one per distinct
 * location of the profile, each handed over once.
 */
export interface ProfileFrame {
  /**
   * The script as the engine names it: an absolute path (CommonJS), a
   * `file:` URL (ES modules), or another name (`node:internal/...`;
   * "unknown" when the engine gives none).
   */
  file: string;
  /** The engine's function name; "anonymous" (or "" from the script converters) when it has none. */
  name: string;
  /** 1-based line of the function's start in the script. */
  line: number;
  /** 1-based column of the function's start (its parameter list); 0 when unknown. */
  column: number;
}

/** Where a frame comes from in the original source. */
export interface MappedFrame {
  /** The original file (written as the function's file name). */
  file: string;
  /** 1-based line in `file` (the location's line and the function's start line). */
  line: number;
  /** The original function name; default the frame's `name`, which stays the function's system name. */
  name?: string;
  /** 1-based column in `file`; default 0 (none). */
  column?: number;
}

/**
 * An agent's own source mapping for the `sourceMaps` option. `mapFrame` is
 * called synchronously once per distinct frame of a profile and returns the
 * original frame, or `null`/`undefined` to leave the frame as it is. A throw,
 * or a result that is not a `MappedFrame` (an empty `file`, a `line` that is
 * not a positive integer, a `column` that is not a non-negative integer),
 * leaves that frame as it is and is reported once per mapper as a process
 * warning (code "SPANPROF_SOURCE_MAP"); the collect never throws for it.
 */
export interface SourceMapper {
  mapFrame(frame: ProfileFrame): MappedFrame | null | undefined;
  /**
   * Called by the async forms, and awaited, before `mapFrame` with the
   * distinct `file`s of the profile: the place to load maps without
   * blocking the main thread.
   */
  prepare?(files: string[]): void | Promise<void>;
}

/**
 * `true`: map every frame whose script has a source map, found in Node's
 * source-map cache when source maps are enabled, else through the script's
 * `sourceMappingURL` (a file or an inline `data:` URL). A `SourceMapper`:
 * the agent's own mapping. `false` (default): no mapping, the profile as
 * written.
 */
export type SourceMapsOption = boolean | SourceMapper;

/** Options of the native pprof functions. */
export interface NativePprofOptions {
  /** Gzip the profile (default true). */
  gzip?: boolean;
  /** zlib level from 1 to 9 (default 1). */
  gzipLevel?: number;
  /** A `timestamp_ns` label per sample (default false, which merges samples of equal stack and span). */
  timestamps?: boolean;
  /** Map frames to their original source (default false); see `SourceMapsOption`. */
  sourceMaps?: SourceMapsOption;
  /**
   * Add one sample under the frame `(non-JS threads)`, child of the root,
   * holding the CPU time the process used over the run outside the
   * JavaScript threads' runs (the thread pool, the collector's and
   * compiler's helpers, threads without a CPU profiler running), never
   * negative; its count and wall values are 0. Only where `cpu/nanoseconds`
   * is present. Default false.
   */
  nonJsThreads?: boolean;
}

/** Result of `pprof.collectCpu()`: the finished run as a pprof profile, and what the switch cost in nanoseconds. */
export interface CpuPprofCollectResult {
  /** Encoded pprof `Profile`, gzipped unless `gzip: false`. */
  profile: Buffer;
  profilerStartDuration: number;
  profilerStopDuration: number;
  /** Writing the profile, compression included when it runs on the calling thread. */
  profilerProcessingStepDuration: number;
}

/** Options of `pprof.collectHeap()`: compression and source mapping. */
export type NativeHeapPprofOptions = Pick<NativePprofOptions, 'gzip' | 'gzipLevel' | 'sourceMaps'>;

/**
 * CPU runs and heap profiles written straight to pprof by the add-on. Each does what
 * `profiling.collect` / `profiling.stop` does, with the same `null` cases;
 * bad options throw a `TypeError` ("<function>: gzip must be a boolean",
 * "... timestamps must be a boolean", "... nonJsThreads must be a boolean", "... gzipLevel must be an integer from
 * 1 to 9", "... sourceMaps must be a boolean or an object with a mapFrame
 * function", "... options must be an object") before the run is touched.
 */
export interface NativePprof {
  collectCpu(id: number, options?: NativePprofOptions): CpuPprofCollectResult | null;
  /** As `collectCpu`, compressing on the libuv thread pool and reading source maps with `fs.promises`. */
  collectCpuAsync(id: number, options?: NativePprofOptions): Promise<CpuPprofCollectResult | null>;
  stopCpu(id: number, options?: NativePprofOptions): Buffer | null;
  stopCpuAsync(id: number, options?: NativePprofOptions): Promise<Buffer | null>;
  /**
   * The new samples since the last heap collection, as
   * `profiling.collectHeapProfile()` would report them, as a pprof profile
   * (space/bytes, period the sampling interval). It is that collection: the
   * next one, by either function, reports only newer samples. `null` where
   * `collectHeapProfile` returns `null`.
   */
  collectHeap(options?: NativeHeapPprofOptions): Buffer | null;
  /** As `collectHeap`, compressing on the libuv thread pool. */
  collectHeapAsync(options?: NativeHeapPprofOptions): Promise<Buffer | null>;
}

/** A value of a resource attribute; other kinds are left out. */
export type ResourceValue = string | number | boolean | bigint;

/** Options of the OTLP functions. */
export interface NativeOtlpOptions {
  /** Gzip the request (default false: the bytes of an uncompressed ExportProfilesServiceRequest). */
  gzip?: boolean;
  /** zlib level from 1 to 9 (default 1). */
  gzipLevel?: number;
  /** Map frames to their original source (default false); see `SourceMapsOption`. */
  sourceMaps?: SourceMapsOption;
  /**
   * Resource attributes, over those of `OTEL_RESOURCE_ATTRIBUTES` and
   * `OTEL_SERVICE_NAME` and the process's own (`service.name`, `process.pid`,
   * `process.runtime.*`). Values that are not strings, finite numbers or
   * booleans, and keys whose reading throws, are left out; text is cut at
   * 4,096 characters.
   */
  resource?: Record<string, ResourceValue>;
}

/** Options of the OTLP CPU functions. */
export interface NativeOtlpCpuOptions extends NativeOtlpOptions {
  /** As in `NativePprofOptions`: a sample of the CPU time used off the JavaScript threads. */
  nonJsThreads?: boolean;
}

/** Result of `otlp.collectCpu()`: the finished run as an OTLP request, and what the switch cost in nanoseconds. */
export interface CpuOtlpCollectResult {
  /** Encoded `ExportProfilesServiceRequest`, gzipped only with `gzip: true`. */
  profile: Buffer;
  profilerStartDuration: number;
  profilerStopDuration: number;
  /** Taking the run and writing the request on the calling thread (async forms: the taking only). */
  profilerProcessingStepDuration: number;
}

/**
 * CPU runs and heap collections written as OTLP profiles
 * (`opentelemetry.proto.collector.profiles.v1development.ExportProfilesServiceRequest`):
 * one dictionary whose tables start with their zero value, one Profile per
 * value type (CPU: samples/count and cpu/nanoseconds; heap:
 * allocated_objects/count, allocated_space/bytes, inuse_objects/count,
 * inuse_space/bytes), each sample with its stack (leaf first), its span as a
 * Link (16-byte trace id, 8-byte span id; none when the ids are not hex or
 * are zero), its values and timestamps merged by stack, link and attributes,
 * and `loop_block_ms` as an attribute. The same `null` cases and option
 * errors as `pprof`; the async forms write and compress on the libuv thread
 * pool.
 */
export interface NativeOtlp {
  collectCpu(id: number, options?: NativeOtlpCpuOptions): CpuOtlpCollectResult | null;
  collectCpuAsync(id: number, options?: NativeOtlpCpuOptions): Promise<CpuOtlpCollectResult | null>;
  stopCpu(id: number, options?: NativeOtlpCpuOptions): Buffer | null;
  stopCpuAsync(id: number, options?: NativeOtlpCpuOptions): Promise<Buffer | null>;
  /** The heap collection `pprof.collectHeap` makes: allocated since the last one, and in use now. */
  collectHeap(options?: NativeOtlpOptions): Buffer | null;
  collectHeapAsync(options?: NativeOtlpOptions): Promise<Buffer | null>;
}

/**
 * Each thread that loads the package (the main thread, every worker thread)
 * gets its own metrics, profilers (ids start at 0 in each), heap sampling and
 * span tracking; every function acts on the calling thread's.
 */
export const metrics: Metrics;
export const profiling: Profiling;
export const tracing: Tracing;
export const frames: Frames;
export const pprof: NativePprof;
export const otlp: NativeOtlp;
export const loop: Loop;
