'use strict';
// startMemoryProfiling's option rules, seen through what the engine then
// samples. Sampling starts at most once per process, so every case runs in
// a fresh process.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const cases = require('./fixtures/heap-option-cases');

const run = promisify(execFile);
const fixture = path.join(__dirname, 'fixtures', 'heap-options.js');
const PROBE_FRAMES = 40;

// The probe retains 400 arrays of about 8 KiB; with a fixed interval that is
// one sample per array at 4096 bytes and a couple of dozen at 131072.
const intervalShows = {
  small: (samples) => samples >= 300,
  default: (samples) => samples >= 5 && samples <= 100,
  huge: (samples) => samples === 0,
};
const depthShows = {
  deep: (depth) => depth >= PROBE_FRAMES,
  shallow: (depth) => depth === 16,
  any: () => true,
};

test('startMemoryProfiling options', { concurrency: 8 }, async (t) => {
  await Promise.all(cases.map((c) => t.test(c.name, async () => {
    const { stdout } = await run(process.execPath,
      ['--sampling-heap-profiler-suppress-randomness', fixture, c.name]);
    const seen = JSON.parse(stdout);
    assert.strictEqual(seen.threw, null, 'startMemoryProfiling must not throw');
    assert.ok(intervalShows[c.interval](seen.samples),
      `interval should be ${c.interval}; got ${seen.samples} samples`);
    assert.ok(depthShows[c.depth](seen.treeDepth),
      `depth should be ${c.depth}; got a tree ${seen.treeDepth} deep`);
  })));
});
