'use strict';

// The mapper behind `sourceMaps: true`: a profile frame of a compiled
// script, mapped through the script's source map to the original file, line,
// column and function name. Maps are found by ./source_map_files, decoded by
// @jridgewell/trace-mapping, and kept in a cache bounded by their size; a
// script whose map is missing or broken keeps its frames as they are and is
// reported once, as a process warning.
//
// A frame's line and column are those of the function's start as the
// engine gives them: 1-based, the column that of its parameter list (or of
// an arrow function's first parameter). Column 0 means the engine gave none.

const { fileURLToPath } = require('url');
const {
  AnyMap, decodedMappings, traceSegment,
} = require('@jridgewell/trace-mapping');
const { findMapSync, findMapAsync, MapError } = require('./source_map_files');

// The decoded maps kept, by the memory their decoded mappings take: each
// segment an array of one, four or five numbers, each line an array of its
// segments. Measured on Node 20 and 26 (64-bit), a segment takes 66 to 98
// bytes, a line 40 bytes empty and about 180 with segments (an array grown
// as they came), so these bound them.
const DEFAULT_CACHE_BYTES = 64 * 1024 * 1024;
const SEGMENT_BYTES = 100;
const LINE_BYTES = 192;
const EMPTY_LINE_BYTES = 48;
// An index map's sections are maps of their own, which may have sections.
const MAX_SECTION_DEPTH = 16;
// What a script without a map costs the cache: its name and the entry.
const NO_MAP_WEIGHT = 256;
// What one remembered frame of a script costs the cache: its key and its
// mapped frame.
const FRAME_WEIGHT = 160;
// Scripts read at once by the async form.
const READ_CONCURRENCY = 16;

// How ./frame_mapping, which loads this file on first use, tells this
// mapper from an agent's and hands it a whole list of frames.
const { kMapFrames } = require('./map_frames_key');
const VLQ_TEXT = /^[A-Za-z0-9+/,;]*$/;

// What a map's mappings take once decoded, from their text: each ','
// begins a segment, each ';' a line, and a line with any text holds one
// more segment than its commas.
function mappingsWeight(mappings) {
  let commas = 0;
  let lines = 0;
  let emptyLines = 0;
  let lineStart = 0;
  for (let i = 0; i <= mappings.length; i++) {
    const c = i === mappings.length ? 59 : mappings.charCodeAt(i);
    if (c === 44) {
      commas++;
    } else if (c === 59) {
      if (i === lineStart) emptyLines++;
      else lines++;
      lineStart = i + 1;
    }
  }
  return SEGMENT_BYTES * (commas + lines) + LINE_BYTES * lines + EMPTY_LINE_BYTES * emptyLines;
}

// Checks the mappings of a map and of its sections' maps, and sums what
// they take decoded.
function weigh(json, depth) {
  const { version, sources, mappings, sections } = json;
  if (version !== 3) throw new MapError('its map is not a version 3 source map');
  if (sections === undefined) {
    if (typeof mappings !== 'string') throw new MapError('its map has no mappings');
    // The decoder reads any other character as a digit of 0.
    if (!VLQ_TEXT.test(mappings)) throw new MapError('its mappings are not base64 VLQ');
    if (!Array.isArray(sources)) throw new MapError('its map has no sources');
    return mappingsWeight(mappings);
  }
  if (!Array.isArray(sections)) throw new MapError('its map has sections that are not a list');
  if (depth === MAX_SECTION_DEPTH) throw new MapError(`its map has sections nested over ${MAX_SECTION_DEPTH} deep`);
  let weight = 0;
  for (const section of sections) {
    const map = section !== null && typeof section === 'object' ? section.map : undefined;
    if (map === null || typeof map !== 'object') throw new MapError('its map has a section without a map');
    weight += weigh(map, depth + 1);
  }
  return weight;
}

// The part of a map trace-mapping needs, so that no other key of the JSON
// reaches it. A map whose decoded mappings would take more than the cache
// holds is refused before it is decoded.
function decode(found, maxBytes) {
  const { json, url } = found;
  const { version, file, names, sourceRoot, sources, mappings, sections } = json;
  const weight = weigh(json, 0) + NO_MAP_WEIGHT;
  if (weight > maxBytes) {
    throw new MapError(`its mappings would take about ${Math.ceil(weight / 2 ** 20)} MiB decoded, over the ${maxBytes}-byte cache`);
  }
  let map;
  try {
    const input = sections === undefined
      ? { version, file, names, sourceRoot, sources, mappings }
      : { version, file, sections };
    map = new AnyMap(input, url);
    decodedMappings(map);  // decoded now, so that a broken one fails here
  } catch (err) {
    throw new MapError(`its map cannot be decoded (${err.message})`);
  }
  return { map, weight, frames: new Map() };
}

