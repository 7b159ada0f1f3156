'use strict';
// sourceMaps on profiles made here: scripts with good, missing and broken
// maps in a temporary directory, agents' mappers that misbehave, and the
// rule that the option off (or a mapping that maps nothing) leaves the
// writer's bytes alone. The profiles come from the script converter and go
// through the native pprof functions by a stand-in for the add-on's run
// functions, so that every frame is chosen by the test.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const binding = require('../build/Release/spanprof.node');
const makePprof = require('../lib/pprof_collect');
const converter = require('../pprof');
const { SourceMapper } = require('../lib/source_mapper');
const { viewProfile, fullFrame } = require('./fixtures/pprof-view');

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'spanprof-map-input-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The script's one function `x` starts (its parameter list) at 1:11.
const FUNCTION_TEXT = 'function x() { return 1; }\n';
const frameIn = (script) => [script, 'x', 1, 11];
const base64 = (text) => Buffer.from(text).toString('base64');
const mapJson = (fields) => JSON.stringify({ version: 3, names: [], ...fields });
// One segment at 1:0 from line 10 of good.ts, named "original".
const GOOD_MAP = mapJson({ sources: ['good.ts'], names: ['original'], mappings: 'AASAA' });

// Writes NAME.js ending with the comment; `files` are written beside it, a
// number as a (sparse) file of that many bytes.
function writeScript(dir, name, comment, files = {}) {
  for (const [file, content] of Object.entries(files)) {
    fs.writeFileSync(path.join(dir, file), typeof content === 'number' ? '' : content);
    if (typeof content === 'number') fs.truncateSync(path.join(dir, file), content);
  }
  const script = path.join(dir, `${name}.js`);
  fs.writeFileSync(script, FUNCTION_TEXT + (comment === null ? '' : `//# sourceMappingURL=${comment}\n`));
  return script;
}

// An uncompressed profile with these stacks, each a sample of its own.
function profileOf(stacks) {
  return Buffer.from(converter.cpuProfileToPprof({
    startTimeNanos: '1000',
    stacktraces: stacks.map((stacktrace, i) => ({ timestamp: String(2000 + i), stacktrace })),
  }).encode());
}

// The collect functions over a run whose profile is `bytes`.
function pprofOver(bytes) {
  return makePprof({
    ...binding.pprof,
    collectCpu: () => ({ profile: Buffer.from(bytes), profilerStartDuration: 1, profilerStopDuration: 2, profilerProcessingStepDuration: 3 }),
    stopCpu: () => Buffer.from(bytes),
  });
}

function captureWarnings(t) {
  const warnings = [];
  const listener = (w) => { if (w.code === 'SPANPROF_SOURCE_MAP') warnings.push(w.message); };
  process.on('warning', listener);
  t.after(() => process.off('warning', listener));
  // Warnings are emitted on the next tick.
  return async () => {
    await new Promise((resolve) => setImmediate(resolve));
    return warnings;
  };
}

const view = (bytes) => viewProfile(bytes, fullFrame);
// The good script's frame once mapped: [file, name, system name, start line, line, column].
const mappedGood = (dir) => [path.join(dir, 'good.ts'), 'original', 'x', 10, 10, 1];

// Everything but the frames that were mapped is as in the profile before.
function assertOnlyMapped(before, after, mapped) {
  const b = view(before);
  const a = view(after);
  const expect = (frame) => mapped.get(frame.join('\0')) || frame;
  assert.deepStrictEqual(a.locationTable, b.locationTable.map(([id, f]) => [id, expect(f)]));
  assert.deepStrictEqual(a.samples, b.samples.map((s) => ({ ...s, frames: s.frames.map(expect) })));
  for (const key of ['types', 'periodType', 'defaultType', 'period', 'timeNanos', 'durationNanos', 'comments']) {
    assert.deepStrictEqual(a[key], b[key], key);
  }
}

