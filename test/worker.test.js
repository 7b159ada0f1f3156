'use strict';
// Worker threads are refused at `require` with an error that names the
// cause, in either loading order, and the main thread keeps a working
// add-on: no crash when a worker that loaded the library first has exited.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const fixture = path.join(__dirname, 'fixtures', 'worker-load.js');

test('a worker gets a clear error and the main thread keeps working', () => {
  for (const order of ['worker-first', 'worker-alive', 'main-first']) {
    const r = spawnSync(process.execPath, [fixture, order], { encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(r.signal, null, `${order}: killed by ${r.signal}\n${r.stderr}`);
    assert.strictEqual(r.status, 0, `${order}: status ${r.status}\n${r.stderr}`);
    const out = JSON.parse(r.stdout);
    assert.ok(out.worker && out.worker.isError, `${order}: the worker's require threw an Error`);
    assert.match(out.worker.message, /^spanprof: .*only be loaded on the main thread/, order);
    assert.deepStrictEqual(out.main, {
      id: 0, collected: true, stopped: true, heap: true, loopCount: true,
    }, order);
  }
});
