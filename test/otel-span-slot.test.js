'use strict';
// The manager's span slot against a stand-in for the add-on's handle calls,
// which logs every switch and refuses the handles a test revokes.
const test = require('node:test');
const assert = require('node:assert');
const { SpanSlot } = require('../otel/span_slot');

const TRACE = '0af7651916cd43dd8448eb211c80319c';
const OTHER_TRACE = '1af7651916cd43dd8448eb211c80319c';

function fakeAddon() {
  const spans = new Map(); // span handle -> span id
  const revoked = new Set();
  const log = [];
  let serial = 100;
  let contextHandle = 0;
  const live = (h) => h === 0 || ((spans.has(h) || h === contextHandle) && !revoked.has(h));
  const tracing = {
    spanHandle(traceId, spanId) { spans.set(++serial, `${traceId === TRACE ? '' : 'other:'}${spanId}`); return serial; },
    contextHandle() { if (contextHandle === 0 || revoked.has(contextHandle)) contextHandle = ++serial; return contextHandle; },
    switchSpan(exit, enter, span) {
      const ok = live(exit) && live(enter) && live(span);
      log.push(`${exit ? 'exit ' : ''}${enter ? `enter ${ok && span ? spans.get(span) : 'marker'}` : ''}`.trim());
      return ok;
    },
  };
  const profiling = {
    enterContext(ctx, traceId, spanId) { log.push(`ids enter ${spanId}`); },
    exitContext() { log.push('ids exit'); },
  };
  return {
    tracing, profiling, log,
    revokeSpans: () => { for (const h of spans.keys()) revoked.add(h); },
    revokeContext: () => revoked.add(contextHandle),
  };
}

const span = (spanId, traceId = TRACE) => ({ traceId, spanId, traceFlags: 1 });

test('the slot switches by handles once they are made, and only when the span changes', () => {
  const addon = fakeAddon();
  const slot = new SpanSlot(addon.profiling, addon.tracing, {});
  const a = span('a000000000000001');
  const b = span('b000000000000002');
  slot.switchTo(a); // no context handle yet: by ids, and the handle is made
  slot.switchTo(b);
  slot.switchTo(span('b000000000000002')); // another object, the same span
  slot.switchTo(Object.freeze(span('b000000000000002')));
  slot.switchTo(span('b000000000000002', OTHER_TRACE)); // same span id, another trace
  slot.switchTo(Object.freeze(span('c000000000000003')));
  slot.switchTo(a);
  slot.switchTo(null);
  slot.switchTo(null);
  assert.deepStrictEqual(addon.log, [
    'ids enter a000000000000001',
    'exit enter b000000000000002',
    'exit enter other:b000000000000002',
    'exit enter c000000000000003',
    'exit enter a000000000000001',
    'exit',
  ]);
});

test('refused handles are made again, and the span entered all the same', () => {
  const addon = fakeAddon();
  const slot = new SpanSlot(addon.profiling, addon.tracing, {});
  const a = span('a000000000000001');
  const b = Object.freeze(span('b000000000000002'));
  slot.switchTo(a);
  slot.switchTo(b);
  addon.log.length = 0;
  // Span handles refused, the context handle kept: the refused switch
  // entered a marker, which the span replaces with a new handle.
  addon.revokeSpans();
  slot.switchTo(a);
  slot.switchTo(b);
  slot.switchTo(a);
  // The context handle refused: that switch goes by ids, the next ones by
  // a fresh context handle.
  addon.revokeContext();
  slot.switchTo(b);
  slot.switchTo(a);
  slot.switchTo(null);
  assert.deepStrictEqual(addon.log, [
    'exit enter marker', 'exit enter a000000000000001',
    'exit enter marker', 'exit enter b000000000000002',
    'exit enter a000000000000001',
    'exit enter marker', 'ids exit', 'ids enter b000000000000002',
    'exit enter a000000000000001',
    'exit',
  ]);
});

test('span contexts whose reads throw never make the slot throw', () => {
  const addon = fakeAddon();
  const slot = new SpanSlot(addon.profiling, addon.tracing, {});
  // Valid ids, but symbol-keyed reads and extensibility checks throw: no
  // entry can be kept on it, so it switches by ids.
  const guarded = new Proxy(span('d000000000000004'), {
    get(target, key) { if (typeof key === 'symbol') throw new Error('get'); return target[key]; },
    isExtensible() { throw new Error('isExtensible'); },
  });
  let idsThrow = false;
  const flaky = new Proxy(span('e000000000000005'), {
    get(target, key) { if (idsThrow || typeof key === 'symbol') throw new Error('get'); return target[key]; },
  });
  slot.switchTo(span('a000000000000001'));
  slot.switchTo(guarded);
  slot.switchTo(span('a000000000000001'));
  idsThrow = true;
  slot.switchTo(flaky);
  slot.switchTo(null);
  assert.deepStrictEqual(addon.log.filter((l) => l.startsWith('ids')), [
    'ids enter a000000000000001', 'ids exit', 'ids enter d000000000000004', 'ids exit',
  ]);
});