test('bad maps leave their frames as they are, with one warning each, and nothing else changes', async (t) => {
  const dir = tempDir(t);
  const warnings = captureWarnings(t);
  const bad = {
    'source index out of range': writeScript(dir, 'range', 'range.js.map',
      { 'range.js.map': mapJson({ sources: ['a.ts'], mappings: 'ACAA' }) }),
    'negative original line': writeScript(dir, 'negative', 'negative.js.map',
      { 'negative.js.map': mapJson({ sources: ['a.ts'], mappings: 'AAFA' }) }),
    'name index out of range': writeScript(dir, 'name', 'name.js.map',
      { 'name.js.map': mapJson({ sources: ['a.ts'], mappings: 'AASAC' }) }),
    'a map of 50 MB': writeScript(dir, 'huge', 'huge.js.map', { 'huge.js.map': 50 * 1000 * 1000 }),
    'a source that is null': writeScript(dir, 'nullsource', 'nullsource.js.map',
      { 'nullsource.js.map': mapJson({ sources: [null], mappings: 'AAAA' }) }),
    'no sources at all': writeScript(dir, 'nosources', 'nosources.js.map',
      { 'nosources.js.map': mapJson({ sources: [], mappings: 'AAAA' }) }),
    'data: URL not base64': writeScript(dir, 'notbase64', 'data:application/json;base64,@@not-base64@@'),
    'data: URL base64 of no JSON': writeScript(dir, 'b64text', `data:application/json;base64,${base64('not json')}`),
    'data: URL of no JSON': writeScript(dir, 'plaintext', 'data:application/json,not%20json'),
    'data: URL of another type': writeScript(dir, 'texttype', `data:text/plain;base64,${base64(GOOD_MAP)}`),
    'a map file that is missing': writeScript(dir, 'missing', 'missing.js.map'),
    'a map file of no JSON': writeScript(dir, 'garbage', 'garbage.js.map', { 'garbage.js.map': '{"version":3,' }),
    'version 2': writeScript(dir, 'v2', 'v2.js.map', { 'v2.js.map': GOOD_MAP.replace('"version":3', '"version":2') }),
    'mappings that are not VLQ': writeScript(dir, 'notvlq', 'notvlq.js.map',
      { 'notvlq.js.map': mapJson({ sources: ['a.ts'], mappings: 'AA!A' }) }),
    'a URL of no file': writeScript(dir, 'remote', 'https://example.invalid/remote.js.map'),
    'a section without a map': writeScript(dir, 'nosection', 'nosection.js.map',
      { 'nosection.js.map': JSON.stringify({ version: 3, sections: [{ offset: { line: 0, column: 0 } }] }) }),
    // Neither may be read: /dev/zero has no end, a FIFO blocks the reader.
    'a map that is a device': writeScript(dir, 'device', '/dev/zero'),
    'a map that is a FIFO': writeScript(dir, 'fifo', 'fifo.js.map'),
  };
  execFileSync('mkfifo', [path.join(dir, 'fifo.js.map')]);
  // A script that is a FIFO names no map, and is not opened.
  const fifoScript = path.join(dir, 'fifo-script.js');
  execFileSync('mkfifo', [fifoScript]);
  const good = writeScript(dir, 'good', 'good.js.map', { 'good.js.map': GOOD_MAP });
  const inline = writeScript(dir, 'inline', `data:application/json;base64,${base64(GOOD_MAP)}`);
  const percent = writeScript(dir, 'percent', `data:application/json,${encodeURIComponent(GOOD_MAP)}`);
  const index = writeScript(dir, 'index', 'index.js.map', { 'index.js.map': JSON.stringify({
    version: 3, sections: [{ offset: { line: 0, column: 0 }, map: JSON.parse(GOOD_MAP) }] }) });
  const plain = writeScript(dir, 'plain', null);  // no map: no warning either

  const frames = [good, inline, percent, index, plain, fifoScript, ...Object.values(bad)].map(frameIn);
  const before = profileOf([frames, frames.slice(0, 3).reverse(), [frameIn(plain), frameIn(bad['a map of 50 MB'])]]);
  const pprof = pprofOver(before);
  const mapped = new Map([good, inline, percent, index].map((script) => [
    [script, 'x', 'x', 1, 1, 11].join('\0'),
    [path.join(dir, 'good.ts'), 'original', 'x', 10, 10, 1],
  ]));
  assertOnlyMapped(before, pprof.stopCpu(0, { gzip: false, sourceMaps: true }), mapped);
  assertOnlyMapped(before, await pprof.stopCpuAsync(0, { gzip: false, sourceMaps: true }), mapped);
  const script = { startTimeNanos: '1000', stacktraces: [{ timestamp: '2000', stacktrace: frames }] };
  assertOnlyMapped(converter.cpuProfileToPprof(script).encode(),
    converter.cpuProfileToPprof(script, { sourceMaps: true }).encode(), mapped);

  const seen = await warnings();
  for (const [what, script] of Object.entries(bad)) {
    assert.strictEqual(seen.filter((w) => w.startsWith(`spanprof: source map of ${script}:`)).length, 1, `${what}: ${seen.join('\n')}`);
  }
  assert.strictEqual(seen.length, Object.keys(bad).length, seen.join('\n'));
});

