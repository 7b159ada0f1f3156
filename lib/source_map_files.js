'use strict';

// Where a script's source map comes from, and reading it. With source maps
// enabled in the process (--enable-source-maps, process.setSourceMapsEnabled)
// Node has read the map when it loaded the script, and its cache is asked
// first; otherwise (or when the script was loaded before maps were enabled)
// the script's own `sourceMappingURL` comment names a map file beside it or
// carries the map inline as a data: URL.
//
// The search is written once, as a generator that yields the file system
// calls it needs; runSync makes them with blocking calls, runAsync on
// libuv's pool, so the async forms of the collect functions never read a
// file on the main thread.

const fs = require('fs');
const path = require('path');
const { fileURLToPath, pathToFileURL } = require('url');
const { findSourceMap } = require('module');

// Maps this large or larger are not read: decoding one would take seconds
// and hundreds of megabytes, in the process being profiled.
const MAX_MAP_BYTES = 32 * 1024 * 1024;
// The comment sits at the end of the script; a longer last line (an inline
// map) makes the whole script be read, up to what such a map can take.
const TAIL_BYTES = 64 * 1024;
const MAX_SCRIPT_BYTES = MAX_MAP_BYTES * 2;

// The last `//# sourceMappingURL=` (or `/*# ... */`, or the older `//@`).
const COMMENT = /\/[*/][#@][ \t]+sourceMappingURL=([^\s'"]+?)[ \t]*(?:\*\/[ \t]*)?$/gm;

class MapError extends Error {}

// The script's path when it is a file (an absolute path or a file: URL),
// else null: node: internals, eval'd code, wasm and the like have no map.
function scriptPath(file) {
  if (typeof file !== 'string' || file === '') return null;
  if (file.startsWith('file:')) {
    try {
      return fileURLToPath(file);
    } catch {
      return null;
    }
  }
  return path.isAbsolute(file) ? file : null;
}

function lastComment(text) {
  let url = null;
  COMMENT.lastIndex = 0;
  for (let m = COMMENT.exec(text); m !== null; m = COMMENT.exec(text)) url = m[1];
  return url;
}

// The map of a data: URL: base64 or percent-encoded JSON.
function fromDataUrl(url) {
  const comma = url.indexOf(',');
  const header = comma < 0 ? '' : url.slice(5, comma).toLowerCase();
  if (comma < 0 || !header.startsWith('application/json')) {
    throw new MapError('its inline data: URL is not application/json');
  }
  const body = url.slice(comma + 1);
  if (body.length >= MAX_MAP_BYTES) throw new MapError(`its inline map is over the ${MAX_MAP_BYTES}-byte limit`);
  let text;
  if (header.split(';').includes('base64')) {
    if (!/^[A-Za-z0-9+/_-]*={0,2}$/.test(body)) throw new MapError('its inline data: URL is not valid base64');
    text = Buffer.from(body, 'base64').toString('utf8');
  } else {
    try {
      text = decodeURIComponent(body);
    } catch {
      throw new MapError('its inline data: URL is not valid percent-encoding');
    }
  }
  return parseMap(text, 'its inline map');
}

function parseMap(text, what) {
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new MapError(`${what} is not JSON`);
  }
  if (json === null || typeof json !== 'object') throw new MapError(`${what} is not a source map object`);
  return json;
}

// What Node's cache holds for the script, without the sources' text (which
// mapping never reads). Node has already resolved `sources` against the
// map's location, so no source root is applied again.
function fromNodeCache(file) {
  if (!process.sourceMapsEnabled) return null;
  let found;
  try {
    found = findSourceMap(file.startsWith('file:') ? file : pathToFileURL(file).href);
  } catch {
    return null;
  }
  const payload = found && found.payload;
  if (payload == null || typeof payload !== 'object') return null;
  const { version, sources, names, mappings, sections, file: generated } = payload;
  const json = { version, sources, names, mappings, sections, file: generated, sourceRoot: '' };
  return { json, url: file.startsWith('file:') ? file : pathToFileURL(file).href };
}

// Finds and reads the map of a frame's script: { json, url } where url is
// the map's own location (for resolving its sources), null for a script
// without a map, or a MapError saying what is wrong with the map it names.
function* findMap(file) {
  const script = scriptPath(file);
  if (script === null) return null;
  const cached = fromNodeCache(file);
  if (cached !== null) return cached;

  let tail;
  try {
    tail = yield* readTail(script, TAIL_BYTES);
  } catch {
    return null;  // a script that cannot be read names no map either
  }
  let url = lastComment(tail.text);
  if (url === null && tail.size > TAIL_BYTES && !tail.text.trimEnd().includes('\n')) {
    // The last line is longer than the tail: an inline map, perhaps.
    if (tail.size >= MAX_SCRIPT_BYTES) throw tooLarge(script, tail.size, MAX_SCRIPT_BYTES);
    url = lastComment((yield* readWhole(script, MAX_SCRIPT_BYTES)).toString('utf8'));
  }
  if (url === null) return null;
  if (url.startsWith('data:')) return { json: fromDataUrl(url), url: script };

  let mapPath = null;
  try {
    if (url.startsWith('file:')) mapPath = fileURLToPath(url);
    else if (!/^[a-z][a-z0-9+.-]*:/i.test(url)) mapPath = path.resolve(path.dirname(script), decodeURI(url));
  } catch {
    mapPath = null;
  }
  if (mapPath === null) throw new MapError(`its sourceMappingURL ${url} is neither a file nor a data: URL`);
  let bytes;
  try {
    bytes = yield* readWhole(mapPath, MAX_MAP_BYTES);
  } catch (err) {
    if (err instanceof MapError) throw err;
    throw new MapError(`its map file ${mapPath} cannot be read (${err.code || err.message})`);
  }
  return { json: parseMap(bytes.toString('utf8'), `its map file ${mapPath}`), url: mapPath };
}

