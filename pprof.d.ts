/// <reference types="node" />
import type { Profile } from 'pprof-format';
import type { CpuProfileResult, HeapProfile, NativePprof, SourceMapsOption } from './index';

export type { MappedFrame, ProfileFrame, SourceMapper, SourceMapsOption } from './index';

export { Profile };

export interface CpuPprofOptions {
  /**
   * Sampling period in nanoseconds: the profile's period and the cpu value of
   * every sample. Default 1000000 (1 ms); pass the profiler's
   * `samplingIntervalMicroseconds` × 1000 (1000000 for one of 0 or below,
   * which samples at 1 ms).
   */
  periodNanos?: number;
  /** Map each distinct frame to its original source (default false), as for `collectCpu`. */
  sourceMaps?: SourceMapsOption;
}

export interface HeapPprofOptions {
  /** Average bytes between heap samples, written as the profile's period. Default 131072. */
  sampleIntervalBytes?: number;
  /**
   * Map each distinct frame to its original source (default false). The
   * script result has no columns, so frames are mapped by line: a compiled
   * line whose code comes from one place of one source (tsc, Babel output)
   * maps; a line of many functions (a minified bundle) does not, for
   * which `collectHeap({ sourceMaps })` is the one that maps.
   */
  sourceMaps?: SourceMapsOption;
}

/**
 * A pprof profile of a CPU result: sample types samples/count and
 * cpu/nanoseconds, one function and location per distinct frame, and per
 * sample the labels `timestamp_ns` (numeric, ns since the Unix epoch) and,
 * for samples taken inside a span, `trace_id` and `span_id` (lower-case hex).
 * An unnamed function is named after where it stands: `(anonymous a.js:17:5)`.
 */
export function cpuProfileToPprof(result: CpuProfileResult, options?: CpuPprofOptions): Profile;

/** A pprof profile (space/bytes) of the new samples of a heap profile. */
export function heapProfileToPprof(result: HeapProfile, options?: HeapPprofOptions): Profile;

/** Gzip-compressed protobuf of a profile, as pprof tools read it. */
export function encode(profile: Profile): Promise<Buffer>;

/** Synchronous `encode`. */
export function encodeSync(profile: Profile): Buffer;

/** Decodes an encoded profile, gzip-compressed or not. */
export function decode(buffer: Uint8Array): Profile;

/** The add-on's native pprof functions, as on `require('spanprof').pprof`. */
export const collectCpu: NativePprof['collectCpu'];
export const collectCpuAsync: NativePprof['collectCpuAsync'];
export const stopCpu: NativePprof['stopCpu'];
export const stopCpuAsync: NativePprof['stopCpuAsync'];
export const collectHeap: NativePprof['collectHeap'];
export const collectHeapAsync: NativePprof['collectHeapAsync'];
