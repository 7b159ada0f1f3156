import type { Span, SpanContext, Tracer } from '@opentelemetry/api';
import { AsyncLocalStorageContextManager } from '@opentelemetry/context-async-hooks';
import type { LoopBlock, Profiling } from '../index';

export interface ProfilingContextManagerOptions {
  /** Receives the span switches; default: the add-on's `profiling`. */
  profiling?: Pick<Profiling, 'enterContext' | 'exitContext'>;
  /** The object spans are entered on; default: a new object. */
  contextObject?: object;
  /**
   * How spans are followed while tracking. `'frames'`: each CPU sample reads
   * its span from the async context frame it interrupted, with no hook
   * (Node.js 24 and later, 22 with `--experimental-async-context-frame`; not
   * on Windows); the default where the host keeps frames. `'hooks'`: span
   * switches reported from async hooks; the default elsewhere, and what
   * `'frames'` falls back to where it cannot run.
   */
  route?: 'hooks' | 'frames';
  /**
   * Each CPU sample takes the span its sampling signal found: on hosts that
   * keep frames this is the `'frames'` route (unless `route` names another);
   * on the hooks route, a switch writes the span's handle into the thread's
   * capture slot instead of calling the add-on. CPU profiles only: the loop
   * watcher sees no spans from the slot. Default `false`; ignored where the
   * add-on cannot capture (Windows).
   */
  spanCapture?: boolean;
}

/**
 * The AsyncLocalStorage context manager plus span tracking for spanprof's CPU
 * profiles. Tracking runs only while the manager is enabled and at least one
 * CPU profiler of the add-on runs; with none, the manager costs what its base
 * class costs. Throws an Error naming the package when
 * `@opentelemetry/api` or `@opentelemetry/context-async-hooks` is missing.
 */
export class ProfilingContextManager extends AsyncLocalStorageContextManager {
  constructor(options?: ProfilingContextManagerOptions);
  /** The span context currently entered on the context object, or `null`. */
  readonly enteredSpanContext: SpanContext | null;
  /** Whether span switches are being reported right now. */
  readonly tracking: boolean;
  /** The route spans are followed by: the one asked for, or `'hooks'` where the host cannot take it. */
  readonly route: 'hooks' | 'frames';
}

/**
 * Records each block of `loop.collect()` as an ended span (default name
 * 'event loop block') in a trace of its own, from the block's start to its
 * end, with the attributes `spanprof.loop.busy_ms`, `spanprof.loop.untraced_ms`,
 * `spanprof.loop.other_spans` and `spanprof.loop.other_spans_ms`, and one
 * link per listed span carrying `spanprof.loop.active_ms`.
 */
export function recordLoopBlocks(tracer: Tracer, blocks: readonly LoopBlock[], options?: { name?: string }): Span[];
