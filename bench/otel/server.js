'use strict';
// One configuration of the OpenTelemetry service, run as a child of
// bench/otel.js: node:http on 127.0.0.1, each request doing untraced routing,
// then a span with a setImmediate hop, a child span around fs.promises.stat,
// a setTimeout(0) hop and a sha256. Reports its own CPU per request over the
// window the parent marks, and how its profiler tagged the samples.
//
//   node server.js '{"config":"B","iterationsPerMicrosecond":300,"peerDir":"..."}'

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { context } = require('@opentelemetry/api');
const { AsyncLocalStorageContextManager } = require('@opentelemetry/context-async-hooks');
const { BasicTracerProvider, BatchSpanProcessor } = require('@opentelemetry/sdk-trace-base');

const options = JSON.parse(process.argv[2]);
const perUs = options.iterationsPerMicrosecond;
const COLLECT_MS = 1000;
const SAMPLING_US = 1000;

// Work inside and outside spans, as functions of their own so that samples
// can be told apart by their leaf frame.
function untracedRouting(us) {
  let x = 0;
  for (let i = 0, n = us * perUs; i < n; i++) x = (x * 31 + i) | 0;
  return x;
}
function spanWork(us) {
  let x = 0;
  for (let i = 0, n = us * perUs; i < n; i++) x = (x * 31 + i) | 0;
  return x;
}

const tally = { spanSamples: 0, spanTagged: 0, untracedSamples: 0, untracedTagged: 0, collectNanos: 0 };
function count(leaf, tagged) {
  if (leaf === 'spanWork') { tally.spanSamples++; if (tagged) tally.spanTagged++; }
  else if (leaf === 'untracedRouting') { tally.untracedSamples++; if (tagged) tally.untracedTagged++; }
}

// Installs the configuration's context manager and profiler; returns the
// collect step run every second, or null.
function setUp(config) {
  if (config === 'B') {
    context.setGlobalContextManager(new AsyncLocalStorageContextManager().enable());
    return null;
  }
  if (['C', 'CH', 'CF', 'CS', 'CL', 'W', 'C2', 'P'].includes(config)) {
    if (config === 'P') {
      context.setGlobalContextManager(new AsyncLocalStorageContextManager().enable());
    } else {
      const { ProfilingContextManager } = require('spanprof/otel');
      // C takes the default route of the host ('frames' from Node.js 24, 'hooks' below).
      const options = { CH: { route: 'hooks' }, CF: { route: 'frames' }, CS: { route: 'hooks', spanCapture: true } }[config] || {};
      context.setGlobalContextManager(new ProfilingContextManager(options).enable());
    }
    if (config === 'C2') return null;
    if (config === 'W') {
      const { loop } = require('spanprof');
      loop.start({ thresholdMs: 50 });
      return () => {
        const t0 = process.hrtime.bigint();
        loop.collect();
        tally.collectNanos += Number(process.hrtime.bigint() - t0);
      };
    }
    const { profiling } = require('spanprof');
    const id = profiling.start({ name: 'bench', samplingIntervalMicroseconds: SAMPLING_US });
    const { loop } = require('spanprof');
    if (config === 'CL') loop.start({ thresholdMs: 50 });
    return () => {
      const t0 = process.hrtime.bigint();
      if (config === 'CL') loop.collect();
      const result = profiling.collect(id);
      tally.collectNanos += Number(process.hrtime.bigint() - t0);
      if (result) for (const s of result.stacktraces) count(s.stacktrace.length > 0 ? s.stacktrace[0][1] : '', s.spanId !== undefined);
    };
  }
  if (config === 'D') {
    const peer = require(path.join(options.peerDir, 'node_modules', '@datadog', 'pprof'));
    const { isAsyncContextFrameActive } = require(path.join(options.peerDir, 'node_modules', '@datadog', 'pprof', 'out', 'src', 'async-context-frame'));
    const { framePeerManager, hookedPeerManager } = require('./peer_manager');
    const useCPED = isAsyncContextFrameActive();
    const Manager = useCPED ? framePeerManager(peer.time) : hookedPeerManager(peer.time);
    context.setGlobalContextManager(new Manager().enable());
    peer.time.start({ intervalMicros: SAMPLING_US, withContexts: true, useCPED });
    const labels = ({ node, context: c }) => {
      count(node.name, c !== undefined && c.context !== undefined && c.context !== null);
      return {};
    };
    return () => {
      const t0 = process.hrtime.bigint();
      peer.time.stop(true, labels);
      tally.collectNanos += Number(process.hrtime.bigint() - t0);
    };
  }
  throw new Error(`unknown configuration ${config}`);
}

// Calibration mode: the loop speed of the work functions themselves, as the
// fastest of many timed calls, for the parent to hand to every server.
if (options.config === 'calibrate') {
  const probe = 20000;
  let best = Infinity;
  for (let i = 0; i < 400; i++) {
    const t0 = process.hrtime.bigint();
    spanWork(probe / perUs);
    untracedRouting(probe / perUs);
    const ns = Number(process.hrtime.bigint() - t0) / 2;
    if (ns < best) best = ns;
  }
  process.send({ cmd: 'calibrated', iterationsPerMicrosecond: (probe * 1000) / best }, () => process.exit(0));
  return;
}

const collect = setUp(options.config);
const exporter = { export(spans, done) { done({ code: 0 }); }, shutdown() { return Promise.resolve(); } };
const provider = new BasicTracerProvider({ spanProcessors: [new BatchSpanProcessor(exporter)] });
const tracer = provider.getTracer('bench');
const payload = crypto.randomBytes(1024);
const statPath = __filename;
let requests = 0;

function handle(req, res) {
  untracedRouting(10);
  tracer.startActiveSpan('GET /', async (span) => {
    spanWork(40);
    await new Promise((resolve) => setImmediate(resolve));
    await tracer.startActiveSpan('child', async (child) => {
      spanWork(25);
      await fs.promises.stat(statPath);
      spanWork(25);
      child.end();
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    spanWork(30);
    const digest = crypto.createHash('sha256').update(payload).digest('hex');
    span.end();
    res.end(digest);
    requests++;
  });
}

const server = http.createServer({ keepAlive: true }, handle);
server.keepAliveTimeout = 60000;
const collector = collect === null ? null : setInterval(collect, COLLECT_MS);
let mark = null;
process.on('message', (msg) => {
  if (msg.cmd === 'measure') {
    mark = { cpu: process.cpuUsage(), requests };
    for (const k of Object.keys(tally)) tally[k] = 0;
  } else if (msg.cmd === 'report') {
    const cpu = process.cpuUsage(mark.cpu);
    process.send({ cmd: 'report', cpuMicros: cpu.user + cpu.system, requests: requests - mark.requests, tally: { ...tally } });
  } else if (msg.cmd === 'exit') {
    if (collector) clearInterval(collector);
    server.close();
    process.exit(0);
  }
});
// The parent's end is this process's end, however it goes.
process.on('disconnect', () => process.exit(0));
server.listen(0, '127.0.0.1', () => process.send({ cmd: 'listening', port: server.address().port }));
