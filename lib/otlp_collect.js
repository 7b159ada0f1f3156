'use strict';
// The native OTLP writer's functions as script sees them. Each takes the
// run or the heap collection out of the engine on the calling thread (the
// capture), maps its distinct frames when `sourceMaps` asks, and has the
// add-on write the ExportProfilesServiceRequest: on the calling thread for
// the sync forms, on the libuv thread pool (compression included) for the
// async ones. The bytes are uncompressed unless `gzip` is true.

const zlib = require('zlib');
const { mapperOf, mapFrames, prepareFrames, frameReplacements, FRAME_WIDTH } = require('./frame_mapping');
const { resourceList } = require('./otlp_resource');
const { checkKeys } = require('./option_keys');
const { version } = require('../package.json');

const SCOPE_NAME = 'spanprof';
const DEFAULT_GZIP_LEVEL = 1;
const OPTIONS = ['gzip', 'gzipLevel', 'sourceMaps', 'resource'];
const CPU_OPTIONS = [...OPTIONS, 'nonJsThreads'];
// The key of the functions the exporter alone uses.
const EACH = Symbol('spanprof.otlp.each');

// Checked before a run is touched, so bad options never leave a run
// switched without a result.
function readOptions(options, what, known = OPTIONS) {
  if (options === undefined || options === null) {
    return { gzip: false, level: DEFAULT_GZIP_LEVEL, mapper: null, resource: undefined, nonJsThreads: false };
  }
  if (typeof options !== 'object') throw new TypeError(`${what}: options must be an object`);
  checkKeys(options, known, what);
  const { gzip = false, gzipLevel = DEFAULT_GZIP_LEVEL, sourceMaps, resource, nonJsThreads = false } = options;
  if (typeof gzip !== 'boolean') throw new TypeError(`${what}: gzip must be a boolean`);
  if (typeof nonJsThreads !== 'boolean') throw new TypeError(`${what}: nonJsThreads must be a boolean`);
  if (!Number.isInteger(gzipLevel) || gzipLevel < 1 || gzipLevel > 9) {
    throw new TypeError(`${what}: gzipLevel must be an integer from 1 to 9`);
  }
  if (resource !== undefined && (resource === null || typeof resource !== 'object')) {
    throw new TypeError(`${what}: resource must be an object`);
  }
  const mapper = mapperOf(sourceMaps);
  if (mapper === undefined) {
    throw new TypeError(`${what}: sourceMaps must be a boolean or an object with a mapFrame function`);
  }
  return { gzip, level: gzipLevel, mapper, resource, nonJsThreads };
}

// The capture's frames as mappers see pprof's: an unnamed function is named
// as the engine names it.
function framesOf(capture) {
  const frames = capture.frames;
  for (let at = 1; at < frames.length; at += FRAME_WIDTH) if (frames[at] === '') frames[at] = 'anonymous';
  return frames;
}

