'use strict';
// The sourceMaps option on compiled fixtures (test/fixtures/source-maps: tsc
// with map files, esbuild bundled and minified with an inline map), with
// and without Node's own source maps, each run in a child process of its
// own (test/fixtures/source-maps-run.js) since the flags are per process.
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { goPprof, NO_GO } = require('./fixtures/go-pprof');

const fixtures = path.join(__dirname, 'fixtures', 'source-maps');

// The 1-based line of each function in the TypeScript sources, read from
// them so that the expectations follow the fixtures when they change.
function linesOf(file, patterns) {
  const lines = fs.readFileSync(path.join(fixtures, 'src', file), 'utf8').split('\n');
  return Object.fromEntries(Object.entries(patterns).map(([name, text]) => {
    const index = lines.findIndex((l) => l.includes(text));
    assert.ok(index >= 0, `${text} in ${file}`);
    return [name, index + 1];
  }));
}
const CHECKSUM = linesOf('checksum.ts', {
  spinUntil: 'function spinUntil(',
  computeChecksum: 'function computeChecksum(',
  parseRecords: 'parseRecords(millis',
  scaleValues: 'const scaleValues',
});
const ENTRY = linesOf('bundle-entry.ts', { runWorkload: 'function runWorkload(' });
const EXPECTED = [
  ...Object.entries(CHECKSUM).map(([name, line]) => ['src/checksum.ts', name, line]),
  ['src/bundle-entry.ts', 'runWorkload', ENTRY.runWorkload],
];
// Functions the minifier renamed: their profile names come from the map.
const RENAMED = ['spinUntil', 'computeChecksum', 'scaleValues', 'runWorkload'];

// Compiled frames that should have been mapped: all but esbuild's export
// getter (`get`), which is the bundler's own code, with no source.
const isCompiled = (f) => f[0].startsWith('out/') && f[1] !== 'get';
const fromBundle = (frames) => frames.filter((f) => f[0] === 'out/esbuild/bundle.js' && f[1] !== 'get');

function run(t, nodeFlags, flags) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'spanprof-maps-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const child = childProcess.spawnSync(process.execPath,
    [...nodeFlags, path.join(__dirname, 'fixtures', 'source-maps-run.js'), dir, ...flags],
    { encoding: 'utf8', timeout: 120000 });
  assert.strictEqual(child.status, 0, child.stderr);
  return { out: JSON.parse(child.stdout), dir };
}

// [file, name, system name, start line, line, column] frames: each frame
// of an expected function at its TypeScript line with a column, no compiled
// frame left, and the entry function (which the engine never inlines) of
// both fixtures.
function assertCpuMapped(frames, what) {
  const lineOf = new Map(EXPECTED.map(([file, name, line]) => [`${file}:${name}`, line]));
  for (const f of frames.filter((x) => lineOf.has(`${x[0]}:${x[1]}`))) {
    const line = lineOf.get(`${f[0]}:${f[1]}`);
    assert.ok(f[3] === line && f[4] === line && f[5] > 0, `${what}: ${f} at line ${line}`);
  }
  assert.deepStrictEqual(frames.filter(isCompiled), [], `${what}: no compiled frame left`);
  assert.strictEqual(frames.filter((f) => f[1] === 'runWorkload').length, 2, `${what}: ${JSON.stringify(frames)}`);
}

// Across profiles (a hot function may be inlined into its caller and lose
// its frame in one of them): every expected function of both fixtures, the
// bundle's with the minified name as its system name.
function assertAllFunctions(frames) {
  for (const [file, name] of EXPECTED) {
    const found = frames.filter((f) => f[0] === file && f[1] === name);
    assert.ok(found.some((f) => f[2] === name), `${name} of tsc keeps its name`);
    const renamed = found.some((f) => f[2] !== name);
    if (RENAMED.includes(name)) assert.ok(renamed, `${name} of the bundle named from the map`);
    else assert.ok(found.length >= 2, `${name} of the bundle`);
  }
}

// Heap samples are few and random: the entry function is on every stack of
// the workload, so it is the one that must be there.
function assertHeapMapped(frames, what) {
  const entry = frames.filter((f) => f[0] === 'src/bundle-entry.ts' && f[1] === 'runWorkload');
  assert.strictEqual(entry.length, 2, `${what}: runWorkload of both fixtures in ${JSON.stringify(frames)}`);
  for (const f of entry) assert.ok(f[4] === ENTRY.runWorkload && f[5] > 0, `${what}: ${f}`);
  assert.deepStrictEqual(frames.filter(isCompiled), [], what);
}

