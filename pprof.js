'use strict';

// `spanprof/pprof`: pprof profiles of the add-on's profilers. The collect
// and stop functions are the add-on's own writer (no script-form result in
// between); the converters take results already in script form
// (lib/script_pprof/convert.js).

const {
  collectCpu, collectCpuAsync, stopCpu, stopCpuAsync, collectHeap, collectHeapAsync,
} = require('./index').pprof;
const {
  cpuProfileToPprof, heapProfileToPprof, encode, encodeSync, decode, Profile,
} = require('./lib/script_pprof/convert');

module.exports = {
  collectCpu,
  collectCpuAsync,
  stopCpu,
  stopCpuAsync,
  collectHeap,
  collectHeapAsync,
  cpuProfileToPprof,
  heapProfileToPprof,
  encode,
  encodeSync,
  decode,
  Profile,
};
