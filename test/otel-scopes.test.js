'use strict';
// Work whose span the routes cannot take from the hop that led to it: an
// AsyncResource's scope, callbacks after a profiler restarted inside a span's
// callback, callbacks after one threw inside a span, microtasks that no
// wrapper announces. Each busy stretch is owned by the span that
// `context.active()` held where it ran (or by none); no sample in it may
// carry another span. The scenarios run in a child process
// (fixtures/span-scopes.js): they throw from callbacks and restart the
// profiler.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const fixture = path.join(__dirname, 'fixtures', 'span-scopes.js');

function run(route, scenarios, execArgv = []) {
  const out = execFileSync(process.execPath, [...execArgv, fixture, route, scenarios.join(',')],
    { encoding: 'utf8', timeout: 120000, stdio: ['ignore', 'pipe', 'ignore'] });
  return JSON.parse(out);
}

// In-span stretches that may carry no span at all (never another one):
const mayBeUntagged = new Set([
  // the profiler's run stops inside the span: the open activation is left out of it;
  'timerBeforeRestart',
  // an exception handler run inside the microtask that threw;
  'uncaughtHandlerOfMicrotask',
  // a microtask queued inside a span through a reference the frames route never wrapped.
  'rawMicrotaskInSpan',
]);

// The faults of one run: `unsampled` lists the stretches that took no
// sample at all, which says nothing of their spans; `wrong` the rest.
function faults(result) {
  const unsampled = [];
  const wrong = [];
  for (const name of result.stretches) {
    const c = result.counts[name] || { own: 0, none: 0, other: 0 };
    const samples = c.own + c.none + c.other;
    if (samples === 0) {
      unsampled.push(`${name}: not sampled`);
      continue;
    }
    if (c.other > 0) wrong.push(`${name}: ${c.other} of ${samples} samples carry another span`);
    if (result.owned.includes(name) && c.own === 0 && !mayBeUntagged.has(name)) {
      wrong.push(`${name}: none of ${samples} samples carries its span`);
    }
  }
  return { unsampled, wrong };
}

// A sample with another span, or a sampled stretch without its own, fails
// at once. A stretch of a few milliseconds that a loaded machine kept from
// being sampled is run again, up to three times, before it counts.
function check(route, scenarios, execArgv) {
  let found;
  for (let attempt = 0; attempt < 3; attempt++) {
    found = faults(run(route, scenarios, execArgv));
    assert.deepStrictEqual(found.wrong, []);
    if (found.unsampled.length === 0) return;
  }
  assert.deepStrictEqual(found.unsampled, []);
}

const everywhere = ['restartInCallback', 'throwInCallback', 'microtaskAfterJob'];
const cases = [
  { route: 'frames', scenarios: ['resources', ...everywhere] },
  { route: 'hooks', scenarios: ['resources', ...everywhere] },
];
// Node.js 22 keeps stores in async context frames only on request.
const major = Number(process.versions.node.split('.')[0]);
if (major === 22) {
  for (const route of ['hooks', 'frames']) {
    cases.push({ route, scenarios: ['resources', ...everywhere], execArgv: ['--experimental-async-context-frame'] });
  }
}

for (const { route, scenarios, execArgv } of cases) {
  for (const scenario of scenarios) {
    test(`route ${route}${execArgv ? ` (${execArgv})` : ''}, ${scenario}: no sample carries another span`, { timeout: 150000 }, () => {
      check(route, [scenario], execArgv);
    });
  }
}
