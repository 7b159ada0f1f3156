'use strict';
// The otlp functions: CPU runs and heap collections as OTLP profiles
// requests, decoded with the official message definitions.
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const path = require('node:path');
const zlib = require('node:zlib');
const { profiling, tracing, otlp } = require('../');
const { spin, TRACE_1, TRACE_2, inSpan } = require('./fixtures/profiling-work');
const { NO_DECODER, viewRequest } = require('./fixtures/otlp-decode');

const SPAN_A = 'a0a0a0a0a0a0a0a1';
const SPAN_B = 'b0b0b0b0b0b0b0b1';
const options = (name) => ({ name, samplingIntervalMicroseconds: 1000 });
const leaf = (sample) => sample.frames[0] && sample.frames[0].name;

function work(context) {
  spin.spinOutside(10);
  inSpan(context, TRACE_1, SPAN_A, () => spin.spinInA(20));
  inSpan(context, TRACE_2.toUpperCase(), SPAN_B.toUpperCase(), () => spin.spinInB(20));
}

// Runs the work until the run has samples in both spans and outside them.
async function collected(collect, id) {
  const context = {};
  for (let attempt = 0, rounds = 1; ; attempt++, rounds *= 2) {
    for (let i = 0; i < rounds; i++) work(context);
    const bytes = await collect(id);
    const v = viewRequest(bytes);
    const samples = v.profiles[0].samples;
    const has = (name) => samples.some((s) => leaf(s) === name);
    if ((has('spinInA') && has('spinInB') && has('spinOutside')) || attempt === 5) return v;
  }
}

// Every index a request holds points into its table, and index 0 of every
// table is the zero value.
function checkTables(v, pid = process.pid) {
  const { dict } = v;
  assert.strictEqual(v.strings[0], '');
  for (const table of ['mapping_table', 'location_table', 'function_table', 'attribute_table', 'stack_table']) {
    assert.deepStrictEqual(dict[table][0], {}, `${table}[0]`);
  }
  assert.deepStrictEqual(v.links[0], { traceId: '0'.repeat(32), spanId: '0'.repeat(16) });
  const inRange = (index, table, what) => assert.ok(index >= 0 && index < table.length, `${what} ${index}`);
  for (const f of v.functions.slice(1)) {
    for (const key of ['name_strindex', 'system_name_strindex', 'filename_strindex']) {
      inRange(Number((f[key] || [0n])[0]), v.strings, key);
    }
  }
  for (const l of v.locations.slice(1)) inRange(Number(l.lines[0].function_index[0]), v.functions, 'function');
  for (const s of v.stacks.slice(1)) for (const i of s.location_indices) inRange(Number(i), v.locations, 'location');
  for (const p of v.profiles) {
    const keys = new Set();
    for (const s of p.samples) {
      inRange(s.stackIndex, v.stacks, 'stack');
      inRange(s.linkIndex, v.links, 'link');
      for (const a of s.attributeIndices) inRange(a, v.attributes, 'attribute');
      const key = `${s.stackIndex}/${s.linkIndex}/${s.attributeIndices}`;
      assert.ok(!keys.has(key), `samples of one stack, link and attributes are merged: ${key}`);
      keys.add(key);
      if (s.timestamps.length > 0) assert.strictEqual(s.timestamps.length, s.values.length);
    }
    assert.strictEqual(p.profileId.length, 16);
    assert.notDeepStrictEqual(p.profileId, Buffer.alloc(16));
  }
  assert.strictEqual(new Set(v.profiles.map((p) => p.profileId.toString('hex'))).size, v.profiles.length);
  assert.strictEqual(v.scope.name, 'spanprof');
  assert.strictEqual(v.scope.version, require('../package.json').version);
  assert.strictEqual(v.resource['process.pid'], pid);
  assert.strictEqual(v.resource['process.runtime.name'], 'nodejs');
  assert.strictEqual(v.resource['process.runtime.version'], process.versions.node);
  assert.strictEqual(typeof v.resource['service.name'], 'string');
}

const skip = NO_DECODER ? `skipped: ${NO_DECODER}` : false;

