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

// Checked before a run is touched, so bad options never leave a run
// switched without a result.
function readOptions(options, what) {
  if (options === undefined || options === null) {
    return { gzip: false, level: DEFAULT_GZIP_LEVEL, mapper: null, resource: undefined };
  }
  if (typeof options !== 'object') throw new TypeError(`${what}: options must be an object`);
  checkKeys(options, OPTIONS, what);
  const { gzip = false, gzipLevel = DEFAULT_GZIP_LEVEL, sourceMaps, resource } = options;
  if (typeof gzip !== 'boolean') throw new TypeError(`${what}: gzip must be a boolean`);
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
  return { gzip, level: gzipLevel, mapper, resource };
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

  async function encodeAsync(capture, o, heap) {
    let queued = false;
    try {
      let numbers = null;
      let strings = null;
      if (o.mapper !== null) {
        const frames = framesOf(capture);
        await prepareFrames(o.mapper, frames);
        ({ numbers, strings } = frameReplacements(frames, mapFrames(o.mapper, frames, false), heap));
      }
      const done = new Promise((resolve, reject) => {
        native.encodeAsync(capture.id, origin(o), numbers, strings, o.gzip ? o.level : 0,
          (err, bytes) => (err ? reject(err) : resolve(bytes)));
      });
      queued = true;
      return await done;
    } finally {
      if (!queued) native.release(capture.id);
    }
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
    const o = readOptions(options, 'collectCpu');
    const started = process.hrtime.bigint();
    const capture = native.captureCpu(id, false, o.mapper !== null);
    if (capture === null) return null;
    return runResult(capture, encode(capture, o, false), started);
  }

  async function collectCpuAsync(id, options) {
    const o = readOptions(options, 'collectCpuAsync');
    const started = process.hrtime.bigint();
    const capture = native.captureCpu(id, false, o.mapper !== null);
    if (capture === null) return null;
    // The processing step is the part on the calling thread.
    const result = runResult(capture, null, started);
    result.profile = await encodeAsync(capture, o, false);
    return result;
  }

  function stopCpu(id, options) {
    const o = readOptions(options, 'stopCpu');
    const capture = native.captureCpu(id, true, o.mapper !== null);
    return capture === null ? null : encode(capture, o, false);
  }

  async function stopCpuAsync(id, options) {
    const o = readOptions(options, 'stopCpuAsync');
    const capture = native.captureCpu(id, true, o.mapper !== null);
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

  return { collectCpu, collectCpuAsync, stopCpu, stopCpuAsync, collectHeap, collectHeapAsync };
}

module.exports = makeOtlp;
