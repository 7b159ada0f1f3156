'use strict';
// The add-on reads the manager's span handle straight from the running
// async context frame, as its signal handler does at every CPU sample.
// Where the host keeps frames and the engine is one whose layout the
// add-on declares, the reads must find the handle in every kind of frame a
// service makes, and nothing where there is none; under collections that
// move every object, samples carry their own span or none. Elsewhere the
// capture must refuse to start, so the manager follows spans by switches.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const fixture = path.join(__dirname, 'fixtures', 'frame-reads.js');
const major = Number(process.versions.node.split('.')[0]);
const readsFrames = process.platform !== 'win32' && (major >= 24 || major === 22) &&
  process.config.variables.v8_enable_pointer_compression !== 1;

function run(execArgv, args = []) {
  return JSON.parse(execFileSync(process.execPath, [...execArgv, fixture, ...args],
    { encoding: 'utf8', timeout: 120000, stdio: ['ignore', 'pipe', 'inherit'] }));
}

const expected = {
  started: true,
  outside: 0,
  run: 1,
  copied: 2 ** 24 + 3,
  'forty storages': 2 ** 24 + 3,
  'plain store': 0,
  'largest handle': 2 ** 53 - 1,
  'after await': 5,
  timer: 5,
  immediate: 5,
  'next tick': 5,
  microtask: 5,
  'bound resource': 6,
  enterWith: 9,
  disabled: 0,
};

// Node.js 22 keeps frames only on request.
const frameFlags = major === 22 ? ['--experimental-async-context-frame'] : [];

test('reads find the handle in every kind of frame, and none where there is none', { skip: !readsFrames }, () => {
  assert.deepStrictEqual(run(frameFlags), expected);
});

test('where the host keeps no frame, the frame capture does not start', { skip: major >= 24 }, () => {
  assert.deepStrictEqual(run([]), { started: false });
});

for (const flags of [['--stress-compaction', '--gc-interval=300'], ['--gc-interval=50', '--single-threaded-gc'], ['--minor-ms', '--gc-interval=100']]) {
  test(`under ${flags.join(' ')}, reads stay right and samples carry their own span or none`, { skip: !readsFrames, timeout: 150000 }, () => {
    // A wrong read or a sample with another span fails at once; a run in
    // which a loaded machine sampled a spinner fewer than 10 times is run
    // again, up to three times, before its share of tagged samples counts.
    let tally;
    for (let attempt = 0; attempt < 3; attempt++) {
      let result;
      try {
        result = run([...frameFlags, ...flags], ['busy']);
      } catch (err) {
        if (flags.includes('--minor-ms') && /bad option|unknown|not supported/i.test(String(err.stderr || err.message))) return;
        throw err;
      }
      const { tally: counted, ...reads } = result;
      tally = counted;
      assert.deepStrictEqual(reads, expected);
      const wrong = Object.entries(tally).filter(([k]) => {
        const [fn, tag] = k.split(' ');
        return tag !== 'none' && !(fn === 'spinInA' && tag === 'a') && !(fn === 'spinInB' && tag === 'b');
      });
      assert.deepStrictEqual(wrong, []);
      const sampled = (fn, tag) => (tally[`${fn} ${tag}`] || 0) + (tally[`${fn} none`] || 0);
      if (sampled('spinInA', 'a') >= 10 && sampled('spinInB', 'b') >= 10) break;
    }
    for (const [fn, tag] of [['spinInA', 'a'], ['spinInB', 'b']]) {
      const all = (tally[`${fn} ${tag}`] || 0) + (tally[`${fn} none`] || 0);
      assert.ok(all >= 10 && tally[`${fn} ${tag}`] >= 0.6 * all, JSON.stringify(tally));
    }
  });
}
