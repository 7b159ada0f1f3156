'use strict';

// Converts the add-on's CPU and heap results in script form into pprof profiles
// (https://github.com/google/pprof/blob/main/proto/profile.proto) and encodes
// them as the gzip-compressed protobuf that pprof tools read.
//
// CPU profile layout:
//   sample types   samples/count, wall/nanoseconds and, for a result that
//                  carries CPU time (`samplesWithoutCpuTime` set),
//                  cpu/nanoseconds; the default sample type cpu then, else wall
//   period         wall/nanoseconds, the `periodNanos` option
//   time_nanos     the result's startTimeNanos
//   duration_nanos latest sample timestamp - startTimeNanos + one period
//   each sample    values [1, periodNanos, cpuTimeNanos]; locations leaf first;
//                  labels  timestamp_ns (numeric, ns since the Unix epoch),
//                          trace_id and span_id (lower-case hex strings, only
//                          when the sample carries a span)
//
// Heap profile layout (the result's new samples only):
//   sample types   space/bytes
//   period         space/bytes, the `sampleIntervalBytes` option
//   time_nanos     the result's timestamp (ms) in nanoseconds
//   each sample    value [size]; locations leaf first, from the sample's node
//                  up its parents as long as they are in treeMap
//
// In both, each distinct frame gets one function and one location; with the
// `sourceMaps` option each is mapped once through its script's source map.

const zlib = require('zlib');
const { promisify } = require('util');
const {
  Profile, Sample, Location, Line, Function: PprofFunction, ValueType, Label, StringTable,
} = require('pprof-format');

const { mapperOf, mapFrames } = require('../frame_mapping');
const { checkKeys } = require('../option_keys');
const { isAnonymousName, anonymousName } = require('../anonymous_name');

const gzip = promisify(zlib.gzip);

const DEFAULT_CPU_PERIOD_NANOS = 1000000;
const DEFAULT_HEAP_INTERVAL_BYTES = 131072;

// Dedups functions and locations by frame identity.
class FrameTable {
  constructor(strings) {
    this.strings = strings;
    this.functions = [];
    this.locations = [];
    this.frames = [];  // scriptName, functionName, line, column of each location, flat
    this.byKey = new Map();
  }

  // Returns the location id of the frame, creating its function and location
  // the first time the frame is seen.
  locationId(scriptName, functionName, line, column) {
    const key = `${line}:${column}:${scriptName.length}:${scriptName}:${functionName}`;
    let id = this.byKey.get(key);
    if (id !== undefined) return id;
    id = this.locations.length + 1;
    const name = this.strings.dedup(isAnonymousName(functionName)
      ? anonymousName(scriptName, line, column) : functionName);
    this.functions.push(new PprofFunction({
      id,
      name,
      systemName: name,
      filename: this.strings.dedup(scriptName),
      startLine: line,
    }));
    this.locations.push(new Location({
      id,
      line: [new Line({ functionId: id, line, column })],
    }));
    this.frames.push(scriptName, functionName, line, column);
    this.byKey.set(key, id);
    return id;
  }

  // Maps each distinct frame once: a mapped frame gets the original name,
  // file and start line on its function (the compiled name stays its
  // system name) and the original line and column on its location.
  mapSources(mapper) {
    const mapped = mapFrames(mapper, this.frames);
    for (let i = 0; i < mapped.length; i++) {
      const m = mapped[i];
      if (m === null) continue;
      const fn = this.functions[i];
      fn.name = this.strings.dedup(m.name);
      fn.filename = this.strings.dedup(m.file);
      fn.startLine = m.line;
      const [line] = this.locations[i].line;
      line.line = m.line;
      line.column = m.column;
    }
  }
}

function sourceMapperOption(options, what) {
  const mapper = mapperOf(options.sourceMaps);
  if (mapper === undefined) {
    throw new TypeError(`${what}: sourceMaps must be a boolean or an object with a mapFrame function`);
  }
  return mapper;
}

function toBigInt(value, what) {
  if (typeof value === 'bigint') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return BigInt(Math.trunc(value));
  if (typeof value === 'string' && /^-?\d+$/.test(value)) return BigInt(value);
  throw new TypeError(`${what} must be an integer or a decimal string`);
}

function hexOf(bytes) {
  if (bytes == null) return undefined;
  if (typeof bytes === 'string') return bytes.toLowerCase();
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('hex');
}

function positiveOption(value, fallback, what) {
  if (value === undefined) return fallback;
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) {
    throw new TypeError(`${what} must be a positive number`);
  }
  return Math.round(value);
}

/**
 * Builds a pprof Profile from the result of profiling.stop() or
 * profiling.collect().
 */