const forms = [
  ['collectCpu', (id) => otlp.collectCpu(id).profile],
  ['collectCpuAsync', async (id) => (await otlp.collectCpuAsync(id)).profile],
  ['collectCpuAsync with gzip', async (id) => zlib.gunzipSync((await otlp.collectCpuAsync(id, { gzip: true })).profile)],
];
for (const [name, collect] of forms) {
  test(`${name}: every sample links to the span it ran in; tables, timestamps, resource`, { skip }, async () => {
    const id = profiling.start(options(`otlp-${name}`));
    const before = BigInt(Date.now()) * 1000000n;
    try {
      const v = await collected(collect, id);
      const after = BigInt(Date.now() + 1) * 1000000n;
      checkTables(v);
      assert.deepStrictEqual(v.profiles.map((p) => p.type), ['samples/count', 'wall/nanoseconds', 'cpu/nanoseconds']);
      const expected = new Map([['spinInA', [TRACE_1, SPAN_A]], ['spinInB', [TRACE_2, SPAN_B]]]);
      for (const p of v.profiles) {
        assert.strictEqual(p.periodType, 'wall/nanoseconds');
        assert.ok(p.timeUnixNano >= before - 1000000000n && p.timeUnixNano <= after);
        const end = p.timeUnixNano + p.durationNano;
        for (const s of p.samples) {
          const want = expected.get(leaf(s));
          if (want) assert.deepStrictEqual([s.link.traceId, s.link.spanId], want, leaf(s));
          if (leaf(s) === 'spinOutside') assert.strictEqual(s.linkIndex, 0);
          for (const t of s.timestamps) assert.ok(t >= p.timeUnixNano && t < end && t <= after, 'timestamp in the run');
        }
      }
      // One link per distinct span.
      assert.deepStrictEqual(v.links.slice(1).map((l) => l.spanId).sort(), [SPAN_A, SPAN_B]);
      const counts = v.profiles[0].samples.reduce((n, s) => n + s.values.length, 0);
      const total = (p) => p.samples.reduce((n, s) => n + s.values.reduce((a, b) => a + b, 0), 0);
      const wall = total(v.profiles[1]);
      assert.strictEqual(wall, counts * v.profiles[1].period);
      // The run computes: CPU time it has, and no more than the run lasted.
      const cpu = total(v.profiles[2]);
      const duration = Number(v.profiles[2].durationNano);
      assert.ok(cpu > 0 && cpu <= duration + 2e6, `cpu ${cpu}, duration ${duration}`);
    } finally {
      profiling.stop(id);
    }
  });
}

test('stopCpu and stopCpuAsync end the run; the stop counts for span tracking', { skip }, async () => {
  for (const stop of [otlp.stopCpu, otlp.stopCpuAsync]) {
    const before = tracing.runningCpuProfilers();
    const id = profiling.start(options('otlp-stop'));
    spin.spinOutside(20);
    const v = viewRequest(await stop(id));
    assert.strictEqual(tracing.runningCpuProfilers(), before);
    assert.ok(v.profiles[0].samples.length > 0);
    assert.strictEqual(await stop(id), null, 'a stopped run gives null');
  }
});

test('ids that are not hex, or zero, give no link', { skip }, () => {
  const id = profiling.start(options('otlp-bad-ids'));
  try {
    const context = {};
    for (let i = 0; i < 4; i++) {
      inSpan(context, 'z'.repeat(32), SPAN_A, () => spin.spinInA(10));
      inSpan(context, TRACE_1, '0'.repeat(16), () => spin.spinInB(10));
    }
    const v = viewRequest(otlp.collectCpu(id).profile);
    assert.strictEqual(v.links.length, 1, 'only the zero link');
    for (const s of v.profiles[0].samples) assert.strictEqual(s.linkIndex, 0);
  } finally {
    profiling.stop(id);
  }
});

test('the resource: options over the environment; hostile values never break a collect', { skip }, () => {
  const run = childProcess.spawnSync(process.execPath, ['-e', `
    const { profiling, otlp } = require(${JSON.stringify(path.join(__dirname, '..'))});
    const id = profiling.start({ name: 'r', samplingIntervalMicroseconds: 1000 });
    const resource = { 'deployment.environment': 'prod', huge: 'x'.repeat(100000), n: 1.5, ok: true,
      get bad() { throw new Error('no'); }, fn() {} };
    process.stdout.write(otlp.collectCpu(id, { resource }).profile.toString('base64'));
    profiling.stop(id);
  `], { env: { ...process.env, OTEL_SERVICE_NAME: 'from-env', OTEL_RESOURCE_ATTRIBUTES: 'team=a%2Cb,deployment.environment=dev,broken' }, encoding: 'utf8' });
  assert.strictEqual(run.status, 0, run.stderr);
  const v = viewRequest(Buffer.from(run.stdout, 'base64'));
  assert.strictEqual(v.resource['service.name'], 'from-env');
  assert.strictEqual(v.resource.team, 'a,b');
  assert.strictEqual(v.resource['deployment.environment'], 'prod');
  assert.strictEqual(v.resource.n, 1.5);
  assert.strictEqual(v.resource.ok, true);
  assert.strictEqual(v.resource.huge.length, 4096);
  assert.ok(!('bad' in v.resource) && !('fn' in v.resource) && !('broken' in v.resource));
});

test('bad options throw a TypeError before the run is touched', () => {
  const id = profiling.start(options('otlp-options'));
  try {
    for (const bad of ['x', { gzip: 1 }, { gzipLevel: 0 }, { sourceMaps: 'yes' }, { resource: 'svc' }, { timestamp: false }]) {
      assert.throws(() => otlp.collectCpu(id, bad), TypeError);
      assert.throws(() => otlp.stopCpu(id, bad), TypeError);
    }
    assert.notStrictEqual(otlp.collectCpu(id), null, 'the run is still there');
  } finally {
    profiling.stop(id);
  }
});

