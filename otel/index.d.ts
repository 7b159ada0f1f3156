import type { SpanContext } from '@opentelemetry/api';
import { AsyncLocalStorageContextManager } from '@opentelemetry/context-async-hooks';
import type { Profiling } from '../index';

export interface ProfilingContextManagerOptions {
  /** Receives the span switches; default: the add-on's `profiling`. */
  profiling?: Pick<Profiling, 'enterContext' | 'exitContext'>;
  /** The object spans are entered on; default: a new object. */
  contextObject?: object;
  /** How async continuations are followed while tracking; default `'hooks'`. */
  route?: 'hooks' | 'frames';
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
}