test('an agent\'s mapper: what it returns maps its frames; throws and garbage leave them, one warning per mapper', async (t) => {
  const warnings = captureWarnings(t);
  const frames = [['/app/out/a.js', 'f', 3, 7], ['/app/out/b.js', 'anonymous', 9, 2], ['node:internal/x', 'g', 1, 1]];
  const before = profileOf([frames, frames.slice(1)]);
  const pprof = pprofOver(before);
  // The writer names the unnamed function after where it stands; the mapper
  // sees the engine's name, and the mapped frame is named after its source.
  const shown = (f) => (f[1] === 'anonymous' ? '(anonymous b.js:9:2)' : f[1]);
  const key = (f) => [f[0], shown(f), shown(f), f[2], f[2], f[3]].join('\0');

  // Maps a.js in full, b.js without name or column, the rest not.
  const calls = [];
  const mapper = {
    mapFrame(frame) {
      calls.push(frame);
      if (frame.file === '/app/out/a.js') return { file: '/app/src/a.ts', name: 'fetchUser', line: 30, column: 5 };
      if (frame.file === '/app/out/b.js') return { file: '/app/src/b.ts', line: 12 };
      return null;
    },
  };
  const mapped = new Map([
    [key(frames[0]), ['/app/src/a.ts', 'fetchUser', 'f', 30, 30, 5]],
    [key(frames[1]), ['/app/src/b.ts', '(anonymous b.ts:12)', '(anonymous b.js:9:2)', 12, 12, 0]],
  ]);
  assertOnlyMapped(before, pprof.stopCpu(0, { gzip: false, sourceMaps: mapper }), mapped);
  // Once per distinct frame, with the frame's four values.
  assert.deepStrictEqual(calls, frames.map(([file, name, line, column]) => ({ file, name, line, column })));

  const prepared = [];
  const lazy = { ...mapper, async prepare(files) { prepared.push(files); } };
  assertOnlyMapped(before, await pprof.stopCpuAsync(0, { gzip: false, sourceMaps: lazy }), mapped);
  assert.deepStrictEqual(prepared, [frames.map((f) => f[0])]);

  const misbehaving = {
    'throws an Error': () => { throw new Error('boom'); },
    'throws something unprintable': () => { throw { toString() { throw new Error('no'); } }; },
    'returns a number': () => 42,
    'returns a promise': async () => ({ file: '/a.ts', line: 1 }),
    'returns an empty file': () => ({ file: '', line: 1 }),
    'returns line 0': () => ({ file: '/a.ts', line: 0 }),
    'returns a fractional line': () => ({ file: '/a.ts', line: 1.5 }),
    'returns a negative column': () => ({ file: '/a.ts', line: 1, column: -1 }),
    'returns a line past 2^31': () => ({ file: '/a.ts', line: 2 ** 31 }),
    'returns a name that is not a string': () => ({ file: '/a.ts', line: 1, name: 7 }),
    'returns an object whose file getter throws': () => ({ get file() { throw new Error('getter'); }, line: 1 }),
  };
  for (const [what, mapFrame] of Object.entries(misbehaving)) {
    const m = { mapFrame };
    for (let i = 0; i < 2; i++) {
      assert.deepStrictEqual(pprof.stopCpu(0, { gzip: false, sourceMaps: m }), before, what);
      assert.deepStrictEqual(await pprof.collectCpuAsync(0, { gzip: false, sourceMaps: m }).then((r) => r.profile), before, what);
    }
  }
  const throwsInPrepare = { mapFrame: () => null, prepare: () => { throw new Error('no prepare'); } };
  assert.deepStrictEqual(await pprof.stopCpuAsync(0, { gzip: false, sourceMaps: throwsInPrepare }), before);

  const seen = await warnings();
  assert.strictEqual(seen.length, Object.keys(misbehaving).length + 1, seen.join('\n'));
  assert.ok(seen.some((w) => w.includes('threw boom')), seen.join('\n'));
  assert.ok(seen.some((w) => w.includes('prepare() threw no prepare')), seen.join('\n'));
});

