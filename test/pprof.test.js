'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const zlib = require('zlib');
const { Profile } = require('pprof-format');
const pprof = require('../pprof');
const { viewProfile: view } = require('./fixtures/pprof-view');

// Gunzips and decodes by hand, so the test does not rely on pprof.decode.
async function roundTrip(profile) {
  const bytes = await pprof.encode(profile);
  assert.ok(Buffer.isBuffer(bytes));
  assert.deepStrictEqual([bytes[0], bytes[1]], [0x1f, 0x8b], 'gzip magic');
  return Profile.decode(zlib.gunzipSync(bytes));
}


const START = '1700000000000000000';
const spanA = { spanId: Buffer.from('0123456789ABCDEF', 'hex'), traceId: Buffer.from('00112233445566778899AABBCCDDEEFF', 'hex') };
const spanB = { spanId: Buffer.from('fedcba9876543210', 'hex'), traceId: Buffer.from('ffeeddccbbaa99887766554433221100', 'hex') };
const main = ['/app/main.js', 'main', 1, 1];
const work = ['/app/work.js', 'work', 10, 3];
const workOtherColumn = ['/app/work.js', 'work', 10, 20];
const anon = ['unknown', 'anonymous', 0, 0];
// An unnamed function is named after where it stands.
const anonWritten = ['unknown', '(anonymous unknown)', 0, 0];

const cpuFixture = {
  startTimeNanos: START,
  stacktraces: [
    { timestamp: '1700000000001000000', stacktrace: [work, main], ...spanA },
    { timestamp: '1700000000002000000', stacktrace: [workOtherColumn, work, main], ...spanB },
    { timestamp: '1700000000003000000', stacktrace: [anon, main] },
    { timestamp: '1700000000007000000', stacktrace: [work, main], ...spanA },
  ],
  profilerStartDuration: 1200,
  profilerStopDuration: 3400,
  profilerProcessingStepDuration: 560,
};

test('CPU result: frames, labels, values and header survive encoding', async () => {
  const v = view(await roundTrip(pprof.cpuProfileToPprof(cpuFixture, { periodNanos: 2000000 })));
  assert.deepStrictEqual(v.types, ['samples/count', 'wall/nanoseconds']);
  assert.strictEqual(v.periodType, 'wall/nanoseconds');
  assert.strictEqual(v.defaultType, 'wall');
  assert.strictEqual(v.period, 2000000);
  assert.strictEqual(v.timeNanos, BigInt(START));
  // Last sample at +7 ms plus one period.
  assert.strictEqual(v.durationNanos, 9000000n);
  // main, work, work at another column, the unnamed frame.
  assert.strictEqual(v.functions, 4);
  assert.strictEqual(v.locations, 4);
  assert.deepStrictEqual(v.samples.map((x) => x.frames),
    cpuFixture.stacktraces.map((x) => x.stacktrace.map((f) => (f === anon ? anonWritten : f))));
  assert.deepStrictEqual(v.samples.map((x) => x.values), Array(4).fill([1, 2000000]));
  assert.deepStrictEqual(v.samples.map((x) => x.labels), [
    { timestamp_ns: 1700000000001000000n, trace_id: '00112233445566778899aabbccddeeff', span_id: '0123456789abcdef' },
    { timestamp_ns: 1700000000002000000n, trace_id: 'ffeeddccbbaa99887766554433221100', span_id: 'fedcba9876543210' },
    { timestamp_ns: 1700000000003000000n },
    { timestamp_ns: 1700000000007000000n, trace_id: '00112233445566778899aabbccddeeff', span_id: '0123456789abcdef' },
  ]);
  // The switch durations stay in the result, out of every pprof view.
  assert.deepStrictEqual(v.comments, []);
});

