'use strict';
// Slow event-loop iterations (`loop.collect()`) as OpenTelemetry spans: one
// span per block, from its start to its end, linked to the spans that ran
// in it. The spans that ran have mostly ended by the time blocks are
// collected, so the block cannot be an event on them; a link keeps their
// trace and span ids, and a trace backend shows the block from either side.

const { api } = require('./peers');

const { ROOT_CONTEXT, SpanKind, TraceFlags } = api;
const NS_PER_S = 1000000000n;

// A decimal nanosecond string as an OpenTelemetry HrTime [seconds, nanos].
function hrTimeOf(ns) {
  return [Number(ns / NS_PER_S), Number(ns % NS_PER_S)];
}

const ms = (ns) => ns / 1e6;

/**
 * Records each block as a span named `name` (default 'event loop block')
 * with `tracer`, in a trace of its own. Attributes: `spanprof.loop.busy_ms`,
 * `spanprof.loop.untraced_ms`, `spanprof.loop.other_spans` and
 * `spanprof.loop.other_spans_ms`; one link per listed span, with
 * `spanprof.loop.active_ms`. Returns the spans, ended.
 */
function recordLoopBlocks(tracer, blocks, { name = 'event loop block' } = {}) {
  const spans = [];
  for (const block of blocks) {
    const start = BigInt(block.startNs);
    const span = tracer.startSpan(name, {
      kind: SpanKind.INTERNAL,
      startTime: hrTimeOf(start),
      attributes: {
        'spanprof.loop.busy_ms': ms(block.durationNs),
        'spanprof.loop.untraced_ms': ms(block.untracedNs),
        'spanprof.loop.other_spans': block.otherSpans,
        'spanprof.loop.other_spans_ms': ms(block.otherSpansNs),
      },
      links: block.spans.map((s) => ({
        context: { traceId: s.traceId, spanId: s.spanId, traceFlags: TraceFlags.NONE },
        attributes: { 'spanprof.loop.active_ms': ms(s.activeNs) },
      })),
    }, ROOT_CONTEXT);
    span.end(hrTimeOf(start + BigInt(block.durationNs)));
    spans.push(span);
  }
  return spans;
}

module.exports = { recordLoopBlocks };
