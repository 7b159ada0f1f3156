'use strict';
// A small monitoring agent to copy: OpenTelemetry wired to spanprof's
// context manager, a CPU profile collected every period and written as
// gzipped pprof, the runtime metrics of each period, and slow event-loop
// iterations recorded as spans linked to the spans that ran in them.
//
//   node examples/agent.js [--period-ms=10000] [--out=DIR] [--run-ms=MS]
//
// Run as a program, it also serves a little HTTP service and sends it
// requests for --run-ms (default 30000), so that there is something to
// profile; then read a profile with, for example,
//   go tool pprof -top -tagfocus=span_id=<id> DIR/cpu-<time>.pb.gz

const fs = require('fs');
const path = require('path');
const { context, trace } = require('@opentelemetry/api');
const { BasicTracerProvider, SimpleSpanProcessor } = require('@opentelemetry/sdk-trace-base');
const { metrics, profiling, pprof, loop } = require('spanprof');
const { ProfilingContextManager, recordLoopBlocks } = require('spanprof/otel');

// Writes each ended span as a line of JSON; a real agent hands them to an
// OTLP exporter instead.
class JsonLinesSpanExporter {
  constructor(file) {
    this.file = file;
  }

  export(spans, done) {
    const lines = spans.map((s) => JSON.stringify({
      name: s.name,
      traceId: s.spanContext().traceId,
      spanId: s.spanContext().spanId,
      links: s.links.map((l) => l.context.spanId),
      attributes: s.attributes,
    }));
    fs.appendFile(this.file, `${lines.join('\n')}\n`, (err) => done({ code: err ? 1 : 0, error: err }));
  }

  shutdown() {
    return Promise.resolve();
  }
}

/**
 * Starts the agent; `stop()` collects the last period and ends everything.
 * @param {{ periodMs?: number, outDir: string, loopThresholdMs?: number }} options
 */
function startAgent({ periodMs = 10000, outDir, loopThresholdMs = 50 }) {
  fs.mkdirSync(outDir, { recursive: true });
  const provider = new BasicTracerProvider({
    spanProcessors: [new SimpleSpanProcessor(new JsonLinesSpanExporter(path.join(outDir, 'spans.jsonl')))],
  });
  // The manager goes in before anything else registers one: OpenTelemetry
  // keeps the first. With @opentelemetry/sdk-trace-node's NodeTracerProvider
  // this is provider.register({ contextManager: new ProfilingContextManager() }).
  context.setGlobalContextManager(new ProfilingContextManager().enable());
  trace.setGlobalTracerProvider(provider);
  const tracer = trace.getTracer('spanprof-agent');

  metrics.start();
  loop.start({ thresholdMs: loopThresholdMs });
  const cpu = profiling.start({ name: 'agent-cpu', samplingIntervalMicroseconds: 10000 });

  let writing = Promise.resolve();
  async function collect(final) {
    const stamp = new Date().toISOString().replace(/[:.]/g, '-');
    // The finished run as gzipped pprof; the next one records meanwhile.
    const profile = final ? await pprof.stopCpuAsync(cpu) : (await pprof.collectCpuAsync(cpu)).profile;
    await fs.promises.writeFile(path.join(outDir, `cpu-${stamp}.pb.gz`), profile);
    const m = metrics.collect();
    metrics.reset();
    await fs.promises.appendFile(path.join(outDir, 'metrics.jsonl'), `${JSON.stringify({
      time: stamp,
      eventLoopLagMaxMs: m.eventLoopLag.max / 1e6,
      gcCount: m.gc.all.duration.count,
      gcPauseMs: m.gc.all.duration.sum / 1e6,
    })}\n`);
    recordLoopBlocks(tracer, loop.collect());
  }
  // One period's writing at a time; a slow disk delays the next, never overlaps it.
  const timer = setInterval(() => { writing = writing.then(() => collect(false)); }, periodMs);
  timer.unref();

  return {
    tracer,
    async stop() {
      clearInterval(timer);
      await writing;
      await collect(true);
      loop.stop();
      await provider.shutdown();
    },
  };
}

module.exports = { startAgent };

// ---- the demo service, when run as a program ----

function argOf(name, fallback) {
  const arg = process.argv.find((a) => a.startsWith(`--${name}=`));
  return arg === undefined ? fallback : arg.slice(name.length + 3);
}

function busy(ms) {
  let x = 0;
  for (const end = Date.now() + ms; Date.now() < end;) x += Math.sqrt(x + 1);
  return x;
}

async function demo() {
  const http = require('http');
  const agent = startAgent({
    periodMs: Number(argOf('period-ms', 10000)),
    outDir: path.resolve(argOf('out', 'profiles')),
  });
  let requests = 0;
  const server = http.createServer((req, res) => {
    agent.tracer.startActiveSpan(`GET ${req.url}`, (span) => {
      // Every fifth request blocks the loop for longer than the threshold.
      busy(++requests % 5 === 0 ? 80 : 5);
      setImmediate(() => {
        busy(5); // still in the span after the hop
        res.end('ok');
        span.end();
      });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/work`;
  const end = Date.now() + Number(argOf('run-ms', 30000));
  while (Date.now() < end) {
    await new Promise((resolve, reject) => http.get(url, (res) => res.resume().on('end', resolve)).on('error', reject));
  }
  server.close();
  await agent.stop();
  console.log(`${requests} requests; profiles, metrics and spans in ${argOf('out', 'profiles')}`);
}

if (require.main === module) {
  demo().catch((err) => {
    console.error(err);
    process.exitCode = 1;
  });
}
