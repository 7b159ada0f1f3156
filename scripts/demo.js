'use strict';
// A ten-second tour of spanprof: a small HTTP service on 127.0.0.1 whose
// routes do different work inside OpenTelemetry spans, load driven at it from
// this same process, CPU profiles at 1 ms collected every second, runtime
// metrics, the loop watcher and heap allocation samples. Prints a report and writes cpu.pb.gz
// and heap.pb.gz (pprof format). The report reads the per-second object
// results; cpu.pb.gz is the whole run from a second profiler, written to
// pprof by the add-on itself.
//
//   node scripts/demo.js [--out DIR] [--seconds N]

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { setImmediate: yieldToLoop } = require('timers/promises');
const { context, trace, SpanStatusCode } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { loop, metrics, profiling, pprof: nativePprof } = require('..');
const pprof = require('../pprof');
const { ProfilingContextManager } = require('spanprof/otel');

function parseArgs(argv) {
  const args = { out: process.cwd(), seconds: 10 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--out') args.out = path.resolve(argv[++i]);
    else if (argv[i] === '--seconds') args.seconds = Number(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]} (use --out DIR, --seconds N)`);
  }
  if (!(args.seconds > 0 && args.seconds <= 120)) throw new Error('--seconds must be between 0 and 120');
  return args;
}

const SAMPLING_US = 1000;
const CONCURRENCY = 8;
const MAX_REQUESTS = 100000;

context.setGlobalContextManager(new ProfilingContextManager().enable());
const tracer = new BasicTracerProvider().getTracer('spanprof-demo');

// Which route each span belongs to, by span id.
const routeOfSpan = new Map();

function startRouteSpan(route, name, fn) {
  return tracer.startActiveSpan(name, (span) => {
    routeOfSpan.set(span.spanContext().spanId, route);
    return fn(span);
  });
}

// ---- the service's work ----------------------------------------------------

function fib(n) {
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

function routeFib() {
  return startRouteSpan('/fib', 'fib.compute', (span) => {
    const value = fib(25);
    span.end();
    return { value };
  });
}

function buildCatalog(count) {
  const items = [];
  for (let i = 0; i < count; i++) {
    items.push({ id: i, name: `item-${i}`, tags: ['a', 'b', String(i % 7)], price: i * 1.25 });
  }
  return items;
}

function routeJson() {
  const text = JSON.stringify(buildCatalog(2000));
  const back = JSON.parse(text);
  return { items: back.length, bytes: text.length };
}

const hashInput = crypto.randomBytes(64 * 1024);

function hashChunk(rounds) {
  let digest = '';
  for (let i = 0; i < rounds; i++) digest = crypto.createHash('sha256').update(hashInput).update(digest).digest('hex');
  return digest;
}

async function routeHash() {
  let digest = '';
  // Continues across awaits: each chunk runs in a later turn of the loop.
  for (let chunk = 0; chunk < 4; chunk++) {
    digest = hashChunk(12);
    await yieldToLoop();
  }
  return { digest };
}

function sortNumbers(count) {
  const numbers = new Float64Array(count);
  for (let i = 0; i < count; i++) numbers[i] = Math.random();
  return Array.from(numbers).sort((a, b) => a - b);
}

function routeSort() {
  const sorted = sortNumbers(6000);
  return { median: sorted[sorted.length >> 1] };
}

// A report that renders synchronously for 80 ms: the slow request the loop
// watcher names. Asked for once a second.
function routeExport() {
  const rows = [];
  const end = performance.now() + 80;
  while (performance.now() < end) rows.push(`${rows.length},${Math.random()}`);
  return { rows: rows.length };
}

const ROUTES = { '/fib': routeFib, '/json': routeJson, '/hash': routeHash, '/sort': routeSort };
const SLOW_ROUTE = '/export';
const HANDLER_NAMES = new Map(Object.entries(ROUTES).map(([route, fn]) => [fn.name, route]));

function serve(req, res) {
  const route = req.url.split('?')[0];
  const handler = route === SLOW_ROUTE ? routeExport : ROUTES[route];
  if (!handler) {
    res.writeHead(404).end();
    return;
  }
  startRouteSpan(route, `GET ${route}`, async (span) => {
    try {
      const body = JSON.stringify(await handler());
      res.writeHead(200, { 'content-type': 'application/json' }).end(body);
    } catch (err) {
      span.setStatus({ code: SpanStatusCode.ERROR, message: err.message });
      res.writeHead(500).end();
    } finally {
      span.end();
    }
  });
}

// ---- load ------------------------------------------------------------------

function request(agent, port, route) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: route, agent }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.setTimeout(5000, () => req.destroy(new Error('request timed out')));
  });
}

async function driveLoad(port, deadline, stats) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: CONCURRENCY });
  const routes = Object.keys(ROUTES);
  const worker = async (w) => {
    for (let i = w; Date.now() < deadline && stats.requests < MAX_REQUESTS; i++) {
      const status = await request(agent, port, routes[i % routes.length]);
      stats.requests++;
      if (status !== 200) stats.errors++;
    }
  };
  const slow = async () => {
    while (Date.now() + 1000 < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      if ((await request(agent, port, SLOW_ROUTE)) !== 200) stats.errors++;
    }
  };
  await Promise.all([...Array.from({ length: CONCURRENCY }, (_, w) => worker(w)), slow()]);
  agent.destroy();
}

// ---- collection ------------------------------------------------------------

function mergeHeap(total, profile) {
  if (!profile) return;
  Object.assign(total.treeMap, profile.treeMap);
  total.samples.push(...profile.samples);
  total.timestamp = profile.timestamp;
}

function frameName(f) {
  return `${f[1]} (${path.basename(f[0])}:${f[2]})`;
}

function pct(part, whole) {
  return whole === 0 ? '  -  ' : `${((100 * part) / whole).toFixed(1).padStart(5)}%`;
}

function ms(ns) {
  return `${(ns / 1e6).toFixed(2)} ms`;
}

// The loop watcher's blocks: how many, the slowest, and the slowest that a
// request's span ran in, with that span.
function describeBlocks(blocks) {
  if (blocks.length === 0) return 'none';
  const slowest = (list) => list.reduce((a, b) => (b.durationNs > a.durationNs ? b : a));
  const inRequest = blocks.filter((b) => b.spans.length > 0 && routeOfSpan.has(b.spans[0].spanId));
  let text = `${blocks.length}, slowest ${ms(slowest(blocks).durationNs)}`;
  if (inRequest.length > 0) {
    const block = slowest(inRequest);
    const [span] = block.spans;
    text += `; slowest in a request ${ms(block.durationNs)}, ${pct(span.activeNs, block.durationNs).trim()} in span ` +
      `GET ${routeOfSpan.get(span.spanId)} (trace ${span.traceId.slice(0, 8)}…)`;
  }
  return text;
}

function report(cpu, runtime, heap, stats, seconds, blocks) {
  const lines = [];
  const out = (s = '') => lines.push(s);
  const samples = cpu.stacktraces;
  const tagged = samples.filter((s) => s.spanId).length;
  out(`spanprof demo: ${stats.requests} requests in ${seconds} s (${stats.errors} errors), ` +
    `${samples.length} CPU samples at ${SAMPLING_US / 1000} ms, ${pct(tagged, samples.length).trim()} tagged with a span`);
  out();
  out('CPU per route (samples tagged with the route\'s spans; "in span" = share of the samples in the route\'s code that carry one of its spans)');
  for (const route of Object.keys(ROUTES)) {
    const mine = samples.filter((s) => s.spanId && routeOfSpan.get(s.spanId.toString('hex')) === route);
    const inCode = samples.filter((s) => s.stacktrace.some((f) => HANDLER_NAMES.get(f[1]) === route));
    const inSpan = inCode.filter((s) => s.spanId && routeOfSpan.get(s.spanId.toString('hex')) === route);
    const top = new Map();
    for (const s of mine) {
      const name = frameName(s.stacktrace[0]);
      top.set(name, (top.get(name) || 0) + 1);
    }
    const best = [...top].sort((a, b) => b[1] - a[1]).slice(0, 3)
      .map(([name, n]) => `${name} ${pct(n, mine.length).trim()}`).join(', ');
    out(`  ${route.padEnd(6)} ${String(mine.length).padStart(5)} samples  in span ${pct(inSpan.length, inCode.length)}  top: ${best}`);
  }
  out();
  const lag = runtime.eventLoopLag;
  out(`Event loop: ${lag.count} iterations, busy time avg ${ms(lag.average)}, max ${ms(lag.max)}`);
  out(`Loop blocks of 50 ms or more: ${describeBlocks(blocks)}`);
  out('GC per kind:');
  for (const [kind, g] of Object.entries(runtime.gc)) {
    if (g.duration.count === 0 && kind !== 'all') continue;
    out(`  ${kind.padEnd(22)} ${String(g.duration.count).padStart(5)} collections, pause avg ${ms(g.duration.average)}, ` +
      `max ${ms(g.duration.max)}, freed ${(g.collected.sum / 1048576).toFixed(1)} MiB`);
  }
  out();
  const sites = new Map();
  let heapBytes = 0;
  for (const s of heap.samples) {
    const node = heap.treeMap[s.nodeId];
    const name = node ? `${node.name || 'anonymous'} (${path.basename(node.scriptName) || 'unknown'}:${node.lineNumber})` : '?';
    sites.set(name, (sites.get(name) || 0) + s.size);
    heapBytes += s.size;
  }
  out(`Top allocation sites (${heap.samples.length} heap samples, ${(heapBytes / 1048576).toFixed(1)} MiB sampled):`);
  for (const [name, bytes] of [...sites].sort((a, b) => b[1] - a[1]).slice(0, 5)) {
    out(`  ${(bytes / 1024).toFixed(0).padStart(8)} KiB ${pct(bytes, heapBytes)}  ${name}`);
  }
  return lines.join('\n');
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  fs.mkdirSync(args.out, { recursive: true });

  // The service's code runs a little before the profilers start, as it has
  // in a service that has been up for a while: the engine takes samples of
  // its own (without the sampler's signal, so without a span) while it
  // first optimizes a function, and a two-second profile of cold code would
  // show mostly those.
  for (let i = 0; i < 20; i++) for (const handler of Object.values(ROUTES)) await handler();

  metrics.start();
  loop.start({ thresholdMs: 50 });
  profiling.startMemoryProfiling({ sampleIntervalBytes: 32768 });
  const profilerId = profiling.start({ name: 'demo', samplingIntervalMicroseconds: SAMPLING_US });
  const fileProfilerId = profiling.start({ name: 'demo-file', samplingIntervalMicroseconds: SAMPLING_US });

  const cpu = { stacktraces: [], startTimeNanos: null };
  const heap = { treeMap: {}, samples: [], timestamp: Date.now() };
  const addCpu = (result) => {
    if (!result) return;
    if (cpu.startTimeNanos === null) cpu.startTimeNanos = result.startTimeNanos;
    cpu.stacktraces.push(...result.stacktraces);
  };

  const blocks = [];
  const server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  // The start-up above (profilers, server) is not the service's time.
  metrics.reset();
  loop.collect();

  const started = Date.now();
  const deadline = started + args.seconds * 1000;
  const stats = { requests: 0, errors: 0 };
  const tty = process.stderr.isTTY;
  const progress = () => {
    const line = `[${String(Math.round((Date.now() - started) / 1000)).padStart(2)}s/${args.seconds}s] ` +
      `requests ${stats.requests}  CPU samples ${cpu.stacktraces.length}  heap samples ${heap.samples.length}`;
    process.stderr.write(tty ? `\r${line}` : `${line}\n`);
  };
  const ticker = setInterval(function collectEverySecond() {
    addCpu(profiling.collect(profilerId));
    mergeHeap(heap, profiling.collectHeapProfile());
    blocks.push(...loop.collect());
    progress();
  }, 1000);

  try {
    await driveLoad(port, deadline, stats);
  } finally {
    clearInterval(ticker);
    await new Promise((resolve) => server.close(resolve));
  }
  addCpu(profiling.stop(profilerId));
  const cpuProfile = await nativePprof.stopCpuAsync(fileProfilerId);
  mergeHeap(heap, profiling.collectHeapProfile());
  profiling.stopMemoryProfiling();
  const runtime = metrics.collect();
  blocks.push(...loop.collect());
  loop.stop();
  progress();
  if (tty) process.stderr.write('\n');

  if (cpu.startTimeNanos === null) cpu.startTimeNanos = String(BigInt(started) * 1000000n);
  const cpuFile = path.join(args.out, 'cpu.pb.gz');
  const heapFile = path.join(args.out, 'heap.pb.gz');
  fs.writeFileSync(cpuFile, cpuProfile);
  fs.writeFileSync(heapFile, await pprof.encode(pprof.heapProfileToPprof(heap, { sampleIntervalBytes: 32768 })));

  console.log(report(cpu, runtime, heap, stats, args.seconds, blocks));
  console.log();
  console.log(`Wrote ${cpuFile} and ${heapFile} (view with: go tool pprof -http=: cpu.pb.gz)`);
}

main().catch((err) => {
  console.error(`demo: ${err.stack || err}`);
  process.exit(1);
});