test('CPU result edge cases', async (t) => {
  await t.test('empty run gives a profile without samples, duration 0 and the default period', async () => {
    const v = view(await roundTrip(pprof.cpuProfileToPprof({ stacktraces: [], startTimeNanos: '5000' })));
    assert.deepStrictEqual(v.samples, []);
    assert.strictEqual(v.functions, 0);
    assert.strictEqual(v.period, 1000000);
    assert.strictEqual(v.timeNanos, 5000n);
    assert.strictEqual(v.durationNanos, 0n);
    assert.deepStrictEqual(v.comments, []);
  });

  await t.test('names that differ only by how they split between script and function stay apart', async () => {
    const v = view(await roundTrip(pprof.cpuProfileToPprof({
      startTimeNanos: '0',
      stacktraces: [
        { timestamp: '1', stacktrace: [['a:b', 'c', 1, 1]] },
        { timestamp: '2', stacktrace: [['a', 'b:c', 1, 1]] },
      ],
    })));
    assert.strictEqual(v.functions, 2);
    assert.deepStrictEqual(v.samples.map((x) => x.frames[0]), [['a:b', 'c', 1, 1], ['a', 'b:c', 1, 1]]);
  });

  await t.test('a sample with only one of the two ids is left untagged', () => {
    const p = pprof.cpuProfileToPprof({
      startTimeNanos: '0', stacktraces: [{ timestamp: '1', stacktrace: [main], spanId: spanA.spanId }],
    });
    assert.strictEqual(p.sample[0].label.length, 1);
  });

  for (const [what, result, options] of [
    ['no result', null, undefined],
    ['no stacktraces', { startTimeNanos: '0' }, undefined],
    ['a start time that is no integer', { stacktraces: [], startTimeNanos: '1.5' }, undefined],
    ['a zero period', { stacktraces: [], startTimeNanos: '0' }, { periodNanos: 0 }],
    ['a period that is no number', { stacktraces: [], startTimeNanos: '0' }, { periodNanos: '1000' }],
  ]) {
    await t.test(`throws a TypeError on ${what}`, () => {
      assert.throws(() => pprof.cpuProfileToPprof(result, options), TypeError);
    });
  }
});

// Root 1 has no entry. 5 is `inner` again, called from the unnamed node 4.
const heapFixture = {
  treeMap: {
    2: { name: 'outer', scriptName: '/app/a.js', lineNumber: 5, parentId: 1 },
    3: { name: 'inner', scriptName: '/app/a.js', lineNumber: 9, parentId: 2 },
    4: { name: '', scriptName: '', lineNumber: 0, parentId: 2 },
    5: { name: 'inner', scriptName: '/app/a.js', lineNumber: 9, parentId: 4 },
  },
  samples: [
    { nodeId: 3, size: 100 },
    { nodeId: 5, size: 50 },
    { nodeId: 3, size: 30 },
    { nodeId: 2, size: 7 },
    { nodeId: 99, size: 1 },
  ],
  timestamp: 1700000000123,
  profilerCollectDuration: 10,
  profilerProcessingStepDuration: 20,
};

test('heap result: stacks follow parent ids, functions are shared, sizes add up', async () => {
  const v = view(await roundTrip(pprof.heapProfileToPprof(heapFixture, { sampleIntervalBytes: 512 })));
  assert.deepStrictEqual(v.types, ['space/bytes']);
  assert.strictEqual(v.periodType, 'space/bytes');
  assert.strictEqual(v.period, 512);
  assert.strictEqual(v.timeNanos, 1700000000123000000n);
  // outer, inner and the unnamed node: the two `inner` nodes share one.
  assert.strictEqual(v.functions, 3);
  const outer = ['/app/a.js', 'outer', 5, 0];
  const inner = ['/app/a.js', 'inner', 9, 0];
  const unnamed = anonWritten;
  assert.deepStrictEqual(v.samples.map((x) => x.frames), [
    [inner, outer], [inner, unnamed, outer], [inner, outer], [outer], [],
  ]);
  assert.deepStrictEqual(v.samples.map((x) => x.values), [[100], [50], [30], [7], [1]]);
});

test('heap result edge cases', async (t) => {
  await t.test('no new samples gives an empty profile with the default period', async () => {
    const v = view(await roundTrip(pprof.heapProfileToPprof({ ...heapFixture, samples: [] })));
    assert.deepStrictEqual(v.samples, []);
    assert.strictEqual(v.functions, 0);
    assert.strictEqual(v.period, 131072);
  });

  await t.test('a parent cycle ends the stack instead of looping', () => {
    const p = pprof.heapProfileToPprof({
      treeMap: {
        7: { name: 'a', scriptName: 's', lineNumber: 1, parentId: 8 },
        8: { name: 'b', scriptName: 's', lineNumber: 2, parentId: 7 },
      },
      samples: [{ nodeId: 7, size: 1 }],
      timestamp: 0,
    });
    assert.strictEqual(p.sample[0].locationId.length, 2);
  });

  for (const [what, result] of [
    ['no result', undefined],
    ['no treeMap', { samples: [], timestamp: 0 }],
    ['no samples', { treeMap: {}, timestamp: 0 }],
  ]) {
    await t.test(`throws a TypeError on ${what}`, () => {
      assert.throws(() => pprof.heapProfileToPprof(result), TypeError);
    });
  }
});