test('sourceMaps: mapped frames carry the original name and place, the compiled name as system name', { skip }, async () => {
  const mapper = {
    mapFrame: (f) => (f.name === 'spinInA' ? { file: 'src/a.ts', name: 'original', line: 7, column: 3 } : null),
  };
  for (const collect of [otlp.collectCpu, otlp.collectCpuAsync]) {
    const id = profiling.start(options('otlp-maps'));
    try {
      const v = await collected(async (i) => (await collect(i, { sourceMaps: mapper })).profile, id);
      checkTables(v);
      const mapped = v.profiles[0].samples.filter((s) => leaf(s) === 'original');
      assert.ok(mapped.length > 0);
      for (const s of mapped) {
        assert.deepStrictEqual(s.frames[0], { name: 'original', systemName: 'spinInA', file: 'src/a.ts', line: 7, column: 3 });
        assert.strictEqual(s.link.spanId, SPAN_A);
      }
      assert.ok(!v.profiles[0].samples.some((s) => leaf(s) === 'spinInA'));
    } finally {
      profiling.stop(id);
    }
  }
});

test('a mapper that throws leaves the frames as they are', { skip }, async () => {
  const id = profiling.start(options('otlp-throwing-mapper'));
  try {
    const mapper = { mapFrame() { throw new Error('boom'); } };
    const v = await collected((i) => otlp.collectCpu(i, { sourceMaps: mapper }).profile, id);
    assert.ok(v.profiles[0].samples.some((s) => leaf(s) === 'spinInA'));
  } finally {
    profiling.stop(id);
  }
});

test('collectHeap: allocated and in-use objects and bytes as four profiles of one dictionary', { skip, timeout: 120000 }, () => {
  const run = childProcess.spawnSync(process.execPath,
    ['--sampling-heap-profiler-suppress-randomness', path.join(__dirname, 'fixtures', 'otlp-heap.js')],
    { encoding: 'utf8' });
  assert.strictEqual(run.status, 0, run.stderr);
  const out = JSON.parse(run.stdout);
  assert.strictEqual(out.beforeStart, null, 'null before sampling started');
  const total = (p) => p.samples.reduce((n, s) => n + s.values.reduce((a, b) => a + b, 0), 0);
  const byType = (v) => Object.fromEntries(v.profiles.map((p) => [p.type, p]));
  const first = viewRequest(Buffer.from(out.first, 'base64'));
  checkTables(first, out.pid);
  assert.deepStrictEqual(first.profiles.map((p) => p.type),
    ['allocated_objects/count', 'allocated_space/bytes', 'inuse_objects/count', 'inuse_space/bytes']);
  const f = byType(first);
  for (const p of first.profiles) {
    assert.strictEqual(p.periodType, 'space/bytes');
    assert.strictEqual(p.period, 1024);
  }
  assert.ok(total(f['allocated_space/bytes']) > 400 * 800, 'the leaf\'s arrays');
  assert.ok(f['allocated_space/bytes'].samples.some((s) => s.frames.some((x) => x.name === 'otlpHeapLeaf')));
  const second = byType(viewRequest(Buffer.from(out.second, 'base64')));
  const inLeaf = (p) => p.samples.filter((s) => s.frames.some((x) => x.name === 'otlpHeapLeaf'));
  assert.deepStrictEqual(inLeaf(second['allocated_space/bytes']), [], 'the leaf allocated nothing new');
  assert.ok(inLeaf(second['inuse_space/bytes']).length > 0, 'what it allocated is in use');
  assert.ok(total(second['inuse_space/bytes']) >= total(f['allocated_space/bytes']) / 2, 'still in use');
  const mapped = viewRequest(Buffer.from(out.mapped, 'base64'));
  checkTables(mapped, out.pid);
  const leafFrames = mapped.profiles[1].samples.flatMap((s) => s.frames).filter((x) => x.systemName === 'otlpHeapLeaf');
  assert.ok(leafFrames.length > 0);
  for (const x of leafFrames) assert.deepStrictEqual([x.name, x.file, x.line, x.column], ['heapLeaf', 'src/heap.ts', 3, 1]);
});

test('workers ended while their encodings are in flight end cleanly', { timeout: 60000 }, () => {
  const run = childProcess.spawnSync(process.execPath, ['-e', `
    const { Worker } = require('worker_threads');
    let ended = 0;
    for (let i = 0; i < 6; i++) {
      const w = new Worker(\`
        const { profiling, otlp } = require(${JSON.stringify(path.join(__dirname, '..'))});
        const id = profiling.start({ name: 'w', samplingIntervalMicroseconds: 1000 });
        const end = Date.now() + 20; while (Date.now() < end);
        for (let k = 0; k < 4; k++) otlp.collectCpuAsync(id, { gzip: k % 2 === 0 });
        require('worker_threads').parentPort.postMessage('queued');
      \`, { eval: true });
      w.once('message', () => setTimeout(() => w.terminate().then(() => {
        if (++ended === 6) process.stdout.write('ended');
      }), i % 3));
    }
  `], { encoding: 'utf8', timeout: 50000 });
  assert.strictEqual(run.status, 0, run.stderr);
  assert.strictEqual(run.stdout, 'ended');
});
