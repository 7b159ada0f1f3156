'use strict';

const path = require('path');

// The add-on compiled in build/ (a development tree, or an install that had
// to compile) comes first; without one, or when it was made for another
// Node.js, the prebuilt binary of this Node.js's ABI from prebuilds/.
function loadBinding() {
  try {
    return require('./build/Release/spanprof.node');
  } catch (err) {
    if (err.code !== 'MODULE_NOT_FOUND' && err.code !== 'ERR_DLOPEN_FAILED') throw err;
    const prebuild = path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`,
      `node.abi${process.versions.modules}${libcTag()}.node`);
    try {
      return require(prebuild);
    } catch (prebuildErr) {
      if (prebuildErr.code !== 'MODULE_NOT_FOUND') throw noBinaryError(prebuildErr);
    }
    // Any other prebuild that fits (node-gyp-build's naming rules).
    try {
      return require('node-gyp-build')(__dirname);
    } catch (searchErr) {
      throw noBinaryError(err.code === 'ERR_DLOPEN_FAILED' ? err : searchErr);
    }
  }
}

// Linux prebuilds name the C library they link against; a musl system
// (told as node-gyp-build tells it) never loads a glibc one.
function libcTag() {
  if (process.platform !== 'linux') return '';
  return `.${process.env.LIBC || (require('fs').existsSync('/etc/alpine-release') ? 'musl' : 'glibc')}`;
}

// Without a prebuilt binary that loads here, the add-on must be compiled by
// the package's install script, which a recent npm runs only once the
// dependent project approves it: the error says which binary is missing and
// how to get one.
function noBinaryError(cause) {
  const target = `${process.platform}-${process.arch}, Node.js ${process.version} (ABI ${process.versions.modules})`;
  // The loader's reason is kept whole (for a binary of another ABI, the
  // versions are on its later lines), folded onto one line.
  const reason = cause.message.trim().split(/\s*\n\s*/).join(' ').replace(/\.?$/, '.');
  return new Error(`spanprof: no usable native binary for ${target}: ${reason} ` +
    'Compile one with the package\'s install script: `npm rebuild spanprof` (a recent npm runs ' +
    'it only once approved: `npm install-scripts approve spanprof` first); compiling needs ' +
    'a C++20 compiler and python3.', { cause });
}

const binding = loadBinding();
const pprof = require('./lib/pprof_collect')(binding.pprof);
const loop = require('./lib/loop')(binding.loop);
const otlp = require('./lib/otlp_collect')(binding.otlp);
require('./lib/profiler_options').watch(binding.profiling);
// Span tracking (spanprof/otel) follows the starts and stops of CPU runs and
// of the loop watcher.
const runningProfilers = require('./lib/running_profilers');
runningProfilers.watch(binding.profiling, [pprof, otlp], binding.tracing, loop);
require('./lib/context_manager_check').watch(runningProfilers, binding.profiling, pprof, loop);

// Every export is a plain name in one object literal: that is the shape
// Node.js reads (without running the module) to offer a CommonJS module's
// exports as named ESM imports, so `import { profiling } from 'spanprof'`
// works. An entry such as `name: binding.name` would end that reading, and
// the names after it would be missing.
const { metrics, profiling, tracing, frames } = binding;
module.exports = { metrics, profiling, tracing, frames, pprof, otlp, loop };
