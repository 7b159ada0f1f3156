'use strict';
// The demo runs end to end: the service answers, the report covers every
// route and the pprof files it writes decode with tagged samples.
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const pprof = require('../pprof');

const { goPprof, NO_GO } = require('./fixtures/go-pprof');

test('demo reports every route and writes decodable CPU and heap profiles', { timeout: 240000 }, async (t) => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'spanprof-demo-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const run = childProcess.spawnSync(process.execPath,
    [path.join(__dirname, '..', 'scripts', 'demo.js'), '--out', out, '--seconds', '2'], { encoding: 'utf8' });
  assert.strictEqual(run.status, 0, run.stderr);
  const report = run.stdout;
  assert.match(report, /\d+ requests in 2 s \(0 errors\)/);
  for (const route of ['/fib', '/json', '/hash', '/sort']) {
    const line = report.split('\n').find((l) => l.trimStart().startsWith(`${route} `));
    assert.ok(line, `report line for ${route}`);
    const [, samples, share] = /(\d+) samples\s+in span\s+([\d.]+)%/.exec(line);
    assert.ok(Number(samples) > 0, line);
    assert.ok(Number(share) >= 90, line);
  }
  assert.match(report, /Event loop: \d+ iterations/);
  // The watcher names the span of a slow request (the export route renders
  // for 80 ms once a second).
  assert.match(report, /Loop blocks of 50 ms or more: \d+, slowest [\d.]+ ms; slowest in a request [\d.]+ ms, [\d.]+% in span GET \/\w+ \(trace [0-9a-f]{8}…\)/);
  assert.match(report, /scavenge\s+\d+ collections/);
  assert.match(report, /Top allocation sites \(\d+ heap samples/);
  assert.match(run.stderr, /\[ ?\d+s\/2s\] requests \d+/, 'progress line');

  const cpu = pprof.decode(fs.readFileSync(path.join(out, 'cpu.pb.gz')));
  const spanKey = cpu.stringTable.strings.indexOf('span_id');
  assert.ok(cpu.sample.length > 0);
  assert.ok(cpu.sample.some((s) => s.label.some((l) => Number(l.key) === spanKey)), 'tagged CPU samples');
  assert.ok(cpu.function.some((f) => cpu.stringTable.strings[f.name] === 'routeSort'));
  const heap = pprof.decode(fs.readFileSync(path.join(out, 'heap.pb.gz')));
  assert.ok(heap.sample.length > 0);

  const tool = goPprof();
  await t.test('go tool pprof reads the CPU profile: type, duration, top functions and both labels',
    { skip: tool ? false : NO_GO }, () => {
      const cpuFile = path.join(out, 'cpu.pb.gz');
      const top = tool(['-top', cpuFile]);
      assert.strictEqual(top.status, 0, top.stderr);
      assert.match(top.stdout, /Type: cpu/);
      assert.match(top.stdout, /Duration: [\d.]+s/);
      assert.match(top.stdout, /flat\s+flat%\s+sum%\s+cum\s+cum%/);
      assert.match(top.stdout, /\b(routeJson|routeSort|sortNumbers|fib|hashChunk)\b/);
      const tags = tool(['-tags', cpuFile]);
      assert.strictEqual(tags.status, 0, tags.stderr);
      assert.match(tags.stdout, /span_id: Total/);
      assert.match(tags.stdout, /trace_id: Total/);
      assert.match(tags.stdout, /: [0-9a-f]{16}\n/, 'a span id in lower-case hex');
      assert.match(tags.stdout, /: [0-9a-f]{32}\n/, 'a trace id in lower-case hex');
    });
});
