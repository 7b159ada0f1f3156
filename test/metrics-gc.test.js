'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, assertShape, assertZeros, GC_KINDS } = require('./fixtures/metrics-run');

const NAMED = GC_KINDS.slice(1);

function assertConsistent(m) {
  const { all } = m.gc;
  assert.strictEqual(all.collected.count, all.duration.count);
  const named = NAMED.reduce((n, k) => n + m.gc[k].duration.count, 0);
  assert.ok(named <= all.duration.count, `named ${named} > all ${all.duration.count}`);
  for (const k of GC_KINDS) {
    assert.strictEqual(m.gc[k].collected.count, m.gc[k].duration.count, k);
    assert.ok(m.gc[k].duration.min >= 0, k);
  }
}

test('garbage collections are sampled from start until reset', () => {
  const { beforeStart, afterFull, weak, heapBefore, churn, afterReset } =
    runScenario('gc', { flags: ['--expose-gc'] });

  assertZeros(beforeStart);

  const full = afterFull.gc.mark_sweep_compact;
  assert.ok(full.duration.count >= 1);
  assert.ok(full.duration.min > 0);
  assert.ok(afterFull.gc.all.duration.count >= full.duration.count);
  assertConsistent(afterFull);

  // Forced full collections with finalization work: each epilogue is measured
  // against its own prologue, so none reports the whole heap as negative.
  assert.ok(heapBefore > 2 * 1024 * 1024, `heapBefore ${heapBefore}`);
  assert.ok(weak.gc.mark_sweep_compact.collected.count >= 2);
  assert.ok(weak.gc.mark_sweep_compact.collected.max > 0, 'the dropped objects are freed');
  assert.ok(weak.gc.all.collected.min > -heapBefore / 4,
    `all.collected.min ${weak.gc.all.collected.min} with ${heapBefore} bytes in use`);
  assertConsistent(weak);

  const scavenges = churn.gc.scavenge;
  assert.ok(scavenges.duration.count >= 1, 'allocation churn runs scavenges');
  assert.ok(scavenges.collected.max > 0, 'scavenges free memory');
  assertConsistent(churn);

  assertShape(afterReset);
  assertZeros(afterReset);
});
