'use strict';
// The busy-time metric and the loop watcher while a CPU profiler's sampler
// signals the loop's thread: the add-on's own profiler and the engine's,
// started through the inspector as another tool would, at 1 and 10 ms.
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { execFile } = require('child_process');

const MS = 1e6;
const SPAN = 'b7ad6b7169203331';
const fixture = path.join(__dirname, 'fixtures', 'profiled-loop-run.js');
const skip = process.platform === 'win32' && 'the engine samples Windows threads without a signal';

function run(kind, intervalUs, scenario) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [fixture, kind, String(intervalUs), scenario], { timeout: 60000 },
      (err, stdout, stderr) => {
        if (err) reject(new Error(`${kind} ${intervalUs} ${scenario}: ${err.message}\n${stderr}`));
        else resolve(JSON.parse(stdout));
      });
  });
}

const profiled = [];
for (const kind of ['spanprof', 'engine']) {
  for (const intervalUs of [1000, 10000]) profiled.push({ kind, intervalUs, name: `${kind} at ${intervalUs / 1000} ms` });
}

function each(scenario) {
  return Promise.all(profiled.map(async (p) => ({ ...p, r: await run(p.kind, p.intervalUs, scenario) })));
}

const busyShare = (r) => r.eventLoopLag.sum / r.wallNs;

test('an idle loop reads idle and blocks nowhere', { skip }, async () => {
  for (const { name, r } of await each('idle')) {
    // Each wait the sampler's signal interrupted used to count as busy:
    // about 95% of the time at 1 ms.
    assert.ok(busyShare(r) < 0.05, `${name}: busy ${busyShare(r)}`);
    assert.deepStrictEqual(r.blocks, [], name);
  }
});

test("a worker's loop reads idle under its own thread's profiler", { skip }, async () => {
  for (const kind of ['spanprof', 'engine']) {
    const r = await run(kind, 1000, 'worker');
    assert.ok(busyShare(r) < 0.05, `${kind}: busy ${busyShare(r)}`);
    assert.deepStrictEqual(r.blocks, [], kind);
  }
});

test('a 100 ms block inside a span is reported once, with its span and about its length', { skip }, async () => {
  for (const { name, r } of await each('block')) {
    assert.strictEqual(r.blocks.length, 1, `${name}: ${JSON.stringify(r.blocks)}`);
    const [block] = r.blocks;
    assert.strictEqual(block.spans[0].spanId, SPAN, name);
    assert.ok(block.durationNs >= 95 * MS && block.durationNs < 300 * MS, `${name}: ${block.durationNs}`);
    assert.ok(block.spans[0].activeNs >= 95 * MS, `${name}: ${block.spans[0].activeNs}`);
    assert.ok(r.eventLoopLag.max >= 95 * MS && r.eventLoopLag.max < 300 * MS, `${name}: ${r.eventLoopLag.max}`);
  }
});

test('a loop of short callbacks and short waits reads about what it reads unprofiled', { skip }, async () => {
  // The busy share of short callbacks is what other work on the machine
  // stretches most: each profiled run is paired with an unprofiled one run
  // at the same time, and a pair out of bounds is run again, up to 3 times.
  const pair = async (kind, intervalUs) => {
    const [plain, r] = await Promise.all([run('none', intervalUs, 'io'), run(kind, intervalUs, 'io')]);
    assert.ok(busyShare(plain) > 0.01 && busyShare(plain) < 0.9, `unprofiled: busy ${busyShare(plain)}`);
    return { ratio: busyShare(r) / busyShare(plain), text: `${busyShare(r)} against ${busyShare(plain)}` };
  };
  // Waits the signals interrupted made it 3 times as busy at 1 ms.
  const within = ({ ratio }) => ratio > 0.5 && ratio < 2;
  for (const { name, kind, intervalUs } of profiled) {
    let p = await pair(kind, intervalUs);
    for (let again = 0; again < 2 && !within(p); again++) p = await pair(kind, intervalUs);
    assert.ok(within(p), `${name}: ${p.text}`);
  }
});

test('profilers started and stopped every few ms, and signals of another handler: figures stay within the time', { skip }, async () => {
  const runs = await Promise.all([
    run('none', 1000, 'churn'),
    run('none', 10000, 'churn'),
    run('spanprof', 1000, 'signals'),
    run('engine', 1000, 'signals'),
  ]);
  for (const r of runs) {
    const { min, max, count } = r.eventLoopLag;
    assert.ok(count > 0);
    assert.ok(min >= 0, `min ${min}`);
    assert.ok(max <= r.wallNs, `max ${max} of ${r.wallNs}`);
    for (const b of r.blocks) assert.ok(b.durationNs >= 0 && b.durationNs <= r.wallNs, JSON.stringify(b));
  }
});
