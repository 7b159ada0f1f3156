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
// with `heap`, the heap samples; each is copied out of the engine once and
// written on the libuv thread pool in the format of every target (the OTLP
// request and the pprof profile), compression included, so both targets
// get the same period from one run. Each target's delivery queues and
// retries the period on its own (./delivery).

const { profiling, otlp } = require('..');
const { EACH } = require('../lib/otlp_collect');
const { readOptions } = require('./options');
const { Delivery } = require('./delivery');
const { pyroscopeRequest } = require('./pyroscope');

const OTLP_CONTENT_TYPE = 'application/x-protobuf';
const SHUTDOWN_GRACE_MILLIS = 5000;
const GZIP_LEVEL = 1;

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
    this.cpu = o.cpu ? profiling.start({
      name: `spanprof-exporter-${nextName++}`,
      samplingIntervalMicroseconds: o.cpu.samplingIntervalMicroseconds,
    }) : null;
    this.heap = o.heap !== null;
    try {
      if (this.heap) profiling.startMemoryProfiling({ sampleIntervalBytes: o.heap.sampleIntervalBytes });
    } catch (err) {
      if (this.cpu !== null) profiling.stop(this.cpu);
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
    const otlpLevel = o.otlp ? (o.otlp.compression === 'gzip' ? GZIP_LEVEL : 0) : null;
    const pprofLevel = o.pyroscope ? GZIP_LEVEL : null;
    const jobs = [];
    const guard = (promise, use) => jobs.push(promise.then(
      (bytes) => this.timed(() => bytes && use(bytes)),
      () => { this.collectErrors++; },
    ));
    // One collection, written for each target; a collection that fails
    // before its formats are queued counts once.
    const feed = (collecting, sampleRate) => {
      const formats = collecting.then(
        (f) => f || { otlp: null, pprof: null },
        () => {
          this.collectErrors++;
          return { otlp: null, pprof: null };
        },
      );
      if (o.otlp) guard(formats.then((f) => f.otlp), (bytes) => this.sendOtlp(bytes));
      if (o.pyroscope) {
        guard(formats.then((f) => f.pprof), (bytes) => this.deliveries.pyroscope.enqueue(
          pyroscopeRequest(o.pyroscope, bytes, { fromMillis, untilMillis, sampleRate })));
      }
    };
    const each = otlp[EACH];
    if (this.cpu !== null) {
      feed(each.collectCpu(this.cpu, mapping, otlpLevel, pprofLevel),
        Math.round(1e6 / o.cpu.samplingIntervalMicroseconds));
    }
    if (this.heap) feed(each.collectHeap(mapping, otlpLevel, pprofLevel), undefined);
    await Promise.all(jobs);
  }

  sendOtlp(bytes) {
    const o = this.o.otlp;
    this.deliveries.otlp.enqueue({
      url: o.url,
      headers: {
        ...o.headers,
        'Content-Type': OTLP_CONTENT_TYPE,
        ...(o.compression === 'gzip' ? { 'Content-Encoding': 'gzip' } : {}),
      },
      body: bytes,
    });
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
      // The run that the last collect begins is stopped at once, empty.
      const last = this.collect();
      if (this.cpu !== null) {
        try {
          profiling.stop(this.cpu);
        } catch {
          // Stopped by someone else already.
        }
      }
      await last;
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
