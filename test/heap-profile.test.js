'use strict';
// collectHeapProfile with the engine's real sampling heap profiler. Each
// scenario runs in a fresh process, because sampling can be started only
// once per process and this file's own module state must not leak in.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const fixture = path.join(__dirname, 'fixtures', 'heap-profile.js');
const fixtureLines = fs.readFileSync(fixture, 'utf8').split('\n');

function runScenario(name) {
  const stdout = execFileSync(process.execPath,
    ['--sampling-heap-profiler-suppress-randomness', fixture, name], { encoding: 'utf8' });
  return JSON.parse(stdout);
}

function lineOf(functionName) {
  return fixtureLines.findIndex((l) => l.startsWith(`function ${functionName}(`)) + 1;
}

function nodesNamed(profile, name) {
  return Object.keys(profile.treeMap).filter((id) => profile.treeMap[id].name === name);
}

// Names of the node and its ancestors, innermost first.
function chainOf(profile, id) {
  const names = [];
  for (let node = profile.treeMap[id]; node; node = profile.treeMap[node.parentId]) {
    names.push(node.name);
  }
  return names;
}

function samplesUnder(profile, functionName) {
  return profile.samples.filter((s) => chainOf(profile, s.nodeId).includes(functionName));
}

const profileRun = runScenario('profile');
const collections = ['first', 'second', 'third', 'fourth'].map((k) => profileRun[k]);

test('nothing is collected before sampling starts, and an early stop changes nothing', () => {
  assert.strictEqual(profileRun.beforeStart, null);
  assert.strictEqual(profileRun.afterEarlyStop, null);
});

test('result, sample and node objects have their properties in order', () => {
  for (const profile of collections) {
    assert.deepStrictEqual(Object.keys(profile),
      ['treeMap', 'samples', 'timestamp', 'profilerCollectDuration', 'profilerProcessingStepDuration']);
    for (const sample of profile.samples) assert.deepStrictEqual(Object.keys(sample), ['nodeId', 'size']);
    for (const node of Object.values(profile.treeMap)) {
      assert.deepStrictEqual(Object.keys(node), ['name', 'scriptName', 'lineNumber', 'parentId']);
    }
    for (const key of ['profilerCollectDuration', 'profilerProcessingStepDuration']) {
      assert.ok(Number.isInteger(profile[key]) && profile[key] >= 0, `${key}: ${profile[key]}`);
    }
  }
  const { first, startedAt, endedAt } = profileRun;
  assert.ok(Number.isInteger(first.timestamp));
  assert.ok(first.timestamp >= startedAt && first.timestamp <= endedAt,
    `${first.timestamp} not within [${startedAt}, ${endedAt}]`);
});

test('retained allocations appear under the functions that made them', () => {
  const { first } = profileRun;
  const [innerId] = nodesNamed(first, 'heapFixtureInner');
  assert.ok(innerId, 'no node for heapFixtureInner');
  const inner = first.treeMap[innerId];
  assert.strictEqual(inner.scriptName, fixture);
  assert.strictEqual(inner.lineNumber, lineOf('heapFixtureInner'));
  const outer = first.treeMap[inner.parentId];
  assert.strictEqual(outer.name, 'heapFixtureOuter');
  assert.strictEqual(outer.lineNumber, lineOf('heapFixtureOuter'));
  assert.ok(chainOf(first, innerId).includes('profile'));
  assert.ok(samplesUnder(first, 'heapFixtureInner').length > 0);
  for (const sample of first.samples) {
    assert.ok(Number.isInteger(sample.size) && sample.size > 0, `size ${sample.size}`);
  }
});

test('every chain of parents ends at the one root, which has no entry', () => {
  for (const profile of collections) {
    const ids = new Set(Object.keys(profile.treeMap));
    const rootIds = new Set();
    for (const id of ids) {
      let node = profile.treeMap[id];
      for (let steps = 0; ids.has(String(node.parentId)); steps++) {
        assert.ok(steps < ids.size, 'parent chain loops');
        node = profile.treeMap[node.parentId];
      }
      rootIds.add(node.parentId);
    }
    assert.strictEqual(rootIds.size, 1, `chains end at ${[...rootIds]}`);
    for (const sample of profile.samples) {
      assert.ok(ids.has(String(sample.nodeId)), `sample at unknown node ${sample.nodeId}`);
    }
  }
});

test('each sample is reported once, by the first collection that sees it', () => {
  const [first, second, third, fourth] = collections;
  assert.strictEqual(samplesUnder(second, 'heapFixtureOuter').length, 0,
    'second collection repeats samples of the first');
  // The tree is reported whole every time.
  for (const id of Object.keys(first.treeMap)) {
    assert.deepStrictEqual(second.treeMap[id], first.treeMap[id]);
  }
  assert.ok(samplesUnder(third, 'heapFixtureLater').length > 0, 'new allocations are missing');
  assert.strictEqual(samplesUnder(third, 'heapFixtureOuter').length, 0);
  assert.strictEqual(samplesUnder(fourth, 'heapFixtureLater').length, 0);
});

test('a second start keeps the first settings; a start after stop does nothing', () => {
  const run = runScenario('restart');
  const chains = Object.keys(run.sampling.treeMap).map((id) => chainOf(run.sampling, id));
  assert.ok(chains.some((c) => c[0] === 'heapFixtureRecurse'));
  assert.ok(Math.max(...chains.map((c) => c.length)) <= 4, 'the second start changed the depth');
  // Stopping discards the engine's profile, and nothing starts it again.
  assert.strictEqual(run.afterStop, null);
  assert.strictEqual(run.restartResult, 'undefined');
  assert.strictEqual(run.afterRestart, null);
  assert.strictEqual(run.afterSecondStop, null);
});
