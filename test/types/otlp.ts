// The OTLP writer and the exporter as a TypeScript agent uses them.
import { otlp, profiling } from 'spanprof';
import type { CpuOtlpCollectResult, NativeOtlpOptions } from 'spanprof';
import { startExporter } from 'spanprof/otlp';
import type { Exporter, ExporterStats } from 'spanprof/otlp';

const options: NativeOtlpOptions = { resource: { 'service.name': 'typed', 'service.instance.id': 3 }, sourceMaps: true };
const id: number = profiling.start({ name: 'otlp-typed', samplingIntervalMicroseconds: 1000 });
const result: CpuOtlpCollectResult | null = otlp.collectCpu(id, options);
if (result !== null) {
  const bytes: Buffer = result.profile;
  const cost: number = result.profilerStartDuration + result.profilerStopDuration + result.profilerProcessingStepDuration;
  void bytes, cost;
}
const later: Promise<CpuOtlpCollectResult | null> = otlp.collectCpuAsync(id, { gzip: true, gzipLevel: 6 });
const stopped: Promise<Buffer | null> = otlp.stopCpuAsync(id, { nonJsThreads: true });
// @ts-expect-error heap collections have no non-JS threads' sample
otlp.collectHeap({ nonJsThreads: true });
const heap: Buffer | null = otlp.collectHeap();
const heapLater: Promise<Buffer | null> = otlp.collectHeapAsync({ gzip: true });
void later, stopped, heap, heapLater;

const exporter: Exporter = startExporter({
  otlp: { endpoint: 'http://collector:4318', headers: { 'x-tenant': 'a' }, timeoutMillis: 5000, compression: 'none' },
  pyroscope: { serverAddress: 'http://pyroscope:4040', appName: 'svc', tags: { region: 'eu' }, tenantID: 't' },
  cpu: { samplingIntervalMicroseconds: 10000 },
  heap: true,
  intervalMillis: 10000,
  maxQueuedPeriods: 4,
});
const stats: ExporterStats = exporter.stats();
const sent: number = (stats.targets.otlp?.sent ?? 0) + stats.periods + stats.mainThreadMillis;
const flushed: Promise<void> = exporter.forceFlush();
const done: Promise<void> = exporter.shutdown();
void sent, flushed, done;

// @ts-expect-error compression is gzip or none
startExporter({ otlp: { url: 'http://x', compression: 'br' } });
// @ts-expect-error a Pyroscope target needs its application name
startExporter({ pyroscope: { serverAddress: 'http://x' } });
// @ts-expect-error header values are strings
startExporter({ otlp: { url: 'http://x', headers: { a: 1 } } });
