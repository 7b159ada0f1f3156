'use strict';
// A ProfilingContextManager that OpenTelemetry did not take as its global
// manager is reported once, with the fix, as soon as a recorder runs or
// collects; a manager that was taken is never reported.
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const path = require('node:path');

const fixture = path.join(__dirname, 'fixtures', 'context-manager-setup.js');

function run(scenario, order) {
  const out = childProcess.execFileSync(process.execPath, [fixture, scenario, order], { encoding: 'utf8' });
  return JSON.parse(out);
}

test('the global context manager is checked in each order of setting up', async (t) => {
  // [scenario, warned]: spans are lost exactly when a warning is due, except
  // where no ProfilingContextManager was made (the agent reports spans
  // itself) or no tracer provider makes spans.
  const cases = [
    ['register-first', true],
    ['manager-given', false],
    ['manager-first', false],
    ['no-tracer-provider', false],
    ['no-manager-made', false],
  ];
  for (const [scenario, warned] of cases) {
    for (const order of ['setup-first', 'profiler-first']) {
      await t.test(`${scenario}, ${order}`, () => {
        const { warnings, tagged } = run(scenario, order);
        if (!warned) {
          assert.deepStrictEqual(warnings, []);
          if (scenario.startsWith('manager')) assert.ok(tagged, 'spans reach the samples');
          return;
        }
        assert.strictEqual(tagged, false);
        assert.strictEqual(warnings.length, 1, 'once, across starts and collects of both recorders');
        assert.match(warnings[0], /global context manager is AsyncLocalStorageContextManager, not the ProfilingContextManager/);
        assert.match(warnings[0], /provider\.register\(\{ contextManager: new ProfilingContextManager\(\) \}\)/);
      });
    }
  }
});
