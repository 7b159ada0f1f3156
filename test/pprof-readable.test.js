'use strict';
// What `go tool pprof` shows of the add-on's CPU profiles: anonymous
// functions apart from each other, time on the lines that took it with
// `lineNumbers`, labels without per-sample timestamps unless asked for, and
// no comment lines.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { profiling, pprof } = require('../');
const { viewProfile } = require('./fixtures/pprof-view');
const { goPprof, NO_GO } = require('./fixtures/go-pprof');

const tool = goPprof();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'spanprof-readable-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

// Line numbers matter below: 2 is leaf's signature, 4 and 5 its loops,
// 9 and 10 mid's two calls, 12 the anonymous arrow.
const source = `'use strict';
function leaf(n) {
  let x = 0;
  for (let i = 0; i < n; i++) x += Math.sqrt(i);
  for (let i = 0; i < n; i++) x += Math.sin(i) * Math.cos(i);
  return x;
}
function mid(n) {
  return leaf(n) +
    leaf(n / 2);
}
module.exports = passed((ms) => { let y = 0; for (const end = Date.now() + ms; Date.now() < end;) y += mid(2e4); return y; });
function passed(f) { return f; }
`;
const file = path.join(dir, 'readable.js');
fs.writeFileSync(file, source);
const work = require(file);

function profileFile(name, profilerOptions, pprofOptions) {
  const id = profiling.start({ name, samplingIntervalMicroseconds: 1000, ...profilerOptions });
  work(400);
  const out = path.join(dir, `${name}.pb.gz`);
  fs.writeFileSync(out, pprof.stopCpu(id, pprofOptions));
  return out;
}

function run(args) {
  const r = tool(args);
  assert.strictEqual(r.status, 0, r.stderr);
  return r.stdout;
}

// In caller-line mode the engine now and then files a run's samples of a
// function under its caller's call line, leaving the function out (seen on
// Node.js 22 in whole runs). Such a run says nothing of the lines written
// here, so it is profiled again, up to four times, until `leaf` is in it.
function profileWithLeaf(name, profilerOptions) {
  let profile;
  for (let attempt = 0; attempt < 4; attempt++) {
    profile = profileFile(`${name}-${attempt}`, profilerOptions);
    if (tool(['-list=^leaf$', profile]).status === 0) break;
  }
  return profile;
}

// `-list` output as source line -> cumulative value ('.' for none).
function listed(text, routine) {
  const lines = new Map();
  let inside = false;
  for (const l of text.split('\n')) {
    if (l.startsWith('ROUTINE')) inside = l.includes(` ${routine} `);
    const m = inside && /^\s*(\S+)\s+(\S+)\s+(\d+):/.exec(l);
    if (m) lines.set(Number(m[3]), m[2]);
  }
  return lines;
}
const none = (lines, n) => !lines.has(n) || lines.get(n) === '.';

test('go tool pprof reads the names, lines and labels a reader needs', { skip: tool ? false : NO_GO }, async (t) => {
  await t.test('by default: anonymous functions named after where they stand, no timestamps, no comments', () => {
    const profile = profileFile('readable-default');
    const top = run(['-top', '-nodecount=100', profile]);
    assert.match(top, /\(anonymous readable\.js:12:\d+\)/);
    assert.doesNotMatch(top, /profilerSt|ProcessingStep/);
    assert.doesNotMatch(run(['-tags', profile]), /timestamp_ns/);
    // Samples of equal stack merge: far fewer samples than engine ticks.
    const v = viewProfile(fs.readFileSync(profile));
    assert.ok(v.samples.some((s) => s.values[0] > 1));
    // Each frame on its function's first line, as the engine gives it.
    const leafLines = listed(run(['-list=^leaf$', profile]), 'leaf');
    assert.notStrictEqual(leafLines.get(2), '.', 'all time on the signature line');
    assert.ok(none(leafLines, 4));
  });

  await t.test('lineNumbers: every frame on the line it was executing', () => {
    const profile = profileWithLeaf('readable-lines', { lineNumbers: true });
    const leafLines = listed(run(['-list=^leaf$', profile]), 'leaf');
    assert.notStrictEqual(leafLines.get(4), '.', 'the first loop');
    assert.notStrictEqual(leafLines.get(5), '.', 'the second loop');
    assert.ok(none(leafLines, 2), 'nothing on the signature line');
    const midLines = listed(run(['-list=^mid$', profile]), 'mid');
    assert.notStrictEqual(midLines.get(9), '.', 'the first call');
    assert.notStrictEqual(midLines.get(10), '.', 'the second call');
    assert.ok(none(midLines, 8));
    // The engine gives no definition line here: named after the file alone.
    assert.match(run(['-top', '-nodecount=100', profile]), /\(anonymous readable\.js\)/);
  });

  await t.test('timestamps: true labels each sample with its time', () => {
    const profile = profileFile('readable-timestamps', {}, { timestamps: true });
    assert.match(run(['-tags', profile]), /timestamp_ns/);
    const v = viewProfile(fs.readFileSync(profile));
    assert.ok(v.samples.length > 0);
    for (const s of v.samples) assert.strictEqual(s.values[0], 1);
  });
});

test('lineNumbers applies from the next run, and the object form keeps the engine\'s names', () => {
  const leafLines = (v) => new Set(v.samples.flatMap((s) => s.frames).filter((f) => f[1] === 'leaf').map((f) => f[2]));
  // Runs without `leaf` in them (see profileWithLeaf) are tried again.
  let before;
  let after;
  for (let attempt = 0; attempt < 4; attempt++) {
    const name = `readable-switch-${attempt}`;
    const id = profiling.start({ name, samplingIntervalMicroseconds: 1000 });
    work(100);
    // Turned on while running: the run under way was recorded without it.
    profiling.getOrCreateCpuProfiler({ name, samplingIntervalMicroseconds: 1000, lineNumbers: true });
    before = leafLines(viewProfile(pprof.collectCpu(id).profile));
    work(200);
    after = leafLines(viewProfile(pprof.stopCpu(id)));
    if (before.size > 0 && after.size > 0) break;
  }
  assert.deepStrictEqual([...before], [2]);
  assert.ok(after.size > 0 && [...after].every((l) => l === 4 || l === 5), [...after].join());

  const objectId = profiling.start({ name: 'readable-object', samplingIntervalMicroseconds: 1000 });
  work(100);
  const frames = profiling.stop(objectId).stacktraces.flatMap((s) => s.stacktrace);
  assert.ok(frames.some((f) => f[0] === file && f[1] === 'anonymous' && f[2] === 12));
});
