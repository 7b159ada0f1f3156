'use strict';
// The exporter's own time on the main thread per period (its `stats()`
// figure: every section it runs on the loop, the captures of the runs
// included; the encoding and compression run on the thread pool), with a
// service-like load of spans and distinct stacks, sending to a receiver in
// a worker thread. Not a test: nothing is asserted.
//
//   node bench/otlp-exporter.js [periods [intervalMillis [heap]]]
//
// Defaults: 4 periods of 10 s, CPU sampled every 10 ms (the exporter's
// default), heap off; pass `heap` as the third argument to add it.
const { Worker } = require('node:worker_threads');
const { performance } = require('node:perf_hooks');
const { profiling } = require('../');
const { startExporter } = require('../otlp');

const PERIODS = Number(process.argv[2]) || 4;
const INTERVAL = Number(process.argv[3]) || 10000;
const HEAP = process.argv[4] === 'heap';

const receiver = new Worker(`
  const http = require('http');
  const { parentPort } = require('worker_threads');
  const server = http.createServer((req, res) => { req.resume(); req.on('end', () => res.end()); });
  server.listen(0, '127.0.0.1', () => parentPort.postMessage(server.address().port));
`, { eval: true });

// Requests of a few ms each in spans of their own, through 200 distinct
// handler functions, with idle gaps between them.
const handlers = [];
for (let i = 0; i < 200; i++) {
  handlers.push(new Function('now', 'ms', `return function handler${i}() {
    const end = now() + ms; let x = 0; while (now() < end) x += Math.sqrt(x + ${i}); return x; }`)(
    () => performance.now(), 1 + (i % 4)));
}
let serial = 0;
function request() {
  const ctx = {};
  const n = serial++;
  profiling.enterContext(ctx, n.toString(16).padStart(32, '0').replace(/^0/, '1'), n.toString(16).padStart(16, '0').replace(/^0/, '2'));
  handlers[n % handlers.length]();
  profiling.exitContext(ctx);
}

receiver.once('message', async (port) => {
  const exporter = startExporter({
    intervalMillis: INTERVAL,
    otlp: { endpoint: `http://127.0.0.1:${port}` },
    heap: HEAP,
  });
  const load = setInterval(() => { for (let i = 0; i < 3; i++) request(); }, 10);
  const start = Date.now();
  let last = 0;
  let lastMillis = 0;
  const perPeriod = [];
  await new Promise((resolve) => {
    const tick = setInterval(() => {
      const s = exporter.stats();
      if (s.periods !== last) {
        last = s.periods;
        perPeriod.push(s.mainThreadMillis - lastMillis);
        lastMillis = s.mainThreadMillis;
        console.log(`period ${s.periods}: main thread ${perPeriod[perPeriod.length - 1].toFixed(2)} ms`);
      }
      if (s.periods >= PERIODS) {
        clearInterval(tick);
        resolve();
      }
    }, 100);
  });
  clearInterval(load);
  await exporter.forceFlush();
  const s = exporter.stats();
  // The first period pays for loading and warming up; the figure is the
  // median of the others.
  const steady = perPeriod.slice(1).sort((a, b) => a - b);
  const median = steady.length > 0 ? steady[Math.floor(steady.length / 2)] : perPeriod[0];
  console.log(`${PERIODS} periods of ${INTERVAL} ms in ${((Date.now() - start) / 1000).toFixed(1)} s` +
    `${HEAP ? ' with heap' : ''}: main thread ${median.toFixed(2)} ms per period after the first ` +
    `(first ${perPeriod[0].toFixed(2)} ms; sent ${s.targets.otlp.sent}, dropped ${s.targets.otlp.dropped})`);
  await exporter.shutdown();
  receiver.terminate();
});
