// Compiled with `tsc --noEmit` only: every function of the package, every
// field of every result, and a few misuses the declarations must reject.
import { frames, metrics, profiling, pprof as native, tracing } from 'spanprof';
import type {
  CpuPprofCollectResult, CpuCollectResult, CpuProfileResult, CpuSample, Frame, GcKindStats, HeapNode, HeapProfile,
  HeapSample, MappedFrame, ProfileFrame, RuntimeMetrics, SourceMapper, Stats,
} from 'spanprof';
import * as pprof from 'spanprof/pprof';

function sumStats(s: Stats): number {
  return s.min + s.max + s.average + s.sum + s.count;
}

function sumGc(g: GcKindStats): number {
  return sumStats(g.collected) + sumStats(g.duration);
}

metrics.start();
const m: RuntimeMetrics = metrics.collect();
const lag: number = sumStats(m.eventLoopLag);
const gc: number = sumGc(m.gc.all) + sumGc(m.gc.scavenge) + sumGc(m.gc.mark_sweep_compact) +
  sumGc(m.gc.incremental_marking) + sumGc(m.gc.process_weak_callbacks);
metrics.reset();

const id: number = profiling.getOrCreateCpuProfiler({
  name: 'typed',
  samplingIntervalMicroseconds: 1000,
  recordDebugInfo: false,
  onlyFilteredStacktraces: true,
  maxSampleCutoffDelayMicroseconds: 500000,
  lineNumbers: true,
});
profiling.addTraceIdFilter(id, '4bf92f3577b34da6a3ce929d0e0e4736');
profiling.removeTraceIdFilter(id, '4bf92f3577b34da6a3ce929d0e0e4736');
const started: boolean = profiling.startCpuProfiler(id);
const other: number = profiling.start({ name: 'typed-2', samplingIntervalMicroseconds: 1000 });

const context = {};
profiling.enterContext(context, '4bf92f3577b34da6a3ce929d0e0e4736', '00f067aa0ba902b7');
profiling.exitContext(context);
tracing.switchContext(context, {}, '4bf92f3577b34da6a3ce929d0e0e4736', '00f067aa0ba902b7');
tracing.switchContext(undefined, context, '4bf92f3577b34da6a3ce929d0e0e4736', '00f067aa0ba902b7');
const contextHandle: number = tracing.contextHandle(context);
const spanHandle: number = tracing.spanHandle('4bf92f3577b34da6a3ce929d0e0e4736', '00f067aa0ba902b7');
const switched: boolean = tracing.switchSpan(contextHandle, contextHandle, spanHandle);
const captureSlot: Float64Array | null = tracing.startSpanCapture();
if (captureSlot !== null) captureSlot[0] = spanHandle >= captureSlot[1] ? spanHandle : 0;
tracing.stopSpanCapture();
tracing.switchSpan(contextHandle, undefined, undefined);
void switched;
const runningProfilers: number = tracing.runningCpuProfilers();

function readSample(s: CpuSample): string {
  const top: Frame = s.stacktrace[0];
  const [scriptName, functionName, line, column] = top;
  const ids = s.spanId && s.traceId ? s.spanId.toString('hex') + s.traceId.toString('hex') : '';
  const cpu: number = s.cpuTimeNanos ?? 0;
  return `${s.timestamp} ${scriptName}:${functionName}:${line + column} ${ids} ${cpu}`;
}

const collected: CpuCollectResult | null = profiling.collect(id);
if (collected) {
  const durations: number = collected.profilerStartDuration + collected.profilerStopDuration +
    collected.profilerProcessingStepDuration;
  const lines: string[] = collected.stacktraces.map(readSample);
  const start: bigint = BigInt(collected.startTimeNanos);
  const withoutSignal: number | undefined = collected.samplesWithoutCpuTime;
  const offJs: number | undefined = collected.nonJsThreadsCpuNanos;
  const profile: pprof.Profile = pprof.cpuProfileToPprof(collected, { periodNanos: 1000000 });
  const bytes: Promise<Buffer> = pprof.encode(profile);
  const sync: Buffer = pprof.encodeSync(profile);
  const back: pprof.Profile = pprof.decode(sync);
  void [durations, lines, start, withoutSignal, bytes, back];
}
const viaPprof: CpuPprofCollectResult | null = native.collectCpu(other, { gzip: true, gzipLevel: 6, timestamps: false, nonJsThreads: true });
if (viaPprof) {
  const bytes: Buffer = viaPprof.profile;
  const cost: number = viaPprof.profilerStartDuration + viaPprof.profilerStopDuration + viaPprof.profilerProcessingStepDuration;
  void [bytes, cost];
}
const later: Promise<CpuPprofCollectResult | null> = pprof.collectCpuAsync(other);
const last: Buffer | null = pprof.stopCpu(other, { gzip: false });
const lastAsync: Promise<Buffer | null> = native.stopCpuAsync(other);
void [later, last, lastAsync];
const heapPprof: Buffer | null = native.collectHeap({ gzipLevel: 6 });
const heapPprofAsync: Promise<Buffer | null> = pprof.collectHeapAsync({ gzip: false });
void [heapPprof, heapPprofAsync];
// @ts-expect-error heap profiles take no non-JS threads' sample
native.collectHeap({ nonJsThreads: true });
// @ts-expect-error heap profiles take no timestamps option
native.collectHeap({ timestamps: false });
// @ts-expect-error gzip is a boolean
native.collectCpu(other, { gzip: 'yes' });
const stopped: CpuProfileResult | null = profiling.stop(other);
if (stopped) void stopped.stacktraces.length;

