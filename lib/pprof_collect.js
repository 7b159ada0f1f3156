'use strict';

// The native pprof writer's functions as script sees them: the add-on writes
// the protobuf. Compression uses zlib: Node's on the calling thread for the
// sync forms; for the async forms the add-on's own call, on the libuv
// thread pool, whose jobs a worker's teardown waits for (a worker
// terminated while one of Node's zlib streams is being set up aborts the
// process on Node 20 to 24). Both give the same bytes.

const zlib = require('zlib');

const DEFAULT_GZIP_LEVEL = 1;

// Checked before a run is touched, so bad options never leave a run
// switched without a result.
function readOptions(options, what) {
  if (options === undefined || options === null) {
    return { gzip: true, level: DEFAULT_GZIP_LEVEL, timestamps: true };
  }
  if (typeof options !== 'object') throw new TypeError(`${what}: options must be an object`);
  const { gzip = true, gzipLevel = DEFAULT_GZIP_LEVEL, timestamps = true } = options;
  if (typeof gzip !== 'boolean') throw new TypeError(`${what}: gzip must be a boolean`);
  if (typeof timestamps !== 'boolean') throw new TypeError(`${what}: timestamps must be a boolean`);
  if (!Number.isInteger(gzipLevel) || gzipLevel < 1 || gzipLevel > 9) {
    throw new TypeError(`${what}: gzipLevel must be an integer from 1 to 9`);
  }
  return { gzip, level: gzipLevel, timestamps };
}

function makePprof(native) {
  function gzipAsync(bytes, level) {
    return new Promise((resolve, reject) => {
      native.gzip(bytes, level, (err, out) => (err ? reject(err) : resolve(out)));
    });
  }

  function collectCpu(id, options) {
    const o = readOptions(options, 'collectCpu');
    const result = native.collectCpu(id, o.timestamps);
    if (result === null || !o.gzip) return result;
    // Compression is part of turning the run into its result here.
    const started = process.hrtime.bigint();
    result.profile = zlib.gzipSync(result.profile, { level: o.level });
    result.profilerProcessingStepDuration += Number(process.hrtime.bigint() - started);
    return result;
  }

  async function collectCpuAsync(id, options) {
    const o = readOptions(options, 'collectCpuAsync');
    const result = native.collectCpu(id, o.timestamps);
    if (result === null || !o.gzip) return result;
    result.profile = await gzipAsync(result.profile, o.level);
    return result;
  }

  function stopCpu(id, options) {
    const o = readOptions(options, 'stopCpu');
    const bytes = native.stopCpu(id, o.timestamps);
    if (bytes === null || !o.gzip) return bytes;
    return zlib.gzipSync(bytes, { level: o.level });
  }

  async function stopCpuAsync(id, options) {
    const o = readOptions(options, 'stopCpuAsync');
    const bytes = native.stopCpu(id, o.timestamps);
    if (bytes === null || !o.gzip) return bytes;
    return gzipAsync(bytes, o.level);
  }

  function collectHeap(options) {
    const o = readOptions(options, 'collectHeap');
    const bytes = native.collectHeap();
    if (bytes === null || !o.gzip) return bytes;
    return zlib.gzipSync(bytes, { level: o.level });
  }

  async function collectHeapAsync(options) {
    const o = readOptions(options, 'collectHeapAsync');
    const bytes = native.collectHeap();
    if (bytes === null || !o.gzip) return bytes;
    return gzipAsync(bytes, o.level);
  }

  return { collectCpu, collectCpuAsync, stopCpu, stopCpuAsync, collectHeap, collectHeapAsync };
}

module.exports = makePprof;