// An original source as a file name: paths for file: URLs.
function sourceName(resolved) {
  if (resolved.startsWith('file:')) {
    try {
      return fileURLToPath(resolved);
    } catch {
      return resolved;
    }
  }
  return resolved;
}

// The identifier at the end of an engine name ("Foo.bar" -> "bar",
// "get size" -> "size"), which is what the script's text names.
function trailingIdentifier(name) {
  const m = /[\p{ID_Continue}$\u200c\u200d]+$/u.exec(name);
  return m === null ? '' : m[0];
}

// A segment of a frame without a column: the line's first mapped one, when
// all the line's mapped segments come from one source and a few lines of it
// (one statement per line, as compilers that keep lines write, a statement
// sometimes joined from a few lines); else nothing, since on a line of many
// functions (a bundle) any choice could be another function's.
const LINE_SPAN = 3;

function lineSegment(segments) {
  let first = null;
  for (const s of segments) {
    if (s.length < 4) continue;
    if (first === null) first = s;
    else if (s[1] !== first[1] || s[2] < first[2] || s[2] > first[2] + LINE_SPAN) return null;
  }
  return first;
}

class SourceMapper {
  constructor({ maxCacheBytes = DEFAULT_CACHE_BYTES } = {}) {
    this.maxCacheBytes = maxCacheBytes;
    // script name -> { map (null: none to use), weight, frames (mapped so
    // far, by position) }, least recently used first
    this.cache = new Map();
    this.cacheBytes = 0;
    this.warned = new Set();
  }

  /** A frame's original position, or null where it has none. */
  mapFrame(frame) {
    const { file, name, line, column } = frame;
    return this[kMapFrames]([file, name, line, column], 4, true)[0];
  }

  /** Reads the maps of these scripts that are not cached yet, off the main thread. */
  async prepare(files) {
    const pending = [...new Set(files)].filter((f) => !this.cache.has(f));
    let next = 0;
    const worker = async () => {
      while (next < pending.length) {
        const file = pending[next++];
        let outcome;
        try {
          outcome = await findMapAsync(file);
        } catch (err) {
          outcome = err;
        }
        this.store(file, outcome);
      }
    };
    await Promise.all(Array.from({ length: Math.min(READ_CONCURRENCY, pending.length) }, worker));
  }

  // Maps the frames of a flat list (`width` values each, file first), one
  // result per frame. `load`: read maps not yet cached (the sync forms);
  // the async forms have read them in prepare() and pass false.
  //
  // Each frame's answer is remembered with its script's map: the frames
  // of one service are much the same from profile to profile, so a period's
  // mapping mostly finds them there.
  [kMapFrames](frames, width, load) {
    const results = new Array(frames.length / width).fill(null);
    const entries = new Map();  // this pass's entries, each looked up once
    for (let i = 0, at = 0; at < frames.length; i++, at += width) {
      const file = frames[at];
      let entry = entries.get(file);
      if (entry === undefined) {
        entry = this.entryOf(file, load) || null;
        entries.set(file, entry);
      }
      if (entry === null || entry.map === null) continue;
      const name = frames[at + 1];
      const line = frames[at + 2];
      const column = frames[at + 3];
      // A function's start is one place: its line and column are its key
      // (a number where they fit one exactly).
      const key = line < 2 ** 28 && column < 2 ** 24 ? line * 2 ** 24 + column : `${line}:${column}`;
      let found = entry.frames.get(key);
      if (found === undefined) {
        found = this.mapNew(entry, { file, name, line, column });
        entry.frames.set(key, found);
        entry.weight += FRAME_WEIGHT;
        this.cacheBytes += FRAME_WEIGHT;
      }
      // The engine's name where the map gives none: one function may come
      // as "anonymous" from one writer and "" from another.
      if (found !== null) {
        results[i] = {
          file: found.file, name: found.name === null ? name : found.name, line: found.line, column: found.column,
        };
      }
    }
    this.evict(null);
    return results;
  }

