// Compiled with `tsc --noEmit` only: the context manager as an agent wires it.
import { context, type ContextManager, type SpanContext } from '@opentelemetry/api';
import { ProfilingContextManager } from 'spanprof/otel';
import { profiling } from 'spanprof';

const manager: ContextManager = new ProfilingContextManager().enable();
context.setGlobalContextManager(manager);
const custom = new ProfilingContextManager({ profiling, contextObject: {}, route: 'hooks' });
new ProfilingContextManager({ spanCapture: true });
const route: 'hooks' | 'frames' = custom.route;
void route;
const entered: SpanContext | null = custom.enteredSpanContext;
const tracking: boolean = custom.tracking;
custom.disable();

// @ts-expect-error the entered span context is read-only
custom.enteredSpanContext = null;
// @ts-expect-error the sink needs both functions
new ProfilingContextManager({ profiling: { enterContext() {} } });
// @ts-expect-error no such route
new ProfilingContextManager({ route: 'polling' });

void [entered, tracking];

import { trace, type Span } from '@opentelemetry/api';
import { recordLoopBlocks } from 'spanprof/otel';
import { loop } from 'spanprof';
const blockSpans: Span[] = recordLoopBlocks(trace.getTracer('t'), loop.collect(), { name: 'blocked' });
// @ts-expect-error blocks, not a tracer, come second
recordLoopBlocks(trace.getTracer('t'), trace.getTracer('t'));
void blockSpans;