test('a mapper whose properties throw when read leaves the frames as they are, and the collect returns', async (t) => {
  const warnings = captureWarnings(t);
  const before = profileOf([[['/app/out/a.js', 'f', 3, 7]]]);
  const pprof = pprofOver(before);
  // Passes the option check (mapFrame is a function), then throws on the
  // reads that come after the run is taken.
  const symbolTrap = new Proxy({ mapFrame: () => ({ file: '/a.ts', line: 1 }) }, {
    get(target, key) {
      if (typeof key === 'symbol') throw new Error('symbol read');
      return target[key];
    },
  });
  const prepareGetter = { mapFrame: () => ({ file: '/a.ts', line: 1 }), get prepare() { throw new Error('prepare read'); } };
  assert.deepStrictEqual(pprof.stopCpu(0, { gzip: false, sourceMaps: symbolTrap }), before);
  assert.deepStrictEqual((await pprof.collectCpuAsync(0, { gzip: false, sourceMaps: symbolTrap })).profile, before);
  assert.notDeepStrictEqual(await pprof.stopCpuAsync(0, { gzip: false, sourceMaps: prepareGetter }), before);
  const seen = await warnings();
  assert.ok(seen.some((w) => w.includes('threw symbol read')), seen.join('\n'));
  assert.ok(seen.some((w) => w.includes('prepare() threw prepare read')), seen.join('\n'));
});

test('option off, or nothing to map: the writer\'s bytes unchanged; bad option values throw before the run', (t) => {
  const dir = tempDir(t);
  const before = profileOf([[frameIn(writeScript(dir, 'plain', null)), ['node:internal/timers', 'listOnTimeout', 500, 20]]]);
  const pprof = pprofOver(before);
  for (const sourceMaps of [undefined, false, true, { mapFrame: () => null }]) {
    assert.deepStrictEqual(pprof.stopCpu(0, { gzip: false, sourceMaps }), before, String(sourceMaps));
    assert.deepStrictEqual(pprof.collectCpu(0, { gzip: false, sourceMaps }).profile, before, String(sourceMaps));
  }
  for (const sourceMaps of [null, 1, 'yes', {}, { mapFrame: true }]) {
    for (const fn of ['collectCpu', 'stopCpu', 'collectHeap']) {
      assert.throws(() => pprof[fn](fn === 'collectHeap' ? { sourceMaps } : 0, { sourceMaps }), {
        name: 'TypeError',
        message: `${fn}: sourceMaps must be a boolean or an object with a mapFrame function`,
      });
    }
    assert.throws(() => converter.cpuProfileToPprof({ startTimeNanos: '0', stacktraces: [] }, { sourceMaps }), TypeError);
  }
});

test('the async forms read scripts and maps with fs.promises, the sync forms on the calling thread', async (t) => {
  const dir = tempDir(t);
  const blocking = ['realpathSync', 'statfsSync', 'openSync', 'readSync', 'readFileSync', 'statSync', 'fstatSync'];
  const calls = [];
  const originals = Object.fromEntries(blocking.map((name) => [name, fs[name]]));
  for (const name of blocking) {
    fs[name] = function (...args) {
      if (typeof args[0] === 'string' && args[0].startsWith(dir)) calls.push(name);
      return originals[name].apply(this, args);
    };
  }
  t.after(() => Object.assign(fs, originals));

  const mappedFrame = (bytes) => view(bytes).locationTable[0][1];
  const asyncScript = writeScript(dir, 'async', 'async.js.map', { 'async.js.map': GOOD_MAP });
  const asyncBytes = await pprofOver(profileOf([[frameIn(asyncScript)]])).stopCpuAsync(0, { gzip: false, sourceMaps: true });
  assert.deepStrictEqual(mappedFrame(asyncBytes), mappedGood(dir));
  assert.deepStrictEqual(calls, []);

  const syncScript = writeScript(dir, 'sync', 'sync.js.map', { 'sync.js.map': GOOD_MAP });
  const syncBytes = pprofOver(profileOf([[frameIn(syncScript)]])).stopCpu(0, { gzip: false, sourceMaps: true });
  assert.deepStrictEqual(mappedFrame(syncBytes), mappedGood(dir));
  assert.ok(calls.length > 0, 'the check sees blocking reads');
});