  mapNew(entry, frame) {
    try {
      return this.lookUp(entry, frame);
    } catch (err) {
      this.warn(frame.file, `its map cannot be read at ${frame.line}:${frame.column} (${err.message})`);
      return null;
    }
  }

  entryOf(file, load) {
    let entry = this.cache.get(file);
    if (entry !== undefined) {
      this.cache.delete(file);  // now the most recently used
      this.cache.set(file, entry);
      return entry;
    }
    if (!load) return undefined;
    let outcome;
    try {
      outcome = findMapSync(file);
    } catch (err) {
      outcome = err;
    }
    return this.store(file, outcome);
  }

  // Caches what the search found: a decoded map, or null for a script
  // without one (or with one that cannot be used, reported here once).
  store(file, outcome) {
    let entry = { map: null, weight: NO_MAP_WEIGHT };
    if (outcome instanceof Error) {
      this.warn(file, outcome instanceof MapError ? outcome.message : `its map cannot be read (${outcome.message})`);
    } else if (outcome !== null) {
      try {
        entry = decode(outcome, this.maxCacheBytes);
      } catch (err) {
        this.warn(file, err.message);
      }
    }
    const old = this.cache.get(file);
    if (old !== undefined) this.cacheBytes -= old.weight;
    this.cache.delete(file);
    this.cache.set(file, entry);
    this.cacheBytes += entry.weight;
    this.evict(file);
    return entry;
  }

  // Drops the least recently used entries until the cache is within its
  // bound, short of the one in use (if any). Entries of a pass that are
  // dropped stay usable to it: it holds them.
  evict(inUse) {
    for (const [key, value] of this.cache) {
      if (this.cacheBytes <= this.maxCacheBytes || key === inUse) break;
      this.cache.delete(key);
      this.cacheBytes -= value.weight;
    }
  }

  lookUp(entry, frame) {
    const { map } = entry;
    const lineIndex = frame.line - 1;
    const lines = decodedMappings(map);
    if (!Number.isInteger(lineIndex) || lineIndex < 0 || lineIndex >= lines.length) return null;
    const hasColumn = Number.isInteger(frame.column) && frame.column > 0;
    const segment = hasColumn ? traceSegment(map, lineIndex, frame.column - 1) : lineSegment(lines[lineIndex]);
    if (segment == null || segment.length < 4) return null;  // generated code without an original
    const [, sourceIndex, line, column] = segment;
    const source = map.sources[sourceIndex];
    if (typeof source !== 'string' || source === '' || !(line >= 0) || !(column >= 0)) {
      this.warn(frame.file, `its map has a segment out of range at ${frame.line}:${frame.column}`);
      return null;
    }
    // Without a column the segment is the line's, not the function's:
    // its line is right, its column would be a guess.
    return {
      file: sourceName(map.resolvedSources[sourceIndex]),
      name: hasColumn ? this.originalName(map, lineIndex, frame) : null,
      line: line + 1,
      column: hasColumn ? column + 1 : 0,
    };
  }

  // Minifiers record the original name of an identifier they renamed in
  // the map's `names`, on the segment of the identifier. The name of a
  // function declaration, method or named function expression ends right
  // before its parameter list, and the variable an anonymous function is
  // assigned to (whose name the engine gives it) a little before that: the
  // segment found at or before the function's column less the length of
  // the engine's name is that identifier's. Where it names nothing, the
  // code kept its names (tsc, Babel) and the engine's name is the original
  // one. Anonymous functions stay anonymous: the segment before them is
  // some other identifier's. Null where the map gives no name.
  originalName(map, lineIndex, frame) {
    const { name } = frame;
    if (name === '' || name === 'anonymous') return null;
    const identifier = trailingIdentifier(name);
    const at = frame.column - 1 - identifier.length;
    if (identifier === '' || at < 0) return null;
    const segment = traceSegment(map, lineIndex, at);
    if (segment == null || segment.length !== 5) return null;
    const original = map.names[segment[4]];
    if (typeof original !== 'string') throw new Error(`segment names entry ${segment[4]} of ${map.names.length} names`);
    if (original === '') return null;
    return identifier === name ? original : name.slice(0, name.length - identifier.length) + original;
  }

  warn(file, reason) {
    if (this.warned.has(file)) return;
    this.warned.add(file);
    process.emitWarning(`spanprof: source map of ${file}: ${reason}; its frames are left as they are`,
      { type: 'SpanprofWarning', code: 'SPANPROF_SOURCE_MAP' });
  }
}

module.exports = { SourceMapper };
