'use strict';

// The `sourceMaps` option of the pprof functions: which mapper it names,
// and running a mapper over a profile's distinct frames, once each. What a
// mapper returns is checked here, so that a mapper that throws or returns
// garbage leaves those frames as they are (reported once per mapper) and
// never makes a collect throw.

const { kMapFrames } = require('./map_frames_key');
const { isAnonymousName, anonymousName, ANONYMOUS_NAME } = require('./anonymous_name');

let sharedMapper = null;

// The mapper of `sourceMaps: true`: one for the process, so that its cache
// serves every profile. Loaded on first use, so that loading the package
// does not load the source-map decoder.
function defaultMapper() {
  if (sharedMapper === null) {
    const { SourceMapper } = require('./source_mapper');
    sharedMapper = new SourceMapper();
  }
  return sharedMapper;
}

// The mapper the option names: null for none, undefined for an option
// that is neither a boolean nor a mapper.
function mapperOf(option) {
  if (option === undefined || option === false) return null;
  if (option === true) return defaultMapper();
  if (option !== null && typeof option === 'object' && typeof option.mapFrame === 'function') return option;
  return undefined;
}

const warnedMappers = new WeakSet();

function warnMapper(mapper, reason) {
  if (warnedMappers.has(mapper)) return;
  warnedMappers.add(mapper);
  process.emitWarning(`spanprof: sourceMaps mapper ${reason}; those frames are left as they are`,
    { type: 'SpanprofWarning', code: 'SPANPROF_SOURCE_MAP' });
}

function describe(err) {
  try {
    return err instanceof Error ? err.message : String(err);
  } catch {
    return 'an unprintable value';
  }
}

// Lines and columns of any source there is (the add-on refuses a whole
// rewrite for one value it cannot take).
const MAX_POSITION = 0x7fffffff;
const isPositiveInteger = (v) => Number.isInteger(v) && v > 0 && v <= MAX_POSITION;

// A mapper's answer as a frame, null for "leave it", or undefined for
// an answer that is neither.
function checkedFrame(answer, frame) {
  if (answer === null || answer === undefined) return null;
  if (typeof answer !== 'object') return undefined;
  const { file, name = frame.name, line, column = 0 } = answer;
  if (typeof file !== 'string' || file === '' || typeof name !== 'string' || !isPositiveInteger(line) ||
      !(column === 0 || isPositiveInteger(column))) {
    return undefined;
  }
  return { file, name, line, column };
}

// Values per frame in the flat lists of frames: file, name, line, column.
const FRAME_WIDTH = 4;

// One result per frame of `frames` (flat, FRAME_WIDTH values a frame): the
// mapped frame, or null. `load` lets the built-in mapper read maps not yet
// cached; the async forms read them beforehand, in prepare().
function mapFrames(mapper, frames, load = true) {
  // Mappers see an unnamed function as the engine names it; one that stays
  // unnamed is named after the place it maps to.
  const engineFrames = frames.slice();
  for (let at = 1; at < engineFrames.length; at += FRAME_WIDTH) {
    if (ANONYMOUS_NAME.test(engineFrames[at])) engineFrames[at] = 'anonymous';
  }
  const results = mapEngineFrames(mapper, engineFrames, load);
  for (const m of results) {
    if (m !== null && isAnonymousName(m.name)) m.name = anonymousName(m.file, m.line, m.column);
  }
  return results;
}

function mapEngineFrames(mapper, frames, load) {
  const count = frames.length / FRAME_WIDTH;
  const results = new Array(count).fill(null);
  // Reading a property of an agent's mapper can throw (a getter, a proxy):
  // the run is already taken, so that too leaves the frames as they are.
  let mapAll;
  try {
    mapAll = mapper[kMapFrames];
  } catch (err) {
    warnMapper(mapper, `threw ${describe(err)}`);
    return results;
  }
  if (typeof mapAll === 'function') return mapAll.call(mapper, frames, FRAME_WIDTH, load);
  for (let i = 0; i < count; i++) {
    const at = i * FRAME_WIDTH;
    const frame = { file: frames[at], name: frames[at + 1], line: frames[at + 2], column: frames[at + 3] };
    let mapped;
    try {
      mapped = checkedFrame(mapper.mapFrame(frame), frame);
    } catch (err) {
      warnMapper(mapper, `threw ${describe(err)}`);
      continue;
    }
    if (mapped === undefined) {
      warnMapper(mapper, 'returned something that is not a frame ({ file, line, name?, column? }) or null');
      continue;
    }
    results[i] = mapped;
  }
  return results;
}

// Lets the mapper read what it needs for these frames before mapping them;
// a mapper without prepare() is ready as it is.
async function prepareFrames(mapper, frames) {
  const files = new Set();
  for (let at = 0; at < frames.length; at += FRAME_WIDTH) files.add(frames[at]);
  try {
    if (typeof mapper.prepare !== 'function') return;
    await mapper.prepare([...files]);
  } catch (err) {
    warnMapper(mapper, `prepare() threw ${describe(err)}`);
  }
}

// The mapped frames in the form the native writers take them: one Float64Array
// of [index, file, function, line, column] per replaced frame, file and
// function being indices into `strings`, each distinct string once. With
// `resetColumns` a frame left unmapped whose column is not 0 gets column 0
// back (a heap profile is written with columns only for mapping).
function frameReplacements(frames, mapped, resetColumns) {
  const numbers = [];
  const strings = [];
  const indexOf = new Map();
  const stringIndex = (text) => {
    let index = indexOf.get(text);
    if (index === undefined) {
      index = strings.push(text) - 1;
      indexOf.set(text, index);
    }
    return index;
  };
  for (let i = 0; i < mapped.length; i++) {
    const m = mapped[i];
    const at = i * FRAME_WIDTH;
    if (m !== null) {
      numbers.push(i, stringIndex(m.file), stringIndex(m.name), m.line, m.column);
    } else if (resetColumns && frames[at + 3] !== 0) {
      numbers.push(i, stringIndex(frames[at]), stringIndex(frames[at + 1]), frames[at + 2], 0);
    }
  }
  return { numbers: new Float64Array(numbers), strings };
}

module.exports = { mapperOf, mapFrames, prepareFrames, frameReplacements, FRAME_WIDTH };