function tooLarge(file, size, limit) {
  return new MapError(`${file} has ${size} bytes, over the ${limit}-byte limit`);
}

// The kernel's trees of pseudo files, and the filesystems such files live
// on (statfs magic numbers: proc, sysfs, debugfs, tracefs, securityfs,
// cgroup, cgroup2, configfs, pstore, efivarfs, bpf, devpts, binfmt_misc,
// selinuxfs, smackfs, fusectl, mqueue, nsfs). Their files may say they are
// regular files of size 0 (or 4096) whatever they hold, and reading one may
// block until the kernel has something to say (/proc/kmsg) or go on for
// gigabytes (/proc/self/pagemap).
const SYSTEM_TREES = ['/proc', '/sys', '/dev'];
const PSEUDO_FILESYSTEMS = new Set([
  0x9fa0, 0x62656572, 0x64626720, 0x74726163, 0x73636673, 0x27e0eb, 0x63677270, 0x62656570,
  0x6165676c, 0xde5e81e4, 0xcafe4a11, 0x1cd1, 0x42494e4d, 0xf97cff8c, 0x43415d53, 0x65735543,
  0x19800202, 0x6e736673,
]);

// Opening never waits: a FIFO opened for reading would wait for a writer,
// a terminal could become the process's own.
const OPEN_FLAGS = fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK || 0) | (fs.constants.O_NOCTTY || 0);

// The reads below yield each call they make as { call, args }.

// Opens an ordinary file: { fd, size }: a regular file whose real path is
// outside the kernel's trees and not on a pseudo filesystem. The opened
// descriptor's own type decides, so a path swapped for a FIFO or a device
// after the checks is refused too, and the reads never wait.
function* openOrdinary(file) {
  const real = yield { call: 'realpath', args: [file] };
  const tree = SYSTEM_TREES.find((dir) => real === dir || real.startsWith(`${dir}/`));
  if (tree !== undefined) throw new MapError(`${file} is under ${tree}, whose files are not read`);
  if (process.platform === 'linux') {
    const { type } = yield { call: 'statfs', args: [real] };
    if (PSEUDO_FILESYSTEMS.has(type)) throw new MapError(`${file} is on a kernel pseudo filesystem, whose files are not read`);
  }
  const fd = yield { call: 'open', args: [real, OPEN_FLAGS] };
  try {
    const stats = yield { call: 'fstat', args: [fd] };
    if (!stats.isFile()) throw new MapError(`${file} is not a regular file`);
    return { fd, size: stats.size };
  } catch (err) {
    yield { call: 'close', args: [fd] };
    throw err;
  }
}

// The last `bytes` of a file and its size.
function* readTail(file, bytes) {
  const { fd, size } = yield* openOrdinary(file);
  try {
    const length = Math.min(size, bytes);
    const buffer = Buffer.alloc(length);
    const read = length === 0 ? 0 : yield { call: 'read', args: [fd, buffer, 0, length, size - length] };
    return { size, text: buffer.toString('utf8', 0, read) };
  } finally {
    yield { call: 'close', args: [fd] };
  }
}

// A whole file of fewer than `limit` bytes. At most the size it reported is
// read, and one byte more, which shows that it holds more than it said.
function* readWhole(file, limit) {
  const { fd, size } = yield* openOrdinary(file);
  try {
    if (size >= limit) throw tooLarge(file, size, limit);
    const buffer = Buffer.alloc(size + 1);
    let got = 0;
    // Of a file that says it is empty nothing is read.
    while (size > 0) {
      const read = yield { call: 'read', args: [fd, buffer, got, size + 1 - got, got] };
      if (read === 0) break;
      got += read;
      if (got > size) throw new MapError(`${file} holds more than the ${size} bytes it reported`);
    }
    return buffer.subarray(0, got);
  } finally {
    yield { call: 'close', args: [fd] };
  }
}

// The calls are looked up on fs when made.
function callSync({ call, args }) {
  return fs[`${call}Sync`](...args);
}

function callAsync({ call, args }) {
  return new Promise((resolve, reject) => {
    fs[call](...args, (err, value) => (err ? reject(err) : resolve(value)));
  });
}

function runSync(steps) {
  let next = steps.next();
  while (!next.done) {
    let value;
    try {
      value = callSync(next.value);
    } catch (err) {
      next = steps.throw(err);
      continue;
    }
    next = steps.next(value);
  }
  return next.value;
}

async function runAsync(steps) {
  let next = steps.next();
  while (!next.done) {
    let value;
    try {
      value = await callAsync(next.value);
    } catch (err) {
      next = steps.throw(err);
      continue;
    }
    next = steps.next(value);
  }
  return next.value;
}

module.exports = {
  findMapSync: (file) => runSync(findMap(file)),
  findMapAsync: (file) => runAsync(findMap(file)),
  scriptPath,
  MapError,
  MAX_MAP_BYTES,
};