const MODES = [
  { name: 'maps read by the add-on', nodeFlags: [], flags: [] },
  { name: '--enable-source-maps', nodeFlags: ['--enable-source-maps'], flags: [] },
  { name: 'process.setSourceMapsEnabled', nodeFlags: [], flags: ['runtime'] },
];

for (const mode of MODES) {
  test(`sourceMaps maps tsc and esbuild frames to TypeScript: ${mode.name}`, { timeout: 120000 }, (t) => {
    const { out, dir } = run(t, mode.nodeFlags, mode.flags);
    for (const kind of ['cpuSync', 'cpuAsync', 'cpuScript']) assertCpuMapped(out[kind], kind);
    assertAllFunctions([...out.cpuSync, ...out.cpuAsync, ...out.cpuScript]);
    for (const kind of ['heapSync', 'heapAsync']) assertHeapMapped(out[kind], kind);
    // The script heap result has no columns: tsc's lines map, the bundle's
    // single line of many functions does not.
    const script = out.heapScript;
    assert.ok(script.some((f) => f[0] === 'src/bundle-entry.ts' && f[1] === 'runWorkload' && f[5] === 0), 'heapScript');
    assert.ok(fromBundle(script).length > 0, 'bundle frames stay compiled');
    assert.deepStrictEqual(script.filter((f) => f[1] !== f[2]), [], 'no name from a guess');
    assert.deepStrictEqual(out.warnings, []);

    if (mode.flags.length > 0) return;
    const pprof = goPprof();
    if (pprof === null) {
      t.diagnostic(`go tool pprof skipped: ${NO_GO}`);
      return;
    }
    const file = path.join(dir, 'cpu.pb.gz');
    const top = pprof(['-top', file]);
    assert.strictEqual(top.status, 0, top.stderr);
    for (const name of [...RENAMED, 'parseRecords']) assert.match(top.stdout, new RegExp(`\\b${name}\\b`));
    const lines = pprof(['-top', '-lines', file]);
    assert.strictEqual(lines.status, 0, lines.stderr);
    assert.match(lines.stdout, new RegExp(`spinUntil \\S*src/checksum\\.ts:${CHECKSUM.spinUntil}\\b`));
  });
}

// Maps removed after loading, source maps enabled: Node's cache has the
// bundle's inline map, which came with the script's text. Map files Node
// read at load time (Node 20, 22) are there too; a Node that reads them on
// first use (24 and later) finds them gone, and those frames stay compiled
// with a warning.
test("Node's cache maps what it holds when the maps are gone from disk", { timeout: 120000 }, (t) => {
  const { out } = run(t, ['--enable-source-maps'], ['drop-maps']);
  const cpu = [...out.cpuSync, ...out.cpuAsync, ...out.cpuScript];
  assert.deepStrictEqual(fromBundle(cpu), [], 'bundle frames mapped');
  const renamed = new Set(cpu.filter((f) => f[1] !== f[2]).map((f) => f[1]));
  assert.deepStrictEqual([...renamed].sort(), [...RENAMED].sort());
  const tsc = cpu.filter((f) => f[0].startsWith('out/tsc/'));
  if (tsc.length === 0) {
    assert.deepStrictEqual(out.warnings, []);
  } else {
    assert.strictEqual(out.warnings.length, 2, out.warnings.join('\n'));
    assert.ok(out.warnings.every((w) => /out\/tsc\/\S+\.js\.map cannot be read/.test(w)), out.warnings.join('\n'));
  }
});

test('maps removed after loading: frames stay compiled, one warning per missing map file', { timeout: 120000 }, (t) => {
  const { out } = run(t, [], ['drop-maps']);
  for (const kind of ['cpuSync', 'cpuAsync', 'cpuScript', 'heapSync', 'heapAsync', 'heapScript']) {
    assert.deepStrictEqual(out[kind].filter((f) => f[0].startsWith('src/')), [], kind);
    assert.ok(fromBundle(out[kind]).length > 0, kind);
  }
  // The tsc scripts name map files that are gone; the bundle, cut short of
  // its comment, names none.
  assert.strictEqual(out.warnings.length, 2, out.warnings.join('\n'));
  for (const script of ['checksum.js', 'bundle-entry.js']) {
    assert.strictEqual(out.warnings.filter((w) => w.includes(`out/tsc/${script}:`)).length, 1, script);
  }
});