test('the map cache stays within its bound, dropping the least recently used map first', async (t) => {
  const dir = tempDir(t);
  const warnings = captureWarnings(t);
  const scripts = ['a', 'b', 'c'].map((name) => writeScript(dir, name, `${name}.js.map`, { [`${name}.js.map`]: GOOD_MAP }));
  const mapper = new SourceMapper({ maxCacheBytes: 1600 });  // two one-segment maps and their frames, not three
  const map = (script) => mapper.mapFrame({ file: script, name: 'x', line: 1, column: 11 });
  for (const script of scripts) assert.deepStrictEqual(map(script).file, path.join(dir, 'good.ts'));
  assert.ok(mapper.cacheBytes <= 1600, `${mapper.cacheBytes}`);
  assert.deepStrictEqual([...mapper.cache.keys()], scripts.slice(1));
  map(scripts[1]);  // now b is the most recent: loading a again drops c
  assert.strictEqual(map(scripts[0]).name, 'original');
  assert.deepStrictEqual([...mapper.cache.keys()], [scripts[1], scripts[0]]);

  // A map that alone would take more than the bound is refused, once.
  const big = writeScript(dir, 'big', 'big.js.map',
    { 'big.js.map': mapJson({ sources: ['a.ts'], mappings: Array(20).fill('AAAA').join(',') }) });
  assert.strictEqual(map(big), null);
  assert.strictEqual(map(big), null);
  assert.ok(mapper.cacheBytes <= 1600, `${mapper.cacheBytes}`);
  assert.deepStrictEqual((await warnings()).map((w) => w.includes(`${big}: its mappings would take`)), [true]);
});

test('the add-on\'s frame functions refuse what is not a profile or not a replacement', () => {
  const bytes = profileOf([[['/app/a.js', 'f', 1, 2], ['/app/b.js', 'g', 3, 4]]]);
  const { profileFrames, replaceFrames } = binding.pprof;
  assert.deepStrictEqual(profileFrames(bytes), ['/app/a.js', 'f', 1, 2, '/app/b.js', 'g', 3, 4]);
  const one = (numbers, strings = ['/a.ts', 'h']) => replaceFrames(bytes, new Float64Array(numbers), strings);
  assert.deepStrictEqual(profileFrames(one([1, 0, 1, 9, 1])), ['/app/a.js', 'f', 1, 2, '/a.ts', 'h', 9, 1]);
  for (const input of [undefined, 'bytes', {}, Buffer.from([0x22, 0x80]), Buffer.from([0x0a, 0x05, 1])]) {
    assert.strictEqual(profileFrames(input), null);
    assert.strictEqual(replaceFrames(input, new Float64Array(0), []), null);
  }
  assert.strictEqual(replaceFrames(bytes, [0, 0, 1, 9, 1], ['/a.ts', 'h']), null, 'numbers not a Float64Array');
  assert.strictEqual(replaceFrames(bytes, new Float64Array(0), 'strings'), null);
  for (const [numbers, strings] of [[[0, 0, 1, 9]], [[2, 0, 1, 9, 1]], [[-1, 0, 1, 9, 1]], [[0.5, 0, 1, 9, 1]],
    [[0, 2, 1, 9, 1]], [[0, 0, -1, 9, 1]], [[0, 0, 1, Infinity, 1]], [[0, 0, 1, NaN, 1]], [[0, 0, 1, 9, 2 ** 60]],
    [[0, 0, 1, 9, 1], ['/a.ts', 7]]]) {
    assert.strictEqual(one(numbers, strings), null, JSON.stringify([numbers, strings]));
  }
  // A getter that runs while the strings are read finds the bytes not yet
  // in use; what it changes is seen by the rewrite that follows.
  const strings = ['/a.ts', 'h'];
  Object.defineProperty(strings, 1, { get() { bytes.fill(0, 0, 2); return 'h'; } });
  assert.strictEqual(replaceFrames(bytes, new Float64Array([0, 0, 1, 9, 1]), strings), null);
});

