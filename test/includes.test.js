'use strict';
// The native folders form layers: no folder includes one that includes it
// back, directly or through others.
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { execFileSync } = require('child_process');
const { cycles, nodeOf } = require('../scripts/check-includes.js');

test('no two native folders include each other', () => {
  // Fails with the includes that close each loop.
  execFileSync(process.execPath, [path.join(__dirname, '..', 'scripts', 'check-includes.js')], {
    stdio: 'pipe',
  });
});

test('the check finds loops through other folders and keeps glue apart from cores', () => {
  const graph = (edges) =>
    new Map(Object.entries(edges).map(([from, tos]) => [from, new Map(tos.map((to) => [to, []]))]));
  assert.deepStrictEqual(cycles(graph({ a: ['b'], b: ['c'], c: ['a'], d: ['a'] })), [['a', 'b', 'c']]);
  assert.deepStrictEqual(cycles(graph({ a: ['b'], b: [] })), []);
  assert.strictEqual(nodeOf('loop/loop_binding.cc'), 'loop (glue)');
  assert.strictEqual(nodeOf('loop/loop_watch.h'), 'loop');
  assert.strictEqual(nodeOf('module.cc'), '(root) (glue)');
});