profiling.startMemoryProfiling();
profiling.startMemoryProfiling({ sampleIntervalBytes: 65536, maxStackDepth: 64 });
const heap: HeapProfile | null = profiling.collectHeapProfile();
if (heap) {
  const nodes: HeapNode[] = Object.values(heap.treeMap);
  const names: string[] = nodes.map((n) => `${n.name} ${n.scriptName}:${n.lineNumber} <- ${n.parentId}`);
  const bytes: number = heap.samples.reduce((a: number, s: HeapSample) => a + s.size, 0);
  const sites: HeapNode[] = heap.samples.map((s) => heap.treeMap[s.nodeId]);
  const times: number = heap.timestamp + heap.profilerCollectDuration + heap.profilerProcessingStepDuration;
  const profile: pprof.Profile = pprof.heapProfileToPprof(heap, { sampleIntervalBytes: 65536, sourceMaps: true });
  void [names, bytes, sites, times, profile];
}
profiling.stopMemoryProfiling();

// @ts-expect-error the profiler name is required
profiling.start({ samplingIntervalMicroseconds: 1000 });
// @ts-expect-error ids are numbers
profiling.stop('0');
// @ts-expect-error stop may give null
profiling.stop(0).stacktraces;
// @ts-expect-error a context is an object
profiling.enterContext('ctx', '4bf92f3577b34da6a3ce929d0e0e4736', '00f067aa0ba902b7');
// @ts-expect-error the span id is absent from untagged samples
function spanHex(s: CpuSample): string { return s.spanId.toString('hex'); }
// @ts-expect-error the durations belong to collect() only
function stopDuration(r: CpuProfileResult): number { return r.profilerStopDuration; }
// @ts-expect-error the CPU time is absent where there is no thread CPU clock
function cpuNanos(s: CpuSample): number { return s.cpuTimeNanos; }
// @ts-expect-error timestamps are decimal strings
function timestampNumber(s: CpuSample): number { return s.timestamp; }
const following: boolean = frames.follow({});
// @ts-expect-error span ids go to enter() as one string
frames.enter({}, '4bf92f3577b34da6a3ce929d0e0e4736', '00f067aa0ba902b7');
// @ts-expect-error metrics have no such kind
metrics.collect().gc.minor;

void [following, lag, gc, started, runningProfilers, spanHex, stopDuration, cpuNanos, timestampNumber];

// Source mapping: `true` or an agent's own mapper.
const ownMapper: SourceMapper = {
  mapFrame(frame: ProfileFrame): MappedFrame | null {
    return frame.file.endsWith('.js') ? { file: frame.file.replace(/\.js$/, '.ts'), line: frame.line, name: frame.name } : null;
  },
  async prepare(files: string[]): Promise<void> { void files; },
};
const mappedCpu: CpuPprofCollectResult | null = native.collectCpu(other, { sourceMaps: true });
const mappedHeap: Promise<Buffer | null> = pprof.collectHeapAsync({ sourceMaps: ownMapper });
const option: pprof.SourceMapsOption = false;
// @ts-expect-error a mapper needs mapFrame
native.stopCpu(other, { sourceMaps: { prepare() {} } });
void [mappedCpu, mappedHeap, option];

import { loop } from 'spanprof';
import type { LoopBlock, LoopBlocks, LoopBlockSpan } from 'spanprof';
const watching: boolean = loop.start({ thresholdMs: 50 }) || loop.start();
const blocks: LoopBlocks = loop.collect();
const droppedBlocks: number = blocks.droppedBlocks;
for (const b of blocks) {
  const block: LoopBlock = b;
  const at: bigint = BigInt(block.startNs);
  const sum: number = block.durationNs + block.untracedNs + block.otherSpansNs + block.otherSpans;
  const top: LoopBlockSpan | undefined = block.spans[0];
  const ids: string = top ? top.traceId + top.spanId + top.activeNs : '';
  void [at, sum, ids];
}
const loopStopped: boolean = loop.stop();
const recorders: number = tracing.spanRecorders();
// @ts-expect-error the threshold is a number of ms
loop.start({ thresholdMs: '50' });
void [watching, droppedBlocks, loopStopped, recorders];