function makeOtlp(native) {
  const origin = (o) => [SCOPE_NAME, version, ...resourceList(o.resource)];

  // A capture is always encoded or released, whatever the mapper does.
  function encode(capture, o, heap) {
    let encoded = false;
    try {
      let numbers = null;
      let strings = null;
      if (o.mapper !== null) {
        const frames = framesOf(capture);
        ({ numbers, strings } = frameReplacements(frames, mapFrames(o.mapper, frames), heap));
      }
      const bytes = native.encode(capture.id, origin(o), numbers, strings);
      encoded = true;
      return bytes !== null && o.gzip ? zlib.gzipSync(bytes, { level: o.level }) : bytes;
    } finally {
      if (!encoded) native.release(capture.id);
    }
  }

  // Writes one capture on the thread pool in each format asked for: the
  // request and a pprof Profile, each at its gzip level (0 leaves the bytes
  // uncompressed, null skips the format). Resolves, once the frames are
  // mapped, to {otlp, pprof}: a promise of each format's bytes, or null.
  async function encodeEachAsync(capture, o, heap, otlpLevel, pprofLevel) {
    let queued = false;
    try {
      let numbers = null;
      let strings = null;
      if (o.mapper !== null) {
        const frames = framesOf(capture);
        await prepareFrames(o.mapper, frames);
        ({ numbers, strings } = frameReplacements(frames, mapFrames(o.mapper, frames, false), heap));
      }
      const format = (level) => {
        if (level === null) return { promise: null, callback: undefined };
        let callback;
        const promise = new Promise((resolve, reject) => {
          callback = (err, bytes) => (err ? reject(err) : resolve(bytes));
        });
        return { promise, callback };
      };
      const request = format(otlpLevel);
      const profile = format(pprofLevel);
      native.encodeEachAsync(capture.id, origin(o), numbers, strings, otlpLevel || 0, request.callback,
        pprofLevel || 0, profile.callback);
      queued = true;
      return { otlp: request.promise, pprof: profile.promise };
    } finally {
      if (!queued) native.release(capture.id);
    }
  }

  async function encodeAsync(capture, o, heap) {
    const { otlp } = await encodeEachAsync(capture, o, heap, o.gzip ? o.level : 0, null);
    return otlp;
  }

  function runResult(capture, profile, started) {
    return {
      profile,
      profilerStartDuration: capture.profilerStartDuration,
      profilerStopDuration: capture.profilerStopDuration,
      profilerProcessingStepDuration: Number(process.hrtime.bigint() - started),
    };
  }

  function collectCpu(id, options) {
    const o = readOptions(options, 'collectCpu', CPU_OPTIONS);
    const started = process.hrtime.bigint();
    const capture = native.captureCpu(id, false, o.mapper !== null, o.nonJsThreads);
    if (capture === null) return null;
    return runResult(capture, encode(capture, o, false), started);
  }

  async function collectCpuAsync(id, options) {
    const o = readOptions(options, 'collectCpuAsync', CPU_OPTIONS);
    const started = process.hrtime.bigint();
    const capture = native.captureCpu(id, false, o.mapper !== null, o.nonJsThreads);
    if (capture === null) return null;
    // The processing step is the part on the calling thread.
    const result = runResult(capture, null, started);
    result.profile = await encodeAsync(capture, o, false);
    return result;
  }

  function stopCpu(id, options) {
    const o = readOptions(options, 'stopCpu', CPU_OPTIONS);
    const capture = native.captureCpu(id, true, o.mapper !== null, o.nonJsThreads);
    return capture === null ? null : encode(capture, o, false);
  }

  async function stopCpuAsync(id, options) {
    const o = readOptions(options, 'stopCpuAsync', CPU_OPTIONS);
    const capture = native.captureCpu(id, true, o.mapper !== null, o.nonJsThreads);
    return capture === null ? null : encodeAsync(capture, o, false);
  }

  // With a mapper the heap capture keeps the engine's columns, which tell
  // apart the functions of one line of a bundle.
  function collectHeap(options) {
    const o = readOptions(options, 'collectHeap');
    const capture = native.captureHeap(o.mapper !== null);
    return capture === null ? null : encode(capture, o, true);
  }

  async function collectHeapAsync(options) {
    const o = readOptions(options, 'collectHeapAsync');
    const capture = native.captureHeap(o.mapper !== null);
    return capture === null ? null : encodeAsync(capture, o, true);
  }

  // For the exporter, which feeds both of its targets from one collection:
  // the run or the heap collection captured once and written in each format
  // asked for, as encodeEachAsync resolves; null when there is nothing to
  // collect. Only `sourceMaps` and `resource` of the options are read.
  const each = {
    async collectCpu(id, options, otlpLevel, pprofLevel) {
      const o = readOptions(options, 'collectCpu');
      const capture = native.captureCpu(id, false, o.mapper !== null);
      return capture === null ? null : encodeEachAsync(capture, o, false, otlpLevel, pprofLevel);
    },
    async collectHeap(options, otlpLevel, pprofLevel) {
      const o = readOptions(options, 'collectHeap');
      const capture = native.captureHeap(o.mapper !== null);
      return capture === null ? null : encodeEachAsync(capture, o, true, otlpLevel, pprofLevel);
    },
  };

  const api = { collectCpu, collectCpuAsync, stopCpu, stopCpuAsync, collectHeap, collectHeapAsync };
  Object.defineProperty(api, EACH, { value: each });
  return api;
}

module.exports = makeOtlp;
module.exports.EACH = EACH;
