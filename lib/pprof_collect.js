'use strict';

// The native pprof writer's functions as script sees them: the add-on writes
// the protobuf. Compression uses zlib: Node's on the calling thread for the
// sync forms; for the async forms the add-on's own call, on the libuv
// thread pool, whose jobs a worker's teardown waits for (a worker
// terminated while one of Node's zlib streams is being set up aborts the
// process on Node 20 to 24). Both give the same bytes. With `sourceMaps` the
// written profile's distinct frames are mapped (see ./frame_mapping) and the
// add-on writes their locations and functions again; without it the bytes
// are the writer's own.

const zlib = require('zlib');
const { mapperOf, mapFrames, prepareFrames, frameReplacements } = require('./frame_mapping');
const { checkKeys } = require('./option_keys');

const DEFAULT_GZIP_LEVEL = 1;
const CPU_OPTIONS = ['gzip', 'gzipLevel', 'timestamps', 'sourceMaps', 'nonJsThreads'];
const HEAP_OPTIONS = ['gzip', 'gzipLevel', 'sourceMaps'];

// Checked before a run is touched, so bad options never leave a run
// switched without a result.
function readOptions(options, what, known = CPU_OPTIONS) {
  if (options === undefined || options === null) {
    return { gzip: true, level: DEFAULT_GZIP_LEVEL, timestamps: false, mapper: null, nonJsThreads: false };
  }
  if (typeof options !== 'object') throw new TypeError(`${what}: options must be an object`);
  checkKeys(options, known, what);
  const { gzip = true, gzipLevel = DEFAULT_GZIP_LEVEL, timestamps = false, sourceMaps, nonJsThreads = false } = options;
  if (typeof gzip !== 'boolean') throw new TypeError(`${what}: gzip must be a boolean`);
  if (typeof timestamps !== 'boolean') throw new TypeError(`${what}: timestamps must be a boolean`);
  if (typeof nonJsThreads !== 'boolean') throw new TypeError(`${what}: nonJsThreads must be a boolean`);
  if (!Number.isInteger(gzipLevel) || gzipLevel < 1 || gzipLevel > 9) {
    throw new TypeError(`${what}: gzipLevel must be an integer from 1 to 9`);
  }
  const mapper = mapperOf(sourceMaps);
  if (mapper === undefined) {
    throw new TypeError(`${what}: sourceMaps must be a boolean or an object with a mapFrame function`);
  }
  return { gzip, level: gzipLevel, timestamps, mapper, nonJsThreads };
}

function makePprof(native) {
  function gzipAsync(bytes, level) {
    return new Promise((resolve, reject) => {
      native.gzip(bytes, level, (err, out) => (err ? reject(err) : resolve(out)));
    });
  }

  // The profile with the mapped frames written in; the bytes as they are
  // when nothing was mapped or the add-on cannot rewrite them. A heap
  // profile written with columns for mapping gets column 0 back on the
  // frames left unmapped, as without the option. The add-on takes the
  // numbers in one Float64Array and each distinct string once.
  function rewrite(bytes, frames, mapped, heap) {
    const { numbers, strings } = frameReplacements(frames, mapped, heap);
    if (numbers.length === 0) return bytes;
    return native.replaceFrames(bytes, numbers, strings) || bytes;
  }

  function mapped(bytes, mapper, heap) {
    const frames = native.profileFrames(bytes);
    if (frames === null) return bytes;
    return rewrite(bytes, frames, mapFrames(mapper, frames), heap);
  }

  async function mappedAsync(bytes, mapper, heap) {
    const frames = native.profileFrames(bytes);
    if (frames === null) return bytes;
    await prepareFrames(mapper, frames);
    return rewrite(bytes, frames, mapFrames(mapper, frames, false), heap);
  }

  function collectCpu(id, options) {
    const o = readOptions(options, 'collectCpu');
    const result = native.collectCpu(id, o.timestamps, false, o.nonJsThreads);
    if (result === null || (!o.gzip && o.mapper === null)) return result;
    // Mapping and compression are part of turning the run into its result.
    const started = process.hrtime.bigint();
    if (o.mapper !== null) result.profile = mapped(result.profile, o.mapper, false);
    if (o.gzip) result.profile = zlib.gzipSync(result.profile, { level: o.level });
    result.profilerProcessingStepDuration += Number(process.hrtime.bigint() - started);
    return result;
  }

  async function collectCpuAsync(id, options) {
    const o = readOptions(options, 'collectCpuAsync');
    const result = native.collectCpu(id, o.timestamps, false, o.nonJsThreads);
    if (result === null) return result;
    if (o.mapper !== null) result.profile = await mappedAsync(result.profile, o.mapper, false);
    if (o.gzip) result.profile = await gzipAsync(result.profile, o.level);
    return result;
  }

  function stopCpu(id, options) {
    const o = readOptions(options, 'stopCpu');
    let bytes = native.stopCpu(id, o.timestamps, false, o.nonJsThreads);
    if (bytes === null) return bytes;
    if (o.mapper !== null) bytes = mapped(bytes, o.mapper, false);
    return o.gzip ? zlib.gzipSync(bytes, { level: o.level }) : bytes;
  }

  async function stopCpuAsync(id, options) {
    const o = readOptions(options, 'stopCpuAsync');
    let bytes = native.stopCpu(id, o.timestamps, false, o.nonJsThreads);
    if (bytes === null) return bytes;
    if (o.mapper !== null) bytes = await mappedAsync(bytes, o.mapper, false);
    return o.gzip ? gzipAsync(bytes, o.level) : bytes;
  }

  // With a mapper the heap writer keeps the engine's columns, which tell
  // apart the functions of one line of a bundle.
  function collectHeap(options) {
    const o = readOptions(options, 'collectHeap', HEAP_OPTIONS);
    let bytes = native.collectHeap(false, o.mapper !== null);
    if (bytes === null) return bytes;
    if (o.mapper !== null) bytes = mapped(bytes, o.mapper, true);
    return o.gzip ? zlib.gzipSync(bytes, { level: o.level }) : bytes;
  }

  async function collectHeapAsync(options) {
    const o = readOptions(options, 'collectHeapAsync', HEAP_OPTIONS);
    let bytes = native.collectHeap(false, o.mapper !== null);
    if (bytes === null) return bytes;
    if (o.mapper !== null) bytes = await mappedAsync(bytes, o.mapper, true);
    return o.gzip ? gzipAsync(bytes, o.level) : bytes;
  }

  return { collectCpu, collectCpuAsync, stopCpu, stopCpuAsync, collectHeap, collectHeapAsync };
}

module.exports = makePprof;
