'use strict';
// spanprof/otlp: an exporter that profiles the process and ships a profile
// every period, as OTLP profiles over HTTP (to an OpenTelemetry Collector,
// Grafana Pyroscope or any OTLP receiver) and/or as pushed pprof to a
// Pyroscope server, with each sample tied to the span it ran in.
//
//   const { startExporter } = require('spanprof/otlp');
//   const exporter = startExporter({ otlp: { endpoint: 'http://collector:4318' } });
//   ...
//   await exporter.shutdown();
//
// Every period the CPU run is collected (the next one begins at once) and,
// with `heap`, the heap samples; the encoding and compression run on the
// libuv thread pool, and each target's delivery queues and retries the
// period on its own (./delivery). With both targets the CPU is profiled
// twice (one run per format); the heap goes to the OTLP target only, since
// a heap collection reports each allocation once.

const { profiling, otlp, pprof } = require('..');
const { readOptions } = require('./options');
const { Delivery } = require('./delivery');
const { pyroscopeRequest } = require('./pyroscope');

const OTLP_CONTENT_TYPE = 'application/x-protobuf';
const SHUTDOWN_GRACE_MILLIS = 5000;

let nextName = 0;

class Exporter {
  constructor(o) {
    this.o = o;
    this.periods = 0;
    this.collectErrors = 0;
    this.busyNanos = 0n;
    this.stopped = false;
    this.running = null;  // the period being collected
    const busy = (fn) => this.timed(fn);
    this.deliveries = {};
    if (o.otlp) {
      this.deliveries.otlp = new Delivery('otlp', { ...o, timeoutMillis: o.otlp.timeoutMillis }, busy);
    }
    if (o.pyroscope) {
      this.deliveries.pyroscope = new Delivery('pyroscope', { ...o, timeoutMillis: o.pyroscope.timeoutMillis }, busy);
    }
    this.started = [];
    try {
      const serial = nextName++;
      const start = (format) => profiling.start({
        name: `spanprof-exporter-${format}-${serial}`,
        samplingIntervalMicroseconds: o.cpu.samplingIntervalMicroseconds,
      });
      this.otlpCpu = o.cpu && o.otlp ? start('otlp') : null;
      if (this.otlpCpu !== null) this.started.push(this.otlpCpu);
      this.pprofCpu = o.cpu && o.pyroscope ? start('pprof') : null;
      if (this.pprofCpu !== null) this.started.push(this.pprofCpu);
      this.heap = o.heap !== null;
      if (this.heap) profiling.startMemoryProfiling({ sampleIntervalBytes: o.heap.sampleIntervalBytes });
    } catch (err) {
      for (const id of this.started) profiling.stop(id);
      throw err;
    }
    this.periodStart = Date.now();
    this.timer = setInterval(() => this.timed(() => this.period()), o.intervalMillis);
    this.timer.unref();
  }

  // Runs a section on the loop, adding its time to the exporter's own.
  timed(fn) {
    const t = process.hrtime.bigint();
    try {
      return fn();
    } finally {
      this.busyNanos += process.hrtime.bigint() - t;
    }
  }

  // Collects one period and queues it for every target; a second call
  // while one collects waits for it.
  period() {
    if (this.running !== null) return this.running;
    this.running = this.collect().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  async collect() {
    const fromMillis = this.periodStart;
    const untilMillis = Date.now();
    this.periodStart = untilMillis;
    this.periods++;
    const o = this.o;
    const mapping = { sourceMaps: o.sourceMaps, resource: o.resource };
    const jobs = [];
    const guard = (promise, use) => jobs.push(promise.then(
      (bytes) => this.timed(() => bytes && use(bytes)),
      () => { this.collectErrors++; },
    ));
    if (o.otlp) {
      const gzip = o.otlp.compression === 'gzip';
      const send = (bytes) => this.deliveries.otlp.enqueue({
        url: o.otlp.url,
        headers: {
          ...o.otlp.headers,
          'Content-Type': OTLP_CONTENT_TYPE,
          ...(gzip ? { 'Content-Encoding': 'gzip' } : {}),
        },
        body: bytes,
      });
      if (this.otlpCpu !== null) {
        const stop = this.stopped;
        const cpu = stop ? otlp.stopCpuAsync(this.otlpCpu, { ...mapping, gzip })
          : otlp.collectCpuAsync(this.otlpCpu, { ...mapping, gzip }).then((r) => r && r.profile);
        guard(cpu, send);
      }
      if (this.heap) guard(otlp.collectHeapAsync({ ...mapping, gzip }), send);
    }
    if (o.pyroscope && this.pprofCpu !== null) {
      const options = { sourceMaps: o.sourceMaps };
      const cpu = this.stopped ? pprof.stopCpuAsync(this.pprofCpu, options)
        : pprof.collectCpuAsync(this.pprofCpu, options).then((r) => r && r.profile);
      const sampleRate = Math.round(1e6 / o.cpu.samplingIntervalMicroseconds);
      guard(cpu, (bytes) => this.deliveries.pyroscope.enqueue(
        pyroscopeRequest(o.pyroscope, bytes, { fromMillis, untilMillis, sampleRate })));
    }
    if (o.pyroscope && this.heap && !o.otlp) {
      guard(pprof.collectHeapAsync({ sourceMaps: o.sourceMaps }), (bytes) => this.deliveries.pyroscope.enqueue(
        pyroscopeRequest(o.pyroscope, bytes, { fromMillis, untilMillis })));
    }
    await Promise.all(jobs);
  }

  /** Collects and sends a period now; resolves once every target has sent or dropped what it holds. */
  async forceFlush() {
    if (!this.stopped) await this.period();
    await this.drain();
  }

  async drain() {
    for (const d of Object.values(this.deliveries)) d.hurry();
    await Promise.all(Object.values(this.deliveries).map((d) => d.idle()));
  }

  /**
   * Stops the timer, collects the last period (stopping the profilers this
   * exporter started), sends what is pending and resolves when done; what
   * is not sent within the grace period is dropped.
   */
  shutdown() {
    if (this.shutdownPromise) return this.shutdownPromise;
    clearInterval(this.timer);
    this.shutdownPromise = (async () => {
      if (this.running !== null) await this.running;
      this.stopped = true;
      await this.collect();
      if (this.heap) {
        try {
          profiling.stopMemoryProfiling();
        } catch {
          // Stopped by someone else already.
        }
      }
      let grace;
      const expired = new Promise((resolve) => {
        grace = setTimeout(resolve, SHUTDOWN_GRACE_MILLIS);
        grace.unref();
      });
      await Promise.race([this.drain(), expired]);
      clearTimeout(grace);
      for (const d of Object.values(this.deliveries)) d.abandon();
    })();
    return this.shutdownPromise;
  }

  /** Counters of the exporter and of each target's delivery. */
  stats() {
    const targets = {};
    for (const [name, d] of Object.entries(this.deliveries)) targets[name] = { ...d.stats, queued: d.queued };
    return {
      periods: this.periods,
      collectErrors: this.collectErrors,
      mainThreadMillis: Number(this.busyNanos) / 1e6,
      targets,
    };
  }
}

/** Starts profiling and exporting; see the README for the options. */
function startExporter(options) {
  return new Exporter(readOptions(options));
}

module.exports = { startExporter };