test('encodeSync and decode agree with encode', async () => {
  const profile = pprof.cpuProfileToPprof(cpuFixture);
  const a = await pprof.encode(profile);
  const b = pprof.encodeSync(profile);
  assert.deepStrictEqual(zlib.gunzipSync(a), zlib.gunzipSync(b));
  assert.deepStrictEqual(view(pprof.decode(b)), view(pprof.decode(zlib.gunzipSync(b))));
});

// Real profiles from the add-on.

function pprofBurnTagged(ms) {
  let x = 0;
  const end = Date.now() + ms;
  while (Date.now() < end) x += Math.sqrt(x + 1);
  return x;
}

function pprofBurnUntagged(ms) {
  let x = 0;
  const end = Date.now() + ms;
  while (Date.now() < end) x += Math.sqrt(x + 2);
  return x;
}

const pprofRetained = [];
function pprofAllocate() {
  for (let i = 0; i < 20000; i++) pprofRetained.push({ i, list: [i, i + 1, i + 2] });
}

test('a real CPU profile converts with its frames and span labels', async () => {
  const { profiling } = require('../');
  const traceId = '4bf92f3577b34da6a3ce929d0e0e4736';
  const spanId = '00f067aa0ba902b7';
  const context = {};
  const id = profiling.start({ name: 'pprof-round-trip', samplingIntervalMicroseconds: 1000 });
  profiling.enterContext(context, traceId, spanId);
  pprofBurnTagged(150);
  profiling.exitContext(context);
  pprofBurnUntagged(150);
  const result = profiling.stop(id);
  assert.ok(result && result.stacktraces.length > 0);

  const v = view(await roundTrip(pprof.cpuProfileToPprof(result, { periodNanos: 1000000 })));
  assert.strictEqual(v.samples.length, result.stacktraces.length);
  assert.strictEqual(v.timeNanos, BigInt(result.startTimeNanos));
  const leaf = (name) => v.samples.filter((x) => x.frames.some((f) => f[1] === name));
  const tagged = leaf('pprofBurnTagged');
  const untagged = leaf('pprofBurnUntagged');
  assert.ok(tagged.length > 0, `tagged samples: ${tagged.length}`);
  assert.ok(untagged.length > 0, `untagged samples: ${untagged.length}`);
  for (const x of tagged) {
    assert.strictEqual(x.labels.trace_id, traceId);
    assert.strictEqual(x.labels.span_id, spanId);
  }
  for (const x of untagged) assert.strictEqual(x.labels.span_id, undefined);
  // The object form keeps the engine's names; pprof names anonymous
  // functions after where they stand.
  const written = ([file, fn, line, column]) => [file, fn !== 'anonymous' ? fn
    : `(anonymous ${file === 'unknown' ? file : path.basename(file)}${line > 0 ? `:${line}${column > 0 ? `:${column}` : ''}` : ''})`,
  line, column];
  for (const [i, x] of v.samples.entries()) {
    assert.strictEqual(x.labels.timestamp_ns, BigInt(result.stacktraces[i].timestamp));
    assert.deepStrictEqual(x.frames, result.stacktraces[i].stacktrace.map(written));
  }
  assert.ok(v.samples.some((x) => x.frames.some((f) => /^\(anonymous pprof\.test\.js:\d+:\d+\)$/.test(f[1]))),
    'the test\'s own callback');
  const burn = v.samples.flatMap((x) => x.frames).find((f) => f[1] === 'pprofBurnTagged');
  assert.strictEqual(burn[0], __filename);
});

test('a real heap profile converts with its allocation sites and sizes', async (t) => {
  const { profiling } = require('../');
  profiling.startMemoryProfiling({ sampleIntervalBytes: 1024 });
  t.after(() => profiling.stopMemoryProfiling());
  pprofAllocate();
  const result = profiling.collectHeapProfile();
  assert.ok(result && result.samples.length > 0);

  const v = view(await roundTrip(pprof.heapProfileToPprof(result, { sampleIntervalBytes: 1024 })));
  assert.strictEqual(v.samples.length, result.samples.length);
  const total = (xs) => xs.reduce((a, b) => a + b, 0);
  assert.strictEqual(total(v.samples.map((x) => x.values[0])), total(result.samples.map((x) => x.size)));
  const site = v.samples.filter((x) => x.frames[0] && x.frames[0][1] === 'pprofAllocate');
  assert.ok(site.length > 0, 'allocation site found at the top of some stack');
  assert.strictEqual(site[0].frames[0][0], __filename);
});
