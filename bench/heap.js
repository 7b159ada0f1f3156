'use strict';
// Times collectHeapProfile on a heap whose allocation tree has a few
// thousand nodes, next to the inspector's HeapProfiler.getSamplingProfile on
// the same heap in the same run, and pprof.collectHeap next to
// collectHeapProfile put through the script converter. Not a test: nothing
// is asserted.
//
//   node --expose-gc bench/heap.js [functions] [repeats]
//
// The call tree is made of distinct functions generated with `new Function`,
// each retaining a little memory, so every call path becomes its own node:
// leaves retain about 1 KiB, enough for one sample each at the 1 KiB
// interval, inner functions about half that.
const inspector = require('node:inspector');
const v8 = require('node:v8');
const zlib = require('node:zlib');
const { profiling, pprof } = require('../');
const converter = require('../pprof');

const FUNCTIONS = Number(process.argv[2]) || 3500;
const REPEATS = Number(process.argv[3]) || 20;
const MAX_DEPTH = 10;
const INTERVAL = 1024;

// Fixed intervals make the figures comparable from run to run.
v8.setFlagsFromString('--sampling-heap-profiler-suppress-randomness');

// A deterministic random tree: each function's parent is an earlier one
// that is not yet at the depth limit.
function buildCallTree(count) {
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const depth = [0];
  const children = [[]];
  for (let i = 1; i < count; i++) {
    let parent;
    do parent = Math.floor(random() * i); while (depth[parent] >= MAX_DEPTH - 1);
    depth.push(depth[parent] + 1);
    children.push([]);
    children[parent].push(i);
  }
  // One generated script holds every function, as an application's
  // modules would, so that the engine's per-script work stays small.
  const source = children.map((calls, i) => `function benchAlloc${i}() {
    retained.push(new Array(${calls.length === 0 ? 130 : 60}).fill(${i}));
    ${calls.map((c) => `benchAlloc${c}();`).join(' ')}
  }`).join('\n');
  const retained = [];
  const root = new Function('retained', `${source}\nreturn benchAlloc0;`)(retained);
  return { root, retained };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function ms(fn) {
  const start = process.hrtime.bigint();
  const result = fn();
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, result };
}

function inspectorProfile(session) {
  let profile;
  session.post('HeapProfiler.getSamplingProfile', (err, res) => {
    if (err) throw err;
    profile = res.profile;
  });
  return profile;
}

function countNodes(head) {
  let n = 0;
  const stack = [head];
  while (stack.length) {
    const node = stack.pop();
    n++;
    stack.push(...node.children);
  }
  return n - 1; // the root has no entry in treeMap
}

// One unsampled run compiles every function first, so the profile holds the
// retained arrays rather than bytecode and closures.
const tree = buildCallTree(FUNCTIONS);
tree.root();
tree.retained.length = 0;
profiling.startMemoryProfiling({ sampleIntervalBytes: INTERVAL, maxStackDepth: 64 });
tree.root();
if (global.gc) global.gc();

const firstRun = ms(() => profiling.collectHeapProfile());
const first = {
  ms: firstRun.ms,
  nodes: Object.keys(firstRun.result.treeMap).length,
  samples: firstRun.result.samples.length,
  engineMs: firstRun.result.profilerCollectDuration / 1e6,
  processingMs: firstRun.result.profilerProcessingStepDuration / 1e6,
};
// Dropped so that the result objects do not stay in later profiles.
firstRun.result = null;

// Without --expose-gc the garbage of earlier calls stays sampled until the
// next collection by the engine, so later profiles grow a little.
const collectGarbage = () => global.gc && global.gc();

const steady = [];
const engine = [];
const processing = [];
for (let i = 0; i < REPEATS; i++) {
  collectGarbage();
  const run = ms(() => profiling.collectHeapProfile());
  steady.push(run.ms);
  engine.push(run.result.profilerCollectDuration / 1e6);
  processing.push(run.result.profilerProcessingStepDuration / 1e6);
}

const session = new inspector.Session();
session.connect();
const viaInspector = [];
let inspectorNodes = 0;
let inspectorSamples = 0;
for (let i = 0; i < REPEATS; i++) {
  collectGarbage();
  const run = ms(() => inspectorProfile(session));
  viaInspector.push(run.ms);
  inspectorNodes = countNodes(run.result.head);
  inspectorSamples = run.result.samples.length;
}
session.disconnect();

console.log(`node ${process.version}, ${FUNCTIONS} generated functions, interval ${INTERVAL} bytes`);
console.log(`tree nodes ${first.nodes}, samples ${first.samples} (inspector sees ${inspectorNodes} nodes, ${inspectorSamples} samples)`);
console.log(`collectHeapProfile, first call (every sample new): ${first.ms.toFixed(2)} ms`);
console.log(`collectHeapProfile, median of ${REPEATS} later calls: ${median(steady).toFixed(2)} ms`);
console.log(`  of which the engine's GetAllocationProfile: ${first.engineMs.toFixed(2)} ms first, ${median(engine).toFixed(2)} ms median later`);
console.log(`  building samples and treeMap: ${first.processingMs.toFixed(2)} ms first, ${median(processing).toFixed(2)} ms median later`);
console.log(`inspector HeapProfiler.getSamplingProfile, median of ${REPEATS}: ${median(viaInspector).toFixed(2)} ms`);

// pprof output both ways. Each collection consumes the new samples, so
// "every sample new" rebuilds the retained arrays before each call (the old
// ones die and leave the profile), and "steady" collects an unchanged heap.
const toPprof = {
  'collectHeapProfile + converter + encode': () => converter.heapProfileToPprof(
    profiling.collectHeapProfile(), { sampleIntervalBytes: INTERVAL }).encode(),
  'collectHeapProfile + converter + encode + gzip 1': () => zlib.gzipSync(converter.heapProfileToPprof(
    profiling.collectHeapProfile(), { sampleIntervalBytes: INTERVAL }).encode(), { level: 1 }),
  'pprof.collectHeap({ gzip: false })': () => pprof.collectHeap({ gzip: false }),
  'pprof.collectHeap() (gzip 1)': () => pprof.collectHeap(),
};
for (const fresh of [true, false]) {
  console.log(fresh ? 'pprof, every sample new (median ms, bytes):' : 'pprof, steady heap (median ms, bytes):');
  for (const [name, collect] of Object.entries(toPprof)) {
    const times = [];
    let bytes = 0;
    for (let i = 0; i < REPEATS; i++) {
      if (fresh) {
        tree.retained.length = 0;
        collectGarbage();
        tree.root();
      }
      collectGarbage();
      const run = ms(collect);
      times.push(run.ms);
      bytes = run.result.length;
    }
    console.log(`  ${name.padEnd(50)} ${median(times).toFixed(2).padStart(7)} ms  ${bytes} bytes`);
  }
}