// Runs test/fixtures/map-scripts.js over these scripts in a child whose
// address space is capped, so that a read without end fails there fast
// instead of filling the machine's memory. AddressSanitizer reserves
// terabytes of shadow memory at start, so under it the child runs uncapped
// and only the time limit stops a runaway read.
const underAsan = /libasan/.test(process.env.LD_PRELOAD || '');
function mapInChild(scripts, nodeFlags = []) {
  const fixture = path.join(__dirname, 'fixtures', 'map-scripts.js');
  const cap = underAsan ? '' : 'ulimit -v 4194304 && ';
  const child = spawnSync('/bin/sh', ['-c', `${cap}exec "$@"`, 'sh', process.execPath, ...nodeFlags,
    fixture, ...scripts], { encoding: 'utf8', timeout: 120000 });
  assert.strictEqual(child.status, 0, `${child.signal} ${child.stderr}`);
  return JSON.parse(child.stdout);
}

test('a map within the file limit whose mappings would not fit the cache is refused before it is decoded', (t) => {
  const dir = tempDir(t);
  // 31 MiB of one-character segments: gigabytes decoded.
  const dense = `{"version":3,"sources":["a.ts"],"names":[],"mappings":"${'A,'.repeat(31 * 2 ** 19)}A"}`;
  const script = writeScript(dir, 'dense', 'dense.js.map', { 'dense.js.map': dense });
  const good = writeScript(dir, 'good', 'good.js.map', { 'good.js.map': GOOD_MAP });
  const { syncMapped, asyncMapped, warnings } = mapInChild([script, good], ['--max-old-space-size=384']);
  for (const mapped of [syncMapped, asyncMapped]) {
    assert.strictEqual(mapped[0], null);
    assert.strictEqual(mapped[1].name, 'original');
  }
  // One warning from each mapper.
  assert.strictEqual(warnings.length, 2, warnings.join('\n'));
  for (const w of warnings) assert.match(w, /dense\.js: its mappings would take about \d+ MiB decoded, over the 67108864-byte cache/);
});

test('only ordinary files are read: nothing under /proc, /sys or /dev, by any path', { skip: process.platform !== 'linux' }, (t) => {
  const dir = tempDir(t);
  fs.symlinkSync('/proc/self/pagemap', path.join(dir, 'link.js.map'));
  fs.symlinkSync('/proc/self', path.join(dir, 'self'));
  const scripts = {
    // Says it is a regular file of 0 bytes, and reads on for gigabytes.
    '/proc/self/pagemap': writeScript(dir, 'pagemap', '/proc/self/pagemap'),
    // Reads like an ordinary file, but is the kernel's.
    '/proc/self/status': writeScript(dir, 'status', '/proc/self/status'),
    'a link to /proc/self/pagemap': writeScript(dir, 'link', 'link.js.map'),
    'a path through a link to /proc': writeScript(dir, 'through', 'self/pagemap'),
    '/sys': writeScript(dir, 'sys', '/sys/kernel/uevent_seqnum'),
    '/dev/zero': writeScript(dir, 'zero', '/dev/zero'),
  };
  const empty = writeScript(dir, 'empty', 'empty.js.map', { 'empty.js.map': '' });
  const { syncMapped, asyncMapped, warnings } = mapInChild([...Object.values(scripts), empty]);
  const none = [...Object.values(scripts), empty].map(() => null);
  assert.deepStrictEqual(syncMapped, none);
  assert.deepStrictEqual(asyncMapped, none);
  for (const [what, script] of Object.entries(scripts)) {
    const mine = warnings.filter((w) => w.startsWith(`spanprof: source map of ${script}:`));
    assert.strictEqual(mine.length, 2, `${what}: ${warnings.join('\n')}`);
    for (const w of mine) assert.match(w, /is under \/(proc|sys|dev), whose files are not read/, what);
  }
  // An empty ordinary file is read (as nothing) and is no map.
  assert.strictEqual(warnings.filter((w) => w.includes('empty.js.map is not JSON')).length, 2, warnings.join('\n'));
});