function cpuProfileToPprof(result, options = {}) {
  if (result == null || !Array.isArray(result.stacktraces)) {
    throw new TypeError('cpuProfileToPprof: expected a CPU profile result with stacktraces');
  }
  checkKeys(options, ['periodNanos', 'sourceMaps'], 'cpuProfileToPprof');
  const periodNanos = positiveOption(options.periodNanos, DEFAULT_CPU_PERIOD_NANOS, 'periodNanos');
  const mapper = sourceMapperOption(options, 'cpuProfileToPprof');
  const period = BigInt(periodNanos);
  const strings = new StringTable();
  const frames = new FrameTable(strings);

  const samplesType = new ValueType({ type: strings.dedup('samples'), unit: strings.dedup('count') });
  const wallType = new ValueType({ type: strings.dedup('wall'), unit: strings.dedup('nanoseconds') });
  const withCpu = typeof result.samplesWithoutCpuTime === 'number';
  const cpuType = withCpu
    ? new ValueType({ type: strings.dedup('cpu'), unit: strings.dedup('nanoseconds') })
    : null;
  const timestampKey = strings.dedup('timestamp_ns');
  const traceIdKey = strings.dedup('trace_id');
  const spanIdKey = strings.dedup('span_id');

  const startNanos = toBigInt(result.startTimeNanos, 'startTimeNanos');
  let endNanos = startNanos;
  const samples = [];
  for (const s of result.stacktraces) {
    const locationId = s.stacktrace.map((f) => frames.locationId(
      String(f[0]), String(f[1]), Number(f[2]) || 0, Number(f[3]) || 0));
    const timestamp = toBigInt(s.timestamp, 'timestamp');
    if (timestamp + period > endNanos) endNanos = timestamp + period;
    const label = [new Label({ key: timestampKey, num: timestamp })];
    const traceId = hexOf(s.traceId);
    const spanId = hexOf(s.spanId);
    if (traceId !== undefined && spanId !== undefined) {
      label.push(new Label({ key: traceIdKey, str: strings.dedup(traceId) }));
      label.push(new Label({ key: spanIdKey, str: strings.dedup(spanId) }));
    }
    const value = withCpu ? [1, periodNanos, Number(s.cpuTimeNanos) || 0] : [1, periodNanos];
    samples.push(new Sample({ locationId, value, label }));
  }

  if (mapper !== null) frames.mapSources(mapper);

  return new Profile({
    sampleType: withCpu ? [samplesType, wallType, cpuType] : [samplesType, wallType],
    sample: samples,
    location: frames.locations,
    function: frames.functions,
    stringTable: strings,
    timeNanos: startNanos,
    durationNanos: endNanos - startNanos,
    periodType: wallType,
    period: periodNanos,
    defaultSampleType: (withCpu ? cpuType : wallType).type,
  });
}

/**
 * Builds a pprof Profile of the new samples of a profiling.collectHeapProfile()
 * result.
 */
function heapProfileToPprof(result, options = {}) {
  if (result == null || !Array.isArray(result.samples) || result.treeMap == null) {
    throw new TypeError('heapProfileToPprof: expected a heap profile with samples and treeMap');
  }
  checkKeys(options, ['sampleIntervalBytes', 'sourceMaps'], 'heapProfileToPprof');
  const intervalBytes = positiveOption(options.sampleIntervalBytes, DEFAULT_HEAP_INTERVAL_BYTES,
    'sampleIntervalBytes');
  const mapper = sourceMapperOption(options, 'heapProfileToPprof');
  const strings = new StringTable();
  const frames = new FrameTable(strings);
  const spaceType = new ValueType({ type: strings.dedup('space'), unit: strings.dedup('bytes') });
  const { treeMap } = result;

  // Stacks of the nodes met so far, leaf first; parents are shared by many
  // samples, so each node's stack is built once.
  const stacks = new Map();
  const stackOf = (nodeId) => {
    const path = [];
    const seen = new Set();
    let id = nodeId;
    let tail = [];
    while (Object.prototype.hasOwnProperty.call(treeMap, id) && !seen.has(id)) {
      if (stacks.has(id)) { tail = stacks.get(id); break; }
      seen.add(id);
      path.push(id);
      id = treeMap[id].parentId;
    }
    // Fill in the cache from the topmost new node down to the leaf.
    let stack = tail;
    for (let i = path.length - 1; i >= 0; i--) {
      const node = treeMap[path[i]];
      const loc = frames.locationId(node.scriptName || 'unknown', node.name || 'anonymous',
        Number(node.lineNumber) || 0, 0);
      stack = [loc].concat(stack);
      stacks.set(path[i], stack);
    }
    return stack;
  };

  const samples = result.samples.map((s) => new Sample({
    locationId: stackOf(s.nodeId),
    value: [s.size],
  }));
  // The script result has no columns: frames are mapped by line alone.
  if (mapper !== null) frames.mapSources(mapper);

  return new Profile({
    sampleType: [spaceType],
    sample: samples,
    location: frames.locations,
    function: frames.functions,
    stringTable: strings,
    timeNanos: toBigInt(result.timestamp, 'timestamp') * 1000000n,
    periodType: spaceType,
    period: intervalBytes,
    defaultSampleType: spaceType.type,
  });
}

/** Encodes a Profile as gzip-compressed protobuf. */
async function encode(profile) {
  return gzip(profile.encode());
}

/** Synchronous form of encode(). */
function encodeSync(profile) {
  return zlib.gzipSync(profile.encode());
}

/** Gunzips (when needed) and decodes a pprof profile. */
function decode(buffer) {
  const bytes = buffer[0] === 0x1f && buffer[1] === 0x8b ? zlib.gunzipSync(buffer) : buffer;
  return Profile.decode(bytes);
}

module.exports = {
  cpuProfileToPprof,
  heapProfileToPprof,
  encode,
  encodeSync,
  decode,
  Profile,
};
